// The face restoration network against the PyTorch reference, and the restore-faces tool over
// the real face cascades, downloads folder and cache.
#include "imagetools/imagetoolerror.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/restoreformer.h"
#include "imagetools/restorefaces.h"

#include "async/executor.h"
#include "neural/safetensorsfile.h"
#include "neural/serialnetworkthread.h"
#include "neural/torchweights.h"
#include "support/testsupport.h"
#include "toolerrorof.h"
#include "torchreference.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <atomic>

using namespace pellix;
using namespace pellix::imagetools;
using Json = nlohmann::json;

namespace {

// Checks a face restoration network against tensors a Python script produced for the same weights,
// then drives the tool that finds faces, restores them and pastes them back. The network tests
// load straight from the reference's weight file. The tool tests use a fixture that copies one
// shared set of small weights into a temporary models folder and hands one cache to both the model
// manager and the tool. A replaceable detector returns boxes the test sets beforehand, so pasting,
// ordering, stopping and caching can be compared pixel by pixel without real faces.
const QString photos = QStringLiteral(PELLIX_SKIMAGE_DATA);

// The request selects widths, picture size, seed, biases and dropped tensors. Tests then read the
// weight file's path from weights() and the tensors from io.
struct FacesReference : test::TorchReference {
    explicit FacesReference(Json request) : TorchReference("reference_faces.py", std::move(request)) {}
};

// Widths that change where the published ones do, small enough to run at 512 × 512 in a test.
Json smallNetwork() {
    // Returned by value, so a test can add its own "seed" or "drop" without touching another
    // test's request.
    return {{"levels", {32, 32, 32, 32, 32, 32}}, {"z", 32}, {"embed", 32}, {"codebook", 16}, {"h", 32}, {"w", 32}};
}

using test::maxDifference;
using test::toolErrorOf;

}  // namespace

TEST(RestoreFormerPPTest, MatchesTheReferenceWithAndWithoutConvolutionBiases) {
    // Checkpoints come in both forms, so the loader has to accept a file that carries no
    // convolution biases as well as one that does.
    for (const bool biases : {true, false}) {
        // 64 × 96: attention still at levels 5 and 4, by the nominal 512.
        FacesReference ref({{"levels", {32, 64, 64, 96, 96, 128}}, {"z", 64}, {"embed", 64}, {"codebook", 32},
                            {"h", 64}, {"w", 96}, {"biases", biases}, {"seed", 3}});
        auto net = RestoreFormerPP::load(ref.weights());
        ASSERT_TRUE(net) << net.error().toStdString();
        // load() is given nothing but the path, so these widths have to come out of the weight
        // file itself.
        EXPECT_EQ((**net).widths().level, (std::array<int64_t, 6>{32, 64, 64, 96, 96, 128}));
        const at::Tensor out = (**net)(ref.io.value(QStringLiteral("input")));
        // Channels are last: one picture of 64 rows and 96 columns with 3 colours. Unequal sides
        // would expose swapped rows and columns.
        EXPECT_EQ(out.sizes(), (at::IntArrayRef{1, 64, 96, 3}));
        EXPECT_LT(maxDifference(out, ref.io.value(QStringLiteral("output"))), 1e-4f) << "biases " << biases;
    }
}

TEST(RestoreFormerPPTest, TheKeyListFollowsThePublishedNetwork) {
    // Empty braces ask for the default widths, so the list can be checked without any weight file.
    const auto keys = RestoreFormerPP::keys({});
    int64_t parameters = 0;
    QSet<QString> names;
    for (const auto &k : keys) {
        // Starts at 1 because the element count is a product over the shape: {64, 3, 3, 32} gives
        // 18432.
        int64_t n = 1;
        for (const int64_t s : k.shape) n *= s;
        parameters += n;
        names.insert(k.name);
    }
    // Accepts 73.0 to 74.0 million, so a missing or doubled block of any real size shows here even
    // if the names below still match.
    EXPECT_NEAR(double(parameters), 73.5e6, 0.5e6);
    // Shortcuts only where the width changes: encoder level 0 has none, the decoder's 512 → 256 has one.
    EXPECT_FALSE(names.contains(QStringLiteral("encoder.down.0.block.0.nin_shortcut.weight")));
    EXPECT_TRUE(names.contains(QStringLiteral("decoder.up.4.block.0.nin_shortcut.weight")));
    // The decoder's attention blocks have a second norm and the encoder's do not. Attention is
    // present at decoder level 4 and absent at level 3.
    EXPECT_TRUE(names.contains(QStringLiteral("decoder.up.4.attn.2.norm2.weight")));
    EXPECT_FALSE(names.contains(QStringLiteral("decoder.up.3.attn.0.q.weight")));
    EXPECT_FALSE(names.contains(QStringLiteral("encoder.down.5.attn.0.norm2.weight")));
}

TEST(RestoreFormerPPTest, AMissingTensorIsNamedBeforeAnyShapeIsLookedAt) {
    struct Case {
        std::vector<std::string> drop;
        const char *key;
    };
    for (const Case &c : {Case{{"decoder.norm_out.bias"}, "decoder.norm_out.bias"},
                          Case{{"quantize.embedding.weight"}, "quantize.embedding.weight"},
                          // Two missing: the first in the network's order is named.
                          Case{{"decoder.up.0.block.2.conv2.weight", "encoder.mid.attn_1.k.weight"}, "encoder.mid.attn_1.k.weight"}}) {
        // Built afresh for each case, because the drop list is written into it.
        Json request = smallNetwork();
        request["drop"] = c.drop;
        FacesReference ref(request);
        auto net = RestoreFormerPP::load(ref.weights());
        // Must stop here when loading succeeds, since there is then no error to read below.
        ASSERT_FALSE(net);
        EXPECT_EQ(net.error(), RestoreFormerPP::missingKeyMessage(QString::fromLatin1(c.key)));
        // Spells the text out as well as comparing with the helper, so a change to the helper's
        // wording is noticed too.
        EXPECT_EQ(net.error(), QStringLiteral("RestoreFormerPP: missing weight tensor '%1'. Checkpoint key mismatch.").arg(c.key));
    }
}

namespace {

struct RestoreFacesTest : ::testing::Test {
    // Generated once for the whole suite, because running the Python script for each test would be
    // slow. Tests copy from its file and never alter it.
    static inline std::unique_ptr<FacesReference> tiny;
    QTemporaryDir root;
    // Shared by the manager and the tools made here, so a test can ask it afterwards whether a run
    // loaded the network.
    std::shared_ptr<LoadedToolModelCache> cache = LoadedToolModelCache::make(std::make_shared<neural::SerialNetworkThread>(1));
    std::shared_ptr<LocalToolModelManager> models;
    const QString variant = QStringLiteral("restorefaces-restoreformerpp");
    // Read when the fake detector runs, not when the tool is made, so a test may change it between
    // runs.
    std::vector<QRectF> boxes;
    // Atomic, so the count holds whichever thread the detector is called on.
    std::atomic<int> detections{0};
    std::function<void()> onDetect;

    static void SetUpTestSuite() {
        Json request = smallNetwork();
        request["seed"] = 7;
        tiny = std::make_unique<FacesReference>(request);
    }
    // Releases the reference when the suite ends instead of leaving it to static destruction.
    static void TearDownTestSuite() { tiny.reset(); }

    void SetUp() override { makeModels(true); }

    // Replaces the manager with one over a folder that has the weights or one that has none. The
    // two folders differ, so makeModels(false) after SetUp really finds nothing although the first
    // copy is still on disk.
    void makeModels(bool withWeights) {
        const QString folder = root.filePath(withWeights ? QStringLiteral("models") : QStringLiteral("empty"));
        QDir().mkpath(folder);
        // Copied before the manager is constructed, under the variant's id plus the extension, so
        // the file is already there for it to find.
        if (withWeights) QFile::copy(tiny->weights(), QDir(folder).filePath(variant + QStringLiteral(".safetensors")));
        LocalToolModelManager::Options o;
        o.modelsDirectory = folder;
        o.legacyDirectory = root.filePath(QStringLiteral("legacy"));
        o.cache = cache;
        models = std::make_shared<LocalToolModelManager>(std::move(o));
    }

    // With fixedBoxes the detector is a lambda holding this fixture, so the provider must not
    // outlive the test. Without it the provider uses its own detection.
    RestoreFacesToolProvider tool(bool fixedBoxes = true) {
        if (!fixedBoxes) return RestoreFacesToolProvider({models, cache});
        return RestoreFacesToolProvider({models, cache}, [this](const QImage &) {
            ++detections;
            // The hook runs before the boxes are returned, which lets a test act in the middle of
            // a run, between detection and the first face.
            if (onDetect) onDetect();
            return boxes;
        });
    }
    QImage restore(const QImage &photo, std::optional<QImage> mask = std::nullopt) {
        // A named local keeps the provider alive until the awaited task has finished.
        auto t = tool();
        return test::await(t.process(photo, variant, std::move(mask)));
    }
    // Takes the provider by value, so one tool can be passed several times and still be used
    // afterwards.
    QString restoreError(RestoreFacesToolProvider t, const QImage &photo, const QString &id) {
        return toolErrorOf([&] { test::await(t.process(photo, id, std::nullopt)); });
    }

    // A smooth photo no network output could leave as it was.
    static QImage photo(int w, int h) {
        QImage p(w, h, QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
        return p;
    }
    // The pixels of a and b that differ, as a mask of the photo.
    static QRect changed(const QImage &a, const QImage &b) {
        // Grows from a null rectangle to the bounding box of the differences and stays null if
        // there are none. Pixels inside it may still be equal, and b must be at least as large as
        // a.
        QRect out;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) out |= QRect(x, y, 1, 1);
        return out;
    }
    static bool sameIn(const QImage &a, const QImage &b, const QRect &r) {
        // QRect's bottom() and right() are inclusive, hence <=: a rectangle at x 60 of width 40
        // ends at column 99.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return false;
        return true;
    }
};

}  // namespace

TEST_F(RestoreFacesTest, TheCascadesFindTheAstronautsFaceAndNoneOnTheHorse) {
    const QImage astronaut(QDir(photos).filePath(QStringLiteral("astronaut.png")));
    const QImage horse(QDir(photos).filePath(QStringLiteral("horse.png")));
    ASSERT_FALSE(astronaut.isNull()) << "python3-skimage's photos are needed in " << photos.toStdString();
    ASSERT_FALSE(horse.isNull());
    const auto faces = RestoreFacesToolProvider::detectFaceRects(astronaut);
    // Stops on any other count, because front() on an empty vector is undefined.
    ASSERT_EQ(faces.size(), 1u);
    const QRectF face = faces.front();
    // Her face lies about x 175...280, y 70...190 of the 512 × 512 photo.
    EXPECT_TRUE(face.contains(QPointF(225, 130))) << face.x() << "," << face.y() << " " << face.width() << "x" << face.height();
    // The box must also stay within x 140 to 320 and y 30 to 230, so one that swallows half the
    // photo fails although it contains her face.
    EXPECT_TRUE(QRectF(140, 30, 180, 200).contains(face));
    EXPECT_GT(face.width(), 60);

    auto real = tool(false);
    EXPECT_EQ(restoreError(real, horse, variant), QStringLiteral("No faces detected in this photo."));
    // The variant is looked at first.
    EXPECT_EQ(restoreError(real, horse, QStringLiteral("restorefaces-other")),
              QStringLiteral("Unknown restore-faces variant: restorefaces-other"));
    // Another tool's variant is refused too: its weights are not this network's.
    EXPECT_EQ(restoreError(real, horse, QStringLiteral("upscale-general-x4plus")),
              QStringLiteral("Unknown restore-faces variant: upscale-general-x4plus"));

    // The astronaut restored: only her face box changes.
    const QImage out = test::await(real.process(astronaut, variant, std::nullopt));
    ASSERT_EQ(out.size(), astronaut.size());
    const QImage before = astronaut.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // toAlignedRect() rounds outwards, so a box with fractional edges still covers the pixels it
    // touches.
    EXPECT_TRUE(face.toAlignedRect().contains(changed(before, out)));
    // Rules out a run that simply hands the photo back.
    EXPECT_FALSE(changed(before, out).isEmpty());
}

TEST_F(RestoreFacesTest, AMissingDownloadStopsBeforeAnythingIsOpenedOrDetected) {
    // Swaps the manager SetUp made for one over a folder without weights. It has to come before
    // tool(), which copies the pointer.
    makeModels(false);
    // A usable box, so that an empty detection cannot be the reason the run ends.
    boxes = {QRectF(10, 10, 40, 40)};
    auto t = tool();
    QString error;
    try {
        test::await(t.process(photo(64, 64), variant, std::nullopt));
    } catch (const ImageToolError &e) {
        EXPECT_EQ(e.kind(), ImageToolError::Kind::modelNotDownloaded);
        error = e.errorDescription();
    }
    // The text stays empty when nothing is thrown, so this is the check that catches a run that
    // succeeds.
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(detections, 0);
    EXPECT_FALSE(test::await(cache->isCached(variant)));
}

TEST_F(RestoreFacesTest, ABrokenCheckpointNamesItsMissingKeyAndCachesNothing) {
    Json request = smallNetwork();
    request["drop"] = {"decoder.conv_out.weight"};
    FacesReference broken(request);
    // QFile::copy does not overwrite, so the good weights from SetUp have to go first.
    QFile::remove(models->modelFilePath(*ToolModelCatalog::variant(variant)));
    ASSERT_TRUE(QFile::copy(broken.weights(), models->modelFilePath(*ToolModelCatalog::variant(variant))));
    // Large enough to be restored, so the run gets as far as loading the network.
    boxes = {QRectF(10, 10, 40, 60)};
    EXPECT_EQ(toolErrorOf([&] { restore(photo(64, 96)); }),
              QStringLiteral("RestoreFormerPP: missing weight tensor 'decoder.conv_out.weight'. Checkpoint key mismatch."));
    EXPECT_FALSE(test::await(cache->isCached(variant)));
}

TEST_F(RestoreFacesTest, FacesAreClippedToThePhotoAndOverlapsPasteInOrderFromTheOriginal) {
    const QImage source = photo(160, 120);
    // A 40 × 60 box reaching past the right edge: only its part inside the photo changes.
    boxes = {QRectF(140, 30, 40, 60)};
    const QImage clipped = restore(source);
    EXPECT_EQ(clipped.size(), source.size());
    // The box spans x 140 to 180 in a photo 160 wide, which leaves 20 columns; the 60 rows fit
    // whole.
    EXPECT_EQ(changed(source, clipped), QRect(140, 30, 20, 60));
    // A box wholly outside, and one under the minimum size, are skipped: the photo comes back.
    boxes = {QRectF(200, 10, 40, 40), QRectF(10, 10, 23, 80)};
    EXPECT_TRUE(changed(source, restore(source)).isNull());
    // The mask changes nothing.
    boxes = {QRectF(140, 30, 40, 60)};
    QImage mask(source.size(), QImage::Format_Grayscale8);
    mask.fill(255);
    // Also shows that two runs over the same box give identical pixels, which the comparisons
    // below rely on.
    EXPECT_TRUE(restore(source, mask) == clipped);

    // Two overlapping faces: the larger first, the smaller pasted over it, both cut from the photo.
    const QRectF large(10, 10, 80, 80), small(60, 50, 40, 40);
    boxes = {large};
    const QImage largeOnly = restore(source);
    boxes = {small};
    const QImage smallOnly = restore(source);
    // Listed smaller first, so the paste order has to come from the sizes and not from the list.
    boxes = {small, large};
    const QImage both = restore(source);
    // Inside the small box the result equals the small face restored alone, which fails if it had
    // been cut from the already pasted large one.
    EXPECT_TRUE(sameIn(both, smallOnly, small.toRect()));
    // Columns 10 to 59 lie left of the small box, so the large face shows there untouched.
    EXPECT_TRUE(sameIn(both, largeOnly, QRect(10, 10, 50, 80)));
    // The two single results differ in this area, so the match with smallOnly cannot equally be a
    // match with largeOnly.
    EXPECT_FALSE(sameIn(largeOnly, smallOnly, small.toRect()));
}

TEST(RestoreFacesPolicyTest, AtMostTwentyFacesAreRestoredTheLargestFirst) {
    // Since 7 and 25 share no factor, (i * 7) % 25 visits 0 to 24 once each: 0, 7, 14, 21, 3 and
    // so on. Widths therefore run from 24 to 48 without repeats.
    std::vector<QRectF> detected;
    // 25 boxes of growing size, shuffled, and some too small to count.
    for (int i = 0; i < 25; ++i) detected.emplace_back((i * 7) % 25 * 10.0, 0, 24 + (i * 7) % 25, 30);
    // This box and the next have larger areas than the others but one side under 24, so they would
    // head the list if size were sorted without the minimum being applied.
    detected.emplace_back(0, 0, 23.9, 500);
    detected.emplace_back(0, 0, 500, 10);
    const auto chosen = RestoreFacesToolProvider::facesToRestore(detected);
    ASSERT_EQ(chosen.size(), 20u);
    // Expects 48, 47 and so on down to 29; the five narrowest, 24 to 28, are cut by the limit.
    // Equal heights make width order and area order the same.
    for (size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(chosen[i].width(), 48.0 - double(i)) << i;
}

TEST_F(RestoreFacesTest, AStopIsHeededBetweenFaces) {
    const QImage source = photo(200, 60);
    boxes = {QRectF(0, 0, 60, 60), QRectF(70, 0, 50, 50), QRectF(130, 0, 40, 40)};
    std::stop_source stop;
    // Asked for while the faces are being found.
    onDetect = [&] { stop.request_stop(); };
    auto t = tool();
    EXPECT_EQ(toolErrorOf([&] { test::await(t.processStoppable(source, variant, std::nullopt, stop.get_token())); }),
              QStringLiteral("<cancelled>"));
    // The first face ran (the network was built); the run stopped before the next.
    EXPECT_TRUE(test::await(cache->isCached(variant)));
    // A stop before the call finds and runs nothing.
    std::stop_source early;
    early.request_stop();
    // The first run left the network in the fixture's cache, so a new cache is needed to show that
    // this run loads nothing.
    auto fresh = LoadedToolModelCache::make(std::make_shared<neural::SerialNetworkThread>(1));
    RestoreFacesToolProvider untouched({models, fresh}, [&](const QImage &) {
        ++detections;
        return boxes;
    });
    // Clears the count left by the first run.
    detections = 0;
    EXPECT_EQ(toolErrorOf([&] { test::await(untouched.processStoppable(source, variant, std::nullopt, early.get_token())); }),
              QStringLiteral("<cancelled>"));
    EXPECT_FALSE(test::await(fresh->isCached(variant)));
    EXPECT_EQ(detections, 0);
}
