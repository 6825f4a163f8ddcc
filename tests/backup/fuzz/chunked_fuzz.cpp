// libFuzzer target on the chunked stream. With the first byte's top bit clear the rest is read
// as frames (lengths, bodies, truncation); with it set the rest is a document that is sealed,
// one byte of the stream changed (or none), and read back: an unchanged stream must give the
// document again, a changed one must be refused, never handed out.
#include "backup/backuperrors.h"
#include "backup/chunkedstreams.h"

#include <cstdint>
#include <cstdlib>

using namespace pellix::backup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t control = data[0];
    const qint64 chunk = 1 + (control & 0x3F);
    const qint64 step = 1 + data[1] % 97;
    const QByteArray rest(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    std::array<uint8_t, 32> keyBytes{};
    keyBytes[0] = 7;
    const SymmetricKey key(keyBytes);
    const QByteArray aad("fuzz header");

    QByteArray stream = rest;
    std::optional<qint64> flipAt;
    if (control & 0x80) {
        auto out = std::make_shared<DataByteSink>();
        ChunkedEncryptingSink sink(out, key, aad, chunk);
        for (qint64 at = 0; at < rest.size(); at += step) sink.write(rest.mid(at, step));
        sink.finish();
        stream = out->data();
        if (control & 0x40) {
            flipAt = qint64(data[1]) * 131 % stream.size();
            stream[*flipAt] = char(stream[*flipAt] ^ 0x20);
        }
    }
    ChunkedDecryptingSource source(std::make_shared<DataByteSource>(stream), key, aad, chunk + 16);
    QByteArray plain;
    bool failed = false;
    try {
        for (;;) {
            const QByteArray piece = source.read(step);
            if (piece.isEmpty()) break;
            plain.append(piece);
        }
    } catch (const BackupError &) {
        failed = true;
    }
    if (control & 0x80) {
        if (!flipAt && (failed || plain != rest)) std::abort();
        if (flipAt && !failed) std::abort();
        if (flipAt && !rest.startsWith(plain)) std::abort();
    }
    return 0;
}
