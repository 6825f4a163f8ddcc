// The object-removal networks on libtorch against the PyTorch reference on the same random
// weights and input, and the remove-object tool over them and over the prompt-guided fill.
#include "imagetools/imagetoolerror.h"
#include "imagetools/lama.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/migan.h"
#include "imagetools/removeobject.h"
#include "imagetools/toolweights.h"

#include "imagegen/localimagegenerating.h"
#include "imagegen/localimagemodelmanager.h"
#include "neural/safetensorsfile.h"
#include "neural/serialnetworkthread.h"
#include "neural/torchweights.h"
#include "support/testsupport.h"
#include "torchreference.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::imagetools;
using Json = nlohmann::json;

namespace {

// Compares two inpainting networks with tensors from a Python script, first on the raw network
// input and then through the wrappers that prepare photo and mask. Weights are small and generated
// per request, and results are checked both as floats and as picture bytes, where a mask byte of
// 128 or more marks a hole. The tool tests put such weight files into a temporary models folder,
// refresh the download states and then call the tool, which goes by those states. The
// prompt-guided fill is tested with a fake generator that records its request and returns prepared
// bytes.
struct Reference : test::TorchReference {
    explicit Reference(Json request) : TorchReference("reference_inpaint.py", std::move(request)) {}
    at::Tensor operator[](const char *name) const { return io.value(QString::fromLatin1(name)); }
};

using test::maxDifference;

// Small widths, the published block count and layout.
Json lamaRequest(int h, int w) {
    // The height and width are the photo's. They need not be multiples of 8, since padding is part
    // of what is compared.
    return {{"net", "lama"}, {"c0", 8}, {"c1", 16}, {"c2", 32}, {"cl", 8}, {"cg", 24}, {"ch", 12}, {"up", {16, 8, 8}},
            {"h", h},        {"w", w},  {"dtype", "BF16"}};
}

// Builds one channel count per side, halving down to 4. For 256 that is 8 channels at 256 and 128,
// and 16 at 64, 32, 16, 8 and 4.
Json miganRequest(int resolution) {
    Json channels = Json::object();
    for (int r = resolution; r >= 4; r /= 2) channels[std::to_string(r)] = r >= 128 ? 8 : 16;
    return {{"net", "migan"}, {"resolution", resolution}, {"channels", channels}, {"dtype", "F16"}};
}

// [H, W, c] values that are whole bytes over 255 as a picture (c = 3) or a grey mask (c = 1).
QImage asImage(const at::Tensor &values) {
    const int h = int(values.size(0)), w = int(values.size(1)), c = int(values.size(2));
    QImage out(w, h, c == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGBA8888_Premultiplied);
    // Rounds before the integer conversion, which would otherwise truncate a value such as
    // 199.99999 to 199. contiguous() puts the values in row, column, channel order for the single
    // pointer walk below.
    const at::Tensor bytes = (values * 255).round().to(at::kInt).contiguous();
    const int *src = bytes.data_ptr<int>();
    for (int y = 0; y < h; ++y) {
        // Asks for each row's start because QImage pads rows to 4 bytes: a grey row of 101 pixels
        // takes 104.
        uchar *row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            if (c == 1) {
                row[x] = uchar(*src++);
                continue;
            }
            for (int k = 0; k < 3; ++k) row[x * 4 + k] = uchar(*src++);
            // Opaque alpha makes premultiplied and plain colour the same, so the bytes can be
            // compared directly.
            row[x * 4 + 3] = 255;
        }
    }
    return out;
}

QImage solid(int w, int h, QColor colour) {
    // A new QImage has undefined contents, so the fill that follows is required.
    QImage p(w, h, QImage::Format_RGBA8888_Premultiplied);
    p.fill(colour);
    return p;
}

// The rectangle is painted without clipping and must lie inside the mask. Leaving it out gives an
// even grey.
QImage greyMask(int w, int h, int level, QRect white = {}) {
    QImage m(w, h, QImage::Format_Grayscale8);
    m.fill(level);
    for (int y = white.top(); y <= white.bottom() && !white.isNull(); ++y)
        for (int x = white.left(); x <= white.right(); ++x) m.scanLine(y)[x] = 255;
    return m;
}

// A photo with some texture, so that a pixel taken from elsewhere shows.
QImage texturedPhoto(int w, int h) {
    // Red steps by 7 per column and green by 5 per row, both wrapping at 256, so neighbouring
    // pixels differ.
    QImage p(w, h, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
    return p;
}

// Reads the four stored bytes, so the image must have 32 bits per pixel in RGBA order. Returning
// text makes a failed comparison print the channels.
QString rgbaBytes(const QImage &image, int x, int y) {
    const uchar *p = image.constScanLine(y) + x * 4;
    return QStringLiteral("%1 %2 %3 %4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]);
}

}  // namespace

TEST(LaMaTest, TheFourierUnitMatchesTheReference) {
    // An odd width: the half spectrum has w / 2 + 1 columns.
    Reference ref({{"net", "lama_fourier"}, {"c", 6}, {"h", 10}, {"w", 13}, {"dtype", "BF16"}});
    // The layout names the tensors and shapes to load. The 6 channels become 12 because the real
    // and imaginary halves of the spectrum are stacked as channels.
    WeightLayout layout{{QStringLiteral("fu.conv_layer.weight"), {12, 1, 1, 12}}};
    for (const char *end : {".running_mean", ".running_var", ".weight", ".bias"})
        layout.push_back({QStringLiteral("fu.bn") + QLatin1String(end), {12}});
    const auto weights = loadToolWeights(ref.weights(), layout);
    ASSERT_TRUE(weights) << weights.error().toStdString();
    // The prefix "fu" is how the unit finds its tensors among the names listed above.
    const at::Tensor out = LaMaModel::fourierUnit(*weights, QStringLiteral("fu"), ref["input"]);
    EXPECT_LT(maxDifference(out, ref["output"]), 1e-4f);
}

TEST(LaMaTest, MatchesTheReferencePaddedToEightsAndCroppedBack) {
    struct Case {
        int h, w, paddedH, paddedW;
    };
    // 75 rows pad to 80 and 101 columns to 104. 48 × 64 already divides by 8, so the second case
    // covers no padding at all.
    for (const Case c : {Case{75, 101, 80, 104}, Case{48, 64, 48, 64}}) {
        Reference ref(lamaRequest(c.h, c.w));
        auto lama = LaMaInpainter::fromPretrained(ref.weights());
        ASSERT_TRUE(lama) << lama.error().toStdString();
        // The fourth channel is the mask beside the three colours.
        ASSERT_EQ(ref["input"].sizes(), (at::IntArrayRef{1, c.paddedH, c.paddedW, 4}));
        auto model = LaMaModel::load(ref.weights());
        ASSERT_TRUE(model);
        // The bare network is checked on the reference's own padded input first, so a fault in
        // padding or cropping shows up only in the fill below.
        EXPECT_LT(maxDifference((**model)(ref["input"]), ref["network"]), 1e-4f) << c.w;
        const at::Tensor filled = (**lama).fill(ref["photo"], ref["mask"]);
        EXPECT_LT(maxDifference(filled, ref["output"]), 1e-4f) << c.w;

        // The same through pictures: bytes 128 and up are hole, the rest is the photo's own.
        const QImage photo = asImage(ref["photo"]), mask = asImage(ref["mask"]);
        const QImage out = (**lama)(photo, mask);
        ASSERT_EQ(out.size(), QSize(c.w, c.h));
        // Brought to the byte scale and rounded, to compare with the picture's channels.
        const at::Tensor expected = (ref["output"] * 255).round();
        int holes = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int level = mask.constScanLine(y)[x];
                ASSERT_EQ(out.constScanLine(y)[x * 4 + 3], 255);
                if (level < 128) {
                    // Outside the hole the bytes must be identical, not just close: the photo must
                    // not pass through the network there.
                    ASSERT_EQ(rgbaBytes(out, x, y), rgbaBytes(photo, x, y)) << x << "," << y;
                    continue;
                }
                ++holes;
                // One step of tolerance absorbs float differences that fall on either side of a
                // rounding boundary.
                for (int k = 0; k < 3; ++k) ASSERT_NEAR(out.constScanLine(y)[x * 4 + k], expected[y][x][k].item<float>(), 1.0f);
            }
        // Makes sure the mask had a real hole, more than 473 of the 7575 pixels in the first case,
        // so the checks above did not pass by having nothing to compare.
        EXPECT_GT(holes, c.h * c.w / 16);
    }
}

TEST(LaMaTest, SmallSidesBlackMasksTransparencyAndMaskScaling) {
    // One set of weights serves the differing picture sizes below, since a convolutional network
    // does not fix its input size.
    Reference ref(lamaRequest(16, 16));
    auto lama = LaMaInpainter::fromPretrained(ref.weights());
    ASSERT_TRUE(lama) << lama.error().toStdString();
    // 8 rows cannot be mirrored by one at an eighth; 9 pad to 16 and can.
    for (const QSize size : {QSize(40, 8), QSize(8, 40), QSize(3, 3)}) {
        try {
            (void)(**lama)(solid(size.width(), size.height(), Qt::red), greyMask(size.width(), size.height(), 255));
            // Reached only when nothing was thrown. ADD_FAILURE records it and lets the remaining
            // sizes run.
            ADD_FAILURE() << size.width() << "x" << size.height() << " was filled";
        } catch (const ImageToolError &e) {
            EXPECT_EQ(e.kind(), ImageToolError::Kind::invalidInput);
        }
    }
    // Nine rows become 16, two at an eighth, and the result is cropped back to nine.
    EXPECT_EQ((**lama)(solid(40, 9, Qt::red), greyMask(40, 9, 255)).size(), QSize(40, 9));

    // An all-black mask gives the opaque photo back; a transparent pixel comes back opaque black.
    QImage photo = texturedPhoto(37, 29);
    const QImage untouched = (**lama)(photo, greyMask(37, 29, 0));
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x) ASSERT_EQ(rgbaBytes(untouched, x, y), rgbaBytes(photo, x, y));
    // Changed only after the loop above has compared the photo, which had no transparent pixel
    // until now.
    photo.setPixelColor(2, 3, QColor(0, 0, 0, 0));
    EXPECT_EQ(rgbaBytes((**lama)(photo, greyMask(37, 29, 0)), 2, 3), QStringLiteral("0 0 0 255"));

    // A mask of half the size is stretched first: its white right half becomes the photo's.
    const QImage half = greyMask(20, 15, 0, QRect(10, 0, 10, 15));
    // Stretched to 40 × 30, the white part starts at column 20. The checks below sample columns 5
    // and 35, well clear of the seam.
    const QImage out = (**lama)(texturedPhoto(40, 30), half);
    EXPECT_EQ(rgbaBytes(out, 5, 10), rgbaBytes(texturedPhoto(40, 30), 5, 10));
    EXPECT_NE(rgbaBytes(out, 35, 10), rgbaBytes(texturedPhoto(40, 30), 35, 10));
}

TEST(MIGANTest, MatchesTheReferenceAt512And256) {
    for (const int r : {512, 256}) {
        Reference ref(miganRequest(r));
        auto migan = MIGANInpainter::fromPretrained(ref.weights(), r);
        ASSERT_TRUE(migan) << r << ": " << migan.error().toStdString();
        auto model = MIGANModel::load(ref.weights(), r);
        ASSERT_TRUE(model);
        // The index drops the batch dimension, which the stored reference output lacks.
        EXPECT_LT(maxDifference((**model)(ref["input"])[0], ref["network"]), 1e-4f) << r;
        EXPECT_LT(maxDifference((**migan).fill(ref["photo"], ref["mask"]), ref["output"]), 1e-4f) << r;
    }
    // Weights made for side 256 have no 512 block, so asking for 512 must fail on the first such
    // tensor and name it.
    Reference small(miganRequest(256));
    const auto wrongSide = MIGANModel::load(small.weights(), 512);
    ASSERT_FALSE(wrongSide);
    EXPECT_TRUE(wrongSide.error().contains(QStringLiteral("\"encoder.b512.fromrgb.weight\""))) << wrongSide.error().toStdString();
    // 200 does not halve evenly down to 4, so no network exists for it and the message has to
    // mention the number.
    const auto notAPower = MIGANModel::load(small.weights(), 200);
    ASSERT_FALSE(notAPower);
    EXPECT_TRUE(notAPower.error().contains(QStringLiteral("200")));
}

TEST(MIGANTest, PastesTheFillWhereTheMaskIs128OrMore) {
    Reference ref(miganRequest(256));
    auto migan = MIGANInpainter::fromPretrained(ref.weights(), 256);
    ASSERT_TRUE(migan) << migan.error().toStdString();
    // At the working side nothing is stretched: bytes 128 and 255 take the fill, 0 and 127 the photo.
    const QImage photo = asImage(ref["photo"]), mask = asImage(ref["mask"]);
    const QImage out = (**migan)(photo, mask);
    ASSERT_EQ(out.size(), QSize(256, 256));
    const at::Tensor expected = (ref["output"] * 255).round();
    // Collects the mask levels met, for the check after the loop.
    QSet<int> levelsSeen;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int level = mask.constScanLine(y)[x];
            levelsSeen.insert(level);
            ASSERT_EQ(out.constScanLine(y)[x * 4 + 3], 255);
            if (level < 128) {
                ASSERT_EQ(rgbaBytes(out, x, y), rgbaBytes(photo, x, y)) << level;
                continue;
            }
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(out.constScanLine(y)[x * 4 + k], expected[y][x][k].item<float>(), 1.0f);
        }
    // Confirms that 127 and 128 both occurred. Without them the loop would pass even if the
    // threshold lay elsewhere.
    EXPECT_EQ(levelsSeen, (QSet<int>{0, 127, 128, 255}));

    // A 1000 × 500 photo is squashed and the fill stretched back; where the mask is black the
    // photo's own bytes stay, and an all-black mask changes nothing.
    const QImage wide = texturedPhoto(1000, 500);
    // The hole covers columns 400 to 599 and rows 100 to 299, in a photo whose sides differ from
    // the network's and from each other.
    const QImage filled = (**migan)(wide, greyMask(1000, 500, 0, QRect(400, 100, 200, 200)));
    ASSERT_EQ(filled.size(), wide.size());
    EXPECT_EQ(rgbaBytes(filled, 10, 10), rgbaBytes(wide, 10, 10));
    // Column 399 is the last one before the hole, so this fails if the fill bleeds over the mask's
    // edge.
    EXPECT_EQ(rgbaBytes(filled, 399, 250), rgbaBytes(wide, 399, 250));
    EXPECT_NE(rgbaBytes(filled, 500, 200), rgbaBytes(wide, 500, 200));
    EXPECT_EQ(filled.constScanLine(200)[500 * 4 + 3], 255);
    const QImage same = (**migan)(wide, greyMask(1000, 500, 0));
    // Steps of 7 and 3 still sample about 24,000 pixels and keep the text comparison quick.
    for (int y = 0; y < 500; y += 7)
        for (int x = 0; x < 1000; x += 3) ASSERT_EQ(rgbaBytes(same, x, y), rgbaBytes(wide, x, y));
}

namespace {

// The remove-object tool over a private models folder.
struct RemoveObjectRig {
    // Declared first and so destroyed last: the folder outlives the manager and the tool that use
    // it.
    QTemporaryDir root;
    ToolNetworks networks;
    std::unique_ptr<RemoveObjectToolProvider> tool;

    explicit RemoveObjectRig(PromptFillModels prompt = {}) {
        LocalToolModelManager::Options o;
        o.modelsDirectory = root.filePath(QStringLiteral("models"));
        o.legacyDirectory = root.filePath(QStringLiteral("legacy"));
        // Made before the manager's options, because manager and tool have to share one cache for
        // isCached() to tell what the tool loaded.
        networks.cache = LoadedToolModelCache::make(std::make_shared<neural::SerialNetworkThread>(1));
        o.cache = networks.cache;
        networks.models = std::make_shared<LocalToolModelManager>(std::move(o));
        tool = std::make_unique<RemoveObjectToolProvider>(networks, std::move(prompt));
    }
    // The catalogue lookup is dereferenced unchecked, so the id must be one the catalogue knows.
    QString path(const QString &variantId) const {
        return networks.models->modelFilePath(*ToolModelCatalog::variant(variantId));
    }
    void install(const QString &variantId, const QString &weights) {
        // QFile::copy fails if the target exists, so an earlier file is removed first.
        QFile::remove(path(variantId));
        ASSERT_TRUE(QFile::copy(weights, path(variantId)));
        // The tool goes by the manager's states and not by the disk, so a new file counts as
        // downloaded only after this.
        networks.models->refreshDownloadStates();
    }
    void installBytes(const QString &variantId, const QByteArray &bytes) {
        QFile f(path(variantId));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing writes out what is still buffered, so the refresh sees the complete file.
        f.close();
        networks.models->refreshDownloadStates();
    }
    // Turns the outcome of one run into text: a fixed phrase for a missing download, the tool's
    // own message for other tool errors, and "no error" for success. Pass std::nullopt to run
    // without a mask.
    QString failure(const QString &variantId, std::optional<QImage> mask = greyMask(16, 16, 255)) {
        try {
            (void)test::await(tool->process(solid(16, 16, Qt::gray), variantId, std::move(mask)));
        } catch (const ImageToolError &e) {
            return e.kind() == ImageToolError::Kind::modelNotDownloaded ? QStringLiteral("not downloaded") : e.errorDescription();
        }
        return QStringLiteral("no error");
    }
};

}  // namespace

TEST(RemoveObjectToolTest, TheChecksRunInOrderAndNothingIsOpenedWithoutADownload) {
    RemoveObjectRig rig;
    EXPECT_EQ(rig.tool->id(), QStringLiteral("removeObject"));
    QStringList offered;
    for (const auto &v : rig.tool->availableVariants()) offered << v.id;
    // A list and not a set, so the order in which the variants are offered is checked as well.
    EXPECT_EQ(offered, (QStringList{"removeobject-migan-512", "removeobject-migan-256", "removeobject-migan-ffhq", "removeobject-lama"}));

    struct Case {
        const char *variant;
        bool withMask;
        QString expected;
    };
    // The first two rows differ only in the mask and show that its absence is reported before the
    // unknown id. The third shows that a missing download is reported before the check of whose
    // variant it is.
    const std::vector<Case> before{
        {"nonsense", false, QStringLiteral("Paint over the area to remove first.")},
        {"nonsense", true, QStringLiteral("Unknown remove-object variant: nonsense")},
        {"upscale-general-x4plus", true, QStringLiteral("not downloaded")},
        {"removeobject-lama", true, QStringLiteral("not downloaded")},
    };
    for (const Case &c : before)
        EXPECT_EQ(rig.failure(QString::fromLatin1(c.variant), c.withMask ? std::optional(greyMask(16, 16, 255)) : std::nullopt),
                  c.expected)
            << c.variant;
    // A file on disk the states do not know yet is not opened either.
    QFile stray(rig.path(QStringLiteral("removeobject-migan-256")));
    // Written straight to disk without a refresh, unlike installBytes().
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("not weights");
    stray.close();
    EXPECT_EQ(rig.failure(QStringLiteral("removeobject-migan-256")), QStringLiteral("not downloaded"));

    // Another tool's weights, downloaded, are still not this tool's.
    rig.installBytes(QStringLiteral("upscale-general-x4plus"), "not weights");
    // The same id gave "not downloaded" above. Once its file is known, the run gets as far as the
    // check of whose variant it is.
    EXPECT_EQ(rig.failure(QStringLiteral("upscale-general-x4plus")),
              QStringLiteral("Unknown remove-object variant: upscale-general-x4plus"));
    // A downloaded file that does not load names its fault and caches nothing.
    const QString broken = rig.failure(QStringLiteral("removeobject-migan-256"));
    // The refresh inside installBytes() takes no variant, so it also covers the stray file written
    // earlier, and this run tries to load it.
    EXPECT_NE(broken, QStringLiteral("no error"));
    EXPECT_FALSE(test::await(rig.networks.cache->isCached(QStringLiteral("removeobject-migan-256"))));
}

TEST(RemoveObjectToolTest, AWeightFileWithoutAKeyIsRefusedNamingItAndCachesNothing) {
    RemoveObjectRig rig;
    Reference ref(lamaRequest(16, 16));
    auto file = neural::SafetensorsFile::open(ref.weights());
    ASSERT_TRUE(file);
    // The same file without one Fourier unit's batch-norm bias, written back as F32.
    const QString dropped = QStringLiteral("model.17.conv2.ffc.convg2g.fu.bn.bias");
    // A safetensors file is an 8-byte little-endian header length, a JSON header and then the raw
    // values. The loop fills the header and the values side by side.
    Json header = Json::object();
    QByteArray data;
    for (const QString &name : (*file)->names()) {
        // Left out of the header and the data alike, so the file stays well formed and lacks just
        // this key.
        if (name == dropped) continue;
        const auto values = (*file)->tensor(name)->toFloat32();
        const QByteArray bytes(reinterpret_cast<const char *>(values.data()), qsizetype(values.size() * sizeof(float)));
        // Offsets count from the start of the value block, end exclusive. The start is the block's
        // size so far, so the entry must be written before the bytes are appended: after 48 bytes,
        // a 16-byte tensor gets {48, 64}.
        header[name.toStdString()] = {{"dtype", "F32"}, {"shape", (*file)->tensor(name)->shape}, {"data_offsets", {data.size(), data.size() + bytes.size()}}};
        data += bytes;
    }
    const std::string text = header.dump();
    QByteArray out(8, '\0');
    const quint64 length = text.size();
    // Copies the length in the machine's own byte order, which matches the format on a
    // little-endian machine.
    memcpy(out.data(), &length, 8);
    rig.installBytes(QStringLiteral("removeobject-lama"), out + QByteArray::fromStdString(text) + data);
    EXPECT_TRUE(rig.failure(QStringLiteral("removeobject-lama")).contains(dropped));
    EXPECT_FALSE(test::await(rig.networks.cache->isCached(QStringLiteral("removeobject-lama"))));
}

TEST(RemoveObjectToolTest, SizesFollowThePhotoAndTwoRunsLoadOnce) {
    RemoveObjectRig rig;
    Reference lama(lamaRequest(16, 16));
    Reference migan(miganRequest(256));
    rig.install(QStringLiteral("removeobject-lama"), lama.weights());
    rig.install(QStringLiteral("removeobject-migan-256"), migan.weights());
    struct Case {
        const char *variant;
        QSize photo, mask;
    };
    // Both networks run with a mask of the photo's size and with one of half the size, which has
    // to be stretched first.
    for (const Case c : {Case{"removeobject-lama", {3000, 2000}, {3000, 2000}}, Case{"removeobject-migan-256", {3000, 2000}, {3000, 2000}},
                         Case{"removeobject-lama", {1200, 800}, {600, 400}}, Case{"removeobject-migan-256", {1200, 800}, {600, 400}}}) {
        const QImage photo = texturedPhoto(c.photo.width(), c.photo.height());
        // The right half of the mask is white.
        const QImage mask = greyMask(c.mask.width(), c.mask.height(), 0, QRect(c.mask.width() / 2, 0, c.mask.width() / 2, c.mask.height()));
        // Large photos through a network on the CPU can be slow, hence the longer limit.
        const QImage out = test::await(rig.tool->process(photo, QString::fromLatin1(c.variant), mask), std::chrono::minutes(5));
        ASSERT_EQ(out.size(), c.photo) << c.variant;
        // Far inside the black half the photo survives the round trip through the working size.
        const QColor kept = out.pixelColor(c.photo.width() / 8, c.photo.height() / 2);
        const QColor was = photo.pixelColor(c.photo.width() / 8, c.photo.height() / 2);
        // For 3000 × 2000 the sample is at (375, 1000), far left of the white half starting at
        // 1500. Red and green together may drift by 24, which leaves room for resampling.
        EXPECT_LE(std::abs(kept.red() - was.red()) + std::abs(kept.green() - was.green()), 24) << c.variant;
    }
    // The cached networks answer: their files are gone and the states were not refreshed.
    for (const char *variant : {"removeobject-lama", "removeobject-migan-256"}) {
        // Checked before the file is removed, so the run that follows can be answered from memory.
        EXPECT_TRUE(test::await(rig.networks.cache->isCached(QString::fromLatin1(variant))));
        QFile::remove(rig.path(QString::fromLatin1(variant)));
        // Only the size is checked, since a result of any kind already shows that the missing file
        // was not needed.
        EXPECT_EQ(test::await(rig.tool->process(texturedPhoto(40, 30), QString::fromLatin1(variant), greyMask(40, 30, 255))).size(),
                  QSize(40, 30));
    }
}

namespace {

// Hands back the bytes it is given and keeps the request it was asked.
class FakeGenerator final : public imagegen::LocalImageGenerating {
public:
    QByteArray reply;
    // Stays empty until generate() is called, so a test can also prove that the generator was
    // never asked.
    std::optional<imagegen::LocalImageRequest> asked;

    // Reports no models, so the tool's choice in the test has to come from the manager's states.
    QList<imagegen::LocalImageModel> downloadedModels() const override { return {}; }
    QCoro::Task<QByteArray> generate(imagegen::LocalImageRequest request, imagegen::ImageGenProgress, std::stop_token) override {
        asked = request;
        // Returns a copy, which leaves the prepared reply in place for another call.
        QByteArray bytes = reply;
        co_return bytes;
    }
};

// The step count is what matters in the test: 1 stands for a single-step model and 20 for a
// many-step one. The name just repeats the id.
imagegen::ImageModelEntry model(const char *id, int steps) {
    imagegen::ImageModelEntry e;
    e.id = QString::fromLatin1(id);
    e.name = e.id;
    e.recommendedSteps = steps;
    return e;
}

QByteArray png(const QImage &image) {
    QByteArray bytes;
    // The buffer writes into the array through a pointer, so the array has to be declared first
    // and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

TEST(RemoveObjectToolTest, ThePromptFillTakesTheFirstManyStepModelAndKeepsTheBlackArea) {
    QTemporaryDir models;
    // Both single-step models come before "sd", so taking the first entry in the list would be
    // wrong. The manager is declared before the rig, which keeps a plain pointer to it and must go
    // first.
    imagegen::LocalImageModelManager manager(models.path(), {model("turbo", 1), model("turbo-two", 1), model("sd", 20)});
    // Shared with the tool, so the test can read the recorded request and swap the reply between
    // runs.
    auto generator = std::make_shared<FakeGenerator>();
    generator->reply = png(solid(16, 16, QColor(250, 0, 0)));
    RemoveObjectRig rig(PromptFillModels{&manager, generator});
    const QImage photo = texturedPhoto(64, 48);
    const QImage mask = greyMask(64, 48, 0, QRect(32, 0, 32, 48));

    // The prompt path can throw its own error type as well as the general tool error; both are
    // reduced to their text here.
    const auto promptFailure = [&](const QImage &m) -> QString {
        try {
            (void)test::await(rig.tool->processWithPrompt(photo, m, QStringLiteral("a meadow"), 0.8f));
        } catch (const RemoveObjectToolProvider::PromptInpaintError &e) {
            return e.errorDescription();
        } catch (const ImageToolError &e) {
            return e.errorDescription();
        }
        return QStringLiteral("no error");
    };
    const QString noModel = QStringLiteral(
        "Prompt-guided fill needs an on-device image model. Download one in Settings → Local Image Models, then try again.");
    EXPECT_EQ(promptFailure(mask), noModel);
    // Single-step models are passed over.
    manager.setState(QStringLiteral("turbo"), {imagegen::LocalImageModelManager::State::Kind::downloaded});
    EXPECT_EQ(promptFailure(mask), noModel);
    // Both refusals came before the generator was reached.
    EXPECT_FALSE(generator->asked);
    manager.setState(QStringLiteral("sd"), {imagegen::LocalImageModelManager::State::Kind::downloaded});
    // A mask of another size is refused here, though the networks would stretch it.
    EXPECT_EQ(promptFailure(greyMask(32, 24, 255)), QStringLiteral("Couldn't prepare the masked region for prompt-guided fill."));

    const QImage out = test::await(rig.tool->processWithPrompt(photo, mask, QStringLiteral("a meadow"), 0.8f));
    // Stops the test if nothing was asked, since the optional is dereferenced next.
    ASSERT_TRUE(generator->asked);
    // Refers into the generator's record, so it describes this run only until generate() is called
    // again.
    const imagegen::LocalImageRequest &asked = *generator->asked;
    EXPECT_EQ(asked.modelId, QStringLiteral("sd"));
    EXPECT_EQ(asked.prompt, QStringLiteral("a meadow"));
    EXPECT_EQ(asked.strength, 0.8f);
    // Left unset, so the generator's own defaults apply.
    EXPECT_FALSE(asked.negativePrompt || asked.steps || asked.seed);
    ASSERT_TRUE(asked.sourceImage);
    EXPECT_EQ(asked.sourceImage->size(), photo.size());
    EXPECT_EQ(asked.sourceImage->pixelColor(40, 10).red(), 128) << "the masked area goes grey";
    // The sample at x 5 lies in the black half, which reaches the generator with its original
    // bytes.
    EXPECT_EQ(rgbaBytes(*asked.sourceImage, 5, 10), rgbaBytes(photo, 5, 10));
    // The 16 × 16 fill is stretched over the photo and seen only through the white half.
    ASSERT_EQ(out.size(), photo.size());
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // A fill of one colour stays that colour however it is stretched, so the right half
            // can be compared exactly. The switch at column 32 also shows a hard edge without
            // blending.
            const QString expected = x < 32 ? rgbaBytes(photo, x, y) : QStringLiteral("250 0 0 255");
            ASSERT_EQ(rgbaBytes(out, x, y), expected) << x << "," << y;
        }

    // The "sd" model is still marked as downloaded, so this run passes the earlier checks and
    // fails only when the reply is decoded.
    generator->reply = "not a picture";
    EXPECT_EQ(promptFailure(mask), QStringLiteral("Couldn't decode the generated fill."));
}
