// Another account signing in on this computer after the first one's sign-in ended on its own (the
// account server refused even a fresh token): it takes the first one's place as a sign-in over it
// would. Nothing of the first account reaches the second (its sync key seals none of the second's
// records, its shares, agent runs and Work state are not kept for it), and nothing of the first is lost on
// the server: signed in again with its recovery phrase, it finds its data there.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/approotcloudagents.h"

#include "account/pluskeyvaluestore.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "cloudagents/agentlocalstore.h"
#include "network/curltransport.h"
#include "platform/keychainbackend.h"
#include "share/sharehost.h"
#include "share/sharereview.h"
#include "share/sharesources.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "sync/syncapi.h"
#include "sync/syncdevicestore.h"
#include "sync/syncrecordcodec.h"
#include "sync/urlsessionbulktransport.h"
#include "syncservice/synchost.h"
#include "syncsignin.h"
#include "text/textutil.h"
#include "platform/keychainmanager.h"
#include "workruntime/workruntime.h"
#include "worksync/worksyncchannel.h"
#include "worksync/worksyncstate.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

const QString first = QStringLiteral("first@example.test");
const QString second = QStringLiteral("second@example.test");

struct QuietNotifier final : cloudagents::AgentsNotifying {
    QCoro::Task<void> somethingNew() override { co_return; }
};

const cloudagents::AgentJobDraft digest{QStringLiteral("Digest"), QStringLiteral("Summarise the news"),
                                        {cloudagents::AgentScheduleKind::daily, QStringLiteral("09:00"), std::nullopt,
                                         QStringLiteral("Europe/Berlin")},
                                        {cloudagents::AgentTool::webSearch}, true};

store::Date now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

class AppRootAccountReplace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}, {"sharesEnabled", true}, {"agentsEnabled", true}}}}},
                                {"shares", {{"shareHost", "share.pellix.test"}}}}))
            << peer.errorString().toStdString();
        auto environment = test::privateEnvironment();
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        environment.agentsNotifier = std::make_shared<QuietNotifier>();
        environment.openURL = [](const QUrl &) { return true; };
        root = test::makeRoot(std::move(environment));
        ASSERT_TRUE(sync());
        ASSERT_TRUE(root->account()->share->service());
        ASSERT_TRUE(root->cloudAgents() && agentsHost().runtime());
    }
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }

    std::shared_ptr<account::PlusRuntime> runtime() const { return root->plusHost()->runtime(); }
    syncservice::SyncRuntime *sync() const { return root->syncHost() ? root->syncHost()->runtime() : nullptr; }
    share::ShareService &shares() const { return *root->account()->share->service(); }
    cloudagents::AgentsHost &agentsHost() const { return *root->cloudAgents()->host; }
    cloudagents::AgentsRuntime &agents() const { return *agentsHost().runtime(); }
    QString uid() const { return runtime()->state().user ? runtime()->state().user->uid : QString(); }

    // Signed in by the address's e-mail link; answers the account's uid.
    QString signIn(const QString &address) {
        [&] { ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address)); }();
        EXPECT_TRUE(test::runUntil([&] { return runtime()->state().user && runtime()->state().user->email == address; },
                                   test::untilTestTimeout()));
        EXPECT_TRUE(test::runUntil([&] { return sync()->state().availability == syncservice::SyncAvailability::available; },
                                   test::untilTestTimeout()));
        return uid();
    }
    // The account server refuses the sync feed's token, and the fresh one too: the sign-in ends
    // on its own, no sign-out hook runs.
    void refuseTheToken() {
        ASSERT_TRUE(peer.control(QStringLiteral("faults"),
                                 {{"route", "GET /v1/sync/changes"}, {"status", 401}, {"code", "unauthenticated"}, {"count", 2}}));
        sync()->syncNow();
        ASSERT_TRUE(test::runUntil([&] { return !runtime()->state().user; }, test::untilTestTimeout()));
        ASSERT_TRUE(test::runUntil([&] { return sync()->state().availability == syncservice::SyncAvailability::signedOut; },
                                   test::untilTestTimeout()));
        ASSERT_TRUE(peer.clearFaults());
    }

    void addChat(const QString &title) {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(title);
        thread->appendMessage(store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, title, now()));
        root->context().insert(thread);
        ASSERT_TRUE(root->context().save().has_value());
        chat = thread;
    }
    std::optional<QString> shareTheChat() {
        const share::ShareReviewSource source = share::ShareSources::transcript(*chat);
        share::ShareReviewChoices choices;
        choices.title = source.defaultTitle;
        const share::ShareReviewResult reviewed = share::ShareReview().analyze(source, choices, QDateTime::currentDateTimeUtc());
        auto creating = shares().create(reviewed, 7);
        const share::ShareCreateOutcome made = test::await(std::move(creating), 60s);
        if (made.kind != share::ShareCreateOutcome::Kind::created) return std::nullopt;
        return made.record.id;
    }
    // Consent given, a job saved and run by the peer, its result stored by a poll.
    void runAnAgent(const QString &account) {
        ASSERT_TRUE(test::await(agentsHost().runBackgroundPoll()));
        ASSERT_TRUE(test::runUntil([&] { return agents().availability() == cloudagents::AgentsAvailability::needsConsent; }, 20s));
        const std::optional<qint64> refreshedBefore = agents().state().lastRefreshMs;
        agents().acceptConsent();
        ASSERT_TRUE(test::runUntil(
            [&] { return !agents().busy() && agents().availability() == cloudagents::AgentsAvailability::available; }, 20s));
        // The refresh that follows consent has ended (not an earlier account's): a poll now is not
        // turned away as a second one.
        ASSERT_TRUE(test::runUntil(
            [&] {
                return agents().state().lastRefreshMs && agents().state().lastRefreshMs != refreshedBefore && !agents().state().loading;
            },
            20s));
        const cloudagents::AgentJobSave saved = test::await(agents().saveJob(std::nullopt, digest));
        ASSERT_EQ(saved.kind, cloudagents::AgentJobSave::Kind::saved);
        ASSERT_TRUE(peer.control(QStringLiteral("agents/run"),
                                 {{"uid", account.toStdString()}, {"jobId", saved.job->id.toStdString()}, {"text", "The news"}}));
        ASSERT_TRUE(test::await(agentsHost().runBackgroundPoll()));
        ASSERT_FALSE(agentFiles().isEmpty());
    }
    QStringList agentFiles() const {
        QStringList out;
        QDirIterator it(cloudagents::AgentLocalStore::defaultDirectory(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    }

    // What the account holds on the server, read as another device of it would.
    std::shared_ptr<sync::SyncAPIClient> serverOf(const QString &account) {
        const auto issued = peer.control(QStringLiteral("tokens/issue"), {{"uid", account.toStdString()}});
        EXPECT_TRUE(issued);
        const QString token = issued ? QString::fromStdString(issued->at("idToken").get<std::string>()) : QString();
        return std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(peer.baseUrl(), false), std::make_shared<test::PeerIdToken>(token),
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("linux"));
    }
    std::vector<sync::SyncRemoteRecord> recordsOf(const QString &account) {
        auto server = serverOf(account);
        return test::await(server->changes(std::nullopt, 500, true)).records;
    }
    static bool opens(const sync::SyncKeyring &ring, const sync::SyncRemoteRecord &r) {
        const auto key = ring.recordKey(r.keyId);
        return key && r.ciphertext &&
               sync::SyncRecordCodec::openBase64(*key, r.id, r.type, int(r.schemaVersion), r.keyId, r.hlc, *r.ciphertext).has_value();
    }
    // What the Work channel keeps (its feed cursor, its records' states), if anything.
    std::optional<worksync::WorkSyncState> workState() {
        account::KeychainPlusStore kv(platform::KeychainManager::serviceName(QStringLiteral(".plus.work")), root->account()->keychain,
                                      std::make_shared<platform::SystemClock>());
        const auto text = kv.get(worksync::WorkSyncChannel::stateKey);
        return text ? worksync::WorkSyncState::fromText(*text) : std::nullopt;
    }
    // Work's pulls of the feed (the sync engine's ask for ciphertext), in order.
    std::vector<QString> workPullQueries() {
        std::vector<QString> out;
        for (const auto &r : peer.requests(QStringLiteral("GET /v1/sync/changes"))) {
            const QString query = QString::fromStdString(r.value("query", std::string()));
            if (!query.contains(u"include=ciphertext")) out.push_back(query);
        }
        return out;
    }
    // Work shared and one of its cycles run: its feed cursor kept.
    std::optional<QString> workCycle() {
        const std::size_t before = workPullQueries().size();
        root->workRuntime()->setShare(true);
        root->workRuntime()->refreshRemoteNow();
        EXPECT_TRUE(test::runUntil([&] { return workPullQueries().size() > before && workState() && workState()->cursor; }, 20s));
        const auto kept = workState();
        return kept ? kept->cursor : std::nullopt;
    }
    // The sync key ring this computer keeps for the account, if any.
    std::optional<sync::SyncKeyring> keptRing(const QString &account) {
        sync::SyncDeviceStore device(std::make_shared<account::KeychainPlusStore>(
            sync::SyncDeviceStore::serviceName(), root->account()->keychain, std::make_shared<platform::SystemClock>()));
        return device.keyring(account);
    }

    test::AccountServerPeer peer;
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;
    std::shared_ptr<store::ChatThread> chat;
};

}  // namespace

TEST_F(AppRootAccountReplace, AnotherAccountAfterARefusedTokenFindsNothingOfTheFirstAndTheFirstLosesNothing) {
    // The first account: Sync on over a chat, the chat shared, an agent's result stored.
    const QString a = signIn(first);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_NO_FATAL_FAILURE(addChat(QStringLiteral("Trip plans")));
    QString phraseA;
    ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*sync(), &phraseA));
    ASSERT_TRUE(test::syncNow(*sync()));
    const auto ringA = keptRing(a);
    ASSERT_TRUE(ringA);
    const auto recordsA = recordsOf(a);
    ASSERT_FALSE(recordsA.empty());
    const auto shareA = shareTheChat();
    ASSERT_TRUE(shareA);
    ASSERT_NO_FATAL_FAILURE(runAnAgent(a));
    const std::optional<QString> deviceA = test::await(agentsHost().service()->thisDeviceId());
    ASSERT_TRUE(deviceA);
    const std::optional<QString> workCursorA = workCycle();
    ASSERT_TRUE(workCursorA);

    ASSERT_NO_FATAL_FAILURE(refuseTheToken());
    // The same account could still come back to all of it: nothing is wiped yet.
    EXPECT_TRUE(keptRing(a)) << "the ring stays while nobody else signs in";
    EXPECT_TRUE(workState()) << "Work's state stays while nobody else signs in";

    // The second account signs in: none of the first's keys, shares or agent data is its own.
    const QString b = signIn(second);
    ASSERT_FALSE(b.isEmpty());
    ASSERT_NE(a, b);
    EXPECT_FALSE(sync()->state().enabled) << "sync went on for the second account with the first's key";
    EXPECT_TRUE(test::runUntil([&] { return !keptRing(a); }, 20s)) << "the first account's ring stayed on this computer";
    EXPECT_FALSE(shares().record(*shareA)) << "the first account's share is listed under the second";
    const share::ShareListOutcome listedB = test::await(shares().list());
    EXPECT_EQ(listedB.kind, share::ShareListOutcome::Kind::loaded);
    EXPECT_TRUE(listedB.rows.isEmpty()) << listedB.rows.size() << " shares listed under the second account";
    EXPECT_TRUE(test::runUntil([&] { return agentFiles().isEmpty(); }, 20s)) << agentFiles().join(u'\n').toStdString();
    EXPECT_TRUE(test::runUntil([&] { return agents().state().jobs.isEmpty() && agents().state().runs.isEmpty(); }, 20s));
    EXPECT_TRUE(test::runUntil([&] { return !workState() || !workState()->cursor; }, 20s))
        << "the first account's Work cursor is kept under the second";
    EXPECT_TRUE(root->workRuntime()->remote().empty());

    // Sync on for the second account: a key of its own seals every record it sends.
    QString phraseB;
    ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*sync(), &phraseB));
    ASSERT_TRUE(test::syncNow(*sync()));
    const auto ringB = keptRing(b);
    ASSERT_TRUE(ringB);
    const auto recordsB = recordsOf(b);
    ASSERT_FALSE(recordsB.empty());
    for (const auto &r : recordsB) {
        EXPECT_TRUE(opens(*ringB, r)) << r.type.toStdString() << " " << r.id.toStdString();
        EXPECT_FALSE(opens(*ringA, r)) << "the first account's key seals the second's " << r.type.toStdString();
    }
    // Work's first pull for the second account starts its feed from the beginning.
    const std::size_t pullsBeforeB = workPullQueries().size();
    ASSERT_TRUE(workCycle());
    const auto pulls = workPullQueries();
    ASSERT_GT(pulls.size(), pullsBeforeB);
    EXPECT_FALSE(pulls[pullsBeforeB].contains(u"cursor=")) << "sent under the second account: " << pulls[pullsBeforeB].toStdString();
    // The second account's agents get a device key of their own.
    ASSERT_NO_FATAL_FAILURE(runAnAgent(b));
    const std::optional<QString> deviceB = test::await(agentsHost().service()->thisDeviceId());
    EXPECT_NE(deviceB, deviceA) << "the first account's agent key opens the second's results";

    // The first account back (the second signed out): its data is all on the server still.
    runtime()->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->state().user; }, test::untilTestTimeout()));
    ASSERT_EQ(signIn(first), a);
    EXPECT_FALSE(sync()->state().enabled);
    sync()->startJoin();
    sync()->join(phraseA);
    ASSERT_TRUE(test::runUntil([&] { return sync()->state().enabled; }, test::untilTestTimeout()));
    ASSERT_TRUE(test::syncNow(*sync()));
    const auto recordsAgain = recordsOf(a);
    EXPECT_GE(recordsAgain.size(), recordsA.size());
    for (const auto &r : recordsAgain)
        if (!r.deleted) EXPECT_TRUE(opens(*ringA, r)) << r.type.toStdString();
    const share::ShareListOutcome listedA = test::await(shares().list());
    ASSERT_EQ(listedA.kind, share::ShareListOutcome::Kind::loaded);
    ASSERT_EQ(listedA.rows.size(), 1);
    EXPECT_EQ(listedA.rows[0].summary.id, *shareA);
}

TEST_F(AppRootAccountReplace, TheSameAccountBackAfterARefusedTokenFindsItsOwnStateKept) {
    const QString a = signIn(first);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_NO_FATAL_FAILURE(addChat(QStringLiteral("Trip plans")));
    ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*sync()));
    ASSERT_TRUE(test::syncNow(*sync()));
    const std::optional<QString> cursor = workCycle();
    ASSERT_TRUE(cursor);

    ASSERT_NO_FATAL_FAILURE(refuseTheToken());
    ASSERT_EQ(signIn(first), a);
    // Sync resumes with the kept key, Work goes on from where it was.
    EXPECT_TRUE(test::runUntil([&] { return sync()->state().enabled; }, test::untilTestTimeout()));
    EXPECT_TRUE(keptRing(a));
    const auto kept = workState();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->cursor, cursor);
    const std::size_t before = workPullQueries().size();
    root->workRuntime()->refreshRemoteNow();
    ASSERT_TRUE(test::runUntil([&] { return workPullQueries().size() > before; }, 20s));
    EXPECT_TRUE(workPullQueries()[before].contains(QStringLiteral("cursor=") + *cursor)) << workPullQueries()[before].toStdString();
}
