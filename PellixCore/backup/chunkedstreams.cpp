#include "backup/chunkedstreams.h"

#include "backup/backuperrors.h"

namespace pellix::backup {

using BackupCrypto::nonceBytes;
using BackupCrypto::tagBytes;

ChunkedEncryptingSink::ChunkedEncryptingSink(std::shared_ptr<ByteSink> out, SymmetricKey key, QByteArray aad, qint64 chunk)
    : m_out(std::move(out)), m_key(std::move(key)), m_aad(std::move(aad)), m_chunk(chunk) {
    if (chunk < 1 || chunk > BackupFormat::maxChunkSize)
        throw BackupError::writeFailed(QStringLiteral("encryption settings out of range"));
}

void ChunkedEncryptingSink::sealFrame(QByteArrayView plaintext, bool final) {
    const auto nonce = BackupCrypto::frameNonce(m_counter, final);
    const quint32 length = quint32(plaintext.size() + tagBytes);
    QByteArray frame(4 + qsizetype(length), Qt::Uninitialized);
    uint8_t *out = reinterpret_cast<uint8_t *>(frame.data());
    out[0] = uint8_t(length >> 24);
    out[1] = uint8_t(length >> 16);
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    BackupCrypto::sealInto(m_key, nonce, m_aad, plaintext, out + 4);
    m_out->write(frame);
    ++m_counter;  // only once the frame went out
}

void ChunkedEncryptingSink::write(const QByteArray &bytes) {
    m_buffer.append(bytes);
    qint64 taken = 0;
    try {
        // A remainder of exactly one chunk stays: it may be the final frame.
        while (m_buffer.size() - taken > m_chunk) {
            sealFrame(QByteArrayView(m_buffer).sliced(taken, m_chunk), false);
            taken += m_chunk;
        }
    } catch (...) {
        m_buffer.remove(0, taken);
        throw;
    }
    m_buffer.remove(0, taken);
}

void ChunkedEncryptingSink::finish() {
    if (m_finished) return;
    m_finished = true;
    sealFrame(m_buffer, true);
    m_buffer.clear();
    m_out->finish();
}

ChunkedDecryptingSource::ChunkedDecryptingSource(std::shared_ptr<ByteSource> file, SymmetricKey key, QByteArray aad,
                                                 qint64 maxFrame)
    : m_file(std::move(file)), m_key(std::move(key)), m_aad(std::move(aad)), m_maxFrame(maxFrame) {}

std::optional<QByteArrayView> ChunkedDecryptingSource::readRaw(qint64 n) {
    while (m_raw.size() - m_rawPos < n && !m_rawEOF) {
        if (m_rawPos > 0) {
            m_raw.remove(0, m_rawPos);
            m_rawPos = 0;
        }
        const qint64 missing = n - m_raw.size();
        const QByteArray more = m_file->read(std::max(minFileRead, missing));
        if (more.isEmpty()) m_rawEOF = true;
        else if (m_raw.isEmpty()) m_raw = more;
        else m_raw.append(more);
    }
    if (m_raw.size() - m_rawPos < n) return std::nullopt;
    const QByteArrayView view = QByteArrayView(m_raw).sliced(m_rawPos, n);
    m_rawPos += n;
    return view;
}

std::optional<QByteArray> ChunkedDecryptingSource::nextFrame() {
    if (m_ended) return std::nullopt;
    const auto lengthBytes = readRaw(4);
    if (!lengthBytes) throw BackupError::truncated();
    const uint8_t *l = reinterpret_cast<const uint8_t *>(lengthBytes->data());
    const qint64 length = (qint64(l[0]) << 24) | (qint64(l[1]) << 16) | (qint64(l[2]) << 8) | qint64(l[3]);
    // Refused before the body is read.
    if (length < tagBytes || length > m_maxFrame) throw BackupError::wrongPassphraseOrCorrupted();
    const auto body = readRaw(length);
    if (!body) throw BackupError::truncated();
    const QByteArrayView ciphertext = body->first(length - tagBytes);
    const QByteArrayView tag = body->sliced(length - tagBytes);
    bool final = false;
    std::optional<QByteArray> plain = BackupCrypto::open(m_key, BackupCrypto::frameNonce(m_counter, false), m_aad, ciphertext, tag);
    if (!plain) {
        plain = BackupCrypto::open(m_key, BackupCrypto::frameNonce(m_counter, true), m_aad, ciphertext, tag);
        final = true;
    }
    if (!plain) throw BackupError::wrongPassphraseOrCorrupted();
    ++m_counter;
    if (final) {
        m_ended = true;
        if (m_raw.size() - m_rawPos > 0 || !m_file->read(1).isEmpty()) throw BackupError::wrongPassphraseOrCorrupted();
    }
    return plain;
}

QByteArray ChunkedDecryptingSource::read(qint64 maxBytes) {
    while (m_pendingPos >= m_pending.size()) {
        std::optional<QByteArray> frame = nextFrame();
        if (!frame) return {};
        m_pending = std::move(*frame);
        m_pendingPos = 0;
    }
    const qint64 n = std::min<qint64>(maxBytes, m_pending.size() - m_pendingPos);
    QByteArray out = (m_pendingPos == 0 && n == m_pending.size()) ? m_pending : m_pending.mid(m_pendingPos, n);
    m_pendingPos += n;
    if (m_pendingPos >= m_pending.size()) {
        m_pending = QByteArray();
        m_pendingPos = 0;
    }
    return out;
}

}  // namespace pellix::backup
