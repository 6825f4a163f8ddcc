#pragma once

#include "worksync/workrunview.h"

#include <mutex>
#include <vector>

namespace pellix::worksync {

// Where the channel keeps the run views it received. Never fails; any thread.
class WorkViewStoring {
public:
    virtual ~WorkViewStoring() = default;
    virtual std::vector<WorkRunView> load() = 0;
    virtual void save(const std::vector<WorkRunView> &views) = 0;
};

class MemoryWorkViewStore final : public WorkViewStoring {
public:
    std::vector<WorkRunView> load() override;
    void save(const std::vector<WorkRunView> &views) override;

private:
    std::mutex m_lock;
    std::vector<WorkRunView> m_views;
};

// One canonical JSON array in a private file: the views are another computer's decrypted runs.
class WorkFileViewStore final : public WorkViewStoring {
public:
    // 50 views of 65,536 bytes fit; anything larger is not a file this store wrote.
    static constexpr qint64 maxFileBytes = 4 * 1024 * 1024;

    // "Pellix-Work-Sync/views.json" under the application support folder.
    static QString defaultPath();

    explicit WorkFileViewStore(QString path) : m_path(std::move(path)) {}
    std::vector<WorkRunView> load() override;
    void save(const std::vector<WorkRunView> &views) override;
    const QString &path() const { return m_path; }

private:
    QString m_path;
    std::mutex m_lock;
};

}  // namespace pellix::worksync
