// Keys and the server's word around them, over the reference account server: a version held
// under an older key by a device that wrote it or met it, while another keeps the new key alone;
// a conflict copy made in a cycle stopped by a key it lacks; a message closed with its text whose
// next version comes under a key its device lacks; a deletion the server keeps without its seal.
#include "syncenginerows.h"

namespace {

using namespace std::chrono_literals;

constexpr qint64 minuteMs = 60'000;
constexpr qint64 hourMs = 60 * minuteMs;
constexpr qint64 dayMs = 24 * hourMs;

class KeyRows : public SyncEngineRows {
protected:
    static sync::SyncKeyring bothKeys() {
        return *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    }
    void putBundleOf(const QString &keyId) {
        const auto bundle = await(a->api->getKeyBundle());
        (void)await(a->api->putKeyBundle(keyId, QStringLiteral("AQIE"), bundle ? std::optional(bundle->etag) : std::nullopt));
    }
    // A cycle as the sync service runs it: once it is done with more than one key and nothing
    // held under an older one, the ring keeps the current key alone and the device syncs again.
    static SyncCycleResult serviceCycle(Device &d) {
        auto result = d.cycle();
        if (result.outcome.kind != SyncOutcome::Kind::done || d.ring->keyIds().size() < 2) return result;
        const auto older = await(d.states->onOlderKeyChecked(d.ring->current()));
        if (!older || !older->empty()) return result;
        d.ring = d.ring->withOnlyCurrent();
        return d.cycle();
    }
    // d changes the key as the sync service does: the new key current and the bundle under it,
    // what d holds sealed again under it and a cycle, up to five times, and once nothing is left
    // under the old key, the ring and the bundle keep the new key alone.
    void rotate(Device &d) {
        d.ring = bothKeys();
        putBundleOf(QStringLiteral("k2"));
        for (int pass = 0; pass < 5; ++pass) {
            const auto moved = await(d.engine->migrateToCurrentKey());
            ASSERT_TRUE(moved.has_value());
            d.cycle();
            if (*moved == 0 && !holdsOlderKey(d)) {
                d.ring = d.ring->withOnlyCurrent();
                putBundleOf(QStringLiteral("k2"));
                return;
            }
        }
    }
    // d's user enters the new phrase: its ring keeps the keys it held beside the bundle's, and it
    // fetches the records that waited for a key, as joining again does.
    static void takeKey(Device &d) {
        d.ring = bothKeys();
        std::vector<SyncType> types(sync::SyncTypes::allCases.begin(), sync::SyncTypes::allCases.end());
        ASSERT_TRUE(await(d.engine->fetchUnapplied(types)).has_value());
    }
    static bool holdsOlderKey(Device &d) {
        const auto older = await(d.states->onOlderKeyChecked(QStringLiteral("k2")));
        return !older || !older->empty();
    }
    void holdBack(const Key &k) { hostile("hold", {{"recordId", k.recordId().toStdString()}}); }
    void release(const Key &k) { hostile("release", {{"recordId", k.recordId().toStdString()}}); }
};

// What a row varies: the record, how its newest version is kept from the device that changes
// the key while it does, whether the device that wrote it still syncs after, and the writer's
// clock against the others.
struct KeyRow {
    const char *name;
    SyncType type;
    enum Kept { outOfTheFeed, unreadable } kept = outOfTheFeed;
    bool writerLeaves = false;
    qint64 skewMs = 0;
};
void PrintTo(const KeyRow &row, std::ostream *out) { *out << row.name; }

class AVersionUnderTheOldKey : public KeyRows, public ::testing::WithParamInterface<KeyRow> {};

// A, B and C sync on k1. C adds k under k1, which the server keeps from A while A changes the
// key (out of its feed, or in a form A cannot read): A seals again all it holds, holds nothing
// under k1 and keeps the new key alone. B and C take the new key beside the old; B meets k, or
// C alone holds it. k's version under k1 reaches A only if a device holding it writes it again
// under the new key: then every device shows it and holds nothing under k1, so each may keep
// the new key alone.
TEST_P(AVersionUnderTheOldKey, ReachesTheDeviceThatKeptTheNewKeyAlone) {
    const KeyRow &row = GetParam();
    const Key k = row.type == SyncType::message ? message(1) : Key{row.type, QStringLiteral("k"), {}};
    Device &cc = third();
    cc.clock->setMs(cc.clock->nowMs() + row.skewMs);
    if (k.type == SyncType::message) makeChat(*a, 1);
    settle({a.get(), b.get(), &cc}, 1);

    cc.clock->advance(3s);
    put(cc, k, QStringLiteral("two"));
    note(cc);
    ASSERT_EQ(endWord(cc.cycle()), "done");
    if (row.writerLeaves) ASSERT_EQ(endWord(b->cycle()), "done");
    if (row.kept == KeyRow::outOfTheFeed) holdBack(k);
    else alter(k, "schemaVersion", 2);

    ASSERT_NO_FATAL_FAILURE(rotate(*a));
    ASSERT_EQ(a->ring->keyIds(), QSet<QString>{QStringLiteral("k2")});
    ASSERT_EQ(endWord(b->cycle()), "blocked keyChanged");
    ASSERT_NO_FATAL_FAILURE(takeKey(*b));
    if (!row.writerLeaves) {
        ASSERT_EQ(endWord(cc.cycle()), "blocked keyChanged");
        ASSERT_NO_FATAL_FAILURE(takeKey(cc));
    }
    if (row.kept == KeyRow::outOfTheFeed) release(k);
    else alter(k, "schemaVersion", 1);

    std::vector<std::string> shown{is(k, "two"), "pending 0"};
    std::vector<Key> keys{k};
    if (k.type == SyncType::message) {
        shown.push_back(is(chat(), "Trip"));
        shown.push_back(is(message(0), "m0"));
        keys = {chat(), message(0), k};
    }
    std::vector<Device *> devices{a.get(), b.get()};
    if (!row.writerLeaves) devices.push_back(&cc);
    for (int round = 0; round < 3; ++round)
        for (Device *d : devices) serviceCycle(*d);
    for (Device *d : devices) {
        EXPECT_EQ(standing(*d, keys), inWords(shown)) << d->node.toStdString();
        EXPECT_EQ(endWord(d->cycle()), "done") << d->node.toStdString();
        EXPECT_FALSE(holdsOlderKey(*d)) << d->node.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AVersionUnderTheOldKey,
    ::testing::Values(KeyRow{"APromptOutOfTheFeed", SyncType::prompt},
                      KeyRow{"AMemoryOutOfTheFeedHoursBehind", SyncType::memory, KeyRow::outOfTheFeed, false, -5 * hourMs},
                      KeyRow{"AMessageOutOfTheFeedHoursAhead", SyncType::message, KeyRow::outOfTheFeed, false, 3 * hourMs},
                      KeyRow{"APromptServedUnreadable", SyncType::prompt, KeyRow::unreadable},
                      KeyRow{"AMessageServedUnreadableDaysBehind", SyncType::message, KeyRow::unreadable, false, -2 * dayMs},
                      KeyRow{"APromptHeldByAReaderAlone", SyncType::prompt, KeyRow::outOfTheFeed, true},
                      KeyRow{"AnAgentHeldByAReaderAloneServedUnreadable", SyncType::agent, KeyRow::unreadable, true, hourMs}),
    [](const auto &info) { return std::string(info.param.name); });

// A and B rename k before either meets the other's, B's stamp the later: the server takes A's
// over B's, C takes A's, and B, holding the new key beside the old, keeps its own and A's as a
// copy, both sent under the new key. The server then serves B's first version to C, which keeps
// A's as the same copy, in a cycle its lack of the new key stops: it had met B's copy first and
// could not open it. C's user deletes the copy, which leaves C as any deletion does: the copy is
// nowhere, and B's name stands everywhere.
class ACopyMadeInAStoppedCycle : public KeyRows, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(ACopyMadeInAStoppedCycle, IsDeletedEverywhereItsUserDeletesIt) {
    const KeyRow &row = GetParam();
    const Key k = row.type == SyncType::thread ? chat() : Key{row.type, QStringLiteral("k"), {}};
    Device &cc = third();
    put(*a, k, QStringLiteral("one"));
    settle({a.get(), b.get(), &cc}, 1);
    a->clock->setMs(a->clock->nowMs() + row.skewMs);
    b->clock->setMs(latest({a.get(), b.get(), &cc}) + hourMs);
    put(*b, k, QStringLiteral("bee"));
    note(*b);
    ASSERT_EQ(endWord(b->cycle()), "done");
    const int beeFirst = peer.storedVersions(k.recordId()).back();
    holdBack(k);
    hostile("unconditional", {{"recordId", k.recordId().toStdString()}});
    put(*a, k, QStringLiteral("ay"));
    note(*a);
    ASSERT_EQ(endWord(a->cycle()), "done");
    release(k);
    ASSERT_EQ(endWord(cc.cycle()), "done");
    ASSERT_EQ(valueOf(cc, k), "ay");

    b->ring = bothKeys();
    putBundleOf(QStringLiteral("k2"));
    ASSERT_EQ(endWord(b->cycle()), "done");
    ASSERT_EQ(viewOf(*b).size(), 2u) << standing(*b, {k});
    serve(k, beeFirst);
    ASSERT_EQ(endWord(cc.cycle()), "blocked keyChanged");
    std::optional<Key> copy;
    for (const auto &[key, value] : viewOf(cc))
        if (key.type == k.type && key.id != k.id) copy = key;
    ASSERT_TRUE(copy) << standing(cc, {k});
    ASSERT_NO_FATAL_FAILURE(takeKey(cc));
    ASSERT_NO_FATAL_FAILURE(takeKey(*a));
    drop(cc, *copy);
    note(cc);
    expectEnd({{a.get(), {is(k, "bee"), listed("copy", k)}}, {b.get(), {is(k, "bee"), listed("copy", k)}},
               {&cc, {is(k, "bee"), listed("copy", k)}}},
              {k});
}

INSTANTIATE_TEST_SUITE_P(Rows, ACopyMadeInAStoppedCycle,
                         ::testing::Values(KeyRow{"AChat", SyncType::thread, {}, false, -hourMs},
                                           KeyRow{"APromptDaysBehind", SyncType::prompt, {}, false, -2 * dayMs},
                                           KeyRow{"AMemoryHoursAhead", SyncType::memory, {}, false, 20 * minuteMs}),
                         [](const auto &info) { return std::string(info.param.name); });

// What a row of the closed message varies: whether the version under the new key is an edit or
// a deletion, and the clock of the device that holds the message closed.
struct ClosedRow {
    const char *name;
    bool deleted;
    qint64 skewMs;
};
void PrintTo(const ClosedRow &row, std::ostream *out) { *out << row.name; }

class AMessageClosedWithItsText : public KeyRows, public ::testing::WithParamInterface<ClosedRow> {};

// B deletes the chat; A, not having met the deletion, adds m1, which B holds closed with its
// text. A's user edits (or deletes) m1 and adds m2, and A changes the key: A meets the chat's
// deletion and keeps the chat over it, and sends m1's version under the new key, which B meets
// as one under a key it lacks. B's user enters the new phrase: B meets m1's version as it meets
// the kept chat, and m1 comes back with the chat as A's last version of it (or not at all, and
// not held: B never showed it), not as it was closed.
TEST_P(AMessageClosedWithItsText, ComesBackWithItsChatAsItsVersionUnderTheNewKey) {
    const ClosedRow &row = GetParam();
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 1);
    settle({a.get(), b.get()}, 1);
    dropChat(*b);
    note(*b);
    ASSERT_EQ(endWord(b->cycle()), "done");
    holdBack(chat());
    a->clock->advance(2s);
    put(*a, message(1), QStringLiteral("m1"));
    note(*a);
    ASSERT_EQ(endWord(a->cycle()), "done");
    ASSERT_EQ(endWord(b->cycle()), "done");
    const auto closed = b->state(SyncType::message, message(1).id);
    ASSERT_TRUE(closed && closed->status == SyncRecordState::Status::closed && closed->parkedPlaintext) << standing(*b, {message(1)});

    a->clock->advance(2s);
    if (row.deleted) drop(*a, message(1));
    else put(*a, message(1), QStringLiteral("m1 edited"));
    put(*a, message(2), QStringLiteral("m2"));
    note(*a);
    release(chat());
    ASSERT_NO_FATAL_FAILURE(rotate(*a));
    ASSERT_EQ(a->ring->keyIds(), QSet<QString>{QStringLiteral("k2")});
    ASSERT_EQ(endWord(b->cycle()), "blocked keyChanged");
    ASSERT_NO_FATAL_FAILURE(takeKey(*b));

    // Once B holds the key, what it shows of m1 is A's version, before any device writes again.
    const std::vector<Key> keys{chat(), message(0), message(1), message(2)};
    std::vector<std::string> shownOnB{is(chat(), "Trip"), is(message(2), "m2")};
    if (!row.deleted) shownOnB.push_back(is(message(1), "m1 edited"));
    std::vector<std::string> shownOnA{is(chat(), "Trip"), is(message(2), "m2"), listed("restored", chat()), held(message(0), "m0")};
    if (!row.deleted) shownOnA.push_back(is(message(1), "m1 edited"));
    ASSERT_EQ(endWord(b->cycle()), "done");
    std::vector<std::string> firstOnB = shownOnB;
    firstOnB.push_back("pending 0");
    EXPECT_EQ(standing(*b, keys), inWords(std::move(firstOnB)));
    expectEnd({{a.get(), shownOnA}, {b.get(), shownOnB}}, keys);
}

INSTANTIATE_TEST_SUITE_P(Rows, AMessageClosedWithItsText,
                         ::testing::Values(ClosedRow{"EditedAnHourAhead", false, hourMs}, ClosedRow{"EditedDaysBehind", false, -2 * dayMs},
                                           ClosedRow{"DeletedMinutesBehind", true, -5 * minuteMs},
                                           ClosedRow{"DeletedHoursAhead", true, 3 * hourMs}),
                         [](const auto &info) { return std::string(info.param.name); });

// What a row of the stripped seal varies: the record, which device restores it, and its clock
// against the deleting device's.
struct StrippedRow {
    const char *name;
    SyncType type;
    bool restoredOnThird;
    qint64 skewMs;
};
void PrintTo(const StrippedRow &row, std::ostream *out) { *out << row.name; }

class ADeletionStoredWithoutItsSeal : public KeyRows, public ::testing::WithParamInterface<StrippedRow> {};

// A deletes k, sealed; the server keeps the deletion under A's stamp but without its seal, and
// serves it so. B (or C) takes it and its user restores k: the restore was written over A's
// deletion, whichever form each device holds it in, so k stands on every device, nothing listed
// and nothing held.
TEST_P(ADeletionStoredWithoutItsSeal, IsRestoredOnEveryDevice) {
    const StrippedRow &row = GetParam();
    const Key k{row.type, QStringLiteral("k"), {}};
    Device &cc = third();
    Device &restorer = row.restoredOnThird ? cc : *b;
    put(*a, k, QStringLiteral("one"));
    settle({a.get(), b.get(), &cc}, 1);
    restorer.clock->setMs(a->clock->nowMs() + row.skewMs);
    a->clock->advance(2s);
    drop(*a, k);
    note(*a);
    ASSERT_EQ(endWord(a->cycle()), "done");
    const auto deleted = stampOf(*a, k);
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", k.recordId().toStdString()}, {"type", sync::SyncTypes::wire(k.type).toStdString()},
                          {"hlc", deleted.encode().toStdString()}});
    settle({b.get(), &cc, a.get()}, 1);
    ASSERT_TRUE(holdsDeletionOf(restorer, k));
    restorer.clock->advance(5s);
    ASSERT_NO_FATAL_FAILURE(restore(restorer, k));
    note(restorer);
    expectEnd({{a.get(), {is(k, "one")}}, {b.get(), {is(k, "one")}}, {&cc, {is(k, "one")}}}, {k});
}

INSTANTIATE_TEST_SUITE_P(Rows, ADeletionStoredWithoutItsSeal,
                         ::testing::Values(StrippedRow{"APromptRestoredAnHourAhead", SyncType::prompt, false, hourMs},
                                           StrippedRow{"APromptRestoredAnHourBehind", SyncType::prompt, false, -hourMs},
                                           StrippedRow{"AMemoryRestoredOnAThirdDeviceAnHourBehind", SyncType::memory, true, -hourMs},
                                           StrippedRow{"AnAgentRestoredDaysBehind", SyncType::agent, false, -2 * dayMs},
                                           StrippedRow{"APersonaRestoredOnAThirdDeviceMinutesAhead", SyncType::persona, true, 5 * minuteMs},
                                           StrippedRow{"AKnowledgeBaseRestoredHoursAhead", SyncType::kbMeta, false, 7 * hourMs}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- A version under the old key once every ring keeps the new key alone ---------------------

// What a row of the dropped key varies: the record, and the clock of the device that holds the
// version under the old key against the one that changes the key.
struct DroppedRow {
    const char *name;
    SyncType type;
    qint64 skewMs;
};
void PrintTo(const DroppedRow &row, std::ostream *out) { *out << row.name; }

class AVersionUnderADroppedKey : public KeyRows, public ::testing::WithParamInterface<DroppedRow> {
protected:
    // d's user enters the new phrase of a bundle that keeps the new key alone.
    static void takeNewKeyAlone(Device &d) {
        d.ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k2"), k2Key}});
        std::vector<SyncType> types(sync::SyncTypes::allCases.begin(), sync::SyncTypes::allCases.end());
        ASSERT_TRUE(await(d.engine->fetchUnapplied(types)).has_value());
    }
    Key keyOf(const DroppedRow &row) const {
        return row.type == SyncType::message ? message(1) : Key{row.type, QStringLiteral("k"), {}};
    }
    // Every device synced in turn, then each shows what it should, holds nothing under k1 and
    // its next cycle is done.
    void expectEverywhere(const std::vector<Device *> &devices, const std::vector<Key> &keys, std::vector<std::string> shown) {
        shown.push_back("pending 0");
        for (int round = 0; round < 3; ++round)
            for (Device *d : devices) serviceCycle(*d);
        for (Device *d : devices) {
            EXPECT_EQ(standing(*d, keys), inWords(shown)) << d->node.toStdString();
            EXPECT_EQ(endWord(d->cycle()), "done") << d->node.toStdString();
            EXPECT_FALSE(holdsOlderKey(*d)) << d->node.toStdString();
        }
    }
};

// C adds k and sends it under k1, but the states that push committed are lost (a power cut): C
// holds k as a write of its user never sent. The server serves k to A and B in a form they do
// not read, so A, changing the key, holds nothing under k1, and it and the bundle keep the new
// key alone; B and C take that. Once k is served as written, under k1, it opens nowhere: C's
// write goes out over it under the new key, and every device shows it, and then C's next edit.
TEST_P(AVersionUnderADroppedKey, WhoseSendWasLostGoesOutOverItsHolder) {
    const DroppedRow &row = GetParam();
    const Key k = keyOf(row);
    Device &cc = third();
    cc.clock->setMs(cc.clock->nowMs() + row.skewMs);
    if (k.type == SyncType::message) makeChat(*a, 1);
    settle({a.get(), b.get(), &cc}, 1);

    cc.clock->advance(3s);
    put(cc, k, QStringLiteral("two"));
    note(cc);
    const auto mark = cc.logMark();
    ASSERT_EQ(endWord(cc.cycle()), "done");
    ASSERT_NO_FATAL_FAILURE(cc.cutStateBackTo(mark));
    alter(k, "schemaVersion", 2);
    ASSERT_EQ(endWord(b->cycle()), "done");

    ASSERT_NO_FATAL_FAILURE(rotate(*a));
    ASSERT_EQ(a->ring->keyIds(), QSet<QString>{QStringLiteral("k2")});
    for (Device *d : {b.get(), &cc}) {
        ASSERT_EQ(endWord(d->cycle()), "blocked keyChanged") << d->node.toStdString();
        ASSERT_NO_FATAL_FAILURE(takeNewKeyAlone(*d));
    }
    alter(k, "schemaVersion", 1);

    std::vector<std::string> shown{is(k, "two")};
    std::vector<Key> keys{k};
    if (k.type == SyncType::message) {
        shown.insert(shown.end(), {is(chat(), "Trip"), is(message(0), "m0")});
        keys = {chat(), message(0), k};
    }
    expectEverywhere({a.get(), b.get(), &cc}, keys, shown);

    // The write that went out over it is what C holds now: its user's next edit goes out too.
    cc.clock->advance(3s);
    put(cc, k, QStringLiteral("three"));
    note(cc);
    shown.front() = is(k, "three");
    expectEverywhere({a.get(), b.get(), &cc}, keys, shown);
}

INSTANTIATE_TEST_SUITE_P(Rows, AVersionUnderADroppedKey,
                         ::testing::Values(DroppedRow{"APrompt", SyncType::prompt, 0},
                                           DroppedRow{"AMessageHoursAhead", SyncType::message, 3 * hourMs},
                                           DroppedRow{"AMemoryDaysBehind", SyncType::memory, -2 * dayMs}),
                         [](const auto &info) { return std::string(info.param.name); });

// C adds m1 and sends it under k1; the server serves it to A and B in a form they do not read.
// B's user deletes the chat, which C takes: m1 is closed on C with its text, for the chat's
// restore. A changes the key, holding nothing under k1, and it and the bundle keep the new key
// alone; B and C take that, and C's one pass over what it holds under k1 finds m1 closed. A's
// user restores the chat, and C meeting it reopens m1 under k1, which no ring holds: C writes it
// again under the new key, and every device shows it with its chat.
class AMessageUnderADroppedKey : public AVersionUnderADroppedKey {};

TEST_P(AMessageUnderADroppedKey, BackWithItsChatIsWrittenAgainByItsHolder) {
    const DroppedRow &row = GetParam();
    Device &cc = third();
    cc.clock->setMs(cc.clock->nowMs() + row.skewMs);
    makeChat(*a, 1);
    settle({a.get(), b.get(), &cc}, 1);

    cc.clock->advance(3s);
    put(cc, message(1), QStringLiteral("two"));
    note(cc);
    ASSERT_EQ(endWord(cc.cycle()), "done");
    alter(message(1), "schemaVersion", 2);
    settle({a.get(), b.get()}, 1);
    b->clock->advance(5s);
    dropChat(*b);
    note(*b);
    settle({b.get(), &cc, a.get()}, 1);
    ASSERT_TRUE(chatOf(cc).empty()) << standing(cc, {chat(), message(0), message(1)});

    ASSERT_NO_FATAL_FAILURE(rotate(*a));
    ASSERT_EQ(a->ring->keyIds(), QSet<QString>{QStringLiteral("k2")});
    for (Device *d : {b.get(), &cc}) {
        ASSERT_EQ(endWord(d->cycle()), "blocked keyChanged") << d->node.toStdString();
        ASSERT_NO_FATAL_FAILURE(takeNewKeyAlone(*d));
    }
    a->clock->advance(5s);
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    note(*a);
    alter(message(1), "schemaVersion", 1);
    expectEverywhere({a.get(), b.get(), &cc}, {chat(), message(0), message(1)},
                     {is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "two")});
}

INSTANTIATE_TEST_SUITE_P(Rows, AMessageUnderADroppedKey,
                         ::testing::Values(DroppedRow{"ClocksAlike", SyncType::message, 0},
                                           DroppedRow{"HoursAhead", SyncType::message, 5 * hourMs},
                                           DroppedRow{"DaysBehind", SyncType::message, -3 * dayMs}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
