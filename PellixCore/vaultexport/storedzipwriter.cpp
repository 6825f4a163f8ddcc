/*
 * Writes a ZIP archive front to back without seeking, leaving the contents uncompressed. Each
 * added entry sends a local header and its bytes through a buffer to the descriptor, while its
 * CRC, size and offset are kept in memory. The finishing step turns those kept entries into the
 * central directory, so it must come once, after the last entry. Offsets are counted from zero, so
 * the descriptor must start at the beginning of the archive.
 */
#include "vaultexport/storedzipwriter.h"

#include "platform/regularfile.h"

#include <zlib.h>

namespace pellix::vaultexport {

namespace {

constexpr qsizetype bufferBytes = 1 << 20;

// Low byte first, whatever the host's byte order; higher bits are dropped. In the 32-bit form
// 0x04034b50 becomes 50 4B 03 04, which starts with "PK".
void le16(QByteArray &out, quint64 v) {
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void le32(QByteArray &out, quint64 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}
void le64(QByteArray &out, quint64 v) {
    for (int i = 0; i < 8; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

constexpr quint16 utf8Names = 0x0800;
// The high byte 3 means Unix, so readers take the upper half of the external attributes as a file
// mode.
constexpr quint16 madeByUnix = (3 << 8) | 45;

}  // namespace

bool StoredZipWriter::flush() {
    if (m_buffer.isEmpty()) return true;
    const bool ok = platform::writeAllBytes(m_fd, m_buffer.constData(), m_buffer.size());
    // Clearing also gives up the allocation, which is why put() reserves again.
    m_buffer.clear();
    return ok;
}

bool StoredZipWriter::put(QByteArrayView bytes) {
    // Counts bytes accepted, not yet written, so offsets stay right while data waits in the
    // buffer.
    m_offset += quint64(bytes.size());
    if (m_buffer.size() + bytes.size() <= bufferBytes) {
        if (m_buffer.capacity() < bufferBytes) m_buffer.reserve(bufferBytes);
        m_buffer.append(bytes.data(), bytes.size());
        return true;
    }
    // A large piece goes straight to the file after what is buffered.
    return flush() && platform::writeAllBytes(m_fd, bytes.data(), bytes.size());
}

bool StoredZipWriter::add(const QByteArray &name, QByteArrayView bytes, bool folder) {
    // A stored entry's size lives in 32 bits here; nothing the vault holds comes near it.
    if (quint64(bytes.size()) >= zip64Limit || name.size() > 0xFFFF) return false;
    const quint32 crc = quint32(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.data()), size_t(bytes.size())));
    // The offset must be taken before put(header) moves it on: it has to point at the local
    // header.
    Central entry{name, crc, quint32(bytes.size()), m_offset, folder};
    QByteArray header;
    header.reserve(30 + name.size());
    le32(header, 0x04034b50);
    le16(header, 20);
    le16(header, utf8Names);
    le16(header, 0);  // stored
    le16(header, m_time);
    le16(header, m_date);
    le32(header, crc);
    le32(header, entry.size);
    le32(header, entry.size);
    le16(header, quint64(name.size()));
    le16(header, 0);
    header += name;
    if (!put(header) || !put(bytes)) return false;
    m_entries.push_back(std::move(entry));
    return true;
}

bool StoredZipWriter::addFile(const QByteArray &name, QByteArrayView bytes) { return add(name, bytes, false); }

bool StoredZipWriter::addFolder(const QByteArray &name) { return add(name, {}, true); }

bool StoredZipWriter::finish() {
    const quint64 directoryStart = m_offset;
    for (const Central &e : m_entries) {
        // An offset of 0x100000000 is written as 0xFFFFFFFF below, with the real value in a
        // 12-byte extra field: id, length 8, offset.
        const bool far = e.offset >= zip64Limit;
        QByteArray record;
        record.reserve(46 + e.name.size() + 12);
        le32(record, 0x02014b50);
        le16(record, madeByUnix);
        le16(record, far ? 45 : 20);
        le16(record, utf8Names);
        le16(record, 0);
        le16(record, m_time);
        le16(record, m_date);
        le32(record, e.crc);
        le32(record, e.size);
        le32(record, e.size);
        le16(record, quint64(e.name.size()));
        le16(record, far ? 12 : 0);
        le16(record, 0);  // comment
        le16(record, 0);  // disk
        le16(record, 0);  // internal attributes
        // Unix modes as the vault's files and folders have them on disk.
        le32(record, e.folder ? ((quint64(040700) << 16) | 0x10) : (quint64(0100600) << 16));
        le32(record, far ? zip64Limit : e.offset);
        record += e.name;
        if (far) {
            le16(record, 0x0001);
            le16(record, 8);
            le64(record, e.offset);
        }
        if (!put(record)) return false;
    }
    const quint64 directorySize = m_offset - directoryStart;
    const quint64 count = m_entries.size();
    QByteArray end;
    if (count >= zip64Count || directoryStart >= zip64Limit || directorySize >= zip64Limit) {
        const quint64 recordAt = m_offset;
        le32(end, 0x06064b50);
        // The size leaves out the signature and this field itself: 56 - 12 = 44.
        le64(end, 44);
        le16(end, madeByUnix);
        le16(end, 45);
        le32(end, 0);
        le32(end, 0);
        le64(end, count);
        le64(end, count);
        le64(end, directorySize);
        le64(end, directoryStart);
        le32(end, 0x07064b50);
        le32(end, 0);
        le64(end, recordAt);
        le32(end, 1);
    }
    le32(end, 0x06054b50);
    le16(end, 0);
    le16(end, 0);
    // 70000 entries give 0xFFFF here, which sends the reader to the ZIP64 record for the real
    // count.
    le16(end, std::min<quint64>(count, zip64Count));
    le16(end, std::min<quint64>(count, zip64Count));
    le32(end, std::min<quint64>(directorySize, zip64Limit));
    le32(end, std::min<quint64>(directoryStart, zip64Limit));
    le16(end, 0);
    // put() may only have buffered the tail, so without the flush the archive could lack its end.
    return put(end) && flush();
}

}  // namespace pellix::vaultexport
