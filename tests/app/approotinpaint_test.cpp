// Object removal in the assembled application: MI-GAN weights fetched from a loopback hub into
// the private data root by the root's download manager, then the root's remove-object tool run
// on a picture with a painted mask; and its prompt-guided fill drawn by the tiny diffusers model.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/approotimagetools.h"
#include "approotenvironment.h"

#include "diffusion/torchreference.h"
#include "imagegen/localimagemodelmanager.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/removeobject.h"
#include "local/localmodelcatalog.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/paths.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using Kind = imagetools::LocalToolModelDownloadState::Kind;

namespace {

// Runs the app's object-removal tool end to end on a small generated picture, once with downloaded
// weights and once with a text prompt. The fixture answers HTTP requests from an in-memory table
// of files and points the hub address setting at that server before the application root is built.
// Each test starts the root, looks up the tool, makes its model available and passes in the photo
// with its mask. Two helpers judge the result: pixels outside the mask must be unchanged, and
// little pure red may remain where the square was.
class AppRootInpaintTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    test::ScriptedServer hub;
    // Keyed by the whole request target, leading slash included; a target without an exact match
    // gets a 404.
    QHash<QByteArray, QByteArray> files;
    // Declared after the hub and the defaults, so it is destroyed before them.
    std::unique_ptr<app::AppRoot> root;
    QTemporaryDir scratch;

    // The handler looks the table up at request time, so a test may add files after this has run.
    void SetUp() override {
        hub.setHandler([this](const test::ReceivedRequest &request) {
            const auto it = files.constFind(request.target);
            return it == files.constEnd() ? test::Reply::text(404, "Entry not found") : test::Reply::text(200, *it);
        });
        defaults->setValue(local::LocalModelCatalog::hubAddressKey, hub.url(QString()));
    }
    void start() {
        root = test::makeRoot(test::privateEnvironment(defaults));
    }
    // The root is null when a test stops before start(); otherwise its launch work must finish
    // before the members are destroyed.
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // The pointer is borrowed from the root and valid no longer than it. It is null when no tool
    // has the id or the cast fails, so callers assert on it.
    imagetools::RemoveObjectToolProvider *removeObject() const {
        for (const auto &tool : root->imageTools().tools)
            if (tool->id() == QLatin1String("removeObject")) return dynamic_cast<imagetools::RemoveObjectToolProvider *>(tool.get());
        return nullptr;
    }

    // A textured photo with a flat red square in the middle, and the mask painted over it.
    static QImage photo() {
        QImage p(120, 90, QImage::Format_RGBA8888_Premultiplied);
        // The square covers x 40 to 79 and y 30 to 59, 1200 pixels. The gradient peaks at 238 and
        // 178, within a colour channel's range, and its blue of 90 keeps the background from ever
        // equalling pure red.
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 120; ++x)
                p.setPixelColor(x, y, QRect(40, 30, 40, 30).contains(x, y) ? QColor(255, 0, 0) : QColor(x * 2, y * 2, 90));
        return p;
    }
    static QImage mask() {
        QImage m(120, 90, QImage::Format_Grayscale8);
        // A new QImage holds uninitialised pixels, so the unpainted part must be cleared first.
        m.fill(0);
        // Two pixels wider than the square on each side: x 38 to 81, y 28 to 61.
        for (int y = 28; y < 62; ++y)
            for (int x = 38; x < 82; ++x) m.scanLine(y)[x] = 255;
        return m;
    }
};

// Counts exact matches, so even a slightly changed red is not counted; the untouched photo gives
// 1200.
int redLeft(const QImage &out) {
    int red = 0;
    for (int y = 30; y < 60; ++y)
        for (int x = 40; x < 80; ++x) red += out.pixelColor(x, y) == QColor(255, 0, 0);
    return red;
}

void expectOutsideKept(const QImage &out, const QImage &photo, const QImage &mask) {
    // Checked first because the loop reads both images at the same coordinates. A failed assertion
    // leaves this helper, not the calling test.
    ASSERT_EQ(out.size(), photo.size());
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            if (mask.constScanLine(y)[x] == 0) {
                ASSERT_EQ(out.pixel(x, y), photo.pixel(x, y)) << x << "," << y;
            }
}

}  // namespace

TEST_F(AppRootInpaintTest, TheRootsToolRemovesAPaintedObjectWithDownloadedWeights) {
    // Small random MI-GAN weights at the published 256 ladder, served under the variant's path.
    nlohmann::json channels = nlohmann::json::object();
    // Gives seven entries, 256, 128, 64, 32, 16, 8 and 4, with 8 channels each.
    for (int r = 256; r >= 4; r /= 2) channels[std::to_string(r)] = 8;
    const nlohmann::json made = test::torchReference(
        "../imagetools/reference_inpaint.py",
        {{"net", "migan"}, {"resolution", 256}, {"channels", channels}, {"dtype", "F16"}, {"dir", scratch.path().toStdString()}});
    ASSERT_TRUE(made.is_object()) << "python3 with python3-torch is needed";
    QFile weights(scratch.filePath(QStringLiteral("weights.safetensors")));
    ASSERT_TRUE(weights.open(QIODevice::ReadOnly));
    const QByteArray bytes = weights.readAll();
    // A copy, so replacing the digest below leaves the catalog's entry alone.
    imagetools::ToolModelVariant variant = *imagetools::ToolModelCatalog::variant(QStringLiteral("removeobject-migan-256"));
    files.insert(QByteArray("/") + variant.huggingFaceRepo.toUtf8() + "/resolve/main/" + variant.fileName.toUtf8(), bytes);
    // The published digest is the real file's; these weights carry their own.
    variant.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    start();
    auto *tool = removeObject();
    ASSERT_TRUE(tool);
    const auto &models = root->imageTools().models;
    models->downloadModel(variant);
    ASSERT_TRUE(test::runUntil([&] { return models->state(variant.id).kind == Kind::downloaded; }, std::chrono::seconds(30)))
        << models->state(variant.id).message.toStdString();
    const QString installed = models->modelFilePath(variant);
    EXPECT_TRUE(installed.startsWith(QDir(platform::DataFolders::applicationSupport()).absolutePath())) << installed.toStdString();
    EXPECT_TRUE(QFile::exists(installed));

    const QImage out = test::await(tool->process(photo(), variant.id, mask()), test::localRunLimit);
    expectOutsideKept(out, photo(), mask());
    // Random weights cannot paint anything plausible, so the bound is loose: fewer than 120 of the
    // 1200 pixels may stay pure red.
    EXPECT_LT(redLeft(out), 40 * 30 / 10) << "the red square was filled";
    EXPECT_TRUE(test::await(root->imageTools().cache->isCached(variant.id)));
}

TEST_F(AppRootInpaintTest, ThePromptFillDrawsWithTheImportedDiffusersModel) {
    start();
    auto *tool = removeObject();
    ASSERT_TRUE(tool);
    // Without an on-device model the fill says where to get one.
    try {
        (void)test::await(tool->processWithPrompt(photo(), mask(), QStringLiteral("grass"), 0.7f));
        // Reached when nothing was thrown. This refusal has to be tested before the import below,
        // which gives the same root a model.
        ADD_FAILURE() << "filled without a model";
    } catch (const imagetools::RemoveObjectToolProvider::PromptInpaintError &e) {
        EXPECT_EQ(e.kind(), imagetools::RemoveObjectToolProvider::PromptInpaintError::Kind::noLocalImageModelDownloaded);
    }
    const QString tiny = scratch.filePath(QStringLiteral("tiny-sd"));
    QDir().mkpath(tiny);
    const nlohmann::json made = test::torchReference(
        "../imagegen/make_tiny_sd.py",
        {{"dir", tiny.toStdString()}, {"prompt", "grass"}, {"negative", ""}, {"steps", 2}, {"seed", 1}, {"guidance", 7.5}});
    ASSERT_TRUE(made.is_object()) << "python3 with python3-torch is needed";
    (void)test::await(root->images().models->importCustomModel(tiny, QStringLiteral("Tiny")));
    // The tool obtained before the import is used again, so it must find the new model without a
    // restart.
    const QImage out = test::await(tool->processWithPrompt(photo(), mask(), QStringLiteral("grass"), 0.7f), test::localRunLimit);
    expectOutsideKept(out, photo(), mask());
    EXPECT_LT(redLeft(out), 40 * 30 / 10) << "the red square was redrawn";
}
