#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <QCoro/QCoroTask>

#include <atomic>
#include <optional>

namespace pellix::store {

// One file attached to a message; its bytes travel inside as base64 text.
struct ChatAttachment {
    QString id;
    std::optional<QString> fileName;
    QString mimeType;
    QString base64Data;
    std::optional<QString> previewBase64;

    ChatAttachment(QString id, std::optional<QString> fileName, QString mimeType, QString base64Data,
                   std::optional<QString> previewBase64 = std::nullopt);
    // With a fresh id.
    static ChatAttachment make(std::optional<QString> fileName, QString mimeType, QString base64Data,
                               std::optional<QString> previewBase64 = std::nullopt);

    bool isImage() const { return mimeType.startsWith(QLatin1String("image/")); }

    friend bool operator==(const ChatAttachment &, const ChatAttachment &) = default;
};

size_t qHash(const ChatAttachment &a, size_t seed = 0);

// The attachment list text of a message: compact JSON, keys in declaration order, absent
// optionals left out, "/" written as "\/".
QString encodeAttachmentList(const QList<ChatAttachment> &list);
// Strict reading: anything that is not an array of valid attachments gives nothing at all.
std::optional<QList<ChatAttachment>> decodeAttachmentListStrict(const QByteArray &utf8);
// Nil text or any failure reads as the empty list.
QList<ChatAttachment> decodeAttachmentList(const std::optional<QString> &text);

// Decodes one attachment list text at most once, from any thread.
class LazyAttachments {
public:
    explicit LazyAttachments(std::optional<QString> json);

    const std::optional<QString> &json() const { return m_json; }
    QList<ChatAttachment> value();
    int decodeCount() const { return m_decodeCount.load(std::memory_order_relaxed); }

private:
    const std::optional<QString> m_json;
    QMutex m_lock;
    std::optional<QList<ChatAttachment>> m_decoded;
    std::atomic<int> m_decodeCount{0};
};

// Reads a picked file under a size limit.
class AttachmentFileReader {
public:
    struct Outcome {
        enum class Kind { data, oversized, unreadable };
        Kind kind = Kind::unreadable;
        QByteArray bytes;  // only for data

        static Outcome data(QByteArray b) { return {Kind::data, std::move(b)}; }
        static Outcome oversized() { return {Kind::oversized, {}}; }
        static Outcome unreadable() { return {Kind::unreadable, {}}; }
        friend bool operator==(const Outcome &a, const Outcome &b) {
            return a.kind == b.kind && (a.kind != Kind::data || a.bytes == b.bytes);
        }
    };

    // Blocks while it reads. Only regular files are read (a FIFO or a device would hang or
    // never end), never mapped (a file that shrinks meanwhile must not fault), and never
    // more than maxBytes + 1 bytes.
    static Outcome readSync(const QString &path, qint64 maxBytes);
    // The same on a thread of its own; the caller's thread is never blocked, and cancelling
    // the caller does not stop the read.
    static QCoro::Task<Outcome> read(QString path, qint64 maxBytes);
};

}  // namespace pellix::store
