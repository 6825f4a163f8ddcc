/*
 * Tests the encrypted framing of a backup stream. ChunkedEncryptingSink cuts a document into
 * chunks and writes each as a 4-byte length, the ciphertext and a 16-byte tag;
 * ChunkedDecryptingSource checks the frames and gives the plaintext back. The nonce holds the
 * frame number and whether the frame is the last, which is how moved, dropped or missing frames
 * are noticed. The helpers seal a document, split the stream into frames and open it again, all
 * under one fixed key and header text, and a Python writer serves as a second opinion on the
 * bytes.
 */
#include "backuptestsupport.h"

#include "backup/backupcrypto.h"
#include "backup/chunkedstreams.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::backup;
using namespace pellix::backup::test;

namespace {

// A fixed key of the bytes 1, 8, 15 and so on up to 218 makes the sealed output the same on each
// run, as the byte for byte comparisons need.
SymmetricKey testKey() {
    std::array<uint8_t, 32> bytes;
    for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(i * 7 + 1);
    return SymmetricKey(bytes);
}

// The header text is authenticated with each frame but not stored in the stream, so the reader
// must supply exactly the same bytes.
const QByteArray testAAD = BackupCrypto::streamAAD(R"({"encrypted":true,"version":3})");

// The values repeat only every 251 bytes, which does not line up with the chunk sizes used here,
// so neighbouring chunks differ and a swap cannot go unnoticed.
QByteArray document(qint64 n) {
    QByteArray bytes(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i) bytes[i] = char((i * 31 + 7) % 251);
    return bytes;
}

// Seals doc in pieces of the given sizes (cycled), then finishes.
QByteArray sealed(const QByteArray &doc, qint64 chunk, std::vector<qint64> pieces = {}, bool finish = true) {
    auto out = std::make_shared<DataByteSink>();
    ChunkedEncryptingSink sink(out, testKey(), testAAD, chunk);
    // The list must not stay empty, because i % pieces.size() would divide by zero. The size of
    // one more than the document is cut down by the min below, giving a single write of
    // everything.
    if (pieces.empty()) pieces = {qint64(doc.size()) + 1};
    qint64 pos = 0;
    for (std::size_t i = 0; pos < doc.size(); ++i) {
        const qint64 n = std::min(pieces[i % pieces.size()], qint64(doc.size()) - pos);
        sink.write(doc.sliced(pos, n));
        pos += n;
    }
    // Without finish() the last chunk stays inside the sink: 60 bytes in chunks of 16 give three
    // frames, and the remaining 12 bytes are not written.
    if (finish) sink.finish();
    return out->data();
}

// Holds both the plaintext handed out and the error that ended the reading, so a test can check
// how much came out before a failure.
struct Opened {
    QByteArray plain;
    std::optional<BackupError> error;
};

Opened openStream(const QByteArray &stream, qint64 chunk, qint64 step = 1 << 20) {
    // The limit passed to the source covers ciphertext plus tag, hence chunk + 16; the four length
    // bytes are not part of it.
    ChunkedDecryptingSource source(std::make_shared<DataByteSource>(stream), testKey(), testAAD, chunk + 16);
    Opened out;
    // Each piece is appended before the next read, so what was handed out earlier survives when a
    // later read throws.
    out.error = errorOf([&] {
        for (;;) {
            const QByteArray piece = source.read(step);
            if (piece.isEmpty()) return;
            out.plain.append(piece);
        }
    });
    return out;
}

// The frames of a stream, each with its length field.
std::vector<QByteArray> frames(const QByteArray &stream) {
    std::vector<QByteArray> out;
    // Meant for well-formed streams, since sliced() needs the whole frame to be present. One to
    // three leftover bytes at the end are ignored.
    for (qint64 pos = 0; pos + 4 <= stream.size();) {
        const auto *l = reinterpret_cast<const uint8_t *>(stream.constData() + pos);
        // The length is big-endian, so 00 00 00 10 is 16. The first byte is widened before the
        // shift because moving it up 24 bits could reach the sign bit of an int.
        const qint64 length = (qint64(l[0]) << 24) | (l[1] << 16) | (l[2] << 8) | l[3];
        out.push_back(stream.sliced(pos, 4 + length));
        pos += 4 + length;
    }
    return out;
}

QByteArray joined(const std::vector<QByteArray> &parts) {
    QByteArray all;
    for (const QByteArray &part : parts) all.append(part);
    return all;
}

// Runs the Python writer on the same document with the same key, header text and chunk size. Key
// and header travel as hex arguments, the document and the result as files in a temporary folder.
QByteArray pythonFrames(const QByteArray &doc, qint64 chunk) {
    QTemporaryDir dir;
    writeFile(dir.filePath("in"), doc);
    QProcess python;
    const SymmetricKey key = testKey();
    python.start(QStringLiteral(PELLIX_BACKUP_PYTHON),
                 {QStringLiteral(PELLIX_BACKUP_ENVELOPES), QStringLiteral("frames"),
                  QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(key.data()), 32).toHex()),
                  QString::fromLatin1(testAAD.toHex()), QString::number(chunk), dir.filePath("in"), dir.filePath("out")});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. If the script wrote nothing the result is empty, and the caller
    // stops on that.
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return readFile(dir.filePath("out"));
}

}  // namespace

TEST(ChunkedEncryptingSinkTest, FrameLayoutAtTheChunkEdges) {
    constexpr qint64 chunk = 64;
    // Empty: one final frame of the tag alone, counter 0.
    const auto empty = frames(sealed({}, chunk));
    ASSERT_EQ(empty.size(), 1u);
    // 0x10 is 16, the length of the tag with no ciphertext before it.
    EXPECT_EQ(empty[0].first(4), QByteArray::fromHex("00000010"));
    EXPECT_TRUE(BackupCrypto::open(testKey(), BackupCrypto::frameNonce(0, true), testAAD, {}, empty[0].sliced(4)));

    // A document of exactly one chunk gives one final frame and no empty frame after it. The sink
    // therefore has to hold a full chunk back until it knows whether more follows.
    const auto full = frames(sealed(document(chunk), chunk));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].size(), 4 + chunk + 16);
    EXPECT_TRUE(BackupCrypto::open(testKey(), BackupCrypto::frameNonce(0, true), testAAD, full[0].sliced(4, chunk),
                                   full[0].sliced(4 + chunk)));

    // 65 bytes give a full frame of 4 + 64 + 16 = 84 bytes, not final, and a final one of 4 + 1 +
    // 16 = 21.
    const auto more = frames(sealed(document(chunk + 1), chunk));
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0].size(), 4 + chunk + 16);
    EXPECT_EQ(more[1].size(), 4 + 1 + 16);
    EXPECT_TRUE(BackupCrypto::open(testKey(), BackupCrypto::frameNonce(0, false), testAAD, more[0].sliced(4, chunk),
                                   more[0].sliced(4 + chunk)));
    EXPECT_TRUE(BackupCrypto::open(testKey(), BackupCrypto::frameNonce(1, true), testAAD, more[1].sliced(4, 1),
                                   more[1].sliced(5)));
}

TEST(ChunkedEncryptingSinkTest, NonceBindsNumberAndFinality) {
    const auto nonce = BackupCrypto::frameNonce(0x0102030405060708ull, true);
    // The first four bytes are 00000001 for a final frame and zero otherwise; the last eight are
    // the frame number, big-endian. The same frame number therefore gives different nonces for
    // final and non-final frames.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(nonce.data()), 12), QByteArray::fromHex("000000010102030405060708"));
    const auto first = BackupCrypto::frameNonce(0, false);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(first.data()), 12), QByteArray(12, '\0'));
}

// The second transcription seals the same frames; the C++ writer matches it byte for byte
// whether the document comes in one write or in many small ones.
TEST(ChunkedEncryptingSinkTest, FramesAreTheSameAsThePythonWritersAndOneWriteOrMany) {
    constexpr qint64 chunk = 1000;
    const std::pair<const char *, qint64> cases[] = {
        {"empty", 0}, {"one chunk", chunk}, {"chunk and one", chunk + 1}, {"large", 10 * chunk + 333}};
    for (const auto &[name, size] : cases) {
        SCOPED_TRACE(name);
        const QByteArray doc = document(size);
        const QByteArray python = pythonFrames(doc, chunk);
        ASSERT_FALSE(python.isEmpty());
        EXPECT_EQ(sealed(doc, chunk), python);
        // These write sizes fall before, on and past the chunk edge: 1 + 7 + 999 = 1007 crosses it
        // in the third write. Frame edges must depend on the chunk size alone.
        EXPECT_EQ(sealed(doc, chunk, {1, 7, 999, 1000, 1001, 3}), python);
        EXPECT_EQ(openStream(python, chunk).plain, doc);
    }
}

TEST(ChunkedEncryptingSinkTest, RefusesAChunkNoReaderOpens) {
    // Zero, a negative size and one past the maximum are refused at construction, before a frame
    // can be written. The maximum itself is accepted below.
    for (const qint64 chunk : {qint64(0), qint64(-1), BackupFormat::maxChunkSize + 1})
        EXPECT_BACKUP_ERROR(ChunkedEncryptingSink(std::make_shared<DataByteSink>(), testKey(), testAAD, chunk),
                            BackupError::writeFailed(QStringLiteral("encryption settings out of range")));
    ChunkedEncryptingSink largest(std::make_shared<DataByteSink>(), testKey(), testAAD, BackupFormat::maxChunkSize);
}

TEST(ChunkedEncryptingSinkTest, FinishTwiceWritesOneFinalFrameAndFinishesOnce) {
    class CountingSink final : public ByteSink {
    public:
        void write(const QByteArray &bytes) override {
            ++writes;
            data.append(bytes);
        }
        void finish() override { ++finishes; }
        int writes = 0, finishes = 0;
        QByteArray data;
    };
    auto out = std::make_shared<CountingSink>();
    ChunkedEncryptingSink sink(out, testKey(), testAAD, 16);
    sink.write(document(20));
    sink.finish();
    sink.finish();
    EXPECT_EQ(out->finishes, 1);
    // 20 bytes in chunks of 16 make two frames, of 16 and 4 bytes; the second finish() adds
    // neither a frame nor a further finish on the inner sink.
    EXPECT_EQ(out->writes, 2) << "each frame is one write";
    EXPECT_EQ(openStream(out->data, 16).plain, document(20));
}

// A failed frame write does not advance the counter: written again, the stream is whole.
TEST(ChunkedEncryptingSinkTest, AFailedWriteKeepsTheCounter) {
    class FlakySink final : public ByteSink {
    public:
        void write(const QByteArray &bytes) override {
            // The first write throws before keeping any byte, so sending the frame again cannot
            // leave a duplicate.
            if (failNext) {
                failNext = false;
                throw BackupError::writeFailed(QStringLiteral("the disk may be full"));
            }
            data.append(bytes);
        }
        void finish() override {}
        bool failNext = true;
        QByteArray data;
    };
    auto out = std::make_shared<FlakySink>();
    ChunkedEncryptingSink sink(out, testKey(), testAAD, 16);
    // The error comes at the first of three frames (16, 16 and 8 bytes), yet all 40 bytes must
    // stay in the sink for the later calls.
    EXPECT_BACKUP_ERROR(sink.write(document(40)), BackupError::writeFailed(QStringLiteral("the disk may be full")));
    sink.write(QByteArray());  // the frames still owed go out, numbered from 0
    sink.finish();
    EXPECT_EQ(openStream(out->data, 16).plain, document(40));
}

TEST(ChunkedDecryptingSourceTest, ChangedStreamsAreRefused) {
    constexpr qint64 chunk = 16;
    const QByteArray doc = document(60);  // frames of 16, 16, 16 and a final 12
    const auto parts = frames(sealed(doc, chunk));
    ASSERT_EQ(parts.size(), 4u);
    const QByteArray whole = joined(parts);
    // Flips a single bit in a copy and leaves the whole stream intact for the other rows.
    const auto flipped = [&](qint64 at) {
        QByteArray copy = whole;
        copy[at] = char(copy[at] ^ 0x01);
        return copy;
    };
    // 15 is one less than the tag alone, so no frame can have this length.
    const QByteArray lengthOnly = QByteArray::fromHex("0000000f");
    struct Row {
        const char *name;
        QByteArray stream;
        std::optional<BackupError> error;
        qint64 plainBefore;  // bytes handed out before the failure
    };
    // Frames before the damage are still handed out, so a fault in the second frame leaves 16
    // bytes and one at the end 48. An appended byte also leaves 48: the final frame is held back
    // until the stream is known to end after it. A stream that stops early is reported as
    // truncated, while changed, moved or surplus bytes give the other error. 0x21 is 33, one above
    // the 32 allowed for chunks of 16.
    const Row rows[] = {
        {"unchanged", whole, std::nullopt, 60},
        {"two frames swapped", joined({parts[0], parts[2], parts[1], parts[3]}), BackupError::wrongPassphraseOrCorrupted(), 16},
        {"a middle frame dropped", joined({parts[0], parts[2], parts[3]}), BackupError::wrongPassphraseOrCorrupted(), 16},
        {"a ciphertext byte changed", flipped(parts[0].size() + 4 + 3), BackupError::wrongPassphraseOrCorrupted(), 16},
        {"a tag byte changed", flipped(parts[0].size() + parts[1].size() - 1), BackupError::wrongPassphraseOrCorrupted(), 16},
        {"a byte appended", whole + "x", BackupError::wrongPassphraseOrCorrupted(), 48},
        {"the final frame dropped", joined({parts[0], parts[1], parts[2]}), BackupError::truncated(), 48},
        {"cut inside a frame", whole.first(whole.size() - 5), BackupError::truncated(), 48},
        {"cut inside a length", whole.first(parts[0].size() + 2), BackupError::truncated(), 16},
        {"never finished", sealed(doc, chunk, {}, false), BackupError::truncated(), 48},
        {"empty file", QByteArray(), BackupError::truncated(), 0},
        // Refused on the length alone: no body follows, yet the answer is not truncated.
        {"a length of 15", lengthOnly, BackupError::wrongPassphraseOrCorrupted(), 0},
        {"a length of chunk + 17", QByteArray::fromHex("00000021"), BackupError::wrongPassphraseOrCorrupted(), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Reading single bytes or more than the whole stream at once must give the same plaintext
        // and the same error, so good bytes come out before the error is thrown.
        for (const qint64 step : {qint64(1), qint64(1000)}) {
            const Opened out = openStream(row.stream, chunk, step);
            EXPECT_EQ(out.error, row.error) << describe(out.error);
            EXPECT_EQ(out.plain, doc.first(row.plainBefore));
        }
    }
    // The longest accepted frame is chunk + 16.
    EXPECT_EQ(openStream(sealed(document(16), 16), 16).plain, document(16));
}

TEST(ChunkedDecryptingSourceTest, AfterTheFinalFrameEveryReadIsTheEnd) {
    const QByteArray stream = sealed(document(10), 16) + "trailing";
    ChunkedDecryptingSource source(std::make_shared<DataByteSource>(stream), testKey(), testAAD, 32);
    // The 10 bytes of the final frame are not handed out, because more data follows it.
    EXPECT_BACKUP_ERROR(source.read(100), BackupError::wrongPassphraseOrCorrupted());
    // The error is thrown once and later reads look like a normal end, so a consumer must not take
    // an empty read after an exception as success.
    EXPECT_TRUE(source.read(100).isEmpty());
    EXPECT_TRUE(source.read(100).isEmpty());

    ChunkedDecryptingSource wrongKey(std::make_shared<DataByteSource>(sealed(document(10), 16)),
                                     SymmetricKey(std::array<uint8_t, 32>{}), testAAD, 32);
    EXPECT_BACKUP_ERROR(wrongKey.read(100), BackupError::wrongPassphraseOrCorrupted());
    // One extra space in the header text is enough to make the first frame fail, with the same
    // error as a wrong key.
    ChunkedDecryptingSource otherHeader(std::make_shared<DataByteSource>(sealed(document(10), 16)), testKey(),
                                        testAAD + " ", 32);
    EXPECT_BACKUP_ERROR(otherHeader.read(100), BackupError::wrongPassphraseOrCorrupted());
}

// One byte at a time for the consumer, pieces of at least 64 KiB from the file.
TEST(ChunkedDecryptingSourceTest, SmallReadsStillPullLargeFileReads) {
    constexpr qint64 chunk = 100;
    // 250000 bytes make 2500 frames of 4 + 100 + 16 = 120 bytes, 300000 bytes in all. That is
    // about 4.6 times 64 KiB, so the limit of 8 requests at the end leaves room for the reads that
    // find the end.
    const QByteArray doc = document(250000);
    auto counting = std::make_shared<CountingSource>(std::make_shared<DataByteSource>(sealed(doc, chunk)));
    ChunkedDecryptingSource source(counting, testKey(), testAAD, chunk + 16);
    QByteArray plain;
    for (int i = 0; i < 300; ++i) {
        const QByteArray one = source.read(1);
        ASSERT_EQ(one.size(), 1);
        plain.append(one);
    }
    EXPECT_EQ(plain, doc.first(300));
    ASSERT_FALSE(counting->requests.empty());
    EXPECT_EQ(counting->requests.size(), 1u) << "300 bytes of 100-byte frames lie in the first 64 KiB";
    plain.append(drain(source, 1));
    EXPECT_EQ(plain, doc);
    // The last request is left out of the check. Writing i + 1 < size() also avoids subtracting
    // from an unsigned size.
    for (std::size_t i = 0; i + 1 < counting->requests.size(); ++i)
        EXPECT_GE(counting->requests[i], ChunkedDecryptingSource::minFileRead);
    EXPECT_LE(counting->requests.size(), 8u);
}
