#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace pellix::vaultexport {

// A ZIP of stored (uncompressed) entries written front to back into a descriptor the caller
// opened: each entry's bytes are in hand when it is added, so its header carries the sizes and
// CRC-32 and no data descriptor follows. ZIP64 records are added where an offset or the count of
// entries needs them. Names are UTF-8 and flagged so.
class StoredZipWriter {
public:
    explicit StoredZipWriter(int fd, quint32 dosTime, quint32 dosDate) : m_fd(fd), m_time(dosTime), m_date(dosDate) {}

    // False when the bytes cannot be written (the archive is then unusable).
    bool addFile(const QByteArray &name, QByteArrayView bytes);
    bool addFolder(const QByteArray &name);  // name ends in "/"
    // The central directory and the end records; false when they cannot be written.
    bool finish();

    // Entries at or past this offset or count are recorded in ZIP64 form.
    static constexpr quint64 zip64Limit = 0xFFFFFFFF;
    static constexpr quint64 zip64Count = 0xFFFF;

private:
    struct Central {
        QByteArray name;
        quint32 crc;
        quint32 size;
        quint64 offset;
        bool folder;
    };
    bool add(const QByteArray &name, QByteArrayView bytes, bool folder);
    bool put(QByteArrayView bytes);
    bool flush();

    int m_fd;
    quint32 m_time, m_date;
    quint64 m_offset = 0;
    QByteArray m_buffer;
    std::vector<Central> m_entries;
};

}  // namespace pellix::vaultexport
