// The networks on libtorch against the PyTorch reference on the same random weights and input.
#include "imagetools/ddcolor.h"
#include "imagetools/ddcolorcolorizer.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/lab.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/nafnet.h"
#include "imagetools/networktools.h"
#include "imagetools/rrdbnet.h"
#include "imagetools/toolweights.h"

#include "neural/safetensorsfile.h"
#include "neural/serialnetworkthread.h"
#include "neural/torchweights.h"
#include "support/testsupport.h"
#include "torchreference.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::imagetools;
using Json = nlohmann::json;

namespace {

// Binds the shared helper to reference.py, so a test passes just a JSON request. From the result
// it reads the weights path, the named tensors in `io` and the temporary `dir`. The "net" entry
// picks the network to compare with.
struct Reference : test::TorchReference {
    explicit Reference(Json request) : TorchReference("reference.py", std::move(request)) {}
};

using test::maxDifference;

}  // namespace

TEST(RRDBNetTest, MatchesTheReferenceForEachConfiguration) {
    struct Case {
        const char *name;
        int blocks, nf, gc, scale, h, w;
    };
    // The first kernel of the 2× network takes 12 channels, three colours times a 2×2 pixel block,
    // so odd sides do not divide evenly into blocks. The 9×7 case still has to give the full 18×14
    // result.
    for (const Case c : {Case{"x4plus", 23, 64, 32, 4, 10, 7}, Case{"x2plus", 23, 64, 32, 2, 10, 8},
                         Case{"anime 6B", 6, 64, 32, 4, 10, 7}, Case{"2x odd sides", 2, 16, 8, 2, 9, 7}}) {
        // These numbers have to agree with the configuration handed to load below, because load
        // checks the file's keys and shapes against it. F16 makes the weights half precision in
        // the file, so the comparison also covers reading that type.
        Reference ref({{"net", "rrdb"}, {"blocks", c.blocks}, {"nf", c.nf}, {"gc", c.gc}, {"scale", c.scale},
                       {"h", c.h}, {"w", c.w}, {"dtype", "F16"}});
        auto net = RRDBNet::load(ref.weights(), {c.blocks, c.nf, c.gc, c.scale});
        // Both the result and the pointer in it are dereferenced below, hence an ASSERT and not an
        // EXPECT. A failure here ends the whole test, including the cases still to come.
        ASSERT_TRUE(net) << c.name << ": " << net.error().toStdString();
        // Tensors go in and come out as batch, height, width, channels, with the colours last.
        const at::Tensor out = (**net)(ref.io.value(QStringLiteral("input")));
        EXPECT_EQ(out.sizes(), (at::IntArrayRef{1, c.h * c.scale, c.w * c.scale, 3})) << c.name;
        EXPECT_LT(maxDifference(out, ref.io.value(QStringLiteral("output"))), 1e-4f) << c.name;
    }
}

TEST(RRDBNetTest, TheTiledRunEqualsTheWholePicture) {
    for (const int scale : {4, 2}) {
        // A single small block keeps the reach of the convolutions short. With more blocks each
        // output pixel would depend on a wider neighbourhood, and a fixed overlap would no longer
        // be enough for the tiles to agree with the whole.
        Reference ref({{"net", "rrdb"}, {"blocks", 1}, {"nf", 8}, {"gc", 4}, {"scale", scale}, {"h", 4}, {"w", 4}});
        auto net = RRDBNet::load(ref.weights(), {1, 8, 4, scale});
        ASSERT_TRUE(net) << net.error().toStdString();
        // Seeding fixes the picture, so a failure can be repeated with the same pixels.
        at::manual_seed(5);
        // Odd sides, several tiles each way; 32 pixels of overlap exceed a one-block net's reach.
        const at::Tensor picture = at::rand({1, 151, 203, 3});
        const at::Tensor whole = (**net)(picture);
        const at::Tensor tiled = (**net).tiled(picture, 100, 32);
        // The two runs are compared within a tolerance, not bit for bit: the same pixel computed
        // inside inputs of different sizes can round differently.
        EXPECT_LT(maxDifference(tiled, whole), 1e-4f) << scale;
    }
}

TEST(NAFNetTest, MatchesTheReferencePaddedAndCropped) {
    struct Case {
        int h, w;
    };
    // Four encoder stages each halve the sides, so both must divide by 16. 65×70 does not and has
    // to be padded to 80×80 and cropped back; 64×64 does and takes the path without padding.
    for (const Case c : {Case{65, 70}, Case{64, 64}}) {
        // The deblur variant's stages at a quarter of its width.
        Reference ref({{"net", "nafnet"}, {"width", 16}, {"enc", {1, 1, 1, 28}}, {"middle", 1}, {"dec", {1, 1, 1, 1}},
                       {"h", c.h}, {"w", c.w}, {"dtype", "F32"}});
        // The configuration repeats the request in the order width, encoder blocks, middle blocks,
        // decoder blocks. Changing one without the other makes load refuse the file.
        auto net = NAFNet::load(ref.weights(), {16, {1, 1, 1, 28}, 1, {1, 1, 1, 1}});
        ASSERT_TRUE(net) << net.error().toStdString();
        const at::Tensor out = (**net)(ref.io.value(QStringLiteral("input")));
        // The expected sides are those of the input, so padding left in the result fails here
        // before any values are compared.
        EXPECT_EQ(out.sizes(), (at::IntArrayRef{1, c.h, c.w, 3}));
        EXPECT_LT(maxDifference(out, ref.io.value(QStringLiteral("output"))), 1e-4f) << c.h << "x" << c.w;
    }
}

namespace {

// One tensor as it is to be written. Nothing ties the length of `bytes` to `shape` and `dtype`, so
// whoever fills this in must keep them consistent unless the mismatch is the point.
struct StoredTensor {
    std::string name, dtype;
    std::vector<int64_t> shape;
    QByteArray bytes;
};

// A safetensors file of these tensors laid end to end; `edit` may change the header first.
QByteArray safetensors(const std::vector<StoredTensor> &tensors, const std::function<void(Json &)> &edit = {}) {
    // Starting from an explicit object makes an empty tensor list dump as {} and not as null.
    Json header = Json::object();
    QByteArray data;
    for (const auto &t : tensors) {
        // Offsets are a begin and an end counted from the start of the data section, not of the
        // file. They must be taken before the bytes are appended: a first tensor of 216 bytes gets
        // [0, 216], and the next one begins at 216.
        header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {data.size(), data.size() + t.bytes.size()}}};
        data += t.bytes;
    }
    // The edit comes before the header is dumped and measured, so the length prefix still fits an
    // edited header and only the edited entry is wrong.
    if (edit) edit(header);
    const std::string text = header.dump();
    // The file opens with eight bytes holding the header's length as a little-endian number,
    // followed by the JSON text and then the data.
    QByteArray out(8, '\0');
    qToLittleEndian<uint64_t>(text.size(), out.data());
    return out + QByteArray::fromStdString(text) + data;
}

}  // namespace

TEST(ToolWeightsTest, HostileOrMismatchedFilesAreErrorsNamingTheFault) {
    const RRDBNet::Config config{1, 4, 2, 4};
    std::vector<StoredTensor> good;
    // The valid file is built from the network's own layout, so it follows any change of the
    // architecture. Zeros are enough because these checks concern keys, types, shapes and offsets,
    // not values.
    for (const auto &[key, shape] : RRDBNet::layout(config)) {
        int64_t n = 1;
        for (int64_t d : shape) n *= d;
        // F16 takes two bytes per element, so the byte count is twice the product of the shape.
        good.push_back({key.toStdString(), "F16", shape, QByteArray(int(n * 2), '\0')});
    }
    // Works on a copy, so each case starts from the complete list. The index follows the layout's
    // order: entry 3 is the bias of the first convolution in the first dense block.
    const auto without = [&](size_t i) {
        auto t = good;
        t.erase(t.begin() + ptrdiff_t(i));
        return t;
    };
    const auto plus = [&](StoredTensor extra) {
        auto t = good;
        t.push_back(std::move(extra));
        return t;
    };
    // Shape and bytes change together, here to 4·3·3·12·2 = 864 bytes. The file stays consistent
    // in itself and disagrees only with the 4× configuration.
    auto reshaped = good;
    reshaped[0].shape = {4, 3, 3, 12};  // the 2× network's first kernel
    reshaped[0].bytes = QByteArray(4 * 3 * 3 * 12 * 2, '\0');
    const QByteArray whole = safetensors(good);
    QByteArray lengthPastEnd = whole;
    // Overwrites just the length prefix with the size of the whole file. As the header starts
    // after those eight bytes, its claimed end lies eight bytes past the end of the file.
    qToLittleEndian<uint64_t>(uint64_t(whole.size()), lengthPastEnd.data());

    struct Case {
        const char *name;
        QByteArray file;
        QString error;  // a part of the message
    };
    // Each file carries one fault, and its message must name it. The added tensors have the right
    // byte count for their type, such as 16 bytes for two I64 values, so size is not what gets
    // them refused. In the overlap case [0, 8] is still the right length for four F16 values, but
    // those bytes belong to convFirst.weight.
    const std::vector<Case> cases{
        {"missing key", safetensors(without(3)), QStringLiteral("\"body.0.rdb1.conv1.bias\"")},
        {"extra key", safetensors(plus({"convExtra.weight", "F32", {1}, QByteArray(4, '\0')})), QStringLiteral("\"convExtra.weight\"")},
        {"wrong shape", safetensors(reshaped), QStringLiteral("\"convFirst.weight\" has the shape [4, 3, 3, 12]")},
        {"integer tensor", safetensors(plus({"position_ids", "I64", {2}, QByteArray(16, '\0')})), QStringLiteral("\"position_ids\"")},
        {"unknown dtype", safetensors(plus({"convExtra.weight", "F64", {1}, QByteArray(8, '\0')})), QStringLiteral("F64")},
        {"truncated", whole.left(whole.size() - 10), QStringLiteral("convLast.bias")},
        {"header past the end", lengthPastEnd, QStringLiteral("runs past the end")},
        {"overlapping offsets",
         safetensors(good, [](Json &h) { h["convFirst.bias"]["data_offsets"] = {0, 8}; }),
         QStringLiteral("overlap")},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".safetensors"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.file);
        // Closing flushes the buffered bytes, so load sees the complete file.
        f.close();
        const auto loaded = RRDBNet::load(path, config);
        // The error is read on the next line, which is valid only when the load failed.
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_TRUE(loaded.error().contains(c.error)) << c.name << ": " << loaded.error().toStdString();
    }
    // The same file, whole, loads.
    const QString path = dir.filePath(QStringLiteral("good.safetensors"));
    // This is the control for the cases above: without it, a mistake in the helper that made every
    // file unreadable could pass for correct refusals.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(whole);
    f.close();
    EXPECT_TRUE(RRDBNet::load(path, config));
}

namespace {

// `size` is the side of the square network input. Callers have to give DDColorConfig the same tier
// and size; the decoder widths are not repeated there.
Json ddcolorRequest(const char *tier, int size) {
    // The tier's encoder with narrower decoder widths than the published ones: every width the
    // tier leaves open is read from the file.
    return {{"net", "ddcolor"}, {"tier", tier}, {"size", size}, {"up", {64, 64, 32}}, {"out", {128, 128, 64}},
            {"last", 32},        {"embed", 64}, {"ffn", 128},    {"queries", 100},   {"layers", 9},
            {"dtype", "F16"}};
}

}  // namespace

TEST(DDColorTest, EachStageMatchesTheReferenceForBothTiers) {
    struct Case {
        const char *tier;
        DDColorTier value;
        int size;
    };
    for (const Case c : {Case{"tiny", DDColorTier::tiny, 512}, Case{"large", DDColorTier::large, 64}}) {
        Json request = ddcolorRequest(c.tier, c.size);
        request["threads"] = 2;
        Reference ref(request);
        auto model = DDColorModel::load(ref.weights(), DDColorConfig(c.value, c.size));
        ASSERT_TRUE(model) << c.tier << ": " << model.error().toStdString();
        // The call fills the trace with its intermediate results. They are checked in the order
        // they arise, from encoder features through decoder levels, image and queries to the final
        // colours, so the first mismatch points to the stage where the two networks part.
        DDColorModel::Trace trace;
        const at::Tensor ab = (**model)(ref.io.value(QStringLiteral("input")), &trace);
        // The count is asserted first because the loop below indexes four entries.
        ASSERT_EQ(trace.features.size(), 4u);
        for (int a = 0; a < 4; ++a)
            EXPECT_LT(maxDifference(trace.features[size_t(a)], ref.io.value(QStringLiteral("feature%1").arg(a))), 1e-4f) << c.tier << a;
        for (int a = 0; a < 3; ++a)
            EXPECT_LT(maxDifference(trace.levels[size_t(a)], ref.io.value(QStringLiteral("level%1").arg(a))), 1e-4f) << c.tier << a;
        // Dimension 1 is the height. The finest encoder feature and the last decoder level both
        // lie at a quarter of the input: 128 for size 512, 16 for size 64.
        EXPECT_EQ(trace.features[0].size(1), c.size / 4);
        EXPECT_EQ(trace.levels[2].size(1), c.size / 4);
        EXPECT_LT(maxDifference(trace.image, ref.io.value(QStringLiteral("image"))), 1e-4f) << c.tier;
        EXPECT_LT(maxDifference(trace.queries, ref.io.value(QStringLiteral("queries"))), 1e-4f) << c.tier;
        // Two channels come out, the a and b of Lab; lightness is not predicted.
        EXPECT_EQ(ab.sizes(), (at::IntArrayRef{1, c.size, c.size, 2}));
        EXPECT_LT(maxDifference(ab, ref.io.value(QStringLiteral("output"))), 1e-4f) << c.tier;
        // The encoding takes only a height and a width, no weights or tier, so comparing it once
        // is enough.
        if (c.value == DDColorTier::tiny) {
            EXPECT_LT(maxDifference(sinePositionEncoding(32, 32), ref.io.value(QStringLiteral("pos32"))), 1e-5f);
        }
    }
}

TEST(DDColorTest, PositionEncodingTiersAndConfiguration) {
    const at::Tensor pos = sinePositionEncoding(32, 32);
    // One row for each of the 32·32 = 1024 positions, as wide as the hidden dimension of 256.
    ASSERT_EQ(pos.sizes(), (at::IntArrayRef{1024, 256}));
    // Channels 0 and 128 begin the halves for the two axes, which agree at the first position
    // because its row and column are both first. Positions count from 1, so the angle is 2π/32 ≈
    // 0.19635, with sine 0.19509 and cosine 0.98079. For the next pair it is divided by
    // 10000^(2/128) ≈ 1.1548, which gives 0.17003 and the sine 0.16921.
    for (const int64_t offset : {0, 128}) {
        EXPECT_NEAR(pos[0][offset].item<float>(), 0.19509f, 1e-5f);
        EXPECT_NEAR(pos[0][offset + 1].item<float>(), 0.98079f, 1e-5f);
        EXPECT_NEAR(pos[0][offset + 2].item<float>(), 0.16921f, 1e-5f);
    }
    EXPECT_EQ(ddcolorTier(QStringLiteral("tiny")), DDColorTier::tiny);
    EXPECT_EQ(ddcolorTier(QStringLiteral("large")), DDColorTier::large);
    // Tier names are matched with their case, so a capital letter gives no tier.
    EXPECT_FALSE(ddcolorTier(QStringLiteral("Tiny")));
    EXPECT_EQ(tierDepths(DDColorTier::large)[2], 27);
    const DDColorConfig config(DDColorTier::large, 512);
    EXPECT_EQ(std::tuple(config.numQueries, config.decLayers, config.numScales, config.hiddenDim, config.numHeads, config.nf),
              std::tuple(100, 9, 3, 256, 8, 512));
}

TEST(DDColorTest, TheCheckpointAndSizeAreCheckedAtLoad) {
    Reference tiny(ddcolorRequest("tiny", 32));
    // The other tier's checkpoint: stage 0 of the large encoder is 192 wide.
    const auto asLarge = DDColorModel::load(tiny.weights(), DDColorConfig(DDColorTier::large, 32));
    ASSERT_FALSE(asLarge);
    EXPECT_TRUE(asLarge.error().contains(QStringLiteral("\"encoder.arch."))) << asLarge.error().toStdString();
    // 500 is not a multiple of 32, unlike the 512, 64 and 32 used in the other tests. The weights
    // fit the tier here, so only the size can be refused, and the message has to quote it.
    const auto odd = DDColorModel::load(tiny.weights(), DDColorConfig(DDColorTier::tiny, 500));
    ASSERT_FALSE(odd);
    EXPECT_TRUE(odd.error().contains(QStringLiteral("500")));

    // A checkpoint without one colour-decoder key fails at load, naming it.
    auto file = neural::SafetensorsFile::open(tiny.weights());
    ASSERT_TRUE(file);
    std::vector<StoredTensor> kept;
    // Layer 8 is the last of the nine, so the check of the keys must cover the whole decoder and
    // not just its first layer.
    const QString dropped = QStringLiteral("decoder.color_decoder.transformer_ffn_layers.8.linear2.bias");
    for (const QString &name : (*file)->names()) {
        if (name == dropped) continue;
        const auto *t = (*file)->tensor(name);
        // The label F16 is right for every tensor because the request asked for that type. The
        // bytes are copied into the new array.
        kept.push_back({name.toStdString(), "F16", t->shape,
                        QByteArray(reinterpret_cast<const char *>(t->bytes.data()), qsizetype(t->bytes.size()))});
    }
    const QString path = tiny.dir.filePath(QStringLiteral("missing.safetensors"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Offsets are computed afresh for the tensors kept, so the file has no gap and the absent key
    // is its only fault.
    f.write(safetensors(kept));
    f.close();
    const auto missing = DDColorModel::load(path, DDColorConfig(DDColorTier::tiny, 32));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().contains(dropped)) << missing.error().toStdString();
}

TEST(DDColorColorizerTest, KeepsThePicturesSizeAndLightness) {
    Reference ref(ddcolorRequest("tiny", 32));
    auto colorizer = DDColorColorizer::fromPretrained(ref.weights(), DDColorConfig(DDColorTier::tiny, 32));
    ASSERT_TRUE(colorizer) << colorizer.error().toStdString();
    // The picture is neither square nor the network's 32×32, so the colours must be resampled to
    // its size on the way back.
    QImage grey(70, 45, QImage::Format_RGBA8888);
    grey.fill(QColor(128, 128, 128));
    grey.setPixelColor(3, 4, QColor(0, 0, 0, 0));  // transparent reads as black
    const QImage out = (**colorizer)(grey);
    ASSERT_EQ(out.size(), grey.size());
    const at::Tensor before = Lab::bgrToLab(DDColorColorizer::bgrArray(grey, 70, 45));
    const at::Tensor after = Lab::bgrToLab(DDColorColorizer::bgrArray(out, 70, 45));
    using at::indexing::Slice;
    // Channel 0 is lightness, on a scale of 0 to 100. It cannot survive exactly, since the result
    // is rounded to bytes and clipped to the RGB range, so a difference below 1 is accepted.
    EXPECT_LT((before.index({Slice(), Slice(), 0}) - after.index({Slice(), Slice(), 0})).abs().max().item<float>(), 1.0f);
    // Channels 1 and 2 are a and b, which are close to 0 for a grey input. A value above 0.5 must
    // therefore come from the network.
    EXPECT_GT((after.index({Slice(), Slice(), Slice(1, 3)})).abs().max().item<float>(), 0.5f) << "some colour was predicted";
    EXPECT_EQ(qAlpha(out.pixel(3, 4)), 255);
    EXPECT_EQ(qGray(out.pixel(3, 4)), 0);
    // ASSERT stops at the first pixel that is not opaque; EXPECT could report up to 70·45 = 3150
    // failures.
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) ASSERT_EQ(qAlpha(out.pixel(x, y)), 255);
}

TEST(DDColorColorizerTest, ResamplingAndByteRounding) {
    // The values are 0 to 7, so the element at row y, column x, channel c is 4y + 2x + c, and each
    // one tells where it was taken from.
    const at::Tensor ab = at::arange(2 * 2 * 2, at::kFloat).reshape({1, 2, 2, 2});
    EXPECT_TRUE(DDColorColorizer::resizeNearest(ab, 2, 2).equal(ab[0]));
    // The target is given as height, then width, whereas bgrArray takes the width first.
    const at::Tensor wide = DDColorColorizer::resizeNearest(ab, 2, 5);
    ASSERT_EQ(wide.sizes(), (at::IntArrayRef{2, 5, 2}));
    // Columns 0, 0, 0, 1, 1: trunc(i · 2 / 5).
    std::vector<float> firstRow;
    // Only channel 0 of the top row is collected: source column 0 holds 0 there and column 1 holds
    // 2.
    for (int x = 0; x < 5; ++x) firstRow.push_back(wide[0][x][0].item<float>());
    EXPECT_EQ(firstRow, (std::vector<float>{0, 0, 0, 2, 2}));

    // BGR in, RGBA out; 0.5 / 255 rounds up to 1.
    const at::Tensor bgr = at::tensor({0.5f / 255.0f, 1.0f, 2.0f}).reshape({1, 1, 3});
    const QImage px = DDColorColorizer::imageFromBGR(bgr);
    // In this format the bytes lie in memory as red, green, blue, alpha on any platform. Red was
    // 2.0 and is clamped to 255, green is exactly 255, and blue scales to 0.5, which rounding half
    // to even would turn into 0.
    const uchar *bytes = px.constScanLine(0);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 255);
    QImage red(1, 1, QImage::Format_RGBA8888);
    red.setPixelColor(0, 0, QColor(255, 0, 0));
    const at::Tensor read = DDColorColorizer::bgrArray(red, 1, 1);
    // The way back: red lands at index 2, scaled from 255 to 1.0.
    EXPECT_EQ(read[0][0][2].item<float>(), 1.0f);
    EXPECT_EQ(read[0][0][0].item<float>(), 0.0f);
}

namespace {

// The network tools over a private models folder holding the reference's weights under the ids.
struct ToolRig {
    // Declared before the networks so that it is destroyed after them, and the folder outlives the
    // manager and the cache that use it.
    QTemporaryDir root;
    ToolNetworks networks;
    ToolRig() {
        LocalToolModelManager::Options o;
        o.modelsDirectory = root.filePath(QStringLiteral("models"));
        // The legacy folder also lies under the temporary root, so models installed on the machine
        // cannot affect a test.
        o.legacyDirectory = root.filePath(QStringLiteral("legacy"));
        networks.cache = LoadedToolModelCache::make(std::make_shared<neural::SerialNetworkThread>(1));
        // The manager and the providers share one cache, which is why it is created before the
        // options are moved into the manager.
        o.cache = networks.cache;
        networks.models = std::make_shared<LocalToolModelManager>(std::move(o));
    }
    void install(const QString &variantId, const QString &weights) {
        const QString to = networks.models->modelFilePath(*ToolModelCatalog::variant(variantId));
        // QFile::copy refuses to overwrite, so an earlier file for the variant has to go first.
        QFile::remove(to);
        ASSERT_TRUE(QFile::copy(weights, to));
        // The manager does not notice the copied file by itself, and the tools go by its recorded
        // states. Without the refresh the variant would still count as not downloaded.
        networks.models->refreshDownloadStates();
    }
    static QImage picture(int w, int h) {
        QImage p(w, h, QImage::Format_RGBA8888_Premultiplied);
        p.fill(QColor(90, 140, 200));
        return p;
    }
    // Runs a tool on a small picture and turns the outcome into text that a table can compare. A
    // missing download is recognised by the error's kind and gets a fixed word, so its wording is
    // free to change; other tool errors give their own description.
    static QString failure(ImageToolProvider &tool, const QString &variantId) {
        try {
            (void)test::await(tool.process(picture(8, 8), variantId, std::nullopt));
        } catch (const ImageToolError &e) {
            return e.kind() == ImageToolError::Kind::modelNotDownloaded ? QStringLiteral("not downloaded") : e.errorDescription();
        }
        return QStringLiteral("no error");
    }
};

}  // namespace

TEST(NetworkToolsTest, OnlyTheirOwnVariantsRunAndAMissingDownloadOpensNothing) {
    ToolRig rig;
    ColorizeToolProvider colorize(rig.networks);
    DeblurToolProvider deblur(rig.networks);
    UpscaleToolProvider upscale(rig.networks);
    // Downloaded files that are no weights: any attempt to load one would fail differently.
    QTemporaryDir junk;
    QFile bad(junk.filePath(QStringLiteral("bad.safetensors")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not weights");
    bad.close();
    // Both of these count as downloaded from here on. The upscale tool must still refuse the
    // second, which is in the catalog but not among the variants it runs.
    rig.install(QStringLiteral("upscale-general-x4plus"), bad.fileName());
    rig.install(QStringLiteral("upscale-animevideov3"), bad.fileName());
    struct Case {
        ImageToolProvider *tool;
        const char *variant;
        QString expected;
    };
    const std::vector<Case> cases{
        {&colorize, "upscale-general-x4plus", QStringLiteral("Unknown colorize variant: upscale-general-x4plus")},
        {&colorize, "colorize-nonsense", QStringLiteral("Unknown colorize variant: colorize-nonsense")},
        {&colorize, "colorize-artistic", QStringLiteral("not downloaded")},
        {&upscale, "upscale-animevideov3", QStringLiteral("Unknown or unimplemented upscale variant: upscale-animevideov3")},
        {&upscale, "deblur-nafnet-gopro", QStringLiteral("Unknown or unimplemented upscale variant: deblur-nafnet-gopro")},
        {&upscale, "upscale-general-x2plus", QStringLiteral("not downloaded")},
        {&deblur, "upscale-general-x4plus", QStringLiteral("Unknown or unimplemented deblur variant: upscale-general-x4plus")},
        {&deblur, "deblur-nafnet-gopro", QStringLiteral("not downloaded")},
    };
    // The expected texts also fix the order of the checks: the variant is judged before its
    // download state. The deblur variant has no file yet, but the upscale tool calls it unknown,
    // not undownloaded.
    for (const Case &c : cases) EXPECT_EQ(ToolRig::failure(*c.tool, QString::fromLatin1(c.variant)), c.expected) << c.variant;
    // A file on disk the states do not know yet counts as not downloaded, and is not opened.
    QFile::copy(bad.fileName(), rig.networks.models->modelFilePath(*ToolModelCatalog::variant(QStringLiteral("deblur-nafnet-gopro"))));
    EXPECT_EQ(ToolRig::failure(deblur, QStringLiteral("deblur-nafnet-gopro")), QStringLiteral("not downloaded"));
    // A known, downloaded variant whose file is broken fails to build and caches nothing.
    EXPECT_NE(ToolRig::failure(upscale, QStringLiteral("upscale-general-x4plus")), QStringLiteral("no error"));
    // A failed load must leave no entry behind, or later calls could be answered from it.
    EXPECT_FALSE(test::await(rig.networks.cache->isCached(QStringLiteral("upscale-general-x4plus"))));

    QStringList offered;
    for (const auto &v : upscale.availableVariants()) offered << v.id;
    // The order counts as well as the content, and upscale-animevideov3 must be absent although
    // its file is installed.
    EXPECT_EQ(offered, (QStringList{"upscale-general-x4plus", "upscale-general-x2plus", "upscale-anime-x4plus-6b"}));
    EXPECT_EQ(deblur.availableVariants().size(), 1);
    EXPECT_EQ(colorize.availableVariants(), ToolModelCatalog::colorize());
    EXPECT_EQ(ColorizeToolProvider::configFor(QStringLiteral("colorize-paper-tiny")).tier, DDColorTier::tiny);
    EXPECT_EQ(ColorizeToolProvider::configFor(QStringLiteral("colorize-artistic")).tier, DDColorTier::large);
}

TEST(NetworkToolsTest, SizesFollowTheWorkingSizeAndTheScaleAndWeightsLoadOnce) {
    ToolRig rig;
    Reference x4({{"net", "rrdb"}, {"blocks", 1}, {"nf", 4}, {"gc", 2}, {"scale", 4}, {"h", 4}, {"w", 4}});
    Reference x2({{"net", "rrdb"}, {"blocks", 1}, {"nf", 4}, {"gc", 2}, {"scale", 2}, {"h", 4}, {"w", 4}});
    Reference naf({{"net", "nafnet"}, {"width", 4}, {"enc", {1, 1}}, {"middle", 1}, {"dec", {1, 1}}, {"h", 8}, {"w", 8}});
    Reference colours(ddcolorRequest("tiny", 32));
    rig.install(QStringLiteral("upscale-general-x4plus"), x4.weights());
    rig.install(QStringLiteral("upscale-general-x2plus"), x2.weights());
    rig.install(QStringLiteral("deblur-nafnet-gopro"), naf.weights());
    rig.install(QStringLiteral("colorize-paper-tiny"), colours.weights());
    // The second argument replaces the built-in configurations, so the real variant ids can run
    // with tiny weights. The numbers must match the requests above.
    UpscaleToolProvider upscale(rig.networks, {{QStringLiteral("upscale-general-x4plus"), {1, 4, 2, 4}},
                                               {QStringLiteral("upscale-general-x2plus"), {1, 4, 2, 2}}});
    DeblurToolProvider deblur(rig.networks, {{QStringLiteral("deblur-nafnet-gopro"), {4, {1, 1}, 1, {1, 1}}}});
    // The configuration says large, but the installed weights are of the tiny tier and would not
    // load as large. The tier therefore has to come from the variant, with the size of 32 taken
    // from here.
    ColorizeToolProvider colorize(rig.networks, DDColorConfig(DDColorTier::large, 32));
    struct Case {
        ImageToolProvider *tool;
        const char *variant;
        QSize in, out;
    };
    // Deblur and upscale first reduce the picture to a longest side of 1536: 3000×2000 becomes
    // 1536×1024, which is also the deblurred size, and 4× gives 6144×4096. Smaller pictures are
    // not enlarged to it, so 800×600 stays as it is and 801×599 doubles to 1602×1198. Colorize
    // returns the original size.
    const std::vector<Case> cases{
        {&colorize, "colorize-paper-tiny", {3000, 2000}, {3000, 2000}},
        {&deblur, "deblur-nafnet-gopro", {3000, 2000}, {1536, 1024}},
        {&deblur, "deblur-nafnet-gopro", {800, 600}, {800, 600}},
        {&upscale, "upscale-general-x2plus", {800, 600}, {1600, 1200}},
        {&upscale, "upscale-general-x2plus", {801, 599}, {1602, 1198}},
        {&upscale, "upscale-general-x4plus", {3000, 2000}, {6144, 4096}},
    };
    for (const Case &c : cases) {
        const QImage out = test::await(c.tool->process(ToolRig::picture(c.in.width(), c.in.height()), QString::fromLatin1(c.variant),
                                                       std::nullopt),
                                       std::chrono::minutes(5));
        EXPECT_EQ(out.size(), c.out) << c.variant << " " << c.in.width();
    }
    // The cached network answers the second call: its file is gone and the states were not refreshed.
    QFile::remove(rig.networks.models->modelFilePath(*ToolModelCatalog::variant(QStringLiteral("deblur-nafnet-gopro"))));
    // The loop above already ran this variant and so filled the cache. The new picture size shows
    // that the kept network is not tied to the size it first saw.
    EXPECT_EQ(test::await(deblur.process(ToolRig::picture(40, 30), QStringLiteral("deblur-nafnet-gopro"), std::nullopt)).size(),
              QSize(40, 30));
}
