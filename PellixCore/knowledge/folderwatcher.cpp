/*
 * Watches whole folder trees through one shared inotify instance and tells each folder's owner
 * that something changed. The reader thread loops in run(): it polls, hands each kernel event to
 * handle, which marks entries as pending or in need of a resync, then rebuilds stale trees and
 * calls the owners whose latency has passed. The hub's lock covers the entries and watch maps,
 * each entry's callLock its callback, and run() lets go of the first before it takes the second.
 * Watchers share ownership of the hub, so it lives at least as long as they do.
 */
#include "knowledge/folderwatcher.h"

#include "knowledge/watchedfolder.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcWatcher, "pellix.knowledge.watcher")

namespace pellix::knowledge {

namespace {
using Clock = std::chrono::steady_clock;
// IN_ONLYDIR and IN_DONT_FOLLOW refuse files and symbolic links. Every watch uses this one mask,
// so adding a directory again for a second entry does not change what the first one hears.
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;
}  // namespace

struct FolderWatcher::Entry {
    QString root;
    ExclusionMatcher excluded;
    QStringList neverBelow;
    int watchLimit = 0;
    std::function<void()> onChange;
    // onChange must not destroy its own watcher, whose destructor would take this lock on the same
    // thread.
    std::mutex callLock;  // held while onChange runs; the watcher's end waits for it
    bool alive = true;    // under callLock
    // Under the hub's lock:
    std::map<int, QString> watches;  // wd -> directory path inside the folder
    bool pending = false;
    // The paths in watches may be stale; run() rebuilds them once it has read the batch of events.
    bool resync = false;
    Clock::time_point lastTold{};
    // Atomic since limitReached() reads it without the hub's lock.
    std::atomic<bool> limitReached{false};

    Entry(QString r, const FolderWatchHub::Options &o, std::function<void()> f)
        : root(std::move(r)), excluded(o.exclusionPatterns), neverBelow(o.neverBelow), watchLimit(o.watchLimit), onChange(std::move(f)) {}

    // Exclusion patterns apply below the root and not to the root itself, while neverBelow can
    // rule out the root too. The slash in the prefix test keeps /data/apple from matching
    // /data/app.
    bool skipsDirectory(const QString &relative) const {
        if (!relative.isEmpty() && excluded.matches(relative)) return true;
        const QString absolute = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
        for (const QString &own : neverBelow)
            if (absolute == own || absolute.startsWith(own + QLatin1Char('/'))) return true;
        return false;
    }
};

struct FolderWatchHub::Private {
    std::chrono::milliseconds latency;
    int inotify = -1;
    int wake = -1;
    std::thread reader;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<FolderWatcher::Entry>> entries;
    // inotify gives one descriptor per directory, so entries whose folders overlap share it, and
    // the watch lasts while one of them is in the set. The raw pointers hold because forget()
    // takes an entry out of here before the entry goes.
    std::map<int, std::set<FolderWatcher::Entry *>> byWatch;
    bool stopping = false;
    std::atomic<bool> paused{false};

    // Watches every directory of the tree below relative (itself included). Under lock.
    void addTree(FolderWatcher::Entry &e, const QString &relative) {
        std::deque<QString> pending{relative};
        while (!pending.empty()) {
            const QString dir = std::move(pending.front());
            pending.pop_front();
            if (e.skipsDirectory(dir)) continue;
            const QString absolute = dir.isEmpty() ? e.root : e.root + QLatin1Char('/') + dir;
            const QByteArray path = QFile::encodeName(absolute);
            const bool overLimit = e.watchLimit > 0 && int(e.watches.size()) >= e.watchLimit;
            // A set watchLimit takes the same path as the kernel's limit: with a value of 2 the
            // root and one folder are watched, and the third attempt sets limitReached and ends
            // the walk.
            const int wd = overLimit ? (errno = ENOSPC, -1) : ::inotify_add_watch(inotify, path.constData(), watchMask);
            if (wd < 0) {
                if (errno == ENOSPC) {
                    e.limitReached = true;
                    return;
                }
                continue;
            }
            e.watches[wd] = dir;
            byWatch[wd].insert(&e);
            // Listed only after the watch is in place: a folder made in between is listed here,
            // reported as an event, or both, and a second add just gets the same descriptor.
            DIR *listing = ::opendir(path.constData());
            if (!listing) continue;
            while (const dirent *entry = ::readdir(listing)) {
                if (entry->d_name[0] == '.') continue;  // hidden, "." and ".."
                struct stat info {};
                if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
                    continue;
                const QString name = QFile::decodeName(entry->d_name);
                pending.push_back(dir.isEmpty() ? name : dir + QLatin1Char('/') + name);
            }
            ::closedir(listing);
        }
    }

    void dropWatch(FolderWatcher::Entry &e, int wd) {
        e.watches.erase(wd);
        auto it = byWatch.find(wd);
        if (it == byWatch.end()) return;
        it->second.erase(&e);
        // The kernel's watch goes only with its last owner. After IN_IGNORED it is already gone
        // and the removal call just fails.
        if (it->second.empty()) {
            byWatch.erase(it);
            ::inotify_rm_watch(inotify, wd);
        }
    }

    // After a move inside the tree the paths of its watches are stale: walk it again and let
    // go of the watches that no longer lie below it. Under lock.
    void resync(FolderWatcher::Entry &e) {
        // Claims are let go first, but the emptied sets stay in byWatch. addTree then gets the
        // same descriptors back for directories still in the tree and files them under their
        // present paths: after a move from a/x to b/x, descriptor 7 goes from a/x to b/x. What
        // nobody claimed again is removed at the end.
        const auto before = e.watches;
        for (const auto &[wd, dir] : before) {
            auto it = byWatch.find(wd);
            if (it != byWatch.end()) it->second.erase(&e);
        }
        e.watches.clear();
        addTree(e, QString());
        for (const auto &[wd, dir] : before) {
            if (e.watches.count(wd)) continue;
            auto it = byWatch.find(wd);
            if (it != byWatch.end() && it->second.empty()) {
                byWatch.erase(it);
                ::inotify_rm_watch(inotify, wd);
            }
        }
    }

    void handle(const inotify_event &event, int &overflows) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost, new folders among them perhaps: everything changed.
            ++overflows;
            for (auto &e : entries) {
                e->pending = true;
                e->resync = true;
            }
            return;
        }
        const auto it = byWatch.find(event.wd);
        if (it == byWatch.end()) return;
        // Copied because dropWatch can change or erase the set during the loop.
        const std::set<FolderWatcher::Entry *> owners = it->second;
        const QString name = event.len ? QFile::decodeName(event.name) : QString();
        for (FolderWatcher::Entry *e : owners) {
            const auto w = e->watches.find(event.wd);
            if (w == e->watches.end()) continue;
            const QString dir = w->second;
            if (event.mask & IN_IGNORED) {
                dropWatch(*e, event.wd);
                if (dir.isEmpty()) e->pending = true;  // the root itself went
                continue;
            }
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // A subfolder's going is also reported, by name, through its parent's watch; the
                // root has no parent within the entry, so it is marked here.
                if (dir.isEmpty()) e->pending = true;  // removed, moved away or unmounted
                if (event.mask & IN_MOVE_SELF) e->resync = true;
                continue;
            }
            if (name.startsWith(QLatin1Char('.'))) continue;
            const QString relative = dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
            if (!name.isEmpty() && e->excluded.matches(relative)) continue;
            if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) addTree(*e, relative);
            // The moved folder's watches follow it in the kernel wherever it went, so the tree
            // must be walked again to rename or drop them.
            if ((event.mask & IN_ISDIR) && (event.mask & IN_MOVED_FROM)) e->resync = true;
            e->pending = true;
        }
    }
};

FolderWatcher::FolderWatcher(std::shared_ptr<FolderWatchHub> hub, std::shared_ptr<Entry> entry)
    : m_hub(std::move(hub)), m_entry(std::move(entry)) {}

FolderWatcher::~FolderWatcher() {
    {
        // Waits for a call under way; none starts after this.
        std::lock_guard guard(m_entry->callLock);
        m_entry->alive = false;
    }
    m_hub->forget(m_entry);
}

bool FolderWatcher::limitReached() const { return m_entry->limitReached.load(); }

std::shared_ptr<FolderWatchHub> FolderWatchHub::make(std::chrono::milliseconds latency) {
    std::shared_ptr<FolderWatchHub> hub(new FolderWatchHub(latency));
    if (hub->d->inotify < 0 || hub->d->wake < 0) return hub;
    // The thread holds a plain pointer, as a shared one would keep the hub alive for good. The
    // destructor joins the thread, so the pointer stays valid.
    hub->d->reader = std::thread([raw = hub.get()] { raw->run(); });
    return hub;
}

FolderWatchHub::FolderWatchHub(std::chrono::milliseconds latency) : d(std::make_unique<Private>()) {
    d->latency = latency;
    d->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    d->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->inotify < 0) qCWarning(lcWatcher, "inotify is not available: %s", std::strerror(errno));
}

FolderWatchHub::~FolderWatchHub() {
    {
        std::lock_guard guard(d->lock);
        d->stopping = true;
    }
    // Without this write the reader could sleep in poll without end and the join would never
    // return. The descriptors are closed only once the reader has stopped using them.
    if (d->wake >= 0) {
        const uint64_t one = 1;
        (void)::write(d->wake, &one, sizeof one);
    }
    if (d->reader.joinable()) d->reader.join();
    if (d->inotify >= 0) ::close(d->inotify);
    if (d->wake >= 0) ::close(d->wake);
}

std::unique_ptr<FolderWatcher> FolderWatchHub::watch(const QString &path, Options options, std::function<void()> onChange) {
    if (d->inotify < 0 || !d->reader.joinable()) return nullptr;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    auto entry = std::make_shared<FolderWatcher::Entry>(QDir::cleanPath(path), options, std::move(onChange));
    {
        // Held for the whole walk, so the reader sees the entry complete or not at all; events
        // meanwhile wait in the kernel's queue.
        std::lock_guard guard(d->lock);
        d->addTree(*entry, QString());
        // Not even the root is watched, so there is nothing to undo. When the limit was reached a
        // watcher is still handed out, and limitReached() tells of it.
        if (entry->watches.empty() && !entry->limitReached) {
            return nullptr;
        }
        d->entries.push_back(entry);
    }
    return std::unique_ptr<FolderWatcher>(new FolderWatcher(shared_from_this(), std::move(entry)));
}

void FolderWatchHub::forget(const std::shared_ptr<FolderWatcher::Entry> &entry) {
    std::lock_guard guard(d->lock);
    // A copy, since dropWatch erases from the entry's own map.
    const auto watches = entry->watches;
    for (const auto &[wd, dir] : watches) d->dropWatch(*entry, wd);
    std::erase(d->entries, entry);
}

void FolderWatchHub::setPaused(bool paused) {
    d->paused = paused;
    const uint64_t one = 1;
    (void)::write(d->wake, &one, sizeof one);
}

int FolderWatchHub::watchCount() const {
    std::lock_guard guard(d->lock);
    return int(d->byWatch.size());
}

void FolderWatchHub::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard guard(d->lock);
            if (d->stopping) return;
            const auto now = Clock::now();
            for (const auto &e : d->entries)
                if (e->pending) {
                    const auto due = e->lastTold + d->latency;
                    // The cast cuts off fractions, so 1 is added: 1.4 ms left gives 2, where 1
                    // would wake the loop before the entry is due.
                    const int wait = due <= now ? 0 : int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1);
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
        }
        const bool paused = d->paused.load();
        pollfd fds[2] = {{d->wake, POLLIN, 0}, {d->inotify, short(paused ? 0 : POLLIN), 0}};
        if (paused) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            // Reading resets the counter; left alone it would make every later poll return at
            // once.
            uint64_t count = 0;
            (void)::read(d->wake, &count, sizeof count);
        }
        std::vector<std::shared_ptr<FolderWatcher::Entry>> due;
        {
            std::lock_guard guard(d->lock);
            if (d->stopping) return;
            int overflows = 0;
            if (!paused && (fds[1].revents & POLLIN)) {
                for (;;) {
                    const ssize_t n = ::read(d->inotify, buffer, sizeof buffer);
                    // The descriptor does not block, so an emptied queue ends the loop here.
                    if (n <= 0) break;
                    for (ssize_t at = 0; at < n;) {
                        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                        d->handle(*event, overflows);
                        at += ssize_t(sizeof(inotify_event) + event->len);
                    }
                }
            }
            m_overflows += overflows;
            const auto now = Clock::now();
            for (const auto &e : d->entries) {
                if (e->resync) {
                    e->resync = false;
                    d->resync(*e);
                }
                // With a latency of 2000 ms and a call at 0, changes at 100 and 1500 are told
                // together at about 2000.
                if (e->pending && now >= e->lastTold + d->latency) {
                    e->pending = false;
                    e->lastTold = now;
                    due.push_back(e);
                }
            }
        }
        // The hub's lock is free here, so onChange may call watch(). It runs on the reader thread,
        // and a long one delays the reading of events and the calls for every folder.
        for (const auto &e : due) {
            std::lock_guard guard(e->callLock);
            if (e->alive && e->onChange) e->onChange();
        }
    }
}

}  // namespace pellix::knowledge
