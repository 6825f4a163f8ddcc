/*
 * Times chunked sealing, chunked opening and a top-level JSON scan beside bare OpenSSL and
 * simdjson loops over the same bytes, and measures peak memory for scanning a file and for opening
 * a whole-file envelope. The timed pairs run within one iteration, are checked for equal amounts
 * of work, and go to the report together, while the first side's time alone becomes the iteration
 * time. Input is generated, either as a repeated text piece or as a synthetic JSON document read
 * in pieces. Memory figures subtract the resident size read just before a run from the kernel's
 * high-water mark after it.
 */
#include "backup/backuparchive.h"
#include "backup/backupcrypto.h"
#include "backup/backuperrors.h"
#include "backup/backupformat.h"
#include "backup/bytestreams.h"
#include "backup/chunkedstreams.h"
#include "backup/toplevelscanner.h"
#include "support/benchreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace pellix::backup;

namespace {

// Unset, non-numeric, overflowing, zero and negative values all give the fallback, so callers can
// divide by the result and loop up to it.
qint64 sizeFromEnvironment(const char *name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}
const qint64 streamBytes = sizeFromEnvironment("PELLIX_BENCH_BACKUP_BYTES", 1ll << 30);
const qint64 envelopeBytes = sizeFromEnvironment("PELLIX_BENCH_BACKUP_ENVELOPE_BYTES", 512ll << 20);
// Plain bytes in a full frame. On disk a frame is 20 bytes longer: a 4-byte length in front and a
// 16-byte GCM tag behind.
constexpr qint64 frameBytes = BackupFormat::chunkSize;

double seconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

// Peak resident memory since the last reset, in bytes (the kernel's high-water mark).
void resetPeakMemory() {
    // Writing 5 sets VmHWM back to the current resident size; without it the mark would still hold
    // the peak of an earlier benchmark in the same process.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}
// The field is passed with its colon, as in "VmRSS:". A line such as "VmRSS: 1234 kB" loses its
// name and padding, is split at the space, and gives 1234 * 1024 = 1263616 bytes. A missing field
// or an unreadable file gives 0.
qint64 statusBytes(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// A fixed key, so that frames sealed by one side can be opened by the other. The bytes wrap modulo
// 256: the last one is 31 * 13 + 5 = 408, stored as 152.
SymmetricKey benchKey() {
    std::array<uint8_t, 32> bytes;
    for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(i * 13 + 5);
    return SymmetricKey(bytes);
}
// Every seal and open in this benchmark authenticates these same bytes; a difference in one of
// them would fail the tag check. The header they come from is not itself written to the frame
// file.
const QByteArray benchAAD = BackupCrypto::streamAAD(BackupCrypto::streamHeader(Argon2Cost::standard(), QByteArray(16, 's'), frameBytes));

// One MiB of a 17-character phrase. The index i % 17 stops at the phrase's last space and does not
// reach the terminating zero.
QByteArray plainPiece() {
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < piece.size(); ++i) piece[i] = char("backup row text, "[i % 17]);
    return piece;
}

class NullSink final : public ByteSink {
public:
    void write(const QByteArray &bytes) override { written += bytes.size(); }
    void finish() override {}
    qint64 written = 0;
};

// Bare EVP over the same frames: one context, a fresh nonce per frame, each frame sealed into
// one buffer with its length, as the sink's output would be.
qint64 evpSealFrames(const QByteArray &piece, qint64 total) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const SymmetricKey key = benchKey();
    QByteArray frame(4 + frameBytes + 16, Qt::Uninitialized);
    auto *out = reinterpret_cast<uint8_t *>(frame.data());
    qint64 written = 0;
    // Rounds up, so a remainder gets a frame of its own: a total of 2.5 frames gives 3, the last
    // with half a frame of text. A total of 0 would give none.
    const qint64 frames = (total + frameBytes - 1) / frameBytes;
    for (qint64 n = 0; n < frames; ++n) {
        const qint64 length = std::min(frameBytes, total - n * frameBytes);
        // The nonce carries both the frame's number and whether it is the last, so n must start at
        // 0 and the flag must be set on the last frame alone.
        const auto nonce = BackupCrypto::frameNonce(quint64(n), n == frames - 1);
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
        // With a null output the call feeds additional data: it is authenticated but adds nothing
        // to the frame. It has to come before the text.
        EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const uint8_t *>(benchAAD.constData()), int(benchAAD.size()));
        // Frames take successive parts of the piece and start again at its front. Staying inside
        // the buffer depends on frameBytes dividing the piece's 1 MiB evenly.
        const auto *in = reinterpret_cast<const uint8_t *>(piece.constData()) + (n * frameBytes) % piece.size();
        EVP_EncryptUpdate(ctx, out + 4, &len, in, int(length));
        // GCM is a stream mode, so the final call writes no bytes; the position it is given is
        // where the tag goes next.
        EVP_EncryptFinal_ex(ctx, out + 4 + length, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + 4 + length);
        // Big-endian length of ciphertext plus tag, not counting these four bytes. For 1000 bytes
        // of text it is 1016, written as 0, 0, 3, 248.
        out[0] = uint8_t((length + 16) >> 24);
        out[1] = uint8_t((length + 16) >> 16);
        out[2] = uint8_t((length + 16) >> 8);
        out[3] = uint8_t(length + 16);
        written += 4 + length + 16;
    }
    EVP_CIPHER_CTX_free(ctx);
    return written;
}

// The sealed stream of streamBytes in a file, made once (read back from the page cache).
const QString &sealedStreamFile() {
    // Declared before path because the lambda below uses it. Both are function statics: the file
    // is made on the first call and its directory is removed at exit.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("stream.frames"));
        auto out = std::make_shared<FileByteSink>(file);
        ChunkedEncryptingSink sink(out, benchKey(), benchAAD, frameBytes);
        const QByteArray piece = plainPiece();
        // The last write is cut to what is left: for 2.5 MiB there are two full pieces and then
        // the first 512 KiB of a third.
        for (qint64 done = 0; done < streamBytes; done += piece.size())
            sink.write(streamBytes - done >= piece.size() ? piece : piece.first(streamBytes - done));
        // The path is handed out only after finish(), since readers take the file's size as the
        // end of the last frame.
        sink.finish();
        return file;
    }();
    return path;
}

// Bare EVP over the same file: large reads into one buffer, each frame opened in place, the
// last one as final.
qint64 evpOpenFrames(const QString &path) {
    const int fd = openReadOnly(path);
    // The -1 can't equal a byte count, so the caller's comparison reports a file that did not
    // open.
    if (fd < 0) return -1;
    const qint64 total = QFileInfo(path).size();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const SymmetricKey key = benchKey();
    // Cipher and key are set once; the loop then changes only the nonce, which spares a key
    // schedule per frame.
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    auto *data = reinterpret_cast<uint8_t *>(buffer.data());
    // The buffer holds have bytes, of which pos are used up. consumed is the file offset of the
    // buffer's start, so consumed + pos is the offset of the next frame and consumed + have is how
    // much of the file has been read.
    qint64 have = 0, pos = 0, consumed = 0, opened = 0;
    quint64 counter = 0;
    for (;;) {
        // Refills when less than a full frame is left and the file has more. The unused tail moves
        // to the front first, with memmove because the ranges may overlap, so a frame is always
        // contiguous for decryption in place. The buffer must be larger than one full frame.
        if (have - pos < 4 + frameBytes + 16 && consumed + have < total) {
            std::memmove(data, data + pos, std::size_t(have - pos));
            have -= pos;
            consumed += pos;
            pos = 0;
            const ssize_t n = ::read(fd, buffer.data() + have, std::size_t(buffer.size() - have));
            if (n > 0) have += n;
        }
        if (pos >= have) break;
        const qint64 length = (qint64(data[pos]) << 24) | (data[pos + 1] << 16) | (data[pos + 2] << 8) | data[pos + 3];
        // A frame is the last when it ends exactly at the file's end. In a file of 2500 bytes, a
        // frame at 1480 with length 1016 ends at 1480 + 4 + 1016 = 2500 and is opened with the
        // final nonce.
        const bool final = consumed + pos + 4 + length == total;
        const auto nonce = BackupCrypto::frameNonce(counter++, final);
        int len = 0;
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const uint8_t *>(benchAAD.constData()), int(benchAAD.size()));
        EVP_DecryptUpdate(ctx, data + pos + 4, &len, data + pos + 4, int(length - 16));
        // The expected tag is the frame's last 16 bytes. It has to be set before the final call,
        // which does the comparison.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, data + pos + 4 + length - 16);
        // A failed tag means the two sides disagree on key, nonce, additional data or framing, and
        // a timing of that would be meaningless, so the process stops.
        if (EVP_DecryptFinal_ex(ctx, data + pos + 4 + len, &len) != 1) std::abort();
        opened += length - 16;
        pos += 4 + length;
    }
    EVP_CIPHER_CTX_free(ctx);
    ::close(fd);
    return opened;
}

void BM_ChunkedSealBesideEvp(benchmark::State &state) {
    const QByteArray piece = plainPiece();
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // A sink that only counts, so file output stays out of the sealing time. Its count
        // includes lengths and tags, as evpSealFrames' does, which is what makes the check below
        // exact.
        auto out = std::make_shared<NullSink>();
        ChunkedEncryptingSink sink(out, benchKey(), benchAAD, frameBytes);
        for (qint64 done = 0; done < streamBytes; done += piece.size())
            sink.write(streamBytes - done >= piece.size() ? piece : piece.first(streamBytes - done));
        sink.finish();
        ours.push_back(seconds(timer));
        timer.restart();
        const qint64 bare = evpSealFrames(piece, streamBytes);
        theirs.push_back(seconds(timer));
        if (bare != out->written) state.SkipWithError("the two wrote different amounts");
        state.SetIterationTime(ours.back());
    }
    state.counters["MiB"] = double(streamBytes) / (1 << 20);
    pellix::bench::report(state, "chunked seal (goal 1.15)", "ChunkedEncryptingSink", ours, "EVP", theirs);
}
BENCHMARK(BM_ChunkedSealBesideEvp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ChunkedOpenBesideEvp(benchmark::State &state) {
    // Fetched before the loop, so that making the sealed file is not timed.
    const QString &path = sealedStreamFile();
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The last argument is the length a full frame announces in its prefix, text plus tag, not
        // the plain frame size.
        ChunkedDecryptingSource source(std::make_shared<FileByteSource>(path), benchKey(), benchAAD, frameBytes + 16);
        qint64 read = 0;
        for (;;) {
            const QByteArray piece = source.read(1 << 20);
            if (piece.isEmpty()) break;
            read += piece.size();
        }
        ours.push_back(seconds(timer));
        timer.restart();
        const qint64 bare = evpOpenFrames(path);
        theirs.push_back(seconds(timer));
        if (bare != read || read != streamBytes) state.SkipWithError("the two read different amounts");
        state.SetIterationTime(ours.back());
    }
    state.counters["MiB"] = double(streamBytes) / (1 << 20);
    pellix::bench::report(state, "chunked open (goal 1.15)", "ChunkedDecryptingSource", ours, "EVP", theirs);
}
BENCHMARK(BM_ChunkedOpenBesideEvp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A backup document of message rows, made as it is read: it is never held whole.
class SyntheticDocument final : public ByteSource {
public:
    explicit SyntheticDocument(qint64 target) : m_target(target) {}
    // The text holds escaped quotes, brackets and braces inside a JSON string, which a scanner
    // must not take for structure. The id is padded to 36 digits, so rows keep one length while
    // createdAt has 13 digits.
    static QByteArray row(qint64 i) {
        QByteArray text;
        for (int k = 0; k < 6; ++k) text += "A message with a \\\"quote\\\", a path a/b and some [brackets] {too}. ";
        return "{\"content\":\"" + text + "\",\"createdAt\":" + QByteArray::number(1766912400000 + i) +
               ",\"id\":\"" + QByteArray::number(i).rightJustified(36, '0') + "\",\"role\":\"user\",\"threadId\":\"T\"}";
    }
    // Rows are made straight into the answer; only the part of one row beyond it is kept.
    QByteArray read(qint64 maxBytes) override {
        // Starts with what the last call cut off. Once the document is closed and the carry is
        // used up, the answer is empty, which callers take as the end.
        QByteArray out = std::move(m_carry);
        m_carry = QByteArray();
        while (out.size() < maxBytes && !m_closed) {
            if (m_rows == 0 && m_produced == 0 && out.isEmpty()) out += "{\"schemaVersion\":8,\"exportedAt\":\"2026-12-28T09:00:00Z\",\"messages\":[";
            // The target is a lower bound: rows are added until it is reached, so the document
            // passes it by at most part of a row and the closing members.
            if (m_produced + out.size() < m_target) {
                if (m_rows > 0) out += ",";
                out += row(m_rows++);
            } else {
                out += "],\"platform\":\"linux\"}";
                m_closed = true;
            }
        }
        // If 1300 bytes were made for a limit of 1000, 300 are carried over. m_produced counts
        // only the 1000 handed out; the carry is counted when it opens the next answer, so
        // m_produced + out.size() is the true length so far.
        if (out.size() > maxBytes) {
            m_carry = out.sliced(maxBytes);
            out.truncate(maxBytes);
        }
        m_produced += out.size();
        return out;
    }
    qint64 rows() const { return m_rows; }

private:
    qint64 m_target;
    qint64 m_produced = 0;
    qint64 m_rows = 0;
    bool m_closed = false;
    QByteArray m_carry;
};

QByteArray wholeDocument(qint64 target) {
    SyntheticDocument source(target);
    QByteArray all;
    // The extra MiB takes the overshoot past the target, so appending does not reallocate, and the
    // padding keeps the spare capacity that simdjson needs behind the text.
    all.reserve(qsizetype(target + (1 << 20) + simdjson::SIMDJSON_PADDING));
    for (;;) {
        const QByteArray piece = source.read(1 << 20);
        if (piece.isEmpty()) break;
        all += piece;
    }
    return all;
}

void BM_ScannerBesideSimdjson(benchmark::State &state) {
    const QByteArray document = wholeDocument(streamBytes);
    // Given the document's size here so that the parser's buffers are allocated outside the timed
    // part.
    simdjson::ondemand::parser parser(std::size_t(document.size()));
    std::vector<double> ours, theirs;
    qint64 elements = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        TopLevelJSONScanner scanner(std::make_shared<DataByteSource>(document), BackupFormat::maxRecordBytes, false,
                                    &BackupFormat::maxElementBytes);
        qint64 ourElements = 0, ourBytes = 0;
        while (const auto event = scanner.next()) {
            if (event->kind != TopLevelJSONScanner::Event::Kind::element) continue;
            ++ourElements;
            ourBytes += event->raw.size();
        }
        ours.push_back(seconds(timer));
        timer.restart();
        qint64 theirElements = 0, theirBytes = 0;
        // Passing the capacity tells simdjson how far it may read past the end of the text; the
        // reserve in wholeDocument provides that room.
        simdjson::padded_string_view view(document.constData(), std::size_t(document.size()), std::size_t(document.capacity()));
        auto doc = parser.iterate(view);
        for (auto field : doc.get_object()) {
            auto value = field.value();
            // The scalar members around "messages" are passed over, matching the scanner loop,
            // which counts element events only.
            if (value.type() != simdjson::ondemand::json_type::array) continue;
            for (auto element : value.get_array()) {
                simdjson::ondemand::object row;
                std::string_view raw;
                // An error leaves this side's count short, and the comparison below then reports
                // it.
                if (element.get_object().get(row) || row.raw_json().get(raw)) break;
                ++theirElements;
                theirBytes += qint64(raw.size());
            }
        }
        theirs.push_back(seconds(timer));
        if (theirElements != ourElements || theirBytes != ourBytes) state.SkipWithError("the two walks differ");
        elements = ourElements;
        state.SetIterationTime(ours.back());
    }
    state.counters["MiB"] = double(document.size()) / (1 << 20);
    state.counters["rows"] = double(elements);
    pellix::bench::report(state, "element pass (goal 2)", "TopLevelJSONScanner", ours, "simdjson on-demand", theirs);
}
BENCHMARK(BM_ScannerBesideSimdjson)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The scanner over a file: its peak is one chunk and one row, whatever the file's size.
void BM_ScannerPeakMemory(benchmark::State &state) {
    // The file is written piece by piece and the writer's scope closes before measuring, so its
    // buffers are no longer held.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("document.json"));
    {
        SyntheticDocument document(streamBytes);
        FileByteSink sink(path);
        for (;;) {
            const QByteArray piece = document.read(1 << 20);
            if (piece.isEmpty()) break;
            sink.write(piece);
        }
        sink.finish();
    }
    for (auto _ : state) {
        // Resident size is read before the mark is reset, so the later difference shows growth
        // during the scan and not the size of the process.
        const qint64 baseline = statusBytes("VmRSS:");
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        TopLevelJSONScanner scanner(std::make_shared<FileByteSource>(path), BackupFormat::maxRecordBytes, false,
                                    &BackupFormat::maxElementBytes);
        qint64 largest = 0;
        while (const auto event = scanner.next()) largest = std::max<qint64>(largest, event->raw.size());
        state.SetIterationTime(seconds(timer));
        const qint64 peak = statusBytes("VmHWM:") - baseline;
        state.counters["peak_KiB"] = double(peak) / 1024;
        state.counters["goal_KiB"] = double(TopLevelJSONScanner::chunkBytes + largest) / 1024;
        std::printf("scanner peak memory over a %.0f MiB file: %.0f KiB above the start (goal: one 256 KiB chunk plus the largest row, %.0f KiB)\n",
                    double(streamBytes) / (1 << 20), double(peak) / 1024, double(TopLevelJSONScanner::chunkBytes + largest) / 1024);
    }
}
BENCHMARK(BM_ScannerPeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Opening a whole-file envelope: peak memory beside its decoded document.
void BM_OpenWholeFilePeakMemory(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large-v2.pelbackup"));
    const QString passphrase = QStringLiteral("bench passphrase");
    const Argon2Cost cost{64, 1, 1};
    const QByteArray salt(16, 's');
    {
        QByteArray sealed;
        {
            // The file is envelopeBytes: base64 of the sealed document and a short header.
            const QByteArray document = wholeDocument((envelopeBytes - 8192) / 4 * 3 - 16);
            // With the default 512 MiB, the target above is 402647024 bytes. The 16 set aside make
            // 402647040, which Base64 turns into 536862720, exactly 8192 short of the envelope
            // size. The header and the last row's overshoot have to fit in that margin.
            const SymmetricKey key = BackupCrypto::deriveKey(passphrase, salt, cost);
            sealed = BackupCrypto::sealWholeFile(document, key, cost, salt);
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(sealed) != sealed.size()) {
            state.SkipWithError("the envelope could not be written");
            return;
        }
    }
    for (auto _ : state) {
        const qint64 baseline = statusBytes("VmRSS:");
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        qint64 document = 0;
        try {
            const BackupArchive archive = BackupArchive::open(path, passphrase);
            // The limit is twice the envelope, and the document is about three quarters of it, so
            // the limit does not cut the read short.
            document = qint64(archive.makeSource()->read(envelopeBytes * 2).size());
        } catch (const BackupError &error) {
            state.SkipWithError(error.what());
            return;
        }
        state.SetIterationTime(seconds(timer));
        const qint64 peak = statusBytes("VmHWM:") - baseline;
        state.counters["document_MiB"] = double(document) / (1 << 20);
        state.counters["peak_MiB"] = double(peak) / (1 << 20);
        // The lower bound of 1 keeps an empty document from dividing by zero.
        state.counters["ratio"] = double(peak) / double(std::max<qint64>(document, 1));
        std::printf("opening a whole-file envelope of a %.0f MiB document: peak %.0f MiB above the start, ratio %.2f (goal 1.3)\n",
                    double(document) / (1 << 20), double(peak) / (1 << 20), double(peak) / double(std::max<qint64>(document, 1)));
    }
}
BENCHMARK(BM_OpenWholeFilePeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
