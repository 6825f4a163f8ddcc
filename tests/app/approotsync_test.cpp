// Sync as the root wires it over the reference account server: turned on through the runtime's
// flow on the root, joined by a second sync stack on the same account (device B), records going
// both ways, and the restore's guard pausing it.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotrestore.h"

#include "../syncservice/syncdevice.h"
#include "approotenvironment.h"
#include "backup/restoredriver.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;
using syncservice::SyncCopy::enabledMsg;
using test::syncdevices::Device;

namespace {

const QString address = QStringLiteral("sync@example.test");

class AppRootSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
        auto user = peer.control(QStringLiteral("users"), {{"email", address.toStdString()}});
        ASSERT_TRUE(user);
        uid = QString::fromStdString(user->at("uid").get<std::string>());
        token = QString::fromStdString(user->at("idToken").get<std::string>());
        auto environment = test::privateEnvironment();
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        environment.clock = clock;
        root = test::makeRoot(environment);
        ASSERT_NE(root->syncHost(), nullptr);
        ASSERT_NE(runtime(), nullptr);
        const auto before = peer.mails(address).size();
        root->plusHost()->runtime()->sendEmailLink(address);
        ASSERT_TRUE(test::runUntil([&] { return peer.mails(address).size() > before; }, 20s));
        root->handleArguments({QString::fromStdString(peer.mails(address).back().at("link").get<std::string>())});
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().availability == syncservice::SyncAvailability::available; }, 20s));
    }
    void TearDown() override {
        b.reset();
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    syncservice::SyncRuntime *runtime() const { return root->syncHost()->runtime(); }

    // The runtime's enable flow to its end; the phrase it showed.
    QString enableOnRoot() {
        auto *r = runtime();
        r->startEnable();
        EXPECT_TRUE(test::runUntil([&] { return r->flow() && r->flow()->step == syncservice::SyncFlowState::Step::choose; }, 20s));
        if (!r->flow()) return {};
        r->phraseWritten();
        const auto words = r->phraseWords();
        QStringList typed;
        for (int p : r->flow()->checkPositions) typed << words.at(p);
        r->verifyAndConfirm(typed);
        EXPECT_TRUE(test::runUntil([&] { return r->banner() == enabledMsg && r->state().enabled; }, 30s));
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
            30s));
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
    const auto item = keychain->read(sync::SyncDeviceStore::serviceName(), QString::fromLatin1(sync::SyncDeviceStore::keyringKey));
    ASSERT_EQ(item.status, platform::KeychainStatus::success);
    EXPECT_TRUE(QString::fromUtf8(item.data).startsWith(uid + QLatin1Char('|')));

    b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token, uid);
    ASSERT_EQ(test::await(b->service->join(phrase, test::syncdevices::allCategories)).kind, syncservice::SyncJoinResult::Kind::done);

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
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().pending >= 2; }, 15s));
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

TEST_F(AppRootSync, RotateTurnOffResumeAndDeleteFromTheRoot) {
    const auto phrase = enableOnRoot();
    b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token, uid);
    ASSERT_EQ(test::await(b->service->join(phrase, test::syncdevices::allCategories)).kind, syncservice::SyncJoinResult::Kind::done);
    b->addPrompt(QStringLiteral("from-b"), QStringLiteral("Plan the week"));
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    ASSERT_NO_FATAL_FAILURE(syncRoot());

    // The root rotates; B is stopped until it unlocks with the new phrase.
    auto *r = runtime();
    r->startRotation();
    ASSERT_TRUE(test::runUntil([&] { return r->flow() && r->flow()->step == syncservice::SyncFlowState::Step::phrase; }, 20s));
    r->phraseWritten();
    const auto newPhrase = r->phraseWords().join(QLatin1Char(' '));
    QStringList typed;
    for (int p : r->flow()->checkPositions) typed << r->phraseWords().at(p);
    r->verifyAndConfirm(typed);
    ASSERT_TRUE(test::runUntil([&] { return r->banner() == syncservice::SyncCopy::rotateDone; }, 60s));
    EXPECT_EQ(root->syncHost()->service()->ringInMemory()->keyIds(), QSet<QString>{QStringLiteral("k2")});
    EXPECT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::blocked(syncengine::SyncBlock::keyChanged));
    b->service->forgetJoinCache();
    ASSERT_EQ(test::await(b->service->join(newPhrase, {})).kind, syncservice::SyncJoinResult::Kind::done);
    EXPECT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    EXPECT_EQ(b->prompt(QStringLiteral("from-b")), QStringLiteral("Plan the week"));

    // Off, then on again without the phrase.
    r->turnOff();
    ASSERT_TRUE(test::runUntil([&] { return r->banner() == syncservice::SyncCopy::turnedOff && !r->state().enabled; }, 20s));
    r->dismissBanner();
    r->startEnable();
    ASSERT_TRUE(test::runUntil([&] { return r->banner() == enabledMsg && r->state().enabled; }, 20s));
    EXPECT_FALSE(r->flow().has_value());

    // "Delete my synced data": B's next cycle finds it wiped.
    r->deleteMyData();
    ASSERT_TRUE(test::runUntil([&] { return r->banner() == syncservice::SyncCopy::deleted; }, 20s));
    EXPECT_FALSE(r->state().enabled);
    EXPECT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::blocked(syncengine::SyncBlock::wiped));
    EXPECT_EQ(b->service->current().notice, syncservice::SyncNotice::wipedElsewhere);
}

TEST_F(AppRootSync, TheRestoreGuardPausesSync) {
    auto &guard = *root->backup().restore->syncGuard;
    EXPECT_FALSE(guard.syncIsOn());
    enableOnRoot();
    EXPECT_TRUE(guard.syncIsOn());
    test::await(guard.pause());
    EXPECT_TRUE(root->syncHost()->service()->isSuspendedForRestore());
    EXPECT_EQ(test::await(root->syncHost()->runBackgroundCycle()), true);  // nothing ran
    test::await(guard.resume());
    EXPECT_FALSE(root->syncHost()->service()->isSuspendedForRestore());
}

TEST_F(AppRootSync, ForegroundCyclesAreAtLeastAQuarterOfAnHourApart) {
    enableOnRoot();
    auto *host = root->syncHost();
    auto pulls = [&] { return peer.requests(QStringLiteral("GET /v1/sync/changes")).size(); };
    auto becameActive = [&](std::chrono::milliseconds later) {
        test::spinFor(300ms);  // what an earlier step started has ended
        const auto before = pulls();
        clock->advance(later);
        host->appBecameActive();
        const bool ran = test::runUntil([&] { return pulls() > before; }, 3s);
        test::spinFor(300ms);
        return ran;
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
    EXPECT_FALSE(test::await(host->runBackgroundCycle()));
    EXPECT_EQ(runtime()->state().phase, syncservice::SyncPhase::waitingRetry);
    ASSERT_TRUE(peer.clearFaults());
    EXPECT_TRUE(test::await(host->runBackgroundCycle()));
    host->reset();  // nothing installed: nothing runs, and the background run says so
    EXPECT_EQ(host->runtime(), nullptr);
    EXPECT_FALSE(host->isOn());
    EXPECT_TRUE(test::await(host->runBackgroundCycle()));
}
