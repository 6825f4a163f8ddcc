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

namespace {

using test::LockableStore;

struct CountingScheduler final : AgentsScheduling {
    int ensured = 0;
    int cancelled = 0;
    void ensurePeriodic() override { ++ensured; }
    void cancel() override { ++cancelled; }
};

struct CountingNotifier final : AgentsNotifying {
    int posted = 0;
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
    QCoro::Task<AgentRunPage> listRuns(QString id, int limit, std::optional<QString> cursor, std::stop_token s) override {
        auto listing = m_inner->listRuns(id, limit, cursor, s);
        AgentRunPage page = co_await std::move(listing);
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

struct GateInputs {
    bool build = true;
    std::optional<bool> flag = true;
    bool signedIn = true;
    bool consented = true;
    bool supported = true;
    bool lastOn = false;
    bool moduleOff = false;
};

AgentsGate gateOf(const GateInputs &in) {
    return {[in] { return in.build; },
            [in] { return in.flag; },
            [in] { return in.signedIn; },
            [in] { return in.consented; },
            [in] { return in.supported ? QSet<PlusFeature>{PlusFeature::agents, PlusFeature::sync} : QSet<PlusFeature>{PlusFeature::sync}; },
            [in] { return in.lastOn; },
            [in] { return in.moduleOff; }};
}

const AgentJobDraft draft{QStringLiteral("Digest"), QStringLiteral("Summarise the news"),
                          {AgentScheduleKind::daily, QStringLiteral("09:00"), std::nullopt, QStringLiteral("Europe/Berlin")},
                          {AgentTool::webSearch}, true};
const QString uidA = QStringLiteral("account-a");
const QString uidB = QStringLiteral("account-b");
const QString run1 = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString item1 = QStringLiteral("00000000-0000-4000-8000-000000000002");

class AgentsServicePeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"agentsEnabled", true}, {"syncEnabled", true}, {"creditsEnabled", true}}}}}}))
            << peer.errorString().toStdString();
        auto user = peer.control(QStringLiteral("users"), {{"email", "service@example.test"}});
        ASSERT_TRUE(user);
        peerUid = QString::fromStdString(user->at("uid").get<std::string>());
        tokens->token = QString::fromStdString(user->at("idToken").get<std::string>());
        service = make(peer.baseUrl());
    }

    std::shared_ptr<AgentsService> make(const QUrl &base, std::function<void()> afterRuns = {}) {
        api = std::make_shared<AgentsAPIClient>(
            account::PlusEndpoint(base, false), tokens,
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()),
            QStringLiteral("linux"), [](double u) { return u; },
            [](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<bool> { co_return true; });
        AgentsService::Collaborators c;
        c.api = api;
        if (afterRuns) c.api = std::make_shared<SwitchingAPI>(api, std::move(afterRuns));
        c.notifier = notifier;
        c.keys = keys;
        c.store = store;
        c.consent = consent;
        c.gate = gateOf({});
        c.gate.signedIn = [this] { return signedIn.has_value(); };
        // As the host would, from what it last read of the consent record.
        c.gate.consented = [this] { return consentSeen || (signedIn && consent->isAccepted(signedIn)); };
        c.uid = [this] { return signedIn; };
        c.kv = kv;
        c.clock = clock;
        c.scheduler = scheduler;
        c.onModuleOff = [this](bool off) { moduleOffCalls.push_back(off); };
        // The limit passes at once on the test clock when told, else in real time.
        c.sleep = [this](std::chrono::milliseconds d, std::stop_token stop) -> QCoro::Task<bool> {
            sleptMs.push_back(d.count());
            if (!limitPassesAtOnce) {
                auto sleeping = async::realSleep()(d, stop);
                const bool slept = co_await std::move(sleeping);
                co_return slept;
            }
            clock->advance(d);
            co_return !stop.stop_requested();
        };
        return std::make_shared<AgentsService>(std::move(c));
    }

    // Results, a proposal with a ledger entry, a key ring, the registration flag and consent.
    void seedLocalData(const QString &owner) {
        ASSERT_TRUE(store->setOwnerUid(owner));
        ASSERT_TRUE(store->saveResult({run1, QStringLiteral("job"), QStringLiteral("ZW52"), AgentRunStatus::ok, clock->nowMs(), std::nullopt, 0}));
        ASSERT_TRUE(store->saveProposal({item1, QStringLiteral("job"), run1, QStringLiteral("ZW52"), AgentInboxStatus::pending,
                                         clock->nowMs(), clock->nowMs() + 86'400'000, 0}));
        ASSERT_TRUE(store->setLedger(item1, AgentLedgerState::denied));
        ASSERT_TRUE(keys->deviceId());
        kv->put(QString::fromLatin1(AgentsService::registeredKey), QStringLiteral("fingerprint"));
        consent->accept(owner);
    }
    bool localDataGone() {
        return store->results().isEmpty() && store->proposals().isEmpty() && !store->ledger(item1) &&
               !kv->inner.read(QString::fromLatin1(AgentDeviceKeyStore::ringKey)).value.size() &&
               !kv->get(QString::fromLatin1(AgentsService::registeredKey));
    }

    test::AccountServerPeer peer;
    QString peerUid;
    std::shared_ptr<test::PeerIdToken> tokens = std::make_shared<test::PeerIdToken>();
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
    bool consentSeen = false;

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
    const Case cases[] = {
        {401, "unauthenticated", AgentsFailure::signIn}, {403, "forbidden", AgentsFailure::other},
        {404, "not_found", AgentsFailure::other},        {429, "rate_limited", AgentsFailure::rateLimited},
        {502, "upstream_error", AgentsFailure::service},
    };
    for (const Case &c : cases) {
        // A write, which is never retried.
        ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "POST /v1/agents/jobs"}, {"status", c.status}, {"code", c.code}}));
        std::exception_ptr error;
        try {
            (void)test::await(api->createJob(draft));
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << c.status;
        EXPECT_EQ(service->failure(error), c.expected) << c.status;
    }
    EXPECT_FALSE(service->isModuleOff());
    EXPECT_TRUE(moduleOffCalls.empty());

    auto offline = make(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
    std::exception_ptr network;
    try {
        (void)test::await(api->listJobs());
    } catch (...) {
        network = std::current_exception();
    }
    EXPECT_EQ(offline->failure(network), AgentsFailure::offline);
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
    EXPECT_EQ(service->failure(error), AgentsFailure::moduleOff);
    EXPECT_TRUE(service->isModuleOff());
    EXPECT_EQ(moduleOffCalls, std::vector<bool>{true});

    test::await(service->onFlags(std::nullopt));
    EXPECT_TRUE(service->isModuleOff());
    EXPECT_FALSE(kv->get(QString::fromLatin1(AgentsService::lastOnKey)));
    test::await(service->onFlags(false));
    EXPECT_TRUE(service->isModuleOff());
    test::await(service->onFlags(true));
    EXPECT_FALSE(service->isModuleOff());
    EXPECT_TRUE(test::await(service->lastKnownOn()));
    test::await(service->onFlags(true));
    EXPECT_EQ(moduleOffCalls, (std::vector<bool>{true, false}));
    test::await(service->onFlags(false));
    EXPECT_FALSE(test::await(service->lastKnownOn()));
}

TEST_F(AgentsServicePeer, BindingTheOwner) {
    // First bind on a device without an owner: nothing wiped, the uid stored.
    seedLocalData(uidA);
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
    const QString deviceBefore = *keys->deviceId();
    EXPECT_TRUE(test::await(service->bindOwner(uidB)));
    EXPECT_TRUE(localDataGone());
    EXPECT_TRUE(consent->isAccepted(uidA));
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(uidB));
    EXPECT_EQ(service->current().revision, 1);
    EXPECT_FALSE(service->current().deviceRegistered);
    EXPECT_EQ(scheduler->cancelled, 0);
    EXPECT_NE(*keys->deviceId(), deviceBefore);
}

TEST_F(AgentsServicePeer, AnUnreadableOwnerIsNotNoOwner) {
    seedLocalData(uidA);
    kv->locked = true;
    EXPECT_FALSE(test::await(service->bindOwner(uidB)));
    test::await(service->onAccountChanged(uidB));
    kv->locked = false;
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(uidA));
    EXPECT_EQ(store->results().size(), 1);
    EXPECT_TRUE(store->ledger(item1));
    EXPECT_EQ(service->current().revision, 0);
}

TEST_F(AgentsServicePeer, AccountChanges) {
    seedLocalData(uidA);
    test::await(service->onAccountChanged(std::nullopt));
    test::await(service->onAccountChanged(uidA));
    EXPECT_EQ(store->results().size(), 1);
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(uidA));

    test::await(service->onAccountChanged(uidB));
    EXPECT_TRUE(localDataGone());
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
    EXPECT_TRUE(test::await(api->listDeviceKeys()).isEmpty());
    EXPECT_TRUE(localDataGone());
    EXPECT_FALSE(consent->isAccepted(peerUid));
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::none());
    EXPECT_EQ(scheduler->cancelled, 1);
    EXPECT_EQ(service->current(), AgentsState{});
}

TEST_F(AgentsServicePeer, SigningOutOfflineOrAgainstASilentServerStillWipes) {
    {
        auto offline = make(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
        seedLocalData(uidA);
        test::await(offline->bindOwner(uidB));  // raises the revision
        ASSERT_EQ(offline->current().revision, 1);
        seedLocalData(uidA);
        test::await(offline->onSignedOut());
        EXPECT_TRUE(localDataGone());
        EXPECT_FALSE(consent->isAccepted(uidA));
        EXPECT_EQ(offline->current(), AgentsState{});
        EXPECT_EQ(scheduler->cancelled, 1);
    }
    {
        test::ScriptedServer silent;
        silent.setHandler([](const test::ReceivedRequest &) { return test::Reply().silence(); });
        auto held = make(QUrl(silent.url(QStringLiteral(""))));
        limitPassesAtOnce = true;
        seedLocalData(uidA);
        const qint64 before = clock->nowMs();
        sleptMs.clear();
        test::await(held->onSignedOut(), std::chrono::seconds(20));
        EXPECT_EQ(sleptMs, std::vector<qint64>{10'000});
        EXPECT_EQ(clock->nowMs() - before, 10'000);
        EXPECT_TRUE(localDataGone());
        EXPECT_EQ(held->current(), AgentsState{});
    }
}

TEST_F(AgentsServicePeer, ConsentRegistersAndAMatchingRecordSendsNothing) {
    const auto puts = [this] { return peer.requests(QStringLiteral("PUT /v1/agents/device-keys")).size(); };
    signedIn = std::nullopt;
    EXPECT_EQ(test::await(service->acceptConsent()), AgentsFailure::signIn);
    EXPECT_EQ(test::await(service->registerDevice(true)), AgentsFailure::signIn);
    EXPECT_EQ(test::await(service->verifyRegistration()), AgentsFailure::signIn);
    signedIn = peerUid;
    EXPECT_EQ(test::await(service->registerDevice(true)), std::nullopt);  // not consented: nothing sent
    EXPECT_EQ(puts(), 0u);

    EXPECT_EQ(test::await(service->acceptConsent()), std::nullopt);
    EXPECT_EQ(puts(), 1u);
    EXPECT_TRUE(consent->isAccepted(peerUid));
    EXPECT_EQ(store->ownerUid(), PlusStoreRead::found(peerUid));
    EXPECT_TRUE(service->current().deviceRegistered);
    const QString fingerprint = peerUid + QLatin1Char('|') + *keys->deviceId() + QLatin1Char('|') + *keys->publicKeyBase64();
    EXPECT_EQ(kv->get(QString::fromLatin1(AgentsService::registeredKey)), fingerprint);
    const auto listed = test::await(service->devices());
    ASSERT_EQ(listed.devices.size(), 1);
    EXPECT_EQ(listed.devices[0].publicKey, *keys->publicKeyBase64());

    // A new launch: the matching record skips the server and leaves the state unregistered.
    auto relaunched = make(peer.baseUrl());
    EXPECT_EQ(test::await(relaunched->registerDevice(false)), std::nullopt);
    EXPECT_EQ(puts(), 1u);
    EXPECT_FALSE(relaunched->current().deviceRegistered);
    EXPECT_EQ(test::await(relaunched->verifyRegistration()), std::nullopt);
    EXPECT_EQ(puts(), 1u);
    EXPECT_TRUE(relaunched->current().deviceRegistered);
    EXPECT_EQ(test::await(relaunched->registerDevice(true)), std::nullopt);
    EXPECT_EQ(puts(), 2u);
}

TEST_F(AgentsServicePeer, ARegistrationAnsweredWithAnotherKeyStoresNoRecord) {
    signedIn = peerUid;
    consent->accept(peerUid);
    const Json other = {{"deviceId", keys->deviceId()->toStdString()}, {"platform", "linux"},
                        {"publicKey", QString::fromLatin1(AgentsCrypto::publicKey(AgentsCrypto::newScalar())->toBase64()).toStdString()},
                        {"hasPush", false}};
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "PUT /v1/agents/device-keys"}, {"status", 200}, {"body", other.dump()}}));
    EXPECT_EQ(test::await(service->registerDevice(false)), AgentsFailure::other);
    EXPECT_FALSE(kv->get(QString::fromLatin1(AgentsService::registeredKey)));
    EXPECT_FALSE(service->current().deviceRegistered);
}

TEST_F(AgentsServicePeer, VerificationWithAnOlderKeyRegistersTheCurrentOne) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    // The ring moves on without the server hearing of it.
    ASSERT_TRUE(keys->rotate());
    EXPECT_EQ(test::await(service->verifyRegistration()), std::nullopt);
    EXPECT_EQ(peer.requests(QStringLiteral("PUT /v1/agents/device-keys")).size(), 2u);
    const auto listed = test::await(service->devices());
    ASSERT_EQ(listed.devices.size(), 1);
    EXPECT_EQ(listed.devices[0].publicKey, *keys->publicKeyBase64());
}

TEST_F(AgentsServicePeer, RemovingDevicesAndRotatingOffline) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const auto mine = test::await(service->thisDeviceId());
    ASSERT_TRUE(mine);
    EXPECT_EQ(test::await(service->removeDevice(*mine)), AgentsFailure::other);
    EXPECT_TRUE(peer.requests(QStringLiteral("DELETE /v1/agents/device-keys/") + *mine).empty());
    EXPECT_EQ(test::await(service->removeDevice(QStringLiteral("linux-ffffffffffffffffffffffffffffffff"))), AgentsFailure::other);

    // A rotation that cannot reach the server leaves no record; the next plain registration sends the new key.
    auto offline = make(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
    const QString before = *keys->publicKeyBase64();
    EXPECT_EQ(test::await(offline->rotateKey()), AgentsFailure::offline);
    EXPECT_FALSE(kv->get(QString::fromLatin1(AgentsService::registeredKey)));
    EXPECT_NE(*keys->publicKeyBase64(), before);
    EXPECT_EQ(test::await(service->registerDevice(false)), std::nullopt);
    const auto listed = test::await(service->devices());
    ASSERT_EQ(listed.devices.size(), 1);
    EXPECT_EQ(listed.devices[0].publicKey, *keys->publicKeyBase64());

    signedIn = std::nullopt;
    auto refused = make(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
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
    EXPECT_EQ(after.revision, 1);
    EXPECT_EQ(after.lastRefreshMs, clock->nowMs());
    EXPECT_EQ(scheduler->ensured, 1);

    // Seen before: stored once, no second notice; the record is not fetched again.
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::background)), std::nullopt);
    EXPECT_EQ(notifier->posted, 1);
    EXPECT_EQ(store->results().size(), 1);
    EXPECT_EQ(service->current().revision, 2);
    EXPECT_TRUE(peer.requests(QStringLiteral("GET /v1/sync/records/") +
                              *test::await(api->listRuns(job.id, 1, std::nullopt)).items[0].resultRecordId).size() == 1u);

    // A foreground return within ten minutes does nothing; after eleven it refreshes.
    clock->advance(std::chrono::minutes(9));
    test::await(service->onForeground());
    EXPECT_EQ(service->current().revision, 2);
    clock->advance(std::chrono::minutes(2));
    test::await(service->onForeground());
    EXPECT_EQ(service->current().revision, 3);
}

TEST_F(AgentsServicePeer, RefreshesThatDoNotRun) {
    signedIn = peerUid;
    const auto before = peer.requests().size();
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), std::nullopt);  // not consented
    signedIn = std::nullopt;
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), AgentsFailure::signIn);
    EXPECT_EQ(peer.requests().size(), before);
    EXPECT_EQ(service->current(), AgentsState{});

    signedIn = peerUid;
    consent->accept(peerUid);
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/agents/jobs"}, {"status", 503}, {"code", "internal_error"}, {"count", 3}}));
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::screen)), AgentsFailure::service);
    EXPECT_FALSE(service->current().loading);
    EXPECT_EQ(service->current().failure, AgentsFailure::service);
    EXPECT_FALSE(service->current().lastRefreshMs);

    // Two together: the second gives none at once.
    auto first = service->refresh(AgentsRefreshReason::manual);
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
    EXPECT_EQ(test::await(switching->refresh(AgentsRefreshReason::background)), AgentsFailure::other);
    EXPECT_TRUE(store->results().isEmpty());
    EXPECT_TRUE(store->proposals().isEmpty());
    EXPECT_TRUE(switching->current().jobs.isEmpty());
    EXPECT_EQ(switching->current().revision, 0);
    EXPECT_FALSE(switching->current().loading);
    EXPECT_EQ(notifier->posted, 0);
}

TEST_F(AgentsServicePeer, TwelveRecordsARefreshAndTheThirtySixHourWindow) {
    signedIn = peerUid;
    ASSERT_EQ(test::await(service->acceptConsent()), std::nullopt);
    const AgentJob first = test::await(api->createJob(draft));
    const AgentJob second = test::await(api->createJob(draft));
    for (int i = 0; i < 15; ++i) {
        run(first.id, {{"text", "one"}});
        run(second.id, {{"text", "two"}});
    }
    // The newest run finished 37 hours before this clock: stored, but nothing counts as new.
    const AgentRunPage newest = test::await(api->listRuns(second.id, 1, std::nullopt));
    ASSERT_EQ(newest.items.size(), 1);
    const qint64 finished = newest.items[0].finishedAt.value_or(newest.items[0].startedAt).toMSecsSinceEpoch();
    clock->setMs(finished + 37 * 3'600'000LL);
    const std::vector<qsizetype> expected{12, 24, 30};
    for (qsizetype count : expected) {
        EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::background)), std::nullopt);
        EXPECT_EQ(store->results().size(), count);
    }
    EXPECT_EQ(notifier->posted, 0);

    const AgentJob third = test::await(api->createJob(draft));
    run(third.id, {{"text", "three"}});
    const AgentRunPage latest = test::await(api->listRuns(third.id, 1, std::nullopt));
    clock->setMs(latest.items[0].finishedAt.value_or(latest.items[0].startedAt).toMSecsSinceEpoch() + 35 * 3'600'000LL);
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::screen)), std::nullopt);
    EXPECT_EQ(notifier->posted, 0);  // not a background refresh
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
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/sync/records/" + page.items[0].resultRecordId->toStdString()},
                                                        {"status", 403}, {"code", "module_disabled"}}));
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), AgentsFailure::resultsUnavailable);
    EXPECT_EQ(store->results().size(), 1);  // the other record still fetched
    EXPECT_FALSE(service->isModuleOff());
    EXPECT_EQ(service->current().failure, AgentsFailure::resultsUnavailable);
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), std::nullopt);
    EXPECT_EQ(store->results().size(), 2);

    // An owner record the keychain cannot read stops the refresh before anything is fetched.
    const auto before = peer.requests().size();
    consentSeen = true;
    kv->locked = true;
    EXPECT_EQ(test::await(service->refresh(AgentsRefreshReason::manual)), AgentsFailure::other);
    kv->locked = false;
    EXPECT_EQ(peer.requests().size(), before);
    EXPECT_FALSE(service->current().loading);
    EXPECT_EQ(store->results().size(), 2);
}
