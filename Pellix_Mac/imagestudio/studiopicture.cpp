/*
 * Paints an image fitted into its item with optional rounded corners, and reports the height a
 * layout should give it. Both setters skip unchanged values, then signal and schedule a repaint.
 */
#include "Pellix_Mac/imagestudio/studiopicture.h"

#include "studio/maskgeometry.h"

#include <QPainter>
#include <QPainterPath>

namespace pellix::imagestudio {

StudioPicture::StudioPicture(QQuickItem *parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void StudioPicture::setImage(const QImage &image) {
    if (image.cacheKey() == m_image.cacheKey()) return;
    m_image = image;
    Q_EMIT imageChanged();
    Q_EMIT fittedHeightChanged();
    update();
}

void StudioPicture::setRadius(double radius) {
    if (radius == m_radius) return;
    m_radius = radius;
    Q_EMIT imageChanged();
    update();
}

// A 400x200 image at width 300 gives 300 * 200 / 400 = 150. width() is a double, so nothing is
// truncated.
double StudioPicture::fittedHeight() const {
    if (m_image.isNull() || m_image.width() <= 0) return 0;
    return width() * m_image.height() / m_image.width();
}

void StudioPicture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // fittedHeight depends on the width alone, so a layout can bind the item's height to it
    // without setting off another signal.
    if (newGeometry.width() != oldGeometry.width()) Q_EMIT fittedHeightChanged();
}

void StudioPicture::paint(QPainter *painter) {
    if (m_image.isNull()) return;
    const QRectF fit = studio::MaskGeometry::fitRect(QSizeF(m_image.size()), QSizeF(width(), height()));
    if (fit.isEmpty()) return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath clip;
        // Rounds the picture's own rectangle, not the item's, so the corners stay round when there
        // are empty margins.
        clip.addRoundedRect(fit, m_radius, m_radius);
        painter->setClipPath(clip);
    }
    painter->drawImage(fit, m_image);
}

}  // namespace pellix::imagestudio
