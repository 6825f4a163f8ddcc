/*
 * Answers QML image requests for generated pictures, from the thumbnail cache when it can and
 * otherwise by a load from the store. source() builds the address that requestImageResponse()
 * takes apart again, so the two must change together. Whatever the route, the response is moved to
 * the main thread and ended there by one queued finish(), which hands the picture to the engine
 * or, with a null image, reports an error.
 */
#include "imagegenviews/generatedimagethumbnailprovider.h"

#include "async/taskhandle.h"
#include "imagegen/generatedimagestore.h"
#include "imagegen/generatedimagethumbnailcache.h"
#include "store/modelcontext.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QThread>
#include <QUrl>

namespace pellix::imagegenviews {

namespace {

class ThumbnailResponse final : public QQuickImageResponse {
public:
    void finish(QImage image) {
        // The picture is stored before the signal, because the engine asks for textureFactory()
        // and errorString() in answer to it.
        m_image = std::move(image);
        Q_EMIT finished();
    }
    QQuickTextureFactory *textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    // A null picture is the single mark of failure: a malformed id and a failed load both end
    // here.
    QString errorString() const override { return m_image.isNull() ? QStringLiteral("No picture.") : QString(); }

private:
    QImage m_image;
};

}  // namespace

GeneratedImageThumbnailProvider::GeneratedImageThumbnailProvider(
    std::shared_ptr<imagegen::GeneratedImageStore> store, std::shared_ptr<imagegen::GeneratedImageThumbnailCache> cache,
    QPointer<store::ModelContext> context)
    : m_store(std::move(store)), m_cache(std::move(cache)), m_context(std::move(context)) {}

QString GeneratedImageThumbnailProvider::source(const QString &recordID, const QString &fileName, int maxPixel) {
    // Encoding turns a "/" inside a part into "%2F", so the id still splits into three: record
    // "a/b", file "c.png" and size 256 give "256/a%2Fb/c.png" after the provider name. All four
    // values go into one arg() call because chained calls would take the "%2" of "%2F" for a
    // placeholder.
    return QStringLiteral("image://%1/%2/%3/%4")
        .arg(QLatin1String(providerName), QString::number(std::max(0, maxPixel)),
             QString::fromLatin1(QUrl::toPercentEncoding(recordID)), QString::fromLatin1(QUrl::toPercentEncoding(fileName)));
}

QQuickImageResponse *GeneratedImageThumbnailProvider::requestImageResponse(const QString &id, const QSize &) {
    auto *response = new ThumbnailResponse;
    // Lives on the main thread from here: the load and its end happen there.
    response->moveToThread(QCoreApplication::instance()->thread());
    const QStringList parts = id.split(QLatin1Char('/'));
    bool numeric = false;
    // numeric stays false both for a wrong number of parts and for a size that is no number, so
    // one test below catches both.
    const int maxPixel = parts.size() == 3 ? parts[0].toInt(&numeric) : 0;
    const QString recordID = parts.size() == 3 ? QUrl::fromPercentEncoding(parts[1].toLatin1()) : QString();
    const QString fileName = parts.size() == 3 ? QUrl::fromPercentEncoding(parts[2].toLatin1()) : QString();
    // The queued calls test this pointer, so a response deleted in the meantime is skipped instead
    // of being used.
    QPointer<ThumbnailResponse> target(response);
    if (!numeric) {
        // Queued even though the answer is known: finished() must not fire before the engine has
        // received the response and connected to it.
        QMetaObject::invokeMethod(response, [target] { if (target) target->finish({}); }, Qt::QueuedConnection);
        return response;
    }
    if (maxPixel > 0) {
        // The lookup runs on the calling thread. The key holds file name and size but no record
        // id, so file names must differ between records.
        if (auto cached = m_cache->image(imagegen::GeneratedImageThumbnailCache::key(fileName, maxPixel))) {
            QMetaObject::invokeMethod(response, [target, image = *cached] { if (target) target->finish(image); },
                                      Qt::QueuedConnection);
            return response;
        }
    }
    // Copies for the closure, which does not capture this: the shared pointers keep store and
    // cache alive until the load ends, even if the provider goes first.
    auto store = m_store;
    auto cache = m_cache;
    auto context = m_context;
    QMetaObject::invokeMethod(
        response,
        [target, store, cache, context, recordID, fileName, maxPixel] {
            async::spawnNow([target, store, cache, context, recordID, fileName, maxPixel](std::stop_token) -> QCoro::Task<void> {
                std::optional<QImage> image;
                if (maxPixel > 0) {
                    auto loading = store->thumbnail(recordID, fileName, maxPixel, context, cache);
                    image = co_await std::move(loading);
                } else {
                    auto loading = store->fullImage(recordID, fileName, context);
                    image = co_await std::move(loading);
                }
                // A load without a result becomes a null image, so the response still finishes and
                // the engine is not left waiting.
                if (target) target->finish(image.value_or(QImage()));
            });
        },
        Qt::QueuedConnection);
    return response;
}

void installGeneratedImageProvider(QQmlEngine &engine, std::shared_ptr<imagegen::GeneratedImageStore> store,
                                   std::shared_ptr<imagegen::GeneratedImageThumbnailCache> cache,
                                   QPointer<store::ModelContext> context) {
    // The engine takes ownership of the provider it is given. When one is already installed,
    // nothing is created and the arguments are dropped.
    if (!engine.imageProvider(QString::fromLatin1(GeneratedImageThumbnailProvider::providerName)))
        engine.addImageProvider(QString::fromLatin1(GeneratedImageThumbnailProvider::providerName),
                                new GeneratedImageThumbnailProvider(std::move(store), std::move(cache), std::move(context)));
}

}  // namespace pellix::imagegenviews
