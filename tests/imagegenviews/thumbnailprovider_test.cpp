#include "imagegenviews/generatedimagethumbnailprovider.h"

#include "imagegen/generatedimagestore.h"
#include "imagegen/generatedimagethumbnailcache.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

using namespace pellix;
using imagegenviews::GeneratedImageThumbnailProvider;

namespace {

// Encodes through a QBuffer so that no file is needed. The fill matters because a new QImage has
// uninitialised pixels.
QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ThumbnailProviderTest : public ::testing::Test {
protected:
    // The order matters: the context comes from the open container, and the provider takes the
    // context as a raw pointer. Since provider is the last member declared, it is destroyed first,
    // while the context still exists.
    void SetUp() override {
        container = *store::ModelContainer::open(dir.filePath("default.store"));
        context = std::move(*container->makeContext());
        images = std::make_shared<imagegen::GeneratedImageStore>(dir.filePath("GeneratedImages"));
        provider = std::make_unique<GeneratedImageThumbnailProvider>(images, cache, context.get());
    }
    // Passing nullopt leaves the record without bytes, so its picture can come only from the named
    // file. Saving at once makes the record part of the store before a request looks for it.
    std::shared_ptr<store::GeneratedImageRecord> record(const QString &id, const QString &fileName,
                                                        std::optional<QByteArray> bytes) {
        auto r = store::GeneratedImageRecord::make();
        r->setId(id);
        r->setFileName(fileName);
        r->setImageData(bytes);
        context->insert(r);
        EXPECT_TRUE(context->save().has_value());
        return r;
    }
    // The picture the provider answers for a source, or a null image.
    QImage request(const QString &source) {
        // Cuts off the scheme and provider name, because the QML engine also hands a provider only
        // the part after them.
        const QString id = source.mid(QStringLiteral("image://generatedimages/").size());
        std::unique_ptr<QQuickImageResponse> response(provider->requestImageResponse(id, {}));
        bool done = false;
        QObject::connect(response.get(), &QQuickImageResponse::finished, [&] { done = true; });
        EXPECT_TRUE(test::runUntil([&] { return done; }));
        // The caller owns the factory. A response without one is read as a null image, which is
        // how the failing requests show up here.
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        return factory ? factory->image() : QImage();
    }

    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<imagegen::GeneratedImageStore> images;
    std::shared_ptr<imagegen::GeneratedImageThumbnailCache> cache = std::make_shared<imagegen::GeneratedImageThumbnailCache>();
    std::unique_ptr<GeneratedImageThumbnailProvider> provider;
};

TEST_F(ThumbnailProviderTest, AnswersPreviewsWholePicturesAndTheRecordsBytes) {
    const auto name = images->save(png(800, 400));
    ASSERT_TRUE(name);
    record("A", *name, std::nullopt);
    // The last argument bounds the preview: 800x400 at 200 becomes 200x100, keeping the
    // proportions. A bound of 0 asks for the full size.
    EXPECT_EQ(request(GeneratedImageThumbnailProvider::source("A", *name, 200)).size(), QSize(200, 100));
    EXPECT_EQ(request(GeneratedImageThumbnailProvider::source("A", *name, 0)).size(), QSize(800, 400));
    images->remove(*name);
    EXPECT_EQ(request(GeneratedImageThumbnailProvider::source("A", *name, 200)).size(), QSize(200, 100))
        << "a cached preview needs no file";
    EXPECT_TRUE(request(GeneratedImageThumbnailProvider::source("A", *name, 0)).isNull());

    // The slash and the space in this id must survive the trip through the address. With no file
    // name, the 64x64 picture has to come from the record's own bytes.
    record("B/odd id", QString(), png(64, 64));
    EXPECT_EQ(request(GeneratedImageThumbnailProvider::source("B/odd id", QString(), 32)).size(), QSize(32, 32));
    // A malformed address must still finish its response, with no picture. If it never finished,
    // the wait in request() would fail.
    EXPECT_TRUE(request("image://generatedimages/not-a-size/x/y").isNull());
}

TEST_F(ThumbnailProviderTest, AQmlImageShowsThePreview) {
    const auto name = images->save(png(300, 150));
    ASSERT_TRUE(name);
    record("C", *name, std::nullopt);
    QQmlEngine engine;
    imagegenviews::installGeneratedImageProvider(engine, images, cache, context.get());
    QQmlComponent component(&engine);
    // The address is written into the QML text, so the engine itself splits it and calls the
    // installed provider.
    component.setData(QStringLiteral("import QtQuick\nImage { asynchronous: true; source: \"%1\" }")
                          .arg(GeneratedImageThumbnailProvider::source("C", *name, 100))
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> image(component.create());
    ASSERT_TRUE(image) << component.errorString().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return image->property("status").toInt() == 1; }));  // Image.Ready
    // The implicit size comes from the picture delivered, so 300x150 bounded by 100 must show as
    // 100x50 and not as the file's own size.
    EXPECT_EQ(image->property("implicitWidth").toReal(), 100.0);
    EXPECT_EQ(image->property("implicitHeight").toReal(), 50.0);
}

}  // namespace
