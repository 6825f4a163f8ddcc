// Sync as the root wires it over the reference account server: turned on through the runtime's
// flow on the root, joined by a second sync stack on the same account (device B), records going
// both ways with their conflicts, memories indexed on arrival, the save debounce and the
// scheduler's soon-runs, and the restore's guard pausing it.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotmemory.h"
#include "Pellix_Mac/approotrestore.h"

#include "../syncservice/syncdevice.h"
#include "approotenvironment.h"
#include "syncsignin.h"
#include "async/asyncevent.h"
#include "backup/restoredriver.h"
#include "chat/memorysearching.h"
#include "budget/aiconsentmanager.h"
#include "Pellix_Mac/intentactions/intentactionform.h"
#include "platform/keychainmanager.h"
#include "store/naturalorder.h"
#include "testserver/scriptedserver.h"
#include "memory/vectormemoryservice.h"
#include "store/memoryentry.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "support/qtprinters.h"
#include "syncviews/syncviewmodel.h"
#include "text/textutil.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

using namespace pellix;
using namespace std::chrono_literals;
using syncservice::SyncCopy::enabledMsg;
using test::syncdevices::Device;

namespace {

const QString address = QStringLiteral("sync@example.test");

class AppRootSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token));
        auto environment = test::privateEnvironment();
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        environment.clock = clock;
        adjust(environment);
        root = test::makeRoot(environment);
        ASSERT_NE(root->syncHost(), nullptr);
        ASSERT_NE(runtime(), nullptr);
        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()));
    }
    void TearDown() override {
        b.reset();
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    virtual void adjust(app::AppRoot::Environment &) {}
    syncservice::SyncRuntime *runtime() const { return root->syncHost()->runtime(); }

    // The runtime's enable flow to its end; the phrase it showed.
    QString enableOnRoot() {
        auto *r = runtime();
        r->startEnable();
        EXPECT_TRUE(test::runUntil([&] { return r->flow() && r->flow()->step == syncservice::SyncFlowState::Step::choose; }, test::untilTestTimeout()));
        if (!r->flow()) return {};
        r->phraseWritten();
        const auto words = r->phraseWords();
        QStringList typed;
        for (int p : r->flow()->checkPositions) typed << words.at(p);
        r->verifyAndConfirm(typed);
        EXPECT_TRUE(test::runUntil([&] { return r->banner() == enabledMsg && r->state().enabled; }, test::untilTestTimeout()));
        return words.join(QLatin1Char(' '));
    }
    // "Sync now" on the root, to the end of its cycle.
    void syncRoot() {
        const auto before = runtime()->state().lastSyncMs;
        clock->advance(1s);  // the root's clock stands still otherwise: the new cycle's time differs
        runtime()->syncNow();
        ASSERT_TRUE(test::runUntil(
            [&] {
                const auto &s = runtime()->state();
                return s.phase == syncservice::SyncPhase::idle && s.lastSyncMs && s.lastSyncMs != before;
            },
            test::untilTestTimeout()));
    }
    template <class T>
    bool rootHas(const QString &id) {
        auto rows = root->context().fetch(store::FetchDescriptor<T>(store::Predicate::equal(QStringLiteral("id"), id)));
        return rows && !rows->empty();
    }

    test::AccountServerPeer peer;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    QString uid, token;
    std::unique_ptr<app::AppRoot> root;
    std::unique_ptr<Device> b;
};

}  // namespace

TEST_F(AppRootSync, WithoutTheAccountTierThereIsNoSync) {
    root.reset();
    auto other = test::makeRoot();
    EXPECT_EQ(other->syncHost(), nullptr);
}

TEST_F(AppRootSync, EnabledOnTheRootJoinedElsewhereRecordsTravelBothWays) {
    const auto phrase = enableOnRoot();
    ASSERT_EQ(phrase.split(QLatin1Char(' ')).size(), 24);
    // The ring is kept in the ".plus.sync" keychain service, for this account.
    const auto item = root->account()->keychain->read(sync::SyncDeviceStore::serviceName(), QString::fromLatin1(sync::SyncDeviceStore::keyringKey));
    ASSERT_EQ(item.status, platform::KeychainStatus::success);
    EXPECT_TRUE(QString::fromUtf8(item.data).startsWith(uid + QLatin1Char('|')));

    b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token, uid);
    ASSERT_EQ(test::await(b->service->join(phrase, test::syncdevices::allCategories), test::untilTestTimeout()).kind, syncservice::SyncJoinResult::Kind::done);

    // A chat made on the root reaches B.
    auto thread = store::ChatThread::make();
    const QString threadId = text::makeUUIDString();
    thread->setId(threadId);
    thread->setTitle(QStringLiteral("Trip"));
    root->context().insert(thread);
    auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, QStringLiteral("Lisbon in May?"),
                                            store::fromMicroseconds(QDateTime::currentMSecsSinceEpoch() * 1000));
    thread->appendMessage(message);
    root->context().insert(message);
    ASSERT_TRUE(root->context().save().has_value());
    // The save reaches the service through the library's write hook: a scan 3 s later.
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending >= 2; }, test::untilTestTimeout()));
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    EXPECT_EQ(runtime()->state().pending, 0);
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    {
        auto ctx = std::move(*b->container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), threadId)));
        ASSERT_TRUE(rows && rows->size() == 1);
        EXPECT_EQ(rows->front()->title(), QStringLiteral("Trip"));
    }

    // A prompt made on B shows on the root after "Sync now".
    b->addPrompt(QStringLiteral("from-b"), QStringLiteral("Plan the week"));
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    EXPECT_TRUE(rootHas<store::SavedPrompt>(QStringLiteral("from-b")));

    // The chat deleted on B leaves the root's library.
    {
        auto rows = b->context->fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), threadId)));
        ASSERT_TRUE(rows && rows->size() == 1);
        b->context->remove(rows->front());
        ASSERT_TRUE(b->context->save().has_value());
    }
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    EXPECT_FALSE(rootHas<store::ChatThread>(threadId));
}

namespace {
// The root with an OpenAI key, past the consent notice, whose endpoint is a scripted peer that
// answers every ask with its tokens.
class AppRootSyncAsk : public AppRootSync {
protected:
    void adjust(app::AppRoot::Environment &environment) override {
        server.setHandler([](const test::ReceivedRequest &) {
            return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                          R"("message":{"role":"assistant","content":"Forty-two."},"finish_reason":"stop"}],)"
                                          R"("usage":{"prompt_tokens":7,"completion_tokens":3,"total_tokens":10}})",
                                     {{"Content-Type", "application/json"}});
        });
        environment.defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
        auto keys = platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>());
        EXPECT_TRUE(keys->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("openai")));
    }
    // One ask through the root's own intent form.
    void ask() {
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        auto *form = root->intentActionForm();
        ASSERT_TRUE(form->openIntent(QStringLiteral("AskAgentIntent")));
        form->setValue(QStringLiteral("prompt"), QStringLiteral("The answer?"));
        ASSERT_TRUE(form->canRun());
        form->run();
        ASSERT_TRUE(test::runUntil([&] { return !form->isRunning(); }, test::untilTestTimeout()));
        ASSERT_EQ(form->resultValue(), u"Forty-two.") << form->errorDescription().toStdString();
    }
    // The messages of B's chat, by id.
    std::map<QString, QString> messagesOnB(const QString &threadId) {
        auto ctx = std::move(*b->container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), threadId)));
        std::map<QString, QString> out;
        if (rows && rows->size() == 1)
            for (const auto &m : rows->front()->allMessages()) out[m->id()] = m->content();
        return out;
    }
    test::ScriptedServer server;
};
}  // namespace

// An ask files its usage as a message of no chat; sorting first, it takes a place of the scan's
// first page and gives no row there. Every message of a chat of 201 still reaches B, then new
// ones and an edit of the last, with the pending count true before each cycle and after it.
TEST_F(AppRootSyncAsk, EveryMessageAfterAnAsksUsageRowReachesTheOtherDevice) {
    const auto phrase = enableOnRoot();
    b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token, uid);
    ASSERT_EQ(test::await(b->service->join(phrase, test::syncdevices::allCategories), test::untilTestTimeout()).kind, syncservice::SyncJoinResult::Kind::done);
    ASSERT_NO_FATAL_FAILURE(ask());
    auto usage = root->context().fetch(store::FetchDescriptor<store::ChatMessage>());
    ASSERT_TRUE(usage && usage->size() == 1u && !usage->front()->thread());

    auto thread = store::ChatThread::make();
    const QString threadId = text::makeUUIDString();
    thread->setId(threadId);
    thread->setTitle(QStringLiteral("Trip"));
    root->context().insert(thread);
    std::map<QString, QString> made;
    std::shared_ptr<store::ChatMessage> last;
    auto add = [&](const QString &id, const QString &content) {
        ASSERT_LT(store::naturalCompare(usage->front()->id(), id), 0);
        last = store::ChatMessage::make(id, store::MessageRole::user, content,
                                        store::fromMicroseconds(QDateTime::currentMSecsSinceEpoch() * 1000));
        thread->appendMessage(last);
        root->context().insert(last);
        made[id] = content;
    };
    // Saved, counted as pending, pushed and pulled onto B whole.
    auto travels = [&](int pending) {
        ASSERT_TRUE(root->context().save().has_value());
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == pending; }, test::untilTestTimeout())) << runtime()->state().pending;
        ASSERT_NO_FATAL_FAILURE(syncRoot());
        EXPECT_EQ(runtime()->state().pending, 0);
        ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
        EXPECT_EQ(messagesOnB(threadId), made);
    };
    for (int i = 0; i < 201; ++i)
        add(QStringLiteral("~m%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("text %1").arg(i));  // '~' sorts last
    ASSERT_NO_FATAL_FAILURE(travels(202));

    last->setContent(QStringLiteral("edited"));
    made[last->id()] = QStringLiteral("edited");
    add(QStringLiteral("~n0"), QStringLiteral("new 0"));
    add(QStringLiteral("~n1"), QStringLiteral("new 1"));
    ASSERT_NO_FATAL_FAILURE(travels(3));
}

TEST_F(AppRootSync, RotateTurnOffResumeAndDeleteFromTheRoot) {
    const auto phrase = enableOnRoot();
    b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token, uid);
    ASSERT_EQ(test::await(b->service->join(phrase, test::syncdevices::allCategories), test::untilTestTimeout()).kind, syncservice::SyncJoinResult::Kind::done);
    b->addPrompt(QStringLiteral("from-b"), QStringLiteral("Plan the week"));
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    ASSERT_NO_FATAL_FAILURE(syncRoot());

    // The root rotates; B is stopped until it unlocks with the new phrase.
    auto *r = runtime();
    r->startRotation();
    ASSERT_TRUE(test::runUntil([&] { return r->flow() && r->flow()->step == syncservice::SyncFlowState::Step::phrase; }, test::untilTestTimeout()));
    r->phraseWritten();
    const auto newPhrase = r->phraseWords().join(QLatin1Char(' '));
    QStringList typed;
    for (int p : r->flow()->checkPositions) typed << r->phraseWords().at(p);
    r->verifyAndConfirm(typed);
    ASSERT_TRUE(test::runUntil([&] { return r->banner() == syncservice::SyncCopy::rotateDone; }, test::untilTestTimeout()));
    EXPECT_EQ(root->syncHost()->service()->ringInMemory()->keyIds(), QSet<QString>{QStringLiteral("k2")});
    EXPECT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::blocked(syncengine::SyncBlock::keyChanged));
    b->service->forgetJoinCache();
    ASSERT_EQ(test::await(b->service->join(newPhrase, {}), test::untilTestTimeout()).kind, syncservice::SyncJoinResult::Kind::done);
    EXPECT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    EXPECT_EQ(b->prompt(QStringLiteral("from-b")), QStringLiteral("Plan the week"));

    // Off, then on again without the phrase.
    r->turnOff();
    ASSERT_TRUE(test::runUntil([&] { return r->banner() == syncservice::SyncCopy::turnedOff && !r->state().enabled; }, test::untilTestTimeout()));
    r->dismissBanner();
    r->startEnable();
    ASSERT_TRUE(test::runUntil([&] { return r->banner() == enabledMsg && r->state().enabled; }, test::untilTestTimeout()));
    EXPECT_FALSE(r->flow().has_value());

    // "Delete my synced data": B's next cycle finds it wiped.
    r->deleteMyData();
    ASSERT_TRUE(test::runUntil([&] { return r->banner() == syncservice::SyncCopy::deleted; }, test::untilTestTimeout()));
    EXPECT_FALSE(r->state().enabled);
    EXPECT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::blocked(syncengine::SyncBlock::wiped));
    EXPECT_EQ(b->service->current().notice, syncservice::SyncNotice::wipedElsewhere);
}

TEST_F(AppRootSync, TheRestoreGuardPausesSync) {
    auto &guard = *root->backup().restore->syncGuard;
    EXPECT_FALSE(guard.syncIsOn());
    enableOnRoot();
    EXPECT_TRUE(guard.syncIsOn());
    test::await(guard.pause(), test::untilTestTimeout());
    EXPECT_TRUE(root->syncHost()->service()->isSuspendedForRestore());
    EXPECT_EQ(test::await(root->syncHost()->runBackgroundCycle(), test::untilTestTimeout()), true);  // nothing ran
    test::await(guard.resume(), test::untilTestTimeout());
    EXPECT_FALSE(root->syncHost()->service()->isSuspendedForRestore());
}

// A cycle waiting on the server when the app ends stops with it: nothing of the root's sync is
// left running on to the process's end.
TEST_F(AppRootSync, ACycleWaitingOnTheServerEndsWithTheRoot) {
    enableOnRoot();
    auto pulls = [&] { return peer.requests(QStringLiteral("GET /v1/sync/changes")).size(); };
    const auto before = pulls();
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/sync/changes"}, {"status", 503}, {"code", "upstream_error"},
                                                        {"delayMs", 120000}, {"count", 1}}));
    runtime()->syncNow();
    ASSERT_TRUE(test::runUntil([&] { return pulls() > before; }, test::untilTestTimeout())) << "the cycle never pulled";
    const std::weak_ptr<syncservice::SyncService> service = root->syncHost()->service();
    ASSERT_FALSE(service.expired());
    root.reset();
    EXPECT_TRUE(service.expired()) << "the cycle outlived the root";
}

TEST_F(AppRootSync, ForegroundCyclesAreAtLeastAQuarterOfAnHourApart) {
    enableOnRoot();
    auto *host = root->syncHost();
    auto pulls = [&] { return peer.requests(QStringLiteral("GET /v1/sync/changes")).size(); };
    // Whether the host started a cycle; one it started reaches the server, however long that
    // takes on a loaded machine.
    auto becameActive = [&](std::chrono::milliseconds later) {
        const auto before = pulls();
        const auto stamped = host->lastForegroundRunMs();
        clock->advance(later);
        host->appBecameActive();
        if (host->lastForegroundRunMs() == stamped) return false;
        EXPECT_TRUE(test::runUntil([&] { return pulls() > before; }, test::untilTestTimeout())) << "the cycle never pulled";
        return true;
    };
    EXPECT_TRUE(becameActive(16min));
    EXPECT_FALSE(becameActive(10min));
    EXPECT_FALSE(becameActive(5min));  // exactly 900,000 ms after the last
    EXPECT_TRUE(becameActive(1ms));
}

TEST_F(AppRootSync, ABackgroundCycleToldToRetryIsRescheduled) {
    enableOnRoot();
    auto *host = root->syncHost();
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/sync/changes"}, {"status", 503}, {"code", "upstream_error"},
                                                        {"retryAfter", "30"}, {"count", 3}}));
    EXPECT_FALSE(test::await(host->runBackgroundCycle(), test::untilTestTimeout()));
    EXPECT_EQ(runtime()->state().phase, syncservice::SyncPhase::waitingRetry);
    ASSERT_TRUE(peer.clearFaults());
    EXPECT_TRUE(test::await(host->runBackgroundCycle(), test::untilTestTimeout()));
    host->reset();  // nothing installed: nothing runs, and the background run says so
    EXPECT_EQ(host->runtime(), nullptr);
    EXPECT_FALSE(host->isOn());
    EXPECT_TRUE(test::await(host->runBackgroundCycle(), test::untilTestTimeout()));
}

namespace {

// A sleep the test ends by hand, callable from any thread (the debounce sleeps on the sync
// thread). Its calls outlive the fixture's members: the root may still sleep as it ends.
class HandSleep {
public:
    struct Call {
        std::chrono::milliseconds duration{};
        qint64 startedMs = 0;  // on the clock given, when the sleep began
        async::AsyncEvent wake;
        std::atomic<bool> fired{false}, ended{false};
        qint64 dueMs() const { return startedMs + duration.count(); }
    };

    explicit HandSleep(std::shared_ptr<const platform::Clock> clock = nullptr) : m_clock(std::move(clock)) {}

    async::SleepFunction function() {
        return [state = m_state, clock = m_clock](std::chrono::milliseconds d, std::stop_token stop) -> QCoro::Task<bool> {
            auto call = std::make_shared<Call>();
            call->duration = d;
            call->startedMs = clock ? clock->nowMs() : 0;
            {
                std::lock_guard guard(state->lock);
                state->calls.push_back(call);
            }
            std::stop_callback onStop(stop, [call] { call->wake.set(); });
            co_await call->wake.wait();
            call->ended = true;
            co_return call->fired && !stop.stop_requested();
        };
    }
    std::vector<std::shared_ptr<Call>> calls() const {
        std::lock_guard guard(m_state->lock);
        return m_state->calls;
    }
    std::size_t count() const { return calls().size(); }
    // The durations of the calls still waiting, shortest first.
    std::vector<std::chrono::milliseconds> waiting() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto &c : calls())
            if (!c->ended) out.push_back(c->duration);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Ends the waiting call of that duration as if its time had passed.
    bool fire(std::chrono::milliseconds duration) {
        for (const auto &c : calls()) {
            if (c->ended || c->duration != duration) continue;
            fire(*c);
            return true;
        }
        return false;
    }
    static void fire(Call &call) {
        call.fired = true;
        call.wake.set();
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::shared_ptr<Call>> calls;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::shared_ptr<const platform::Clock> m_clock;
};

// The root with every sync wait held by hand: nothing runs on its own, so each step's order is
// the test's.
class AppRootSyncByHand : public AppRootSync {
protected:
    void adjust(app::AppRoot::Environment &environment) override {
        environment.syncWaits.debounce = debounce.function();
        environment.syncWaits.scheduler = scheduler.function();
    }
    // The soon-runs the scheduler was asked for (its periodic waits left out).
    std::vector<std::chrono::milliseconds> soonRuns() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto &c : scheduler.calls())
            if (c->duration != syncservice::SyncPlatformScheduler::periodicInterval) out.push_back(c->duration);
        return out;
    }
    // Sync on at the root and joined by B, the launch's own work over.
    QString enableAndJoin() {
        EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        const auto phrase = enableOnRoot();
        b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token, uid);
        EXPECT_EQ(test::await(b->service->join(phrase, test::syncdevices::allCategories), test::untilTestTimeout()).kind,
                  syncservice::SyncJoinResult::Kind::done);
        return phrase;
    }
    // Every chat's title by id, read afresh from the file.
    static std::map<QString, QString> chatTitles(const std::shared_ptr<store::ModelContainer> &container) {
        std::map<QString, QString> out;
        auto ctx = std::move(*container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::ChatThread>());
        EXPECT_TRUE(rows.has_value());
        if (rows)
            for (const auto &t : *rows) out[t->id()] = t->title();
        return out;
    }
    QString retitle(store::ModelContext &ctx, const QString &id, const QString &title) {
        auto rows = ctx.fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), id)));
        EXPECT_TRUE(rows && rows->size() == 1);
        if (!rows || rows->empty()) return {};
        rows->front()->setTitle(title);
        EXPECT_TRUE(ctx.save().has_value());
        return title;
    }

    HandSleep debounce{clock}, scheduler{clock};
};

}  // namespace

TEST_F(AppRootSyncByHand, AChatRenamedOnBothDevicesKeepsOneTitleAndTheOtherAsAConflictCopyOnBoth) {
    enableAndJoin();
    auto thread = store::ChatThread::make();
    const QString threadId = text::makeUUIDString();
    thread->setId(threadId);
    thread->setTitle(QStringLiteral("Trip"));
    root->context().insert(thread);
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    ASSERT_EQ(chatTitles(b->container)[threadId], QStringLiteral("Trip"));

    // Renamed on both before either cycles; B reaches the server first.
    retitle(root->context(), threadId, QStringLiteral("Trip to Lisbon"));
    retitle(*b->context, threadId, QStringLiteral("Trip to Porto"));
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());

    const auto onRoot = chatTitles(root->context().container());
    EXPECT_EQ(onRoot, chatTitles(b->container));
    ASSERT_EQ(onRoot.size(), 2u);
    const QString kept = onRoot.at(threadId);
    ASSERT_TRUE(kept == QStringLiteral("Trip to Lisbon") || kept == QStringLiteral("Trip to Porto")) << kept.toStdString();
    const QString other = kept == QStringLiteral("Trip to Lisbon") ? QStringLiteral("Trip to Porto") : QStringLiteral("Trip to Lisbon");
    QString copyId;
    for (const auto &[id, title] : onRoot)
        if (id != threadId) copyId = id;
    EXPECT_EQ(onRoot.at(copyId), other + QStringLiteral(" (conflict copy)"));

    // The root met the conflict: its list names the copy.
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->conflicts().empty(); }, test::untilTestTimeout()));
    const auto &conflicts = runtime()->conflicts();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].kind, syncstore::SyncConflict::Kind::copy);
    EXPECT_EQ(conflicts[0].type, QStringLiteral("thread"));
    EXPECT_EQ(conflicts[0].copyEntityId, std::optional<QString>(copyId));
    EXPECT_EQ(runtime()->state().conflicts, 1);
}

TEST_F(AppRootSyncByHand, AMemoryMadeOnTheOtherDeviceIsFoundByTheRootsMemorySearchAfterSyncNow) {
    enableAndJoin();
    const QString fact = QStringLiteral("The user's cat is called Miso.");
    const QString memoryId = text::makeUUIDString();
    b->context->insert(store::MemoryEntry::make(memoryId, fact, std::vector<float>{}, std::nullopt, std::nullopt, QStringList{},
                                                store::currentDate(), store::currentDate(), QStringLiteral("local"),
                                                QStringLiteral("chat"), 0.5f, false, true, QStringList{}, std::nullopt));
    ASSERT_TRUE(b->context->save().has_value());
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    ASSERT_TRUE(rootHas<store::MemoryEntry>(memoryId));

    // The cycle's memories come without a vector: the root indexes them in the background.
    chat::MemorySearchQuery query;
    query.query = fact;
    query.topK = 3;
    std::vector<chat::MemorySearchResult> found;
    QElapsedTimer waited;
    waited.start();
    while (found.empty() && waited.elapsed() < 60'000) {
        test::spinFor(200ms);
        auto searching = root->memory().memory->search(query, {});
        found = test::await(std::move(searching));
    }
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().entryId, memoryId);
    EXPECT_EQ(found.front().content, fact);
    EXPECT_GT(found.front().similarity, 0.9);
}

TEST_F(AppRootSyncByHand, ThreeSavesASecondApartGiveOneScanAndOneCycleRequestAfterTheLast) {
    enableAndJoin();
    ASSERT_NO_FATAL_FAILURE(syncRoot());  // what the launch made is sent
    test::spinFor(200ms);
    const auto before = debounce.count();
    const auto soonBefore = soonRuns().size();
    ASSERT_EQ(runtime()->state().pending, 0);
    for (int i = 0; i < 3; ++i) {
        if (i > 0) clock->advance(1s);
        root->context().insert(store::SavedPrompt::make(QStringLiteral("p%1").arg(i), QStringLiteral("Plan"), QStringLiteral("Step %1").arg(i),
                                                        QStringList{}, QString(), qint64(0), std::nullopt, store::currentDate()));
        ASSERT_TRUE(root->context().save().has_value());
        // Each save restarts the service's two timers through the library's write hook.
        ASSERT_TRUE(test::runUntil([&] { return debounce.count() == before + 2 * (i + 1); }, test::untilTestTimeout())) << i;
    }
    test::spinFor(100ms);
    const auto calls = debounce.calls();
    for (std::size_t i = before; i < before + 4; ++i) EXPECT_TRUE(calls[i]->ended && !calls[i]->fired) << i;
    EXPECT_EQ(debounce.waiting(), (std::vector<std::chrono::milliseconds>{3s, 20s}));
    EXPECT_EQ(runtime()->state().pending, 0);

    // 3 s after the last: one scan sees all three.
    ASSERT_TRUE(debounce.fire(3s));
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == 3; }, test::untilTestTimeout())) << runtime()->state().pending;
    EXPECT_EQ(soonRuns().size(), soonBefore);

    // 20 s after the last: one cycle request, run at once.
    ASSERT_TRUE(debounce.fire(20s));
    ASSERT_TRUE(test::runUntil([&] { return soonRuns().size() == soonBefore + 1; }, test::untilTestTimeout()));
    EXPECT_EQ(soonRuns().back(), 0ms);
    test::spinFor(200ms);
    EXPECT_EQ(soonRuns().size(), soonBefore + 1);
    EXPECT_EQ(debounce.count(), before + 6);
    ASSERT_TRUE(scheduler.fire(0ms));
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == 0 && runtime()->state().lastSyncMs; }, test::untilTestTimeout()));
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    EXPECT_EQ(b->prompt(QStringLiteral("p2")), QStringLiteral("Step 2"));
}

// A user who keeps writing (every wait held by hand, the clock moved on to each wait as it falls
// due): each write is asked a cycle for within a minute of the first one not yet asked for, not
// only 20 s after the last of a run of writes that never pauses that long, and the row counts the
// writes waiting within 9 s of the first not yet counted. Writes more than 20 s apart are asked
// for one each, 20 s after it, as before.
TEST_F(AppRootSyncByHand, AUserWhoKeepsWritingIsSentWithinAMinuteAndTheRowCountsWhatWaits) {
    enableAndJoin();
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    test::spinFor(200ms);
    const auto periodic = std::chrono::duration_cast<std::chrono::milliseconds>(syncservice::SyncPlatformScheduler::periodicInterval);
    const struct {
        int apartS, writes;
    } cases[] = {{6, 40}, {2, 45}, {15, 9}, {25, 4}};
    int made = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.writes) + " writes " + std::to_string(c.apartS) + " s apart");
        // What went before is sent, so each case counts its own writes.
        for (const auto &call : scheduler.calls()) {
            if (call->ended || call->duration == periodic) continue;
            const auto synced = runtime()->state().lastSyncMs;
            clock->advance(1s);
            HandSleep::fire(*call);
            ASSERT_TRUE(test::runUntil(
                [&] {
                    const auto &s = runtime()->state();
                    return s.phase == syncservice::SyncPhase::idle && s.lastSyncMs != synced && s.pending == 0;
                },
                test::untilTestTimeout()));
        }
        clock->advance(5min);
        // Every debounce wait due by then, in the order each falls due; the row's text after each.
        std::vector<std::pair<qint64, QString>> rows;
        std::vector<qint64> writes;
        QSet<const HandSleep::Call *> cycleWaits;  // each write's second wait
        auto passTo = [&](qint64 untilMs) {
            for (;;) {
                std::shared_ptr<HandSleep::Call> next;
                for (const auto &call : debounce.calls())
                    if (!call->ended && (!next || call->dueMs() < next->dueMs())) next = call;
                if (!next || next->dueMs() > untilMs) break;
                clock->advance(std::chrono::milliseconds(std::max<qint64>(0, next->dueMs() - clock->nowMs())));
                const auto soon = soonRuns().size();
                HandSleep::fire(*next);
                // A cycle request, or a scan, which counts every write so far (none is sent).
                if (cycleWaits.contains(next.get()))
                    ASSERT_TRUE(test::runUntil([&] { return soonRuns().size() > soon; }, test::untilTestTimeout()));
                else
                    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == int(writes.size()); }, test::untilTestTimeout()));
                rows.emplace_back(clock->nowMs(), syncviews::rowSubtitle(runtime()->state()));
            }
            clock->advance(std::chrono::milliseconds(std::max<qint64>(0, untilMs - clock->nowMs())));
        };
        for (int i = 0; i < c.writes; ++i) {
            if (i > 0) ASSERT_NO_FATAL_FAILURE(passTo(writes.back() + c.apartS * 1000));
            rows.emplace_back(clock->nowMs(), syncviews::rowSubtitle(runtime()->state()));
            const auto calls = debounce.count();
            writes.push_back(clock->nowMs());
            root->context().insert(store::SavedPrompt::make(QStringLiteral("kept-%1").arg(made++), QStringLiteral("Plan"),
                                                            QStringLiteral("Step %1").arg(i), QStringList{}, QString(), qint64(0),
                                                            std::nullopt, store::currentDate()));
            ASSERT_TRUE(root->context().save().has_value());
            ASSERT_TRUE(test::runUntil([&] { return debounce.count() >= calls + 2; }, test::untilTestTimeout()));
            cycleWaits.insert(debounce.calls()[calls + 1].get());
        }
        ASSERT_NO_FATAL_FAILURE(passTo(writes.back() + 60'000));
        std::vector<qint64> asked;
        for (const auto &call : scheduler.calls())
            if (call->duration != periodic && call->startedMs >= writes.front()) asked.push_back(call->startedMs);
        // Each write is asked for within a minute, the last 20 s after it.
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const auto next = std::find_if(asked.begin(), asked.end(), [&](qint64 at) { return at >= writes[i]; });
            ASSERT_NE(next, asked.end()) << "write " << i << [&] {
                std::string out = "; asked at";
                for (const qint64 at : asked) out += " " + std::to_string((at - writes.front()) / 1000);
                out += "; written at";
                for (const qint64 at : writes) out += " " + std::to_string((at - writes.front()) / 1000);
                return out;
            }();
            EXPECT_LE(*next - writes[i], 60'000) << "write " << i << " of " << writes.size();
        }
        ASSERT_FALSE(asked.empty());
        EXPECT_LE(asked.back() - writes.back(), 20'000);
        if (c.apartS > 20) {
            std::vector<qint64> each;
            for (const qint64 w : writes) each.push_back(w + 20'000);
            EXPECT_EQ(asked, each);
        }
        // Never "Up to date" once a write has waited the scan's bound; the count of what waits.
        for (const auto &[at, text] : rows) {
            const auto written = std::count_if(writes.begin(), writes.end(), [&](qint64 w) { return w <= at - 9'000; });
            if (written == 0) continue;
            EXPECT_NE(text, syncservice::SyncCopy::statusIdle) << "at " << (at - writes.front()) / 1000 << " s";
        }
        EXPECT_EQ(syncviews::rowSubtitle(runtime()->state()), syncservice::SyncCopy::pending(c.writes)) << [&] {
            std::string out;
            for (const auto &[at, text] : rows) out += std::to_string((at - writes.front()) / 1000) + ": " + text.toStdString() + "\n";
            return out;
        }();
    }
}

TEST_F(AppRootSyncByHand, ARestorePauseReturnsOnlyAfterTheRunningCycle) {
    enableOnRoot();
    auto &guard = *root->backup().restore->syncGuard;
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/sync/changes"}, {"status", 200}, {"delayMs", 1500},
                                                        {"body", "{\"records\":[],\"nextCursor\":\"c\",\"hasMore\":false}"}}));
    auto pulls = [&] { return peer.requests(QStringLiteral("GET /v1/sync/changes")).size(); };
    const auto before = pulls();
    bool cycled = false, paused = false, cycledFirst = false;
    auto cycling = [&]() -> QCoro::Task<void> {
        auto running = root->syncHost()->runBackgroundCycle();
        co_await std::move(running);
        cycled = true;
    };
    auto pausing = [&]() -> QCoro::Task<void> {
        auto pause = guard.pause();
        co_await std::move(pause);
        cycledFirst = cycled;
        paused = true;
    };
    auto c = cycling();
    ASSERT_TRUE(test::runUntil([&] { return pulls() > before; }, test::untilTestTimeout()));  // the cycle waits on the server
    EXPECT_FALSE(cycled);
    auto p = pausing();
    ASSERT_TRUE(test::runUntil([&] { return paused; }, test::untilTestTimeout()));
    EXPECT_TRUE(cycledFirst);
    // Paused: a cycle asked for now does not reach the server.
    const auto afterPause = pulls();
    EXPECT_TRUE(test::await(root->syncHost()->runBackgroundCycle(), test::untilTestTimeout()));
    EXPECT_EQ(pulls(), afterPause);
    test::await(guard.resume(), test::untilTestTimeout());
    EXPECT_TRUE(test::await(root->syncHost()->runBackgroundCycle(), test::untilTestTimeout()));
    EXPECT_GT(pulls(), afterPause);
}

TEST_F(AppRootSyncByHand, ACycleToldToRetryLaterAsksForExactlyOneSoonRun) {
    enableOnRoot();
    auto *host = root->syncHost();
    auto retryLater = [&] {
        return peer.control(QStringLiteral("faults"), {{"route", "GET /v1/sync/changes"}, {"status", 429}, {"code", "rate_limited"},
                                                       {"retryAfter", "30"}, {"count", 1}})
            .has_value();
    };
    const auto before = soonRuns().size();
    ASSERT_TRUE(retryLater());
    EXPECT_FALSE(test::await(host->runBackgroundCycle(), test::untilTestTimeout()));
    test::spinFor(200ms);
    ASSERT_EQ(soonRuns().size(), before + 1);
    EXPECT_EQ(soonRuns().back(), 30s);

    // The same after the app comes to the front.
    ASSERT_TRUE(retryLater());
    const auto pulls = peer.requests(QStringLiteral("GET /v1/sync/changes")).size();
    clock->advance(16min);
    host->appBecameActive();
    ASSERT_TRUE(test::runUntil([&] { return peer.requests(QStringLiteral("GET /v1/sync/changes")).size() > pulls; }, test::untilTestTimeout()));
    ASSERT_TRUE(test::runUntil([&] { return soonRuns().size() == before + 2; }, test::untilTestTimeout()));
    test::spinFor(200ms);
    EXPECT_EQ(soonRuns().size(), before + 2);
    EXPECT_EQ(soonRuns().back(), 30s);

    // The same from the scheduler's own runs: the periodic one, and the soon-run it asked for.
    ASSERT_TRUE(retryLater());
    const auto beforePeriodic = peer.requests(QStringLiteral("GET /v1/sync/changes")).size();
    ASSERT_TRUE(test::runUntil([&] { return scheduler.fire(syncservice::SyncPlatformScheduler::periodicInterval); }, test::untilTestTimeout()));
    ASSERT_TRUE(test::runUntil([&] { return peer.requests(QStringLiteral("GET /v1/sync/changes")).size() > beforePeriodic; }, test::untilTestTimeout()));
    ASSERT_TRUE(test::runUntil([&] { return soonRuns().size() == before + 3; }, test::untilTestTimeout())) << soonRuns().size();
    EXPECT_EQ(soonRuns().back(), 30s);
    ASSERT_TRUE(retryLater());
    ASSERT_TRUE(scheduler.fire(30s));
    ASSERT_TRUE(test::runUntil([&] { return soonRuns().size() == before + 4; }, test::untilTestTimeout())) << soonRuns().size();
    EXPECT_EQ(soonRuns().back(), 30s);
    test::spinFor(200ms);
    EXPECT_EQ(soonRuns().size(), before + 4);
}

namespace {
const QString unsentOne = QStringLiteral("1 change waiting to upload. Pellix will try again automatically.");

// Every text the Sync row shows, as the runtime publishes it.
class RowTexts : public QObject {
public:
    explicit RowTexts(syncservice::SyncRuntime *runtime) : m_runtime(runtime) {
        connect(runtime, &syncservice::SyncRuntime::stateChanged, this, [this] { note(); });
        note();
    }
    void note() {
        const auto &s = m_runtime->state();
        const QString text = syncviews::rowSubtitle(s);
        if (seen.empty() || seen.back().first != text || seen.back().second != s.pending) seen.emplace_back(text, s.pending);
    }
    // The texts shown since the last call, in order; the one shown now stays for the next.
    QStringList take() {
        QStringList out;
        for (const auto &[text, pending] : seen) out << text;
        seen.clear();
        note();
        return out;
    }
    std::vector<std::pair<QString, int>> seen;

private:
    syncservice::SyncRuntime *m_runtime;
};

// Sync's waits held by hand, and flags that stay fresh for longer than the test unless the
// clock is moved on: a flag reaches the root only when a fetch is asked for.
class AppRootSyncServerFlag : public AppRootSyncByHand {
protected:
    void adjust(app::AppRoot::Environment &environment) override {
        AppRootSyncByHand::adjust(environment);
        environment.plusFlagsLifetime = 30min;
    }
    std::shared_ptr<account::PlusRuntime> plus() const { return root->plusHost()->runtime(); }
    // What the Plus page says of sync, and whether the Sync row says it is paused.
    bool plusSaysAvailable() const {
        return plus()->state().features.value(account::PlusFeature::sync) == account::FeatureAvailability::available;
    }
    QString row() const { return syncviews::rowSubtitle(runtime()->state()); }
    bool rowSaysPaused() const { return row() == syncservice::SyncCopy::statusServerOff; }
    std::string both() const {
        return (plusSaysAvailable() ? "Plus page: Available; row: " : "Plus page: not on; row: ") + row().toStdString();
    }
    bool setFlag(bool on) {
        return peer.control(QStringLiteral("config"), {{"account", {{"flags", {{"syncEnabled", on}}}}}}).has_value();
    }
    // The Plus page shown after the flags' lifetime: it fetches them.
    void openPlusPage() {
        clock->advance(31min);
        plus()->screenAppeared();
    }
};
}  // namespace

// Sync switched off at the server, heard of from a refused "Sync now" before the flags say so or
// from the flags alone: the Plus page and the Sync row both say so, and a change made meanwhile
// waits. The flag switched on again ends the pause: the change reaches the other device without
// "Sync now" (every debounce and scheduled run is held here), and both say sync is on.
TEST_F(AppRootSyncServerFlag, SwitchedOnAgainTheWaitingChangeIsSentAndThePlusPageAndTheRowAgree) {
    enableAndJoin();
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    plus()->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return plusSaysAvailable() && !rowSaysPaused(); }, 20s)) << both();
    int n = 0;
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "heard from a refused cycle" : "heard from the flags");
        ASSERT_TRUE(setFlag(false));
        if (refused) runtime()->syncNow();
        else openPlusPage();
        EXPECT_TRUE(test::runUntil([&] { return rowSaysPaused() && !plusSaysAvailable(); }, 20s)) << both();

        const QString id = QStringLiteral("waiting-%1").arg(n++);
        const auto scans = debounce.count();
        root->context().insert(store::SavedPrompt::make(id, QStringLiteral("Plan"), QStringLiteral("Made while paused"), QStringList{},
                                                        QString(), qint64(0), std::nullopt, store::currentDate()));
        ASSERT_TRUE(root->context().save().has_value());
        ASSERT_TRUE(test::runUntil([&] { return debounce.count() >= scans + 2 && debounce.fire(3s); }, 10s));
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == 1; }, 10s)) << runtime()->state().pending;
        EXPECT_TRUE(rowSaysPaused() && !plusSaysAvailable()) << both();

        RowTexts rows(runtime());
        ASSERT_TRUE(setFlag(true));
        openPlusPage();
        EXPECT_TRUE(test::runUntil([&] { return plusSaysAvailable(); }, 20s)) << both();
        EXPECT_TRUE(test::runUntil(
            [&] {
                const auto &s = runtime()->state();
                return s.pending == 0 && s.phase == syncservice::SyncPhase::idle;
            },
            30s))
            << both() << ", pending " << runtime()->state().pending;
        // Between the switch heard and the cycle's start the change waiting is still counted.
        for (const auto &[text, pending] : rows.seen)
            if (pending > 0 && text != syncservice::SyncCopy::statusServerOff && text != syncservice::SyncCopy::statusSyncing)
                EXPECT_TRUE(text.startsWith(syncservice::SyncCopy::pending(pending))) << text.toStdString();
        EXPECT_EQ(row(), syncservice::SyncCopy::statusIdle) << both();
        EXPECT_TRUE(plusSaysAvailable()) << both();
        ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
        EXPECT_EQ(b->prompt(id), QStringLiteral("Made while paused"));
    }
}

// A record the server refuses for a minute (every scheduled wait held by hand, the clock moved on
// by each wait the scheduler was asked for): each retry waits twice as long as the one before, so
// the minute holds five cycles, not thirty, and the row counts the change waiting at every moment
// between them. The refusal over, a cycle ends done and sends it; the next refusal is tried again
// after the base delay.
TEST_F(AppRootSyncByHand, ARecordRefusedForAMinuteIsRetriedLessAndLessOften) {
    enableAndJoin();
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    test::spinFor(200ms);
    RowTexts rows(runtime());
    auto refuse = [&](const QString &promptId) {
        const auto route = QStringLiteral("PUT /v1/sync/records/") + sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), promptId);
        return peer.control(QStringLiteral("faults"), {{"route", route.toStdString()}, {"status", 412}, {"code", "precondition_failed"},
                                                       {"count", 100000}})
            .has_value();
    };
    // A prompt saved on the root; its save's own scan, then the cycle it asks for, run.
    auto save = [&](const QString &promptId) {
        const auto scans = debounce.count();
        root->context().insert(store::SavedPrompt::make(promptId, QStringLiteral("Plan"), QStringLiteral("Refused for a while"),
                                                        QStringList{}, QString(), qint64(0), std::nullopt, store::currentDate()));
        ASSERT_TRUE(root->context().save().has_value());
        ASSERT_TRUE(test::runUntil([&] { return debounce.count() >= scans + 2 && debounce.fire(3s); }, test::untilTestTimeout()));
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == 1; }, test::untilTestTimeout()));
        const auto soon = soonRuns().size();
        ASSERT_TRUE(debounce.fire(20s));
        ASSERT_TRUE(test::runUntil([&] { return soonRuns().size() == soon + 1; }, test::untilTestTimeout()));
        ASSERT_EQ(soonRuns().back(), 0ms);
    };
    // Fires the soon-run of that delay; the delay of the one the cycle asked for after it.
    auto cycleAfter = [&](std::chrono::milliseconds delay) -> std::optional<std::chrono::milliseconds> {
        const auto soon = soonRuns().size();
        if (!scheduler.fire(delay)) return std::nullopt;
        if (!test::runUntil([&] { return soonRuns().size() == soon + 1; }, test::untilTestTimeout())) return std::nullopt;
        return soonRuns().back();
    };

    ASSERT_TRUE(refuse(QStringLiteral("refused")));
    ASSERT_NO_FATAL_FAILURE(save(QStringLiteral("refused")));
    rows.take();
    // The minute: a cycle at each soon-run, on the clock the root reads.
    std::vector<qint64> cycleAt;
    std::map<qint64, std::size_t> perSecond;
    qint64 at = 0;
    std::chrono::milliseconds next = 0ms;
    while (at < 60'000) {
        const auto before = peer.requests().size();
        const auto asked = cycleAfter(next);
        ASSERT_TRUE(asked) << "at " << at << " ms";
        cycleAt.push_back(at);
        perSecond[at / 1000] += peer.requests().size() - before;
        // While it ran it said so; before and since, it counts the change that waits.
        const auto shown = rows.take();
        for (const auto &text : shown)
            EXPECT_TRUE(text == syncservice::SyncCopy::statusSyncing || text.startsWith(syncservice::SyncCopy::pending(1)))
                << text.toStdString() << " at " << at << " ms";
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.back().toStdString(), unsentOne.toStdString());
        EXPECT_EQ(runtime()->state().pending, 1);
        next = *asked;
        clock->advance(next);
        at += next.count();
        EXPECT_EQ(syncviews::rowSubtitle(runtime()->state()).toStdString(), unsentOne.toStdString());
    }
    for (const auto &[second, requests] : perSecond) std::printf("[ refused ] second %lld: %zu requests\n", second, requests);
    std::size_t total = 0;
    for (const auto &[second, requests] : perSecond) total += requests;
    std::printf("[ refused ] the minute: %zu cycles, %zu requests, %.2f a second\n", cycleAt.size(), total, double(total) / 60.0);
    EXPECT_EQ(cycleAt, (std::vector<qint64>{0, 2'000, 6'000, 14'000, 30'000}));
    EXPECT_EQ(next, 32s);

    // Let through: the next retry sends it, and the row says so.
    ASSERT_TRUE(peer.clearFaults());
    const auto soon = soonRuns().size();
    ASSERT_TRUE(scheduler.fire(next));
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == 0 && runtime()->state().phase == syncservice::SyncPhase::idle; },
                               test::untilTestTimeout()));
    test::spinFor(200ms);
    EXPECT_EQ(soonRuns().size(), soon);
    EXPECT_EQ(syncviews::rowSubtitle(runtime()->state()).toStdString(), syncservice::SyncCopy::statusIdle.toStdString());
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    EXPECT_EQ(b->prompt(QStringLiteral("refused")), QStringLiteral("Refused for a while"));

    // A new refusal starts again from the base.
    ASSERT_TRUE(refuse(QStringLiteral("refused-too")));
    ASSERT_NO_FATAL_FAILURE(save(QStringLiteral("refused-too")));
    EXPECT_EQ(cycleAfter(0ms), std::optional(2000ms));
    EXPECT_EQ(cycleAfter(2000ms), std::optional(4000ms));
    EXPECT_EQ(syncviews::rowSubtitle(runtime()->state()).toStdString(), unsentOne.toStdString());
}

// A record the server refuses while the person goes on writing, every wait held by hand and run
// in the order of its due time on the root's clock. A write's own cycle request joins the retry
// that waits: each try comes exactly when the one before asked for it, whatever the backoff step
// or the server's Retry-After, and what was written meanwhile goes with the retries.
TEST_F(AppRootSyncByHand, WritesDuringABackoffJoinItsRetryAndNeverBringItForward) {
    enableAndJoin();
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    test::spinFor(200ms);
    int published = 0;
    QObject::connect(runtime(), &syncservice::SyncRuntime::stateChanged, runtime(), [&] { ++published; });
    const auto periodic = std::chrono::duration_cast<std::chrono::milliseconds>(syncservice::SyncPlatformScheduler::periodicInterval);
    // The soon-runs still waiting from the start of sync, each run to its end.
    for (const auto &c : scheduler.calls()) {
        if (c->ended || c->duration == periodic) continue;
        const auto synced = runtime()->state().lastSyncMs;
        clock->advance(1s);
        HandSleep::fire(*c);
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().phase == syncservice::SyncPhase::idle && runtime()->state().lastSyncMs != synced; },
                                   test::untilTestTimeout()));
    }
    std::vector<QString> written;
    auto save = [&](const QString &id) {
        const auto made = debounce.count();
        root->context().insert(store::SavedPrompt::make(id, QStringLiteral("Plan"), QStringLiteral("Written while refused"), QStringList{},
                                                        QString(), qint64(0), std::nullopt, store::currentDate()));
        ASSERT_TRUE(root->context().save().has_value());
        ASSERT_TRUE(test::runUntil([&] { return debounce.count() >= made + 2; }, test::untilTestTimeout()));
    };
    auto fault = [&](const QString &route, int status, const char *code, int count, std::optional<int> retryAfter = std::nullopt) {
        text::Json f{{"route", route.toStdString()}, {"status", status}, {"code", code}, {"count", count}};
        if (retryAfter) f["retryAfter"] = std::to_string(*retryAfter);
        return peer.control(QStringLiteral("faults"), f).has_value();
    };
    const QString putRoute = QStringLiteral("PUT /v1/sync/records/");

    const struct {
        const char *what;
        int refusedTries;                // tries refused before the writes begin
        std::optional<int> retryAfter;   // the server's Retry-After on the last of them, in seconds
        std::vector<int> writesAfter;    // seconds after that try
    } cases[] = {
        {"backoff of 32 s, one write a second after", 5, std::nullopt, {1}},
        {"backoff of 64 s, writes going on for half a minute", 6, std::nullopt, {1, 5, 12, 30}},
        {"backoff of 8 s, a write whose cycle request falls after two more tries", 3, std::nullopt, {1}},
        {"a Retry-After of 45 s over a backoff of 2 s", 1, 45, {1}},
        {"a Retry-After of 100 s over a backoff of 16 s", 4, 100, {1, 50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString refused = QStringLiteral("refused-%1").arg(written.size());
        ASSERT_TRUE(fault(putRoute + sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), refused), 412, "precondition_failed", 100000));
        ASSERT_NO_FATAL_FAILURE(save(refused));
        written.push_back(refused);
        // Every wait in the order it falls due; the writes at their times. A try's time, and the
        // delay it asked for its retry.
        std::vector<std::pair<qint64, qint64>> tries;
        std::vector<qint64> writesAt;
        qint64 lastWrite = 0;
        while (true) {
            if (int(tries.size()) == c.refusedTries && writesAt.empty() && lastWrite == 0) {
                for (int s : c.writesAfter) writesAt.push_back(tries.back().first + s * 1000);
                lastWrite = writesAt.back();
            }
            // Two tries after the last write's cycle request was due: the case is over.
            if (lastWrite && writesAt.empty() && tries.size() >= 2 && tries[tries.size() - 2].first > lastWrite + 20'000) break;
            ASSERT_LT(tries.size(), 40u);
            std::shared_ptr<HandSleep::Call> next;
            bool fromScheduler = false;
            for (auto *sleep : {&debounce, &scheduler})
                for (const auto &call : sleep->calls())
                    if (!call->ended && call->duration != periodic && (!next || call->dueMs() < next->dueMs())) {
                        next = call;
                        fromScheduler = sleep == &scheduler;
                    }
            ASSERT_TRUE(next) << "after " << tries.size() << " tries, at " << clock->nowMs() << "; calls: " << [&] {
                std::string out;
                for (auto *sleep : {&debounce, &scheduler})
                    for (const auto &call : sleep->calls())
                        out += std::to_string(call->duration.count()) + (call->ended ? "(ended) " : " ");
                return out;
            }();
            if (!writesAt.empty() && writesAt.front() <= next->dueMs()) {
                clock->advance(std::chrono::milliseconds(writesAt.front() - clock->nowMs()));
                writesAt.erase(writesAt.begin());
                const QString id = QStringLiteral("written-%1").arg(written.size());
                ASSERT_NO_FATAL_FAILURE(save(id));
                written.push_back(id);
                continue;
            }
            if (next->dueMs() > clock->nowMs()) clock->advance(std::chrono::milliseconds(next->dueMs() - clock->nowMs()));
            const auto soon = soonRuns().size();
            const int before = published;
            // The retry for this try, the 429 that gives the last refused try its Retry-After.
            if (fromScheduler && c.retryAfter && int(tries.size()) + 1 == c.refusedTries) {
                ASSERT_TRUE(fault(QStringLiteral("GET /v1/sync/changes"), 429, "rate_limited", 1, c.retryAfter));
            }
            HandSleep::fire(*next);
            if (!fromScheduler && next->duration == 3s) {
                // The scan, which asks for nothing.
                ASSERT_TRUE(test::runUntil([&] { return published > before; }, test::untilTestTimeout()));
                continue;
            }
            // A try asks for its retry; a write's cycle request asks for a soon-run too.
            ASSERT_TRUE(test::runUntil([&] { return soonRuns().size() == soon + 1; }, test::untilTestTimeout()));
            if (fromScheduler) tries.emplace_back(clock->nowMs(), soonRuns().back().count());
        }
        // No try came before the one ahead of it asked, and each asked for the backoff of its
        // step, or the server's longer Retry-After.
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < tries.size(); ++i) {
            const qint64 step = std::min<qint64>(2000LL << std::min<std::size_t>(i, 20), 300'000);
            const qint64 asked = c.retryAfter && int(i) + 1 == c.refusedTries ? std::max<qint64>(step, *c.retryAfter * 1000) : step;
            EXPECT_EQ(tries[i].second, asked) << "try " << i + 1;
            if (i > 0) {
                EXPECT_EQ(tries[i].first - tries[i - 1].first, tries[i - 1].second) << "try " << i + 1 << " after try " << i;
            }
            seen.push_back(std::to_string((tries[i].first - tries[0].first) / 1000));
        }
        std::printf("[ refused, written ] %s: tries at %s s\n", c.what, [&] {
            std::string out;
            for (const auto &s : seen) out += (out.empty() ? "" : ", ") + s;
            return out;
        }().c_str());

        // Let through: the retry due sends the refused record and every write.
        ASSERT_TRUE(peer.clearFaults());
        std::shared_ptr<HandSleep::Call> due;
        for (const auto &call : scheduler.calls())
            if (!call->ended && call->duration != periodic) due = call;
        ASSERT_TRUE(due);
        clock->advance(std::chrono::milliseconds(std::max<qint64>(0, due->dueMs() - clock->nowMs())));
        HandSleep::fire(*due);
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == 0 && runtime()->state().phase == syncservice::SyncPhase::idle; },
                                   test::untilTestTimeout()));
        ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
        for (const auto &id : written) EXPECT_EQ(b->prompt(id), std::optional(QStringLiteral("Written while refused"))) << id.toStdString();
    }
}

// A synced setting changed on the root, through the screens' own setters, asks for the same scan
// and cycle as a save of the library does, and reaches the other device with nothing else
// changed; a setting that does not sync asks for nothing.
TEST_F(AppRootSyncByHand, ASyncedSettingChangedOnTheRootReachesTheOtherDeviceByItself) {
    enableAndJoin();
    ASSERT_NO_FATAL_FAILURE(syncRoot());
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    test::spinFor(300ms);
    ASSERT_EQ(runtime()->state().pending, 0);

    const auto quiet = debounce.count();
    root->defaults()->setValue(QStringLiteral("chat.lastModel"), QStringLiteral("gpt-test"));
    test::spinFor(300ms);
    EXPECT_EQ(debounce.count(), quiet);

    const struct {
        const char *key;
        std::function<void()> change;
        const char *value;
    } changes[] = {
        {"appTheme", [&] { root->setAppTheme(QStringLiteral("dark")); }, "dark"},
        {"memoryAutoStore", [&] { root->memory().memory->setAutoStoreEnabled(false); }, "false"},
        {"memorySimilarityThreshold", [&] { root->memory().memory->setSimilarityThreshold(0.5f); }, "0.5"},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.key);
        const auto scans = debounce.count();
        const auto soon = soonRuns().size();
        const auto synced = runtime()->state().lastSyncMs;
        clock->advance(1s);
        c.change();
        ASSERT_TRUE(test::runUntil([&] { return debounce.count() == scans + 2; }, test::untilTestTimeout())) << debounce.count() - scans;
        ASSERT_TRUE(debounce.fire(3s));
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending == 1; }, test::untilTestTimeout())) << runtime()->state().pending;
        ASSERT_TRUE(debounce.fire(20s));
        ASSERT_TRUE(test::runUntil([&] { return soonRuns().size() == soon + 1; }, test::untilTestTimeout()));
        EXPECT_EQ(soonRuns().back(), 0ms);
        ASSERT_TRUE(scheduler.fire(0ms));
        ASSERT_TRUE(test::runUntil(
            [&] {
                const auto &s = runtime()->state();
                return s.pending == 0 && s.phase == syncservice::SyncPhase::idle && s.lastSyncMs != synced;
            },
            test::untilTestTimeout()));
        ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
        EXPECT_EQ(b->settings->read(QString::fromLatin1(c.key)), std::optional(QString::fromLatin1(c.value)));
    }
}
