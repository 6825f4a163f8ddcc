#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace pellix::studio {

// Between the canvas a photo is shown on (aspect-fit, centred) and the photo's own pixels.
namespace MaskGeometry {

// Where the photo lies on the canvas; the zero rectangle when either size is not positive.
QRectF fitRect(const QSizeF &imageSize, const QSizeF &canvas);
// The photo pixel under a canvas point, fractional and not clamped (the bars map outside).
QPointF imagePoint(const QPointF &canvasPoint, const QSizeF &imageSize, const QSizeF &canvas);
// Photo pixels per canvas point; 1 when the photo takes no room.
double imagePixelsPerCanvasPoint(const QSizeF &imageSize, const QSizeF &canvas);

}  // namespace MaskGeometry

}  // namespace pellix::studio
