// The engine's state and its remote-deletion step over a real sync-state file and the real
// gateway on a library file, on a manual clock.
#include "platform/clock.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "store/pellixschema.h"
#include "store/savedprompt.h"
#include "support/memorysyncfeed.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"
#include "sync/syncrecordcodec.h"
#include "syncengine/syncengine.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstorecontainer.h"

#include <QTemporaryDir>

#include <algorithm>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::syncengine;
using namespace pellix::syncstore;
using sync::Hlc;
using sync::SyncType;
using test::await;

namespace {

// Where the manual clock starts. Stamps are written as offsets from it, so their order can be read
// from the numbers.
constexpr qint64 start = 1'700'000'000'000;
// The other device in these tests. The part before the hyphen is what a conflict entry reports as
// the platform, so a version stamped here is listed as "ios" and one from the engine's own node as
// "linux".
const QString phone = QStringLiteral("ios-bbbbbbbbbbbb");

// The counter is always zero and the node is the phone unless another is named, so a bare stamp
// belongs to the other device and a local one has to name the linux node.
Hlc stamp(qint64 ms, const QString &node = phone) { return Hlc{ms, 0, node}; }

// Joins a library file and a sync-state file, both in a temporary directory, with an engine that
// has no feed and whose key provider returns nothing. Tests call the engine's steps directly and
// pass the ring where one is needed. The engine is declared last and so destroyed first, before
// the stores it was given and the members its callbacks read.
class SyncEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")), store::pellixSchemaV11(), {});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        context = std::move(*container->makeContext());
        gateway = std::make_unique<SwiftDataSyncGateway>(container, settings, &owned);
        states = SyncStoreContainer::openStore(statePath());
        // Some tests open this file on a second connection and drop a table to make the store
        // fail, which has no effect on a store that lives in memory.
        ASSERT_FALSE(states->inMemory());
        engine = makeEngine();
    }

    QString statePath() const { return dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store")); }

    // Gives a new engine over the same stores, as after a restart: nothing the last engine held in
    // memory is carried over. The categories are read through the fixture on demand, so a test can
    // change them later, and nodesMade counts how often a node id had to be made.
    std::unique_ptr<SyncEngine> makeEngine() {
        return std::make_unique<SyncEngine>(
            nullptr, *states, *gateway, [] { return std::optional<sync::SyncKeyring>(); },
            [this] { return categories; }, clock, SyncTexts{QStringLiteral("(conflict)")},
            [](std::stop_token) -> QCoro::Task<void> { co_return; },
            [this] {
                ++nodesMade;
                return QStringLiteral("linux-aaaaaaaaaaaa");
            });
    }

    // The id and the content vary and the rest is fixed, so two memories made here with the same
    // arguments hash alike. The content is also what conflict entries show as the label.
    std::shared_ptr<store::MemoryEntry> addMemory(const QString &id, const QString &content) {
        auto m = store::MemoryEntry::make(id, content, std::vector<float>{}, std::nullopt, std::nullopt, QStringList{},
                                          store::fromMicroseconds(start * 1000), store::fromMicroseconds(start * 1000),
                                          QStringLiteral(""), QStringLiteral("fact"), 0.5f, false, true, QStringList{},
                                          std::nullopt);
        context->insert(m);
        EXPECT_TRUE(context->save().has_value());
        return m;
    }

    // Adds a chat together with one message, whose id is the chat's with "-m" appended: chat T
    // holds message T-m.
    std::shared_ptr<store::ChatThread> addThread(const QString &id) {
        auto t = store::ChatThread::make(id, QStringLiteral("Trip"), store::fromMicroseconds(start * 1000),
                                         store::ThreadMode::singleChat, std::optional<QString>());
        context->insert(t);
        auto m = store::ChatMessage::make(id + QStringLiteral("-m"), store::MessageRole::user, QStringLiteral("hi"),
                                          store::fromMicroseconds(start * 1000));
        t->appendMessage(m);
        context->insert(m);
        EXPECT_TRUE(context->save().has_value());
        return t;
    }

    template <class T>
    bool exists(const QString &id) {
        // A new context reads what has been saved, where the fixture's own context could still
        // hold objects it loaded before the engine wrote. A failed fetch gives false as well.
        auto ctx = std::move(*container->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<T>(store::Predicate::equal(QStringLiteral("id"), id)));
        return rows && !rows->empty();
    }

    // A tombstone as the feed lists it.
    static sync::SyncRemoteRecord tombstone(const QString &id, SyncType type, const Hlc &at) {
        // No ciphertext is set, so this deletion carries no seal. The tag is fixed, and tests look
        // for "gone-1" to see that it was taken.
        sync::SyncRemoteRecord r;
        r.id = id;
        r.type = sync::SyncTypes::wire(type);
        r.hlc = at.encode();
        r.keyId = QStringLiteral("k1");
        r.etag = QStringLiteral("gone-1");
        r.deleted = true;
        return r;
    }

    // The state of an entity synced here at `etag` with content `syncedHash`.
    static SyncRecordState synced(const QString &recordId, SyncType type, const QString &entityId, const Hlc &at,
                                  std::optional<QString> syncedHash) {
        SyncRecordState s(recordId, sync::SyncTypes::wire(type));
        s.entityId = entityId;
        s.etag = QStringLiteral("v1");
        s.hlc = at.encode();
        // The hash decides whether the entity counts as edited here. The hash of the present row
        // means unchanged since the last sync; any other text, such as "old content", means
        // edited.
        s.syncedHash = std::move(syncedHash);
        return s;
    }

    // Hashes the row as the gateway reads it at this moment, so call it before the step that
    // changes or deletes the entity. A row that is missing or cannot be read fails the test and
    // gives an empty text.
    QString hashOf(SyncType type, const QString &id) {
        auto row = await(gateway->readChecked(type, id));
        EXPECT_TRUE(row && *row);
        return row && *row ? SyncEngine::rowHash((*row)->row) : QString();
    }

    std::vector<SyncConflict> conflicts() { return *await(states->conflictsChecked()); }

    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<MemorySyncedSettings> settings = std::make_shared<MemorySyncedSettings>();
    store::OwnedWork owned;
    std::unique_ptr<SwiftDataSyncGateway> gateway;
    std::shared_ptr<SwiftDataSyncStateStore> states;
    // Moves only when a test sets or advances it, so stamps and update times can be compared
    // exactly.
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(start);
    int nodesMade = 0;
    // All categories are on at the start; a test that takes one out puts it back when it needs it
    // again.
    QSet<sync::SyncCategory> categories{sync::SyncCategories::allCases.begin(), sync::SyncCategories::allCases.end()};
    std::unique_ptr<SyncEngine> engine;
};

}  // namespace

// Hashes stored in the state store and compared on every scan: the digest and its text never change.
TEST(SyncEngineRowHash, IsTheHexSha256OfTheCanonicalRow) {
    const syncstore::SyncRow row{{"title", text::SyncJSON::string("Plan")}, {"n", text::SyncJSON::integer(1)}};
    EXPECT_EQ(SyncEngine::rowHash(row), QStringLiteral("245d5a3938b8995adbc6ed68b6461e4813e61c19839a5a59f3759871a40ce887"));
}

TEST_F(SyncEngineTest, TheNodeIsMadeOnceAndTheClockStartsFromItsStoredState) {
    // The store is empty, so this load makes the node id and writes it. The engines built further
    // down find it there.
    ASSERT_TRUE(await(engine->loadNodeIfNeeded()).has_value());
    EXPECT_EQ(nodesMade, 1);
    EXPECT_EQ(engine->node(), QStringLiteral("linux-aaaaaaaaaaaa"));
    EXPECT_EQ(*await(states->metaChecked(SyncMetaKey::nodeId)), QStringLiteral("linux-aaaaaaaaaaaa"));

    struct Case {
        std::optional<QString> l, c;
        std::pair<std::int64_t, std::int64_t> expected;
    };
    // Both texts must parse in full as signed 64-bit decimals, or the whole state starts at zero.
    // "7x" therefore throws away the valid 5000 beside it, a leading space is refused while a plus
    // sign is allowed, and the twenty-digit number fails because it is over the 64-bit range.
    const Case cases[] = {
        {QStringLiteral("5000"), QStringLiteral("7"), {5000, 7}},
        {QStringLiteral("+5000"), QStringLiteral("-7"), {5000, -7}},
        {QStringLiteral("5000"), QStringLiteral("7x"), {0, 0}},
        {std::nullopt, QStringLiteral("7"), {0, 0}},
        {QStringLiteral(""), QStringLiteral("7"), {0, 0}},
        {QStringLiteral(" 5000"), QStringLiteral("7"), {0, 0}},
        {QStringLiteral("99999999999999999999"), QStringLiteral("7"), {0, 0}},
        {QStringLiteral("+"), QStringLiteral("7"), {0, 0}},
    };
    for (const auto &c : cases) {
        // The row before left its text in the store. Without the drop, the case with no value
        // would read that one.
        ASSERT_TRUE(await(states->dropMetaChecked(SyncMetaKey::hlcL)).has_value());
        if (c.l) ASSERT_TRUE(await(states->putMetaChecked(SyncMetaKey::hlcL, *c.l)).has_value());
        ASSERT_TRUE(await(states->putMetaChecked(SyncMetaKey::hlcC, *c.c)).has_value());
        // The stored text is read when the node is loaded, so each case needs an engine that has
        // not loaded yet.
        auto second = makeEngine();
        ASSERT_TRUE(await(second->loadNodeIfNeeded()).has_value());
        ASSERT_TRUE(second->hlcClock());
        EXPECT_EQ(second->hlcClock()->state(), c.expected) << c.l.value_or("(none)").toStdString() << " " << c.c->toStdString();
        EXPECT_EQ(second->node(), QStringLiteral("linux-aaaaaaaaaaaa"));
    }
    EXPECT_EQ(nodesMade, 1);  // read back, never made again

    // The clock's state is written back as text.
    auto third = makeEngine();
    ASSERT_TRUE(await(third->saveClock()).has_value());  // no clock yet: nothing written
    // The "+" of the last case is still there, which shows that saving without a clock left the
    // store alone.
    EXPECT_EQ(*await(states->metaChecked(SyncMetaKey::hlcL)), QStringLiteral("+"));
    ASSERT_TRUE(await(third->loadNodeIfNeeded()).has_value());
    ASSERT_TRUE(await(third->saveClock()).has_value());
    // "+" does not parse, so the clock loaded as zero and zero, and that is what is now written
    // over it.
    EXPECT_EQ(*await(states->metaChecked(SyncMetaKey::hlcL)), QStringLiteral("0"));
    EXPECT_EQ(*await(states->metaChecked(SyncMetaKey::hlcC)), QStringLiteral("0"));
}

TEST_F(SyncEngineTest, AStateStoreThatCannotAnswerStopsTheLoad) {
    {
        // Dropping the table through a second connection makes the next read fail with an error.
        // An empty table would instead answer that there is no node id, and a new one would be
        // made.
        SQLite::Database other(statePath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("DROP TABLE SyncMetaEntity");
    }
    EXPECT_FALSE(await(engine->loadNodeIfNeeded()).has_value());
    EXPECT_FALSE(engine->hlcClock());
    EXPECT_EQ(nodesMade, 0);  // an unread node id is not taken for a missing one
}

// A tombstone against what this device holds, per type: replays, deletions and restorations.
TEST_F(SyncEngineTest, RemoteDeletions) {
    const QString memoryRecord = QStringLiteral("rec-mem");
    addMemory(QStringLiteral("mem"), QStringLiteral("likes tea"));
    // Older than the state stored next: the deletion carries start - 10,000 and the state start -
    // 5,000.
    const Hlc synced1 = stamp(start - 10'000);

    // Older than what is known: a replay. Its tag is taken and the version held here is written
    // again over it, under its own stamp; nothing else changes.
    const auto known = synced(memoryRecord, SyncType::memory, QStringLiteral("mem"), stamp(start - 5'000),
                              hashOf(SyncType::memory, QStringLiteral("mem")));
    ASSERT_TRUE(await(states->upsertChecked(known)).has_value());
    ASSERT_TRUE(await(engine->applyRemoteDeletion(known, tombstone(memoryRecord, SyncType::memory, synced1), SyncType::memory,
                                                  synced1))
                    .has_value());
    EXPECT_EQ(engine->replays(), 1);
    // The expected state is the old one with a new tag and a pending write. That write carries the
    // old stamp and hash, not new ones, because it sends the same version again and must not pass
    // for a later edit.
    auto resent = known;
    resent.etag = QStringLiteral("gone-1");
    resent.pendingOp = SyncRecordState::Op::upsert;
    resent.pendingHlc = known.hlc;
    resent.pendingHash = known.syncedHash;
    auto replayed = *await(states->stateChecked(memoryRecord));
    ASSERT_TRUE(replayed);
    // The update time is set by the engine and is taken over here, so the comparison of the whole
    // state covers all other fields.
    replayed->updatedAt = resent.updatedAt;
    EXPECT_EQ(*replayed, resent);
    EXPECT_TRUE(SyncEngine::resending(*replayed));
    EXPECT_TRUE(exists<store::MemoryEntry>(QStringLiteral("mem")));

    // Edited here after the last sync, with a pending stamp newer than the deletion: kept.
    auto edited = synced(memoryRecord, SyncType::memory, QStringLiteral("mem"), synced1, QStringLiteral("old content"));
    edited.pendingOp = SyncRecordState::Op::upsert;
    edited.pendingHlc = stamp(start - 1'000, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    const Hlc deletedAt = stamp(start - 2'000);
    ASSERT_TRUE(await(engine->applyRemoteDeletion(edited, tombstone(memoryRecord, SyncType::memory, deletedAt), SyncType::memory,
                                                  deletedAt))
                    .has_value());
    EXPECT_TRUE(exists<store::MemoryEntry>(QStringLiteral("mem")));
    auto kept = *await(states->stateChecked(memoryRecord));
    ASSERT_TRUE(kept);
    // The state now describes the server's side, a deletion with its tag and stamp, while the
    // pending upsert describes this device's. The next write goes over the tombstone and brings
    // the entity back elsewhere.
    EXPECT_TRUE(kept->deleted);
    EXPECT_EQ(kept->etag, QStringLiteral("gone-1"));
    EXPECT_EQ(kept->hlc, deletedAt.encode());
    EXPECT_EQ(kept->pendingOp, SyncRecordState::Op::upsert);
    EXPECT_EQ(kept->pendingHlc, edited.pendingHlc);
    // Computed again from the row as it is, because the state passed in had no pending hash. The
    // synced hash is cleared, since the server no longer holds a live version to compare with.
    EXPECT_EQ(kept->pendingHash, hashOf(SyncType::memory, QStringLiteral("mem")));
    EXPECT_FALSE(kept->syncedHash);
    ASSERT_EQ(conflicts().size(), 1u);
    EXPECT_EQ(conflicts()[0].kind, SyncConflict::Kind::restored);
    EXPECT_EQ(conflicts()[0].label, QStringLiteral("likes tea"));
    // The deletion lost, and the phone stamped it.
    EXPECT_EQ(conflicts()[0].loserPlatform, QStringLiteral("ios"));
    EXPECT_EQ(engine->conflictCount(), 1);

    // Unchanged since the last sync, though an old pending stamp lingers: deleted. A tombstone
    // stamped as the state is, is no replay.
    auto unchanged = synced(memoryRecord, SyncType::memory, QStringLiteral("mem"), deletedAt,
                            hashOf(SyncType::memory, QStringLiteral("mem")));
    // Later than the deletion by 52 seconds, yet it saves nothing: the hash shows no edit, and a
    // pending stamp counts only together with one.
    unchanged.pendingHlc = stamp(start + 50'000, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    ASSERT_TRUE(await(engine->applyRemoteDeletion(unchanged, tombstone(memoryRecord, SyncType::memory, deletedAt),
                                                  SyncType::memory, deletedAt))
                    .has_value());
    EXPECT_FALSE(exists<store::MemoryEntry>(QStringLiteral("mem")));
    // Still the one replay from the first case. The deletion has the same stamp as the state, and
    // a replay must be strictly older.
    EXPECT_EQ(engine->replays(), 1);
    EXPECT_EQ((*await(states->stateChecked(memoryRecord)))->pendingOp, SyncRecordState::Op::none);

    // A message or a setting edited here is deleted all the same, with no conflict.
    auto thread = addThread(QStringLiteral("T"));
    // The differing hash and the later pending stamp would have kept a memory. For a message they
    // do not, and the conflict list keeps its single entry.
    auto message = synced(QStringLiteral("rec-msg"), SyncType::message, QStringLiteral("T-m"), synced1, QStringLiteral("old"));
    message.pendingOp = SyncRecordState::Op::upsert;
    message.pendingHlc = stamp(start, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    ASSERT_TRUE(await(engine->applyRemoteDeletion(message, tombstone(QStringLiteral("rec-msg"), SyncType::message, deletedAt),
                                                  SyncType::message, deletedAt))
                    .has_value());
    EXPECT_FALSE(exists<store::ChatMessage>(QStringLiteral("T-m")));
    settings->write(QStringLiteral("appTheme"), QStringLiteral("dark"));
    auto setting = synced(QStringLiteral("rec-set"), SyncType::setting, QStringLiteral("appTheme"), synced1, QStringLiteral("o"));
    setting.pendingHlc = message.pendingHlc;
    ASSERT_TRUE(await(engine->applyRemoteDeletion(setting, tombstone(QStringLiteral("rec-set"), SyncType::setting, deletedAt),
                                                  SyncType::setting, deletedAt))
                    .has_value());
    EXPECT_TRUE((*await(states->stateChecked(QStringLiteral("rec-set"))))->deleted);
    EXPECT_EQ(conflicts().size(), 1u);

    // Never seen, and no entity of that id: only the tombstone's state.
    ASSERT_TRUE(await(engine->applyRemoteDeletion(std::nullopt, tombstone(QStringLiteral("rec-new"), SyncType::prompt, deletedAt),
                                                  SyncType::prompt, deletedAt))
                    .has_value());
    // With no earlier state and no matching entity there is nothing to name, so the entity id
    // stays empty. The state still records the deletion, its type taken from the tombstone.
    auto fresh = *await(states->stateChecked(QStringLiteral("rec-new")));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->deleted);
    EXPECT_EQ(fresh->type, QStringLiteral("prompt"));
    EXPECT_EQ(fresh->entityId, std::nullopt);
}

TEST_F(SyncEngineTest, AChatWithUnsentMessagesOutlivesItsDeletion) {
    const QString threadRecord = QStringLiteral("rec-T");
    addThread(QStringLiteral("T"));
    const Hlc deletedAt = stamp(start - 2'000);
    auto thread = synced(threadRecord, SyncType::thread, QStringLiteral("T"), stamp(start - 9'000), QStringLiteral("h"));
    // The parent record id ties the message to the chat. Its pending stamp, start - 8,000, is
    // older than the deletion at start - 2,000, so it is the unsent state of the message that
    // keeps the chat, not a comparison of stamps.
    SyncRecordState unsent(QStringLiteral("rec-T-m"), QStringLiteral("message"));
    unsent.entityId = QStringLiteral("T-m");
    unsent.parentRecordId = threadRecord;
    unsent.pendingOp = SyncRecordState::Op::upsert;
    unsent.pendingHlc = stamp(start - 8'000, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    ASSERT_TRUE(await(states->upsertChecked(unsent)).has_value());

    // The chat itself has no pending write. The engine has to find the unsent message in the state
    // store, which is why that state was stored first.
    ASSERT_TRUE(await(engine->applyRemoteDeletion(thread, tombstone(threadRecord, SyncType::thread, deletedAt), SyncType::thread,
                                                  deletedAt))
                    .has_value());
    EXPECT_TRUE(exists<store::ChatThread>(QStringLiteral("T")));
    auto kept = *await(states->stateChecked(threadRecord));
    EXPECT_TRUE(kept->deleted);
    EXPECT_EQ(kept->pendingOp, SyncRecordState::Op::upsert);
    const auto fresh = Hlc::parse(kept->pendingHlc.value_or(QString()));
    ASSERT_TRUE(fresh);
    EXPECT_GE(fresh->ms, start);  // a stamp of now, after the deletion it answers
    // The node was not loaded by this test; the engine loaded it when it needed a stamp of its
    // own.
    EXPECT_EQ(fresh->node, QStringLiteral("linux-aaaaaaaaaaaa"));
    // One entry for the chat and none for its message.
    ASSERT_EQ(conflicts().size(), 1u);
    EXPECT_EQ(conflicts()[0].type, QStringLiteral("thread"));

    // Once the message went up, the next deletion takes the chat and retires its messages.
    unsent.pendingOp = SyncRecordState::Op::none;
    unsent.pendingHlc.reset();
    ASSERT_TRUE(await(states->upsertChecked(unsent)).has_value());
    // Later than the pending stamp the chat was given above, since the manual clock still stands
    // at start; an older deletion would lose to that stamp.
    const Hlc later = stamp(start + 1'000);
    ASSERT_TRUE(
        await(engine->applyRemoteDeletion(*kept, tombstone(threadRecord, SyncType::thread, later), SyncType::thread, later))
            .has_value());
    EXPECT_FALSE(exists<store::ChatThread>(QStringLiteral("T")));
    // The message went with its chat, so its state must be closed as well, or it would go on
    // describing an entity that no longer exists.
    EXPECT_TRUE((*await(states->stateChecked(QStringLiteral("rec-T-m"))))->deleted);
    EXPECT_EQ(conflicts().size(), 1u);
}

TEST_F(SyncEngineTest, TombstonesWithNothingToLookForReadNothing) {
    int fetches = 0;
    // Any fetch through the gateway is counted and fails, so a lookup would show twice: in the
    // count and as an error from the deletion.
    gateway->setFetchFault([&](const QString &) -> std::optional<QString> {
        ++fetches;
        return QStringLiteral("must not read");
    });
    const Hlc at = stamp(start);
    auto unknown = tombstone(QStringLiteral("rec-u"), SyncType::prompt, at);
    // The record's own type text is one no build knows, although the step is called with a known
    // type. No entity can be looked up for it, and the deletion is recorded all the same.
    unknown.type = QStringLiteral("unknown");
    ASSERT_TRUE(await(engine->applyRemoteDeletion(std::nullopt, unknown, SyncType::prompt, at)).has_value());
    ASSERT_TRUE(await(engine->applyRemoteDeletion(std::nullopt, tombstone(QStringLiteral("rec-s"), SyncType::setting, at),
                                                  SyncType::setting, at))
                    .has_value());
    EXPECT_EQ(fetches, 0);
    EXPECT_TRUE((*await(states->stateChecked(QStringLiteral("rec-u"))))->deleted);
    EXPECT_TRUE((*await(states->stateChecked(QStringLiteral("rec-s"))))->deleted);
}

// What the library or the state store did not answer, or a deletion that did not happen, stores
// no tombstone: the entity would stay here under a state saying it is gone, and the next scan
// would push it back over the other device's deletion.
TEST_F(SyncEngineTest, AFailedReadOrDeletionStoresNoTombstone) {
    addMemory(QStringLiteral("mem"), QStringLiteral("likes tea"));
    const QString record = QStringLiteral("rec-mem");
    const auto state = synced(record, SyncType::memory, QStringLiteral("mem"), stamp(start - 9'000),
                              hashOf(SyncType::memory, QStringLiteral("mem")));
    ASSERT_TRUE(await(states->upsertChecked(state)).has_value());
    const Hlc at = stamp(start);

    for (const int failingFetch : {1, 2}) {  // the read, then the deletion's own lookup
        int fetches = 0;
        gateway->setFetchFault([&](const QString &) -> std::optional<QString> {
            // Fails the first fetch in one round and the second in the other; other fetches go
            // through. The count starts again in each round because it is declared inside the
            // loop.
            return ++fetches == failingFetch ? std::optional<QString>(QStringLiteral("disk I/O error")) : std::nullopt;
        });
        EXPECT_FALSE(
            await(engine->applyRemoteDeletion(state, tombstone(record, SyncType::memory, at), SyncType::memory, at)).has_value())
            << failingFetch;
        // The whole state is compared, update time included, so even a rewrite with the same
        // content would be noticed.
        EXPECT_EQ(*await(states->stateChecked(record)), state);
        // This check reads through the container, not the gateway, so the fault still in place
        // does not affect it.
        EXPECT_TRUE(exists<store::MemoryEntry>(QStringLiteral("mem")));
    }
    gateway->setFetchFault({});
    {
        SQLite::Database other(statePath().toStdString(), SQLite::OPEN_READWRITE);
        // The library answers again but the state can no longer be written, and that must be
        // reported too, not passed over.
        other.exec("DROP TABLE SyncRecordStateEntity");
    }
    EXPECT_FALSE(
        await(engine->applyRemoteDeletion(state, tombstone(record, SyncType::memory, at), SyncType::memory, at)).has_value());
}

namespace {

// A message state as it is left when the chat has not arrived: not applied, with the plaintext
// kept so that it can be applied later without fetching the record again. The parent record id is
// how the chat's arrival finds it.
SyncRecordState parkedMessage(const QString &id, const QString &threadId, const QString &threadRecord) {
    SyncRecordState s(QStringLiteral("rec-") + id, QStringLiteral("message"));
    s.entityId = id;
    s.parentRecordId = threadRecord;
    s.etag = QStringLiteral("v1");
    s.applied = false;
    s.status = SyncRecordState::Status::parked;
    s.parkedPlaintext = QStringLiteral(R"({"id":"%1","threadId":"%2","content":"from the phone","roleRaw":"user","createdAt":5000})")
                            .arg(id, threadId);
    return s;
}

// Goes straight to the gateway in the tests, so the chat appears in the library without the engine
// noticing it.
SyncRow threadRow(const char *id) {
    SyncRow row;
    row["id"] = text::SyncJSON::string(id);
    row["title"] = text::SyncJSON::string("Trip");
    return row;
}

}  // namespace

TEST_F(SyncEngineTest, ParkedMessagesApplyOnceTheirChatArrives) {
    const auto early = parkedMessage(QStringLiteral("m1"), QStringLiteral("T"), QStringLiteral("rec-T"));
    const auto other = parkedMessage(QStringLiteral("m2"), QStringLiteral("U"), QStringLiteral("rec-U"));
    ASSERT_TRUE(await(states->upsertChecked(std::vector{early, other})).has_value());

    // The chats are still missing: both stay parked as they were.
    ASSERT_TRUE(await(engine->retryParked({})).has_value());
    // Equal in all fields, so a retry that finds no chat does not even touch the update time.
    EXPECT_EQ(*await(states->stateChecked(early.recordId)), early);
    EXPECT_EQ(*await(states->stateChecked(other.recordId)), other);

    // Both chats are added behind the engine's back, so nothing is unparked until a retry is asked
    // for.
    ASSERT_EQ(await(gateway->apply(SyncType::thread, threadRow("T"), {})), SyncApplyResult::applied);
    ASSERT_EQ(await(gateway->apply(SyncType::thread, threadRow("U"), {})), SyncApplyResult::applied);
    // Only the records under the chat just applied.
    ASSERT_TRUE(await(engine->retryParkedChildren(QStringLiteral("rec-T"), std::nullopt)).has_value());
    // Chat U exists by now and its message could be applied, but it sits under another parent
    // record than the one asked for.
    EXPECT_EQ(*await(states->stateChecked(other.recordId)), other);
    auto applied = *await(states->stateChecked(early.recordId));
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->applied);
    EXPECT_EQ(applied->status, SyncRecordState::Status::ok);
    // Once applied, the plaintext is dropped; the library holds the content from here on.
    EXPECT_EQ(applied->parkedPlaintext, std::nullopt);
    EXPECT_TRUE(exists<store::ChatMessage>(QStringLiteral("m1")));
    auto local = *await(gateway->readChecked(SyncType::message, QStringLiteral("m1")));
    ASSERT_TRUE(local);
    SyncRow withTree = local->row;
    // The synced hash covers the row together with its outgoing tree pointers. A hash of the bare
    // row would differ from it, and the next scan would take the message for edited.
    for (auto &[k, v] : SyncTreeBoundary::outgoingPointers(*local, *applied, false, nullptr)) withTree.insert_or_assign(k, v);
    EXPECT_EQ(applied->syncedHash, SyncEngine::rowHash(withTree));
    // The new message is noted under its chat so that the chat's tree is rebuilt later, in one go.
    // U had nothing applied and is not listed.
    EXPECT_EQ(engine->retreeThreads().at(QStringLiteral("T")), (QSet<QString>{QStringLiteral("m1")}));
    EXPECT_FALSE(engine->retreeThreads().contains(QStringLiteral("U")));
}

TEST_F(SyncEngineTest, ParkedRecordsUnderADeletedParentCloseAndUnusableOnesStayAsTheyWere) {
    auto orphan = parkedMessage(QStringLiteral("m1"), QStringLiteral("T"), QStringLiteral("rec-T"));
    // The parent's state says it was deleted, which is different from a parent that has not been
    // seen yet: waiting would be pointless.
    SyncRecordState gone(QStringLiteral("rec-T"), QStringLiteral("thread"));
    gone.deleted = true;
    auto strange = parkedMessage(QStringLiteral("m2"), QStringLiteral("V"), QStringLiteral("rec-V"));
    // Two records that cannot be applied whatever arrives: one has a type no build knows, the
    // other a plaintext that is an array and not an object.
    strange.type = QStringLiteral("bogus");
    auto listed = parkedMessage(QStringLiteral("m3"), QStringLiteral("V"), QStringLiteral("rec-V"));
    listed.parkedPlaintext = QStringLiteral("[1]");
    ASSERT_TRUE(await(states->upsertChecked(std::vector{orphan, gone, strange, listed})).has_value());
    // Moves the clock so that states written by the retry can be told apart: the closed one
    // carries this time, the two unusable ones still equal what was stored.
    clock->setMs(start + 77);
    ASSERT_TRUE(await(engine->retryParked({})).has_value());
    auto closed = *await(states->stateChecked(orphan.recordId));
    EXPECT_TRUE(closed->deleted);
    // Kept to come back with its parent, should a restore of it arrive.
    EXPECT_EQ(closed->parkedPlaintext, orphan.parkedPlaintext);
    EXPECT_EQ(closed->status, SyncRecordState::Status::closed);
    EXPECT_EQ(closed->updatedAt, start + 77);
    EXPECT_FALSE(closed->applied);
    EXPECT_EQ(*await(states->stateChecked(strange.recordId)), strange);
    EXPECT_EQ(*await(states->stateChecked(listed.recordId)), listed);
    EXPECT_FALSE(exists<store::ChatMessage>(QStringLiteral("m1")));

    // A requested stop ends the retry before the next record; a state store that cannot list
    // the parked records ends it with an error.
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = await(engine->retryParked(stop.get_token()));
    ASSERT_FALSE(cancelled.has_value());
    // The flag separates a stop that was asked for from a store that failed, as in the last check
    // of this test; both come back as errors.
    EXPECT_TRUE(cancelled.error().cancelled);
    {
        SQLite::Database other(statePath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("DROP TABLE SyncRecordStateEntity");
    }
    auto failed = await(engine->retryParked({}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().cancelled);
}

namespace {

// A received record as the record handler hands it on: the synced fields, the rest kept.
SyncEngine::Incoming incoming(SyncType type, const std::string &plain, bool existed = false) {
    SyncEngine::Incoming in;
    const auto parsed = text::SyncJSON::parse(std::string_view(plain));
    EXPECT_TRUE(parsed && parsed->isObject()) << plain;
    const SyncRow all = parsed->asObject();
    in.type = type;
    // The plaintext must hold an "id", which gives both the record id and the entity id: "m1"
    // becomes "rec-m1". Tests that store states by hand rely on this form.
    in.meta.id = QStringLiteral("rec-") + *SyncRowRead::string("id", all);
    in.meta.type = sync::SyncTypes::wire(type);
    in.meta.etag = QStringLiteral("e2");
    // Set twice, as text here and parsed in remoteHlc below. A test that changes the stamp has to
    // change both, or the record would contradict itself.
    in.meta.hlc = stamp(start).encode();
    in.meta.keyId = QStringLiteral("k1");
    in.remoteHlc = stamp(start);
    // Only the fields synced for this type enter the row. What is left over is kept apart below,
    // so that it is not lost when the record is written again.
    for (const auto &[k, v] : all)
        if (SyncLocalRow::syncedKeys(type).contains(k)) in.row.emplace(k, v);
    in.entityId = *SyncRowRead::string("id", all);
    in.received = SyncTreeBoundary::received(all, type);
    // The texts are set only when there is something to keep, so a record without extra fields
    // leaves them empty rather than holding an empty object.
    if (!in.received.unknown.empty())
        in.unknownText = QString::fromStdString(text::SyncJSON::object(in.received.unknown).canonicalString());
    if (in.received.pointers)
        in.pointersText = QString::fromStdString(text::SyncJSON::object(*in.received.pointers).canonicalString());
    // The exact bytes received, as this is what a parked record is stored with.
    in.plain = QByteArray::fromStdString(plain);
    in.existed = existed;
    return in;
}

}  // namespace

TEST_F(SyncEngineTest, ReceivedRecordsAreAppliedParkedOrRejected) {
    // A message before its chat parks with its plaintext; the chat's arrival applies it.
    const auto message = incoming(SyncType::message, R"({"id":"m1","threadId":"T","content":"hi","createdAt":5000})");
    SyncRecordState messageState(message.meta.id, QStringLiteral("message"));
    // Matches the record id that incoming() gives chat T. Without this link the chat's arrival
    // further down would not find the message.
    messageState.parentRecordId = QStringLiteral("rec-T");
    ASSERT_TRUE(await(engine->applyIncoming(messageState, message)).has_value());
    auto parked = *await(states->stateChecked(message.meta.id));
    EXPECT_EQ(parked->status, SyncRecordState::Status::parked);
    EXPECT_FALSE(parked->applied);
    EXPECT_EQ(parked->parkedPlaintext, QString::fromUtf8(message.plain));
    EXPECT_EQ(parked->etag, QStringLiteral("e2"));

    const auto thread = incoming(SyncType::thread, R"({"id":"T","title":"Trip","createdAt":1000})");
    // One call does both: it applies the chat and then retries the messages parked under it, so
    // the message needs no step of its own.
    ASSERT_TRUE(await(engine->applyIncoming(SyncRecordState(thread.meta.id, QStringLiteral("thread")), thread)).has_value());
    EXPECT_TRUE((*await(states->stateChecked(thread.meta.id)))->applied);
    auto unparked = *await(states->stateChecked(message.meta.id));
    EXPECT_TRUE(unparked->applied);
    EXPECT_EQ(unparked->status, SyncRecordState::Status::ok);
    EXPECT_TRUE(exists<store::ChatMessage>(QStringLiteral("m1")));

    // An agent as stored hashes to its synced hash: the next scan finds nothing to push.
    const auto agent = incoming(SyncType::agent, R"({"id":"a","name":"Ada","systemPrompt":"Be brief"})");
    SyncRecordState agentState(agent.meta.id, QStringLiteral("agent"));
    // Left over from earlier failures, to show that a successful apply resets the count and the
    // error.
    agentState.attempts = 3;
    agentState.lastError = QStringLiteral("earlier");
    ASSERT_TRUE(await(engine->applyIncoming(agentState, agent)).has_value());
    auto applied = *await(states->stateChecked(agent.meta.id));
    EXPECT_TRUE(applied->applied);
    EXPECT_EQ(applied->status, SyncRecordState::Status::ok);
    EXPECT_EQ(applied->attempts, 0);
    EXPECT_EQ(applied->lastError, std::nullopt);
    // The hash is taken from the row read back after the write, not from the row received.
    // Defaults filled in by the library would otherwise look like a local edit.
    EXPECT_EQ(applied->syncedHash, hashOf(SyncType::agent, QStringLiteral("a")));

    // An invalid row is rejected and counted, not parked.
    const auto invalid = incoming(SyncType::agent, R"({"id":"b","systemPrompt":"no name"})");
    ASSERT_TRUE(await(engine->applyIncoming(SyncRecordState(invalid.meta.id, QStringLiteral("agent")), invalid)).has_value());
    auto rejected = *await(states->stateChecked(invalid.meta.id));
    EXPECT_EQ(rejected->status, SyncRecordState::Status::rejected);
    EXPECT_EQ(rejected->lastError, QStringLiteral("invalid_row"));
    // No plaintext is kept, because unlike a message without its chat, a row without a required
    // field gets no better by waiting.
    EXPECT_EQ(rejected->parkedPlaintext, std::nullopt);
    EXPECT_EQ(engine->unverified(), 1);

    // Applied, then unreadable when read back: parked, never taken as applied.
    int fetches = 0;
    gateway->setFetchFault([&](const QString &) -> std::optional<QString> {
        // The first fetch belongs to the write, the second reads the stored row back. With that
        // one failing there is no row to hash, so the state cannot claim to be in step with the
        // library.
        return ++fetches == 2 ? std::optional<QString>(QStringLiteral("disk I/O error")) : std::nullopt;
    });
    const auto prompt = incoming(SyncType::prompt, R"({"id":"p","title":"Plan","content":"Steps"})");
    ASSERT_TRUE(await(engine->applyIncoming(SyncRecordState(prompt.meta.id, QStringLiteral("prompt")), prompt)).has_value());
    EXPECT_EQ((*await(states->stateChecked(prompt.meta.id)))->status, SyncRecordState::Status::parked);
    gateway->setFetchFault({});
    EXPECT_TRUE(exists<store::SavedPrompt>(QStringLiteral("p")));  // the write itself went through
}

TEST_F(SyncEngineTest, AppliedMessagesMarkTheirChatForItsTreeAndKeepLocalTreeEdits) {
    const auto thread = incoming(SyncType::thread, R"({"id":"T","title":"Trip"})");
    ASSERT_TRUE(await(engine->applyIncoming(SyncRecordState(thread.meta.id, QStringLiteral("thread")), thread)).has_value());
    // variantSetId is one of the fields that place a message in its chat's tree. They are handled
    // apart from the content, which is what the rest of this test follows.
    const auto first =
        incoming(SyncType::message, R"({"id":"m1","threadId":"T","content":"hi","createdAt":5000,"variantSetId":"remote-set"})");
    ASSERT_TRUE(await(engine->applyIncoming(SyncRecordState(first.meta.id, QStringLiteral("message")), first)).has_value());
    EXPECT_EQ(engine->retreeThreads().at(QStringLiteral("T")), (QSet<QString>{QStringLiteral("m1")}));
    auto stored = *await(states->stateChecked(first.meta.id));
    // Reads through a new context each time, so it sees what the engine has just saved.
    auto variantSet = [&] {
        auto ctx = std::move(*container->makeContext());
        auto rows = *ctx->fetch(store::FetchDescriptor<store::ChatMessage>(store::Predicate::equal(QStringLiteral("id"), QStringLiteral("m1"))));
        return rows.front()->variantSetId();
    };
    EXPECT_EQ(variantSet(), QStringLiteral("remote-set"));
    {
        // A local tree edit.
        auto ctx = std::move(*container->makeContext());
        auto rows = *ctx->fetch(store::FetchDescriptor<store::ChatMessage>(store::Predicate::equal(QStringLiteral("id"), QStringLiteral("m1"))));
        // Made in the library and not through the engine, so the sync state still holds
        // "remote-set" as the tree field last received.
        rows.front()->setVariantSetId(QStringLiteral("local-set"));
        ASSERT_TRUE(ctx->save().has_value());
    }
    // An edit of the text alone, with the tree fields it had: the local tree edit stays.
    const auto edited = incoming(
        SyncType::message, R"({"id":"m1","threadId":"T","content":"hi there","createdAt":5000,"variantSetId":"remote-set"})", true);
    ASSERT_TRUE(await(engine->applyIncoming(*stored, edited)).has_value());
    // The incoming tree field is compared with the one received before, not with the local one.
    // "remote-set" equals it, so the other device did not move the message and "local-set" stays.
    EXPECT_EQ(variantSet(), QStringLiteral("local-set"));
    // One that moves the message in its tree moves it here too.
    stored = *await(states->stateChecked(first.meta.id));
    const auto moved = incoming(
        SyncType::message, R"({"id":"m1","threadId":"T","content":"hi there","createdAt":5000,"variantSetId":"other-set"})", true);
    // "other-set" differs from the "remote-set" in the state, so this is a move made on the other
    // device, and it replaces the local value. The state is read again first because the apply
    // before rewrote it.
    ASSERT_TRUE(await(engine->applyIncoming(*stored, moved)).has_value());
    EXPECT_EQ(variantSet(), QStringLiteral("other-set"));
    EXPECT_EQ(engine->retreeThreads().at(QStringLiteral("T")), (QSet<QString>{QStringLiteral("m1")}));  // not new: left as it was
    await(engine->retreeTouchedThreads());
    // The rebuild takes the chats off the list, so a second call would have nothing to do.
    EXPECT_TRUE(engine->retreeThreads().empty());
}

namespace {

// Null means there is no such memory, which is different from one with empty content. A new
// context is used, as in exists().
std::optional<QString> memoryContent(store::ModelContainer &container, const QString &id) {
    auto ctx = std::move(*container.makeContext());
    auto rows = *ctx->fetch(store::FetchDescriptor<store::MemoryEntry>(store::Predicate::equal(QStringLiteral("id"), id)));
    return rows.empty() ? std::nullopt : std::optional<QString>(rows.front()->content());
}

}  // namespace

// Both sides edited one memory: the newer stamp wins and the other version is kept as a copy
// under the id every device derives; equal stamps or content settle without one.
TEST_F(SyncEngineTest, ConcurrentEditsKeepTheLoserAsACopy) {
    const QString record = QStringLiteral("rec-mem");
    // One line per outcome. No localMs means the entity was never uploaded, so it has no stamp
    // that could win; copied says whether the losing text must survive as an entity of its own.
    struct Case {
        const char *name;
        std::optional<qint64> localMs;  // none: never uploaded
        qint64 remoteMs;
        const char *remote;
        bool remoteWins, copied;
    };
    // The stamps decide the first two rows: start + 500 beats start, start - 500 loses to it. In
    // the third the remote version is fifteen minutes old and wins all the same, because an entity
    // never uploaded has the oldest possible stamp. In the fourth the local stamp is newer, but
    // with equal content there is no loser.
    const Case cases[] = {
        {"local newer", start + 500, start, "remote text", false, true},
        {"local older", start - 500, start, "remote text", true, true},
        {"never uploaded", std::nullopt, start - 900'000, "remote text", true, true},
        {"equal content", start + 500, start, "local text", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto ctx = std::move(*container->makeContext());
            const auto all = *ctx->fetch(store::FetchDescriptor<store::MemoryEntry>());
            // Also removes the copies made by the cases before, which would otherwise stay in the
            // library from row to row.
            for (const auto &m : all) ctx->remove(m);
            ASSERT_TRUE(ctx->save().has_value());
        }
        ASSERT_TRUE(await(states->clearConflictsChecked()).has_value());
        addMemory(QStringLiteral("mem"), QStringLiteral("local text"));
        const auto local = *await(gateway->readChecked(SyncType::memory, QStringLiteral("mem")));
        SyncRecordState state(record, QStringLiteral("memory"));
        state.entityId = QStringLiteral("mem");
        if (c.localMs) {
            state.etag = QStringLiteral("v1");
            state.pendingOp = SyncRecordState::Op::upsert;
            // The local edit is waiting to be uploaded under this stamp, and that is the stamp the
            // incoming one is measured against.
            state.pendingHlc = stamp(*c.localMs, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
        }
        auto in = incoming(SyncType::memory, std::string(R"({"id":"mem","content":")") + c.remote + R"(","createdAt":1})");
        in.meta.id = record;
        in.remoteHlc = stamp(c.remoteMs);
        in.meta.hlc = in.remoteHlc.encode();
        // The stamp the engine is expected to use for the local side, built here to work out the
        // copy's id. The node name is part of it, so before the engine has loaded its node the
        // test uses the name the engine is going to get.
        const Hlc localStamp = c.localMs ? stamp(*c.localMs, QStringLiteral("linux-aaaaaaaaaaaa")) : Hlc::oldest(engine->node().isEmpty() ? QStringLiteral("linux-aaaaaaaaaaaa") : engine->node());
        // The whole local row is taken over, not just its text, since the comparison covers the
        // other fields too.
        if (!c.copied) in.row = local->row;
        const SyncRow remoteRow = in.row;
        ASSERT_TRUE(await(engine->resolveConflict(state, in, *local, SyncEngine::rowHash(local->row), remoteRow)).has_value());

        // The id comes from the record id and the loser's stamp, both of which every device knows.
        // Each device that resolves this conflict reaches the same id, so the copies fall together
        // instead of multiplying.
        const QString copyId = sync::SyncRecordIds::conflictCopy(record, c.remoteWins ? localStamp : in.remoteHlc);
        EXPECT_EQ(exists<store::MemoryEntry>(copyId), c.copied);
        EXPECT_EQ(memoryContent(*container, QStringLiteral("mem")),
                  c.remoteWins ? QString::fromUtf8(c.remote) : QStringLiteral("local text"));
        if (c.copied) {
            // Only the beginning is compared, so anything added after the losing text does not
            // matter here.
            EXPECT_EQ(memoryContent(*container, copyId).value_or(QString()).startsWith(
                          c.remoteWins ? QStringLiteral("local text") : QString::fromUtf8(c.remote)),
                      true);
            ASSERT_EQ(conflicts().size(), 1u);
            EXPECT_EQ(conflicts()[0].kind, SyncConflict::Kind::copy);
            EXPECT_EQ(conflicts()[0].copyEntityId, copyId);
            EXPECT_EQ(conflicts()[0].loserPlatform, c.remoteWins ? QStringLiteral("linux") : QStringLiteral("ios"));
            // The entry names what this device called the record, whichever side won.
            EXPECT_EQ(conflicts()[0].label, QStringLiteral("local text"));
        } else {
            EXPECT_TRUE(conflicts().empty());
        }
        auto after = *await(states->stateChecked(record));
        // The incoming tag is taken whoever wins, because the next write has to go over the
        // version the server now holds.
        EXPECT_EQ(after->etag, QStringLiteral("e2"));
        // An upload remains only in the first row, where the local text won and the server still
        // holds the other one. When the remote text won or both were equal, the server is already
        // up to date.
        EXPECT_EQ(after->pendingOp, c.remoteWins || !c.copied ? SyncRecordState::Op::none : SyncRecordState::Op::upsert);
    }
}

// A local row without a label (a chat with no title) lists the conflict under the incoming row's.
TEST_F(SyncEngineTest, AConflictOfAnUnnamedLocalRowTakesTheIncomingLabel) {
    addMemory(QStringLiteral("mem"), QStringLiteral("local text"));
    auto local = *await(gateway->readChecked(SyncType::memory, QStringLiteral("mem")));
    // Cleared by hand, since a memory takes its label from its content and would not be unnamed
    // otherwise.
    local->label.clear();
    SyncRecordState state(QStringLiteral("rec-mem"), QStringLiteral("memory"));
    state.entityId = QStringLiteral("mem");
    state.etag = QStringLiteral("v1");
    state.pendingOp = SyncRecordState::Op::upsert;
    state.pendingHlc = stamp(start - 500, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    auto in = incoming(SyncType::memory, R"({"id":"mem","content":"remote text","createdAt":1})");
    in.meta.id = state.recordId;
    in.remoteHlc = stamp(start);
    in.meta.hlc = in.remoteHlc.encode();
    ASSERT_TRUE(await(engine->resolveConflict(state, in, *local, SyncEngine::rowHash(local->row), in.row)).has_value());
    ASSERT_EQ(conflicts().size(), 1u);
    EXPECT_EQ(conflicts()[0].label, QStringLiteral("remote text"));
}

// When the losing version cannot be kept, nothing is overwritten and the state stays as it was;
// the record comes back in the next round.
TEST_F(SyncEngineTest, ALoserThatCannotBeCopiedStopsTheResolution) {
    addMemory(QStringLiteral("mem"), QStringLiteral("local text"));
    const auto local = *await(gateway->readChecked(SyncType::memory, QStringLiteral("mem")));
    SyncRecordState state(QStringLiteral("rec-mem"), QStringLiteral("memory"));
    state.entityId = QStringLiteral("mem");
    state.etag = QStringLiteral("v1");
    state.pendingOp = SyncRecordState::Op::upsert;
    state.pendingHlc = stamp(start - 500, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    // Stored beforehand so that there is something to compare with: the end of the test checks
    // that this very state is still there.
    ASSERT_TRUE(await(states->upsertChecked(state)).has_value());
    auto in = incoming(SyncType::memory, R"({"id":"mem","content":"remote text","createdAt":1})");
    in.meta.id = state.recordId;
    // Every read through the gateway fails, so the copy cannot be made. The remote stamp is the
    // later one and would overwrite the local text; the copy has to come first, or that text would
    // be lost.
    gateway->setFetchFault([](const QString &) { return std::optional<QString>(QStringLiteral("disk I/O error")); });
    // Returns without an error although nothing was resolved. One record that has to wait must not
    // stop the others of its round.
    ASSERT_TRUE(await(engine->resolveConflict(state, in, *local, SyncEngine::rowHash(local->row), in.row)).has_value());
    gateway->setFetchFault({});
    EXPECT_EQ(memoryContent(*container, QStringLiteral("mem")), QStringLiteral("local text"));
    EXPECT_EQ(*await(states->stateChecked(state.recordId)), state);
    EXPECT_TRUE(conflicts().empty());
    EXPECT_EQ(engine->conflictCount(), 0);
}

TEST_F(SyncEngineTest, MessageTextsThatExtendOneAnotherMergeAndSettingsOnlyNote) {
    const auto thread = incoming(SyncType::thread, R"({"id":"T","title":"Trip"})");
    ASSERT_TRUE(await(engine->applyIncoming(SyncRecordState(thread.meta.id, QStringLiteral("thread")), thread)).has_value());
    const auto first = incoming(SyncType::message, R"({"id":"m1","threadId":"T","content":"The answer","createdAt":5000})");
    ASSERT_TRUE(await(engine->applyIncoming(SyncRecordState(first.meta.id, QStringLiteral("message")), first)).has_value());
    auto state = *await(states->stateChecked(first.meta.id));
    // Turns the applied message into one with a local edit waiting, older than the version that
    // comes in next.
    state->pendingOp = SyncRecordState::Op::upsert;
    state->pendingHlc = stamp(start - 500, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    const auto local = *await(gateway->readChecked(SyncType::message, QStringLiteral("m1")));

    // The other device streamed more onto the same text: its text, no copy, no entry.
    auto longer = incoming(SyncType::message, R"({"id":"m1","threadId":"T","content":"The answer is 42","createdAt":5000})", true);
    longer.remoteHlc = stamp(start + 100);
    longer.meta.hlc = longer.remoteHlc.encode();
    // "The answer" is the beginning of "The answer is 42", so the longer text holds all of the
    // shorter one and taking it loses nothing.
    ASSERT_TRUE(await(engine->resolveConflict(*state, longer, *local, SyncEngine::rowHash(local->row), longer.row)).has_value());
    EXPECT_TRUE(conflicts().empty());
    EXPECT_EQ((*await(gateway->readChecked(SyncType::message, QStringLiteral("m1"))))->row.at("content"),
              text::SyncJSON::string("The answer is 42"));

    // Texts that diverge: a copy, one entry labelled with the incoming text.
    state = *await(states->stateChecked(first.meta.id));
    state->pendingOp = SyncRecordState::Op::upsert;
    // This time the local stamp is the later one, start + 500 against start + 200, and neither
    // text begins with the other.
    state->pendingHlc = stamp(start + 500, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    // Read again, because the merge above changed the row; the earlier one would give an outdated
    // text and hash.
    const auto now = *await(gateway->readChecked(SyncType::message, QStringLiteral("m1")));
    auto other = incoming(SyncType::message, R"({"id":"m1","threadId":"T","content":"Something else","createdAt":5000})", true);
    other.remoteHlc = stamp(start + 200);
    other.meta.hlc = other.remoteHlc.encode();
    ASSERT_TRUE(await(engine->resolveConflict(*state, other, *now, SyncEngine::rowHash(now->row), other.row)).has_value());
    ASSERT_EQ(conflicts().size(), 1u);
    // A message is listed under the incoming text, unlike the memories above, which keep the name
    // they have on this device.
    EXPECT_EQ(conflicts()[0].label, QStringLiteral("Something else"));
    EXPECT_EQ(conflicts()[0].type, QStringLiteral("message"));

    // A setting: one "newer" entry with the local label, never a copy.
    settings->write(QStringLiteral("appTheme"), QStringLiteral("dark"));
    const auto localSetting = *await(gateway->readChecked(SyncType::setting, QStringLiteral("appTheme")));
    SyncRecordState settingState(QStringLiteral("rec-set"), QStringLiteral("setting"));
    settingState.entityId = QStringLiteral("appTheme");
    settingState.etag = QStringLiteral("v1");
    settingState.pendingHlc = stamp(start - 500, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    // The "id" is there only because incoming() requires one. A setting is known by its key, so
    // the entity id is put right on the next line.
    auto remoteSetting = incoming(SyncType::setting, R"({"id":"x","key":"appTheme","value":"light"})");
    remoteSetting.entityId = QStringLiteral("appTheme");
    ASSERT_TRUE(await(engine->resolveConflict(settingState, remoteSetting, *localSetting, SyncEngine::rowHash(localSetting->row),
                                              remoteSetting.row))
                    .has_value());
    const auto all = conflicts();
    ASSERT_EQ(all.size(), 2u);
    // Searched by kind, so the order in which the store lists its conflicts does not matter.
    const auto newer = std::ranges::find(all, SyncConflict::Kind::newer, &SyncConflict::kind);
    ASSERT_NE(newer, all.end());
    EXPECT_EQ(newer->label, QStringLiteral("appTheme"));
    EXPECT_EQ(newer->copyEntityId, std::nullopt);
    // The remote stamp, start, is later than the pending one at start - 500, so its value is
    // written. The old value is not kept as a copy, because a key can hold only one.
    EXPECT_EQ(settings->read(QStringLiteral("appTheme")), QStringLiteral("light"));
    EXPECT_EQ(engine->conflictCount(), 2);
}

namespace {

const QByteArray k1Key(32, 'a');
const QByteArray k2Key(32, 'b');
// Built from the two keys above it, which must stay defined first: objects at this level are
// initialised in the order they are written.
const sync::SyncKeyring ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});

// A live record as the feed lists it, sealed under the ring's key of keyId.
sync::SyncRemoteRecord sealedRecord(SyncType type, const QString &entityId, const std::string &plain, const Hlc &at,
                                    const QString &etag, const QString &keyId = QStringLiteral("k1")) {
    sync::SyncRemoteRecord r;
    r.type = sync::SyncTypes::wire(type);
    r.id = sync::SyncRecordIds::forEntity(r.type, entityId);
    r.hlc = at.encode();
    r.keyId = keyId;
    r.etag = etag;
    // The seal covers the id, type, schema version 1, key id and stamp set above. Changing any of
    // these in the returned record makes it fail to open, and most of the cases below are built
    // that way.
    r.ciphertext = *sync::SyncRecordCodec::sealToBase64(*ring.recordKey(keyId), r.id, r.type, 1, keyId, r.hlc,
                                                       QByteArray::fromStdString(plain));
    return r;
}

std::string promptText(const char *id, const char *content) {
    // The parts are joined without escaping, so the id and content passed in must not contain
    // quotes or backslashes.
    return std::string(R"({"id":")") + id + R"(","title":"Plan","content":")" + content + R"("})";
}

}  // namespace

// Every way a pulled record is refused before it reaches the store, each stored with its reason
// and none moving this device's clock.
TEST_F(SyncEngineTest, PulledRecordsAreAdmittedOpenedAndCheckedBeforeTheyApply) {
    // Loaded first, because the test compares the clock before and after and there is no clock
    // until then.
    ASSERT_TRUE(await(engine->loadNodeIfNeeded()).has_value());
    const Hlc at = stamp(start - 1000);
    // Far enough ahead that a single refused stamp reaching the clock would be plain to see.
    const Hlc yearAhead = stamp(start + 365LL * 86'400'000);
    using Status = SyncRecordState::Status;
    struct Case {
        const char *name;
        std::function<sync::SyncRemoteRecord()> record;
        Status status;
        std::optional<QString> lastError;
        bool unverified;
    };
    auto base = [&](const char *id) { return sealedRecord(SyncType::prompt, QString::fromLatin1(id), promptText(id, "x"), at, "e1"); };
    // Replaces the envelope with chosen bytes and leaves the clear fields alone, to reach the
    // checks made before any key is used.
    auto envelope = [&](const char *id, QByteArray bytes) {
        auto r = base(id);
        r.ciphertext = QString::fromLatin1(bytes.toBase64());
        return r;
    };
    // The first five cases alter one part of a correctly sealed record, and the seal fails for
    // each in the same way. The further ones fail at a check of their own: length, Base64, version
    // byte, or the id inside the plaintext. The last five are not counted as unverified, except
    // the stamp that does not parse: they may be valid for another build.
    const Case cases[] = {
        {"stamp changed", [&] { auto r = base("p1"); r.hlc = yearAhead.encode(); return r; }, Status::unverified, "TAG_MISMATCH", true},
        {"type changed", [&] { auto r = base("p2"); r.type = QStringLiteral("agent"); return r; }, Status::unverified, "TAG_MISMATCH", true},
        {"key id changed", [&] { auto r = base("p3"); r.keyId = QStringLiteral("k2"); return r; }, Status::unverified, "TAG_MISMATCH", true},
        {"schema changed", [&] { auto r = base("p4"); r.schemaVersion = 0; return r; }, Status::unverified, "TAG_MISMATCH", true},
        {"ciphertext of another record", [&] { auto r = base("p5"); r.ciphertext = base("p6").ciphertext; return r; }, Status::unverified, "TAG_MISMATCH", true},
        {"empty plaintext, 41 bytes", [&] {
             // Sealed correctly with nothing inside, which gives the shortest envelope that passes
             // the length check: 41 bytes, where the next case has 40. It opens, and fails only
             // because an empty plaintext names no entity.
             auto r = base("p7");
             r.ciphertext = *sync::SyncRecordCodec::sealToBase64(*ring.recordKey("k1"), r.id, r.type, 1, r.keyId, r.hlc, {});
             EXPECT_EQ(QByteArray::fromBase64(r.ciphertext->toLatin1()).size(), 41);
             return r;
         }, Status::unverified, "ID_MISMATCH", true},
        {"40 bytes", [&] { return envelope("p8", QByteArray(1, '\x01') + QByteArray(39, 'n')); }, Status::unverified, "TOO_SHORT", true},
        {"no ciphertext", [&] { auto r = base("p9"); r.ciphertext.reset(); return r; }, Status::unverified, "TOO_SHORT", true},
        {"not Base64", [&] { auto r = base("p10"); r.ciphertext = QStringLiteral("!!!!"); return r; }, Status::unverified, "BAD_BASE64", true},
        {"version 2", [&] { return envelope("p11", QByteArray(1, '\x02') + QByteArray(60, 'n')); }, Status::unverified, "BAD_VERSION", true},
        {"names another entity", [&] {
             // The seal is right for p12, but the plaintext names "other". A correct seal alone is
             // not enough; the entity inside must be the one the record id was made from.
             auto r = sealedRecord(SyncType::prompt, QStringLiteral("p12"), promptText("other", "x"), at, "e1");
             return r;
         }, Status::unverified, "ID_MISMATCH", true},
        {"plaintext not an object", [&] { return sealedRecord(SyncType::prompt, QStringLiteral("p13"), "[1]", at, "e1"); }, Status::unverified, "ID_MISMATCH", true},
        {"stamp does not parse", [&] { auto r = base("p14"); r.hlc = QStringLiteral("soon"); return r; }, Status::unverified, std::nullopt, true},
        {"unknown type", [&] { auto r = base("p15"); r.type = QStringLiteral("widget"); return r; }, Status::foreign, std::nullopt, false},
        {"key id of another form", [&] { auto r = base("p16"); r.keyId = QStringLiteral("key1"); return r; }, Status::foreign, std::nullopt, false},
        {"unknown tombstone type", [&] { auto r = base("p17"); r.type = QStringLiteral("widget"); r.deleted = true; r.ciphertext.reset(); return r; }, Status::foreign, std::nullopt, false},
        {"newer schema", [&] { auto r = base("p18"); r.schemaVersion = 2; return r; }, Status::unsupported, std::nullopt, false},
    };
    const auto clockBefore = engine->hlcClock()->state();
    int unverified = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built once and kept, since the checks below compare the state with the very record that
        // was handed over.
        const auto record = c.record();
        ASSERT_TRUE(await(engine->applyRemote(record, ring, false)).has_value());
        const auto state = *await(states->stateChecked(record.id));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->status, c.status);
        EXPECT_FALSE(state->applied);
        // A tampered record's tag is taken, so the next write goes over it; one that may be a
        // later version this device cannot read yet (another key, schema or type) leaves the
        // version held as it stands, no tag or stamp of it taken.
        EXPECT_EQ(state->etag, c.unverified ? std::optional<QString>(record.etag) : std::nullopt);
        EXPECT_FALSE(state->hlc);
        EXPECT_EQ(state->lastError, c.lastError);
        if (c.status == Status::foreign) {
            EXPECT_EQ(state->type, record.type);
        }
        // Adds one for a case that counts as unverified and nothing for the others, so the
        // engine's total is checked after each record.
        unverified += c.unverified;
        EXPECT_EQ(engine->unverified(), unverified);
    }
    EXPECT_EQ(engine->hlcClock()->state(), clockBefore);  // no refused stamp moved the clock
    EXPECT_FALSE(engine->hlcClock()->skewDetected());
    EXPECT_FALSE(engine->keyChanged());
    // Includes p6, whose ciphertext was lent to another record, and "other", which was named only
    // inside a plaintext: neither may appear.
    for (const char *id : {"p1", "p2", "p5", "p6", "p7", "p12", "other"}) EXPECT_FALSE(exists<store::SavedPrompt>(QString::fromLatin1(id)));

    // A key the ring does not hold: no tag check, the ring must change.
    auto unknownKey = base("p19");
    // "k3" has the form of the known key ids but is not in the ring, so the key may simply be
    // newer than this ring. "key1" above has another form, which makes the record foreign and does
    // not report a changed key.
    unknownKey.keyId = QStringLiteral("k3");
    ASSERT_TRUE(await(engine->applyRemote(unknownKey, ring, false)).has_value());
    EXPECT_EQ((*await(states->stateChecked(unknownKey.id)))->status, Status::unreadableKey);
    EXPECT_TRUE(engine->keyChanged());

    // A category not chosen keeps the record unapplied until it is fetched again.
    categories.remove(sync::SyncCategory::agents);
    const auto heldBack = base("p20");
    ASSERT_TRUE(await(engine->applyRemote(heldBack, ring, false)).has_value());
    auto held = *await(states->stateChecked(heldBack.id));
    // The status is ok because nothing is wrong with the record; applied alone says that it is not
    // in the library.
    EXPECT_EQ(held->status, Status::ok);
    EXPECT_FALSE(held->applied);
    EXPECT_FALSE(held->hlc) << "nothing opened vouches for its stamp";
    EXPECT_FALSE(exists<store::SavedPrompt>(QStringLiteral("p20")));
    categories.insert(sync::SyncCategory::agents);
    // The same record again, now passed as forced and with its category chosen, is opened and
    // applied.
    ASSERT_TRUE(await(engine->applyRemote(heldBack, ring, true)).has_value());
    EXPECT_TRUE(exists<store::SavedPrompt>(QStringLiteral("p20")));
    EXPECT_TRUE((*await(states->stateChecked(heldBack.id)))->applied);

    // An accepted record's stamp moves the clock past it.
    const Hlc ahead = stamp(start + 60'000);
    ASSERT_TRUE(await(engine->applyRemote(sealedRecord(SyncType::prompt, "p21", promptText("p21", "y"), ahead, "e1"), ring, false)).has_value());
    // The manual clock still stands at start, so a reading of a minute later can only have come
    // from the record's stamp.
    EXPECT_GT(engine->hlcClock()->state().first, start + 59'999);
}

// A record first met in a form whose type this build does not know has a state under that type
// text. Served later as a type it knows, every exit types the state so, so the fetch of unapplied
// records (which asks by type) meets it, and a deletion is judged as one of that type; a state of
// a known type met in an unknown one keeps its own.
TEST_F(SyncEngineTest, AStateFirstMetInAnUnknownTypeTakesTheTypeLaterServed) {
    ASSERT_TRUE(await(engine->loadNodeIfNeeded()).has_value());
    using Status = SyncRecordState::Status;
    const Hlc at = stamp(start - 1000);
    auto base = [&](const char *id) { return sealedRecord(SyncType::prompt, QString::fromLatin1(id), promptText(id, "x"), at, "e1"); };
    struct Case {
        const char *name;
        // Turns the good record into the form in which it is served the second time, after its
        // first visit under an unknown type.
        std::function<sync::SyncRemoteRecord(sync::SyncRemoteRecord)> served;
        std::optional<Status> status;  // none: as it stood
        bool listed;                   // among the unapplied prompts
        bool deleted = false;
        bool categoryOff = false;
    };
    // In "envelope rejected" the record names k2, which the ring holds, but was sealed under k1:
    // it fails at the seal, while k3 fails for want of a key. With its category off the record is
    // not judged at all, so no status is expected.
    const Case cases[] = {
        {"under a key the ring lacks", [](auto r) { r.keyId = QStringLiteral("k3"); return r; }, Status::unreadableKey, true},
        {"of a newer schema", [](auto r) { r.schemaVersion = 2; return r; }, Status::unsupported, true},
        {"stamp does not parse", [](auto r) { r.hlc = QStringLiteral("soon"); return r; }, Status::unverified, true},
        {"envelope rejected", [](auto r) { r.keyId = QStringLiteral("k2"); return r; }, Status::unverified, true},
        {"category off", [](auto r) { return r; }, std::nullopt, true, false, true},
        {"deleted", [&](auto r) { return tombstone(r.id, SyncType::prompt, at); }, Status::ok, false, true},
        {"opened", [](auto r) { return r; }, Status::ok, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name, with hyphens for spaces, serves as the entity id, so each case has a
        // record and a state of its own.
        const QString entity = QString::fromLatin1(c.name).replace(u' ', u'-');
        auto record = base(entity.toLatin1().constData());
        auto foreign = record;
        foreign.type = QStringLiteral("widget");
        // A tag different from the one served next, so that the second visit is not passed over as
        // already known.
        foreign.etag = QStringLiteral("e0");
        ASSERT_TRUE(await(engine->applyRemote(foreign, ring, false)).has_value());
        ASSERT_EQ((*await(states->stateChecked(record.id)))->type, QStringLiteral("widget"));
        if (c.categoryOff) categories.remove(sync::SyncCategory::agents);
        ASSERT_TRUE(await(engine->applyRemote(c.served(record), ring, false)).has_value());
        // Put back for all cases; inserting a category that is already in the set changes nothing.
        categories.insert(sync::SyncCategory::agents);
        const auto state = *await(states->stateChecked(record.id));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->type, QStringLiteral("prompt"));
        if (c.status) EXPECT_EQ(state->status, *c.status);
        EXPECT_EQ(state->deleted, c.deleted);
        const auto unapplied = *await(states->unappliedChecked({QStringLiteral("prompt")}));
        // The list is asked for by type, so a state still typed "widget" would be missing from it
        // and never be fetched again. The deleted and the applied record are finished and must not
        // be listed.
        EXPECT_EQ(std::ranges::count(unapplied, record.id, &SyncRecordState::recordId), c.listed ? 1 : 0);
    }
    // Known here, then served as an unknown type: the type it was known by stays.
    const auto known = base("known");
    ASSERT_TRUE(await(engine->applyRemote(known, ring, false)).has_value());
    auto unknown = known;
    unknown.type = QStringLiteral("widget");
    unknown.etag = QStringLiteral("e9");
    ASSERT_TRUE(await(engine->applyRemote(unknown, ring, false)).has_value());
    const auto kept = *await(states->stateChecked(known.id));
    // The opposite direction: a known type is not replaced by an unknown one, or the entity
    // applied here could no longer be found by its type. The status does change.
    EXPECT_EQ(kept->type, QStringLiteral("prompt"));
    EXPECT_EQ(kept->status, Status::foreign);
}

TEST_F(SyncEngineTest, OlderStampsTakeOnlyTheTagAndAreWrittenOverEqualOnesMoveOnlyTheTag) {
    auto content = [&](const QString &id) {
        auto row = await(gateway->readChecked(SyncType::prompt, id));
        return row && *row ? SyncRowRead::string("content", (*row)->row).value_or(QString()) : QString();
    };
    const auto newer = sealedRecord(SyncType::prompt, "p", promptText("p", "second"), stamp(start + 2000), "e2");
    ASSERT_TRUE(await(engine->applyRemote(newer, ring, false)).has_value());
    EXPECT_EQ(content("p"), QStringLiteral("second"));
    const auto appliedState = *await(states->stateChecked(newer.id));

    // The same page again: the tag is known, nothing is written.
    clock->advance(std::chrono::milliseconds(5000));
    ASSERT_TRUE(await(engine->applyRemote(newer, ring, false)).has_value());
    EXPECT_EQ(*await(states->stateChecked(newer.id)), appliedState);

    // Older: its tag is taken for the next write, which sends the version held here again.
    const auto older = sealedRecord(SyncType::prompt, "p", promptText("p", "first"), stamp(start + 1000), "e1");
    ASSERT_TRUE(await(engine->applyRemote(older, ring, false)).has_value());
    EXPECT_EQ(engine->replays(), 1);
    // The older version's content is not used, although its seal is valid; the stamp decides.
    EXPECT_EQ(content("p"), QStringLiteral("second"));
    const auto resent = *await(states->stateChecked(newer.id));
    EXPECT_EQ(resent->etag, QStringLiteral("e1"));
    // The stamp stays that of the version held here, and the pending write uses it too. The
    // version is sent again as what it is, not as a new edit that could beat a real one made
    // elsewhere.
    EXPECT_EQ(resent->hlc, appliedState->hlc);
    EXPECT_EQ(resent->pendingOp, SyncRecordState::Op::upsert);
    EXPECT_EQ(resent->pendingHlc, appliedState->hlc);
    EXPECT_EQ(resent->syncedHash, appliedState->syncedHash);

    // Re-sealed under k2 with the same stamp (the same version written again elsewhere): only the
    // tag and the key id move, and this device need not write it again.
    const auto resealed = sealedRecord(SyncType::prompt, "p", promptText("p", "second"), stamp(start + 2000), "e3", "k2");
    ASSERT_TRUE(await(engine->applyRemote(resealed, ring, false)).has_value());
    auto moved = *await(states->stateChecked(newer.id));
    EXPECT_EQ(moved->etag, QStringLiteral("e3"));
    EXPECT_EQ(moved->keyId, QStringLiteral("k2"));
    EXPECT_EQ(moved->syncedHash, appliedState->syncedHash);
    // The same stamp means the server holds this version again, so the write made pending by the
    // older one is no longer needed.
    EXPECT_EQ(moved->pendingOp, SyncRecordState::Op::none);

    // Fetched for a refused write, the older one is no data either.
    ASSERT_TRUE(await(engine->applyRemote(older, ring, true)).has_value());
    EXPECT_EQ(engine->replays(), 2);
    EXPECT_EQ(content("p"), QStringLiteral("second"));
    EXPECT_EQ((*await(states->stateChecked(newer.id)))->etag, QStringLiteral("e1"));
}

// A deletion carrying its writer's seal is judged as a live record is: its stamp reaches the clock.
// One with a seal that does not open for it (another record's, another stamp's, under a key this
// device lacks) is refused and deletes nothing; only one with no seal at all, as an older build
// sends, is the server's word alone: held under the stamp it came with, as every device holds it,
// which never reaches the clock.
TEST_F(SyncEngineTest, ASealedDeletionsStampReachesTheClockAndOneWhoseSealFailsDeletesNothing) {
    ASSERT_TRUE(await(engine->loadNodeIfNeeded()).has_value());
    // The seal is made for sealedFor and sealedMs, while the record is served under its own id and
    // ms. When the pairs agree the deletion is valid; each refused case below makes one of them
    // differ or names a missing key.
    const auto sealedDeletion = [&](const char *entity, const QString &sealedFor, qint64 ms, qint64 sealedMs) {
        auto r = tombstone(sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QString::fromLatin1(entity)), SyncType::prompt,
                           stamp(ms));
        r.ciphertext = *sync::SyncRecordCodec::sealDeletionToBase64(*ring.recordKey(r.keyId), sealedFor, r.keyId, stamp(sealedMs).encode());
        return r;
    };
    const auto idOf = [](const char *entity) { return sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QString::fromLatin1(entity)); };
    const qint64 ahead = start + 2LL * 86'400'000;
    const auto clockBefore = engine->hlcClock()->state();
    struct Row {
        const char *entity;
        sync::SyncRemoteRecord record;
        SyncRecordState::Status status;
    };
    // The key id is changed after sealing. With no such key in the ring the seal cannot be
    // checked, which gives a status of its own and not the one for a failed seal.
    auto unknownKey = sealedDeletion("u", idOf("u"), ahead, ahead);
    unknownKey.keyId = QStringLiteral("k9");
    // The first carries a seal made for another record, the second was sealed for 30 seconds after
    // start and is served as 60 seconds after. Using the served stamp without checking it would
    // let it be moved at will.
    const std::vector<Row> refused{
        {"p", sealedDeletion("p", QStringLiteral("another-record"), ahead, ahead), SyncRecordState::Status::unverified},
        {"r", sealedDeletion("r", idOf("r"), start + 60'000, start + 30'000), SyncRecordState::Status::unverified},
        {"u", unknownKey, SyncRecordState::Status::unreadableKey},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.entity);
        // The prompt exists before the deletion arrives, so that a deletion wrongly carried out
        // would be seen.
        context->insert(store::SavedPrompt::make(QString::fromLatin1(row.entity), QStringLiteral("Plan"), QStringLiteral("kept"),
                                                 QStringList{}, QString(), qint64(0), std::nullopt, store::fromMicroseconds(start * 1000)));
        ASSERT_TRUE(context->save().has_value());
        ASSERT_TRUE(await(engine->applyRemote(row.record, ring, false)).has_value());
        EXPECT_EQ(engine->hlcClock()->state(), clockBefore);
        EXPECT_TRUE(exists<store::SavedPrompt>(QString::fromLatin1(row.entity)));
        const auto kept = *await(states->stateChecked(row.record.id));
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->deleted);
        EXPECT_EQ(kept->status, row.status);
    }
    // A refused deletion must also not be remembered as one to be dealt with later.
    EXPECT_TRUE(await(states->heldDeletions()).empty());

    const auto unsealed = tombstone(idOf("p2"), SyncType::prompt, stamp(ahead));
    ASSERT_TRUE(await(engine->applyRemote(unsealed, ring, false)).has_value());
    // Two days ahead, it would push all later stamps of this device forward if it reached the
    // clock. The state keeps it, the clock does not.
    EXPECT_EQ(engine->hlcClock()->state(), clockBefore);
    const auto heldAhead = *await(states->stateChecked(unsealed.id));
    ASSERT_TRUE(heldAhead && heldAhead->deleted);
    EXPECT_EQ(heldAhead->hlc, stamp(ahead).encode());

    const auto sealed = sealedDeletion("q", idOf("q"), start + 60'000, start + 60'000);
    ASSERT_TRUE(await(engine->applyRemote(sealed, ring, false)).has_value());
    // Exactly the sealed stamp, since the manual clock is a minute behind it.
    EXPECT_EQ(engine->hlcClock()->state().first, start + 60'000);
    EXPECT_EQ((*await(states->stateChecked(sealed.id)))->hlc, sealed.hlc);
}

// A deletion without a seal is known by the version it took here, and by the stamps it was
// served under: a version written over it (a restore on another device) supersedes it whatever
// the two stamps, even one forged ten years ahead; served again under its stamp it is a replay
// of what the restore went over; a later deletion of the restored version takes it; and no
// unsealed stamp moves the clock.
TEST_F(SyncEngineTest, AVersionWrittenOverADeletionWithoutASealSupersedesItWhateverItsStamp) {
    ASSERT_TRUE(await(engine->loadNodeIfNeeded()).has_value());
    const QString id = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p"));
    const auto clockBefore = engine->hlcClock()->state();
    const QString other = QStringLiteral("linux-cccccccccccc");
    // p as every device held it, then a deletion without a seal far ahead.
    const Hlc made = stamp(start - 5000);
    const sync::SyncVersion madeVersion = sync::SyncVersion().writtenBy(made.node, made);
    // Makes a prompt that carries its version inside the sealed plaintext under "supersedes". The
    // record's stamp is taken from the version itself, because the member is accepted only for the
    // stamp it names.
    const auto version = [&](const sync::SyncVersion &v, const char *content, const char *etag) {
        const std::string member = v.json().canonicalString();
        return sealedRecord(SyncType::prompt, QStringLiteral("p"),
                            std::string(R"({"content":")") + content + R"(","id":"p","supersedes":)" + member + R"(,"title":"Plan"})",
                            *Hlc::parse(v.stamp()), QString::fromLatin1(etag));
    };
    ASSERT_TRUE(await(engine->applyRemote(version(madeVersion, "v1", "e1"), ring, false)).has_value());
    // 3653 days, or 315,619,200,000 ms. The LL suffix is needed because the product does not fit
    // 32 bits.
    const qint64 tenYears = 3653LL * 86'400'000;
    auto forged = tombstone(id, SyncType::prompt, stamp(start + tenYears));
    forged.etag = QStringLiteral("gone-1");
    ASSERT_TRUE(await(engine->applyRemote(forged, ring, false)).has_value());
    EXPECT_FALSE(exists<store::SavedPrompt>(QStringLiteral("p")));
    const auto held = *await(states->stateChecked(id));
    ASSERT_TRUE(held && held->deleted);
    // Its stamp is kept as served, ten years ahead, because the same deletion must be recognised
    // when it comes again. What may supersede it is decided by the version it took.
    EXPECT_EQ(held->hlc, forged.hlc) << "held under the stamp it came with";

    // Restored on another device, which took the same deletion (served to it under another stamp
    // and tag): its version names what the deletion took, not a stamp the server gave.
    const auto servedThere = syncengine::SyncJudgement::asHeld(
        SyncJudgement::Held{SyncJudgement::Held::Kind::live, madeVersion.describing(made.encode()), made}, 
        SyncJudgement::Served{true, stamp(start + 60'000), std::nullopt, true, stamp(start + 60'000).encode()});
    // Stamped one second after start, years before the forged deletion, so a plain comparison of
    // stamps would reject this restore.
    const auto restore = servedThere.writtenBy(other, Hlc{start + 1000, 0, other});
    ASSERT_TRUE(await(engine->applyRemote(version(restore, "back", "e2"), ring, false)).has_value());
    EXPECT_TRUE(exists<store::SavedPrompt>(QStringLiteral("p"))) << "the restore supersedes the deletion it undid";
    // Had the restore been judged by its stamp it would have been counted as a replay.
    EXPECT_EQ(engine->replays(), 0);

    // The deletion served again under the stamp it came with here: a replay, the restore stands.
    forged.etag = QStringLiteral("gone-1b");
    ASSERT_TRUE(await(engine->applyRemote(forged, ring, false)).has_value());
    EXPECT_TRUE(exists<store::SavedPrompt>(QStringLiteral("p")));
    EXPECT_EQ(engine->replays(), 1);
    const auto afterReplay = *await(states->stateChecked(id));
    EXPECT_EQ(afterReplay->etag, QStringLiteral("gone-1b")) << "its tag taken for the next write";
    EXPECT_EQ(afterReplay->pendingOp, SyncRecordState::Op::upsert) << "the restore written again over it";

    // A later deletion without a seal, of the restored version: taken.
    auto later = tombstone(id, SyncType::prompt, stamp(start + 2000));
    later.etag = QStringLiteral("gone-2");
    ASSERT_TRUE(await(engine->applyRemote(later, ring, false)).has_value());
    EXPECT_FALSE(exists<store::SavedPrompt>(QStringLiteral("p")));
    EXPECT_EQ(engine->hlcClock()->state().first, start + 1000) << "only the sealed stamps reached the clock";
    (void)clockBefore;
}

// What an opened record does to the entity this device holds: the local side of each case.
TEST_F(SyncEngineTest, AnOpenedRecordMeetsWhatThisDeviceHolds) {
    ASSERT_TRUE(await(engine->loadNodeIfNeeded()).has_value());
    // Deletes through the library alone, so the sync state still says the prompt is applied. The
    // engine has to notice the missing entity by itself.
    auto dropPrompt = [&](const QString &id) {
        auto rows = context->fetch(store::FetchDescriptor<store::SavedPrompt>(store::Predicate::equal(QStringLiteral("id"), id)));
        ASSERT_TRUE(rows && rows->size() == 1);
        context->remove(rows->front());
        ASSERT_TRUE(context->save().has_value());
    };

    // Deleted here after it synced, with no deletion recorded: the deletion is made pending and wins.
    const auto first = sealedRecord(SyncType::prompt, "gone", promptText("gone", "a"), stamp(start), "e1");
    ASSERT_TRUE(await(engine->applyRemote(first, ring, false)).has_value());
    dropPrompt(QStringLiteral("gone"));
    const auto edit = sealedRecord(SyncType::prompt, "gone", promptText("gone", "b"), stamp(start + 10), "e2");
    // The entity is gone while its state says it was synced, and the engine reads that as a
    // deletion made here. It records the deletion and does not let the edit bring the prompt back.
    ASSERT_TRUE(await(engine->applyRemote(edit, ring, false)).has_value());
    auto pendingDelete = *await(states->stateChecked(edit.id));
    EXPECT_EQ(pendingDelete->pendingOp, SyncRecordState::Op::remove);
    // The tag and stamp are those of the edit, as the pending delete will be written over that
    // version.
    EXPECT_EQ(pendingDelete->etag, QStringLiteral("e2"));
    EXPECT_EQ(pendingDelete->hlc, edit.hlc);
    // The clock stands at start, behind the edit at start + 10. The new stamp is still later,
    // because the edit's stamp moved the clock before the deletion was stamped.
    EXPECT_GT(*Hlc::parse(*pendingDelete->pendingHlc), stamp(start + 10));
    EXPECT_FALSE(exists<store::SavedPrompt>(QStringLiteral("gone")));

    // A record older than the pending delete is dropped; a newer one restores the entity.
    const auto stale = sealedRecord(SyncType::prompt, "gone", promptText("gone", "c"), stamp(start + 5), "e3");  // older than the delete: forced past the replay rule
    ASSERT_TRUE(await(engine->applyRemote(stale, ring, true)).has_value());
    EXPECT_EQ((*await(states->stateChecked(edit.id)))->pendingOp, SyncRecordState::Op::remove);
    // The stale record's tag is taken even though its content is dropped, so that the delete can
    // be written over what the server holds.
    EXPECT_EQ((*await(states->stateChecked(edit.id)))->etag, QStringLiteral("e3"));
    EXPECT_FALSE(exists<store::SavedPrompt>(QStringLiteral("gone")));
    // Well after the pending delete, which was stamped near start + 10, so this edit is the later
    // decision and wins.
    const auto restore = sealedRecord(SyncType::prompt, "gone", promptText("gone", "d"), stamp(start + 10'000), "e4");
    ASSERT_TRUE(await(engine->applyRemote(restore, ring, false)).has_value());
    EXPECT_TRUE(exists<store::SavedPrompt>(QStringLiteral("gone")));
    auto restored = *await(states->stateChecked(edit.id));
    EXPECT_EQ(restored->pendingOp, SyncRecordState::Op::none);
    EXPECT_TRUE(restored->applied);
    ASSERT_EQ(conflicts().size(), 1u);
    EXPECT_EQ(conflicts()[0].kind, SyncConflict::Kind::restored);
    EXPECT_EQ(conflicts()[0].loserPlatform, QStringLiteral("ios"));

    // One id made on both devices: never straight to the store, the loser is kept as a copy.
    auto local = store::SavedPrompt::make(QStringLiteral("both"), QStringLiteral("Mine"), QStringLiteral("local"), QStringList{},
                                          QString(), qint64(0), std::nullopt, store::fromMicroseconds(start * 1000));
    context->insert(local);
    ASSERT_TRUE(context->save().has_value());
    const auto theirs = sealedRecord(SyncType::prompt, "both", promptText("both", "remote"), stamp(start + 20'000), "e1");
    // The local prompt has no stamp of its own, so the incoming text wins and the local one moves
    // into the copy.
    ASSERT_TRUE(await(engine->applyRemote(theirs, ring, false)).has_value());
    const auto all = conflicts();
    ASSERT_EQ(all.size(), 2u);
    const auto copy = std::find_if(all.begin(), all.end(), [](const SyncConflict &c) { return c.kind == SyncConflict::Kind::copy; });
    ASSERT_NE(copy, all.end());
    ASSERT_TRUE(copy->copyEntityId);
    EXPECT_TRUE(exists<store::SavedPrompt>(*copy->copyEntityId));

    // The same content as the entity holds: only the state moves, a pending upsert is cleared.
    const auto same = sealedRecord(SyncType::prompt, "both", promptText("both", "remote"), stamp(start + 30'000), "e9");
    auto before = *await(states->stateChecked(same.id));
    // Imitates an upload still waiting for the content both sides have. With the server already
    // holding it, the upload would achieve nothing and is dropped.
    before->pendingOp = SyncRecordState::Op::upsert;
    before->pendingHlc = stamp(start + 25'000, QStringLiteral("linux-aaaaaaaaaaaa")).encode();
    before->pendingHash = before->syncedHash;
    ASSERT_TRUE(await(states->upsertChecked(*before)).has_value());
    ASSERT_TRUE(await(engine->applyRemote(same, ring, false)).has_value());
    auto after = *await(states->stateChecked(same.id));
    EXPECT_EQ(after->pendingOp, SyncRecordState::Op::none);
    EXPECT_EQ(after->etag, QStringLiteral("e9"));
    // Content did not change, but the state is brought up to date with the tag just served and
    // with the hash of the row as it stands.
    EXPECT_EQ(after->syncedHash, hashOf(SyncType::prompt, QStringLiteral("both")));
}

// A record listed again in the next page, newer (written again while the feed was read): that
// page is decided on the state the page before wrote, whose write may still be on its way, so
// the newer version applies over the first with no conflict.
TEST_F(SyncEngineTest, ARecordInTwoPagesIsDecidedOnTheStateThePageBeforeWrote) {
    auto feed = std::make_shared<test::MemorySyncFeed>();
    sync::SyncChangesPage first;
    // The first page holds p and q, the second holds p again with a later stamp and another tag.
    first.records = {sealedRecord(SyncType::prompt, "p", promptText("p", "first"), stamp(start + 1000), "e1"),
                     sealedRecord(SyncType::prompt, "q", promptText("q", "other"), stamp(start + 1000), "e1")};
    first.nextCursor = QStringLiteral("1");
    first.hasMore = true;
    sync::SyncChangesPage second;
    second.records = {sealedRecord(SyncType::prompt, "p", promptText("p", "second"), stamp(start + 2000), "e2")};
    second.nextCursor = QStringLiteral("2");
    feed->pages = {first, second};
    // A separate engine, because the fixture's has neither a feed nor a ring and pull needs both.
    SyncEngine pulling(
        feed, *states, *gateway, [] { return std::optional<sync::SyncKeyring>(ring); }, [this] { return categories; }, clock,
        SyncTexts{QStringLiteral("(conflict)")}, [](std::stop_token) -> QCoro::Task<void> { co_return; },
        [] { return QStringLiteral("linux-aaaaaaaaaaaa"); });

    const auto pulled = await(pulling.pull(ring));
    ASSERT_TRUE(pulled.has_value()) << pulled.error().message.toStdString();
    // Counts records handled, two from the first page and one from the second, so p counts twice.
    EXPECT_EQ(*pulled, 3);
    // If the second page were decided without the state from the first, p would look like an
    // entity made here on its own, and the newer text would be taken for a conflict.
    EXPECT_TRUE(conflicts().empty());
    auto ctx = std::move(*container->makeContext());
    const auto rows = *ctx->fetch(store::FetchDescriptor<store::SavedPrompt>());
    // Exactly p and q: a third row would be a conflict copy.
    ASSERT_EQ(rows.size(), 2u);
    const auto state = *await(states->stateChecked(second.records.front().id));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->etag, QStringLiteral("e2"));
    EXPECT_TRUE(state->applied);
    EXPECT_EQ(state->pendingOp, SyncRecordState::Op::none);
    // Belongs to the second version. A hash left from the first would make the next scan upload a
    // prompt that nobody edited.
    EXPECT_EQ(state->syncedHash, hashOf(SyncType::prompt, QStringLiteral("p")));
    const auto p = std::find_if(rows.begin(), rows.end(), [](const auto &row) { return row->id() == QStringLiteral("p"); });
    ASSERT_NE(p, rows.end());
    EXPECT_EQ((*p)->content(), QStringLiteral("second"));
    // The cursor of the last page, so the next pull goes on from there and does not read these
    // pages again.
    EXPECT_EQ(*await(states->metaChecked(SyncMetaKey::cursor)), QStringLiteral("2"));
}
