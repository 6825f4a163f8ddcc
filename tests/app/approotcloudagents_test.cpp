// The cloud agents as the root wires them over the account tier, against the reference
// account server: signed in by an e-mail link, consent accepted, the background poll stores
// what the peer's job sealed, an approval opens a new chat with the draft; signing out removes
// the key on the peer and wipes the agents' data.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/approotcloudagents.h"
#include "accountserverpeer.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "approotenvironment.h"
#include "emaillinksignin.h"
#include "cloudagents/agentlocalstore.h"
#include "cloudagents/agentsvisibility.h"
#include "platform/keychainmanager.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

const QString address = QStringLiteral("agents@example.test");

// Counts the new-results notices; nothing is posted on a bus.
struct CountingNotifier final : cloudagents::AgentsNotifying {
    int posted = 0;
    QCoro::Task<void> somethingNew() override {
        ++posted;
        co_return;
    }
};

const cloudagents::AgentJobDraft digest{QStringLiteral("Digest"), QStringLiteral("Summarise the news"),
                                        {cloudagents::AgentScheduleKind::daily, QStringLiteral("09:00"), std::nullopt,
                                         QStringLiteral("Europe/Berlin")},
                                        {cloudagents::AgentTool::webSearch}, true};

class AppRootCloudAgents : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    std::shared_ptr<account::PlusRuntime> runtime() const { return root->plusHost()->runtime(); }
    cloudagents::AgentsHost &host() const { return *root->cloudAgents()->host; }
    void signIn() {
        ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address));
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().user.has_value(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(test::runUntil([&] { return host().snapshot()->uid().has_value(); }, std::chrono::seconds(30)));
    }
    // The root over the peer's deployment, signed in, consent accepted and the key registered.
    void startSignedInWithConsent() {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"agentsEnabled", true}, {"syncEnabled", true}}}}}}))
            << peer.errorString().toStdString();
        auto environment = test::privateEnvironment();
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        environment.agentsNotifier = notifier;
        environment.clock = clock;
        root = test::makeRoot(environment);
        ASSERT_NE(root->cloudAgents(), nullptr);
        ASSERT_NE(host().runtime(), nullptr);
        ASSERT_NO_FATAL_FAILURE(signIn());
        // Nobody has fetched the server's flags yet: the first poll does.
        EXPECT_TRUE(test::await(host().runBackgroundPoll()));
        ASSERT_TRUE(test::runUntil([&] { return agents().availability() == cloudagents::AgentsAvailability::needsConsent; },
                                   std::chrono::seconds(10)));
        EXPECT_TRUE(cloudagents::AgentsVisibility::isVisible());
        agents().acceptConsent();
        ASSERT_TRUE(test::runUntil([&] { return !agents().busy() && agents().availability() == cloudagents::AgentsAvailability::available; },
                                   std::chrono::seconds(20)));
        // The refresh that follows consent has ended: a poll now is not turned away as a second one.
        ASSERT_TRUE(test::runUntil([&] { return agents().state().lastRefreshMs && !agents().state().loading; }, std::chrono::seconds(20)));
        const auto keysPut = peer.requests(QStringLiteral("PUT /v1/agents/device-keys"));
        ASSERT_EQ(keysPut.size(), 1u);
        // This system's request ids, as sync's.
        const QString requestId = test::AccountServerPeer::requestId(keysPut[0]);
        EXPECT_TRUE(requestId.startsWith(u"linux-")) << requestId.toStdString();
    }
    // A job saved through the runtime, run by the peer with a result and a proposal.
    void runAJob(const char *text) {
        const cloudagents::AgentJobSave saved = test::await(agents().saveJob(std::nullopt, digest));
        ASSERT_EQ(saved.kind, cloudagents::AgentJobSave::Kind::saved);
        job = *saved.job;
        ASSERT_TRUE(peer.control(QStringLiteral("agents/run"),
                                 {{"uid", uid().toStdString()}, {"jobId", job.id.toStdString()}, {"text", text},
                                  {"proposal", {{"title", "Book a table"}, {"detail", "At nine"}}}}));
    }
    cloudagents::AgentsRuntime &agents() const { return *host().runtime(); }
    QString uid() const { return runtime()->state().user->uid; }

    test::AccountServerPeer peer;
    cloudagents::AgentJob job;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::shared_ptr<CountingNotifier> notifier = std::make_shared<CountingNotifier>();
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;
};

TEST_F(AppRootCloudAgents, WithoutTheTierNothingOfTheAgentsIsMade) {
    root = test::makeRoot();
    EXPECT_EQ(root->cloudAgents(), nullptr);
    EXPECT_FALSE(cloudagents::AgentsVisibility::isVisible());
}

TEST_F(AppRootCloudAgents, ACloudAgentResultReachesTheRootAndAnApprovalOpensADraftChat) {
    ASSERT_NO_FATAL_FAILURE(startSignedInWithConsent());
    ASSERT_NO_FATAL_FAILURE(runAJob("The **news** of today"));

    // The root's background poll stores the sealed result and proposal and tells of them once.
    EXPECT_TRUE(test::await(host().runBackgroundPoll()));
    EXPECT_EQ(notifier->posted, 1);
    ASSERT_EQ(agents().waitingCount(), 1);
    const QList<cloudagents::AgentRunRow> rows = test::await(agents().runRows(job.id));
    ASSERT_EQ(rows.size(), 1);
    ASSERT_TRUE(rows[0].hasResult);
    const cloudagents::AgentResultOpen opened = test::await(agents().openResult(rows[0].runId));
    ASSERT_EQ(opened.kind, cloudagents::AgentResultOpen::Kind::ok);
    EXPECT_EQ(opened.content->text, QStringLiteral("The **news** of today"));

    // Approving: the main window makes a new chat whose input holds the draft, unsent.
    const QString itemId = agents().inbox()[0].itemId;
    const cloudagents::AgentDecision decision = test::await(agents().decide(itemId, true));
    ASSERT_EQ(decision.kind, cloudagents::AgentDecision::Kind::approved);
    const QString expected = cloudagents::agentApprovedDraftText(QStringLiteral("Digest"), QStringLiteral("Book a table"), QStringLiteral("At nine"));
    EXPECT_EQ(decision.draft, expected);
    chatwindow::MacChatView *screen = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen())); }));
    ASSERT_TRUE(root->mainWindow()->selectedThread());
    EXPECT_EQ(root->mainWindow()->selectedThread()->title(), QStringLiteral("New Chat"));
    screen->handlers()->applyPendingHandOffs();  // as the chat screen does when it appears
    EXPECT_EQ(screen->inputText(), expected);
    EXPECT_EQ(peer.requests(QStringLiteral("POST /v1/agents/inbox/") + itemId + QStringLiteral("/approve")).size(), 1u);

    // A second approval hands nothing on.
    EXPECT_EQ(test::await(agents().decide(itemId, true)).kind, cloudagents::AgentDecision::Kind::alreadyDecided);
    EXPECT_EQ(agents().waitingCount(), 0);
}

TEST_F(AppRootCloudAgents, SigningOutRemovesTheDeviceKeyAndWipesAgentsData) {
    ASSERT_NO_FATAL_FAILURE(startSignedInWithConsent());
    ASSERT_NO_FATAL_FAILURE(runAJob("The news"));
    EXPECT_TRUE(test::await(host().runBackgroundPoll()));
    const QString folder = cloudagents::AgentLocalStore::defaultDirectory();
    const auto files = [&] {
        QStringList out;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    };
    ASSERT_EQ(files().size(), 2);
    auto service = host().service();
    const std::optional<QString> deviceId = test::await(service->thisDeviceId());
    ASSERT_TRUE(deviceId);

    runtime()->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->state().user; }, std::chrono::seconds(30)));
    EXPECT_EQ(peer.requests(QStringLiteral("DELETE /v1/agents/device-keys/") + *deviceId).size(), 1u);
    EXPECT_TRUE(files().isEmpty());
    const auto held = [&](const QString &service, const char *key) {
        return root->account()->keychain->read(service, QString::fromLatin1(key)).status == platform::KeychainStatus::success;
    };
    EXPECT_FALSE(held(cloudagents::AgentDeviceKeyStore::serviceName(), cloudagents::AgentDeviceKeyStore::ringKey));
    for (const char *key : {cloudagents::AgentLocalStore::ledgerKey, cloudagents::AgentLocalStore::ownerKey,
                            cloudagents::AgentsConsent::key, cloudagents::AgentsService::registeredKey})
        EXPECT_FALSE(held(cloudagents::AgentLocalStore::serviceName(), key)) << key;
    EXPECT_TRUE(test::runUntil([&] { return agents().state() == cloudagents::AgentsState{}; }));

    // The key is gone on the peer too: signed in again, the account lists no device.
    ASSERT_NO_FATAL_FAILURE(signIn());
    const cloudagents::AgentsService::DeviceList devices = test::await(service->devices());
    EXPECT_EQ(devices.failure, std::nullopt);
    EXPECT_TRUE(devices.devices.isEmpty());
}

TEST_F(AppRootCloudAgents, TheHostsSecondInstallPollAnswersForegroundSpacingAndReset) {
    ASSERT_NO_FATAL_FAILURE(startSignedInWithConsent());
    const auto runtimeBefore = host().runtime();
    const auto serviceBefore = host().service();
    cloudagents::AgentsHost::Platform again{.endpoint = account::PlusEndpoint(QUrl(), true)};
    EXPECT_EQ(host().install(true, runtime(), std::move(again)), runtimeBefore);
    EXPECT_EQ(host().service(), serviceBefore);

    // The poll answers false for a failure other than `offline`, true once the server answers.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/agents/jobs"}, {"status", 503}, {"code", "internal_error"}, {"count", 3}}));
    EXPECT_FALSE(test::await(host().runBackgroundPoll()));
    EXPECT_EQ(agents().state().failure, cloudagents::AgentsFailure::service);
    EXPECT_TRUE(test::await(host().runBackgroundPoll()));

    // Becoming active: again only more than ten minutes after the last trigger.
    clock->advance(std::chrono::minutes(11));
    const qint64 first = clock->nowMs();
    host().appBecameActive(runtime());
    EXPECT_EQ(host().lastForegroundMs(), first);
    clock->advance(std::chrono::milliseconds(600'000));
    host().appBecameActive(runtime());
    EXPECT_EQ(host().lastForegroundMs(), first);
    clock->advance(std::chrono::milliseconds(1));
    host().appBecameActive(runtime());
    EXPECT_EQ(host().lastForegroundMs(), first + 600'001);

    // Reset: nothing left to poll, refresh or sign out; the spacing keeps its mark.
    host().reset();
    EXPECT_EQ(host().runtime(), nullptr);
    EXPECT_EQ(host().service(), nullptr);
    EXPECT_TRUE(test::await(host().runBackgroundPoll()));
    clock->advance(std::chrono::minutes(11));
    host().appBecameActive(runtime());
    EXPECT_EQ(host().lastForegroundMs(), first + 600'001);
    runtime()->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->state().user; }, std::chrono::seconds(30)));
    EXPECT_TRUE(peer.requests(QStringLiteral("DELETE /v1/agents/device-keys/") + *test::await(serviceBefore->thisDeviceId())).empty());
}

}  // namespace
