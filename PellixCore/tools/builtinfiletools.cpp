/*
 * Reads, writes and lists text files inside a single folder and answers in JSON, with failures as
 * an "error" entry. Reading and writing both pass the given name through resolveAIFileURL first
 * and work on the path it returns. That step cleans the name, resolves links and compares the
 * result with the folder's real location. The folder itself is looked up, and created if need be,
 * on each call.
 */
#include "tools/builtinfiletools.h"

#include "platform/regularfile.h"
#include "toolsafety/toolresultjson.h"
#include "tools/builtinjson.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>

#include <unistd.h>

namespace pellix::tools {

using text::Json;

namespace {
// The slash keeps a sibling with the same beginning out: for base "/d/AIFiles", "/d/AIFiles/a" is
// within and "/d/AIFiles2/a" is not.
bool within(const QString &path, const QString &base) {
    return path == base || path.startsWith(base + QLatin1Char('/'));
}

// Up to limit bytes from fd; nothing when a read fails.
std::optional<QByteArray> readUpTo(int fd, qint64 limit) {
    // The buffer starts uninitialised, so it has to be cut to the bytes really read before it is
    // returned.
    QByteArray bytes(limit, Qt::Uninitialized);
    qint64 got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(limit - got));
        // A signal can interrupt a read before it delivers anything; that is retried and does not
        // count as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}
}  // namespace

QString BuiltInFileTools::aiFilesDirectory() const {
    if (m_override) {
        QDir().mkpath(*m_override);
        return *m_override;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = QDir(documents).filePath(QStringLiteral("AIFiles"));
    if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    return folder;
}

std::optional<QString> BuiltInFileTools::resolveAIFileURL(const QString &fileName) const {
    const QString folder = aiFilesDirectory();
    // Compared by real location, so a folder reached through a link still works.
    QString base = QFileInfo(folder).canonicalFilePath();
    // The canonical path is empty when the folder does not exist, for example because it could not
    // be created.
    if (base.isEmpty()) base = QDir::cleanPath(QDir(folder).absolutePath());
    // Cleaning folds ".." before the comparison: "a/../b" becomes base/b, while "../x" lands
    // beside the folder and is refused. A leading "/" merely doubles the slash, which cleaning
    // removes.
    const QString candidate = QDir::cleanPath(base + QLatin1Char('/') + fileName);
    if (!within(candidate, base)) return std::nullopt;

    // The deepest part that exists is resolved; a link in it must not lead outside.
    QString existing = candidate;
    QString rest;
    // Walks up to the deepest existing part and collects the remainder. For "a/b.txt" with no "a",
    // rest grows to "/b.txt" and then "/a/b.txt", and the walk ends at base. exists() follows
    // links and is false for a dangling one, so the link test stops the walk there instead of
    // taking the link for a free name.
    while (existing != base && !QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty()) return std::nullopt;  // a dangling link
    const QString resolved = real + rest;
    if (!within(resolved, base)) return std::nullopt;
    return resolved;
}

QString BuiltInFileTools::readFile(const QString &fileName) const {
    const auto path = resolveAIFileURL(fileName);
    if (!path) return QStringLiteral("{\"error\": \"Invalid file name\"}");
    // A missing file, a failed open or read and invalid UTF-8 share this message.
    const QString unreadable = ToolResultJSON::encode(
        Json{{"error", (QStringLiteral("File not found or not readable as text: ") + fileName).toStdString()}});
    // Not through a link at the last step: the name was resolved already, so one there now
    // was planted since.
    struct stat info {};
    const platform::FileDescriptor file = platform::openRegularFileForReading(*path, platform::LastLink::refuse, info);
    if (!file.isOpen()) return unreadable;
    if (info.st_size > maxReadBytes) {
        return ToolResultJSON::encode(Json{{"error", (QStringLiteral("File is too large to read: ") + fileName +
                                                      QStringLiteral(" (the limit is 1 MB)")).toStdString()}});
    }
    // Asking for one byte over the limit shows whether the file grew after its size was taken:
    // 1048577 bytes back means too much.
    const std::optional<QByteArray> read = readUpTo(file.get(), maxReadBytes + 1);
    if (!read || read->size() > maxReadBytes) return unreadable;
    const QByteArray &bytes = *read;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    // Bytes that are not valid UTF-8 fail the whole read, so no replacement characters are passed
    // off as the file's content.
    if (utf8.hasError()) return unreadable;
    return plainJSON(Json{{"fileName", fileName.toStdString()}, {"content", text.toStdString()}});
}

QString BuiltInFileTools::writeFile(const QString &fileName, const QString &content) const {
    const auto path = resolveAIFileURL(fileName);
    if (!path) return QStringLiteral("{\"error\": \"Invalid file name\"}");
    auto failed = [](const QString &why) {
        return ToolResultJSON::encode(Json{{"error", (QStringLiteral("Failed to write file: ") + why).toStdString()}});
    };
    const QFileInfo existing(*path);
    if (existing.isDir()) return failed(QStringLiteral("the name is a folder"));
    // A pipe, socket or device at the name is left alone rather than replaced.
    if (existing.exists() && !existing.isFile()) return failed(QStringLiteral("the name is not a regular file"));
    // Folders below the base are not created here, so "a/b.txt" needs "a" to exist.
    if (!QFileInfo(QFileInfo(*path).absolutePath()).isDir()) return failed(QStringLiteral("the folder does not exist"));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the earlier content as it was.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly)) return failed(file.errorString());
    // The result needs no check here, since commit() fails after a write error.
    file.write(content.toUtf8());
    if (!file.commit()) return failed(file.errorString());
    return ToolResultJSON::encode(Json{{"status", "written"}, {"fileName", fileName.toStdString()}});
}

QString BuiltInFileTools::listDirectory() const {
    QDir dir(aiFilesDirectory());
    if (!dir.exists() || !QFileInfo(dir.absolutePath()).isReadable()) return QStringLiteral("{\"files\": []}");
    Json files = Json::array();
    // Hidden entries, folders and special files are listed too, in no set order; whatever is not a
    // file gets size 0.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                    QDir::Unsorted))
        files.push_back({{"name", entry.fileName().toStdString()}, {"sizeBytes", entry.isFile() ? entry.size() : 0}});
    return plainJSON(Json{{"files", files}});
}

}  // namespace pellix::tools
