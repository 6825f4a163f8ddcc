// The networks on libtorch against the PyTorch reference on the same random weights and input.
#include "imagetools/nafnet.h"
#include "imagetools/rrdbnet.h"
#include "imagetools/toolweights.h"

#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"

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

// Runs the reference for the request in a folder of its own; the folder holds weights.safetensors
// and io.safetensors afterwards.
struct Reference {
    QTemporaryDir dir;
    QHash<QString, at::Tensor> io;

    explicit Reference(Json request) {
        request["dir"] = dir.path().toStdString();
        QProcess python;
        python.start(QStringLiteral(PELLIX_TORCH_PYTHON), {QStringLiteral(PELLIX_IMAGETOOLS_FIXTURES "/reference.py")});
        EXPECT_TRUE(python.waitForStarted(10000));
        python.write(QByteArray::fromStdString(request.dump()));
        python.closeWriteChannel();
        const bool finished = python.waitForFinished(300000);
        EXPECT_TRUE(finished && python.exitCode() == 0) << python.readAllStandardError().toStdString();
        auto file = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("io.safetensors")));
        if (!file) {
            ADD_FAILURE() << "python3 with python3-torch is needed: " << file.error().toStdString();
            return;
        }
        for (const QString &name : (*file)->names()) io.insert(name, neural::toTensor(*(*file)->tensor(name)));
    }
    QString weights() const { return dir.filePath(QStringLiteral("weights.safetensors")); }
};

float maxDifference(const at::Tensor &a, const at::Tensor &b) {
    EXPECT_EQ(a.sizes(), b.sizes());
    if (a.sizes() != b.sizes()) return INFINITY;
    return (a - b).abs().max().item<float>();
}

}  // namespace

TEST(RRDBNetTest, MatchesTheReferenceForEachConfiguration) {
    struct Case {
        const char *name;
        int blocks, nf, gc, scale, h, w;
    };
    for (const Case c : {Case{"x4plus", 23, 64, 32, 4, 10, 7}, Case{"x2plus", 23, 64, 32, 2, 10, 8},
                         Case{"anime 6B", 6, 64, 32, 4, 10, 7}, Case{"2x odd sides", 2, 16, 8, 2, 9, 7}}) {
        Reference ref({{"net", "rrdb"}, {"blocks", c.blocks}, {"nf", c.nf}, {"gc", c.gc}, {"scale", c.scale},
                       {"h", c.h}, {"w", c.w}, {"dtype", "F16"}});
        auto net = RRDBNet::load(ref.weights(), {c.blocks, c.nf, c.gc, c.scale});
        ASSERT_TRUE(net) << c.name << ": " << net.error().toStdString();
        const at::Tensor out = (**net)(ref.io.value(QStringLiteral("input")));
        EXPECT_EQ(out.sizes(), (at::IntArrayRef{1, c.h * c.scale, c.w * c.scale, 3})) << c.name;
        EXPECT_LT(maxDifference(out, ref.io.value(QStringLiteral("output"))), 1e-4f) << c.name;
    }
}

TEST(RRDBNetTest, TheTiledRunEqualsTheWholePicture) {
    for (const int scale : {4, 2}) {
        Reference ref({{"net", "rrdb"}, {"blocks", 1}, {"nf", 8}, {"gc", 4}, {"scale", scale}, {"h", 4}, {"w", 4}});
        auto net = RRDBNet::load(ref.weights(), {1, 8, 4, scale});
        ASSERT_TRUE(net) << net.error().toStdString();
        at::manual_seed(5);
        // Odd sides, several tiles each way; 32 pixels of overlap exceed a one-block net's reach.
        const at::Tensor picture = at::rand({1, 151, 203, 3});
        const at::Tensor whole = (**net)(picture);
        const at::Tensor tiled = (**net).tiled(picture, 100, 32);
        EXPECT_LT(maxDifference(tiled, whole), 1e-4f) << scale;
    }
}

TEST(NAFNetTest, MatchesTheReferencePaddedAndCropped) {
    struct Case {
        int h, w;
    };
    for (const Case c : {Case{65, 70}, Case{64, 64}}) {
        // The deblur variant's stages at a quarter of its width.
        Reference ref({{"net", "nafnet"}, {"width", 16}, {"enc", {1, 1, 1, 28}}, {"middle", 1}, {"dec", {1, 1, 1, 1}},
                       {"h", c.h}, {"w", c.w}, {"dtype", "F32"}});
        auto net = NAFNet::load(ref.weights(), {16, {1, 1, 1, 28}, 1, {1, 1, 1, 1}});
        ASSERT_TRUE(net) << net.error().toStdString();
        const at::Tensor out = (**net)(ref.io.value(QStringLiteral("input")));
        EXPECT_EQ(out.sizes(), (at::IntArrayRef{1, c.h, c.w, 3}));
        EXPECT_LT(maxDifference(out, ref.io.value(QStringLiteral("output"))), 1e-4f) << c.h << "x" << c.w;
    }
}

namespace {

struct StoredTensor {
    std::string name, dtype;
    std::vector<int64_t> shape;
    QByteArray bytes;
};

// A safetensors file of these tensors laid end to end; `edit` may change the header first.
QByteArray safetensors(const std::vector<StoredTensor> &tensors, const std::function<void(Json &)> &edit = {}) {
    Json header = Json::object();
    QByteArray data;
    for (const auto &t : tensors) {
        header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {data.size(), data.size() + t.bytes.size()}}};
        data += t.bytes;
    }
    if (edit) edit(header);
    const std::string text = header.dump();
    QByteArray out(8, '\0');
    qToLittleEndian<uint64_t>(text.size(), out.data());
    return out + QByteArray::fromStdString(text) + data;
}

}  // namespace

TEST(ToolWeightsTest, HostileOrMismatchedFilesAreErrorsNamingTheFault) {
    const RRDBNet::Config config{1, 4, 2, 4};
    std::vector<StoredTensor> good;
    for (const auto &[key, shape] : RRDBNet::layout(config)) {
        int64_t n = 1;
        for (int64_t d : shape) n *= d;
        good.push_back({key.toStdString(), "F16", shape, QByteArray(int(n * 2), '\0')});
    }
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
    auto reshaped = good;
    reshaped[0].shape = {4, 3, 3, 12};  // the 2× network's first kernel
    reshaped[0].bytes = QByteArray(4 * 3 * 3 * 12 * 2, '\0');
    const QByteArray whole = safetensors(good);
    QByteArray lengthPastEnd = whole;
    qToLittleEndian<uint64_t>(uint64_t(whole.size()), lengthPastEnd.data());

    struct Case {
        const char *name;
        QByteArray file;
        QString error;  // a part of the message
    };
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
        f.close();
        const auto loaded = RRDBNet::load(path, config);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_TRUE(loaded.error().contains(c.error)) << c.name << ": " << loaded.error().toStdString();
    }
    // The same file, whole, loads.
    const QString path = dir.filePath(QStringLiteral("good.safetensors"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(whole);
    f.close();
    EXPECT_TRUE(RRDBNet::load(path, config));
}
