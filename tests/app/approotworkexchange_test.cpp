// The Work exchange through the root over the reference account server: root A signs in by its
// e-mail link, turns Sync on, shares and runs a project until its write waits; computer B (a Work
// host of its own on the same account, with its own keychain, engine and view file) follows the
// run and answers; A's poll, stepped by hand, applies the answer inside A's folder.
#include "Pellix_Mac/approot.h"

#include "account/pluskeyvaluestore.h"
#include "approotenvironment.h"
#include "syncsignin.h"
#include "budget/aiconsentmanager.h"
#include "network/curltransport.h"
#include "platform/keychainmanager.h"
#include "store/agentprofile.h"
#include "store/customprovider.h"
#include "support/manualsleep.h"
#include "sync/syncapi.h"
#include "sync/syncdevicestore.h"
#include "sync/urlsessionbulktransport.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "testserver/scriptedserver.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "work/workengine.h"
#include "work/workfolderaccess.h"
#include "work/workstore.h"
#include "workruntime/workhost.h"
#include "workviews/workdetail.h"
#include "worksync/workviewstore.h"

#include "account/plusruntime.h"
#include "accountserverpeer.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace std::chrono_literals;
using workruntime::WorkHost;
using workruntime::WorkRuntime;
using Sent = worksync::WorkDecisionSendResult;
using S = work::WorkRunState;

namespace {

const QString address = QStringLiteral("work@example.test");

bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray sse(const nlohmann::json &j) { return "data: " + QByteArray::fromStdString(j.dump()) + "\n\n"; }

QByteArray textEvents(const char *content) {
    return sse({{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}) +
           sse({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}}}) + "data: [DONE]\n\n";
}

test::Reply said(const char *content) {
    return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk(textEvents(content)).endChunks();
}

test::Reply writes(const QString &arguments) {
    const std::string args = arguments.toStdString();
    return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
        .chunk(sse({{"choices",
                     {{{"index", 0},
                       {"delta",
                        {{"tool_calls",
                          {{{"index", 0}, {"id", "call_1"}, {"type", "function"},
                            {"function", {{"name", "work_write_file"}, {"arguments", args}}}}}}}}}}}}) +
               sse({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "tool_calls"}}}}}) +
               "data: [DONE]\n\n")
        .endChunks();
}

// The other computer: a Work host over its own engine, store, keychain and view file, signed in
// to the same account with Sync on (the account's key ring in its own keychain).
struct OtherComputer {
    QTemporaryDir dir;
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<work::WorkEngine> engine;
    std::unique_ptr<WorkHost> host;

    void start(const test::AccountServerPeer &peer, const QString &token, const QString &uid,
               std::shared_ptr<platform::Clock> clock, const std::function<std::int64_t()> &monotonic) {
        host.reset();
        auto store = std::make_shared<work::WorkStore>(dir.filePath(QStringLiteral("work")));
        auto access = std::make_shared<work::PlainPathFolderAccess>();
        engine = work::WorkEngine::make(store, access, std::make_shared<toolapproval::ToolApprovalPolicy>(defaults));
        WorkHost::Parts parts;
        parts.switchOn = true;
        parts.api = std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(peer.baseUrl(), false), std::make_shared<test::PeerIdToken>(token),
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("mac"));
        // As the root assembles them: each keychain call of the channel on the keychain lane.
        parts.deviceStore = std::make_shared<sync::SyncDeviceStore>(std::make_shared<account::KeychainLanePlusStore>(
            std::make_shared<account::KeychainPlusStore>(sync::SyncDeviceStore::serviceName(), keychain, clock)));
        parts.kv = std::make_shared<account::KeychainLanePlusStore>(std::make_shared<account::KeychainPlusStore>(
            platform::KeychainManager::serviceName(QStringLiteral(".plus.work")), keychain, clock));
        parts.viewStore = std::make_shared<worksync::WorkFileViewStore>(dir.filePath(QStringLiteral("views.json")));
        parts.wallClock = clock;
        parts.runtime.engine = engine;
        parts.runtime.store = store;
        parts.runtime.access = access;
        parts.runtime.defaults = defaults;
        parts.runtime.monotonicMs = monotonic;
        parts.uid = uid;
        parts.flag = true;
        host = std::make_unique<WorkHost>();
        host->install(std::move(parts));
    }
    WorkRuntime &runtime() const { return *host->runtime(); }
    const worksync::WorkRunView *view(const QString &id) const {
        for (const auto &v : runtime().remote())
            if (v.id.compare(id, Qt::CaseInsensitive) == 0) return &v;
        return nullptr;
    }
};

class AppRootWorkExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token));
        probe = std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(peer.baseUrl(), false), std::make_shared<test::PeerIdToken>(token),
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("linux"));
        ASSERT_TRUE(inside.isValid() && outside.isValid());
        ASSERT_TRUE(writeFile(inside.filePath(QStringLiteral("notes.md")), "old\n"));
        ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("keep.txt")), "outside bytes\n"));

        auto environment = test::privateEnvironment(std::make_shared<platform::InMemoryDefaults>());
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        environment.clock = clock;
        environment.workPollSleep = polls.function();
        environment.monotonicMs = [this] { return mono; };
        root = test::makeRoot(environment);
        ASSERT_NE(root->workHost(), nullptr);
        ASSERT_TRUE(root->workRuntime() && root->workRuntime()->hasChannel()) << "the tier builds the runtime with its channel";

        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*root->syncHost()->runtime()));

        // B joined Sync on the same account: the same ring, kept in B's own keychain.
        sync::SyncDeviceStore rootRing(
            std::make_shared<account::KeychainPlusStore>(sync::SyncDeviceStore::serviceName(), keychain, clock));
        const auto ring = rootRing.keyring(uid);
        ASSERT_TRUE(ring);
        sync::SyncDeviceStore otherRing(
            std::make_shared<account::KeychainPlusStore>(sync::SyncDeviceStore::serviceName(), b.keychain, clock));
        otherRing.enable(uid, {});
        ASSERT_TRUE(otherRing.saveKeyring(*ring, uid));
        startB();

        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        root->context().insert(store::CustomProvider::make(QStringLiteral("my-server"), QStringLiteral("Mine"),
                                                           server.url(QStringLiteral("/v1")), true, store::currentDate()));
        agent = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Writer"), QString(), QStringLiteral("my-server"),
                                          QStringLiteral("served"), true, QStringList{}, QStringLiteral("pencil"),
                                          QStringLiteral("#FF9500"), std::nullopt);
        root->context().insert(agent);
        ASSERT_TRUE(root->context().save().has_value());
    }
    void TearDown() override {
        release = true;
        b.host.reset();
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }

    void startB() { b.start(peer, token, uid, clock, [this] { return mono; }); }
    WorkRuntime &a() const { return *root->workRuntime(); }
    S stateOf(const QString &id) const { return a().run(id) ? a().run(id)->state : S::failed; }
    // The server's copy of a record, as a third device of the account reads it.
    std::optional<sync::SyncRemoteRecord> serverCopy(const QString &id) { return test::await(probe->getRecord(id.toLower())); }
    bool liveOnServer(const QString &id) {
        const auto copy = serverCopy(id);
        return copy && !copy->deleted;
    }

    // A run of A's project whose write of notes.md waits for approval, published.
    QString waitingWrite(const QString &projectId, const QString &folderName, test::Reply finish) {
        server.enqueue(said("1. Rewrite the notes"));
        server.enqueue(writes(QStringLiteral(R"({"path":"%1/notes.md","content":"new\n"})").arg(folderName)));
        server.enqueue(std::move(finish));
        a().setSelectedProjectId(projectId);
        const auto made = root->workModels()->make(*agent, &root->context());
        a().startRun(QStringLiteral("Rewrite the notes"), made.providerId, made.modelName, made.model);
        const QString id = a().selectedRunId().value_or(QString());
        EXPECT_TRUE(test::runUntil([&] { return stateOf(id) == S::planReady; }, 20s));
        a().beginRun(id);
        EXPECT_TRUE(test::runUntil([&] { return stateOf(id) == S::waitingApproval; }, 20s));
        EXPECT_TRUE(bSees(id, [](const worksync::WorkRunView &v) { return v.isWaitingForApproval(); }));
        return id;
    }
    // B refreshes until its view of the run is as asked (A publishes each change soon after).
    bool bSees(const QString &id, const std::function<bool(const worksync::WorkRunView &)> &is) {
        return test::runUntil(
            [&] {
                b.runtime().refreshRemoteNow();
                return test::runUntil([&] { return b.view(id) && is(*b.view(id)); }, 1s);
            },
            20s);
    }
    // Wakes A's active-run poll once and waits for its next sleep (or its end).
    void pollA() {
        ASSERT_TRUE(polls.pending() > 0);
        const auto made = polls.calls.size();
        polls.fire(made - 1);
        ASSERT_TRUE(test::runUntil([&] { return polls.calls.size() > made || !a().isPolling(); }, 20s));
    }

    test::AccountServerPeer peer;
    test::ScriptedServer server;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    test::ManualSleep polls;
    std::int64_t mono = 50'000'000;
    std::atomic<bool> release{false};
    QTemporaryDir inside, outside;
    QString uid, token;
    std::shared_ptr<sync::SyncAPIClient> probe;
    std::shared_ptr<store::AgentProfile> agent;
    std::unique_ptr<app::AppRoot> root;
    OtherComputer b;
};

}  // namespace

TEST_F(AppRootWorkExchange, ARunSharedByTheRootIsAnsweredFromTheOtherComputerAndWithdrawnAtSignOut) {
    // The host follows the signed-in account and its flags.
    auto *host = root->workHost();
    ASSERT_TRUE(test::runUntil([&] { return host->snapshot()->uid() == std::optional<QString>(uid); }));
    root->plusHost()->runtime()->screenAppeared();  // the account screen fetches them
    ASSERT_TRUE(test::runUntil([&] { return host->snapshot()->flag() == std::optional<bool>(true); }, 20s));

    a().setShare(true);
    const auto project = a().createProject(QStringLiteral("Notes"), {inside.path()});
    const QString folderName = project.folders.at(0).name;
    // The run's last answer is held until the root's detail was read while the run goes on.
    bool finished = false;
    const auto releaseGuard = qScopeGuard([&] { release = true; });
    const QString first = waitingWrite(
        project.id, folderName,
        test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
            .feed([this, &finished]() -> std::optional<QByteArray> {
                while (!release) std::this_thread::sleep_for(10ms);
                if (finished) return std::nullopt;
                finished = true;
                return textEvents("Rewrote the notes.");
            })
            .endChunks());
    ASSERT_FALSE(HasFailure());
    const auto view = *b.view(first);
    EXPECT_EQ(view.project, QStringLiteral("Notes"));
    EXPECT_EQ(view.goal, QStringLiteral("Rewrite the notes"));
    EXPECT_FALSE(view.approval->detail.contains(QStringLiteral("new\n"))) << "no file content leaves the computer";

    // B approves; nothing moves until A's poll cycles.
    EXPECT_EQ(test::await(b.runtime().answer(first.toLower(), true)), Sent::sent);
    EXPECT_TRUE(b.runtime().answered().contains(view.approval->id));
    EXPECT_EQ(stateOf(first), S::waitingApproval);
    ASSERT_NO_FATAL_FAILURE(pollA());
    ASSERT_TRUE(test::runUntil([&] { return stateOf(first) == S::running; }, 20s));
    auto *pane = qobject_cast<workviews::WorkDetailModel *>(root->mainWindow()->workDetail());
    ASSERT_TRUE(pane);
    EXPECT_TRUE(test::runUntil([&] { return pane->approvedFromPhone(); }));
    release = true;
    ASSERT_TRUE(test::runUntil([&] { return stateOf(first) == S::completed; }, 20s));
    EXPECT_EQ(readFile(inside.filePath(QStringLiteral("notes.md"))), QByteArray("new\n"));
    EXPECT_EQ(readFile(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("outside bytes\n"));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{QStringLiteral("keep.txt")});
    ASSERT_TRUE(bSees(first, [](const worksync::WorkRunView &v) { return v.state == S::completed; }));
    EXPECT_EQ(b.view(first)->summary, std::optional<QString>(QStringLiteral("Rewrote the notes.")));

    // A second run waits; B, restarted on its keychain and view file, lists it before any cycle.
    const QString second = waitingWrite(project.id, folderName, said("Rewrote them again."));
    ASSERT_FALSE(HasFailure());
    startB();
    EXPECT_EQ(b.runtime().lastCycleMs(), 0);
    ASSERT_TRUE(test::runUntil([&] { return b.view(second) && b.view(second)->isWaitingForApproval(); }));
    EXPECT_EQ(b.runtime().lastCycleMs(), 0) << "listed from the view file, not fetched";

    // B answers while the server fails: kept and sent at B's next refresh; A then goes on.
    const QString approval = b.view(second)->approval->id;
    nlohmann::json fault = {{"route", ("PUT /v1/sync/records/" + approval).toStdString()}, {"status", 500}, {"code", "internal_error"}};
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), fault));
    EXPECT_EQ(test::await(b.runtime().answer(second.toLower(), true)), Sent::queued);
    ASSERT_TRUE(peer.clearFaults());
    ASSERT_NO_FATAL_FAILURE(pollA());
    EXPECT_EQ(stateOf(second), S::waitingApproval) << "nothing reached the server yet";
    b.runtime().refreshRemoteNow();
    ASSERT_TRUE(test::runUntil([&] { return serverCopy(approval).has_value(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(pollA());
    ASSERT_TRUE(test::runUntil([&] { return stateOf(second) == S::completed; }, 20s));

    // A deletes the first run: it leaves B's list.
    a().deleteRun(first);
    ASSERT_TRUE(test::runUntil([&] { return !liveOnServer(first); }, 20s));
    b.runtime().refreshRemoteNow();
    EXPECT_TRUE(test::runUntil([&] { return b.view(first) == nullptr; }, 20s));

    // Sharing off withdraws every run; on again publishes them.
    ASSERT_TRUE(test::runUntil([&] { return liveOnServer(second); }, 20s));
    a().setShare(false);
    EXPECT_TRUE(test::runUntil([&] { return !liveOnServer(second); }, 20s)) << "no live work_run once sharing is off";
    a().setShare(true);
    ASSERT_TRUE(test::runUntil([&] { return liveOnServer(second); }, 20s));

    // Signing out withdraws A's runs first, then forgets A's ".plus.work" state.
    const QString service = platform::KeychainManager::serviceName(QStringLiteral(".plus.work"));
    ASSERT_EQ(keychain->read(service, worksync::WorkSyncChannel::stateKey).status, platform::KeychainStatus::success);
    root->plusHost()->runtime()->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !root->plusHost()->runtime()->state().user; }, 20s));
    for (const QString &id : {first, second}) {
        const auto copy = serverCopy(id);
        ASSERT_TRUE(copy) << id.toStdString();
        EXPECT_TRUE(copy->deleted) << "only a tombstone of " << id.toStdString();
    }
    EXPECT_NE(keychain->read(service, worksync::WorkSyncChannel::stateKey).status, platform::KeychainStatus::success);
    EXPECT_NE(keychain->read(service, worksync::WorkSyncChannel::clockKey).status, platform::KeychainStatus::success);
}

// Without the account tier nothing of the exchange is built, and Work mode stays available: it
// never depended on an account.
TEST(AppRootWorkWithoutTheTier, WorkIsAvailableWithoutAChannel) {
    auto root = test::makeRoot(test::privateEnvironment(std::make_shared<platform::InMemoryDefaults>()));
    ASSERT_TRUE(root->workRuntime());
    EXPECT_FALSE(root->workRuntime()->hasChannel());
    EXPECT_TRUE(root->workRuntime()->isAvailable());
    EXPECT_FALSE(root->workHost()->channel());
    EXPECT_EQ(root->workHost()->runtime(), root->workRuntime());
    root->workRuntime()->setShare(true);
    EXPECT_EQ(test::await(root->workRuntime()->answer(QStringLiteral("r1"), true)), Sent::notAllowed);
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}
