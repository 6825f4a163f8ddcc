#include "storefixture.h"

#include "async/sleep.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/chatthread.h"
#include "store/modeldeletion.h"
#include "store/modelliveness.h"
#include "store/ownedwork.h"
#include "store/storeboundtasks.h"
#include "support/testsupport.h"

#include <QThread>

#include <atomic>
#include <future>

#include <iostream>
#include <sstream>

using namespace pellix::store;
using pellix::async::TaskHandle;
using pellix::test::await;
using pellix::test::runUntil;
using namespace std::chrono_literals;

namespace {

// An owner whose quiesce takes a while and writes down when it starts and ends.
class RecordingOwner : public StoreQuiescable {
public:
    RecordingOwner(QString name, std::shared_ptr<QStringList> log) : m_name(std::move(name)), m_log(std::move(log)) {}
    QCoro::Task<void> quiesce() override {
        *m_log << m_name + QStringLiteral(" start");
        auto slept = pellix::async::sleepFor(20ms);
        co_await std::move(slept);
        *m_log << m_name + QStringLiteral(" end");
    }

private:
    QString m_name;
    std::shared_ptr<QStringList> m_log;
};

// An owner that quiesces through its own table of store-bound tasks.
class TaskOwner : public StoreQuiescable {
public:
    StoreBoundTasks tasks;
    QCoro::Task<void> quiesce() override { return tasks.quiesce(); }
};

WorkSubjects subjects(std::initializer_list<WorkSubject> list) { return WorkSubjects(list); }

TEST(WorkSubjectTest, EqualityAndHashFollowKindAndId) {
    WorkSubjectHash hash;
    EXPECT_EQ(WorkSubject::thread("A"), WorkSubject::thread("A"));
    EXPECT_NE(WorkSubject::thread("A"), WorkSubject::agent("A"));
    EXPECT_NE(WorkSubject::thread("A"), WorkSubject::thread("B"));
    EXPECT_EQ(hash(WorkSubject::run("R")), hash(WorkSubject::run("R")));
    EXPECT_EQ(subjects({WorkSubject::thread("A"), WorkSubject::agent("A"), WorkSubject::thread("A")}).size(), 2u);
}

TEST(OwnedWorkTest, RegisteringTwiceKeepsUnionAndOwnersMatchByOverlap) {
    OwnedWork registry;
    auto log = std::make_shared<QStringList>();
    auto a = std::make_shared<RecordingOwner>("a", log);
    auto b = std::make_shared<RecordingOwner>("b", log);
    registry.registerOwner(a, subjects({WorkSubject::thread("T1")}));
    registry.registerOwner(a, subjects({WorkSubject::run("R1")}));
    registry.registerOwner(b, subjects({WorkSubject::thread("T2")}));

    using Owners = std::vector<std::shared_ptr<StoreQuiescable>>;
    struct Case {
        const char *name;
        WorkSubjects asked;
        Owners expected;
    };
    const Case cases[] = {
        {"first registration", subjects({WorkSubject::thread("T1")}), {a}},
        {"second registration", subjects({WorkSubject::run("R1")}), {a}},
        {"other owner", subjects({WorkSubject::thread("T2")}), {b}},
        {"both, in registration order", subjects({WorkSubject::thread("T2"), WorkSubject::run("R1")}), {a, b}},
        {"same id, other kind", subjects({WorkSubject::agent("T1")}), {}},
        {"nobody's", subjects({WorkSubject::thread("T9")}), {}},
        {"empty set", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry.owners(c.asked), c.expected);
    }
    registry.unregisterOwner(a.get());
    EXPECT_TRUE(registry.owners(subjects({WorkSubject::thread("T1")})).empty());
}

TEST(OwnedWorkTest, ReleasedOwnerIsPrunedAndNeverReturned) {
    OwnedWork registry;
    auto log = std::make_shared<QStringList>();
    auto a = std::make_shared<RecordingOwner>("a", log);
    registry.registerOwner(a, subjects({WorkSubject::thread("T")}));
    a.reset();
    EXPECT_TRUE(registry.owners(subjects({WorkSubject::thread("T")})).empty());
    EXPECT_EQ(registry.entryCount(), 0u);
    await(registry.quiesceEverything());
    EXPECT_TRUE(log->isEmpty());
}

TEST(OwnedWorkTest, NewOwnerAtDeadOwnersAddressStartsWithoutItsSubjects) {
    OwnedWork registry;
    auto log = std::make_shared<QStringList>();
    // Placement into one buffer makes the second owner live at the first one's address.
    alignas(RecordingOwner) static unsigned char storage[sizeof(RecordingOwner)];
    auto first = std::shared_ptr<RecordingOwner>(new (storage) RecordingOwner("old", log),
                                                 [](RecordingOwner *p) { p->~RecordingOwner(); });
    registry.registerOwner(first, subjects({WorkSubject::thread("OLD")}));
    first.reset();
    auto second = std::shared_ptr<RecordingOwner>(new (storage) RecordingOwner("new", log),
                                                  [](RecordingOwner *p) { p->~RecordingOwner(); });
    registry.registerOwner(second, subjects({WorkSubject::thread("NEW")}));
    EXPECT_TRUE(registry.owners(subjects({WorkSubject::thread("OLD")})).empty());
    EXPECT_EQ(registry.owners(subjects({WorkSubject::thread("NEW")})).size(), 1u);
    second.reset();
}

TEST(OwnedWorkTest, QuiescesOnlyOwnersOfSubjectsOneAfterAnotherAndKeepsThem) {
    OwnedWork registry;
    auto log = std::make_shared<QStringList>();
    auto a = std::make_shared<RecordingOwner>("a", log);
    auto b = std::make_shared<RecordingOwner>("b", log);
    auto c = std::make_shared<RecordingOwner>("c", log);
    registry.registerOwner(a, subjects({WorkSubject::thread("A")}));
    registry.registerOwner(b, subjects({WorkSubject::thread("B")}));
    registry.registerOwner(c, subjects({WorkSubject::thread("A")}));
    await(registry.cancelAndQuiesce(subjects({WorkSubject::thread("A")})));
    EXPECT_EQ(*log, (QStringList{"a start", "a end", "c start", "c end"}));
    EXPECT_EQ(registry.owners(subjects({WorkSubject::thread("A")})).size(), 2u) << "quiescing does not unregister";

    log->clear();
    await(registry.quiesceEverything());
    EXPECT_EQ(*log, (QStringList{"a start", "a end", "b start", "b end", "c start", "c end"}));
}

TEST(StoreBoundTasksTest, SlotCancelsPreviousAndFinishedTaskLeavesNewerSlot) {
    StoreBoundTasks table;
    std::vector<QString> ended;
    auto body = [&](QString name) {
        return [&ended, name](std::stop_token stop) -> QCoro::Task<void> {
            auto slept = pellix::async::sleepFor(5s, stop);
            co_await std::move(slept);
            ended.push_back(name + (stop.stop_requested() ? QStringLiteral(" cancelled") : QStringLiteral(" done")));
        };
    };
    TaskHandle first = table.spawn(QStringLiteral("reply"), nullptr, body("first"));
    TaskHandle second = table.spawn(QStringLiteral("reply"), nullptr, body("second"));
    EXPECT_TRUE(first.isCancelled());
    EXPECT_FALSE(second.isCancelled());
    EXPECT_EQ(table.count(), 2);
    ASSERT_TRUE(runUntil([&] { return first.isDone(); }));
    EXPECT_EQ(table.count(), 1);
    // The slot still belongs to the second task: a third start in it cancels that one.
    TaskHandle third = table.spawn(QStringLiteral("reply"), nullptr, [](std::stop_token) -> QCoro::Task<void> { co_return; });
    EXPECT_TRUE(second.isCancelled());
    await(table.drain());
    // The first was cancelled before its turn came: its body never started.
    EXPECT_EQ(ended, (std::vector<QString>{"second cancelled"}));
    EXPECT_TRUE(table.isIdle());
    EXPECT_EQ(table.count(), 0);
}

// A task cancelled before it starts (its owner went, or its slot was taken) never runs its body,
// on the main thread or off it, and still leaves the table.
TEST(StoreBoundTasksTest, ATaskCancelledBeforeItStartsNeverRunsItsBody) {
    std::atomic<int> started{0};
    auto body = [&started](std::stop_token) -> QCoro::Task<void> {
        ++started;
        co_return;
    };
    auto table = std::make_unique<StoreBoundTasks>();
    // Holds the one background thread, so the task behind it is cancelled before its turn
    // however loaded the machine is.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TaskHandle holder = table->spawnUnisolated(std::nullopt, nullptr, [released](std::stop_token) -> QCoro::Task<void> {
        released.wait();
        co_return;
    });
    TaskHandle onMain = table->spawn(body);
    TaskHandle offMain = table->spawnUnisolated(std::nullopt, nullptr, body);
    TaskHandle replaced = table->spawn(QStringLiteral("slot"), nullptr, body);
    TaskHandle replacing = table->spawn(QStringLiteral("slot"), nullptr, body);
    onMain.cancel();
    offMain.cancel();
    release.set_value();
    ASSERT_TRUE(runUntil([&] {
        return holder.isDone() && onMain.isDone() && offMain.isDone() && replaced.isDone() && replacing.isDone();
    }));
    EXPECT_EQ(started.load(), 1) << "only the task that took the slot ran";
    EXPECT_TRUE(table->isIdle());

    // The owner's destructor cancels what has not started yet.
    TaskHandle orphan = table->spawn(body);
    table.reset();
    ASSERT_TRUE(runUntil([&] { return orphan.isDone(); }));
    EXPECT_EQ(started.load(), 1);
}

TEST(StoreBoundTasksTest, QuiesceCancelsTasksStartedWhileCancelling) {
    StoreBoundTasks table;
    await(table.quiesce());  // empty table
    TaskHandle child;
    TaskHandle parent = table.spawn([&](std::stop_token stop) -> QCoro::Task<void> {
        auto slept = pellix::async::sleepFor(10s, stop);
        co_await std::move(slept);
        child = table.spawn([](std::stop_token stop) -> QCoro::Task<void> {
            auto longer = pellix::async::sleepFor(10s, stop);
            co_await std::move(longer);
        });
    });
    ASSERT_TRUE(runUntil([&] { return parent.stopToken().stop_possible(); }));
    pellix::test::spinFor(10ms);
    await(table.quiesce(), 5s);
    EXPECT_TRUE(parent.isDone());
    EXPECT_TRUE(child.isDone());
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(table.isIdle());
}

TEST(StoreBoundTasksTest, DrainWaitsForLaterTasksAndCancelsNothing) {
    StoreBoundTasks table;
    QStringList ended;
    TaskHandle child;
    TaskHandle parent = table.spawn([&](std::stop_token stop) -> QCoro::Task<void> {
        auto slept = pellix::async::sleepFor(20ms, stop);
        co_await std::move(slept);
        child = table.spawn([&](std::stop_token stop) -> QCoro::Task<void> {
            auto slept2 = pellix::async::sleepFor(20ms, stop);
            bool full = co_await std::move(slept2);
            ended << (full ? QStringLiteral("child ran out") : QStringLiteral("child stopped"));
        });
        ended << QStringLiteral("parent");
    });
    await(table.drain());
    EXPECT_EQ(ended, (QStringList{"parent", "child ran out"}));
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_TRUE(table.isIdle());
}

TEST(StoreBoundTasksTest, HoldsContainerUntilEndAndTaskOutlivingTableIsHarmless) {
    QTemporaryDir dir;
    auto opened = ModelContainer::open(dir.filePath("default.store"));
    ASSERT_TRUE(opened.has_value());
    std::weak_ptr<ModelContainer> weak = *opened;
    TaskHandle handle;
    {
        auto table = std::make_unique<StoreBoundTasks>(*opened);
        opened->reset();
        pellix::async::AsyncEvent go;
        handle = table->spawn([go](std::stop_token) -> QCoro::Task<void> {
            auto w = go.wait();
            co_await std::move(w);
        });
        EXPECT_FALSE(weak.expired()) << "the running task keeps the bound container";
        table.reset();  // cancels; the task itself only ends when told
        EXPECT_TRUE(handle.isCancelled());
        go.set();
    }
    ASSERT_TRUE(runUntil([&] { return handle.isDone(); }));
    ASSERT_TRUE(runUntil([&] { return weak.expired(); }));
}

TEST(StoreBoundTasksTest, UnisolatedTasksRunOffTheMainThread) {
    StoreBoundTasks table;
    std::atomic<bool> offMain{false};
    TaskHandle h = table.spawnUnisolated(std::nullopt, nullptr, [&](std::stop_token stop) -> QCoro::Task<void> {
        offMain = QThread::currentThread() != QCoreApplication::instance()->thread();
        auto slept = pellix::async::sleepFor(5s, stop);
        co_await std::move(slept);
    });
    ASSERT_TRUE(runUntil([&] { return table.count() == 1 && offMain.load(); }));
    await(table.quiesce());
    EXPECT_TRUE(h.isDone());
    EXPECT_EQ(table.count(), 0);
}

class DeletionTest : public pellix::store::test::StoreFixture {
protected:
    std::shared_ptr<ChatThread> thread(const QString &id) {
        auto t = ChatThread::make();
        t->setId(id);
        context->insert(t);
        return t;
    }
    std::shared_ptr<AutonomousAgentRun> run(const QString &id, int steps) {
        auto r = AutonomousAgentRun::make();
        r->setId(id);
        context->insert(r);
        for (int i = 0; i < steps; ++i) {
            auto s = AutonomousAgentStep::make();
            s->setId(id + QStringLiteral("-S%1").arg(i));
            s->setRunId(id);
            context->insert(s);
        }
        return r;
    }
};

TEST_F(DeletionTest, ThreadsAreDeletedAfterTheirOwnersQuiescedAndOthersStay) {
    OwnedWork registry;
    auto log = std::make_shared<QStringList>();
    auto onA = std::make_shared<RecordingOwner>("onA", log);
    auto onB = std::make_shared<RecordingOwner>("onB", log);
    auto a = thread("A");
    auto b = thread("B");
    ASSERT_TRUE(context->save().has_value());
    registry.registerOwner(onA, subjects({WorkSubject::thread("A")}));
    registry.registerOwner(onB, subjects({WorkSubject::thread("B")}));
    await(ModelDeletion::deleteThread(a, *context, registry));
    EXPECT_EQ(*log, (QStringList{"onA start", "onA end"}));
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM ChatThread WHERE id = 'A'"), 0);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM ChatThread WHERE id = 'B'"), 1);
}

// An owner that deletes the thread while it is being quiesced, as another screen might.
class DeletingOwner : public StoreQuiescable {
public:
    DeletingOwner(ModelContext &ctx, QString id) : m_ctx(ctx), m_id(std::move(id)) {}
    QCoro::Task<void> quiesce() override {
        if (auto t = liveThread(m_ctx, m_id)) m_ctx.remove(t);
        (void)m_ctx.save();
        co_return;
    }

private:
    ModelContext &m_ctx;
    QString m_id;
};

TEST_F(DeletionTest, ThreadGoneWhileQuiescingIsSkippedAndOthersAreSaved) {
    OwnedWork registry;
    auto a = thread("A");
    auto c = thread("C");
    ASSERT_TRUE(context->save().has_value());
    auto other = newContext();
    auto owner = std::make_shared<DeletingOwner>(*other, QStringLiteral("A"));
    registry.registerOwner(owner, subjects({WorkSubject::thread("A")}));
    await(ModelDeletion::deleteThreads({a, c}, *context, registry));
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM ChatThread"), 0);
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(DeletionTest, RunDeletesItsStepsThenItselfAndLeavesOtherRuns) {
    auto r1 = run("R1", 3);
    run("R2", 2);
    ASSERT_TRUE(context->save().has_value());
    OwnedWork registry;
    await(ModelDeletion::deleteAutonomousRuns({r1}, *context, registry));
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM AutonomousAgentStep WHERE runId = 'R1'"), 0);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM AutonomousAgentRun WHERE id = 'R1'"), 0);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM AutonomousAgentStep WHERE runId = 'R2'"), 2);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM AutonomousAgentRun WHERE id = 'R2'"), 1);
}

TEST_F(DeletionTest, AgentsAreDeletedByIdAndTaskDeletingItsOwnSubjectDoesNotWaitForItself) {
    auto agent = AgentProfile::make();
    agent->setId(QStringLiteral("AG"));
    context->insert(agent);
    ASSERT_TRUE(context->save().has_value());
    OwnedWork registry;
    auto owner = std::make_shared<TaskOwner>();
    registry.registerOwner(owner, subjects({WorkSubject::agent("AG")}));
    TaskHandle h = owner->tasks.spawn([&](std::stop_token) -> QCoro::Task<void> {
        auto deleting = ModelDeletion::deleteAgents({agent}, *context, registry, owner.get());
        co_await std::move(deleting);
    });
    ASSERT_TRUE(runUntil([&] { return h.isDone(); }, 5s));
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM AgentProfile"), 0);
}

TEST_F(DeletionTest, DeferredSaveRunsLaterAndReportsFailureOnlyWhenAsked) {
    thread("LATER");
    saveOnNextTurn(*context, true);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM ChatThread"), 0) << "not inside the call";
    ASSERT_TRUE(runUntil([&] { return !context->hasChanges(); }));
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM ChatThread"), 1);

    // A writer holding the file's write lock makes the save fail.
    context.reset();
    container.reset();
    auto c = ModelContainer::open(path, pellixSchemaV11(), ModelContainer::Options{.busyTimeoutMs = 10});
    ASSERT_TRUE(c.has_value());
    container = *c;
    context = newContext();
    sqlite3 *blocker = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    static QStringList warnings;
    warnings.clear();
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { warnings << m; });
    for (bool report : {false, true}) {
        SCOPED_TRACE(report);
        warnings.clear();
        std::ostringstream captured;
        auto *old = std::cout.rdbuf(captured.rdbuf());
        thread(report ? QStringLiteral("R") : QStringLiteral("Q"));
        saveOnNextTurn(*context, report);
        pellix::test::spinFor(50ms);
        std::cout.rdbuf(old);
        EXPECT_TRUE(context->hasChanges()) << "the change stays pending";
        if (report) {
            EXPECT_EQ(captured.str().rfind("[Pellix] Save error: ", 0), 0u) << captured.str();
        } else {
            EXPECT_EQ(captured.str(), "");
            EXPECT_TRUE(warnings.filter(QStringLiteral("deferred save failed")).size() == 1) << warnings.join('|').toStdString();
        }
    }
    qInstallMessageHandler(previous);
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM ChatThread"), 3);
}

}  // namespace
