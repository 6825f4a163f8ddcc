// The watcher over real inotify and real trees.
#include "knowledge/folderwatcher.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace pellix::knowledge;
using namespace std::chrono_literals;

namespace {

// The watched root lies one level below the temporary directory, so tests can move trees in and
// out of it by renaming within one file system. The callback captures the fixture and only counts,
// and the counter is atomic so that the thread a call arrives on does not matter.
struct FolderWatcherTest : ::testing::Test {
    QTemporaryDir dir;
    QString root;
    std::shared_ptr<FolderWatchHub> hub = FolderWatchHub::make(150ms);
    std::atomic<int> calls{0};

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath(QStringLiteral("watched"));
        ASSERT_TRUE(QDir().mkpath(root));
    }
    // Makes missing parent folders first, so a single put can cause several events. The ASSERT
    // leaves only this function; the calling test is marked as failed but runs on.
    static void put(const QString &path, const QByteArray &bytes = "x") {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString at(const QString &relative) const { return QDir(root).filePath(relative); }
    std::unique_ptr<FolderWatcher> watch(FolderWatchHub::Options options = {}) {
        return hub->watch(root, std::move(options), [this] { ++calls; });
    }
    // Runs the action and waits for a call after it; false when none came.
    bool calledAfter(const std::function<void()> &action, std::chrono::milliseconds limit = 5s) {
        // The count is taken before the action so that a quick call is not missed. A late call for
        // an earlier change would count too, which is why tests settle first.
        const int before = calls.load();
        action();
        return test::runUntil([&] { return calls.load() > before; }, limit);
    }
    // 400 ms is well over the hub's 150 ms, so calls still owed for earlier changes arrive before
    // the next step.
    void settle() { test::spinFor(400ms); }
};

TEST_F(FolderWatcherTest, ADeepNewFileIsAChangeButEarlierOnesAreNot) {
    put(at("a/b/c/old.md"));
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    settle();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(calledAfter([&] { put(at("a/b/c/new.md")); }));
    // One watch for each folder and none for files: the root, a, a/b and a/b/c.
    EXPECT_EQ(hub->watchCount(), 4);
}

TEST_F(FolderWatcherTest, NewAndMovedFoldersAreWatchedWhole) {
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    // A tree made elsewhere and moved in: its deepest folder is watched at once.
    put(dir.filePath("elsewhere/x/y/seed.md"));
    // The rename reports only the top folder to its new parent. The folders x and y come without
    // events of their own, so the hub has to walk the tree to find them.
    ASSERT_TRUE(calledAfter([&] { QDir().rename(dir.filePath("elsewhere"), at("moved")); }));
    settle();
    EXPECT_TRUE(calledAfter([&] { put(at("moved/x/y/later.md")); }));

    // Renamed inside the tree: still watched under its new name.
    settle();
    // inotify watches stay with the folder, not with its name, so the paths the hub keeps for them
    // must be brought up to date.
    ASSERT_TRUE(calledAfter([&] { QDir().rename(at("moved"), at("renamed")); }));
    settle();
    EXPECT_TRUE(calledAfter([&] { put(at("renamed/x/y/again.md")); }));

    // Moved out of the tree: what happens there is no longer this folder's business.
    settle();
    ASSERT_TRUE(calledAfter([&] { QDir().rename(at("renamed"), dir.filePath("gone")); }));
    settle();
    const int before = calls.load();
    // A watch left on the moved folder would still report this write, so the hub must drop the
    // watches of the whole subtree.
    put(dir.filePath("gone/x/y/outside.md"));
    settle();
    EXPECT_EQ(calls.load(), before);
    // Only the root is left; the moved folder, x and y have all been released.
    EXPECT_EQ(hub->watchCount(), 1);
}

TEST_F(FolderWatcherTest, HiddenExcludedAndOwnFoldersAreNotWatched) {
    put(at(".git/objects/x"));
    put(at("node_modules/pkg/index.js"));
    put(at("data/store/default.store"));
    put(at("docs/a.md"));
    FolderWatchHub::Options options;
    // The first pattern matches only what is below node_modules; the second matches the folder
    // itself.
    options.exclusionPatterns = {QStringLiteral("node_modules/**"), QStringLiteral("node_modules")};
    options.neverBelow = {at("data")};
    auto watcher = watch(options);
    ASSERT_TRUE(watcher);
    EXPECT_EQ(hub->watchCount(), 2);  // the root and docs
    settle();
    // The first three writes land in folders without a watch. The hidden .swap.md lies directly in
    // the watched root, so its event does arrive and has to be filtered out.
    for (const char *path : {".git/objects/y", "node_modules/pkg/more.js", "data/store/default.store-wal", ".swap.md"})
        put(at(QString::fromLatin1(path)));
    settle();
    EXPECT_EQ(calls.load(), 0);
    // Shows that the watcher is working, so the zero above comes from filtering and not from a
    // dead watch.
    EXPECT_TRUE(calledAfter([&] { put(at("docs/b.md")); }));
}

TEST_F(FolderWatcherTest, AnOverflowIsAChange) {
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    QFile limits(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const int queued = limits.readAll().trimmed().toInt();
    // Also catches text that is not a number, which toInt turns into 0.
    ASSERT_GT(queued, 0);
    // While the hub is paused the events pile up in the kernel's queue. With a limit of 16384, for
    // example, the loop makes 8292 files and at least 16584 events, more than the queue can hold.
    hub->setPaused(true);
    settle();
    // Each new file queues at least two events (created, closed after writing).
    for (int i = 0; i < queued / 2 + 100; ++i) put(at(QStringLiteral("f%1").arg(i)));
    const int before = calls.load();
    hub->setPaused(false);
    EXPECT_TRUE(test::runUntil([&] { return hub->overflowCount() > 0 && calls.load() > before; }));
}

TEST_F(FolderWatcherTest, TheRootRemovedIsAChange) {
    put(at("sub/a.md"));
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    settle();
    // The folder alone, its insides already gone: only the root's own events tell.
    QFile::remove(at("sub/a.md"));
    // rmdir removes only empty folders, so the file goes first, then sub, and the root last.
    QDir().rmdir(at("sub"));
    settle();
    EXPECT_TRUE(calledAfter([&] { QDir().rmdir(root); }));
    // The watch may be released after the call has been made, so the count is waited for.
    EXPECT_TRUE(test::runUntil([&] { return hub->watchCount() == 0; }));
}

TEST_F(FolderWatcherTest, ABurstGivesFewCallsAndADroppedWatcherNone) {
    hub = FolderWatchHub::make(500ms);
    auto watcher = watch();
    ASSERT_TRUE(watcher);
    const auto start = std::chrono::steady_clock::now();
    int writes = 0;
    while (std::chrono::steady_clock::now() - start < 1200ms) {
        // Twenty names are used in turn, so after the first twenty writes the burst consists of
        // rewriting existing files.
        put(at(QStringLiteral("burst%1.md").arg(writes % 20)), QByteArray::number(writes));
        ++writes;
        std::this_thread::sleep_for(5ms);
    }
    test::spinFor(700ms);
    // The pauses between writes are far below 500 ms. A delay restarted by each write would give a
    // single call after the burst, so two or more show that calls also fall due while it goes on.
    // The upper bound shows that the writes are merged.
    EXPECT_GE(calls.load(), 2);
    EXPECT_LE(calls.load(), 5);
    EXPECT_GT(writes, 50);

    // Dropping the returned pointer ends the watch. The 800 ms wait below exceeds the hub's 500
    // ms, so a call still pending would be noticed.
    watcher.reset();
    const int after = calls.load();
    put(at("late.md"));
    test::spinFor(800ms);
    EXPECT_EQ(calls.load(), after);
}

TEST_F(FolderWatcherTest, TheWatchLimitIsReported) {
    put(at("a/x"));
    put(at("b/x"));
    FolderWatchHub::Options options;
    // The tree has three folders, the root, a and b, so a limit of 2 cannot cover it. The watcher
    // is still created and reports the shortfall itself.
    options.watchLimit = 2;
    auto watcher = watch(options);
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(watcher->limitReached());
    // Zero is not a limit of no watches: the same tree is then covered without reaching a limit.
    options.watchLimit = 0;
    auto other = hub->watch(root, options, [] {});
    EXPECT_FALSE(other->limitReached());
    // a/x is a file, and only a folder can be watched.
    EXPECT_EQ(hub->watch(at("a/x"), {}, [] {}), nullptr);
}

}  // namespace
