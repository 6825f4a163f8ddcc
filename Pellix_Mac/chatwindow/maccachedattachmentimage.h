#pragma once

#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::chatwindow {

// One image attachment of a message, painted once decoded. The picture comes from the screen's
// decoding cache, or is decoded on the thread pool and cached; until then the QML around it
// shows the placeholder. A failed decode leaves it undecoded and caches nothing. Without a
// cache nothing is decoded.
class MacCachedAttachmentImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pellix::chatwindow::MacImageDecodingCache *cache READ cache WRITE setCache NOTIFY cacheChanged)
    Q_PROPERTY(QString attachmentId READ attachmentId WRITE setAttachmentId NOTIFY attachmentChanged)
    Q_PROPERTY(QString base64Data READ base64Data WRITE setBase64Data NOTIFY attachmentChanged)
    Q_PROPERTY(bool decoded READ decoded NOTIFY decodedChanged)
    Q_PROPERTY(int pictureWidth READ pictureWidth NOTIFY decodedChanged)
    Q_PROPERTY(int pictureHeight READ pictureHeight NOTIFY decodedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    explicit MacCachedAttachmentImage(QQuickItem *parent = nullptr);

    MacImageDecodingCache *cache() const { return m_cache; }
    void setCache(MacImageDecodingCache *cache);
    QString attachmentId() const { return m_attachmentId; }
    void setAttachmentId(const QString &id);
    QString base64Data() const { return m_base64Data; }
    void setBase64Data(const QString &data);
    bool decoded() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }
    int pictureWidth() const { return m_image.width(); }
    int pictureHeight() const { return m_image.height(); }
    bool loading() const { return m_loading; }

    // Runs the loading steps: a cached picture at once, else a decode off this thread.
    Q_INVOKABLE void appeared();

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void cacheChanged();
    void attachmentChanged();
    void decodedChanged();
    void loadingChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void setImage(const QImage &image);
    void setLoading(bool loading);

    QPointer<MacImageDecodingCache> m_cache;
    QString m_attachmentId;
    QString m_base64Data;
    QImage m_image;
    bool m_loading = false;
};

}  // namespace pellix::chatwindow
