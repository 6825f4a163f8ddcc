#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace pellix::knowledge {

class FolderWatchHub;

// Tells its owner that something changed somewhere below one folder; which files changed is
// the indexer's to find. Calls come on the hub's reader thread, never two at once, never
// after the watcher is gone.
class FolderWatcher {
public:
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher &) = delete;
    FolderWatcher &operator=(const FolderWatcher &) = delete;

    // The system's limit on watches was reached: some folders below are not watched.
    bool limitReached() const;

private:
    friend class FolderWatchHub;
    struct Entry;
    FolderWatcher(std::shared_ptr<FolderWatchHub> hub, std::shared_ptr<Entry> entry);
    std::shared_ptr<FolderWatchHub> m_hub;
    std::shared_ptr<Entry> m_entry;
};

// One inotify instance for every watched folder, with one reader thread: a watch on every
// directory of each tree (hidden, excluded and the application's own folders left out), new
// and moved-in trees watched whole, an overflow taken as a change everywhere, and bursts
// gathered: the first change after a quiet spell is told at once, later ones at most once per
// latency.
class FolderWatchHub : public std::enable_shared_from_this<FolderWatchHub> {
public:
    struct Options {
        QStringList exclusionPatterns;
        QStringList neverBelow;  // absolute folders whose insides are never watched
        int watchLimit = 0;      // for tests: more watches fail as the system's limit does (0: none)
    };

    static std::shared_ptr<FolderWatchHub> make(std::chrono::milliseconds latency = std::chrono::milliseconds(2000));
    ~FolderWatchHub();

    // A running watcher of path, or none when path is no folder or inotify is unavailable.
    std::unique_ptr<FolderWatcher> watch(const QString &path, Options options, std::function<void()> onChange);

    // For tests: the reader stops reading, so the kernel's queue can overflow.
    void setPaused(bool paused);
    int overflowCount() const { return m_overflows.load(); }
    int watchCount() const;

private:
    struct Private;
    friend class FolderWatcher;
    explicit FolderWatchHub(std::chrono::milliseconds latency);
    void run();
    void forget(const std::shared_ptr<FolderWatcher::Entry> &entry);

    std::unique_ptr<Private> d;
    std::atomic<int> m_overflows{0};
};

}  // namespace pellix::knowledge
