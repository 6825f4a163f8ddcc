/*
 * Builds safetensors files in memory, reads them back through SafetensorsFile, and carries a
 * stored kernel on into libtorch tensors. The small builders at the top write the length prefix,
 * JSON header and raw data separately, so a test can break one part and leave the others intact.
 * The later tests cover the threads the networks run on: the serial thread that executes jobs and
 * the rule that picks its thread count. Thread caps and the opened library are process-wide state
 * that outlives a single test.
 */
#include "neural/networklibrary.h"
#include "neural/safetensorsfile.h"
#include "neural/serialnetworkthread.h"
#include "neural/torchthreads.h"
#include "neural/torchweights.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <ATen/Parallel.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

using namespace pellix;
using namespace pellix::neural;
using Json = nlohmann::ordered_json;

namespace {

// Lays out an 8-byte little-endian header length, the header, then the data. A claimed length
// replaces the true one in the prefix only, so "{}" can announce 1,000,000 bytes while two follow.
QByteArray withHeader(const std::string &header, const QByteArray &data, std::optional<uint64_t> claimed = {}) {
    QByteArray out(8, '\0');
    qToLittleEndian<uint64_t>(claimed.value_or(header.size()), out.data());
    out.append(QByteArray::fromStdString(header)).append(data);
    return out;
}

// Copies the floats' bytes as they lie in memory, so the data matches the little-endian file
// format only on a little-endian host.
QByteArray floats(std::initializer_list<float> values) {
    QByteArray out;
    for (float v : values) out.append(reinterpret_cast<const char *>(&v), 4);
    return out;
}

// Takes raw 16-bit patterns, because one helper serves both F16 and BF16: the dtype in the header
// alone decides how they read.
QByteArray halves(std::initializer_list<uint16_t> bits) {
    QByteArray out;
    for (uint16_t b : bits) out.append(reinterpret_cast<const char *>(&b), 2);
    return out;
}

// Three tensors laid out one after another, the way writers lay them out.
QByteArray goodFile() {
    // The ordered JSON type keeps the keys as written, which the check on names() relies on.
    // Offsets count from the start of the data, not of the file: "w" needs 2 * 3 * 4 = 24 bytes,
    // so "h" begins at 24. "e" has a zero dimension and so an empty span at the very end, 36 to
    // 36.
    const Json header = {
        {"__metadata__", {{"format", "pt"}}},
        {"w", {{"dtype", "F32"}, {"shape", {2, 3}}, {"data_offsets", {0, 24}}}},
        {"h", {{"dtype", "F16"}, {"shape", {4}}, {"data_offsets", {24, 32}}}},
        {"b", {{"dtype", "BF16"}, {"shape", {2}}, {"data_offsets", {32, 36}}}},
        {"e", {{"dtype", "F32"}, {"shape", {0, 5}}, {"data_offsets", {36, 36}}}},
    };
    QByteArray data = floats({1, 2, 3, 4, 5, 6.5f});
    // 1.5, -2, the smallest subnormal, infinity
    data.append(halves({0x3E00, 0xC000, 0x0001, 0x7C00}));
    // bfloat16 of 3.0 and -0.5
    data.append(halves({0x4040, 0xBF00}));
    return withHeader(header.dump(), data);
}

TEST(SafetensorsTest, ReadsEachDtypeWidenedToFloat) {
    auto file = SafetensorsFile::fromBytes(goodFile());
    ASSERT_TRUE(file) << file.error().toStdString();
    EXPECT_EQ((*file)->names(), (QStringList{"w", "h", "b", "e"}));
    EXPECT_EQ((*file)->metadata().value("format"), QStringLiteral("pt"));
    const auto *w = (*file)->tensor("w");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->toFloat32(), (std::vector<float>{1, 2, 3, 4, 5, 6.5f}));
    const auto h = (*file)->tensor("h")->toFloat32();
    EXPECT_EQ(h[0], 1.5f);
    EXPECT_EQ(h[1], -2.0f);
    // The pattern 0x0001 is 2^-24, about 5.96e-08. A conversion that flushed half-precision
    // subnormals to zero would fail here.
    EXPECT_FLOAT_EQ(h[2], 5.9604645e-08f);
    EXPECT_TRUE(std::isinf(h[3]));
    EXPECT_EQ((*file)->tensor("b")->toFloat32(), (std::vector<float>{3.0f, -0.5f}));
    EXPECT_EQ((*file)->tensor("e")->elementCount(), 0);

    EXPECT_TRUE((*file)->require("w", {2, 3}));
    // The shape must match dimension by dimension; an equal element count, 6 in both, is not
    // enough.
    EXPECT_EQ((*file)->require("w", {3, 2}).error(),
              QStringLiteral("The tensor \"w\" has the shape [2, 3] where [3, 2] is needed."));
    EXPECT_EQ((*file)->require("missing.weight", {1}).error(), QStringLiteral("The weights have no tensor \"missing.weight\"."));

    // An index buffer beside the weights does not spoil the file, and never becomes a weight.
    const QByteArray ids(16, '\1');
    // Two I64 elements take 16 bytes, so the file itself is valid and the refusal comes from
    // require(), not from the reader.
    auto withIds = SafetensorsFile::fromBytes(
        withHeader(Json{{"position_ids", {{"dtype", "I64"}, {"shape", {1, 2}}, {"data_offsets", {0, 16}}}}}.dump(), ids));
    ASSERT_TRUE(withIds) << withIds.error().toStdString();
    EXPECT_EQ((*withIds)->require("position_ids", {1, 2}).error(),
              QStringLiteral("The tensor \"position_ids\" holds integers, not weights."));
}

// Every hostile or broken file is an error that names its fault; none is read past its end.
TEST(SafetensorsTest, RefusesHostileFilesWithTheReason) {
    // Shape and offsets are taken as plain JSON so that a case can pass fractions, strings or
    // nested lists where whole numbers belong.
    const auto entry = [](const char *dtype, Json shape, Json offsets) {
        return Json{{"dtype", dtype}, {"shape", shape}, {"data_offsets", offsets}};
    };
    const QByteArray eight = floats({1, 2});
    // Some cases aim at arithmetic that wraps. A header length of 2^64 - 4 plus the 8-byte prefix
    // wraps to 4, which would look in range, and the overflowing shape multiplies to 2^68
    // elements, past 64 bits. In the overlap across an empty tensor, "z" at 2 to 2 sits between
    // "a" at 0 to 8 and "b" at 4 to 8, so comparing "b" with its nearest neighbour alone would
    // miss the clash with "a".
    const struct {
        const char *label;
        QByteArray bytes;
        const char *contains;
    } cases[] = {
        {"too short", QByteArray("abc"), "too short"},
        {"header past the end", withHeader("{}", {}, 1'000'000), "runs past the end"},
        {"header length near 2^64", withHeader("{}", {}, UINT64_MAX - 3), "runs past the end"},
        {"not JSON", withHeader("{\"a\":", {}), "not a JSON object"},
        {"an array", withHeader("[]", {}), "not a JSON object"},
        {"truncated data", withHeader(Json{{"t", entry("F32", {4}, {0, 16})}}.dump(), eight), "\"t\" lies outside"},
        {"end before begin", withHeader(Json{{"t", entry("F32", {0}, {8, 4})}}.dump(), eight), "\"t\" lies outside"},
        {"unknown dtype", withHeader(Json{{"t", entry("F64", {1}, {0, 8})}}.dump(), eight), "unsupported dtype F64"},
        {"integer span too small", withHeader(Json{{"t", entry("I64", {2}, {0, 8})}}.dump(), eight),
         "holds 8 bytes where its dtype and shape [2] need 16"},
        {"no dtype", withHeader(Json{{"t", {{"shape", {1}}, {"data_offsets", {0, 4}}}}}.dump(), eight), "\"t\" has no dtype"},
        {"span too small for the shape", withHeader(Json{{"t", entry("F32", {3}, {0, 8})}}.dump(), eight),
         "holds 8 bytes where its dtype and shape [3] need 12"},
        {"negative dimension", withHeader(Json{{"t", entry("F32", {-2}, {0, 8})}}.dump(), eight), "whole number"},
        {"fractional dimension", withHeader(Json{{"t", entry("F32", {1.5}, {0, 8})}}.dump(), eight), "whole number"},
        {"overflowing shape", withHeader(Json{{"t", entry("F32", {4294967296LL, 4294967296LL, 16}, {0, 8})}}.dump(), eight),
         "too large"},
        {"offset past 2^53", withHeader(Json{{"t", entry("F32", {1}, {0, 18446744073709551615ULL})}}.dump(), eight),
         "lies outside"},
        {"overlapping", withHeader(Json{{"a", entry("F32", {2}, {0, 8})}, {"b", entry("F32", {1}, {4, 8})}}.dump(), eight),
         "overlap"},
        {"overlap across an empty one",
         withHeader(Json{{"a", entry("F32", {2}, {0, 8})}, {"z", entry("F32", {0}, {2, 2})}, {"b", entry("F32", {1}, {4, 8})}}.dump(),
                    eight),
         "overlap"},
        {"offsets of the wrong kind", withHeader(Json{{"t", entry("F32", {1}, {"0", "4"})}}.dump(), eight), "lies outside"},
        // A header is a flat object of flat objects: deeper or longer is refused as it is read.
        {"metadata nested deep",
         withHeader("{\"__metadata__\":{\"k\":" + std::string(100000, '[') + std::string(100000, ']') + "}}", {}),
         "nested deeper"},
        {"a dimension that is a list", withHeader(R"({"t":{"dtype":"F32","shape":[[1]],"data_offsets":[0,4]}})", eight),
         "nested deeper"},
        {"a shape of 65 dimensions",
         withHeader(Json{{"t", entry("F32", Json(std::vector<int>(65, 1)), {0, 4})}}.dump(), eight), "longer than 64"},
    };
    for (const auto &c : cases) {
        auto file = SafetensorsFile::fromBytes(c.bytes);
        ASSERT_FALSE(file) << c.label;
        EXPECT_TRUE(file.error().contains(QLatin1String(c.contains))) << c.label << ": " << file.error().toStdString();
    }
}

TEST(SafetensorsTest, MapsAFileAndRefusesATruncatedOne) {
    QTemporaryDir dir;
    const QByteArray bytes = goodFile();
    QFile whole(dir.filePath("model.safetensors"));
    ASSERT_TRUE(whole.open(QIODevice::WriteOnly));
    whole.write(bytes);
    // Closing flushes the buffered bytes to disk; opening by name before that could find a shorter
    // file.
    whole.close();
    auto file = SafetensorsFile::open(whole.fileName());
    ASSERT_TRUE(file) << file.error().toStdString();
    EXPECT_EQ((*file)->tensor("w")->toFloat32().back(), 6.5f);

    QFile cut(dir.filePath("cut.safetensors"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // The data is 36 bytes, so cutting 3 leaves 33: "w" and "h" still fit, while "b" at 32 to 36
    // runs over the end and is the one named.
    cut.write(bytes.left(bytes.size() - 3));
    cut.close();
    auto truncated = SafetensorsFile::open(cut.fileName());
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().contains(QLatin1String("\"b\" lies outside"))) << truncated.error().toStdString();
    EXPECT_FALSE(SafetensorsFile::open(dir.filePath("absent.safetensors")));
}

TEST(TorchWeightsTest, KernelsComeOutInLibtorchsLayout) {
    // A channels-last kernel [O=2, KH=1, KW=2, I=3] with value o*100 + kw*10 + i.
    std::vector<float> values;
    // The loops run in storage order, with the height loop left out because KH is 1. Each value
    // spells its own indices, so a wrong permutation shows up as a wrong number.
    for (int o = 0; o < 2; ++o)
        for (int kw = 0; kw < 2; ++kw)
            for (int i = 0; i < 3; ++i) values.push_back(float(o * 100 + kw * 10 + i));
    QByteArray data(reinterpret_cast<const char *>(values.data()), qsizetype(values.size() * 4));
    const Json header = {{"k", {{"dtype", "F32"}, {"shape", {2, 1, 2, 3}}, {"data_offsets", {0, data.size()}}}}};
    auto file = SafetensorsFile::fromBytes(withHeader(header.dump(), data));
    ASSERT_TRUE(file);
    const auto stored = requireTensor(**file, "k", {2, 1, 2, 3});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->scalar_type(), at::kFloat);

    // Output, height, width, input becomes output, input, height, width, so [2, 1, 2, 3] turns
    // into [2, 3, 1, 2]. Element [1][2][0][1] is o=1, i=2, kw=1, hence 100 + 10 + 2 = 112.
    const at::Tensor conv = convKernel(*stored);
    ASSERT_EQ(conv.sizes(), (std::vector<int64_t>{2, 3, 1, 2}));
    EXPECT_EQ(conv[1][2][0][1].item<float>(), 112.0f);
    // Here input comes before output, so the same 112 is found with the first two indices swapped.
    const at::Tensor transposed = transposedConvKernel(*stored);
    ASSERT_EQ(transposed.sizes(), (std::vector<int64_t>{3, 2, 1, 2}));
    EXPECT_EQ(transposed[2][1][0][1].item<float>(), 112.0f);
    // A bare permute only changes strides and would not be contiguous, so this holds the
    // conversion to a copy in the new order.
    EXPECT_TRUE(conv.is_contiguous());
    // The shape asked for is the stored one; the converted layout is refused.
    EXPECT_FALSE(requireTensor(**file, "k", {2, 3, 1, 2}));
}

TEST(SerialNetworkThreadTest, RunsEverythingInOrderOnOneThreadAndPassesErrorsBack) {
    SerialNetworkThread networks(3);
    // The thread takes its count from the networks' library, once that is open.
    ASSERT_TRUE(NetworkLibrary::entry("pellix_prepare_thread"));
    std::set<QThread *> threads;
    std::vector<int> order;
    std::mutex mutex;
    for (int i = 0; i < 5; ++i) {
        // Each job is awaited before the next is queued, so the captured locals outlive it and the
        // order seen is that of one job at a time.
        const int got = test::await(networks.run<int>([&, i] {
            std::lock_guard lock(mutex);
            threads.insert(QThread::currentThread());
            order.push_back(i);
            return at::get_num_threads();
        }));
        EXPECT_EQ(got, 3);
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), QThread::currentThread());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // The explicit return type is needed because a body that only throws would deduce void. The
    // exception is caught on the worker and rethrown at the await.
    EXPECT_THROW(test::await(networks.run<int>([]() -> int { throw std::runtime_error("bad shape"); })), std::runtime_error);
}

TEST(TorchThreadsTest, LeavesOneCoreAndStopsAtTheCeilingUnlessTheSettingSaysOtherwise) {
    struct Case {
        int cores;
        qint64 setting;
        int expected;
    };
    // A positive setting wins outright, even above the ceiling or the core count: 12 on 15 cores,
    // 6 on 2. Zero or a negative value falls back to cores minus one, held between 1 and 8, so 1
    // core gives 1 and 64 give 8.
    for (const Case c : {Case{1, 0, 1}, Case{2, 0, 1}, Case{4, 0, 3}, Case{9, 0, 8}, Case{15, 0, 8}, Case{64, 0, 8},
                         Case{64, -3, 8}, Case{15, 3, 3}, Case{15, 12, 12}, Case{2, 6, 6}})
        EXPECT_EQ(TorchThreads::count(c.cores, c.setting), c.expected) << c.cores << " cores, setting " << c.setting;
}

TEST(TorchThreadsTest, TheCapReachesThreadsThatRunLaterAndLeavesOneInterOpThread) {
    TorchThreads::cap(3);
    int intraOp = 0, interOp = 0;
    // The counts are read on a thread started after the cap, since a setting kept per thread would
    // not reach it. The join comes before the plain ints are read, so they need no lock.
    std::thread([&] {
        intraOp = at::get_num_threads();
        interOp = at::get_num_interop_threads();
    }).join();
    EXPECT_EQ(intraOp, 3);
    EXPECT_EQ(interOp, 1);
    // The serial thread's own count, by default, follows the same rule.
    qunsetenv("OMP_NUM_THREADS");
    // With the environment variable removed, a value from the caller's shell cannot change the
    // default count being compared.
    EXPECT_EQ(SerialNetworkThread().threads(), TorchThreads::count(QThread::idealThreadCount()));
    EXPECT_LE(SerialNetworkThread().threads(), TorchThreads::ceiling);
}

}  // namespace
