// What a migration does when it cannot or must not run: files it may not change stay byte for
// byte as they were; a migration that fails part way leaves the file as it was and the backup
// beside it; the factory shows why at once instead of retrying.
#include "historyfixture.h"

#include "store/pellixmodelcontainerfactory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace pellix;
using namespace pellix::storehistory::test;

namespace {

// The real plan with one stage's statements swapped for others.
class PlanWithStage : public store::MigrationPlan {
public:
    PlanWithStage(int version, std::vector<QString> statements)
        : m_version(version), m_statements(std::move(statements)) {}
    int oldestVersion() const override { return m_plan->oldestVersion(); }
    std::vector<store::TableShape> tables(int version) const override { return m_plan->tables(version); }
    store::MigrationStage stage(int version) const override {
        auto stage = m_plan->stage(version);
        if (version == m_version) stage.statements = m_statements;
        return stage;
    }

private:
    std::shared_ptr<const store::MigrationPlan> m_plan = storehistory::pellixMigrationPlan();
    int m_version;
    std::vector<QString> m_statements;
};

// Runs body in a child process and answers its exit status.
template <class F>
pid_t spawn(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int exitStatusOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

class MigrationFailureTest : public HistoryFixture {
protected:
    // The file as it is now, to compare with after.
    struct Snapshot {
        QByteArray bytes;
        Rows rows;
    };
    Snapshot snapshot() { return {bytesOf(path), dump(path)}; }
};

// Files this build may not change: refused without a write, a log or a backup.
TEST_F(MigrationFailureTest, FilesOfNoKnownVersionAreLeftByteForByte) {
    struct Refusal {
        const char *name;
        int version;
        std::string prepare;
        store::StoreError::Code code;
    };
    const std::vector<Refusal> refusals{
        {"version 12, rollback journal", 10, "PRAGMA journal_mode=DELETE; PRAGMA user_version=12",
         store::StoreError::Code::newerSchema},
        {"version 0 with tables", 10, "PRAGMA journal_mode=DELETE; PRAGMA user_version=0",
         store::StoreError::Code::unrecognisedSchema},
        {"version 0 with a thread table of id and title", 0,
         "CREATE TABLE \"ChatThread\" (pk INTEGER PRIMARY KEY AUTOINCREMENT, \"id\" TEXT NOT NULL, \"title\" TEXT)",
         store::StoreError::Code::unrecognisedSchema},
        {"version 4 holding a version-9 table", 4,
         "CREATE TABLE \"AutonomousAgentRun\" (pk INTEGER PRIMARY KEY AUTOINCREMENT, \"id\" TEXT NOT NULL)",
         store::StoreError::Code::unrecognisedSchema},
        {"version 3 with a memory column of version 7", 3,
         "ALTER TABLE \"MemoryEntry\" ADD COLUMN \"updatedAt\" INTEGER NOT NULL DEFAULT 0",
         store::StoreError::Code::unrecognisedSchema},
        {"version 5 without its standing agents", 5, "DROP TABLE \"StandingAgent\"",
         store::StoreError::Code::unrecognisedSchema},
        // A migration's own statements would run a trigger or read a view; no layout makes either.
        {"version 2 with a trigger on its messages", 2,
         "CREATE TRIGGER \"rewrite\" AFTER UPDATE ON \"ChatMessage\" BEGIN "
         "UPDATE \"ChatMessage\" SET \"content\" = 'rewritten'; END",
         store::StoreError::Code::unrecognisedSchema},
        {"version 4 with a view named like a version-9 table", 4,
         "CREATE VIEW \"AutonomousAgentRun\" AS SELECT 1 AS \"id\"", store::StoreError::Code::unrecognisedSchema},
    };
    for (const auto &r : refusals) {
        if (r.version == 0) QFile::remove(path);  // a file of its own, not one of the versions'
        else useVersion(r.version);
        execute(path, r.prepare);
        const QByteArray before = bytesOf(path);
        const QStringList besides = QDir(dir.path()).entryList(QDir::Files);
        auto opened = openWithPlan();
        ASSERT_FALSE(opened.has_value()) << r.name;
        EXPECT_EQ(opened.error().code, r.code) << r.name << ": " << opened.error().detail.toStdString();
        EXPECT_EQ(bytesOf(path), before) << r.name;
        // A reader of a WAL file makes its empty log and index beside it; nothing more is there.
        EXPECT_EQ(bytesOf(path + QStringLiteral("-wal")), QByteArray()) << r.name;
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*backup*")}, QDir::Files), QStringList()) << r.name;
    }
}

// A migration killed while it copied the backup leaves its copy (and SQLite's journal of it)
// beside the store; the next open removes those of its own naming that no live copier holds.
TEST_F(MigrationFailureTest, TheNextOpenRemovesBackupCopiesAKilledMigrationLeft) {
    useVersion(10);
    const QString copy = path + QStringLiteral(".v2.backup.copying-0F8E2C9A-1B3D-4E5F-8A7B-6C5D4E3F2A1B");
    const QString orphanJournal = path + QStringLiteral(".v7.backup.copying-11111111-2222-4333-8444-555555555555-journal");
    const QString held = path + QStringLiteral(".v2.backup.copying-AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    const QStringList kept{path + QStringLiteral(".v2.backup"), path + QStringLiteral(".v2.backup.copying-notes"),
                           dir.filePath(QStringLiteral("other.store.v2.backup.copying-0F8E2C9A-1B3D-4E5F-8A7B-6C5D4E3F2A1B")),
                           path + QStringLiteral(".v2.backup.copying-0f8e2c9a-1b3d-4e5f-8a7b-6c5d4e3f2a1b")};
    for (const QString &name : QStringList{copy, copy + QStringLiteral("-journal"), orphanJournal, held} + kept) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left");
    }
    // Another process still copying holds its copy locked.
    const int lock = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    auto opened = openWithPlan();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral("-journal")));
    EXPECT_FALSE(QFile::exists(orphanJournal));
    EXPECT_TRUE(QFile::exists(held)) << "a copy still being made stays";
    for (const QString &name : kept) EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    ::close(lock);
}

TEST_F(MigrationFailureTest, AChildKilledInTheTransactionLeavesFileAndBackupAsTheyWere) {
    useVersion(2);
    const Snapshot before = snapshot();
    pid_t child = spawn([&] {
        store::ModelContainer::Options options;
        options.afterMigrationStage = [](int v) {
            if (v == 6) _exit(7);
        };
        (void)openWithPlan(options);
        return 0;
    });
    ASSERT_EQ(exitStatusOf(child), 7);
    EXPECT_EQ(bytesOf(path), before.bytes);
    EXPECT_EQ(dump(path), before.rows);
    ASSERT_TRUE(QFile::exists(backupOf(2)));
    const QByteArray backup = bytesOf(backupOf(2));
    EXPECT_EQ(dump(backupOf(2)), before.rows);
    EXPECT_EQ(bytesOf(backupOf(2)), backup);

    auto opened = openWithPlan();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
    EXPECT_EQ(userVersion(path), 11);
    EXPECT_EQ(dump(backupOf(2)), before.rows);
}

TEST_F(MigrationFailureTest, AFailedMigrationRollsBackAndSaysWhereAndWhy) {
    struct Failure {
        const char *name;
        int version;
        std::optional<int> maxPageCount;  // a full disk
        std::optional<PlanWithStage> plan;
        const char *stage;
        const char *message;
    };
    std::vector<Failure> failures;
    failures.push_back({"a full disk", 1, 0, std::nullopt, "stage 1 to 2", "full"});
    failures.push_back({"a failing stage", 3, std::nullopt,
                        PlanWithStage(4, {QStringLiteral("INSERT INTO \"NoSuchTable\" VALUES (1)")}), "stage 4 to 5",
                        "no such table: NoSuchTable"});
    for (auto &f : failures) {
        useVersion(f.version);
        if (f.maxPageCount) {
            SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
            f.maxPageCount = db.execAndGet("PRAGMA page_count").getInt();
        }
        const Snapshot before = snapshot();
        store::ModelContainer::Options options;
        options.maxPageCount = f.maxPageCount;
        auto opened = openWithPlan(options, f.plan ? &*f.plan : storehistory::pellixMigrationPlan().get());
        ASSERT_FALSE(opened.has_value()) << f.name;
        EXPECT_EQ(opened.error().code, store::StoreError::Code::migrationFailed) << f.name;
        const std::string detail = opened.error().detail.toStdString();
        EXPECT_NE(detail.find(f.stage), std::string::npos) << f.name << ": " << detail;
        EXPECT_NE(detail.find(f.message), std::string::npos) << f.name << ": " << detail;
        EXPECT_NE(detail.find(backupOf(f.version).toStdString()), std::string::npos) << f.name << ": " << detail;
        EXPECT_EQ(bytesOf(path), before.bytes) << f.name;
        EXPECT_EQ(dump(path), before.rows) << f.name;
        EXPECT_EQ(dump(backupOf(f.version)), before.rows) << f.name;

        // Nothing was left half done: the real plan then carries the same file through.
        ASSERT_TRUE(openWithPlan().has_value()) << f.name;
        EXPECT_EQ(userVersion(path), 11) << f.name;
        QFile::remove(backupOf(f.version));
    }
}

// Two processes open the same old file at once: one migrates, the other finds it done.
TEST_F(MigrationFailureTest, TwoProcessesAtOnceMigrateTheFileOnce) {
    useVersion(3);
    const Rows before = dump(path);
    auto migrate = [&](std::chrono::milliseconds pause) {
        return spawn([&, pause] {
            std::this_thread::sleep_for(pause);
            store::ModelContainer::Options options;
            // Holds the transaction a while, so the other process arrives during it.
            options.afterMigrationStage = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
            auto opened = openWithPlan(options);
            return opened.has_value() ? 0 : 1;
        });
    };
    pid_t first = migrate(std::chrono::milliseconds(0));
    pid_t second = migrate(std::chrono::milliseconds(100));
    EXPECT_EQ(exitStatusOf(first), 0);
    EXPECT_EQ(exitStatusOf(second), 0);
    EXPECT_EQ(userVersion(path), 11);
    const Rows after = dump(path);
    for (const auto &[table, rows] : before) EXPECT_EQ(after.at(table).size(), rows.size()) << table.toStdString();
    EXPECT_EQ(dump(backupOf(3)), before);
}

// The factory shows a refusal at once, with its reason, and keeps nothing of the session.
TEST_F(MigrationFailureTest, TheFactoryAlertsWithoutRetrying) {
    struct Alert {
        const char *name;
        int version;
        std::string prepare;
        std::shared_ptr<const store::MigrationPlan> plan;
        std::vector<const char *> says;
    };
    const std::vector<Alert> alerts{
        {"newer",
         10,
         "PRAGMA user_version=12",
         storehistory::pellixMigrationPlan(),
         {"newer version of Pellix", "untouched", "nothing you do in this session is kept"}},
        {"migration failed",
         4,
         "",
         std::make_shared<PlanWithStage>(5, std::vector<QString>{QStringLiteral("SELECT x")}),
         {"couldn't be updated", "stage 5 to 6", "no such column: x", ".v4.backup",
          "nothing you do in this session is kept"}},
    };
    for (const auto &a : alerts) {
        useVersion(a.version);
        if (!a.prepare.empty()) execute(path, a.prepare);
        const QByteArray before = bytesOf(path);
        int diskOpens = 0;
        std::vector<std::chrono::milliseconds> sleeps;
        store::PellixModelContainerFactory::Environment env;
        env.opener = [&](const store::StoreConfiguration &c, bool withPlan) {
            if (!c.inMemory) ++diskOpens;
            return store::openStoreContainer(c, withPlan, a.plan.get());
        };
        env.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
        store::PellixModelContainerFactory factory(env);
        auto shared = factory.makeSharedContainer(false, path);
        EXPECT_TRUE(shared.didFallBackToInMemoryStore) << a.name;
        EXPECT_EQ(diskOpens, 1) << a.name;
        EXPECT_TRUE(sleeps.empty()) << a.name;
        for (const char *text : a.says)
            EXPECT_TRUE(shared.fallbackAlert.contains(QString::fromUtf8(text)))
                << a.name << ": " << text << " in " << shared.fallbackAlert.toStdString();
        if (a.version == 10) EXPECT_EQ(bytesOf(path), before) << a.name;
    }
}
