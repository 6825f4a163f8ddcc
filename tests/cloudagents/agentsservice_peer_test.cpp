// The agents service's core and owner binding against the reference account server's agents
// module: the gate, the error mapping from the peer's faults, the module-off latch, binding,
// account changes and sign-out (answered, offline and silent).
#include "cloudagents/agentsservice.h"
#include "sync/urlsessionbulktransport.h"

#include "accountserverpeer.h"
#include "network/curltransport.h"
#include "scriptedserver.h"
#include "support/testsupport.h"

#include "lockablestore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>

using namespace pellix;
using namespace pellix::cloudagents;
using account::PlusFeature;
using account::PlusStoreRead;
using text::Json;
using namespace std::chrono_literals;

namespace {

using test::LockableStore;

// Counts requests instead of arming a timer, so a test can tell how often the poll was asked for
// and how often it was dropped. The fixture hands one instance to each service that make() builds,
// so the counts add up over all services of a test.
struct CountingScheduler final : AgentsScheduling {
    int ensured = 0;
    int cancelled = 0;
    void ensurePeriodic() override { ++ensured; }
    void cancel() override { ++cancelled; }
};

struct CountingNotifier final : AgentsNotifying {
    int posted = 0;
    // A QCoro task starts running when it is called, so the count goes up before the caller
    // awaits. The bare co_return makes this a coroutine that finishes without suspending.
    QCoro::Task<void> somethingNew() override {
        ++posted;
        co_return;
    }
};

// The real client, with the account switched by the test once a runs page has been answered.
class SwitchingAPI final : public AgentsAPI {
public:
    SwitchingAPI(std::shared_ptr<AgentsAPI> inner, std::function<void()> onRuns) : m_inner(std::move(inner)), m_onRuns(std::move(onRuns)) {}
    QCoro::Task<QList<AgentJob>> listJobs(std::stop_token s) override { return m_inner->listJobs(s); }
    QCoro::Task<AgentJob> createJob(AgentJobDraft d, std::stop_token s) override { return m_inner->createJob(d, s); }
    QCoro::Task<AgentJob> updateJob(QString id, AgentJobPatch p, std::stop_token s) override { return m_inner->updateJob(id, p, s); }
    QCoro::Task<void> deleteJob(QString id, std::stop_token s) override { return m_inner->deleteJob(id, s); }
    // Unlike the other overrides, which hand back the inner client's task as it is, this one
    // awaits the inner call itself. That puts the callback between the server's answer and the
    // caller's resumption: the service wakes up holding the first account's page while another
    // account is already signed in.
    QCoro::Task<AgentRunPage> listRuns(QString id, int limit, std::optional<QString> cursor, std::stop_token s) override {
        // The task sits in a named local, so it lives in this coroutine's frame until the page has
        // arrived.
        auto listing = m_inner->listRuns(id, limit, cursor, s);
        AgentRunPage page = co_await std::move(listing);
        // Runs after each listing that succeeds. A listing that fails throws out of the co_await
        // above and skips it.
        m_onRuns();
        co_return page;
    }
    QCoro::Task<AgentDeviceInfo> putDeviceKey(QString id, QString platform, QString key, std::stop_token s) override {
        return m_inner->putDeviceKey(id, platform, key, s);
    }
    QCoro::Task<QList<AgentDeviceInfo>> listDeviceKeys(std::stop_token s) override { return m_inner->listDeviceKeys(s); }
    QCoro::Task<void> deleteDeviceKey(QString id, std::stop_token s) override { return m_inner->deleteDeviceKey(id, s); }
    QCoro::Task<AgentInboxPage> listInbox(std::optional<AgentInboxStatus> st, int limit, std::optional<QString> cursor,
                                          std::stop_token s) override {
        return m_inner->listInbox(st, limit, cursor, s);
    }
    QCoro::Task<AgentInboxItem> approve(QString id, std::stop_token s) override { return m_inner->approve(id, s); }
    QCoro::Task<AgentInboxItem> deny(QString id, std::stop_token s) override { return m_inner->deny(id, s); }
    QCoro::Task<std::optional<AgentResultRecord>> getResultRecord(QString id, std::stop_token s) override {
        return m_inner->getResultRecord(id, s);
    }
    QCoro::Task<std::optional<QDateTime>> allowanceResetsAt(std::stop_token s) override { return m_inner->allowanceResetsAt(s); }

private:
    std::shared_ptr<AgentsAPI> m_inner;
    std::function<void()> m_onRuns;
};

// The defaults describe a gate that is fully open, so a table row names just the inputs it
// changes. `flag` has three states: on, off, and empty for a flag that has not been learned.
struct GateInputs {
    bool build = true;
    std::optional<bool> flag = true;
    bool signedIn = true;
    bool consented = true;
    bool supported = true;
    // Counts when `flag` is empty. With the flag off and this set, the gate is still hidden; with
    // no flag and this set, it is available.
    bool lastOn = false;
    bool moduleOff = false;
};

// Each callable keeps its own copy of the inputs, so the gate outlives the argument but never sees
// later changes to it. make() therefore replaces `signedIn` and `consented` with callables that
// read the fixture.
AgentsGate gateOf(const GateInputs &in) {
    return {[in] { return in.build; },
            [in] { return in.flag; },
            [in] { return in.signedIn; },
            [in] { return in.consented; },
            [in] { return in.supported ? QSet<PlusFeature>{PlusFeature::agents, PlusFeature::sync} : QSet<PlusFeature>{PlusFeature::sync}; },
            [in] { return in.lastOn; },
            [in] { return in.moduleOff; }};
}

// The words here come back in expectations: "Digest" is looked for as the job name of an inbox row
// and inside the text of an approved draft. A changed name has to be carried to those places too.
const AgentJobDraft draft{QStringLiteral("Digest"), QStringLiteral("Summarise the news"),
                          {AgentScheduleKind::daily, QStringLiteral("09:00"), std::nullopt, QStringLiteral("Europe/Berlin")},
                          {AgentTool::webSearch}, true};
const QString uidA = QStringLiteral("account-a");
const QString uidB = QStringLiteral("account-b");
const QString run1 = QStringLiteral("00000000-0000-4000-8000-000000000001");
// Besides naming the seeded proposal, this serves as a well-formed id that nothing is stored
// under. In tests that do not seed, opening it gives `missing` and deciding it gives
// `couldNotOpen`.
const QString item1 = QStringLiteral("00000000-0000-4000-8000-000000000002");

// Runs real services against the peer while store, keys and consent share one key-value store and
// one test clock. Locking `kv` makes their reads fail together, and moving `clock` ages everything
// at once. Tests steer the account through `signedIn`, which the services read at each call.
class AgentsServicePeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"agentsEnabled", true}, {"syncEnabled", true}, {"creditsEnabled", true}}}}}}))
            << peer.errorString().toStdString();
        auto user = peer.control(QStringLiteral("users"), {{"email", "service@example.test"}});
        ASSERT_TRUE(user);
        peerUid = QString::fromStdString(user->at("uid").get<std::string>());
        // The token belongs to the peer's user, while `signedIn` still says `uidA`. Tests that
        // need the service and the server to agree on the account set `signedIn = peerUid` first.
        tokens->token = QString::fromStdString(user->at("idToken").get<std::string>());
        service = make(peer.baseUrl());
    }

    // Builds a new client and a new service over the same stored data, which is how tests act out
    // a relaunch or a lost connection. It also replaces the member `api`: after a call with an
    // unreachable address, direct calls through `api` go to that address, while services built
    // earlier keep their own client.
    std::shared_ptr<AgentsService> make(const QUrl &base, std::function<void()> afterRuns = {}) {
        // The sleeping function passed last answers true at once, so pauses the client asks for
        // take no real time and a fault meant to outlast its retries is used up quickly.
        api = std::make_shared<AgentsAPIClient>(
            account::PlusEndpoint(base, false), tokens,
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()),
            QStringLiteral("linux"), [](double u) { return u; },
            [](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<bool> { co_return true; });
        AgentsService::Collaborators c;
        c.api = api;
        // The wrapper goes to the service alone. `api` stays the bare client, so runs listed by
        // the test itself do not trigger the account switch.
        if (afterRuns) c.api = std::make_shared<SwitchingAPI>(api, std::move(afterRuns));
        c.notifier = notifier;
        c.keys = keys;
        c.store = store;
        c.consent = consent;
        c.gate = gateOf({});
        // Reads the member at the time of the call, so a test can sign in, out or over to another
        // account in the middle of an operation. `uid` below reads the same member, which keeps
        // the two answers in agreement. Both capture the fixture by pointer.
        c.gate.signedIn = [this] { return signedIn.has_value(); };
        // As the host would, from what it last read of the consent record.
        c.gate.consented = [this] { return consentSeen || (signedIn && consent->isAccepted(signedIn)); };
        c.uid = [this] { return signedIn; };
        c.kv = kv;
        c.clock = clock;
        c.scheduler = scheduler;
        // Keeps the calls in order, so a test can check the sequence as well as the number. A
        // latch set once and cleared once leaves {true, false}.
        c.onModuleOff = [this](bool off) { moduleOffCalls.push_back(off); };
        // The limit passes at once on the test clock when told, else in real time.
        c.sleep = [this](std::chrono::milliseconds d, std::stop_token stop) -> QCoro::Task<bool> {
            // Recorded before the branch, so the requested length is known whether the wait is
            // real or simulated.
            sleptMs.push_back(d.count());
            // By default the wait takes real time and ends early through the stop token. An
            // operation that finishes before its limit thus never moves the test clock.
            if (!limitPassesAtOnce) {
                auto sleeping = async::realSleep()(d, stop);
                const bool slept = co_await std::move(sleeping);
                co_return slept;
            }
            // Moves the test clock by the full length and returns without waiting: a limit of
            // 10'000 ms is over at once, and the clock then reads 10'000 ms later. The answer is
            // false if the wait was stopped.
            clock->advance(d);
            co_return !stop.stop_requested();
        };
        return std::make_shared<AgentsService>(std::move(c));
    }

    // Results, a proposal with a ledger entry, a key ring, the registration flag and consent.
    void seedLocalData(const QString &owner) {
        // Writes the owner into the store only. `signedIn` stays as it was, so a test can seed
        // data for one account while another is signed in.
        ASSERT_TRUE(store->setOwnerUid(owner));
        ASSERT_TRUE(store->saveResult({run1, QStringLiteral("job"), QStringLiteral("ZW52"), AgentRunStatus::ok, clock->nowMs(), std::nullopt, 0}));
        // Expires 86'400'000 ms, one day, after the present test time, so the proposal is still
        // open when the test starts.
        ASSERT_TRUE(store->saveProposal({item1, QStringLiteral("job"), run1, QStringLiteral("ZW52"), AgentInboxStatus::pending,
                                         clock->nowMs(), clock->nowMs() + 86'400'000, 0}));
        ASSERT_TRUE(store->setLedger(item1, AgentLedgerState::denied));
        // Asking for the id is what creates the key ring, so the answer matters less than the side
        // effect.
        ASSERT_TRUE(keys->deviceId());
        // The value matches no real registration. The tests that seed it look at whether the entry
        // is still there, not at what it says.
        kv->put(QString::fromLatin1(AgentsService::registeredKey), QStringLiteral("fingerprint"));
        consent->accept(owner);
    }
    bool localDataGone() {
        // Looks at the ring's raw bytes through `inner`, because asking `keys` for its id would
        // create a new ring and hide the wipe. Owner and consent are left out on purpose of the
        // check: a change of account keeps the consent, signing out drops it, and the tests check
        // each apart.
        return store->results().isEmpty() && store->proposals().isEmpty() && !store->ledger(item1) &&
               !kv->inner.read(QString::fromLatin1(AgentDeviceKeyStore::ringKey)).value.size() &&
               !kv->get(QString::fromLatin1(AgentsService::registeredKey));
    }

    test::AccountServerPeer peer;
    QString peerUid;
    std::shared_ptr<test::PeerIdToken> tokens = std::make_shared<test::PeerIdToken>();
    // Members are initialised in the order they are declared, so `kv`, `clock` and `temp` have to
    // stay above the store, the keys and the consent that are built from them.
    std::shared_ptr<LockableStore> kv = std::make_shared<LockableStore>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(1'700'000'000'000);
    QTemporaryDir temp;
    std::shared_ptr<AgentLocalStore> store = std::make_shared<AgentLocalStore>(temp.path() + QStringLiteral("/PlusAgents"), kv, clock);
    std::shared_ptr<AgentDeviceKeyStore> keys = std::make_shared<AgentDeviceKeyStore>(kv, clock);
    std::shared_ptr<AgentsConsent> consent = std::make_shared<AgentsConsent>(kv, clock);
    std::shared_ptr<CountingNotifier> notifier = std::make_shared<CountingNotifier>();
    std::shared_ptr<CountingScheduler> scheduler = std::make_shared<CountingScheduler>();
    std::shared_ptr<AgentsAPIClient> api;
    std::shared_ptr<AgentsService> service;
    std::optional<QString> signedIn = uidA;
    std::vector<bool> moduleOffCalls;
    std::vector<qint64> sleptMs;
    bool limitPassesAtOnce = false;
    // Makes the gate report consent without reading the record. With `kv` locked the record cannot
    // be read, and the gate would otherwise stop a call before it got to the step under test.
    bool consentSeen = false;

    // Has the peer carry out a run of the job for its own user, whatever `signedIn` says. The
    // caller gives the outcome in `extra`, such as a text, a proposal or a status; it is taken by
    // value, so the added ids do not reach the caller's object.
    Json run(const QString &jobId, Json extra) {
        extra["uid"] = peerUid.toStdString();
        extra["jobId"] = jobId.toStdString();
        return *peer.control(QStringLiteral("agents/run"), extra);
    }
};

}  // namespace

TEST(AgentsGateRules, AvailabilityAndVisibility) {
    struct Case {
        const char *name;
        GateInputs in;
        AgentsAvailability use;
        bool visible;
    };
    // Several rows set more than one input to fix which one wins. With both sign-in and consent
    // missing the answer is `notSignedIn`, so sign-in is judged first. A build without the feature
    // is hidden even if it was last known to be on. `notSignedIn` and `needsConsent` stay visible,
    // since the user can still do something about them.
    const Case cases[] = {
        {"all on", {}, AgentsAvailability::available, true},
        {"build off", {.build = false}, AgentsAvailability::hidden, false},
        {"build off, nothing else", {.build = false, .flag = std::nullopt, .signedIn = false, .consented = false, .lastOn = true},
         AgentsAvailability::hidden, false},
        {"client without agents", {.supported = false}, AgentsAvailability::hidden, false},
        {"module-off latch", {.moduleOff = true}, AgentsAvailability::hidden, false},
        {"flag off", {.flag = false, .lastOn = true}, AgentsAvailability::hidden, false},
        {"no flag, last on", {.flag = std::nullopt, .lastOn = true}, AgentsAvailability::available, true},
        {"no flag, never on", {.flag = std::nullopt}, AgentsAvailability::hidden, false},
        {"signed out", {.signedIn = false, .consented = false}, AgentsAvailability::notSignedIn, true},
        {"no consent", {.consented = false}, AgentsAvailability::needsConsent, true},
    };
    for (const Case &c : cases) {
        const AgentsGate gate = gateOf(c.in);
        EXPECT_EQ(gate.forUse(), c.use) << c.name;
        EXPECT_EQ(gate.isVisible(), c.visible) << c.name;
    }
}

TEST(AgentsDraftText, Table) {
    const QString opening = QStringLiteral("My always-on agent");
    const QString sentence = QStringLiteral(" suggested this and I approved it. Please help me with it, one step at a time, and ask "
                                            "before using any tool.\n\n");
    struct Case {
        std::optional<QString> job;
        QString title, detail, expected;
    };
    // Blank text is dropped, other text is kept exactly. A job of three spaces counts as no job,
    // but "  Digest" keeps its two leading spaces inside the quotes. A detail of white space adds
    // nothing, while " At nine " follows the title after an empty line with its spaces intact. An
    // empty title leaves the fixed sentence alone.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("Book"), QStringLiteral(" \n"), opening + sentence + QStringLiteral("Book")},
        {QStringLiteral("   "), QStringLiteral("Book"), QString(), opening + sentence + QStringLiteral("Book")},
        {QStringLiteral("  Digest"), QStringLiteral("Book"), QStringLiteral(" At nine "),
         opening + QStringLiteral(" \"  Digest\"") + sentence + QStringLiteral("Book\n\n At nine ")},
        {QStringLiteral("Digest"), QStringLiteral(""), QStringLiteral("\t\r\n"), opening + QStringLiteral(" \"Digest\"") + sentence},
    };
    for (const Case &c : cases) EXPECT_EQ(agentApprovedDraftText(c.job, c.title, c.detail), c.expected) << c.expected.toStdString();
}

TEST_F(AgentsServicePeer, ErrorsFromThePeerMapToFailures) {
    struct Case {
        int status;
        const char *code;
        AgentsFailure expected;
    };
    // The 403 here carries the code "forbidden" and maps to `other`. The same status with
    // "module_disabled" maps to `moduleOff` in the next test, so the code decides and not the
    // status alone.
    const Case cases[] = {
        {401, "unauthenticated", AgentsFailure::signIn}, {403, "forbidden", AgentsFailure::other},
        {404, "not_found", AgentsFailure::other},        {429, "rate_limited", AgentsFailure::rateLimited},
        {502, "upstream_error", AgentsFailure::service},
    };
    for (const Case &c : cases) {
        // A write, which is never retried; a 401 is sent once more with a fresh token, refused too.
        ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "POST /v1/agents/jobs"},
                                                            {"status", c.status},
                                                            {"code", c.code},
                                                            {"count", c.status == 401 ? 2 : 1}}));
        // A new, empty pointer each round: if the call succeeds against expectation, it stays null
        // and the assertion names the status instead of judging the error of the round before.
        std::exception_ptr error;
        try {
            (void)test::await(api->createJob(draft));
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << c.status;
        EXPECT_EQ(service->failure(error), c.expected) << c.status;
    }
    // The calls to `failure` above went to this service, so this also shows that ordinary errors
    // do not set the latch, the 403 included.
    EXPECT_FALSE(service->isModuleOff());
    EXPECT_TRUE(moduleOffCalls.empty());

    // make() has pointed `api` at the refused port as well, so the call below fails to connect
    // instead of reaching the peer.
    auto offline = make(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
    std::exception_ptr network;
    try {
        (void)test::await(api->listJobs());
    } catch (...) {
        network = std::current_exception();
    }
    EXPECT_EQ(offline->failure(network), AgentsFailure::offline);
    // An exception that does not come from the client has no mapping of its own and falls to
    // `other`.
    EXPECT_EQ(offline->failure(std::make_exception_ptr(std::runtime_error("x"))), AgentsFailure::other);
    EXPECT_EQ(offline->failure(std::make_exception_ptr(account::PlusAPIError::notSignedIn())), AgentsFailure::signIn);
}

TEST_F(AgentsServicePeer, ModuleDisabledSetsTheLatchAndOnlyAFlagOnClearsItOnce) {
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "POST /v1/agents/jobs"}, {"status", 403}, {"code", "module_disabled"}}));
    std::exception_ptr error;
    try {
        (void)test::await(api->createJob(draft));
    } catch (...) {
        error = std::current_exception();
    }
    // The request went through `api` directly, so this call is how the service learns of the
    // error. `failure` does more than translate: for `moduleOff` it also sets the latch and
    // reports it through `onModuleOff`.
    EXPECT_EQ(service->failure(error), AgentsFailure::moduleOff);
    EXPECT_TRUE(service->isModuleOff());
    EXPECT_EQ(moduleOffCalls, std::vector<bool>{true});

    // Flags that could not be learned change nothing: the latch stays, and no last known value is
    // written, which the missing entry below shows.
    test::await(service->onFlags(std::nullopt));
    EXPECT_TRUE(service->isModuleOff());
    EXPECT_FALSE(kv->get(QString::fromLatin1(AgentsService::lastOnKey)));
    test::await(service->onFlags(false));
    EXPECT_TRUE(service->isModuleOff());
    // The one answer that releases the latch. It also stores the value that lastKnownOn() gives
    // back.
    test::await(service->onFlags(true));
    EXPECT_FALSE(service->isModuleOff());
    EXPECT_TRUE(test::await(service->lastKnownOn()));
    // The latch is already clear, so there is nothing to report. The list below stays at one set
    // and one clear.
    test::await(service->onFlags(true));
    EXPECT_EQ(moduleOffCalls, (std::vector<bool>{true, false}));
    test::await(service->onFlags(false));
    EXPECT_FALSE(test::await(service->lastKnownOn()));
}

TEST_F(AgentsServicePeer, BindingTheOwner) {
    // First bind on a device without an owner: nothing wiped, the uid stored.
    seedLocalData(uidA);
    // Takes away the owner that seeding wrote but leaves the data, which gives the state of a
    // device whose data belongs to nobody yet. Binding adopts such data instead of wiping it.
    ASSERT_TRUE(store->setOwnerUid(std::nullopt));
    EXPECT_TRUE(test::await(service->bindOwner(uidA)));
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(uidA));
    EXPECT_EQ(store->results().size(), 1);
    EXPECT_EQ(service->current().revision, 0);

    // Same uid again: nothing wiped.
    EXPECT_TRUE(test::await(service->bindOwner(uidA)));
    EXPECT_EQ(store->results().size(), 1);
    EXPECT_TRUE(store->ledger(item1));

    // Another uid: wiped, consent kept, the new owner stored, the state cleared one step later.
    auto states = service->stream();
    // Taken before the switch, since the wipe removes the ring that holds this id.
    const QString deviceBefore = *keys->deviceId();
    EXPECT_TRUE(test::await(service->bindOwner(uidB)));
    EXPECT_TRUE(localDataGone());
    EXPECT_TRUE(consent->isAccepted(uidA));
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(uidB));
    EXPECT_EQ(service->current().revision, 1);
    EXPECT_FALSE(service->current().deviceRegistered);
    // Binding another owner wipes the data but leaves the poll alone. Signing out is what cancels
    // it.
    EXPECT_EQ(scheduler->cancelled, 0);
    // Asking for the id creates a new ring, so this has to come after localDataGone(), which
    // expects none.
    EXPECT_NE(*keys->deviceId(), deviceBefore);
}

TEST_F(AgentsServicePeer, AnUnreadableOwnerIsNotNoOwner) {
    seedLocalData(uidA);
    // While locked, the owner record gives a failed read, which differs from a record that says
    // there is no owner. Taking the one for the other would bind the second account to the data of
    // the first.
    kv->locked = true;
    EXPECT_FALSE(test::await(service->bindOwner(uidB)));
    test::await(service->onAccountChanged(uidB));
    // Unlocked before the checks, because the owner and the ledger are read through the same store
    // and would fail as well.
    kv->locked = false;
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(uidA));
    EXPECT_EQ(store->results().size(), 1);
    EXPECT_TRUE(store->ledger(item1));
    EXPECT_EQ(service->current().revision, 0);
}

TEST_F(AgentsServicePeer, AccountChanges) {
    seedLocalData(uidA);
    // No account is not another account: the data waits for its owner, who returns in the next
    // line and finds it.
    test::await(service->onAccountChanged(std::nullopt));
    test::await(service->onAccountChanged(uidA));
    EXPECT_EQ(store->results().size(), 1);
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(uidA));

    test::await(service->onAccountChanged(uidB));
    EXPECT_TRUE(localDataGone());
    // An account change wipes and leaves the owner empty, whereas bindOwner() with another uid
    // also stores the new one.
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::none());
    EXPECT_TRUE(consent->isAccepted(uidA));
    EXPECT_EQ(service->current().revision, 1);
}

TEST_F(AgentsServicePeer, SigningOutForgetsTheKeyOnThePeerAndWipes) {
    seedLocalData(peerUid);
    const QString deviceId = *keys->deviceId();
    (void)test::await(api->putDeviceKey(deviceId, QStringLiteral("linux"), *keys->publicKeyBase64()));
    ASSERT_EQ(test::await(api->listDeviceKeys()).size(), 1);

    test::await(service->onSignedOut());
    // The list comes from the peer and not from local state, so it shows that the deletion was
    // sent and accepted before the local key was lost.
    EXPECT_TRUE(test::await(api->listDeviceKeys()).isEmpty());
    EXPECT_TRUE(localDataGone());
    EXPECT_FALSE(consent->isAccepted(peerUid));
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::none());
    // Signing out goes further than a change of account: it cancels the poll, withdraws the
    // consent and sets the whole state back to its defaults, revision included.
    EXPECT_EQ(scheduler->cancelled, 1);
    EXPECT_EQ(service->current(), AgentsState{});
}

TEST_F(AgentsServicePeer, SigningOutOfflineOrAgainstASilentServerStillWipes) {
    {
        auto offline = make(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
        seedLocalData(uidA);
        // The seeded data belongs to `uidA`, so binding `uidB` wipes it and lifts the revision to
        // 1. Without that, the comparison with an empty state below could not tell a reset from a
        // state that had never changed.
        test::await(offline->bindOwner(uidB));  // raises the revision
        ASSERT_EQ(offline->current().revision, 1);
        // Seeded again because the bind has just wiped everything. It also sets the owner back to
        // `uidA`.
        seedLocalData(uidA);
        test::await(offline->onSignedOut());
        EXPECT_TRUE(localDataGone());
        EXPECT_FALSE(consent->isAccepted(uidA));
        EXPECT_EQ(offline->current(), AgentsState{});
        EXPECT_EQ(scheduler->cancelled, 1);
    }
    {
        test::ScriptedServer silent;
        // The connection is accepted but never answered, so no network error ends the request and
        // the service has to rely on its own time limit.
        silent.setHandler([](const test::ReceivedRequest &) { return test::Reply().silence(); });
        auto held = make(QUrl(silent.url(QStringLiteral(""))));
        limitPassesAtOnce = true;
        seedLocalData(uidA);
        const qint64 before = clock->nowMs();
        // Drops the waits that the first sign-out recorded, so the list below holds those of this
        // sign-out alone.
        sleptMs.clear();
        test::await(held->onSignedOut(), std::chrono::seconds(20));
        // One wait of ten seconds bounds the attempt to remove the key on the server. The clock
        // moved by that same amount, so nothing else slept on it, and the wipe followed although
        // no answer came.
        EXPECT_EQ(sleptMs, std::vector<qint64>{10'000});
        EXPECT_EQ(clock->nowMs() - before, 10'000);
        EXPECT_TRUE(localDataGone());
        EXPECT_EQ(held->current(), AgentsState{});
    }
}

TEST_F(AgentsServicePeer, ConsentRegistersAndAMatchingRecordSendsNothing) {
    // Counts the registrations that reached the peer, which tells a skipped call from a sent one
    // when both return no failure.
    const auto puts = [this] { return peer.requests(QStringLiteral("PUT /v1/agents/device-keys")).size(); };
    signedIn = std::nullopt;
    EXPECT_EQ(test::await(service->acceptConsent()), AgentsFailure::signIn);
    EXPECT_EQ(test::await(service->registerDevice(true)), AgentsFailure::signIn);
    EXPECT_EQ(test::await(service->verifyRegistration()), AgentsFailure::signIn);
    signedIn = peerUid;
    EXPECT_EQ(test::await(service->registerDevice(true)), std::nullopt);  // not consented: nothing sent
    EXPECT_EQ(puts(), 0u);

    // One call does the whole chain: it stores the consent, binds the owner, sends the key and
    // writes the record. The checks below take these one by one.
    EXPECT_EQ(test::await(service->acceptConsent()), std::nullopt);
    EXPECT_EQ(puts(), 1u);
    EXPECT_TRUE(consent->isAccepted(peerUid));
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(peerUid));
    EXPECT_TRUE(service->current().deviceRegistered);
    // The record joins account, device id and public key, so a change in any of the three stops it
    // from matching and the next registration is sent.
    const QString fingerprint = peerUid + QLatin1Char('|') + *keys->deviceId() + QLatin1Char('|') + *keys->publicKeyBase64();
    EXPECT_EQ(kv->get(QString::fromLatin1(AgentsService::registeredKey)), fingerprint);
    const auto listed = test::await(service->devices());
    ASSERT_EQ(listed.devices.size(), 1);
    EXPECT_EQ(listed.devices[0].publicKey, *keys->publicKeyBase64());

    // A new launch: the matching record skips the server and leaves the state unregistered.
    auto relaunched = make(peer.baseUrl());
    // With `false`, a matching record is enough and nothing is sent; with `true`, further down,
    // the key is sent regardless. The state stays unregistered here because the server has
    // confirmed nothing since this service was built.
    EXPECT_EQ(test::await(relaunched->registerDevice(false)), std::nullopt);
    EXPECT_EQ(puts(), 1u);
    EXPECT_FALSE(relaunched->current().deviceRegistered);
    // Verification confirms the key without another PUT when the server already has it, and this
    // confirmation is what turns the state to registered.
    EXPECT_EQ(test::await(relaunched->verifyRegistration()), std::nullopt);
    EXPECT_EQ(puts(), 1u);
    EXPECT_TRUE(relaunched->current().deviceRegistered);
    EXPECT_EQ(test::await(relaunched->registerDevice(true)), std::nullopt);
    EXPECT_EQ(puts(), 2u);
}

TEST_F(AgentsServicePeer, ARegistrationAnsweredWithAnotherKeyStoresNoRecord) {
    signedIn = peerUid;
    consent->accept(peerUid);
    // Names the right device but carries the public key of a freshly made scalar, so the answer
    // differs from the request in the key alone.
    const Json other = {{"deviceId", keys->deviceId()->toStdString()}, {"platform", "linux"},
                        {"publicKey", QString::fromLatin1(AgentsCrypto::publicKey(AgentsCrypto::newScalar())->toBase64()).toStdString()},
                        {"hasPush", false}};
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "PUT /v1/agents/device-keys"}, {"status", 200}, {"body", other.dump()}}));
    // The status is 200, so the failure can only come from comparing the returned key with the
    // sent one. With no record written, a later plain registration sends the key again.
    EXPECT_EQ(test::await(service->registerDevice(false)), AgentsFailure::other);
    EXPECT_FALSE(kv->get(QString::fromLatin1(AgentsService::registeredKey)));
    EXPECT_FALSE(service->current().deviceRegistered);
}

TEST_F(AgentsServicePeer, VerificationWithAnOlderKeyRegistersTheCurrentOne) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    // The ring moves on without the server hearing of it.
    ASSERT_TRUE(keys->rotate());
    // The server's copy no longer equals the ring's key, so verification sends the new one. That
    // makes two PUTs with the one from the consent.
    EXPECT_EQ(test::await(service->verifyRegistration()), std::nullopt);
    EXPECT_EQ(peer.requests(QStringLiteral("PUT /v1/agents/device-keys")).size(), 2u);
    const auto listed = test::await(service->devices());
    // Still one entry: rotation changes the key and keeps the device id, so the server replaces
    // the old key instead of adding a device.
    ASSERT_EQ(listed.devices.size(), 1);
    EXPECT_EQ(listed.devices[0].publicKey, *keys->publicKeyBase64());
}

TEST_F(AgentsServicePeer, RemovingDevicesAndRotatingOffline) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const auto mine = test::await(service->thisDeviceId());
    ASSERT_TRUE(mine);
    // The service refuses to remove the device it runs on, and does so before any request, as the
    // empty request list shows.
    EXPECT_EQ(test::await(service->removeDevice(*mine)), AgentsFailure::other);
    EXPECT_TRUE(peer.requests(QStringLiteral("DELETE /v1/agents/device-keys/") + *mine).empty());
    EXPECT_EQ(test::await(service->removeDevice(QStringLiteral("linux-ffffffffffffffffffffffffffffffff"))), AgentsFailure::other);

    // A rotation that cannot reach the server leaves no record; the next plain registration sends the new key.
    auto offline = make(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
    const QString before = *keys->publicKeyBase64();
    // The key changes locally before the server is asked, and a failed registration does not bring
    // the old one back. The missing record is what remembers the unfinished work.
    EXPECT_EQ(test::await(offline->rotateKey()), AgentsFailure::offline);
    EXPECT_FALSE(kv->get(QString::fromLatin1(AgentsService::registeredKey)));
    EXPECT_NE(*keys->publicKeyBase64(), before);
    EXPECT_EQ(test::await(service->registerDevice(false)), std::nullopt);
    const auto listed = test::await(service->devices());
    ASSERT_EQ(listed.devices.size(), 1);
    EXPECT_EQ(listed.devices[0].publicKey, *keys->publicKeyBase64());

    signedIn = std::nullopt;
    auto refused = make(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
    // Devices are asked for even without an account, so the answer is the connection's failure
    // with an empty list, not `signIn`.
    const auto nothing = test::await(refused->devices());
    EXPECT_TRUE(nothing.devices.isEmpty());
    EXPECT_EQ(nothing.failure, AgentsFailure::offline);
}

TEST_F(AgentsServicePeer, ABackgroundRefreshStoresSealedResultsAndProposalsAndNotifiesOnce) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const AgentJob job = test::await(api->createJob(draft));
    run(job.id, {{"text", "The news"}, {"proposal", {{"title", "Book a table"}, {"detail", "At nine"}}}});

    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::background)), std::nullopt);
    EXPECT_EQ(store->results().size(), 1);
    EXPECT_EQ(store->proposals().size(), 1);
    EXPECT_EQ(notifier->posted, 1);
    const AgentsState after = service->current();
    EXPECT_FALSE(after.loading);
    EXPECT_EQ(after.jobs.size(), 1);
    EXPECT_EQ(after.runs.value(job.id).size(), 1);
    // Accepting consent bound an owner to an empty store and did not raise the revision, so this
    // refresh accounts for the 1.
    EXPECT_EQ(after.revision, 1);
    EXPECT_EQ(after.lastRefreshMs, clock->nowMs());
    EXPECT_EQ(scheduler->ensured, 1);

    // Seen before: stored once, no second notice; the record is not fetched again.
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::background)), std::nullopt);
    EXPECT_EQ(notifier->posted, 1);
    EXPECT_EQ(store->results().size(), 1);
    // The revision rises with each completed refresh, whether or not it brought anything new. It
    // therefore cannot serve as a sign of new results.
    EXPECT_EQ(service->current().revision, 2);
    EXPECT_TRUE(peer.requests(QStringLiteral("GET /v1/sync/records/") +
                              *test::await(api->listRuns(job.id, 1, std::nullopt)).items[0].resultRecordId).size() == 1u);

    // A foreground return within ten minutes does nothing; after eleven it refreshes.
    clock->advance(std::chrono::minutes(9));
    test::await(service->onForeground());
    EXPECT_EQ(service->current().revision, 2);
    // Nine minutes and two make eleven since the last refresh. The return at nine minutes did not
    // restart the count, as it refreshed nothing.
    clock->advance(std::chrono::minutes(2));
    test::await(service->onForeground());
    EXPECT_EQ(service->current().revision, 3);
}

TEST_F(AgentsServicePeer, RefreshesThatDoNotRun) {
    signedIn = peerUid;
    // The peer's full request count, so a request to any route at all would show up in the
    // comparison below.
    const auto before = peer.requests().size();
    // Missing consent is a quiet skip without a failure, whereas a missing account is reported as
    // `signIn`.
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), std::nullopt);  // not consented
    signedIn = std::nullopt;
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), AgentsFailure::signIn);
    EXPECT_EQ(peer.requests().size(), before);
    EXPECT_EQ(service->current(), AgentsState{});

    signedIn = peerUid;
    consent->accept(peerUid);
    // Three faults use up the client's attempts at this read, so the error reaches the service.
    // They are then spent, and the refreshes below find the route working again.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/agents/jobs"}, {"status", 503}, {"code", "internal_error"}, {"count", 3}}));
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::screen)), AgentsFailure::service);
    EXPECT_FALSE(service->current().loading);
    EXPECT_EQ(service->current().failure, AgentsFailure::service);
    // A failed refresh leaves no time of a last refresh, so it does not pass for a recent one.
    EXPECT_FALSE(service->current().lastRefreshMs);

    // Two together: the second gives none at once.
    auto first = service->refresh(AgentsRefreshReason::manual);
    // The first task has been running since it was created and now waits for the network, with its
    // loading mark set. The higher count at the end shows that it went on to the server while the
    // second call returned.
    const auto requestsWhileRunning = peer.requests().size();
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), std::nullopt);
    EXPECT_EQ(test::await(std::move(first)), std::nullopt);
    EXPECT_GT(peer.requests().size(), requestsWhileRunning);
}

TEST_F(AgentsServicePeer, AnAccountSwitchDuringARefreshStoresNothingOfTheFirstAccount) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const AgentJob job = test::await(api->createJob(draft));
    run(job.id, {{"text", "The news"}, {"proposal", {{"title", "Book a table"}, {"detail", "At nine"}}}});

    auto switching = make(peer.baseUrl(), [this] { signedIn = uidB; });
    // The service compares the account again after waiting for the runs and gives up once it
    // differs. Without that check, results of the first account would be stored under the second.
    EXPECT_EQ(test::await(switching->refresh(AgentsRefreshReason::background)), AgentsFailure::other);
    EXPECT_TRUE(store->results().isEmpty());
    EXPECT_TRUE(store->proposals().isEmpty());
    EXPECT_TRUE(switching->current().jobs.isEmpty());
    EXPECT_EQ(switching->current().revision, 0);
    // Giving up still ends the loading state. If it stayed set, later refreshes would return at
    // once as if one were running.
    EXPECT_FALSE(switching->current().loading);
    EXPECT_EQ(notifier->posted, 0);
}

TEST_F(AgentsServicePeer, TwelveRecordsARefreshAndTheThirtySixHourWindow) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const AgentJob first = test::await(api->createJob(draft));
    const AgentJob second = test::await(api->createJob(draft));
    // Thirty runs in all, taking turns between the jobs, so the last run of the second job is the
    // newest of all. Setting the clock by that run puts the others outside the window too.
    for (int i = 0; i < 15; ++i) {
        run(first.id, {{"text", "one"}});
        run(second.id, {{"text", "two"}});
    }
    // The newest run finished 37 hours before this clock: stored, but nothing counts as new.
    const AgentRunPage newest = test::await(api->listRuns(second.id, 1, std::nullopt));
    ASSERT_EQ(newest.items.size(), 1);
    const qint64 finished = newest.items[0].finishedAt.value_or(newest.items[0].startedAt).toMSecsSinceEpoch();
    clock->setMs(finished + 37 * 3'600'000LL);
    // Each refresh fetches at most twelve records: 12, then 24, and the last one finds 6 left and
    // ends at 30. What one refresh leaves over is picked up by the next.
    const std::vector<qsizetype> expected{12, 24, 30};
    for (qsizetype count : expected) {
        EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::background)), std::nullopt);
        EXPECT_EQ(store->results().size(), count);
    }
    EXPECT_EQ(notifier->posted, 0);

    const AgentJob third = test::await(api->createJob(draft));
    run(third.id, {{"text", "three"}});
    const AgentRunPage latest = test::await(api->listRuns(third.id, 1, std::nullopt));
    // 35 hours after the run, so within the window. The next two refreshes therefore differ in
    // their reason and not in the age of the runs.
    clock->setMs(latest.items[0].finishedAt.value_or(latest.items[0].startedAt).toMSecsSinceEpoch() + 35 * 3'600'000LL);
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::screen)), std::nullopt);
    EXPECT_EQ(notifier->posted, 0);  // not a background refresh
    // A further run is needed because the screen refresh has already stored the first, and a
    // stored result is no longer new to the background refresh.
    run(third.id, {{"text", "four"}});
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::background)), std::nullopt);
    EXPECT_EQ(notifier->posted, 1);
}

TEST_F(AgentsServicePeer, ModuleDisabledOnOneRecordAndAnUnreadableOwner) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const AgentJob job = test::await(api->createJob(draft));
    run(job.id, {{"text", "one"}});
    run(job.id, {{"text", "two"}});
    const AgentRunPage page = test::await(api->listRuns(job.id, 20, std::nullopt));
    ASSERT_EQ(page.items.size(), 2);
    // The fault sits on a single record, so the two runs of one refresh meet different answers.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/sync/records/" + page.items[0].resultRecordId->toStdString()},
                                                        {"status", 403}, {"code", "module_disabled"}}));
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), AgentsFailure::resultsUnavailable);
    EXPECT_EQ(store->results().size(), 1);  // the other record still fetched
    // The code is the one that sets the latch on an agents route, but here it came from the
    // records route. It means that results cannot be read, so the agents themselves stay
    // available.
    EXPECT_FALSE(service->isModuleOff());
    EXPECT_EQ(service->current().failure, AgentsFailure::resultsUnavailable);
    // The missed record was never stored, so this refresh asks for it again and completes the
    // pair.
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), std::nullopt);
    EXPECT_EQ(store->results().size(), 2);

    // An owner record the keychain cannot read stops the refresh before anything is fetched.
    const auto before = peer.requests().size();
    // Needed together with the lock: the consent record is in the same store, and without this the
    // refresh would end as not consented, with no failure, before it looked at the owner.
    consentSeen = true;
    kv->locked = true;
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), AgentsFailure::other);
    kv->locked = false;
    EXPECT_EQ(peer.requests().size(), before);
    EXPECT_FALSE(service->current().loading);
    EXPECT_EQ(store->results().size(), 2);
}

namespace {

using Save = AgentJobSave::Kind;
using Decision = AgentDecision::Kind;

// Works on a copy, so the shared draft stays the same for other tests.
AgentJobDraft named(const QString &name) {
    AgentJobDraft d = draft;
    d.name = name;
    return d;
}

TEST_F(AgentsServicePeer, SavingSwitchingAndDeletingJobs) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const auto posts = [&] { return peer.requests(QStringLiteral("POST /v1/agents/jobs")).size(); };

    // Validation judges the draft as typed; the server gets it trimmed.
    EXPECT_EQ(test::await(service->saveJob(std::nullopt, named(QStringLiteral("   ")))).kind, Save::invalid);
    EXPECT_EQ(posts(), 0u);
    // The surrounding spaces and the line break are gone in the job that comes back, so a name of
    // spaces alone would have been sent empty. That is why it is refused above without a request.
    const AgentJobSave saved = test::await(service->saveJob(std::nullopt, named(QStringLiteral("  Digest \n"))));
    ASSERT_EQ(saved.kind, Save::saved);
    EXPECT_EQ(saved.job->name, QStringLiteral("Digest"));
    EXPECT_EQ(service->current().jobs, QList<AgentJob>{*saved.job});
    EXPECT_EQ(service->current().revision, 1);
    EXPECT_EQ(scheduler->ensured, 1);
    // Ids are matched without regard to case, and an unknown id gives no name instead of an empty
    // one.
    EXPECT_EQ(service->jobName(saved.job->id.toUpper()), QStringLiteral("Digest"));
    EXPECT_FALSE(service->jobName(QStringLiteral("elsewhere")));

    // Switching off keeps the poll; a failed switch changes nothing.
    EXPECT_EQ(test::await(service->setJobEnabled(saved.job->id, false)), std::nullopt);
    EXPECT_FALSE(service->current().jobs.front().enabled);
    EXPECT_EQ(scheduler->cancelled, 0);
    const QString patch = QStringLiteral("PATCH /v1/agents/jobs/") + saved.job->id;
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", patch.toStdString()}, {"status", 503}, {"code", "internal_error"}, {"count", 3}}));
    // The whole state is compared, revision and failure included, so a failed switch must leave no
    // trace at all.
    const AgentsState before = service->current();
    EXPECT_EQ(test::await(service->setJobEnabled(saved.job->id, true)), AgentsFailure::service);
    EXPECT_EQ(service->current(), before);

    // The server's own limit, with fewer jobs here; the module switched off.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "POST /v1/agents/jobs"}, {"status", 409}, {"code", "job_limit_reached"}}));
    // One job is held here, so the local limit does not apply and the answer comes from the
    // server's 409. Both ways lead to the same kind of result.
    EXPECT_EQ(test::await(service->saveJob(std::nullopt, draft)).kind, Save::limitReached);
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "POST /v1/agents/jobs"}, {"status", 403}, {"code", "module_disabled"}}));
    EXPECT_EQ(test::await(service->saveJob(std::nullopt, draft)).kind, Save::moduleOff);
    EXPECT_EQ(moduleOffCalls, std::vector<bool>{true});
    // The latch set above would keep the gate hidden and block the saves that follow. The list is
    // emptied first, as the flag adds another entry when it clears the latch.
    moduleOffCalls.clear();
    test::await(service->onFlags(true));

    // A stopped save changes nothing and answers `other`.
    std::stop_source stopped;
    // Stopped before the call begins, so this covers a save that is given up from the start.
    stopped.request_stop();
    const AgentsState held = service->current();
    EXPECT_EQ(test::await(service->saveJob(std::nullopt, draft, stopped.get_token())), AgentJobSave::failed(AgentsFailure::other));
    EXPECT_EQ(service->current(), held);

    // Five held: a new one is refused here, a change still goes to the server.
    for (int i = 2; i <= 5; ++i) ASSERT_EQ(test::await(service->saveJob(std::nullopt, named(QStringLiteral("Job %1").arg(i)))).kind, Save::saved);
    // Taken at the limit, so the refused save below can be shown to have sent nothing. One job
    // from above and four from the loop make five.
    const auto postsAtFive = posts();
    EXPECT_EQ(test::await(service->saveJob(std::nullopt, draft)).kind, Save::limitReached);
    EXPECT_EQ(posts(), postsAtFive);
    // With an id given, the save changes a job and does not add one, so the limit is not applied.
    // The job keeps its place at the front of the list.
    EXPECT_EQ(test::await(service->saveJob(saved.job->id, named(QStringLiteral("Renamed")))).kind, Save::saved);
    EXPECT_EQ(service->current().jobs.size(), 5);
    EXPECT_EQ(service->current().jobs.front().name, QStringLiteral("Renamed"));

    // A job the server no longer has counts as deleted; the last enabled one cancels the poll.
    const QString gone = service->current().jobs[1].id;
    // The peer still holds the job and merely answers 404. The service takes that as the wished
    // result, removes the job from its state and reports no failure.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", ("DELETE /v1/agents/jobs/" + gone).toStdString()}, {"status", 404}, {"code", "not_found"}}));
    EXPECT_EQ(test::await(service->deleteJob(gone)), std::nullopt);
    EXPECT_EQ(service->current().jobs.size(), 4);
    EXPECT_EQ(scheduler->cancelled, 0);
    for (const AgentJob &job : service->current().jobs) EXPECT_EQ(test::await(service->deleteJob(job.id)), std::nullopt);
    EXPECT_TRUE(service->current().jobs.isEmpty());
    // Four deletions and one cancel: the deletions that left an enabled job behind kept the poll
    // going.
    EXPECT_EQ(scheduler->cancelled, 1);

    // Blocked before anything else while consent is missing.
    consent->clear();
    EXPECT_EQ(test::await(service->saveJob(std::nullopt, draft)), AgentJobSave::blocked(AgentsAvailability::needsConsent));
}

// One job on the peer with `runs` runs, each with a result and a proposal, refreshed into the store.
class AgentsServiceResults : public AgentsServicePeer {
protected:
    // Goes through the service and not through `api` to create the job, so the state knows it and
    // its proposals can be approved. Callers wrap this in ASSERT_NO_FATAL_FAILURE, because a
    // failed assertion in here returns from this method alone and the test would run on without
    // rows.
    void prepare(int runs) {
        signedIn = peerUid;
        ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
        const AgentJobSave saved = test::await(service->saveJob(std::nullopt, draft));
        ASSERT_EQ(saved.kind, Save::saved);
        job = *saved.job;
        for (int i = 0; i < runs; ++i)
            run(job.id, {{"text", "The news " + std::to_string(i)}, {"proposal", {{"title", "Book a table"}, {"detail", "At nine"}}}});
        ASSERT_EQ(test::await(service->refresh(AgentsRefreshReason::background)), std::nullopt);
        // A snapshot from the start of the test. The index `i` in the helpers below refers to it,
        // so a row keeps its number even when its tab or its order changes later.
        rows = test::await(service->inboxRows());
        ASSERT_EQ(rows.size(), runs);
    }
    std::optional<AgentLedgerEntry> ledgerOf(int i) { return store->ledger(rows[i].itemId); }
    // Reads the rows afresh and finds the proposal by id, so it shows the present tab and ledger
    // where `rows[i]` shows the former ones. A proposal that is gone gives a default row.
    AgentInboxRow rowOf(int i) {
        for (const AgentInboxRow &r : test::await(service->inboxRows()))
            if (r.itemId == rows[i].itemId) return r;
        return {};
    }
    // An inbox item as the server would answer it, with the proper ids and a freely chosen status.
    // It lets a test have the server disagree with the decision that was sent.
    Json answeredAs(int i, const char *status) {
        Json item = {{"id", rows[i].itemId.toStdString()}, {"jobId", job.id.toStdString()}, {"runId", rows[i].runId.toStdString()},
                     {"status", status}, {"sealed", "ZW52"}, {"createdAt", "2026-01-01T00:00:00Z"}, {"expiresAt", "2027-01-01T00:00:00Z"}};
        return item;
    }
    std::string route(int i, const char *decision) { return ("POST /v1/agents/inbox/" + rows[i].itemId + "/" + decision).toStdString(); }
    AgentJob job;
    QList<AgentInboxRow> rows;
};

TEST_F(AgentsServiceResults, RowsAndOpeningWhatIsStored) {
    ASSERT_NO_FATAL_FAILURE(prepare(1));
    QList<AgentRunRow> runRows = test::await(service->runRows(job.id));
    ASSERT_EQ(runRows.size(), 1);
    EXPECT_TRUE(runRows[0].hasResult);
    EXPECT_EQ(runRows[0].outcome, AgentRunOutcome::delivered);
    const QString runId = runRows[0].runId;
    // The state's runs by the exact id, the stored results whatever the case: the stored one alone.
    const QList<AgentRunRow> upper = test::await(service->runRows(job.id.toUpper()));
    ASSERT_EQ(upper.size(), 1);
    EXPECT_EQ(upper[0].runId, runId);
    EXPECT_TRUE(upper[0].hasResult);

    const AgentResultOpen opened = test::await(service->openResult(runId.toUpper()));
    ASSERT_EQ(opened.kind, AgentResultOpen::Kind::ok);
    EXPECT_EQ(opened.content->text, QStringLiteral("The news 0"));
    // Not a well-formed id, while the next line asks for a well-formed one that is not stored.
    // Both count as missing.
    EXPECT_EQ(test::await(service->openResult(QStringLiteral("run-1"))).kind, AgentResultOpen::Kind::missing);
    EXPECT_EQ(test::await(service->openResult(item1)).kind, AgentResultOpen::Kind::missing);

    EXPECT_EQ(rows[0].tab, AgentInboxTab::waiting);
    EXPECT_TRUE(rows[0].canDecide);
    EXPECT_EQ(rows[0].jobName, QStringLiteral("Digest"));
    EXPECT_EQ(test::await(service->waitingCount()), 1);
    const AgentProposalOpen proposal = test::await(service->openProposal(rows[0].itemId.toUpper()));
    ASSERT_EQ(proposal.kind, AgentProposalOpen::Kind::ok);
    EXPECT_EQ(proposal.view->title, QStringLiteral("Book a table"));
    EXPECT_EQ(proposal.view->detail, QStringLiteral("At nine"));
    EXPECT_FALSE(proposal.view->alreadyDrafted);

    // Past its expiry the proposal moves to `expired`; a claim keeps it waiting, yet it cannot be decided.
    clock->advance(std::chrono::milliseconds(rows[0].expiresAtMs - clock->nowMs()));
    // The clock now stands exactly at the expiry time, so the proposal is over at that moment and
    // not one millisecond later.
    EXPECT_EQ(rowOf(0).tab, AgentInboxTab::expired);
    ASSERT_TRUE(store->setLedger(rows[0].itemId, AgentLedgerState::decidingDeny));
    EXPECT_EQ(rowOf(0).tab, AgentInboxTab::waiting);
    // The claim changes where the row is shown but does not lengthen its life. The expiry is
    // checked when the decision is made.
    EXPECT_EQ(test::await(service->decide(rows[0].itemId, false)).kind, Decision::expired);

    // Deleting the stored result: the server's run stays, without a result here.
    const int revision = service->current().revision;
    test::await(service->deleteLocalResult(runId));
    // A local deletion raises the revision too, so whoever follows the state learns that the rows
    // have changed.
    EXPECT_EQ(service->current().revision, revision + 1);
    EXPECT_FALSE(test::await(service->runRows(job.id))[0].hasResult);
    EXPECT_EQ(test::await(service->openResult(runId)).kind, AgentResultOpen::Kind::missing);
}

TEST_F(AgentsServiceResults, DecisionsRecordWhatTheServerAnswered) {
    ASSERT_NO_FATAL_FAILURE(prepare(6));
    const auto sent = [&](int i, const char *decision) { return peer.requests(QString::fromStdString(route(i, decision))).size(); };

    // Approved here: the draft once, then `alreadyDecided` with nothing sent.
    const AgentDecision approved = test::await(service->decide(rows[0].itemId.toUpper(), true));
    EXPECT_EQ(approved, AgentDecision::approved(agentApprovedDraftText(QStringLiteral("Digest"), QStringLiteral("Book a table"), QStringLiteral("At nine"))));
    // The ledger answers this one. The draft goes out with the first approval alone, and the count
    // below confirms that one request was sent.
    EXPECT_EQ(test::await(service->decide(rows[0].itemId, true)).kind, Decision::alreadyDecided);
    EXPECT_EQ(sent(0, "approve"), 1u);
    EXPECT_TRUE(test::await(service->openProposal(rows[0].itemId)).view->alreadyDrafted);
    EXPECT_EQ(rowOf(0).tab, AgentInboxTab::decided);
    EXPECT_EQ(rowOf(0).approved, true);

    // A denial answered "approved" (approved on another device) is recorded as approved, with no draft here.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", route(1, "deny")}, {"status", 200}, {"body", answeredAs(1, "approved").dump()}}));
    EXPECT_EQ(test::await(service->decide(rows[1].itemId, false)).kind, Decision::noLongerPending);
    // The entry counts as performed although no draft was made here. The approval belongs to
    // another device, and the mark keeps this one from producing a second draft later.
    EXPECT_EQ(ledgerOf(1), (AgentLedgerEntry{AgentLedgerState::approved, true, clock->nowMs()}));
    EXPECT_EQ(rowOf(1).approved, true);

    // An answer still "pending" keeps the claim: the proposal stays decidable.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", route(2, "approve")}, {"status", 200}, {"body", answeredAs(2, "pending").dump()}}));
    EXPECT_EQ(test::await(service->decide(rows[2].itemId, true)).kind, Decision::notSent);
    // The claim is written before the request and stays when the answer settles nothing. It
    // records what was tried while the user can still decide, as the next call does.
    EXPECT_EQ(ledgerOf(2)->state, AgentLedgerState::decidingApprove);
    EXPECT_TRUE(rowOf(2).canDecide);
    // An approval answered "denied" is denied.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", route(2, "approve")}, {"status", 200}, {"body", answeredAs(2, "denied").dump()}}));
    EXPECT_EQ(test::await(service->decide(rows[2].itemId, true)).kind, Decision::noLongerPending);
    EXPECT_EQ(ledgerOf(2)->state, AgentLedgerState::denied);

    // 409, then the inbox shows it approved elsewhere: settled approved, no draft on this device.
    test::await(api->approve(rows[3].itemId));
    EXPECT_EQ(test::await(service->decide(rows[3].itemId, true)).kind, Decision::noLongerPending);
    EXPECT_EQ(ledgerOf(3), (AgentLedgerEntry{AgentLedgerState::approved, true, clock->nowMs()}));
    EXPECT_TRUE(test::await(service->openProposal(rows[3].itemId)).view->alreadyDrafted);
    // 404: gone, settled as denied.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", route(4, "deny")}, {"status", 404}, {"code", "not_found"}}));
    EXPECT_EQ(test::await(service->decide(rows[4].itemId, false)).kind, Decision::noLongerPending);
    // The server no longer has the item, so it cannot be approved any more. Settling it as denied
    // takes it out of the waiting rows.
    EXPECT_EQ(ledgerOf(4)->state, AgentLedgerState::denied);

    // Unreachable: `notSent`, still waiting; deciding again sends again.
    auto offline = make(QUrl(QStringLiteral("http://127.0.0.1:9")));
    test::await(offline->onFlags(true));
    EXPECT_EQ(test::await(offline->decide(rows[5].itemId, false)).kind, Decision::notSent);
    const AgentInboxRow waiting = rowOf(5);
    EXPECT_TRUE(waiting.notSent);
    EXPECT_TRUE(waiting.canDecide);
    EXPECT_EQ(waiting.tab, AgentInboxTab::waiting);
    // The unsent attempt left a claim and not a decision, so this service may send the denial
    // again. Success also clears the mark for an unsent decision.
    EXPECT_EQ(test::await(service->decide(rows[5].itemId, false)).kind, Decision::denied);
    EXPECT_EQ(rowOf(5).approved, false);
    EXPECT_FALSE(rowOf(5).notSent);
}

TEST_F(AgentsServiceResults, TwoApprovalsTogetherGiveOneDraft) {
    ASSERT_NO_FATAL_FAILURE(prepare(1));
    auto first = service->decide(rows[0].itemId, true);
    auto second = service->decide(rows[0].itemId, true);
    const AgentDecision a = test::await(std::move(first));
    const AgentDecision b = test::await(std::move(second));
    // Both calls were started before either was awaited. Which of them gets the draft is left
    // open; what counts is the sum: one with a draft and one without give 1.
    EXPECT_EQ(int(a.draft.has_value()) + int(b.draft.has_value()), 1);
    EXPECT_EQ(ledgerOf(0)->state, AgentLedgerState::approved);
    EXPECT_TRUE(ledgerOf(0)->performed);
}

TEST_F(AgentsServiceResults, AFailedLedgerReadClaimsNothingAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(prepare(1));
    // The key ring apart from the ledger, so the proposal still opens.
    auto ringKv = std::make_shared<LockableStore>();
    // Copies the raw ring, so the second key store opens what was sealed for the first. `keys` has
    // to be replaced before make(), which hands the member to the new service.
    ringKv->inner.write(QString::fromLatin1(AgentDeviceKeyStore::ringKey), kv->inner.read(QString::fromLatin1(AgentDeviceKeyStore::ringKey)).value);
    keys = std::make_shared<AgentDeviceKeyStore>(ringKv, clock);
    auto apart = make(peer.baseUrl());
    test::await(apart->onFlags(true));
    kv->locked = true;
    // A ledger that cannot be read might hold an earlier decision, so the service sends nothing
    // and writes no claim. The checks after the unlock confirm both.
    EXPECT_EQ(test::await(apart->decide(rows[0].itemId, false)).kind, Decision::notSent);
    kv->locked = false;
    EXPECT_FALSE(store->ledger(rows[0].itemId));
    EXPECT_TRUE(peer.requests(QString::fromStdString(route(0, "deny"))).empty());
}

TEST_F(AgentsServiceResults, ProposalsThatCannotBeDecidedHere) {
    ASSERT_NO_FATAL_FAILURE(prepare(1));
    EXPECT_EQ(test::await(service->decide(QStringLiteral("not-an-id"), true)).kind, Decision::couldNotOpen);
    EXPECT_EQ(test::await(service->decide(item1, true)).kind, Decision::couldNotOpen);
    // Its job deleted: an approval is refused here, a denial still goes to the server.
    EXPECT_EQ(test::await(service->deleteJob(job.id)), std::nullopt);
    // The refusal leaves no ledger entry behind, so the denial in the next line still counts as
    // the first decision. An approval needs the job; a denial does not.
    EXPECT_EQ(test::await(service->decide(rows[0].itemId, true)).kind, Decision::unknownJob);
    EXPECT_EQ(test::await(service->decide(rows[0].itemId, false)).kind, Decision::denied);
    EXPECT_EQ(test::await(service->decide(rows[0].itemId, false)).kind, Decision::alreadyDecided);
}

}  // namespace

#include "cloudagents/agentscopy.h"
#include "cloudagents/agentsruntime.h"
#include "cloudagents/agentsvisibility.h"

namespace {

TEST(AgentsVisibilityFlag, ShownOnlyWithTheBuildSwitch) {
    // The switch and the shown mark belong to the class, not to an object, so they carry over
    // between tests of one process. Each test that uses them sets its starting point and resets at
    // the end.
    AgentsVisibility::setBuildEnabled(false);
    AgentsVisibility::reset();
    EXPECT_FALSE(AgentsVisibility::isVisible());
    AgentsVisibility::setShown(true);
    // The mark is kept but has no effect without the build switch. Turning the switch on below
    // makes it count without setting it again.
    EXPECT_FALSE(AgentsVisibility::isVisible());
    AgentsVisibility::setBuildEnabled(true);
    EXPECT_TRUE(AgentsVisibility::isVisible());
    AgentsVisibility::reset();
    EXPECT_FALSE(AgentsVisibility::isVisible());
}

TEST(AgentsRuntimeFixture, WorksOnTheFixturesDataAlone) {
    AgentsVisibility::setBuildEnabled(true);
    AgentsFixtureData data;
    AgentJob job;
    job.id = QStringLiteral("j1");
    job.enabled = true;
    data.state.jobs = {job};
    // Lets a row be decided exactly when it is waiting, so the data agrees with itself.
    const auto row = [](const char *id, AgentInboxTab tab) {
        AgentInboxRow r;
        r.itemId = QString::fromLatin1(id);
        r.tab = tab;
        r.canDecide = tab == AgentInboxTab::waiting;
        return r;
    };
    data.inbox = {row("a", AgentInboxTab::waiting), row("b", AgentInboxTab::decided), row("c", AgentInboxTab::expired), row("d", AgentInboxTab::waiting)};
    data.devices = {{QStringLiteral("dev-1"), QStringLiteral("mac"), QString(), false, std::nullopt}};
    auto runtime = AgentsRuntime::make(data);
    EXPECT_FALSE(runtime->isLive());
    EXPECT_TRUE(runtime->visible());
    EXPECT_TRUE(AgentsVisibility::isVisible());
    // Counts "a" and "d", the two rows in the waiting tab. Denying "a" further down brings it to
    // 1.
    EXPECT_EQ(runtime->waitingCount(), 2);
    EXPECT_EQ(runtime->deviceId(), QStringLiteral("ios-00000000000000000000000000000001"));

    AgentJobDraft off = draft;
    off.enabled = false;
    const AgentJobSave saved = test::await(runtime->saveJob(std::nullopt, off));
    ASSERT_EQ(saved.kind, AgentJobSave::Kind::saved);
    // The fixture gives a ready-made job instead of saving the draft: it is enabled although the
    // draft was off, and the list of jobs does not grow.
    EXPECT_EQ(saved.job->id, QStringLiteral("fixture"));
    EXPECT_TRUE(saved.job->enabled);
    EXPECT_EQ(runtime->state().jobs.size(), 1);
    EXPECT_TRUE(test::await(runtime->runRows(QStringLiteral("none"))).isEmpty());
    EXPECT_EQ(test::await(runtime->openResult(QStringLiteral("r"))).kind, AgentResultOpen::Kind::missing);
    EXPECT_EQ(test::await(runtime->openProposal(QStringLiteral("p"))).kind, AgentProposalOpen::Kind::missing);

    // An unknown id is approved without a draft and leaves the inbox as it was. A known one, as
    // below, moves to the decided tab.
    EXPECT_EQ(test::await(runtime->decide(QStringLiteral("zz"), true)), AgentDecision::approved(std::nullopt));
    EXPECT_EQ(runtime->inbox(), data.inbox);
    EXPECT_EQ(test::await(runtime->decide(QStringLiteral("a"), false)).kind, AgentDecision::Kind::denied);
    EXPECT_EQ(runtime->inbox()[0].tab, AgentInboxTab::decided);
    EXPECT_EQ(runtime->inbox()[0].approved, false);
    EXPECT_EQ(runtime->waitingCount(), 1);

    runtime->removeDevice(QStringLiteral("other"));
    EXPECT_EQ(runtime->devices().size(), 1);
    runtime->removeDevice(QStringLiteral("dev-1"));
    EXPECT_TRUE(runtime->devices().isEmpty());
    // The changes from here on are visible right after the call, without awaiting anything, since
    // the fixture works on its own copy of the data. The live runtime needs runUntil for the same
    // steps.
    runtime->setEnabled(QStringLiteral("j1"), false);
    EXPECT_FALSE(runtime->state().jobs[0].enabled);
    runtime->deleteJob(QStringLiteral("j1"));
    EXPECT_TRUE(runtime->state().jobs.isEmpty());
    runtime->rotateKey();
    EXPECT_EQ(runtime->banner(), AgentsCopy::deviceResetDone());
    runtime->dismissBanner();
    EXPECT_FALSE(runtime->banner());
    data.availability = AgentsAvailability::needsConsent;
    auto consenting = AgentsRuntime::make(data);
    EXPECT_TRUE(consenting->visible());
    consenting->acceptConsent();
    EXPECT_EQ(consenting->availability(), AgentsAvailability::available);
    // Making a runtime has set the shared visibility, so it is put back for the tests that follow.
    AgentsVisibility::reset();
}

TEST(AgentsCopyTexts, EachFailureHasItsText) {
    // The user sees one text for both, although the service tells them apart.
    EXPECT_EQ(AgentsCopy::failure(AgentsFailure::moduleOff), AgentsCopy::failure(AgentsFailure::service));
    EXPECT_EQ(AgentsCopy::failure(AgentsFailure::offline), QStringLiteral("Could not refresh. Showing what is stored on this device."));
    EXPECT_EQ(AgentsCopy::failure(AgentsFailure::other), QStringLiteral("Something went wrong. Try again."));
    EXPECT_EQ(AgentsCopy::deviceResetFailed(), QStringLiteral("The new key could not be registered yet. It will be tried again."));
}

// Stands in for the runtime's notifier, while the service keeps the counting one from the fixture.
// The two counts thus never mix. A request for permission is counted and answered with false.
struct RecordingNotifier final : AgentsNotifying {
    int cleared = 0;
    int asked = 0;
    QCoro::Task<void> somethingNew() override { co_return; }
    bool requestAuthorizationIfNeeded() override {
        ++asked;
        return false;
    }
    void clear() override { ++cleared; }
};

class AgentsRuntimePeer : public AgentsServiceResults {
protected:
    // Wraps a service from make() in a runtime that sends its notices to `recording` and its
    // approved drafts to `drafts`.
    std::shared_ptr<AgentsRuntime> live(std::shared_ptr<AgentsService> s) {
        AgentsRuntime::Services services;
        services.service = std::move(s);
        services.notifier = recording;
        services.handDraft = [this](const QString &text) { drafts.append(text); };
        return AgentsRuntime::make(std::move(services));
    }
    std::shared_ptr<RecordingNotifier> recording = std::make_shared<RecordingNotifier>();
    QStringList drafts;
};

TEST_F(AgentsRuntimePeer, MirrorsTheServiceAndTurnsOutcomesIntoText) {
    signedIn = peerUid;
    auto runtime = live(service);
    // The runtime is built before it has asked the service anything, so it starts hidden and
    // without a device id, and both arrive as the event loop runs. Visibility is known at once.
    EXPECT_EQ(runtime->availability(), AgentsAvailability::hidden);
    EXPECT_TRUE(runtime->deviceId().isEmpty());
    EXPECT_TRUE(runtime->visible());
    ASSERT_TRUE(test::runUntil([&] { return runtime->availability() == AgentsAvailability::needsConsent; }));
    ASSERT_TRUE(test::runUntil([&] { return !runtime->deviceId().isEmpty(); }));

    // Consent: busy while it runs, then the manual refresh.
    runtime->acceptConsent();
    // Set before acceptConsent() returns, so it can be checked without letting the event loop run.
    EXPECT_TRUE(runtime->busy());
    ASSERT_TRUE(test::runUntil([&] { return !runtime->busy() && runtime->availability() == AgentsAvailability::available; }, 20s));
    EXPECT_FALSE(runtime->banner());

    // A new job asks for notifications once; the job reaches the state through the stream.
    const AgentJobSave saved = test::await(runtime->saveJob(std::nullopt, draft));
    ASSERT_EQ(saved.kind, AgentJobSave::Kind::saved);
    ASSERT_TRUE(test::runUntil([&] { return recording->asked == 1 && runtime->state().jobs.size() == 1; }));
    EXPECT_EQ(test::await(runtime->saveJob(saved.job->id, draft)).kind, AgentJobSave::Kind::saved);
    // Gives a late request for permission time to appear. Without the pause the count could be
    // read before it arrived and the check would pass for the wrong reason.
    test::spinFor(100ms);
    EXPECT_EQ(recording->asked, 1);

    // A result and a proposal: the screen's refresh brings them, the notification is taken back.
    run(saved.job->id, {{"text", "The news"}, {"proposal", {{"title", "Book a table"}, {"detail", "At nine"}}}});
    runtime->screenAppeared();
    // The notification is taken back as soon as the screen appears, before its refresh has brought
    // anything.
    EXPECT_EQ(recording->cleared, 1);
    ASSERT_TRUE(test::runUntil([&] { return runtime->waitingCount() == 1 && runtime->devices().size() == 1; }, 20s));
    const AgentDecision decision = test::await(runtime->decide(runtime->inbox()[0].itemId, true));
    EXPECT_EQ(decision.kind, AgentDecision::Kind::approved);
    ASSERT_TRUE(decision.draft);
    // The draft is handed on once, with the same text that the decision carries.
    EXPECT_EQ(drafts, QStringList{*decision.draft});
    EXPECT_EQ(runtime->waitingCount(), 0);

    // A job switch that fails, a deletion that fails, a key reset that cannot be registered.
    const QString patch = QStringLiteral("PATCH /v1/agents/jobs/") + saved.job->id;
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", patch.toStdString()}, {"status", 503}, {"code", "internal_error"}, {"count", 3}}));
    runtime->setEnabled(saved.job->id, false);
    ASSERT_TRUE(test::runUntil([&] { return runtime->banner() == AgentsCopy::jobChangeFailed(); }, 20s));
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", ("DELETE /v1/agents/jobs/" + saved.job->id).toStdString()}, {"status", 429}, {"code", "rate_limited"}, {"count", 3}}));
    runtime->deleteJob(saved.job->id);
    ASSERT_TRUE(test::runUntil([&] { return runtime->banner() == AgentsCopy::failure(AgentsFailure::rateLimited); }, 20s));
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "PUT /v1/agents/device-keys"}, {"status", 503}, {"code", "internal_error"}, {"count", 3}}));
    runtime->rotateKey();
    ASSERT_TRUE(test::runUntil([&] { return runtime->banner() == AgentsCopy::deviceResetFailed(); }, 20s));
    // The three faults are spent, so this second reset registers its key and the banner changes
    // from failed to done.
    runtime->rotateKey();
    ASSERT_TRUE(test::runUntil([&] { return runtime->banner() == AgentsCopy::deviceResetDone(); }, 20s));
}

}  // namespace

namespace {

TEST_F(AgentsServicePeer, RunsSkippedForTheAllowanceAskWhenItComesBack) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const AgentJob job = test::await(api->createJob(draft));
    // The run ended without a result because the allowance was used up. Such a run is what leads
    // the refresh to ask when the allowance returns.
    run(job.id, {{"status", "skipped_allowance"}});

    // The usage answer unavailable: the refresh still ends well, with no time to show.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/ai/usage"}, {"status", 503}, {"code", "internal_error"}, {"count", 3}}));
    // The usage answer is extra information: its failure is not passed on as the refresh's own,
    // and the time stays empty.
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), std::nullopt);
    EXPECT_FALSE(service->current().allowanceResumesAt);
    EXPECT_EQ(service->current().runs.value(job.id).front().status, AgentRunStatus::skippedAllowance);

    // Answered: the time the allowance comes back, kept in the state.
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), std::nullopt);
    ASSERT_TRUE(service->current().allowanceResumesAt);
    // Compared with the real time and not with the test clock, because the time comes from the
    // peer, which does not follow that clock.
    EXPECT_GT(*service->current().allowanceResumesAt, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(store->results().isEmpty());
}

}  // namespace
