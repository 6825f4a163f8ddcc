/*
 * Paints one attachment picture, fetching it through the shared decoding cache. Completion of the
 * QML component, becoming visible and a change of cache all lead to appeared(), which takes a
 * cached picture or starts a decode. The result comes back through a future watcher to setImage(),
 * which announces it and schedules a repaint.
 */
#include "Pellix_Mac/chatwindow/maccachedattachmentimage.h"

#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"
#include "viewsupport/setifchanged.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>

namespace pellix::chatwindow {

MacCachedAttachmentImage::MacCachedAttachmentImage(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void MacCachedAttachmentImage::setCache(MacImageDecodingCache *cache) {
    if (cache == m_cache) return;
    m_cache = cache;
    Q_EMIT cacheChanged();
    // A cache may be assigned after the item is already on screen, when neither of the other two
    // triggers would fire again.
    if (isComponentComplete() && isVisible()) appeared();
}

void MacCachedAttachmentImage::setAttachmentId(const QString &id) {
    if (viewsupport::setIfChanged(m_attachmentId, id)) Q_EMIT attachmentChanged();
}

void MacCachedAttachmentImage::setBase64Data(const QString &data) {
    if (viewsupport::setIfChanged(m_base64Data, data)) Q_EMIT attachmentChanged();
}

void MacCachedAttachmentImage::componentComplete() {
    QQuickPaintedItem::componentComplete();
    // Only now have the initial QML properties been set, so the id, data and cache can be read
    // together.
    if (isVisible()) appeared();
}

void MacCachedAttachmentImage::itemChange(ItemChange change, const ItemChangeData &value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged && value.boolValue && isComponentComplete()) appeared();
}

void MacCachedAttachmentImage::appeared() {
    // These guards make repeated calls harmless: a picture already held or a decode under way is
    // not started again.
    if (decoded() || m_loading || m_attachmentId.isEmpty() || !m_cache) return;
    const QString key = MacImageDecodingCache::key(m_attachmentId, m_base64Data);
    if (auto cached = m_cache->lookup(key)) {
        setImage(*cached);
        return;
    }
    setLoading(true);
    // The decode is not tied to this item: when the item goes first, it still fills the cache.
    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // Connected before setFuture() so that a decode that finishes at once is not missed. On
    // failure only the loading state is cleared, so a later appeared() can try again.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        setLoading(false);
        if (const auto picture = watcher->result()) setImage(*picture);
    });
    watcher->setFuture(m_cache->decodeAndStore(key, m_base64Data));
}

void MacCachedAttachmentImage::setImage(const QImage &image) {
    m_image = image;
    Q_EMIT decodedChanged();
    update();
}

void MacCachedAttachmentImage::setLoading(bool loading) {
    if (viewsupport::setIfChanged(m_loading, loading)) Q_EMIT loadingChanged();
}

void MacCachedAttachmentImage::paint(QPainter *painter) {
    if (m_image.isNull()) return;
    // Fitted with its aspect kept, clipped to the rounded frame.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    // Centres the fitted picture: one of 400 by 200 in a 100 by 100 item becomes 100 by 50, drawn
    // from y 25.
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    QPainterPath frame;
    frame.addRoundedRect(target, 12, 12);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(frame);
    painter->drawImage(target, m_image);
}

}  // namespace pellix::chatwindow
