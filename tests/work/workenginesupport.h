/*
 * Builds a WorkEngine for each test on a store and a project of two folders on disk. SetUp saves
 * the project and makes the engine, then a test queues model replies on the client and starts a
 * run. The engine reaches back into the fixture for its time, its sleeps and its folder access,
 * and each reported run lands in one list. The wait helpers run the event loop until a run's state
 * or step count is reached.
 */
#pragma once

// An engine over real folders and a real store, with the model's replies scripted through the
// real LLMWorkModel, a manual clock and a manual sleep for the expiry.
#include "platform/defaults.h"
#include "support/manualsleep.h"
#include "support/qtprinters.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "work/workengine.h"
#include "work/worklimits.h"
#include "work/worktext.h"
#include "worktree.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pellix::work::test {

using pellix::test::ScriptedLLMClient;

inline llm::LLMEvent toolEvent(std::vector<llm::LLMToolCall> calls) {
    llm::LLMEvent e;
    e.extra().toolCalls = std::move(calls);
    return e;
}

// One reply that calls one tool, or one that finishes with a text.
inline ScriptedLLMClient::Reply callReply(const QString &name, const QString &args, const QString &id = QStringLiteral("c1")) {
    return {{toolEvent({{id, name, args}}), ScriptedLLMClient::stop()}, nullptr, false};
}
inline ScriptedLLMClient::Reply textReply(const QString &text) {
    return {{ScriptedLLMClient::text(text), ScriptedLLMClient::stop()}, nullptr, false};
}
// Has no events, not even the stop that ends the replies above, and sets the flag they leave
// false.
inline ScriptedLLMClient::Reply heldReply() { return {{}, nullptr, true}; }

// Lets the event loop run for a while (for something that must not happen).
inline void settle(std::chrono::milliseconds d) { pellix::test::runUntil([] { return false; }, d); }

// Opens folders by path and counts the stop closures called.
class CountingAccess final : public WorkFolderAccessing {
public:
    std::optional<QByteArray> makeBookmark(const QString &) const override { return std::nullopt; }
    std::expected<WorkOpenedFolder, WorkFolderError> open(const WorkFolder &folder) const override {
        // Counted before the failure check, so a folder listed in failing raises opened but never
        // stopped.
        ++opened;
        openedIds.push_back(folder.id);
        if (failing.contains(folder.id)) return std::unexpected(WorkFolderError{folder.name});
        auto o = PlainPathFolderAccess().open(folder);
        if (!o) return o;
        // Copied out before stop is replaced; a wrapper that called o->stop would call itself.
        auto inner = o->stop;
        // Captures this, so the access object must outlive every opened folder whose stop may
        // still be called.
        o->stop = [this, inner] {
            ++stopped;
            if (inner) inner();
        };
        return o;
    }
    // Mutable because open is const in the interface.
    mutable int opened = 0;
    mutable int stopped = 0;
    mutable QStringList openedIds;
    QSet<QString> failing;
};

// Tests queue replies on client, start a run, then wait on the run state read back from the
// engine.
class EngineFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(storeDir.isValid());
        store = std::make_shared<WorkStore>(storeDir.path());
        tree.mkdir(QStringLiteral("a"));
        tree.mkdir(QStringLiteral("b"));
        tree.file(QStringLiteral("a/notes.txt"), "first line\n");
        project = WorkProject{QStringLiteral("p1"), QStringLiteral("Project"), 1,
                              {WorkFolder{QStringLiteral("f1"), QStringLiteral("A"), std::nullopt, tree.path(QStringLiteral("a"))},
                               WorkFolder{QStringLiteral("f2"), QStringLiteral("B"), std::nullopt, tree.path(QStringLiteral("b"))}}};
        // Saved before the engine is made, so the engine starts over a store that already knows
        // the project.
        store->saveProjects({project});
        policy = std::make_shared<toolapproval::ToolApprovalPolicy>(defaults);
        client = std::make_shared<ScriptedLLMClient>();
        engine = makeEngine();
    }

    // Can be called again for a second engine over the same store, access and policy; both then
    // report into the same list.
    std::shared_ptr<WorkEngine> makeEngine(WorkEngine::Config config = {}) {
        // Each reading of the clock adds one, so the first is 1001 and no two are equal.
        auto e = WorkEngine::make(store, access, policy, config, [this] { return ++clock; }, sleeps.function());
        e->setOnRunChanged([this](const WorkRun &r) { reports.push_back(r); });
        return e;
    }

    // Each call makes a new model over the one client, so all runs draw from the same queue of
    // replies.
    std::shared_ptr<WorkModel> model() {
        return std::make_shared<LLMWorkModel>(QStringLiteral("scripted"), QStringLiteral("m"), client, QString(), QString());
    }

    QString start(const QString &goal = QStringLiteral("Tidy the notes")) {
        auto id = engine->startRun(project, goal, QStringLiteral("scripted"), QStringLiteral("m"), model());
        EXPECT_TRUE(id.has_value());
        return id.value_or(QString());
    }

    // An unknown id gives a default run, so the waits below poll without reading an empty
    // optional.
    WorkRun runOf(const QString &id) const { return engine->run(id).value_or(WorkRun{}); }
    WorkRunState stateOf(const QString &id) const { return runOf(id).state; }

    bool waitFor(const QString &id, WorkRunState s) {
        return pellix::test::runUntil([&] { return stateOf(id) == s; });
    }
    bool waitSteps(const QString &id, size_t n) {
        return pellix::test::runUntil([&] { return runOf(id).steps.size() >= n; });
    }

    // A run whose plan is stored and that runs the loop.
    QString startRunning() {
        // Goes to the front, so replies a test queued earlier stay for the loop that follows the
        // plan.
        client->replies.push_front(textReply(QStringLiteral("1. Read the notes\n2. Fix them")));
        const QString id = start();
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(waitFor(id, WorkRunState::planReady));
        engine->beginExecution(id);
        return id;
    }

    QTemporaryDir storeDir;
    Tree tree;
    std::shared_ptr<WorkStore> store;
    WorkProject project;
    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<toolapproval::ToolApprovalPolicy> policy;
    std::shared_ptr<CountingAccess> access = std::make_shared<CountingAccess>();
    std::shared_ptr<ScriptedLLMClient> client;
    pellix::test::ManualSleep sleeps;
    std::int64_t clock = 1000;
    std::vector<WorkRun> reports;
    // Declared last so the fixture lets go of it first, while the clock, sleeps and reports its
    // closures use still exist.
    std::shared_ptr<WorkEngine> engine;
};

}  // namespace pellix::work::test
