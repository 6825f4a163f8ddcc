#pragma once

#include <QPointer>
#include <QQuickAsyncImageProvider>

#include <memory>

class QQmlEngine;

namespace pellix::store {
class ModelContext;
}
namespace pellix::imagegen {
class GeneratedImageStore;
class GeneratedImageThumbnailCache;
}  // namespace pellix::imagegen

namespace pellix::imagegenviews {

// "image://generatedimages/<max pixel>/<record id>/<file name>" (each part percent-encoded):
// the preview of a generated picture, decoded off the main thread and cached by name and size;
// a max pixel of 0 is the whole picture, never cached. A preview already cached is answered
// without a load; the store's fallback to the record's bytes runs on the main thread.
class GeneratedImageThumbnailProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr auto providerName = "generatedimages";

    GeneratedImageThumbnailProvider(std::shared_ptr<imagegen::GeneratedImageStore> store,
                                    std::shared_ptr<imagegen::GeneratedImageThumbnailCache> cache,
                                    QPointer<store::ModelContext> context);

    static QString source(const QString &recordID, const QString &fileName, int maxPixel);
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    std::shared_ptr<imagegen::GeneratedImageStore> m_store;
    std::shared_ptr<imagegen::GeneratedImageThumbnailCache> m_cache;
    QPointer<store::ModelContext> m_context;
};

// Adds the provider to an engine that shows generated pictures; one that has it keeps it.
void installGeneratedImageProvider(QQmlEngine &engine, std::shared_ptr<imagegen::GeneratedImageStore> store,
                                   std::shared_ptr<imagegen::GeneratedImageThumbnailCache> cache,
                                   QPointer<store::ModelContext> context);

}  // namespace pellix::imagegenviews
