// One sync device for the service tests: its own library, sync-state file, in-memory keychain,
// recording scheduler and manual sleep, signed in to an account of the reference server.
#pragma once

#include "accountserverpeer.h"
#include "network/curltransport.h"
#include "platform/clock.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "store/pellixschema.h"
#include "store/memoryentry.h"
#include "store/savedprompt.h"
#include "support/manualsleep.h"
#include "support/privatesessionbus.h"
#include "support/testsupport.h"
#include "sync/urlsessionbulktransport.h"
#include "syncservice/syncnetworkprobe.h"
#include "syncservice/syncservice.h"
#include "sync/syncrecordcodec.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstorecontainer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pellix::test::syncdevices {

using namespace pellix;
using namespace pellix::syncservice;
using namespace std::chrono_literals;
using sync::SyncCategory;
using syncengine::SyncBlock;
using syncengine::SyncOutcome;
using test::await;


// Every Device hands these key-derivation parameters to its service, so devices a and b work with
// the same ones. As an inline variable it is one object for all test files that include this
// header.
inline const sync::SyncKdfParams cheap{64, 1, 1};
// Built from the enum's own list, so a category added there is part of it without a change here.
inline const QSet<SyncCategory> allCategories{sync::SyncCategories::allCases.begin(), sync::SyncCategories::allCases.end()};

// Stands in for the platform scheduler and starts nothing itself; it just notes what the service
// asked for. The delays in soon stay in the order of the requests, so a test can check both their
// number and their values.
struct RecordingScheduler final : SyncScheduling {
    std::vector<qint64> soon;
    int periodic = 0, cancels = 0;
    void requestSoon(qint64 afterMs) override { soon.push_back(afterMs); }
    void ensurePeriodic(bool) override { ++periodic; }
    void cancelAll() override { ++cancels; }
};

// A keychain that refuses writes while `refuse` is set (a locked collection).
class SwitchableStore final : public account::PlusKeyValueStore {
public:
    account::PlusStoreRead read(const QString &key) override { return inner.read(key); }
    // With refuse set, inner is not touched: the write reports false and a value stored earlier
    // stays readable. Reads and erases go through in both states.
    bool write(const QString &key, const QString &value) override { return !refuse && inner.write(key, value); }
    bool erase(const QString &key) override { return inner.erase(key); }
    account::MemoryPlusStore inner;
    bool refuse = false;
};

// Callbacks given to the service capture this, so a Device must stay at one address while its
// service lives; the fixture holds it by unique_ptr for that. The library, sync state, settings
// and keychain belong to the Device and not to the service, which is why restart can replace the
// service and keep the data.
struct Device {
    Device(const QString &name, const QUrl &base, const QString &token, QString userId) : uid(std::move(userId)), node(name) {
        EXPECT_TRUE(dir.isValid());
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")), store::pellixSchemaV11(), {});
        context = std::move(*container->makeContext());
        states = syncstore::SyncStoreContainer::openStore(dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store")));
        api = std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(base, false), std::make_shared<test::PeerIdToken>(token),
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("linux"));
        device = std::make_shared<sync::SyncDeviceStore>(kv);
        // Has to come last: restart passes on the container, states, api and device store set up
        // above.
        restart();
    }

    // A new service over the same library, sync-state file and keychain, as at a new launch.
    void restart() {
        SyncService::Options o;
        o.api = api;
        o.store = states;
        // The gateway is new but works on the same container and settings. It gets a plain pointer
        // to owned, which therefore has to outlive it; owned is declared before service and so is
        // destroyed after it.
        o.gateway = std::make_shared<syncstore::SwiftDataSyncGateway>(container, settings, &owned);
        o.device = device;
        // This callback and the next two read their fields at the time of the call. A test can
        // change signedIn, flag or metered on a running service without a restart.
        o.uid = [this] { return signedIn ? std::optional<QString>(uid) : std::nullopt; };
        o.serverFlag = [this] { return flag; };
        o.isMetered = [this]() -> QCoro::Task<bool> { co_return bool(metered); };
        o.scheduler = scheduler;
        o.clock = std::make_shared<platform::SystemClock>();
        o.texts = {QStringLiteral(" (conflict copy)")};
        o.kdf = cheap;
        // Pacing returns at once, so it adds no waiting to a test.
        o.pace = [](std::stop_token) -> QCoro::Task<void> { co_return; };
        // The name is copied into the callback. For the fixture's first device the node id is
        // "linux-aaaaaaaaaaaa".
        o.newNode = [name = node] { return QStringLiteral("linux-") + name; };
        o.sleep = sleep.function();
        o.received = [this](const syncengine::SyncCycleResult &r) { received.push_back(r.pulled); };
        o.refusedByServer = [this] { ++refusals; };
        // The assignment gives up just this Device's hold on the old service. Code that kept its
        // own shared_ptr still talks to the old one after a restart and has to take the pointer
        // again.
        service = SyncService::make(std::move(o));
    }

    // Title and date are fixed, so two prompts made here differ just in id and content. The save
    // goes straight to the library and not through a method of the service.
    void addPrompt(const QString &id, const QString &content) {
        context->insert(store::SavedPrompt::make(id, QStringLiteral("Plan"), content, QStringList{}, QString(), qint64(0),
                                                 std::nullopt, store::fromMicroseconds(1'700'000'000'000'000)));
        EXPECT_TRUE(context->save().has_value());
    }
    // Unlike addPrompt this stamps the current time, so a test should not compare the dates with
    // fixed values.
    void addMemory(const QString &id, const QString &content) {
        context->insert(store::MemoryEntry::make(id, content, std::vector<float>{}, std::nullopt, std::nullopt, QStringList{},
                                                 store::currentDate(), store::currentDate(), QStringLiteral("local"),
                                                 QStringLiteral("chat"), 0.5f, false, true, QStringList{}, std::nullopt));
        EXPECT_TRUE(context->save().has_value());
    }
    // Reads through a new context, so the answer comes from what the container holds and not from
    // objects that the long-lived context already has loaded. A missing row and a failed fetch
    // both give nullopt; a prompt with empty content gives an empty string.
    std::optional<QString> prompt(const QString &id) {
        auto ctx = std::move(*container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::SavedPrompt>(store::Predicate::equal(QStringLiteral("id"), id)));
        return rows && !rows->empty() ? std::optional<QString>(rows->front()->content()) : std::nullopt;
    }
    std::optional<syncengine::SyncCycleResult> cycle() { return await(service->syncNow(false), test::untilTestTimeout()); }
    // The ring the running service holds, while storedRingIds reads the one kept in the keychain
    // for this uid. Comparing the two shows whether a change of key was also stored. Without a
    // ring both give an empty set.
    QSet<QString> ringIds() {
        auto ring = service->ringInMemory();
        return ring ? ring->keyIds() : QSet<QString>{};
    }
    QSet<QString> storedRingIds() {
        auto ring = device->keyring(uid);
        return ring ? ring->keyIds() : QSet<QString>{};
    }
    // Turns sync on as the first device; the phrase it showed.
    QString enable() {
        // EXPECT lets the function go on after a mismatch, so the missing session has to be caught
        // before it is used. The caller then gets an empty phrase.
        auto start = await(service->prepareEnable(), test::untilTestTimeout());
        EXPECT_EQ(start.kind, SyncEnableStart::Kind::newKey);
        if (!start.session) return {};
        EXPECT_EQ(await(service->confirmEnable(start.session, allCategories), test::untilTestTimeout()).kind, SyncConfirmResult::Kind::done);
        return start.session->phrase.text();
    }
    // Rotates the key to the end; the new phrase.
    QString rotate(SyncRotationResult::Kind expected = SyncRotationResult::Kind::done) {
        // The expected result can be changed for a rotation that is meant to end differently. The
        // phrase is returned in that case too, so having it does not prove that the new key is in
        // use.
        auto start = await(service->startRotation(), test::untilTestTimeout());
        EXPECT_EQ(start.kind, SyncRotationStart::Kind::ready);
        if (!start.session) return {};
        EXPECT_EQ(await(service->confirmRotation(start.session), test::untilTestTimeout()).kind, expected);
        return start.session->phrase.text();
    }

    // Members are destroyed in reverse order, so the directory goes last, after the service and
    // the stores that have files in it.
    QTemporaryDir dir;
    QString uid, node;
    bool signedIn = true;
    // Three states: on, off, and nullopt for no flag value at all.
    std::optional<bool> flag = true;
    int refusals = 0;  // cycles the server refused as switched off
    bool metered = false;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<syncstore::MemorySyncedSettings> settings = std::make_shared<syncstore::MemorySyncedSettings>();
    store::OwnedWork owned;
    std::shared_ptr<syncstore::SwiftDataSyncStateStore> states;
    std::shared_ptr<sync::SyncAPIClient> api;
    // Created with the member, before the constructor body runs, because the device store made
    // there wraps it. Tests reach refuse through this pointer.
    std::shared_ptr<SwitchableStore> kv = std::make_shared<SwitchableStore>();
    std::shared_ptr<sync::SyncDeviceStore> device;
    std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
    test::ManualSleep sleep;
    std::shared_ptr<SyncService> service;
    std::vector<int> received;  // what each cycle that received records reported
};

// Two devices signed in to the same account of one peer, so what one uploads the other can
// receive. gtest builds a new fixture for each test, and with it a new peer and account.
class SyncServicePeer : public ::testing::Test {
protected:
    // The peer has to run before it can create a user or tell its base URL. A failed ASSERT leaves
    // just this function: gtest skips the test body but still calls TearDown, where a and b may
    // then be null.
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
        auto user = peer.control(QStringLiteral("users"), {{"email", "sync@example.test"}});
        ASSERT_TRUE(user);
        token = QString::fromStdString(user->at("idToken").get<std::string>());
        uid = QString::fromStdString(user->at("uid").get<std::string>());
        a = std::make_unique<Device>(QStringLiteral("aaaaaaaaaaaa"), peer.baseUrl(), token, uid);
        b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token, uid);
    }
    // The route is method and path together, for example "GET /v1/sync/changes".
    int requests(const char *route) { return int(peer.requests(QString::fromLatin1(route)).size()); }
    // By default one request fails and the next is answered normally again. The ASSERT ends this
    // helper and not the test that called it.
    void fault(const std::string &route, int status, const char *code, int count = 1) {
        ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", route}, {"status", status}, {"code", code}, {"count", count}}));
    }

    // Declared before the devices so that it is destroyed after them.
    test::AccountServerPeer peer;
    QString token, uid;
    std::unique_ptr<Device> a, b;
};

}  // namespace pellix::test::syncdevices

