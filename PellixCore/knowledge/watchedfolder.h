#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pellix::knowledge {

// The index state of one file of a watched folder.
struct IndexedFileState {
    qint64 size = 0;
    QDateTime modifiedAt;
    QString contentHash;  // SHA-256, 64 lower-case hex digits
    qint64 chunkCount = 0;
    QDateTime indexedAt;

    bool operator==(const IndexedFileState &) const = default;
};

// Glob patterns compiled once: "**" crosses "/", "*" and "?" do not; a pattern without "/" is
// tested against the last component alone. Case-insensitive, anchored at both ends.
class ExclusionMatcher {
public:
    explicit ExclusionMatcher(const QStringList &patterns);
    bool matches(const QString &relativePath) const;
    static QString expressionFor(const QString &pattern);

private:
    struct Compiled {
        QRegularExpression expression;
        bool wholePath = false;
        // ASCII text the target must start and end with (letter case aside): most paths are
        // turned away without running the expression.
        QString prefix, suffix;
    };
    std::vector<Compiled> m_patterns;
};

// A folder on disk whose documents feed one knowledge base, with the state of every indexed
// file keyed by its path inside the folder ("a/b.md").
struct WatchedFolder {
    QString id;
    QByteArray bookmark;
    QString displayPath;
    QString knowledgeBaseId;
    QStringList exclusionPatterns;
    QDateTime addedAt;
    std::optional<QDateTime> lastScanStartedAt;
    std::optional<QDateTime> lastScanFinishedAt;
    QStringList lastScanSkipped;
    std::optional<QString> lastScanError;
    QMap<QString, IndexedFileState> files;

    bool operator==(const WatchedFolder &) const = default;
    // Equal in everything but the two scan times: a scan that found nothing new changed nothing.
    bool sameBesideScanTimes(const WatchedFolder &other) const;

    static const QStringList &defaultExclusions();

    QString folderName() const;
    qsizetype indexedFileCount() const { return files.size(); }
    qint64 indexedChunkCount() const;
    bool isExcluded(const QString &relativePath) const;

    // The bookmark of a folder here: its path, the id of its file system and its inode. Fails
    // (with the reason) when the path is not a directory.
    static std::optional<QByteArray> makeBookmark(const QString &folderPath, QString *error = nullptr);
    // The folder's path when it is still a directory on the file system it was on (a drive's
    // empty mount point is not); nothing otherwise. Access needs no starting here.
    std::optional<QString> resolveURL() const;
};

// Whether text is a UUID in its canonical 8-4-4-4-12 hexadecimal form.
bool isCanonicalUUID(const QString &text);
// Whether a key is a clean relative path: components joined by "/", none empty, "." or "..".
bool isCleanRelativePath(const QString &path);

}  // namespace pellix::knowledge
