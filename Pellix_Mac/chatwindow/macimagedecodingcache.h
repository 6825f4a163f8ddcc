#pragma once

#include "chatviews/costlimitedcache.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::chatwindow {

// The decoded pictures of message attachments, shared by every thumbnail of the chat screens
// (the root makes one) and safe from any thread. The least recently used entries go first once
// either limit is passed.
class MacImageDecodingCache : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root and handed to the chat screens")

public:
    static constexpr int defaultCountLimit = 30;
    static constexpr qint64 defaultCostLimit = 104'857'600;  // 100 MiB
    // The longest side a picture is decoded at; larger ones are shrunk while decoding.
    static constexpr int maxDimension = 2048;

    explicit MacImageDecodingCache(int countLimit = defaultCountLimit, qint64 costLimit = defaultCostLimit,
                                   QObject *parent = nullptr);

    // The attachment's id with a digest of its data: an imported transcript that reuses an id
    // for other bytes never shows the other picture.
    static QString key(const QString &attachmentId, const QString &base64Data);
    // Width × height × 4 of the decoded picture.
    static qint64 cost(const QImage &image);

    std::optional<QImage> lookup(const QString &key);
    // Replaces an entry with the same key. A picture costing more than the whole limit is not kept.
    void store(const QImage &image, const QString &key);
    int count() const { return int(m_cache->count()); }
    qint64 totalCost() const { return m_cache->totalCost(); }

    // Decodes on the thread pool and stores what it got; the future answers it (nothing for
    // bad Base64 or bytes that are no picture, which are not stored). A decode may outlive this
    // object: it holds the entries, not the object.
    QFuture<std::optional<QImage>> decodeAndStore(QString key, QString base64Data);

private:
    std::shared_ptr<chatviews::CostLimitedCache<QImage>> m_cache;
};

// Standard Base64 with nothing outside the alphabet (a line break makes it fail), decoded into
// a picture upright by its orientation, shrunk to at most 2048 pixels on its longer side; a
// picture of exactly 2048 is kept at full size. Blocking.
std::optional<QImage> decodeAttachmentPicture(const QString &base64Data);

}  // namespace pellix::chatwindow
