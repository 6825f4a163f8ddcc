#include "store/chatattachment.h"

#include "async/asyncchannel.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QFile>
#include <QHash>
#include <QMutexLocker>


#include <cerrno>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::store {

ChatAttachment::ChatAttachment(QString id_, std::optional<QString> fileName_, QString mimeType_, QString base64Data_,
                               std::optional<QString> previewBase64_)
    : id(std::move(id_)), fileName(std::move(fileName_)), mimeType(std::move(mimeType_)),
      base64Data(std::move(base64Data_)), previewBase64(std::move(previewBase64_)) {}

ChatAttachment ChatAttachment::make(std::optional<QString> fileName, QString mimeType, QString base64Data,
                                    std::optional<QString> previewBase64) {
    return ChatAttachment(text::makeUUIDString(), std::move(fileName), std::move(mimeType), std::move(base64Data),
                          std::move(previewBase64));
}

size_t qHash(const ChatAttachment &a, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, a.id);
    seed = combine(seed, a.fileName.has_value());
    if (a.fileName) seed = combine(seed, *a.fileName);
    seed = combine(seed, a.mimeType);
    seed = combine(seed, a.base64Data);
    seed = combine(seed, a.previewBase64.has_value());
    if (a.previewBase64) seed = combine(seed, *a.previewBase64);
    return seed;
}

QString encodeAttachmentList(const QList<ChatAttachment> &list) {
    text::OrderedJson arr = text::OrderedJson::array();
    for (const auto &a : list) {
        text::OrderedJson o = text::OrderedJson::object();
        o["id"] = a.id.toStdString();
        if (a.fileName) o["fileName"] = a.fileName->toStdString();
        o["mimeType"] = a.mimeType.toStdString();
        o["base64Data"] = a.base64Data.toStdString();
        if (a.previewBase64) o["previewBase64"] = a.previewBase64->toStdString();
        arr.push_back(std::move(o));
    }
    return QString::fromStdString(text::writeCompactJson(arr));
}

std::optional<QList<ChatAttachment>> decodeAttachmentListStrict(const QByteArray &utf8) {
    auto json = text::parseJson(utf8);
    if (!json || !json->is_array()) return std::nullopt;
    QList<ChatAttachment> out;
    out.reserve(qsizetype(json->size()));
    auto required = [](const text::Json &o, const char *key) -> std::optional<QString> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    // Missing and null both mean absent; any other non-string fails the whole list.
    auto optional = [](const text::Json &o, const char *key, bool &ok) -> std::optional<QString> {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) {
            ok = false;
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };
    for (const auto &e : *json) {
        if (!e.is_object()) return std::nullopt;
        auto id = required(e, "id");
        auto mime = required(e, "mimeType");
        auto data = required(e, "base64Data");
        if (!id || !mime || !data) return std::nullopt;
        bool ok = true;
        auto fileName = optional(e, "fileName", ok);
        auto preview = optional(e, "previewBase64", ok);
        if (!ok) return std::nullopt;
        out.push_back(ChatAttachment(*id, fileName, *mime, *data, preview));
    }
    return out;
}

QList<ChatAttachment> decodeAttachmentList(const std::optional<QString> &text) {
    if (!text) return {};
    return decodeAttachmentListStrict(text->toUtf8()).value_or(QList<ChatAttachment>{});
}

LazyAttachments::LazyAttachments(std::optional<QString> json) : m_json(std::move(json)) {}

QList<ChatAttachment> LazyAttachments::value() {
    QMutexLocker locker(&m_lock);
    if (m_decoded) return *m_decoded;
    m_decodeCount.fetch_add(1, std::memory_order_relaxed);
    m_decoded = decodeAttachmentList(m_json);
    return *m_decoded;
}

AttachmentFileReader::Outcome AttachmentFileReader::readSync(const QString &path, qint64 maxBytes) {
    if (maxBytes < 0) maxBytes = 0;
    QByteArray native = QFile::encodeName(path);
    // Non-blocking open, so a FIFO without a writer cannot hang us before the type check.
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Outcome::unreadable();
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Outcome::unreadable();
    if (st.st_size > maxBytes) return Outcome::oversized();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // Read at most one byte past the limit: enough to notice a file that grew.
    const qint64 cap = maxBytes + 1;
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(cap, std::max<qint64>(st.st_size, 0) + 1)));
    qint64 got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got >= cap) break;
            bytes.resize(qsizetype(std::min<qint64>(cap, std::max<qint64>(got * 2, 4096))));
        }
        ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Outcome::unreadable();
        }
        if (n == 0) break;
        got += n;
    }
    if (got > maxBytes) return Outcome::oversized();
    bytes.resize(qsizetype(got));
    return Outcome::data(std::move(bytes));
}

QCoro::Task<AttachmentFileReader::Outcome> AttachmentFileReader::read(QString path, qint64 maxBytes) {
    // A thread of its own per read: a slow disk or a stalled network mount never holds up the
    // caller or a shared pool, and the hand-over goes through our own channel.
    auto [sender, stream] = async::AsyncChannel<Outcome>::make();
    std::thread([sender = std::move(sender), path, maxBytes] {
        sender.send(readSync(path, maxBytes));
        sender.finish();
    }).detach();
    auto outcome = co_await stream.next();
    co_return outcome.value_or(Outcome::unreadable());
}

}  // namespace pellix::store
