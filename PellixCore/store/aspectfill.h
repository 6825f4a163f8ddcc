#pragma once

#include <QRectF>
#include <QSizeF>

namespace pellix::store::AspectFill {

// Where to draw an image so that it fills the container, keeping its aspect ratio and cutting
// the overflow equally on both sides.
QRectF rect(const QSizeF &imageSize, const QSizeF &container);

}  // namespace pellix::store::AspectFill
