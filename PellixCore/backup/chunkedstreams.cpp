/*
 * Turns a plain byte stream into a sequence of sealed frames and back. The sink cuts what it is
 * given into chunks and holds the last one back until finish(), because only then is it known to
 * be the final frame. The source reads a length, gathers that many bytes and opens them before
 * anything is handed on. Both sides count frames from 0 and derive each nonce from that count and
 * the final mark, so frames that are dropped, repeated or reordered do not open.
 */
#include "backup/chunkedstreams.h"

#include "backup/backuperrors.h"

#include <cstring>

namespace pellix::backup {

using BackupCrypto::nonceBytes;
using BackupCrypto::tagBytes;

ChunkedEncryptingSink::ChunkedEncryptingSink(std::shared_ptr<ByteSink> out, SymmetricKey key, QByteArray aad, qint64 chunk)
    : m_out(std::move(out)), m_cipher(key), m_aad(std::move(aad)), m_chunk(chunk) {
    if (chunk < 1 || chunk > BackupFormat::maxChunkSize)
        throw BackupError::writeFailed(QStringLiteral("encryption settings out of range"));
}

// The length covers ciphertext and tag but not its own four bytes; a length of 300 is written as
// 0, 0, 1, 44.
void ChunkedEncryptingSink::sealFrame(QByteArrayView plaintext, bool final) {
    const auto nonce = BackupCrypto::frameNonce(m_counter, final);
    const quint32 length = quint32(plaintext.size() + tagBytes);
    // The sink copies what it keeps, so the frame's buffer serves the next frame too.
    m_frame.resize(4 + qsizetype(length));
    uint8_t *out = reinterpret_cast<uint8_t *>(m_frame.data());
    out[0] = uint8_t(length >> 24);
    out[1] = uint8_t(length >> 16);
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    m_cipher.sealInto(nonce, m_aad, plaintext, out + 4);
    m_out->write(m_frame);
    ++m_counter;  // only once the frame went out
}

// With a chunk of 4 and 3 bytes buffered, a write of 6 takes 1 to fill the buffer and seals it,
// seals the next 4 directly and buffers the last 1.
void ChunkedEncryptingSink::write(const QByteArray &bytes) {
    QByteArrayView rest(bytes);
    try {
        for (;;) {
            if (!m_buffer.isEmpty()) {
                // What is buffered fills up to one chunk first; a full chunk is sealed only once
                // more follows, as it may be the final frame.
                const qint64 take = std::min<qint64>(std::max<qint64>(0, m_chunk - m_buffer.size()), rest.size());
                // After a failed write the buffer can hold more than a chunk; take is then 0 and
                // the surplus is sealed chunk by chunk before new bytes are touched.
                m_buffer.append(rest.first(take));
                rest = rest.sliced(take);
                if (m_buffer.size() > m_chunk || (m_buffer.size() == m_chunk && !rest.isEmpty())) {
                    sealFrame(QByteArrayView(m_buffer).first(m_chunk), false);
                    m_buffer.remove(0, m_chunk);
                    continue;
                }
                return;
            }
            // Whole chunks of the new bytes are sealed where they lie, without a copy.
            if (rest.size() > m_chunk) {
                sealFrame(rest.first(m_chunk), false);
                rest = rest.sliced(m_chunk);
                continue;
            }
            // At most one chunk is left here, and a rest of exactly one chunk waits as well, since
            // it may turn out to be the last.
            m_buffer.append(rest);
            return;
        }
    } catch (...) {
        m_buffer.append(rest);  // nothing is lost: a later write or finish goes on from here
        throw;
    }
}

void ChunkedEncryptingSink::finish() {
    if (m_finished) return;
    m_finished = true;
    while (m_buffer.size() > m_chunk) {  // left by a failed write
        sealFrame(QByteArrayView(m_buffer).first(m_chunk), false);
        m_buffer.remove(0, m_chunk);
    }
    // Written even when the buffer is empty, so a stream without any plaintext still has a final
    // frame for the reader to find.
    sealFrame(m_buffer, true);
    m_buffer.clear();
    m_out->finish();
}

ChunkedDecryptingSource::ChunkedDecryptingSource(std::shared_ptr<ByteSource> file, SymmetricKey key, QByteArray aad,
                                                 qint64 maxFrame)
    : m_file(std::move(file)), m_cipher(key), m_aad(std::move(aad)), m_maxFrame(maxFrame) {}

// Asks for the missing bytes or minFileRead, whichever is more, so many small frames are served
// from one file read. A false result means that the file ended first; what did arrive stays
// queued.
bool ChunkedDecryptingSource::readRaw(qint64 n) {
    while (m_rawAvailable < n && !m_rawEOF) {
        QByteArray more = m_file->read(std::max(minFileRead, n - m_rawAvailable));
        if (more.isEmpty()) {
            m_rawEOF = true;
            break;
        }
        m_rawAvailable += more.size();
        m_raw.push_back(std::move(more));
    }
    return m_rawAvailable >= n;
}

// The caller must have had true from readRaw(n), as the queue is not checked for being empty.
void ChunkedDecryptingSource::takeRaw(qint64 n, std::vector<QByteArrayView> &views) {
    while (n > 0) {
        const QByteArray &front = m_raw.front();
        const qint64 k = std::min<qint64>(n, front.size() - m_rawPos);
        views.push_back(QByteArrayView(front).sliced(m_rawPos, k));
        m_rawPos += k;
        m_rawAvailable -= k;
        n -= k;
        if (m_rawPos == front.size()) {
            // Moving a QByteArray leaves its bytes where they are, so views already handed out
            // stay valid while the piece waits in m_spent.
            m_spent.push_back(std::move(m_raw.front()));
            m_raw.pop_front();
            m_rawPos = 0;
        }
    }
}

void ChunkedDecryptingSource::takeRaw(qint64 n, uint8_t *copy) {
    std::vector<QByteArrayView> views;
    takeRaw(n, views);
    for (const QByteArrayView view : views) {
        std::memcpy(copy, view.data(), std::size_t(view.size()));
        copy += view.size();
    }
}

std::optional<QByteArray> ChunkedDecryptingSource::nextFrame() {
    if (m_ended) return std::nullopt;
    // Ends the views of the frame before, whose plaintext has its own buffer by now.
    m_spent.clear();
    // Only a final frame ends the stream, so a file cut exactly between two frames is reported as
    // truncated and not taken for a shorter backup.
    if (!readRaw(4)) throw BackupError::truncated();
    uint8_t l[4];
    takeRaw(4, l);
    const qint64 length = (qint64(l[0]) << 24) | (qint64(l[1]) << 16) | (qint64(l[2]) << 8) | qint64(l[3]);
    // Refused before the body is read.
    if (length < tagBytes || length > m_maxFrame) throw BackupError::wrongPassphraseOrCorrupted();
    if (!readRaw(length)) throw BackupError::truncated();
    std::vector<QByteArrayView> ciphertext;
    takeRaw(length - tagBytes, ciphertext);
    uint8_t tag[tagBytes];
    takeRaw(tagBytes, tag);
    QByteArray plain(length - tagBytes, Qt::Uninitialized);
    uint8_t *out = reinterpret_cast<uint8_t *>(plain.data());
    bool final = false;
    // The frame does not say whether it is final: the ordinary nonce is tried first, then the
    // final one, which overwrites the same output.
    if (!m_cipher.openInto(BackupCrypto::frameNonce(m_counter, false), m_aad, ciphertext, tag, out)) {
        final = true;
        if (!m_cipher.openInto(BackupCrypto::frameNonce(m_counter, true), m_aad, ciphertext, tag, out))
            throw BackupError::wrongPassphraseOrCorrupted();
    }
    ++m_counter;
    if (final) {
        m_ended = true;
        // Bytes after the final frame, whether already queued or still in the file, make the whole
        // stream refused, and this frame's plaintext is not returned.
        if (m_rawAvailable > 0 || !m_file->read(1).isEmpty()) throw BackupError::wrongPassphraseOrCorrupted();
    }
    return plain;
}

QByteArray ChunkedDecryptingSource::read(qint64 maxBytes) {
    // A loop, because an empty final frame yields no bytes: the next round then finds the stream
    // ended and returns the empty result that means the end.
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
        // Lets go of the used plaintext before the next frame is opened.
        m_pending = QByteArray();
        m_pendingPos = 0;
    }
    return out;
}

}  // namespace pellix::backup
