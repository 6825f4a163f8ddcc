/*
 * Paints an in-memory image centred in its item, whole or covering the box. The setters schedule a
 * repaint, and a new image or geometry also signals paintedSize.
 */
#include "Pellix_Mac/imagestudio/studioimageitem.h"

#include <QPainter>

namespace pellix::imagestudio {

StudioImage::StudioImage(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void StudioImage::setImage(const QImage &image) {
    m_image = image;
    update();
    Q_EMIT imageChanged();
    Q_EMIT paintedSizeChanged();
}

void StudioImage::setFill(bool fill) {
    if (m_fill == fill) return;
    m_fill = fill;
    update();
    Q_EMIT fillChanged();
}

// Takes no account of m_fill: 400x200 in a 100x100 item gives 100x50, though filling draws
// 200x100.
QSizeF StudioImage::paintedSize() const {
    if (m_image.isNull()) return {};
    return QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
}

void StudioImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    Q_EMIT paintedSizeChanged();
}

void StudioImage::paint(QPainter *painter) {
    if (m_image.isNull() || width() <= 0 || height() <= 0) return;
    const QSizeF drawn = QSizeF(m_image.size()).scaled(size(), m_fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    // When filling, an offset can be negative: (100 - 200) / 2 = -50 centres the overflow, which
    // the clip below cuts off.
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipRect(boundingRect());
    painter->drawImage(target, m_image);
}

}  // namespace pellix::imagestudio
