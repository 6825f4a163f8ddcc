// Two devices on one account through the reference account server: each an engine over its own
// library file, sync-state file and gateway, both holding the same key ring, on manual clocks.
#pragma once

#include "accountserverpeer.h"
#include "discussion/discussionmodel.h"
#include "network/curltransport.h"
#include "platform/clock.h"
#include "store/agentprofile.h"
#include "store/knowledgebase.h"
#include "store/memoryentry.h"
#include "store/persona.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/naturalorder.h"
#include "store/ownedwork.h"
#include "store/pellixschema.h"
#include "store/savedprompt.h"
#include "support/refusingpromptcontent.h"
#include "support/sqlitesyncs.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"
#include "sync/syncrecordcodec.h"
#include "sync/urlsessionbulktransport.h"
#include "syncengine/syncengine.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstorecontainer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <map>
#include <mutex>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <set>

using namespace pellix;
using namespace pellix::syncengine;
using namespace pellix::syncstore;
using sync::SyncType;
using test::await;

namespace {

// Two different 32-byte keys. Each device's ring starts with k1Key alone under the id "k1", so
// what one device seals the other can open. k2Key is there for a test that gives a device another
// ring.
const QByteArray k1Key(32, 'a');
const QByteArray k2Key(32, 'b');

// One device: its library, its sync state and its engine, with a clock and a ring of its own.
struct Device {
    // The body builds in the order of need: the library container before the gateway that works on
    // it, the state store and the API client before the engine that is made over all of them.
    // Settings, clock, ring and categories already have their values here, from their member
    // initialisers.
    Device(const QString &name, const QUrl &base, const QString &token) : node(QStringLiteral("linux-") + name) {
        EXPECT_TRUE(dir.isValid());
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")), store::pellixSchemaV11(), {});
        // This context lives as long as the device and makes the user's edits. The reading helpers
        // each open a new one instead.
        context = std::move(*container->makeContext());
        gateway = std::make_unique<SwiftDataSyncGateway>(container, settings, &owned);
        stateFile = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
        states = SyncStoreContainer::openStore(stateFile);
        auto tokens = std::make_shared<test::PeerIdToken>(token);
        api = std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(base, false), tokens,
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("linux"));
        engine = makeEngine();
    }

    // Callable again after the state store has been replaced, since it takes whatever states and
    // gateway point to now. Ring, categories and node go in as callbacks, so a test can assign
    // device.ring or device.categories and the same engine gets the new value the next time it
    // asks. The callbacks capture this, so a Device must stay at its address while its engine
    // lives.
    std::unique_ptr<SyncEngine> makeEngine() {
        return std::make_unique<SyncEngine>(
            api, *states, *gateway, [this] { return ring; }, [this] { return categories; }, clock,
            SyncTexts{QStringLiteral("(conflict)")},
            [this](std::stop_token) -> QCoro::Task<void> {
                // Counted even when no hook is set, so a test can tell how often the engine paced.
                ++paces;
                if (onPace) {
                    auto hook = onPace();
                    co_await std::move(hook);
                }
            },
            [this] { return node; });
    }

    // The sync-state store's log as it stands: its length and its header's salts, which change
    // when a checkpoint starts it again.
    struct LogMark {
        qint64 length = 0;
        QByteArray salts;
    };
    QString statePath() const { return stateFile; }
    // SQLite keeps the write-ahead log beside the database, under the same name with "-wal" added.
    // Its header is 32 bytes long, and the two 4-byte salts sit at offsets 16 to 23. The log must
    // exist, so something has to have been written to the store first.
    LogMark logMark() const {
        QFile log(statePath() + QStringLiteral("-wal"));
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        return LogMark{log.size(), log.read(32).mid(16, 8)};
    }
    // Where each commit to the state store since mark ends in its log (the end of a frame that
    // closes a transaction).
    std::vector<LogMark> commitsSince(const LogMark &mark) const {
        QFile log(statePath() + QStringLiteral("-wal"));
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray all = log.readAll();
        EXPECT_EQ(all.mid(16, 8), mark.salts) << "a checkpoint ran since the mark";
        const auto word = [&](qint64 at) { return qFromBigEndian<quint32>(all.constData() + at); };
        // Offset 8 of the log's header holds the page size, and each frame is a 24-byte header
        // followed by one page. With pages of 4096 bytes a frame takes 4120, so a log of two
        // frames ends at 32 + 2 * 4120 = 8272.
        const qint64 frame = 24 + qint64(word(8));
        std::vector<LogMark> out;
        // Starts at the mark, which has to lie on a frame boundary, and leaves out an incomplete
        // frame at the end. The word at offset 4 of a frame is nonzero only in the last frame of a
        // transaction. If three frames after the mark hold 0, 0 and 12 there, they are one commit,
        // and the one mark added is three frames on.
        for (qint64 at = mark.length; at + frame <= all.size(); at += frame)
            if (word(at + 4) != 0) out.push_back(LogMark{at + frame, mark.salts});
        return out;
    }
    // A power cut that lost every commit of the state store after mark (the library keeps all
    // of its own): a copy of the file with its log cut there, opened by a new engine. From the
    // file given (one cut before), or the one in use.
    void cutStateBackTo(const LogMark &mark, QString from = {}) {
        if (from.isEmpty()) from = statePath();
        QFile log(from + QStringLiteral("-wal"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray kept = log.read(mark.length);
        ASSERT_EQ(kept.size(), mark.length);
        // Equal length is not enough: a log begun again after a checkpoint could be as long and
        // hold other commits. The salts show that it is still the log the mark was taken from.
        ASSERT_EQ(kept.mid(16, 8), mark.salts) << "a checkpoint ran since the mark";
        // The counter gives each cut a folder of its own (Cut-1, Cut-2), as QFile::copy refuses to
        // overwrite an existing file.
        const QString to = dir.filePath(QStringLiteral("Cut-%1/sync-state.store").arg(++cuts));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
        ASSERT_TRUE(QFile::copy(from, to));
        // The shortened log must carry the copy's name plus "-wal", because that is where SQLite
        // looks when it opens the copy and takes up the commits still in the log.
        QFile cut(to + QStringLiteral("-wal"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly) && cut.write(kept) == kept.size());
        // Closing flushes what QFile has buffered. The store opened below would otherwise find a
        // log that is still short.
        cut.close();
        // The engine works on *states, so it goes before the store is moved away and replaced.
        engine.reset();
        retired.push_back(std::move(states));  // closed later: its checkpoint reaches only its own file
        stateFile = to;
        states = SyncStoreContainer::openStore(to);
        // A store held in memory would know nothing of the cut file, and the test would go on from
        // an empty state without noticing.
        ASSERT_FALSE(states->inMemory());
        engine = makeEngine();
    }

    SyncCycleResult cycle() { return await(engine->runCycle()); }

    // The application ended and started again: the engine and the sync-state store made again
    // over the same files.
    void restart() {
        engine.reset();
        states.reset();
        states = SyncStoreContainer::openStore(stateFile);
        engine = makeEngine();
    }

    // Saved at once, or with the next save.
    void addPrompt(const QString &id, const QString &content, bool save = true) {
        context->insert(store::SavedPrompt::make(id, QStringLiteral("Plan"), content, QStringList{}, QString(), qint64(0),
                                                 std::nullopt, store::fromMicroseconds(1'700'000'000'000'000)));
        if (save) EXPECT_TRUE(context->save().has_value());
    }
    // Reads through a new context, so that it looks at the library and not at objects the member
    // context holds with unsaved changes. A failed fetch and a missing row both give null.
    std::shared_ptr<store::SavedPrompt> prompt(const QString &id) {
        auto ctx = std::move(*container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::SavedPrompt>(store::Predicate::equal(QStringLiteral("id"), id)));
        return rows && !rows->empty() ? rows->front() : nullptr;
    }
    std::optional<QString> promptContent(const QString &id) {
        auto p = prompt(id);
        return p ? std::optional<QString>(p->content()) : std::nullopt;
    }
    // Maps id to "title: content", so two devices can be compared with one equality. A failed
    // fetch gives an empty map, as an empty library does, and of two rows with one id only the
    // first is kept.
    std::map<QString, QString> prompts() {
        auto ctx = std::move(*container->makeContext());
        std::map<QString, QString> out;
        auto rows = ctx->fetch(store::FetchDescriptor<store::SavedPrompt>());
        if (rows)
            for (const auto &p : *rows) out.emplace(p->id(), p->title() + QStringLiteral(": ") + p->content());
        return out;
    }
    // Needs exactly one row with this id; with none or with duplicates the ASSERT returns before
    // anything changes. The save also writes whatever else is pending in the member context.
    void editPrompt(const QString &id, const QString &content) {
        auto rows = context->fetch(store::FetchDescriptor<store::SavedPrompt>(store::Predicate::equal(QStringLiteral("id"), id)));
        ASSERT_TRUE(rows && rows->size() == 1);
        rows->front()->setContent(content);
        ASSERT_TRUE(context->save().has_value());
    }
    // Same demand for exactly one row as in editPrompt, which makes dropping a prompt that never
    // arrived a test failure and not a silent success.
    void dropPrompt(const QString &id) {
        auto rows = context->fetch(store::FetchDescriptor<store::SavedPrompt>(store::Predicate::equal(QStringLiteral("id"), id)));
        ASSERT_TRUE(rows && rows->size() == 1);
        context->remove(rows->front());
        ASSERT_TRUE(context->save().has_value());
    }
    // Makes a thread with one user message, whose id is the thread's plus "-m": "t1" gets "t1-m".
    // The message is stamped 1,000 microseconds after the thread, and one save writes both.
    void addThread(const QString &id, const QString &text) {
        auto t = store::ChatThread::make(id, QStringLiteral("Trip"), store::fromMicroseconds(1'700'000'000'000'000),
                                         store::ThreadMode::singleChat, std::optional<QString>());
        context->insert(t);
        auto m = store::ChatMessage::make(id + QStringLiteral("-m"), store::MessageRole::user, text,
                                          store::fromMicroseconds(1'700'000'000'001'000));
        t->appendMessage(m);
        context->insert(m);
        EXPECT_TRUE(context->save().has_value());
    }
    // A failed fetch also reads as false, so a false here does not by itself prove that the entity
    // was deleted.
    template <class T>
    bool exists(const QString &id) {
        auto ctx = std::move(*container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<T>(store::Predicate::equal(QStringLiteral("id"), id)));
        return rows && !rows->empty();
    }
    // Looks the state up under the record id derived from the type's wire name and the entity id,
    // the same derivation putRoute uses for the server's path. An empty result means this device
    // holds no state for the record.
    std::optional<SyncRecordState> state(SyncType type, const QString &entityId) {
        return *await(states->stateChecked(sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(type), entityId)));
    }

    // Members are destroyed in reverse order, so the folder, declared first, is removed only after
    // the stores with files in it have been let go.
    QTemporaryDir dir;
    QString node;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<MemorySyncedSettings> settings = std::make_shared<MemorySyncedSettings>();
    // The gateway keeps working with this object by address, so it is declared before the gateway
    // and outlives it.
    store::OwnedWork owned;
    std::unique_ptr<SwiftDataSyncGateway> gateway;
    std::shared_ptr<SwiftDataSyncStateStore> states;
    // State stores replaced by cutStateBackTo, held open until the device itself goes.
    std::vector<std::shared_ptr<SwiftDataSyncStateStore>> retired;
    // The state file in use now. A cut moves it to the copy, so later marks and restarts refer to
    // the copy.
    QString stateFile;
    int cuts = 0;
    std::shared_ptr<sync::SyncAPIClient> api;
    // Starts at the real time and then moves only when a test moves it. Every engine made for the
    // device shares it, so a restart does not set time back.
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    // Handed to the engine afresh at each call, as a copy. It is optional, so a test can also take
    // the ring away.
    std::optional<sync::SyncKeyring> ring = *sync::SyncKeyring::make(QStringLiteral("k1"), {{QStringLiteral("k1"), k1Key}});
    QSet<sync::SyncCategory> categories{sync::SyncCategories::allCases.begin(), sync::SyncCategories::allCases.end()};
    int paces = 0;
    // Run at each pace, between two records written: what a user does while a push goes on.
    std::function<QCoro::Task<void>()> onPace;
    // Declared last so that it is destroyed first, while the stores, gateway and callbacks it uses
    // still exist.
    std::unique_ptr<SyncEngine> engine;
};

// How a cycle ended, in words.
[[maybe_unused]] std::string endOf(const SyncCycleResult &result) {
    switch (result.outcome.kind) {
    case SyncOutcome::Kind::done: return "done";
    case SyncOutcome::Kind::blocked: return "blocked: " + rawValue(result.outcome.block).toStdString();
    case SyncOutcome::Kind::retryLater: return "retry later";
    }
    return {};
}

// The device's gateway as it is, for a test's gateway to change one part of.
struct ForwardingGateway : SyncGateway {
    explicit ForwardingGateway(SyncGateway &inner) : inner(inner) {}
    // A reference, not owned: the wrapped gateway must outlive this one.
    SyncGateway &inner;
    QCoro::Task<std::expected<SyncLocalPage, SyncGatewayError>> pageChecked(SyncType t, int o, int l) override {
        return inner.pageChecked(t, o, l);
    }
    QCoro::Task<std::expected<std::optional<SyncLocalRow>, SyncGatewayError>> readChecked(SyncType t, QString id) override {
        return inner.readChecked(t, std::move(id));
    }
    QCoro::Task<std::expected<std::vector<std::optional<SyncLocalRow>>, SyncGatewayError>> readManyChecked(
        std::vector<std::pair<SyncType, QString>> entities) override {
        return inner.readManyChecked(std::move(entities));
    }
    QCoro::Task<SyncApplyResult> apply(SyncType t, SyncRow row, std::optional<SyncLocalTreeFields> tree) override {
        return inner.apply(t, std::move(row), std::move(tree));
    }
    // The stop token is passed on, so stopping the caller still reaches the inner batch.
    QCoro::Task<std::vector<SyncApplied>> applyAll(std::vector<SyncApplyOp> ops, std::stop_token stop) override {
        return inner.applyAll(std::move(ops), stop);
    }
    QCoro::Task<std::expected<std::vector<std::optional<SyncRow>>, SyncGatewayError>> storedFieldsChecked(
        std::vector<std::pair<SyncType, QString>> entities) override {
        return inner.storedFieldsChecked(std::move(entities));
    }
    QCoro::Task<std::expected<std::vector<qint64>, SyncGatewayError>> storedSizesChecked(
        std::vector<std::pair<SyncType, QString>> entities) override {
        return inner.storedSizesChecked(std::move(entities));
    }
    QCoro::Task<SyncDeleteResult> deleteEntity(SyncType t, QString id) override { return inner.deleteEntity(t, std::move(id)); }
    QCoro::Task<bool> hasThread(QString id) override { return inner.hasThread(std::move(id)); }
    QCoro::Task<SyncCopyResult> createConflictCopy(SyncType t, SyncRow row, QString copyId, QString suffix) override {
        return inner.createConflictCopy(t, std::move(row), std::move(copyId), std::move(suffix));
    }
    QCoro::Task<std::vector<SyncAppleBranches::Row>> treeRows(QString id) override { return inner.treeRows(std::move(id)); }
    QCoro::Task<void> writeTreeFields(QHash<QString, SyncLocalTreeFields> fields) override {
        return inner.writeTreeFields(std::move(fields));
    }
    // Begin and end both go to the inner gateway, which keeps the state of the batch. An override
    // of one has to keep the pair matched.
    QCoro::Task<void> beginBatch() override { return inner.beginBatch(); }
    QCoro::Task<std::expected<void, SyncGatewayError>> endBatchChecked() override { return inner.endBatchChecked(); }
};

// Another engine of the device, over the gateway given (and the server's interface given).
[[maybe_unused]] std::unique_ptr<SyncEngine> engineOn(Device &device, SyncGateway &gateway, std::shared_ptr<sync::SyncAPI> api = nullptr) {
    return std::make_unique<SyncEngine>(
        api ? std::move(api) : device.api, *device.states, gateway, [&device] { return device.ring; }, [&device] { return device.categories; },
        device.clock, SyncTexts{QStringLiteral("(conflict)")}, [](std::stop_token) -> QCoro::Task<void> { co_return; },
        [&device] { return device.node; });
}

// Starts a server for each test and signs two devices in to one new user. If an ASSERT in SetUp
// fails, googletest does not run the test body, so tests can take a and b as present.
class SyncEnginePeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
        auto user = peer.control(QStringLiteral("users"), {{"email", "two@example.test"}});
        ASSERT_TRUE(user);
        token = QString::fromStdString(user->at("idToken").get<std::string>());
        uid = QString::fromStdString(user->at("uid").get<std::string>());
        // Both devices get the same token, which makes them one account, but different nodes:
        // "linux-aaaaaaaaaaaa" and "linux-bbbbbbbbbbbb".
        a = std::make_unique<Device>(QStringLiteral("aaaaaaaaaaaa"), peer.baseUrl(), token);
        b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token);
        putBundle();  // an account with sync on has one, under the key both rings hold
    }

    // The body is taken by value so that the route can be added to it. The route is a method and a
    // path in one string, as putRoute builds it.
    void fault(const QString &route, text::Json body) {
        body["route"] = route.toStdString();
        ASSERT_TRUE(peer.control(QStringLiteral("faults"), body));
    }
    // For prompts only: the type name is fixed in the id.
    static std::string recordId(const char *entityId) {
        return sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QString::fromLatin1(entityId)).toStdString();
    }
    // Sends a control under "sync/", so the name "x" becomes "sync/x", and names the control if
    // the server turns it down.
    void hostile(const char *control, const text::Json &body) {
        ASSERT_TRUE(peer.control(QStringLiteral("sync/") + QString::fromLatin1(control), body)) << control;
    }
    static QString putRoute(SyncType type, const QString &entityId) {
        return QStringLiteral("PUT /v1/sync/records/") + sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(type), entityId);
    }
    // Headers arrive as a list of name and value pairs. Names are compared without regard to case,
    // as HTTP requires, and the first match wins.
    std::optional<QString> header(const text::Json &request, const char *name) {
        for (const auto &pair : request.at("headers"))
            if (QString::fromStdString(pair[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QString::fromStdString(pair[1].get<std::string>());
        return std::nullopt;
    }
    // A pull on a device whose chats cannot be read: it fails, not as a stop.
    static void pullFailingOnChats(Device &device) {
        const QString threads = store::ChatThread::description().name;
        // Only fetches of the thread entity fail; for the others the hook returns nothing and they
        // go ahead. The name is captured by value because the gateway keeps the hook after this
        // statement.
        device.gateway->setFetchFault([threads](const QString &entity) -> std::optional<QString> {
            if (entity == threads) return QStringLiteral("disk I/O error");
            return std::nullopt;
        });
        const auto failed = await(device.engine->pull(*device.ring));
        // Cleared before the checks, since a failing ASSERT returns at once and would leave the
        // device unable to read its chats.
        device.gateway->setFetchFault({});
        // Must come before the next line: error() may be read only when there is no value.
        ASSERT_FALSE(failed.has_value());
        EXPECT_FALSE(failed.error().cancelled);
    }
    // Sent through device a alone, as the bundle belongs to the account and so serves b too.
    void putBundle() {
        (void)await(a->api->putKeyBundle(QStringLiteral("k1"), QStringLiteral("AQID"), std::nullopt));
    }

    // Declared before the devices, so the server outlives them when the fixture is torn down.
    test::AccountServerPeer peer;
    QString token;
    QString uid;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

}  // namespace
