#pragma once

#include "knowledge/knowledgeindexstore.h"
#include "knowledge/watchedfolder.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::knowledge {

class KnowledgeBaseService;

// Keeps a watched folder's knowledge base in step with the folder: lists it, drops what is
// gone, embeds only new and changed files and notes why everything else was left out. The
// record is the only memory between scans. Store work on the main thread; listing, reading,
// hashing and text extraction on the pool.
class IncrementalIndexer {
public:
    struct Limits {
        qint64 maxFileBytes = 25 * 1024 * 1024;
        int maxFiles = 5000;
        int checkpointEvery = 20;
    };

    struct Skipped {
        QString path;
        QString reason;
        bool operator==(const Skipped &) const = default;
    };

    struct Report {
        int added = 0;
        int updated = 0;
        int removed = 0;
        int unchanged = 0;
        std::vector<Skipped> skipped;
        bool cancelled = false;
        std::optional<QString> error;  // only when the folder can't be reached
        double duration = 0;
        qint64 totalChunks = 0;
        bool cloudBlocked = false;
    };

    struct Progress {
        int done = 0;
        int total = 0;
        QString currentPath;
        bool operator==(const Progress &) const = default;
    };

    struct DiskFile {
        QString relativePath;
        qint64 size = 0;
        QDateTime modifiedAt;
    };

    struct Listing {
        std::vector<DiskFile> files;  // sorted by relative path
        std::vector<Skipped> skipped;
        // Folders that could not be listed ("" for the root): what was indexed below them stays.
        QStringList unlisted;
    };

    struct Services {
        std::shared_ptr<KnowledgeBaseService> knowledge;
        QPointer<store::ModelContext> context;
        std::optional<KnowledgeIndexStore> store;
        // Asked before every save of the record; none: always. A forgotten folder's scan says no.
        std::function<bool()> maySave;
        std::function<QDateTime()> now;  // none: the system clock
        // Seams for tests (root may read everything): whether a folder can be listed, a file read.
        std::function<bool(const QString &relativePath)> canList;
        std::function<bool(const QString &relativePath)> canRead;
    };

    struct Outcome {
        WatchedFolder folder;
        Report report;
    };

    static inline const QString inaccessible = QStringLiteral("The folder is no longer accessible. Remove it and add it again.");

    // One scan of the folder; never fails: every problem is in the report and the record.
    static QCoro::Task<Outcome> scan(WatchedFolder folder, Services services, Limits limits,
                                     std::function<void(const Progress &)> progress, std::stop_token stop);

    // Deletes the folder's knowledge base with its chunks, and its index file.
    static void forget(const WatchedFolder &folder, const Services &services);

    // The folder's regular files under its exclusions and the limits, in sorted order. Links
    // are never followed and nothing outside the root is opened. Blocking; any thread.
    static Listing enumerateFiles(const QString &root, const QStringList &exclusionPatterns, qint64 maxFileBytes,
                                  int maxFiles, const std::function<bool(const QString &)> &canList = {});

    // Opens a path below an open folder without following any link; -1 when it can't.
    static int openBeneath(int rootFd, const QString &relativePath, int flags);

    static QString skippedLine(const Skipped &s) { return s.path + QStringLiteral(" \u2014 ") + s.reason; }
};

}  // namespace pellix::knowledge
