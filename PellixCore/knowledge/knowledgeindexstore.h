#pragma once

#include "knowledge/watchedfolder.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>
#include <vector>

namespace pellix::knowledge {

// SHA-256 fed in pieces; hex() gives the 64 lower-case digits.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher &) = delete;
    ContentHasher &operator=(const ContentHasher &) = delete;
    void add(const char *data, qsizetype size);
    QString hex();

private:
    void *m_context;
};

// The watched folders' records, one compact JSON file per folder ("<id>.json") in one
// directory. No cache: every call goes to the disk. Safe to copy and use on any thread;
// callers serialise the saves of one folder.
class KnowledgeIndexStore {
public:
    // A file of the directory that could not be read as a record; shown, never deleted.
    struct Unreadable {
        QString fileName;
        QString reason;
        bool operator==(const Unreadable &) const = default;
    };
    struct Loaded {
        std::vector<WatchedFolder> folders;  // oldest addedAt first
        std::vector<Unreadable> unreadable;
    };

    explicit KnowledgeIndexStore(QString directory) : m_directory(std::move(directory)) {}
    const QString &directory() const { return m_directory; }

    // "knowledge-index" beside the store file at storePath.
    static QString defaultDirectory(const QString &storePath);

    std::expected<void, QString> save(const WatchedFolder &folder) const;
    std::optional<WatchedFolder> load(const QString &id) const;
    // Every record whose file name matches its id; temporaries left by a crash are removed.
    Loaded loadAll() const;
    void remove(const QString &id) const;

    // SHA-256 of a file's bytes as 64 lower-case hex digits, read in 1 MiB pieces.
    static std::expected<QString, QString> contentHash(const QString &path);

    // The file format: one line, members in name order, "/" written as "\/".
    static QByteArray encode(const WatchedFolder &folder);
    static std::expected<WatchedFolder, QString> decode(const QByteArray &bytes);
    static QString timeText(const QDateTime &time);

private:
    QString fileFor(const QString &id) const;
    QString m_directory;
};

}  // namespace pellix::knowledge
