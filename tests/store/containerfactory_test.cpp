/*
 * Drives the container factory through its injected environment and judges it by what reaches that
 * environment: which paths are opened, how long it pauses, what it logs and which hooks run. The
 * opener records each call and then either returns a scripted error or opens a real store in a
 * temporary folder, so retries, relocation and the memory fallback run without a broken disk.
 * Path, copy and probe cases are steered by switches on the scripted file manager. Several tests
 * build two or more factories over the same folder, one standing for each launch of the app. The
 * last test swaps the fixture for the live environment, with only defaults and secrets kept in
 * memory.
 */
#include "containerfixture.h"

#include "platform/paths.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/predicate.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

using namespace pellix::store;
using pellix::store::test::ScriptedFileManager;

namespace {

// One entry for each call to the fixture's opener, in call order, failed attempts and the
// in-memory one included; the position in the list also decides which scripted failure applies.
struct OpenCall {
    StoreConfiguration configuration;
    bool withMigrationPlan;
};

class FactoryTest : public ::testing::Test {
protected:
    // Must stay ahead of fm: members are initialised in declaration order and fm's initialiser
    // reads dir.path(). Being destroyed after fm, the folder also outlives it.
    QTemporaryDir dir;
    std::shared_ptr<ScriptedFileManager> fm = std::make_shared<ScriptedFileManager>(dir.path());
    std::shared_ptr<pellix::platform::InMemoryDefaults> defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    // Held while the opener appends to calls and derives its index, so that the two stay in step
    // if factory calls overlap.
    std::mutex mutex;
    std::vector<OpenCall> calls;
    std::vector<std::chrono::milliseconds> sleeps;
    QStringList logs;
    int seeded = 0, secretMigrations = 0, sweeps = 0;
    // Scripted failures for the on-disk attempts, in order; after them the real store opens.
    std::vector<ContainerOpenError> failures;
    // Fails every on-disk attempt with a general "disk I/O error" and takes precedence over
    // failures; in-memory configurations still open.
    bool failAlways = false;

    // The hooks capture this, so a factory built from the result must not be used after the
    // fixture is gone. All factories of one test write into the same records, so counts add up
    // across them unless the test clears them.
    PellixModelContainerFactory::Environment environment() {
        PellixModelContainerFactory::Environment env;
        env.fileManager = fm;
        env.defaults = defaults;
        env.opener = [this](const StoreConfiguration &c, bool plan)
            -> std::expected<std::shared_ptr<ModelContainer>, ContainerOpenError> {
            // Taken under the lock but used after it, so the real open does not run with the mutex
            // held.
            size_t index;
            {
                std::lock_guard g(mutex);
                calls.push_back({c, plan});
                index = calls.size() - 1;
            }
            // The index counts all recorded calls, successful ones too. With two scripted
            // failures, calls 0 and 1 fail and call 2 opens for real (2 < 2 is false). A test that
            // scripts new failures after earlier opens must therefore clear calls first.
            if (!c.inMemory && (failAlways || index < failures.size()))
                return std::unexpected(failAlways ? ContainerOpenError{ContainerOpenError::Kind::other, "disk I/O error"}
                                                  : failures[index]);
            return openStoreContainer(c, plan);
        };
        // Notes the requested pause and returns at once, so retry tests can check the durations
        // without waiting for them.
        env.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        env.log = [this](const QString &line) { logs << line; };
        env.seedTrust = [this](const auto &) { ++seeded; };
        env.migrateSecrets = [this](const auto &) { ++secretMigrations; };
        env.sweepOrphans = [this](const auto &) { ++sweeps; };
        return env;
    }

    QString ownStore() const { return QDir(fm->own()).filePath(QStringLiteral("default.store")); }
    QString sharedStore() const { return QDir(fm->shared()).filePath(QStringLiteral("default.store")); }

    // A failed ASSERT returns from this helper alone and the calling test goes on; it also
    // requires the void return type.
    static void saveThread(const std::shared_ptr<ModelContainer> &container, const QString &title) {
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        auto t = ChatThread::make();
        t->setTitle(title);
        (*ctx)->insert(t);
        ASSERT_TRUE((*ctx)->save().has_value());
    }
    // A failed fetch gives an empty list, just as an empty store does. No sort order is requested,
    // so the callers compare stores that hold a single thread.
    static QStringList titles(const std::shared_ptr<ModelContainer> &container) {
        auto ctx = container->makeContext();
        QStringList out;
        if (auto rows = (*ctx)->fetch(FetchDescriptor<ChatThread>()))
            for (auto &t : *rows) out << t->title();
        return out;
    }
};

// The error kind for which the factory is expected to try another folder, as opposed to the plain
// retry that the kind "other" gets.
const ContainerOpenError cannotCreate{ContainerOpenError::Kind::cannotCreateStore, "cannot create"};

TEST_F(FactoryTest, FiveFailedAttemptsThenInMemoryStoreWithFlag) {
    failAlways = true;
    PellixModelContainerFactory factory(environment());
    auto shared = factory.sharedAppContainer(true);
    ASSERT_TRUE(shared.container);
    EXPECT_TRUE(shared.didFallBackToInMemoryStore);
    EXPECT_TRUE(factory.isUsingInMemoryFallback());
    // Five attempts on disk plus the one in memory. The last succeeds even with failAlways set,
    // because the opener fails on-disk configurations only.
    ASSERT_EQ(calls.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(calls[i].configuration.inMemory) << i;
    EXPECT_TRUE(calls[5].configuration.inMemory);
    EXPECT_TRUE(calls[5].withMigrationPlan);
    // Four pauses for five attempts: they lie between attempts, and none follows the fifth before
    // the memory store is opened.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(300)));
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_TRUE(logs.last().startsWith(QStringLiteral("⚠️ CRITICAL: ModelContainer creation failed after 5 attempts: disk I/O error.")))
        << logs.last().toStdString();
    // The two hooks differ on the fallback: trust is not seeded into the temporary store, while
    // the secret migration still runs.
    EXPECT_EQ(seeded, 0);
    EXPECT_EQ(secretMigrations, 1);
    EXPECT_FALSE(factory.sweepOrphanedImagesIfSafe());
    EXPECT_EQ(sweeps, 0);
    // The fallback is usable and lies in no folder of the user's.
    saveThread(shared.container, QStringLiteral("scratch"));
    EXPECT_FALSE(shared.container->path().startsWith(dir.path()));
    EXPECT_FALSE(QFileInfo::exists(sharedStore()));
}

TEST_F(FactoryTest, CannotCreateRelocatesOnceAndRetriesAtOnce) {
    // Call 0 fails at the shared path and call 1 at the relocated one; call 2 is past the script
    // and opens the store there.
    failures = {cannotCreate, cannotCreate};
    PellixModelContainerFactory factory(environment());
    auto opened = factory.makeSharedContainer(false, sharedStore());
    ASSERT_FALSE(opened.didFallBackToInMemoryStore);
    ASSERT_EQ(calls.size(), 3u);
    const QString relocated = QDir(fm->support()).filePath(QStringLiteral("default.store"));
    EXPECT_EQ(calls[0].configuration.path, sharedStore());
    EXPECT_EQ(calls[1].configuration.path, relocated);
    EXPECT_EQ(calls[2].configuration.path, relocated) << "a second such error relocates no further";
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)})
        << "no pause after the relocation, one after the second error";
    EXPECT_EQ(opened.container->path(), relocated);
    EXPECT_TRUE(logs.first().startsWith(QStringLiteral("⚠️ App Group store failed to open")));
    EXPECT_EQ(logs.last(), QStringLiteral("ModelContainer opened. usingCloudKit=false (cloudKitSyncEnabled=false, "
                                          "iCloudAccountAvailable=false, recoveredOutsideAppGroup=true)"));
}

TEST_F(FactoryTest, RelocationFolderThatCannotBeMadeCountsAsOrdinaryFailure) {
    failures = {cannotCreate, cannotCreate};
    // With this folder refused, the first error cannot lead to a relocation, so both errors are
    // followed by a pause and all three attempts use the original path.
    fm->failCreate.insert(fm->support());
    PellixModelContainerFactory factory(environment());
    auto opened = factory.makeSharedContainer(false, sharedStore());
    ASSERT_EQ(calls.size(), 3u);
    for (const auto &c : calls) EXPECT_EQ(c.configuration.path, sharedStore());
    EXPECT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(opened.container->path(), sharedStore());
    // The flag is true here although the store was opened at its shared path, so it must not be
    // read as telling where the store lies.
    EXPECT_TRUE(logs.last().endsWith(QStringLiteral("recoveredOutsideAppGroup=true)")));
}

TEST_F(FactoryTest, CannotCreateOnExistingStoreOrWithoutUrlIsRetriedInPlace) {
    struct Case {
        const char *name;
        bool existing;
        bool withUrl;
    };
    for (const auto &c : {Case{"existing store", true, false}, Case{"no store url", false, false}}) {
        SCOPED_TRACE(c.name);
        // Needed for the second case: the first leaves two calls behind, so the next open would
        // get index 2, the single scripted failure at index 0 would never apply, and no retry
        // would be seen.
        calls.clear();
        sleeps.clear();
        failures = {cannotCreate};
        if (c.existing) {
            // Really opening the path puts a store file there for the factory to find. The handle
            // goes out of scope before the factory runs.
            auto made = ModelContainer::open(sharedStore());
            ASSERT_TRUE(made.has_value());
        }
        PellixModelContainerFactory factory(environment());
        auto opened = factory.makeSharedContainer(false, c.existing ? std::optional(sharedStore()) : std::nullopt);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].configuration.path, calls[0].configuration.path);
        EXPECT_EQ(sleeps.size(), 1u);
    }
}

TEST_F(FactoryTest, MigrationPlanOnlyForExistingStore) {
    PellixModelContainerFactory factory(environment());
    // makeSharedContainer does not cache, so each of these three calls reaches the opener. The
    // first is run for its side effect as well: it creates the file that makes the second see an
    // existing store.
    factory.makeSharedContainer(false, sharedStore());
    factory.makeSharedContainer(false, sharedStore());
    factory.makeSharedContainer(false, std::nullopt);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].withMigrationPlan) << "new installation";
    EXPECT_TRUE(calls[1].withMigrationPlan) << "the store exists now";
    EXPECT_TRUE(calls[2].withMigrationPlan) << "automatic place counts as existing";
}

TEST_F(FactoryTest, SecondCallReturnsCachedPairWithoutOpeningAgain) {
    PellixModelContainerFactory factory(environment());
    auto first = factory.sharedAppContainer(true);
    // Passes the opposite argument on purpose: once a pair is cached the argument has no effect,
    // and neither seeding nor secret migration runs again.
    auto second = factory.sharedAppContainer(false);
    EXPECT_EQ(first.container, second.container);
    EXPECT_EQ(second.didFallBackToInMemoryStore, false);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(seeded, 1);
    EXPECT_EQ(secretMigrations, 1);
    EXPECT_EQ(first.container->path(), sharedStore());
    EXPECT_FALSE(factory.isMirroringToCloudKit());
    EXPECT_EQ(logs.last(), QStringLiteral("ModelContainer opened. usingCloudKit=false (cloudKitSyncEnabled=true, "
                                          "iCloudAccountAvailable=false, recoveredOutsideAppGroup=false)"));
}

TEST_F(FactoryTest, ConcurrentFirstCallersShareOneContainer) {
    std::atomic<int> opens{0};
    auto env = environment();
    env.opener = [&](const StoreConfiguration &c, bool plan) {
        ++opens;
        // Keeps the first open busy long enough for the other threads to arrive while it is
        // running; without the pause they might simply find a finished container, and a missing
        // lock could go unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return openStoreContainer(c, plan);
    };
    PellixModelContainerFactory factory(env);
    std::vector<std::shared_ptr<ModelContainer>> got(6);
    std::vector<std::thread> threads;
    // got has its full size before the threads start and each thread writes its own element, so
    // the results need no lock. The index is captured by value because the loop changes it while
    // threads run.
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = factory.sharedAppContainer(true).container; });
    for (auto &t : threads) t.join();
    EXPECT_EQ(opens.load(), 1);
    for (const auto &c : got) EXPECT_EQ(c, got[0]);
    EXPECT_EQ(fm->operations().filter(QStringLiteral("write")).size(), 1) << "the location is computed once";
}

TEST_F(FactoryTest, RejectedProbeUsesOwnLocationWithoutCopy) {
    {
        auto old = ModelContainer::open(ownStore());
        ASSERT_TRUE(old.has_value());
        saveThread(*old, QStringLiteral("mine"));
    }
    fm->failProbeWrite = true;
    PellixModelContainerFactory factory(environment());
    EXPECT_EQ(factory.platformStoreURL(), ownStore());
    EXPECT_TRUE(fm->operations().filter(QStringLiteral("copy")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(sharedStore()));
    EXPECT_EQ(ScriptedFileManager::entries(fm->shared()), QStringList{}) << "no probe left behind";
    // Reading the title back shows that the old store itself is opened in place, not a new empty
    // one beside it.
    auto shared = factory.sharedAppContainer(false);
    EXPECT_EQ(titles(shared.container), QStringList{QStringLiteral("mine")});
}

TEST_F(FactoryTest, NoSharedContainerUsesOwnLocation) {
    fm->hasSharedContainer = false;
    PellixModelContainerFactory factory(environment());
    EXPECT_EQ(factory.platformStoreURL(), ownStore());
    // Only the URL was asked for and nothing opened yet, so the folder has to exist by the time
    // the URL is returned.
    EXPECT_TRUE(QFileInfo(fm->own()).isDir());
}

TEST_F(FactoryTest, FailedCopyKeepsOldStoreAndRetriesAtNextLaunch) {
    {
        auto old = ModelContainer::open(ownStore());
        ASSERT_TRUE(old.has_value());
        saveThread(*old, QStringLiteral("history"));
    }
    fm->failCopyEnding = QStringLiteral("default.store");
    {
        // The factory keeps its first result, so a launch is modelled by a factory of its own; the
        // block ends it, and its container, before the next launch tries the copy again.
        PellixModelContainerFactory launch(environment());
        auto shared = launch.sharedAppContainer(true);
        EXPECT_EQ(shared.container->path(), ownStore());
        EXPECT_EQ(titles(shared.container), QStringList{QStringLiteral("history")});
        EXPECT_FALSE(QFileInfo::exists(sharedStore())) << "no empty store may hide the user's data";
    }
    fm->failCopyEnding.clear();
    // A new factory works the location out afresh. Now that the copy succeeds, the store opens in
    // the shared folder with the old thread in it.
    PellixModelContainerFactory next(environment());
    auto shared = next.sharedAppContainer(true);
    EXPECT_EQ(shared.container->path(), sharedStore());
    EXPECT_EQ(titles(shared.container), QStringList{QStringLiteral("history")});
}

TEST_F(FactoryTest, SweepOnlyForExistingStoreAtItsNormalPlace) {
    {
        PellixModelContainerFactory unopened(environment());
        EXPECT_FALSE(unopened.sweepOrphanedImagesIfSafe());
    }
    {
        // Leaves a store file behind when the block ends, which is what turns the next factory's
        // open into one of an existing store.
        PellixModelContainerFactory fresh(environment());
        fresh.sharedAppContainer(true);
        EXPECT_FALSE(fresh.sweepOrphanedImagesIfSafe()) << "a store created just now";
    }
    {
        failures = {};
        calls.clear();
        PellixModelContainerFactory existing(environment());
        existing.sharedAppContainer(true);
        EXPECT_TRUE(existing.sweepOrphanedImagesIfSafe());
    }
    EXPECT_EQ(sweeps, 1);
    // The file must go first: a cannot-create error on an existing store is retried in place, and
    // this case needs the relocation. Clearing calls then lets the scripted failure hit the next
    // attempt.
    QFile::remove(sharedStore());
    calls.clear();
    failures = {cannotCreate};
    PellixModelContainerFactory relocated(environment());
    relocated.sharedAppContainer(true);
    EXPECT_FALSE(relocated.sweepOrphanedImagesIfSafe()) << "after a relocation";
    EXPECT_EQ(sweeps, 1);
}

TEST_F(FactoryTest, SecondContainerOnSameFileSeesSavedRows) {
    PellixModelContainerFactory factory(environment());
    auto app = factory.sharedAppContainer(true);
    saveThread(app.container, QStringLiteral("from the app"));
    // Goes past the cached pair and opens a second container while the first is still held, as two
    // users of one file would.
    auto widget = factory.makeSharedContainer(false, sharedStore());
    EXPECT_NE(widget.container, app.container);
    EXPECT_EQ(titles(widget.container), QStringList{QStringLiteral("from the app")});
}

TEST(ICloudSyncSettingsTest, SwitchIsOnUntilStoredAndTextsClaimNoSync) {
    pellix::platform::InMemoryDefaults defaults;
    // Nothing is stored yet, and a missing value counts as on; off has to be written explicitly.
    EXPECT_TRUE(ICloudSyncSettings::isEnabled(defaults));
    ICloudSyncSettings::setEnabled(defaults, false);
    EXPECT_FALSE(ICloudSyncSettings::isEnabled(defaults));
    EXPECT_EQ(defaults.value(QStringLiteral("icloudSyncEnabled")), QVariant(false));
    ICloudSyncSettings::setEnabled(defaults, true);
    EXPECT_TRUE(ICloudSyncSettings::isEnabled(defaults));
    for (const QString &text : {ICloudSyncSettings::explanation(), ICloudSyncSettings::offExplanation()}) {
        EXPECT_FALSE(text.contains(QStringLiteral("iCloud"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("not available"))) << text.toStdString();
    }
}

TEST_F(FactoryTest, SwitchOffTurnsMirroringRequestOff) {
    ICloudSyncSettings::setEnabled(*defaults, false);
    PellixModelContainerFactory factory(environment());
    // The argument is true while the stored switch is off. The log and the configuration both come
    // out false, so the argument does not override the switch.
    factory.sharedAppContainer(true);
    EXPECT_TRUE(logs.last().contains(QStringLiteral("(cloudKitSyncEnabled=false,")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].configuration.mirroring);
}

}  // namespace

namespace {

// The live environment end to end: an older store in the own folder moves into the shared
// folder, where the store layer's default path finds it.
TEST(LiveFactoryTest, CopiesOwnStoreIntoSharedFolderAndOpensIt) {
    QTemporaryDir root;
    const QByteArray previous = qgetenv("PELLIX_DATA_ROOT");
    // Has to be set before any data path is worked out, since both the old store's path below and
    // the live environment are meant to resolve inside the temporary root.
    qputenv("PELLIX_DATA_ROOT", root.path().toUtf8());
    {
        const QString own = QDir(pellix::platform::DataFolders::applicationSupport()).filePath("Pellix/default.store");
        {
            auto old = ModelContainer::open(own);
            ASSERT_TRUE(old.has_value());
            auto ctx = (*old)->makeContext();
            auto t = ChatThread::make();
            t->setTitle(QStringLiteral("kept"));
            (*ctx)->insert(t);
            ASSERT_TRUE((*ctx)->save().has_value());
        }
        auto env = PellixModelContainerFactory::Environment::live(
            std::make_shared<pellix::platform::MCPSecretStore>(std::make_shared<pellix::test::MemorySecrets>()));
        // Replaces the live defaults, so the outcome does not depend on settings stored on the
        // machine and the test writes none there.
        env.defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
        PellixModelContainerFactory factory(env);
        auto shared = factory.sharedAppContainer(true);
        EXPECT_FALSE(shared.didFallBackToInMemoryStore);
        EXPECT_EQ(shared.container->path(), ModelContainer::defaultStorePath());
        auto ctx = shared.container->makeContext();
        auto rows = (*ctx)->fetch(FetchDescriptor<ChatThread>());
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0]->title(), QStringLiteral("kept"));
        EXPECT_TRUE(QFileInfo::exists(own)) << "the old store stays";
        pellix::test::spinFor(std::chrono::milliseconds(20));  // lets the posted secret migration run
    }
    qputenv("PELLIX_DATA_ROOT", previous);
}

}  // namespace
