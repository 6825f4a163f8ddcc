#include "network/linemarks.h"

#include <gtest/gtest.h>

#include <random>

using namespace pellix::network;

namespace {

// The marks a byte-by-byte reading gives.
std::vector<quint32> expectedMarks(const QByteArray &bytes) {
    std::vector<quint32> marks;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') marks.push_back(quint32(i));
        if (bytes[i] == '\r') marks.push_back(quint32(i) | crMark);
    }
    return marks;
}

}  // namespace

// Every kernel this processor runs, over bytes dense with CR and LF (and bytes that differ from
// them in one bit), appended in writes of every length around the block and chunk sizes.
TEST(LineMarks, EveryKernelCopiesAndMarksLikeAByteByByteReading) {
    std::mt19937 random(7);
    const char alphabet[] = {'\n', '\r', 'a', '\x0b', '\x0c', '\x8a', '\x8d', '\0'};
    QByteArray input(70000, Qt::Uninitialized);
    for (auto &c : input) c = alphabet[random() % sizeof(alphabet)];
    const size_t writes[] = {1, 63, 64, 65, 127, 4095, 4096, 4097, 16384, 16447};

    const auto kernels = supportedMarkKernels();
    ASSERT_EQ(kernels.back(), MarkKernel::scalar);
    for (const MarkKernel kernel : kernels) {
        SCOPED_TRACE(int(kernel));
        for (const size_t write : writes) {
            BodyPiece piece;
            piece.bytes.reserve(input.size());
            for (qsizetype at = 0; at < input.size(); at += qsizetype(write))
                appendMarkingEnds(piece, input.constData() + at, std::min(write, size_t(input.size() - at)), kernel);
            ASSERT_EQ(piece.bytes, input) << "writes of " << write;
            ASSERT_EQ(piece.ends, expectedMarks(input)) << "writes of " << write;
        }
    }
}
