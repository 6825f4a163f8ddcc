#pragma once

#include "backup/backupcrypto.h"
#include "backup/bytestreams.h"

#include <QByteArray>

#include <memory>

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
    SymmetricKey m_key;
    QByteArray m_aad;
    qint64 m_chunk;
    QByteArray m_buffer;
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
    // Exactly n bytes from the file (valid until the next call), nothing when it ends first.
    std::optional<QByteArrayView> readRaw(qint64 n);

    std::shared_ptr<ByteSource> m_file;
    SymmetricKey m_key;
    QByteArray m_aad;
    qint64 m_maxFrame;
    quint64 m_counter = 0;
    bool m_ended = false;
    QByteArray m_pending;
    qint64 m_pendingPos = 0;
    QByteArray m_raw;
    qint64 m_rawPos = 0;
    bool m_rawEOF = false;
};

}  // namespace pellix::backup
