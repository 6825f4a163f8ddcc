#pragma once

#include "backup/backupcrypto.h"
#include "backup/bytestreams.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <vector>

namespace pellix::backup {

// Seals plaintext into frames of the chunked stream: a 4-byte big-endian length, the
// AES-256-GCM ciphertext of one chunk and its tag, the frame number and finality bound
// through the nonce.
class ChunkedEncryptingSink final : public ByteSink {
public:
    // A chunk outside 1 to BackupFormat::maxChunkSize is refused here (writeFailed
    // "encryption settings out of range"): every reader would refuse the file.
    ChunkedEncryptingSink(std::shared_ptr<ByteSink> out, SymmetricKey key, QByteArray aad, qint64 chunk);

    void write(const QByteArray &bytes) override;
    void finish() override;

private:
    void sealFrame(QByteArrayView plaintext, bool final);

    std::shared_ptr<ByteSink> m_out;
    BackupCrypto::AesGcm m_cipher;
    QByteArray m_aad;
    qint64 m_chunk;
    QByteArray m_buffer;
    QByteArray m_frame;  // reused from frame to frame
    quint64 m_counter = 0;
    bool m_finished = false;
};

// Reads and opens one frame at a time as its consumer asks. A frame's plaintext is handed
// out only after its tag was accepted; the file is read in pieces of at least 64 KiB however
// small the reads asked for are.
class ChunkedDecryptingSource final : public ByteSource {
public:
    static constexpr qint64 minFileRead = 65536;

    ChunkedDecryptingSource(std::shared_ptr<ByteSource> file, SymmetricKey key, QByteArray aad, qint64 maxFrame);

    QByteArray read(qint64 maxBytes) override;

private:
    std::optional<QByteArray> nextFrame();
    // Whether n bytes of the file are at hand, reading pieces of at least 64 KiB for them.
    bool readRaw(qint64 n);
    // The next n bytes (at hand): as views into the pieces read, valid until the next frame,
    // or copied.
    void takeRaw(qint64 n, std::vector<QByteArrayView> &views);
    void takeRaw(qint64 n, uint8_t *copy);

    std::shared_ptr<ByteSource> m_file;
    BackupCrypto::AesGcm m_cipher;
    QByteArray m_aad;
    qint64 m_maxFrame;
    quint64 m_counter = 0;
    bool m_ended = false;
    QByteArray m_pending;
    qint64 m_pendingPos = 0;
    // Bytes read from the file and not yet consumed, in the pieces they came in: a frame that
    // straddles two reads is opened from both without a copy.
    std::deque<QByteArray> m_raw;
    qint64 m_rawPos = 0;  // into the first piece
    qint64 m_rawAvailable = 0;
    std::vector<QByteArray> m_spent;  // pieces the current frame's views point into
    bool m_rawEOF = false;
};

}  // namespace pellix::backup
