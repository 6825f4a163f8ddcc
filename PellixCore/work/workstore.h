#pragma once

#include "work/workrecord.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <vector>

namespace pellix::work {

// Work mode's files under one folder: "projects.json", and per run "runs"/id/"run.json" with
// its undo copies ("snapshots"/change id ".bin") and diffs ("diffs"/change id ".txt"). Folders
// 0700, files 0600, written whole through a rename. No cache: every load reads the disk.
// Usable from any thread; one lock serialises the operations that write or load records.
class WorkStore {
public:
    explicit WorkStore(QString directory) : m_directory(std::move(directory)) {}
    static QString defaultDirectory();
    const QString &directory() const { return m_directory; }

    // Newest first; damaged records and stray names are passed over.
    std::vector<WorkRun> loadRuns() const;
    std::optional<WorkRun> loadRun(const QString &id) const;
    void saveRun(const WorkRun &run) const;
    void deleteRun(const QString &id) const;
    std::vector<WorkProject> loadProjects() const;
    void saveProjects(const std::vector<WorkProject> &projects) const;
    void wipe() const;

    // Empty for an id the store refuses.
    QString snapshotURL(const QString &runId, const QString &changeId) const;
    QString diffURL(const QString &runId, const QString &changeId) const;
    std::expected<void, QString> writeSnapshot(const QString &runId, const QString &changeId, const QByteArray &data) const;
    std::optional<QByteArray> readSnapshot(const QString &runId, const QString &changeId) const;
    // The snapshot name under which a forced undo keeps the person's newer version.
    static QString asideCopyId(const QString &changeId) { return changeId + QStringLiteral("-aaaa"); }
    bool hasSnapshot(const QString &runId, const QString &changeId) const;
    std::int64_t snapshotBytes(const QString &runId) const;
    void writeDiff(const QString &runId, const QString &changeId, const QString &text) const;
    std::optional<QString> readDiff(const QString &runId, const QString &changeId) const;

    // Hexadecimal digits (full-width ones too) and "-", at most 64. An id whose form is empty or
    // differs from it is refused by every operation: an empty form would name "runs" itself, and
    // two such ids could share a folder.
    static QString folderSafe(const QString &id);
    static bool isAcceptedId(const QString &id);

private:
    QString runFolder(const QString &runId) const;
    QString m_directory;
    mutable std::mutex m_lock;
};

}  // namespace pellix::work
