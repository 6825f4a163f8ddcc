// The coordinator over real folders, real inotify, a real store and the hashing embedder.
#include "knowledgefixture.h"

#include "knowledge/knowledgeindexcoordinator.h"
#include "support/qtprinters.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

using namespace pellix;
using namespace pellix::knowledge;
using namespace std::chrono_literals;
using pellix::knowledge::test::KnowledgeFixture;

namespace {

// The watched tree has its own temporary directory, apart from the one for the index files, so
// writing the index does not raise events in the watched folder. Tests change deps first and then
// call make().
struct CoordinatorTest : KnowledgeFixture {
    QTemporaryDir tree;
    QString root;
    std::shared_ptr<KnowledgeBaseService> kb;
    std::unique_ptr<KnowledgeIndexCoordinator> coordinator;
    QStringList notified;
    int scansStarted = 0;
    QSet<QString> scanningBefore;
    KnowledgeIndexCoordinator::Dependencies deps;

    // The base SetUp comes first, since the store context, the embedder and `dir` used below
    // belong to it.
    void SetUp() override {
        KnowledgeFixture::SetUp();
        root = tree.filePath(QStringLiteral("Notes"));
        QDir().mkpath(root);
        kb = std::shared_ptr<KnowledgeBaseService>(makeKnowledge());
        deps.directory = dir.filePath(QStringLiteral("knowledge-index"));
        deps.knowledge = kb;
        deps.embedding = embedder;
        // A change on disk passes two waits, 100 ms in the watcher hub and then the coordinator's
        // debounce. Tests that wait for silence must outlast both.
        deps.watchers = FolderWatchHub::make(100ms);
        deps.debounce = 100ms;
        deps.onFolderChanged = [this](const QString &id) { notified.append(id); };
    }
    void TearDown() override {
        // The callbacks write to members of this fixture that are destroyed before the
        // coordinator, so its work has to be finished here.
        if (coordinator) pellix::test::await(coordinator->quiesce());
    }
    // Without start() the coordinator has no store context, which is the state one test below
    // needs.
    void make(bool started = true) {
        coordinator = std::make_unique<KnowledgeIndexCoordinator>(deps);
        // The signal also comes for progress within a scan, so a scan is counted only when its
        // folder was not in the map at the last signal. A follow-up is therefore counted only if
        // the folder leaves the map in between.
        QObject::connect(coordinator.get(), &KnowledgeIndexCoordinator::changed, [this] {
            for (const QString &id : coordinator->scanning().keys())
                if (!scanningBefore.contains(id)) ++scansStarted;
            const auto keys = coordinator->scanning().keys();
            scanningBefore = QSet<QString>(keys.begin(), keys.end());
        });
        if (started) coordinator->start(*context);
    }
    void put(const QString &relative, const QByteArray &bytes) {
        const QString path = QDir(root).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // Both times are set an hour back, so the file does not look freshly written. This has to
        // follow close(), since a later flush of buffered bytes would set the modification time to
        // now.
        struct timespec t[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0);
    }
    void idle() { pellix::test::await(coordinator->waitUntilIdle()); }
    // Returns a value, so it can't use ASSERT. After a failure the test goes on with an empty
    // folder, and its later checks fail too.
    WatchedFolder added() {
        auto f = coordinator->addFolder(root, embedding::EmbeddingProvider::local);
        EXPECT_TRUE(f.has_value());
        return f.value_or(WatchedFolder{});
    }
    QString indexFile(const QString &id) const { return QDir(deps.directory).filePath(id + QStringLiteral(".json")); }
};

TEST_F(CoordinatorTest, AddingAFolderMakesItsBaseRecordAndFirstScan) {
    put(QStringLiteral("plan.md"), "the plan");
    make();
    const WatchedFolder f = added();
    EXPECT_NE(f.id, f.knowledgeBaseId);
    EXPECT_TRUE(isCanonicalUUID(f.id));
    const auto base = store::liveModel<store::KnowledgeBase>(*context, f.knowledgeBaseId);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->name(), "Notes");
    // The index file, the running scan and the watch are there as soon as addFolder returns,
    // before the test waits for the scan.
    EXPECT_TRUE(QFile::exists(indexFile(f.id)));
    EXPECT_TRUE(coordinator->isScanning(f.id));
    EXPECT_TRUE(coordinator->isWatched(f.id));
    idle();
    EXPECT_EQ(coordinator->lastReports().value(f.id).added, 1);
    EXPECT_EQ(notified, QStringList{f.id});
    EXPECT_EQ(coordinator->totalIndexedFiles(), 1);
    EXPECT_EQ(coordinator->folderForKnowledgeBase(f.knowledgeBaseId)->id, f.id);
    EXPECT_FALSE(coordinator->folderForKnowledgeBase(QStringLiteral("other")).has_value());
    // A new store object reads the record from disk, so this checks what was saved and not what
    // the coordinator holds in memory.
    EXPECT_EQ(KnowledgeIndexStore(deps.directory).load(f.id)->files.keys(), QStringList{"plan.md"});

    // An unchanged rescan announces nothing.
    coordinator->rescan(f.id);
    idle();
    // Still the one notice from the first scan.
    EXPECT_EQ(notified.size(), 1);
}

TEST_F(CoordinatorTest, TheNewBasesProviderFollowsTheBackgroundCloudRule) {
    struct Case {
        embedding::CloudPolicy policy;
        embedding::EmbeddingProvider asked;
        const char *provider;
    };
    // The cloud provider is used only when both flags are set; with one alone the base falls back
    // to "local". A provider that does not use the cloud is kept whatever the flags say.
    const std::vector<Case> cases = {
        {{false, false}, embedding::EmbeddingProvider::openai, "local"},
        {{true, false}, embedding::EmbeddingProvider::openai, "local"},
        {{true, true}, embedding::EmbeddingProvider::openai, "openai"},
        {{false, false}, embedding::EmbeddingProvider::contextual, "contextual"},
    };
    make();
    for (const auto &c : cases) {
        // Changed after the coordinator was made, so the policy has to be read when a folder is
        // added.
        policy = c.policy;
        const auto f = coordinator->addFolder(root, c.asked);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(store::liveModel<store::KnowledgeBase>(*context, f->knowledgeBaseId)->embeddingProvider(), c.provider);
        coordinator->forget(f->id);
    }
}

TEST_F(CoordinatorTest, RequestsDuringAScanGiveOneFollowUp) {
    put(QStringLiteral("a.md"), "a");
    make();
    const auto f = added();
    idle();
    scansStarted = 0;
    coordinator->rescan(f.id);
    coordinator->rescan(f.id);
    coordinator->rescan(f.id);
    idle();
    // The first request starts a scan at once. The other two arrive while it runs and are merged
    // into a single follow-up, so three requests give two scans.
    EXPECT_EQ(scansStarted, 2);
    // An unknown id is ignored and leaves no entry behind.
    coordinator->rescan(QStringLiteral("no such folder"));
    EXPECT_TRUE(coordinator->scanning().isEmpty());
}

TEST_F(CoordinatorTest, ExclusionsEditedDuringAScanAreKept) {
    for (int i = 0; i < 5; ++i) put(QStringLiteral("n%1.md").arg(i), KnowledgeFixture::textOf(3).toUtf8());
    put(QStringLiteral("x.tmp"), "temporary");
    make();
    const auto f = added();
    // No idle() comes before this, so the first scan is still under way. When it ends it must not
    // write its older copy of the record over the new patterns. Patterns are trimmed and blank
    // ones dropped, so three entries become one.
    coordinator->setExclusions({QStringLiteral("  *.tmp\t"), QString(), QStringLiteral(" \t ")}, f.id);
    idle();
    EXPECT_EQ(coordinator->folder(f.id)->exclusionPatterns, QStringList{"*.tmp"});
    EXPECT_EQ(KnowledgeIndexStore(deps.directory).load(f.id)->exclusionPatterns, QStringList{"*.tmp"});
    // The file is left out even though the scan began before the pattern was set.
    EXPECT_FALSE(coordinator->folder(f.id)->files.contains("x.tmp"));
}

TEST_F(CoordinatorTest, AFolderForgottenMidScanStaysForgotten) {
    // Enough files that a loaded machine still sees the scan under way.
    for (int i = 0; i < 60; ++i) put(QStringLiteral("n%1.md").arg(i), KnowledgeFixture::textOf(3).toUtf8());
    make();
    const auto f = added();
    // Waits until one file is done, so that forget() comes when there are already chunks to remove
    // and more files to go.
    ASSERT_TRUE(pellix::test::runUntil([&] {
        const auto s = coordinator->scanning().value(f.id);
        return s.progress && s.progress->done >= 1;
    }));
    coordinator->rescan(f.id);  // a follow-up that must never run
    coordinator->forget(f.id);
    // Checked twice: forget() removes the file at once, and the scan that is still winding down
    // must not write it again.
    EXPECT_FALSE(QFile::exists(indexFile(f.id)));
    idle();
    EXPECT_FALSE(QFile::exists(indexFile(f.id)));
    EXPECT_FALSE(store::liveModel<store::KnowledgeBase>(*context, f.knowledgeBaseId));
    EXPECT_TRUE(chunksOf(f.knowledgeBaseId).empty());
    EXPECT_TRUE(coordinator->folders().empty());
    EXPECT_TRUE(coordinator->scanning().isEmpty());
    EXPECT_FALSE(coordinator->lastReports().contains(f.id));
}

TEST_F(CoordinatorTest, AChangeOnDiskIsDebouncedIntoOneScan) {
    deps.debounce = 600ms;  // longer than the burst below
    make();
    const auto f = added();
    idle();
    scansStarted = 0;
    notified.clear();
    // Ten files about 20 ms apart take some 200 ms, well within the debounce of 600 ms, so each
    // change restarts or joins the same wait.
    for (int i = 0; i < 10; ++i) {
        put(QStringLiteral("new%1.md").arg(i), "fresh words");
        pellix::test::spinFor(20ms);
    }
    ASSERT_TRUE(pellix::test::runUntil([&] { return !notified.isEmpty(); }));
    idle();
    // 800 ms is longer than the watcher's 100 and the debounce of 600 together, so a second scan
    // would have begun by now and would be counted.
    pellix::test::spinFor(800ms);
    idle();
    EXPECT_EQ(scansStarted, 1);
    EXPECT_EQ(coordinator->folder(f.id)->files.size(), 10);
    EXPECT_EQ(notified.first(), f.id);
}

TEST_F(CoordinatorTest, QuiesceAndForgetCancelAPendingDebounce) {
    make();
    const auto f = added();
    idle();
    scansStarted = 0;
    // Called directly, so the test does not depend on when the system reports a change. The 300 ms
    // that follow are three times the debounce.
    coordinator->scheduleDebouncedRescan(f.id);
    pellix::test::await(coordinator->quiesce());
    pellix::test::spinFor(300ms);
    EXPECT_EQ(scansStarted, 0);
    EXPECT_TRUE(coordinator->scanning().isEmpty());
    // Quiescing stops pending and running work only: the folder stays watched and its last report
    // is kept.
    EXPECT_TRUE(coordinator->isWatched(f.id));
    EXPECT_TRUE(coordinator->lastReports().contains(f.id));

    coordinator->scheduleDebouncedRescan(f.id);
    coordinator->forget(f.id);
    pellix::test::spinFor(300ms);
    EXPECT_EQ(scansStarted, 0);
    // A change told after the folder went finds nothing to scan.
    coordinator->scheduleDebouncedRescan(f.id);
    pellix::test::spinFor(300ms);
    EXPECT_EQ(scansStarted, 0);
}

TEST_F(CoordinatorTest, WithoutTheStoreNothingScansAndAFailedRecordTakesItsBaseAlong) {
    // Not started, so there is no store in which to make the base, and the call is refused.
    make(false);
    EXPECT_FALSE(coordinator->addFolder(root, embedding::EmbeddingProvider::local).has_value());

    // The index directory can't be made: the base made for the folder goes again.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    // An ordinary file takes the place of the parent directory, so creating the index directory
    // fails even for a user whom permissions would not stop.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    deps.directory = dir.filePath(QStringLiteral("blocked/knowledge-index"));
    make();
    const auto result = coordinator->addFolder(root, embedding::EmbeddingProvider::local);
    EXPECT_FALSE(result.has_value());
    auto bases = context->fetch(store::FetchDescriptor<store::KnowledgeBase>());
    ASSERT_TRUE(bases.has_value());
    // The base is created before the folder's record is saved. When the save fails it has to be
    // removed, or an empty base without a folder would remain.
    EXPECT_TRUE(bases->empty());
    EXPECT_TRUE(coordinator->folders().empty());
}

TEST_F(CoordinatorTest, AFolderTheSystemCantWatchWholeIsRescannedWhenTheAppComesForward) {
    put(QStringLiteral("a/x.md"), "x");
    put(QStringLiteral("b/y.md"), "y");
    // The root, a and b make three directories, one more than may be watched.
    deps.watchLimit = 2;
    make();
    const auto f = added();
    idle();
    EXPECT_TRUE(coordinator->watchLimitReached(f.id));
    scansStarted = 0;
    // Changes in an unwatched directory raise no event, so coming to the front is the moment to
    // look for them.
    coordinator->applicationActivated();
    idle();
    EXPECT_EQ(scansStarted, 1);
}

TEST_F(CoordinatorTest, RescanIfStaleHonoursItsInterval) {
    make();
    const auto f = added();
    idle();
    scansStarted = 0;
    // The scan made by adding the folder does not count towards the interval, so this first call
    // still scans. The second comes within the interval and does nothing, which leaves one scan.
    coordinator->rescanIfStale(600);
    idle();
    coordinator->rescanIfStale(600);
    idle();
    EXPECT_EQ(scansStarted, 1);
    EXPECT_EQ(coordinator->folder(f.id)->id, f.id);
}

}  // namespace
