/*
 * Maps between a canvas and the photo fitted into it, with fitRect as the single source of scale
 * and offset for the other two functions.
 */
#include "studio/maskgeometry.h"

#include <algorithm>

namespace pellix::studio::MaskGeometry {

QRectF fitRect(const QSizeF &imageSize, const QSizeF &canvas) {
    // Written as !(x > 0) so that NaN is turned away too.
    if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(canvas.width() > 0) || !(canvas.height() > 0))
        return {};
    // The smaller ratio lets both sides fit: 4000 x 3000 on 800 x 800 gives s = 0.2, so 800 x 600
    // with 100 free above and below.
    const double s = std::min(canvas.width() / imageSize.width(), canvas.height() / imageSize.height());
    const double w = imageSize.width() * s, h = imageSize.height() * s;
    return {(canvas.width() - w) * 0.5, (canvas.height() - h) * 0.5, w, h};
}

QPointF imagePoint(const QPointF &canvasPoint, const QSizeF &imageSize, const QSizeF &canvas) {
    const QRectF r = fitRect(imageSize, canvas);
    if (!(r.width() > 0)) return {};
    return {(canvasPoint.x() - r.left()) / r.width() * imageSize.width(),
            (canvasPoint.y() - r.top()) / r.height() * imageSize.height()};
}

double imagePixelsPerCanvasPoint(const QSizeF &imageSize, const QSizeF &canvas) {
    const QRectF r = fitRect(imageSize, canvas);
    return r.width() > 0 ? imageSize.width() / r.width() : 1.0;
}

}  // namespace pellix::studio::MaskGeometry
