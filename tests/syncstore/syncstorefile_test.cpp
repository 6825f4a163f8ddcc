/*
 * Drives the sync state file on a real disk through SyncStoreContainer, from a first open to
 * repair, upgrade and fallback to memory. The tests share one pattern: seed stores the cursor
 * "kept" and closes the file, the test then damages, locks or restricts it, and a new open shows
 * what became of that cursor. A repaired file comes back without it, while a busy or unwritable
 * one is left as it was and the open falls back to a memory store. Connections are closed before
 * the next step where leftover locks would change the result.
 */
#include "platform/backupexclusion.h"
#include "platform/paths.h"
#include "support/testsupport.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncstatedatabase.h"
#include "syncstore/syncstorecontainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <optional>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellix::syncstore;
using pellix::test::await;

namespace {

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A failed
// stat gives -1, which no mode equals, so a missing file fails the comparison.
int modeOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// Opening with WriteOnly truncates, so old content does not linger behind shorter new bytes. The
// file is flushed and closed when f leaves scope. A failed open ends this helper alone; the
// calling test runs on with the failure recorded.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One stored meta value, written and closed, so a later open finds a real file.
void seed(const QString &url) {
    auto store = SyncStoreContainer::openStore(url);
    // A silent fallback to memory would lose the value on return, and later checks for a lost
    // cursor would then pass for the wrong reason.
    ASSERT_FALSE(store->inMemory());
    await(store->putMeta(QStringLiteral("cursor"), QStringLiteral("kept")));
}

// Tells a preserved file from a fresh one: "kept" after seed, nullopt when the store was made anew
// or lives in memory.
std::optional<QString> cursorIn(const std::shared_ptr<SwiftDataSyncStateStore> &store) {
    return await(store->meta(QStringLiteral("cursor")));
}

}  // namespace

TEST(SyncStoreFile, DefaultLocationTouchesNothing) {
    const QString url = SyncStoreContainer::defaultURL();
    EXPECT_EQ(QFileInfo(url).fileName(), QStringLiteral("sync-state.store"));
    EXPECT_EQ(QFileInfo(url).dir().dirName(), QStringLiteral("Pellix-Sync"));
    // Climbs twice, from the file to Pellix-Sync and from there to its parent, which has to be the
    // application support folder itself.
    EXPECT_EQ(QFileInfo(QFileInfo(url).absolutePath()).absolutePath(),
              QDir(pellix::platform::DataFolders::applicationSupport()).absolutePath());
    // Asking for the path must not create the folder. This holds as long as nothing else run in
    // the same environment has opened the default store.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(url).absolutePath()));
}

TEST(SyncStoreFile, NewFolderIsPrivateAndMarkedAndTheFilesAreTheUsersAlone) {
    QTemporaryDir dir;
    // Neither "deep" nor "Pellix-Sync" exists yet, so the open has to create both levels.
    const QString folder = dir.filePath(QStringLiteral("deep/Pellix-Sync"));
    const QString url = folder + QStringLiteral("/sync-state.store");
    seed(url);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(url), 0600);
    // seed has closed its connection, and SQLite normally removes the companions with the last
    // one, so a second store is held open for the checks below.
    auto store = SyncStoreContainer::openStore(url);
    await(store->putMeta(QStringLiteral("k"), QStringLiteral("v")));  // the store is open: its companions exist
    for (const char *companion : {"-wal", "-shm"})
        if (QFileInfo::exists(url + QLatin1String(companion))) EXPECT_EQ(modeOf(url + QLatin1String(companion)), 0600);
    // Marking the temporary folder is a probe: where it fails, the mark on the new folder cannot
    // be expected either and the check is skipped.
    if (pellix::platform::BackupExclusion::mark(dir.path()))  // the file system keeps user attributes
        EXPECT_TRUE(pellix::platform::BackupExclusion::isMarked(folder));
    // A separate read-only connection looks at the file itself, past the store's own methods,
    // while the store is still open.
    SQLite::Database raw(url.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), SyncStateDatabase::schemaVersion);
    // Indexes SQLite makes by itself for UNIQUE or PRIMARY KEY constraints have a null sql column,
    // so the count covers just those created by an explicit CREATE UNIQUE INDEX.
    EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE '%UNIQUE%'").getInt(), 2);
}

// One way to spoil a seeded file. The name becomes part of the test's name, so it has to be
// letters, digits or underscores and differ between cases. The damage runs while no store is open
// on the file.
struct Repair {
    const char *name;
    std::function<void(const QString &url)> damage;
    bool replaced;
};

class SyncStoreRepair : public ::testing::TestWithParam<Repair> {};

// Only a file SQLite calls no database, or one of another schema, is replaced.
TEST_P(SyncStoreRepair, ReplacesOnlyWhatIsNoStore) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    seed(url);
    GetParam().damage(url);
    auto opened = SyncStoreContainer::openOrRepair(url);
    // Stops here on a null database, since it is moved into the store below. After that move
    // opened.db is empty, so the flags are compared first.
    ASSERT_TRUE(opened.db);
    EXPECT_EQ(opened.replaced, GetParam().replaced);
    EXPECT_EQ(opened.inMemory, false);
    auto store = std::make_shared<SwiftDataSyncStateStore>(std::make_unique<SyncStateDatabase>(std::move(opened.db)));
    // The seeded cursor must be gone, which shows that a new store was made and not the old
    // content read back. The write and read that follow show that the new one works.
    EXPECT_EQ(cursorIn(store), std::nullopt);
    await(store->putMeta(QStringLiteral("n"), QStringLiteral("1")));
    EXPECT_EQ(await(store->meta(QStringLiteral("n"))), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncStoreRepair,
    ::testing::Values(
        Repair{"garbage",
               [](const QString &url) {
                   // Removes the real store with its companions first, so that the files written
                   // next are all that the open finds.
                   SyncStoreContainer::destroyFiles(url);
                   // 8192 equal bytes lack the header string every SQLite file starts with, so
                   // SQLite rejects the file as no database.
                   writeBytes(url, QByteArray(8192, 'g'));
                   writeBytes(url + QStringLiteral("-wal"), QByteArray(100, 'w'));
                   writeBytes(url + QStringLiteral("-shm"), QByteArray(100, 's'));
               },
               true},
        Repair{"anotherSchema",
               [](const QString &url) {
                   SyncStoreContainer::destroyFiles(url);
                   // A well-formed database with foreign content. It is closed when the lambda
                   // returns, so the repair meets no lock and has just the schema to judge by.
                   SQLite::Database other(url.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                   other.exec("CREATE TABLE Notes (id TEXT)");
                   other.exec("PRAGMA user_version = 7");
               },
               true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SyncStoreFile, GarbageLeavesNoStaleCompanions) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("sync-state.store"));
    // Here the file lies directly in the temporary folder and was never a store, unlike the seeded
    // repair cases.
    writeBytes(url, QByteArray(4096, 'x'));
    writeBytes(url + QStringLiteral("-wal"), QByteArray("stale wal"));
    writeBytes(url + QStringLiteral("-shm"), QByteArray("stale shm"));
    auto opened = SyncStoreContainer::openOrRepair(url);
    EXPECT_TRUE(opened.replaced);
    // The new store's own companions, if any, are SQLite's, not the stale bytes.
    for (const char *companion : {"-wal", "-shm"}) {
        // A companion that does not exist fails to open and passes, since its absence is as good
        // as new content.
        QFile f(url + QLatin1String(companion));
        if (f.open(QIODevice::ReadOnly)) EXPECT_FALSE(f.readAll().startsWith("stale"));
    }
    // Closes the repaired database before the file is read through a second connection.
    opened.db.reset();
    SQLite::Database raw(url.toStdString(), SQLite::OPEN_READONLY);
    // The query throws if the table is missing, so a result of 0 shows both that the schema was
    // created and that it is empty.
    EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM SyncMetaEntity").getInt(), 0);
}

TEST(SyncStoreFile, AFileLockedByAnotherConnectionIsKeptAndMemoryUsed) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    seed(url);
    {
        SQLite::Database holder(url.toStdString(), SQLite::OPEN_READWRITE);
        // In WAL mode BEGIN EXCLUSIVE alone still lets other connections read. The exclusive
        // locking mode, set before the first access, shuts them out entirely.
        holder.exec("PRAGMA locking_mode = EXCLUSIVE");
        holder.exec("BEGIN EXCLUSIVE");
        holder.exec("INSERT INTO SyncMetaEntity (key, value) VALUES ('holder', 'x')");
        // The file is sound but busy, so the open must neither replace it nor wait for good; it
        // answers with an empty memory store.
        auto store = SyncStoreContainer::openStore(url);
        EXPECT_TRUE(store->inMemory());
        EXPECT_EQ(cursorIn(store), std::nullopt);
        // Discards the holder's row. In exclusive locking mode the lock outlives the transaction,
        // and it goes when holder is closed at the end of this block, which is why the later open
        // stands outside it.
        holder.exec("ROLLBACK");
    }
    auto later = SyncStoreContainer::openStore(url);
    EXPECT_FALSE(later->inMemory());
    EXPECT_EQ(cursorIn(later), QStringLiteral("kept"));  // the sync state survived the busy lock
}

// Permissions do not bind root, so under root the open runs in a fresh process of this test
// binary as "nobody" (privileges dropped between fork and exec), which the variable below
// sends straight to the open; its exit status is the test's answer. Nothing when "nobody" cannot
// start the binary (a build below a folder only root may enter).
constexpr const char *unwritableURLVariable = "PELLIX_TEST_UNWRITABLE_SYNC_STORE";
// Differs from 120, the exit status when privileges could not be dropped, and from the 0 or 1 of a
// test run, so the parent can tell a binary that did not start from a failed test.
constexpr int execFailed = 121;

// True when the child passed, false when it failed or could not be forked or waited for, nullopt
// when the binary did not start. The home folder must be writable for "nobody".
std::optional<bool> opensInMemoryAsNobody(const QString &url, const QString &home) {
    // These strings are built before the fork, so that the child only makes system calls, and they
    // must outlive the pointer arrays below.
    const QByteArray exe = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    const QByteArray filter = "--gtest_filter=SyncStoreFile.AnUnwritableFolderKeepsTheFile";
    const QByteArray variable = QByteArray(unwritableURLVariable) + '=' + QFile::encodeName(url);
    const QByteArray homeVariable = "HOME=" + QFile::encodeName(home);
    const QByteArray tmpVariable = "TMPDIR=" + QFile::encodeName(home);
    char *argv[] = {const_cast<char *>(exe.constData()), const_cast<char *>(filter.constData()), nullptr};
    // This list replaces the whole environment, so the child inherits none of the parent's other
    // variables. The first entry is what sends it into the short branch of the test.
    char *envp[] = {const_cast<char *>(variable.constData()), const_cast<char *>(homeVariable.constData()),
                    const_cast<char *>(tmpVariable.constData()), const_cast<char *>("QT_QPA_PLATFORM=offscreen"), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups or its group id. _exit leaves without running the parent's exit handlers or
        // flushing its copied buffers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
        ::execve(argv[0], argv, envp);
        ::_exit(execFailed);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    // Comes before the expectation below, which would otherwise report a binary that cannot be
    // started as a failed test.
    if (WIFEXITED(status) && WEXITSTATUS(status) == execFailed) return std::nullopt;
    // A child killed by a signal has no exit status, so WIFEXITED is tested before the status is
    // used.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SyncStoreFile, AnUnwritableFolderKeepsTheFile) {
    // The child's path through the same test. It makes no folder and restores nothing, because the
    // parent owns both.
    if (const char *url = std::getenv(unwritableURLVariable)) {
        // As root the open would succeed despite the modes and the result would mean nothing.
        ASSERT_NE(::geteuid(), 0u);
        EXPECT_TRUE(SyncStoreContainer::openStore(QFile::decodeName(url))->inMemory());
        return;
    }
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Pellix-Sync"));
    const QString url = folder + QStringLiteral("/sync-state.store");
    seed(url);
    // Hides the system call of that name within this test. A failed assertion in the lambda leaves
    // the lambda, not the test.
    auto chmod = [](const QString &path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); };
    // The folder and file are the opening user's own, as a user's are.
    auto own = [&](uid_t user, gid_t group) {
        // The companions are optional, as closing the seeded store may have removed them.
        for (const QString &p : {folder, url, url + QStringLiteral("-wal"), url + QStringLiteral("-shm")})
            if (QFileInfo::exists(p)) ASSERT_EQ(::chown(QFile::encodeName(p).constData(), user, group), 0) << p.toStdString();
    };
    if (::geteuid() == 0) {
        const QString home = dir.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home));
        chmod(home, 0777);
        // QTemporaryDir makes its folder for the owner alone, so "nobody" could not even reach the
        // store inside it.
        chmod(dir.path(), 0755);
        own(65534, 65534);
        chmod(url, 0400);
        // With 0500 the file can be reached but nothing can be created beside it, so SQLite can
        // add no journal or companion.
        chmod(folder, 0500);
        const std::optional<bool> opened = opensInMemoryAsNobody(url, home);
        // Ownership returns to root before the skip below can leave the test.
        own(0, 0);
        if (!opened) GTEST_SKIP() << "\"nobody\" cannot start this test binary from the folder it lies in";
        EXPECT_TRUE(*opened);
    } else {
        chmod(url, 0400);
        chmod(folder, 0500);
        EXPECT_TRUE(SyncStoreContainer::openStore(url)->inMemory());
    }
    // Gives back write access, so that the last open shows the file's content and not its modes.
    chmod(folder, 0700);
    chmod(url, 0600);
    chmod(dir.path(), 0700);
    // A missing or empty log passes; one with content would mean that the refused open had left
    // writes behind.
    EXPECT_FALSE(QFileInfo::exists(url + QStringLiteral("-wal")) && QFileInfo(url + QStringLiteral("-wal")).size() > 0);
    auto later = SyncStoreContainer::openStore(url);
    EXPECT_FALSE(later->inMemory());
    EXPECT_EQ(cursorIn(later), QStringLiteral("kept"));
}

TEST(SyncStoreFile, APlainFileInTheFoldersPlaceIsLeftAlone) {
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("Pellix-Sync"));
    writeBytes(blocker, QByteArray("mine"));
    // The parent path is a file, so no folder can be made there, and the blocker must not be
    // removed to make room.
    auto store = SyncStoreContainer::openStore(blocker + QStringLiteral("/sync-state.store"));
    EXPECT_TRUE(store->inMemory());
    await(store->putMeta(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(await(store->meta(QStringLiteral("k"))), QStringLiteral("v"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("mine"));
}

TEST(SyncStoreFile, DestroyingNothingAndFreshMemoryStores) {
    QTemporaryDir dir;
    // Succeeds by not throwing: destroying files that do not exist is no error.
    SyncStoreContainer::destroyFiles(dir.filePath(QStringLiteral("none.store")));
    auto first = SyncStoreContainer::make(std::nullopt);
    ASSERT_TRUE(first);
    (*first)->exec("INSERT INTO SyncMetaEntity (key, value) VALUES ('a', 'b')");
    auto second = SyncStoreContainer::make(std::nullopt);
    ASSERT_TRUE(second);
    // A count of 1 would mean that both memory stores share one database.
    EXPECT_EQ((*second)->execAndGet("SELECT COUNT(*) FROM SyncMetaEntity").getInt(), 0);
}

// Whether sync ever ran over a file: only a node id says so, also while the store holds it open.
TEST(SyncStoreFile, OnlyAStoredNodeIdShowsThatSyncRanHere) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    // Neither the file nor its folder exists yet, and the answer is a plain false.
    EXPECT_FALSE(SyncStoreContainer::holdsNodeId(url));
    seed(url);
    EXPECT_FALSE(SyncStoreContainer::holdsNodeId(url)) << "a cursor alone";
    auto store = SyncStoreContainer::openStore(url);
    await(store->putMeta(SyncMetaKey::nodeId, QStringLiteral("linux-0123456789ab")));
    // Asked while the store is open, so the id has to be found even if it is still in the
    // write-ahead log.
    EXPECT_TRUE(SyncStoreContainer::holdsNodeId(url));
    store.reset();
    EXPECT_TRUE(SyncStoreContainer::holdsNodeId(url));
    // 44 bytes, shorter than SQLite's 100-byte file header. An unreadable file counts as one
    // without a node id.
    writeBytes(dir.filePath(QStringLiteral("broken.store")), "not a database at all, not even close to one");
    EXPECT_FALSE(SyncStoreContainer::holdsNodeId(dir.filePath(QStringLiteral("broken.store"))));
}

// A file of the first version is brought up to this one in place: what it held stays, the
// deletion it held is listed as it was (no chat title, no entities), and the new column and
// table take writes.
TEST(SyncStoreFile, AFirstVersionFileIsUpgradedInPlace) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    // SQLite creates a missing file but not a missing folder.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(url).path()));
    {
        QFile fixture(QStringLiteral(PELLIX_SYNCSTORE_FIXTURES "/v1.sql"));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        // Runs the whole script in one call and closes at the end of the block, so the upgrade
        // finds an unlocked file.
        SQLite::Database v1(url.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        v1.exec(fixture.readAll().toStdString());
    }
    auto opened = SyncStoreContainer::openOrRepair(url);
    ASSERT_TRUE(opened.db);
    // Tells an upgrade from a repair: a replaced file would open just as well, but without its
    // content.
    EXPECT_FALSE(opened.replaced);
    auto store = std::make_shared<SwiftDataSyncStateStore>(std::make_unique<SyncStateDatabase>(std::move(opened.db)));
    EXPECT_EQ(cursorIn(store), QStringLiteral("c1"));
    const auto kept = await(store->state(QStringLiteral("rec-kept")));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->syncedHash, std::optional<QString>(QStringLiteral("h1")));

    const auto held = await(store->heldDeletions());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].recordId, QStringLiteral("rec-p"));
    EXPECT_EQ(held[0].label, QStringLiteral("Plan"));
    EXPECT_TRUE(held[0].content.contains(QStringLiteral("\"content\":\"one\"")));
    EXPECT_EQ(held[0].platform, std::optional<QString>(QStringLiteral("ios")));
    EXPECT_EQ(held[0].deletedAt, 1700000000500);
    EXPECT_EQ(held[0].parentLabel, std::nullopt);
    EXPECT_EQ(await(store->heldEntitiesChecked({QStringLiteral("rec-p")})), SyncChecked<std::vector<SyncHeldEntity>>{});

    SyncHeldDeletion message{QStringLiteral("rec-m"), QStringLiteral("message"), QStringLiteral("rec-t"), QStringLiteral("Porto"),
                             QStringLiteral("{}"), std::nullopt, 1700000000600, QStringLiteral("Trip")};
    message.entities = {SyncHeldEntity{QStringLiteral("message"), QStringLiteral("m"), QByteArray("{\"fields\":{}}")}};
    ASSERT_TRUE(await(store->holdDeletionChecked(message)).has_value());
    // The new deletion has the later time, ...600 against ...500 for "rec-p", and is expected
    // first in the list.
    EXPECT_EQ(await(store->heldDeletions()).front().parentLabel, std::optional<QString>(QStringLiteral("Trip")));
    EXPECT_EQ(*await(store->heldEntitiesChecked({QStringLiteral("rec-m")})), message.entities);
    store.reset();
    SQLite::Database raw(url.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), SyncStateDatabase::schemaVersion);
}

// A file of the third version is brought up to this one in place: a message it held hidden under
// its deleted chat (deleted, its plaintext kept) is closed, listed to come back with the chat; a
// message deleted by its own deletion stays deleted; what else it held stays as it was.
TEST(SyncStoreFile, AThirdVersionFileClosesTheMessagesHiddenUnderTheirDeletedChat) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(url).path()));
    {
        QFile fixture(QStringLiteral(PELLIX_SYNCSTORE_FIXTURES "/v3.sql"));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        SQLite::Database v3(url.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        v3.exec(fixture.readAll().toStdString());
    }
    auto opened = SyncStoreContainer::openOrRepair(url);
    ASSERT_TRUE(opened.db);
    EXPECT_FALSE(opened.replaced);
    auto store = std::make_shared<SwiftDataSyncStateStore>(std::make_unique<SyncStateDatabase>(std::move(opened.db)));
    EXPECT_EQ(cursorIn(store), QStringLiteral("c3"));
    const auto closed = await(store->closedMessagesChecked(QStringLiteral("rec-t")));
    ASSERT_TRUE(closed.has_value());
    // The fixture's deleted "rec-m0" must not be counted here; it is looked up by itself below.
    ASSERT_EQ(closed->size(), 1u);
    EXPECT_EQ(closed->front().recordId, QStringLiteral("rec-m1"));
    EXPECT_EQ(closed->front().status, SyncRecordState::Status::closed);
    EXPECT_TRUE(closed->front().parkedPlaintext);
    const auto own = await(store->state(QStringLiteral("rec-m0")));
    ASSERT_TRUE(own);
    // A message deleted on its own keeps the status ok with the deleted flag set, so it does not
    // come back with the chat.
    EXPECT_EQ(own->status, SyncRecordState::Status::ok);
    EXPECT_TRUE(own->deleted);
    EXPECT_EQ(await(store->state(QStringLiteral("rec-kept")))->syncedHash, std::optional<QString>(QStringLiteral("h1")));
    ASSERT_EQ(await(store->heldDeletions()).size(), 1u);
    store.reset();
    SQLite::Database raw(url.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), SyncStateDatabase::schemaVersion);
}
