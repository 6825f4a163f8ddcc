#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace pellix::backup {

// A pull source of bytes. read returns at most maxBytes; an empty result is the end, and
// every later read is empty too. Failures are thrown as BackupError (or passed on from a
// source underneath).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual QByteArray read(qint64 maxBytes) = 0;
    // The same bytes as read, as a view valid until the next call on this source: a scanner
    // then looks at them where they lie. This default keeps read's answer; sources that hold
    // their bytes, or can read into a buffer they keep, hand out views without a copy.
    virtual QByteArrayView readView(qint64 maxBytes);

private:
    QByteArray m_viewed;
};

// A push sink of bytes; no write follows finish(). The bytes of a write may be a view of the
// caller's buffer (QByteArray::fromRawData): a sink copies what it keeps.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const QByteArray &bytes) = 0;
    virtual void finish() = 0;
};

// Bytes in memory; never fails. Reads share the bytes (QByteArray's implicit sharing).
class DataByteSource final : public ByteSource {
public:
    explicit DataByteSource(QByteArray data, qint64 offset = 0) : m_data(std::move(data)), m_offset(offset) {}
    QByteArray read(qint64 maxBytes) override;
    QByteArrayView readView(qint64 maxBytes) override;
    qint64 offset() const { return m_offset; }

private:
    QByteArray m_data;
    qint64 m_offset;
};

// Collects what is written; the owner reads data() after the last write.
class DataByteSink final : public ByteSink {
public:
    void write(const QByteArray &bytes) override { m_data.append(bytes); }
    void finish() override {}
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

// Opens path for reading (close-on-exec, EINTR retried); -1 when it cannot.
int openReadOnly(const QString &path);

// A file descriptor open for reading, from its present position; owns it and closes it when
// destroyed. Short reads are returned as they are, EINTR is retried.
class HandleByteSource : public ByteSource {
public:
    explicit HandleByteSource(int fd) : m_fd(fd) {}
    ~HandleByteSource() override;
    HandleByteSource(const HandleByteSource &) = delete;
    HandleByteSource &operator=(const HandleByteSource &) = delete;
    QByteArray read(qint64 maxBytes) override;
    // Reads into one buffer kept for every view.
    QByteArrayView readView(qint64 maxBytes) override;

private:
    qint64 readInto(char *buffer, qint64 maxBytes);

    int m_fd;
    bool m_eof = false;
    QByteArray m_buffer;
};

// The file at path, opened for reading (close-on-exec).
class FileByteSource final : public HandleByteSource {
public:
    // Throws malformed "the file could not be opened".
    explicit FileByteSource(const QString &path);
};

// A new private file at path. Writes collect until 262144 bytes are pending and then go out
// together; finish() writes the rest, syncs and closes; discard() closes and removes the file.
class FileByteSink final : public ByteSink {
public:
    static constexpr qint64 flushAt = 262144;

    // Removes what is at path (a link itself, never its target) and creates the file with
    // O_EXCL | O_NOFOLLOW, mode 0600, so nothing planted in between is written through.
    // Throws writeFailed "the file could not be created".
    explicit FileByteSink(const QString &path);
    // A descriptor its caller opened for writing (tests reach /dev/full this way); discard()
    // closes it and removes nothing.
    static std::unique_ptr<FileByteSink> onDescriptor(int fd);
    ~FileByteSink() override;
    FileByteSink(const FileByteSink &) = delete;
    FileByteSink &operator=(const FileByteSink &) = delete;

    void write(const QByteArray &bytes) override;
    void finish() override;
    void discard();

    const QString &path() const { return m_path; }
    qint64 pendingBytes() const { return m_pending.size(); }

private:
    FileByteSink() = default;
    void flush();
    void closeHandle();

    QString m_path;
    int m_fd = -1;
    QByteArray m_pending;
};

}  // namespace pellix::backup
