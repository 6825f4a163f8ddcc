#include "store/aspectfill.h"

#include <algorithm>

namespace pellix::store::AspectFill {

QRectF rect(const QSizeF &imageSize, const QSizeF &container) {
    if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(container.width() > 0) ||
        !(container.height() > 0))
        return QRectF(QPointF(0, 0), container);
    const double scale = std::max(container.width() / imageSize.width(), container.height() / imageSize.height());
    const QSizeF size(imageSize.width() * scale, imageSize.height() * scale);
    return QRectF(QPointF((container.width() - size.width()) / 2, (container.height() - size.height()) / 2), size);
}

}  // namespace pellix::store::AspectFill
