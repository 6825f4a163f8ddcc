// Versions meeting around restores, replays and writes a device cannot read, one scenario a row
// over the reference account server: changes concurrent with a restore, a message deleted after
// its chat's restore, a chat deleted while a scan runs, replays around a restored chat, an older
// build's writes, records a device cannot open, lost push states, a key change during replays
// and an unsealed deletion served under two stamps. Each row ends with what every device holds,
// lists and holds for Restore, with nothing pending: a served version the held one supersedes is
// a replay, one that supersedes it is new data, and only where neither does do the stamps
// decide, the loser kept.
#include "syncenginerows.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr qint64 minuteMs = 60'000;
constexpr qint64 hourMs = 60 * minuteMs;
constexpr qint64 dayMs = 24 * hourMs;
const QString olderBuild = QStringLiteral("linux-0123456789ab");

class FaultRows;

// One row: its scenario, and what the fault depends on there.
struct Row {
    const char *name;
    void (FaultRows::*run)(const Row &);
    SyncType type = SyncType::prompt;
    int variant = 0;     // the scenario's own variant
    qint64 skewMs = 0;   // the clock offset the scenario names
    bool early = false;  // the order of arrival the scenario names
};
void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }

// The device's gateway, which at the first page of messages a scan asks for once armed deletes
// the chat with its messages first, as its user would between the scan's passes.
struct ChatGoneAtMessagePass final : ForwardingGateway {
    using ForwardingGateway::ForwardingGateway;
    bool armed = false;
    Key chat;
    std::vector<Key> messages;
    QCoro::Task<std::expected<SyncLocalPage, SyncGatewayError>> pageChecked(SyncType t, int o, int l) override {
        if (armed && t == SyncType::message) {
            armed = false;
            for (const Key &m : messages) {
                const auto gone = co_await inner.deleteEntity(m.type, m.id);
                EXPECT_EQ(gone, SyncDeleteResult::gone) << m.name();
            }
            const auto gone = co_await inner.deleteEntity(chat.type, chat.id);
            EXPECT_EQ(gone, SyncDeleteResult::gone);
        }
        auto page = co_await inner.pageChecked(t, o, l);
        co_return page;
    }
};

class FaultRows : public SyncEngineRows {
public:
    enum Restores { editOverDeletion, restoreThenEdits, restoreAlone };
    enum Unreadable { keyLacking, schemaUnread, typeUnknown };

    void laterDeletionOverARestore(const Row &row);
    void deletionBesideARestore(const Row &row);
    void deletionPairBesideARestore(const Row &row);
    void messageDeletedAfterItsChatsRestore(const Row &row);
    void chatDeletedWhileAScanRuns(const Row &row);
    void restoredChatAfterReplays(const Row &row);
    void olderBuildsTwoWritesInOneMillisecond(const Row &row);
    void olderBuildsWriteBelowWhatItRead(const Row &row);
    void recordTheDeviceCannotOpen(const Row &row);
    void editAfterAPushWhoseStatesWereLost(const Row &row);
    void keyChangeMeetsAnOldKeyReplay(const Row &row);
    void unsealedDeletionServedUnderTwoStamps(const Row &row);
    void chatDeletedOverAMessageItCannotOpen(const Row &row);
    void messageServedAgainAfterItsChatsDeletion(const Row &row);
    void messageUnreadableWhileHiddenWithItsChat(const Row &row);
    void chatKeptOverADeletionServedAgain(const Row &row);
    void messageUnreadableWhileClosedUnderItsChat(const Row &row);
    void messageMetBeforeItsDeletionThenItsChatsRestore(const Row &row);
    void unsealedDeletionBesideAnEditOverAReplay(const Row &row);
    void olderBuildDaysBehindOverTheNewest(const Row &row);
    void unsealedDeletionWrittenAgainFromBehind(const Row &row);
    void olderBuildsDeletionsAndRestoresBesideOnes(const Row &row);
    void olderBuildsChatDeletionOverARestoredChat(const Row &row);
    void olderBuildsEditBesideARestoreStampedBeforeIt(const Row &row);
    void restoreBesideAnEditItsWriterNeverMet(const Row &row);
    void restoreBesideAnEditHeldWhereItLost(const Row &row);
    void restoreBesideADeletionThatYielded(const Row &row);
    void chatKeptOverADeletionBesideARename(const Row &row);
    void chatRestoredAfterAMessageEditBesideItsDeletion(const Row &row);
    void restoredMessageWaitingWhenItsChatIsDeleted(const Row &row);
    void messageDeletedAsItsChatsDeletionIsTaken(const Row &row);
    void closedMessageEditedAsItsChatIsKept(const Row &row);
    void chatKeptThenDeletedBeforeTheKeepLeft(const Row &row);
    void closedMessageBesideAnEditOverAReplay(const Row &row);
    void chatKeptOverADeletionMetAgain(const Row &row);
    enum FirstMetUnknown { editUnderANewKey, movedToANewKey, deletedThenServedAgain };
    void recordFirstMetInAnUnknownType(const Row &row);
    void hiddenMessageBackWithItsChatsRestore(const Row &row);
    void closedMessageDeletedWithItsChatAsTheChatIsKept(const Row &row);
    void messageRestoredBesideItsChatsDeletionApart(const Row &row);
    void restoredThenDeletedBeforeTheRestoreLeft(const Row &row);
    void copyDeletedThenItsPairMetAgain(const Row &row);
    void ownDeletionMetAgainUnderARestoreWhileALaterOneWaits(const Row &row);

protected:
    // A chat of two messages on A, B and C, A's user writing a third not sent; B renames the
    // chat, C meets the rename and deletes the chat with its messages.
    void renamedThenDeletedBesideAnUnsentMessage(Device &cc, qint64 renameSkewMs);
    void deletedOnARestoredOnB(const Key &k, Device &cc);
    // k served in a form no device here opens, as the row says.
    void unreadable(const Key &k, int variant) {
        switch (variant) {
        case keyLacking: alter(k, "keyId", "k9"); break;
        case schemaUnread: alter(k, "schemaVersion", 2); break;
        case typeUnknown: alter(k, "type", "widget"); break;
        }
    }
};

// v1 on A, B and C; C stops syncing. B deletes k; A then writes over that deletion: an edit of
// its own that outlives it, a restore and an edit after, or a restore alone. C, still holding
// v1, deletes k with the latest stamp of all (B met A's write before, or meets both after). C's
// deletion and A's write are concurrent: the later stamp wins, so k is deleted everywhere, and
// C holds A's version for Restore (every other device holds it too, taken by the deletion that
// supersedes it). Only A's own edit that outlived B's deletion lists a conflict, on A.
void FaultRows::laterDeletionOverARestore(const Row &row) {
    const Key k{row.type, QStringLiteral("k"), {}};
    Device &cc = third();
    put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get(), &cc}, 1);
    b->clock->advance(2s);
    drop(*b, k);
    note(*b);
    b->cycle();
    const char *stands = "v1";
    a->clock->advance(5s);
    if (row.variant == editOverDeletion) {
        put(*a, k, QStringLiteral("v2"));
        stands = "v2";
    } else {
        a->cycle();
        ASSERT_TRUE(holdsDeletionOf(*a, k));
        ASSERT_NO_FATAL_FAILURE(restore(*a, k));
        if (row.variant == restoreThenEdits) {
            a->clock->advance(1s);
            put(*a, k, QStringLiteral("v2"));
            stands = "v2";
        }
    }
    note(*a);
    a->cycle();
    ASSERT_EQ(servedValue(*a, k), QString::fromLatin1(stands));
    if (row.early) b->cycle();
    cc.clock->setMs(latest({a.get(), b.get()}) + row.skewMs);
    drop(cc, k);
    note(cc);
    std::vector<std::string> onA{held(k, stands)};
    if (row.variant == editOverDeletion) onA.push_back(listed("restored", k));
    expectEnd({{a.get(), onA}, {b.get(), {held(k, stands)}}, {&cc, {held(k, stands)}}}, {k});
}

// v1 on A, B and C; A deletes k, B takes the deletion and restores it.
void FaultRows::deletedOnARestoredOnB(const Key &k, Device &cc) {
    put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get(), &cc}, 1);
    a->clock->advance(2s);
    drop(*a, k);
    note(*a);
    a->cycle();
    b->clock->advance(4s);
    b->cycle();
    ASSERT_NO_FATAL_FAILURE(restore(*b, k));
    note(*b);
    b->cycle();
}

// A deletes k, B restores it, and C, not synced since, deletes k too. C's deletion and B's
// restore are concurrent, so the stamps decide. C days behind stamps its deletion before the
// restore: k stands everywhere and C lists its deletion as restored. C ahead stamps it after:
// the deletion stands everywhere, and C holds the restore for Restore.
void FaultRows::deletionBesideARestore(const Row &row) {
    const Key k{row.type, QStringLiteral("k"), {}};
    Device &cc = third();
    cc.clock->setMs(a->clock->nowMs() + row.skewMs);
    ASSERT_NO_FATAL_FAILURE(deletedOnARestoredOnB(k, cc));
    if (row.early) a->cycle();
    cc.clock->advance(6s);
    drop(cc, k);
    note(cc);
    if (row.skewMs < 0) {
        expectEnd({{a.get(), {is(k, "v1")}}, {b.get(), {is(k, "v1")}}, {&cc, {is(k, "v1"), listed("restored", k)}}}, {k});
    } else {
        expectEnd({{a.get(), {held(k, "v1")}}, {b.get(), {held(k, "v1")}}, {&cc, {held(k, "v1")}}}, {k});
    }
}

// A deletes k, B days behind restores it, and C, not synced since, deletes k too while the
// restore is served in a form C cannot open, so C's deletion lands over it. A meets C's deletion
// first and settles the two deletions. C's deletion and B's restore are concurrent, the restore
// stamped before it: the deletion stands everywhere, and B holds its restore for Restore. The
// restore was made over A's deletion, not C's: A's settling of the pair must not let the restore
// supersede C's deletion too.
void FaultRows::deletionPairBesideARestore(const Row &row) {
    const Key k{row.type, QStringLiteral("k"), {}};
    Device &cc = third();
    b->clock->setMs(a->clock->nowMs() - 3 * dayMs);
    cc.clock->setMs(a->clock->nowMs() + row.skewMs);
    ASSERT_NO_FATAL_FAILURE(deletedOnARestoredOnB(k, cc));
    unreadable(k, row.variant);
    cc.clock->advance(6s);
    drop(cc, k);
    note(cc);
    cc.cycle();
    ASSERT_FALSE(servedValue(*a, k).has_value()) << "C's deletion landed over the restore";
    a->cycle();
    b->cycle();
    EXPECT_FALSE(viewOf(*b).contains(k)) << "B's restore stood over C's later deletion";
    EXPECT_FALSE(servedValue(*a, k).has_value()) << "B's restore was written over C's later deletion";
    expectEnd({{a.get(), {}}, {b.get(), {held(k, "v1")}}, {&cc, {}}}, {k});
}

// A chat deleted on A and restored on B; B edits a message; the server serves the message's
// restore version again; A deletes the message, having met B's edit or not. A message's
// deletion beats its edit whatever the stamps: the message is gone on both, and B holds its
// edit for Restore.
void FaultRows::messageDeletedAfterItsChatsRestore(const Row &row) {
    a->clock->setMs(b->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    ASSERT_NO_FATAL_FAILURE(chatDeletedOnARestoredOnB());
    b->cycle();
    a->cycle();
    ASSERT_EQ(chatOf(*a).size(), 3u) << "the restore reached A";
    b->clock->advance(2s);
    put(*b, message(0), QStringLiteral("edited"));
    note(*b);
    b->cycle();
    if (row.early) a->cycle();
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(message(0)));
    a->cycle();
    a->clock->advance(2s);
    drop(*a, message(0));
    note(*a);
    a->cycle();
    const std::vector<Key> keys{chat(), message(0), message(1)};
    expectEnd({{a.get(), {is(chat(), "Trip"), is(message(1), "m1")}},
               {b.get(), {is(chat(), "Trip"), is(message(1), "m1"), held(message(0), "edited")}}},
              keys);
}

// A's user deletes a chat while a scan runs: the scan finds the chat as it was and its messages
// gone, so their deletions are stamped before the chat's, found by the next scan. B meets them
// together, or apart (the server keeps the chat's deletion out of its feed for a while). The
// user deleted the chat with its messages: B's Restore of the chat brings both back, on both.
void FaultRows::chatDeletedWhileAScanRuns(const Row &row) {
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    ChatGoneAtMessagePass deleting(*a->gateway);
    deleting.chat = chat();
    deleting.messages = {message(0), message(1)};
    deleting.armed = true;
    a->engine = engineOn(*a, deleting);
    note(*a);
    a->engine = a->makeEngine();
    ASSERT_FALSE(deleting.armed) << "the scan asked for no messages";
    ASSERT_TRUE(chatOf(*a).empty());
    a->clock->advance(1s);
    note(*a);
    if (row.early) hostile("hold", {{"recordId", chat().recordId().toStdString()}});
    a->cycle();
    b->cycle();
    if (row.early) {
        ASSERT_EQ(chatOf(*b).size(), 1u) << "B met the messages' deletions alone";
        hostile("release", {{"recordId", chat().recordId().toStdString()}});
        b->cycle();
    }
    ASSERT_TRUE(chatOf(*b).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*b, chat()));
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1")};
    expectEnd({{a.get(), whole}, {b.get(), whole}}, keys);
}

// C deletes a chat and A restores it; B has not synced since. The server then serves the chat's
// deletion again and B syncs, then m0's first live version again and B syncs. Both are older
// than what A wrote over them: the chat stands with its messages on all three, whichever clock
// stamped the deletion.
void FaultRows::restoredChatAfterReplays(const Row &row) {
    Device &cc = third();
    cc.clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get(), &cc}, 1);
    dropChat(cc);
    note(cc);
    cc.cycle();
    a->clock->advance(3s);
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    note(*a);
    a->cycle();
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(chat()));
    b->cycle();
    serve(message(0), peer.storedVersions(message(0).recordId()).front());
    b->cycle();
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1")};
    expectEnd({{a.get(), whole}, {b.get(), whole}, {&cc, whole}}, keys);
}

// An older build writes p twice in one millisecond (counter 0, then 1), or the second a
// millisecond later; B (and A, where early) met the first. Its second write is new data over the
// first. Where B's user edited p over the first meanwhile, that edit and the second write are
// concurrent: the later stamp (B's) wins and the second write is kept as one copy.
void FaultRows::olderBuildsTwoWritesInOneMillisecond(const Row &row) {
    const Key p = prompt("p");
    put(*a, p, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    const qint64 ms = latest({a.get(), b.get()}) + 1000;
    auto first = ServedCopy::of(*a, p);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->olderBuildWrites(*a, QStringLiteral("old one"), sync::Hlc{ms, 0, olderBuild}));
    b->cycle();
    if (row.early) a->cycle();
    ASSERT_EQ(valueOf(*b, p), "old one");
    const bool edits = row.variant != 0;
    if (edits) {
        b->clock->setMs(ms + 5000);
        put(*b, p, QStringLiteral("bee"));
        note(*b);
    }
    auto second = ServedCopy::of(*a, p);
    ASSERT_TRUE(second);
    const sync::Hlc stamp = row.skewMs == 0 ? sync::Hlc{ms, 1, olderBuild} : sync::Hlc{ms + row.skewMs, 0, olderBuild};
    ASSERT_TRUE(second->olderBuildWrites(*a, QStringLiteral("old two"), stamp));
    if (!edits) {
        expectEnd({{a.get(), {is(p, "old two")}}, {b.get(), {is(p, "old two")}}}, {p});
    } else {
        const auto both = std::vector<std::string>{is(p, "bee"), copyOf(SyncType::prompt, "old two")};
        auto onB = both;
        onB.push_back(listed("copy", p));
        expectEnd({{b.get(), onB}, {a.get(), both}}, {p});
    }
}

// An older build that carries on the version field it read writes p stamped below the version
// it read (its clock behind): its write was made over that version, so it is new data, and it
// stands on both. Early: what it read is B's edit over A's.
void FaultRows::olderBuildsWriteBelowWhatItRead(const Row &row) {
    const Key p = prompt("p");
    put(*a, p, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    if (row.early) {
        b->clock->advance(1s);
        put(*b, p, QStringLiteral("two"));
        note(*b);
        settle({b.get(), a.get()}, 1);
    }
    auto served = ServedCopy::of(*a, p);
    ASSERT_TRUE(served);
    const auto read = sync::Hlc::parse(served->record.hlc);
    ASSERT_TRUE(read);
    ASSERT_TRUE(served->olderBuildWrites(*a, QStringLiteral("old build"), sync::Hlc{read->ms + row.skewMs, 0, olderBuild}, true));
    expectEnd({{a.get(), {is(p, "old build")}}, {b.get(), {is(p, "old build")}}}, {p});
}

// p and q served under a key id no device has, a schema version no device reads, or a type no
// device knows, each with a forged stamp ten years ahead, and met by both. B's user edits q
// meanwhile: that edit leaves B or waits, counted. A then writes p and q again, genuinely later:
// both devices take them. Where B's edit of q waited, it meets A's later one as a rival and is
// kept as one copy, listed on B.
void FaultRows::recordTheDeviceCannotOpen(const Row &row) {
    const Key p = prompt("p"), q = prompt("q");
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    put(*a, p, QStringLiteral("one"));
    put(*a, q, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    const QString ahead = sync::Hlc{QDateTime::currentMSecsSinceEpoch() + 3650 * dayMs, 0, a->node}.encode();
    for (const Key &k : {p, q}) {
        if (row.early) alter(k, "hlc", ahead.toStdString());
        unreadable(k, row.variant);
        if (!row.early) alter(k, "hlc", ahead.toStdString());
    }
    b->cycle();
    a->cycle();
    b->clock->advance(1s);
    put(*b, q, QStringLiteral("bee"));
    note(*b);
    b->cycle();
    const bool left = servedValue(*a, q) == QStringLiteral("bee");
    if (!left) EXPECT_GE(await(b->states->pendingCount()), 1) << "B's edit of q neither left nor waits";
    a->clock->setMs(latest({a.get(), b.get()}) + minuteMs);
    a->cycle();
    put(*a, p, QStringLiteral("two"));
    put(*a, q, QStringLiteral("two"));
    note(*a);
    a->cycle();
    std::vector<std::string> both{is(p, "two"), is(q, "two")};
    if (left) {
        expectEnd({{a.get(), both}, {b.get(), both}}, {p, q});
        return;
    }
    both.push_back(copyOf(SyncType::prompt, "bee"));
    auto onB = both;
    onB.push_back(listed("copy", q));
    expectEnd({{a.get(), both}, {b.get(), onB}}, {p, q});
}

// A's push of p landed but the states it committed were lost (a power cut): the scan's too, or
// only the push's. A's user edits p again at once, so the clock gives that edit the lost push's
// very stamp or the next. A's own earlier version is no rival: the edit stands on both, with no
// copy and nothing listed. Early: B met the lost push first.
void FaultRows::editAfterAPushWhoseStatesWereLost(const Row &row) {
    const Key p = prompt("p");
    put(*a, p, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    a->clock->advance(1s);
    put(*a, p, QStringLiteral("two"));
    if (row.variant != 0) note(*a);
    const auto mark = a->logMark();
    a->cycle();
    ASSERT_EQ(servedValue(*b, p), QStringLiteral("two"));
    ASSERT_NO_FATAL_FAILURE(a->cutStateBackTo(mark));
    if (row.early) b->cycle();
    put(*a, p, QStringLiteral("three"));
    note(*a);
    expectEnd({{a.get(), {is(p, "three")}}, {b.get(), {is(p, "three")}}}, {p});
}

// A rotates to k2 and moves p to it, then edits p; B holds only k2. The server serves p's first
// version, under k1, again. A, meeting it, writes its own again; B cannot open it. B's user
// edits p (before meeting the replay, or after): the edit was made over A's version, which
// comes back as it was, so the edit stands on both with no copy.
void FaultRows::keyChangeMeetsAnOldKeyReplay(const Row &row) {
    const Key p = prompt("p");
    put(*a, p, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    a->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    b->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k2"), k2Key}});
    ASSERT_TRUE(await(a->engine->migrateToCurrentKey()).has_value());
    a->clock->advance(1s);
    put(*a, p, QStringLiteral("two"));
    note(*a);
    a->cycle();
    b->cycle();
    ASSERT_EQ(valueOf(*b, p), "two");
    const auto edit = [&] {
        b->clock->advance(2s);
        put(*b, p, QStringLiteral("bee"));
        note(*b);
    };
    if (row.early) edit();
    serve(p, peer.storedVersions(p.recordId()).front());
    b->cycle();
    a->cycle();
    if (!row.early) edit();
    expectEnd({{b.get(), {is(p, "bee")}}, {a.get(), {is(p, "bee")}}}, {p});
}

// A deletion no device sealed, served to A under one stamp and to B under another (and tag),
// later than the restore A writes over it. The restore was written over the version that
// deletion took, whatever stamp it came with: p stands on both, nothing listed.
void FaultRows::unsealedDeletionServedUnderTwoStamps(const Row &row) {
    const Key p = prompt("p");
    put(*a, p, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    const sync::Hlc first{latest({a.get(), b.get()}) + 1000, 0, QStringLiteral("ios-ffffffffffff")};
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", p.recordId().toStdString()}, {"type", "prompt"},
                          {"hlc", first.encode().toStdString()}});
    a->cycle();
    ASSERT_TRUE(holdsDeletionOf(*a, p));
    a->clock->advance(2s);
    ASSERT_NO_FATAL_FAILURE(restore(*a, p));
    note(*a);
    a->cycle();
    const auto versions = peer.storedVersions(p.recordId());
    ASSERT_EQ(versions.size(), 3u) << "p's first version, the deletion and the restore";
    serve(p, versions[1]);
    const sync::Hlc second{stampOf(*a, p).ms + row.skewMs, 0, QStringLiteral("ios-ffffffffffff")};
    alter(p, "hlc", second.encode().toStdString());
    b->cycle();
    ASSERT_TRUE(holdsDeletionOf(*b, p));
    serve(p, versions[2]);
    expectEnd({{b.get(), {is(p, "one")}}, {a.get(), {is(p, "one")}}}, {p});
}

// A's user deletes a chat of two messages; before A sends the deletions, the server serves m0 in
// a form A cannot open, which A meets. A's deletion of m0 goes out over it, still one written
// with the chat's: B, taking both, restores the chat, and both messages come back everywhere.
// Early: A meets that form before its user deletes the chat, and the server then serves m0 in
// another such form kept out of its feed, so A's deletion of m0 meets it only when sent and waits
// over it as the chat's deletion goes out.
void FaultRows::chatDeletedOverAMessageItCannotOpen(const Row &row) {
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    if (row.early) {
        unreadable(message(0), row.variant);
        a->cycle();
        hostile("hide", {{"id", message(0).recordId().toStdString()}, {"hidden", true}});
        alter(message(0), "schemaVersion", 3);
    }
    dropChat(*a);
    note(*a);
    if (!row.early) unreadable(message(0), row.variant);
    a->cycle();
    if (row.early) hostile("hide", {{"id", message(0).recordId().toStdString()}, {"hidden", false}});
    a->cycle();
    ASSERT_EQ(await(a->states->pendingCount()), 0) << "A sent its deletions";
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*b, chat()));
    note(*b);
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1")};
    expectEnd({{a.get(), whole}, {b.get(), whole}}, keys);
}

// A edits m0 of a chat; B deletes the chat with its messages and C takes the deletion. The
// server then serves m0's first version again after the chat's deletion, so A meets the chat's
// deletion and then m0's replay in one page. m0 went with its chat on A: A sends no deletion of
// its own, and C's restore of the chat (made before meeting what A wrote, or after) brings both
// messages back everywhere.
void FaultRows::messageServedAgainAfterItsChatsDeletion(const Row &row) {
    Device &cc = third();
    cc.clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get(), &cc}, 1);
    a->clock->advance(1s);
    put(*a, message(0), QStringLiteral("edited"));
    note(*a);
    settle({a.get(), b.get(), &cc}, 1);
    dropChat(*b);
    note(*b);
    b->cycle();
    cc.cycle();
    ASSERT_TRUE(chatOf(cc).empty());
    serve(message(0), peer.storedVersions(message(0).recordId()).front());
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    if (row.early) cc.cycle();
    ASSERT_NO_FATAL_FAILURE(restore(cc, chat()));
    note(cc);
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "edited"), is(message(1), "m1")};
    expectEnd({{a.get(), whole}, {b.get(), whole}, {&cc, whole}}, keys);
}

// B deletes a chat of two messages and A restores it; the server keeps the chat out of its feed,
// so B meets the messages' restores while its chat stands deleted, then m0 in a form it cannot
// open. Once the chat is served, both messages are back on B as A restored them.
void FaultRows::messageUnreadableWhileHiddenWithItsChat(const Row &row) {
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    dropChat(*b);
    note(*b);
    b->cycle();
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    note(*a);
    hostile("hold", {{"recordId", chat().recordId().toStdString()}});
    a->cycle();
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    unreadable(message(0), row.variant);
    b->cycle();
    hostile("release", {{"recordId", chat().recordId().toStdString()}});
    b->cycle();
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1")};
    expectEnd({{a.get(), whole}, {b.get(), whole}}, keys);
}

// B deletes a chat; C takes the deletion, restores the chat and renames it. A met none of it: its
// user writes a message in the chat, and the server serves B's deletion again, so A meets it
// before anything written over it. A keeps the chat over the deletion, as it held it: that is no
// user's change, and C's rename, written over the deletion and over what A held, supersedes it.
// The rename stands everywhere with every message, no copy, whichever clock is ahead; A lists the
// deletion as restored.
void FaultRows::chatKeptOverADeletionServedAgain(const Row &row) {
    Device &cc = third();
    cc.clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get(), &cc}, 1);
    dropChat(*b);
    note(*b);
    b->cycle();
    const int deletion = peer.storedVersions(chat().recordId()).back();
    cc.cycle();
    ASSERT_TRUE(chatOf(cc).empty());
    ASSERT_NO_FATAL_FAILURE(restore(cc, chat()));
    note(cc);
    if (!row.early) cc.cycle();
    cc.clock->advance(1s);
    put(cc, chat(), QStringLiteral("Renamed"));
    note(cc);
    cc.cycle();
    put(*a, message(2), QStringLiteral("m2"));
    note(*a);
    serve(chat(), deletion);
    a->cycle();
    ASSERT_EQ(valueOf(*a, chat()), "Trip") << "A kept the chat over the deletion";
    const std::vector<Key> keys{chat(), message(0), message(1), message(2)};
    const std::vector<std::string> whole{is(chat(), "Renamed"), is(message(0), "m0"), is(message(1), "m1"), is(message(2), "m2")};
    std::vector<std::string> onA = whole;
    onA.push_back(listed("restored", chat()));
    expectEnd({{a.get(), onA}, {b.get(), whole}, {&cc, whole}}, keys);
}

// A adds a message to its chat and sends it while B's deletion of the chat waits (B took its
// other messages); A takes that deletion, which closes the message it did not take under it. The
// server then serves the message in a form A cannot open; A's user restores the chat, which
// brings the closed message back with the messages the deletion took, on A as on B.
void FaultRows::messageUnreadableWhileClosedUnderItsChat(const Row &row) {
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    dropChat(*b);
    note(*b);
    put(*a, message(2), QStringLiteral("m2"));
    note(*a);
    a->cycle();
    b->cycle();
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    unreadable(message(2), row.variant);
    a->cycle();
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    note(*a);
    const std::vector<Key> keys{chat(), message(0), message(1), message(2)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1"), is(message(2), "m2")};
    expectEnd({{a.get(), whole}, {b.get(), whole}}, keys);
}

// C deletes the chat with its messages; A takes the deletions. The server serves m1 as it stood
// before, so B meets the chat's deletion, which closes m1, and never m1's own. A's user restores
// the chat, and the server serves m1 as it stood again, so B meets the chat's restore before m1's
// own restore write (or, where the row says, meets both under a key it takes only later, then
// fetches them again). B's user edits m1 where B shows it: that edit is over the restore, which
// it supersedes, so no copy of the restored version stands anywhere.
void FaultRows::messageMetBeforeItsDeletionThenItsChatsRestore(const Row &row) {
    Device &cc = third();
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get(), &cc}, 1);
    dropChat(cc);
    note(cc);
    cc.cycle();
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    const int before = peer.storedVersions(message(1).recordId()).front();
    serve(message(1), before);
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    a->clock->advance(2s);
    // Where the row says, the restore goes out under a key B takes only later.
    const bool underNewKey = row.variant != 0;
    const auto both = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    if (underNewKey) a->ring = both;
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    note(*a);
    a->cycle();
    const int restored = peer.storedVersions(message(1).recordId()).back();
    if (underNewKey) {
        b->cycle();
        ASSERT_TRUE(chatOf(*b).empty());
        for (Device *d : {b.get(), &cc}) {
            d->ring = both;
            ASSERT_TRUE(await(d->engine->fetchUnapplied({SyncType::thread, SyncType::message})).has_value());
        }
    } else {
        serve(message(1), before);
        b->cycle();
    }
    ASSERT_EQ(valueOf(*b, chat()), "Trip");
    const bool shown = valueOf(*b, message(1)) != "(none)";
    if (shown) {
        b->clock->advance(1s);
        put(*b, message(1), QStringLiteral("edited on B"));
        note(*b);
    }
    if (row.early) b->cycle();
    serve(message(1), restored);
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), shown ? "edited on B" : "m1")};
    expectEnd({{a.get(), whole}, {b.get(), whole}, {&cc, whole}}, keys);
}

// The record k of a row's kind: a message of chat c, the chat itself, or prompt p.
Key keyOf(SyncType type) {
    if (type == SyncType::message) return SyncEngineRows::message(0);
    if (type == SyncType::thread) return SyncEngineRows::chat();
    return SyncEngineRows::prompt("p");
}

// B writes k; an older build deletes it without a seal and A takes the deletion; the server then
// serves k's first version again, and B, never having met the deletion, edits k over it, stamped
// after the deletion (B's clock hours ahead, or the older build's days behind) or before it.
// Neither was made over the other: a message's or a chat's deletion beats the edit, and otherwise
// the later stamp stands, the other kept (a deletion listed as restored where it lost, an edit
// held for Restore). Both end alike, and neither writes its side again.
void FaultRows::unsealedDeletionBesideAnEditOverAReplay(const Row &row) {
    const Key k = keyOf(row.type);
    if (row.type == SyncType::message) put(*b, chat(), QStringLiteral("Trip"));
    put(*b, k, QStringLiteral("one"));
    settle({b.get(), a.get()}, 1);
    // No clock runs more than hours ahead of the server's; the older build's may run days behind.
    const qint64 behind = std::max<qint64>(0, row.skewMs - 20 * hourMs);
    const sync::Hlc deletedAt{latest({a.get(), b.get()}) + 1000 - behind, 0, olderBuild};
    const auto read = ServedCopy::of(*a, k);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->olderBuildWrites(*a, std::nullopt, deletedAt));
    a->cycle();
    ASSERT_EQ(valueOf(*a, k), "(none)");
    serve(k, peer.storedVersions(k.recordId()).front());
    b->clock->setMs(deletedAt.ms + row.skewMs);
    b->cycle();
    put(*b, k, QStringLiteral("two"));
    note(*b);
    b->cycle();
    std::vector<Key> keys{k};
    std::vector<std::string> both;
    if (row.type == SyncType::message) {
        keys.push_back(chat());
        both.push_back(is(chat(), "Trip"));
    }
    const bool editStands = row.type == SyncType::prompt && row.skewMs > 0;
    if (editStands) {
        both.push_back(is(k, "two"));
        auto onA = both;
        onA.push_back(listed("restored", k));
        expectEnd({{a.get(), onA}, {b.get(), both}}, keys);
    } else {
        // The edit lost is held for Restore where it was made; A, meeting it stamped before the
        // deletion, holds what the deletion took there.
        auto onA = both, onB = both;
        onA.push_back(held(k, "one"));
        onB.push_back(held(k, "two"));
        expectEnd({{a.get(), onA}, {b.get(), onB}}, keys);
    }
    const auto written = peer.storedVersions(k.recordId()).size();
    settle({a.get(), b.get()});
    EXPECT_EQ(peer.storedVersions(k.recordId()).size(), written) << "a side is written again round after round";
}

// A writes p, B edits it; an older build reads B's version, its clock days behind, and edits or
// deletes p, with nothing said of what it read: stamped below what both hold, it was never met
// and is no replay. Neither is known made over the other: the later stamp stands (B's, or for a
// message the deletion) and the older build's change is kept, a copy or listed as restored on A,
// which meets it first and writes B's version again over both.
void FaultRows::olderBuildDaysBehindOverTheNewest(const Row &row) {
    const Key k = keyOf(row.type);
    if (row.type == SyncType::message) put(*a, chat(), QStringLiteral("Trip"));
    put(*a, k, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    b->clock->advance(2s);
    put(*b, k, QStringLiteral("two"));
    note(*b);
    settle({b.get(), a.get()}, 1);
    const auto read = ServedCopy::of(*a, k);
    ASSERT_TRUE(read && read->value() == QStringLiteral("two"));
    const auto readAt = sync::Hlc::parse(read->record.hlc);
    ASSERT_TRUE(readAt);
    const bool deletes = row.variant != 0;
    ASSERT_TRUE(read->olderBuildWrites(*a, deletes ? std::nullopt : std::optional<QString>(QStringLiteral("old build")),
                                       sync::Hlc{readAt->ms + row.skewMs, 0, olderBuild}));
    std::vector<Key> keys{k};
    std::vector<std::string> both;
    if (row.type == SyncType::message) {
        keys.push_back(chat());
        both.push_back(is(chat(), "Trip"));
    }
    if (deletes && row.type == SyncType::message) {
        both.push_back(held(k, "two"));
        expectEnd({{a.get(), both}, {b.get(), both}}, keys);
        return;
    }
    both.push_back(is(k, "two"));
    if (!deletes) both.push_back(copyOf(row.type, "old build"));
    auto onA = both;
    onA.push_back(deletes ? listed("restored", k) : listed("copy", k));
    expectEnd({{a.get(), onA}, {b.get(), both}}, keys);
}

// An older build deletes p without a seal, stamped by a clock like the server's; A, its own clock
// days behind (so the deletion stands beyond A's bound), takes it, and writes it again over a
// replay of p's first version. B, hours behind, never met the deletion and edits p: the deletion
// is stamped after B's edit on every device. It goes again under the stamp it came with, so every
// device orders the two alike: p is deleted on both, B's edit held for Restore.
void FaultRows::unsealedDeletionWrittenAgainFromBehind(const Row &row) {
    const Key k = keyOf(row.type);
    const qint64 server = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(server + row.skewMs);
    b->clock->setMs(server - 4 * hourMs);
    if (row.type == SyncType::message) put(*a, chat(), QStringLiteral("Trip"));
    put(*a, k, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    const sync::Hlc deletedAt{server + 1000, 0, olderBuild};
    const auto read = ServedCopy::of(*a, k);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->olderBuildWrites(*a, std::nullopt, deletedAt));
    a->cycle();
    ASSERT_EQ(valueOf(*a, k), "(none)");
    serve(k, peer.storedVersions(k.recordId()).front());
    a->cycle();
    put(*b, k, QStringLiteral("two"));
    note(*b);
    std::vector<Key> keys{k};
    std::vector<std::string> onA, onB;
    if (row.type == SyncType::message) {
        keys.push_back(chat());
        onA.push_back(is(chat(), "Trip"));
        onB.push_back(is(chat(), "Trip"));
    }
    onA.push_back(held(k, "one"));
    onB.push_back(held(k, "two"));
    expectEnd({{a.get(), onA}, {b.get(), onB}}, keys);
    const auto versions = peer.controlGet(QStringLiteral("sync/versions?id=") + QString::fromLatin1(QUrl::toPercentEncoding(k.recordId())));
    ASSERT_TRUE(versions && versions->contains("versions"));
    for (const auto &v : versions->at("versions"))
        if (v.at("deleted").get<bool>())
            EXPECT_EQ(v.at("hlc").get<std::string>(), deletedAt.encode().toStdString()) << "a deletion stored under another stamp";
}

// An older build deletes k without a seal (a chat: its messages, then the chat), its clock ahead
// or not; A restores it, B deletes it, the older build writes it back as it holds it (over that
// deletion, saying nothing) and deletes it again, and A restores it once more: after each
// restore k is back on both. The older build's write back undoes a deletion it says nothing of
// having met: each device that held that deletion lists it as restored.
void FaultRows::olderBuildsDeletionsAndRestoresBesideOnes(const Row &row) {
    const Key k = keyOf(row.type);
    const bool chatKey = row.type == SyncType::thread;
    if (chatKey) makeChat(*a, 2);
    else put(*a, k, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    // What the older build holds: k, and a chat's messages before it.
    const std::vector<Key> keys = chatKey ? std::vector<Key>{message(0), message(1), chat()} : std::vector<Key>{k};
    std::vector<ServedCopy> held;
    for (const Key &each : keys) {
        auto read = ServedCopy::of(*a, each);
        ASSERT_TRUE(read) << each.name();
        held.push_back(std::move(*read));
    }
    qint64 older = latest({a.get(), b.get()}) + row.skewMs;
    // Over what the server holds now: deleted, or written back.
    const auto olderWrites = [&](bool deletes) {
        older = std::max(older, std::max(a->clock->nowMs(), b->clock->nowMs()) + row.skewMs);
        for (const ServedCopy &copy : held) {
            ServedCopy over = copy;
            over.record.etag = await(a->api->getRecord(copy.key.recordId()))->etag;
            ASSERT_TRUE(over.olderBuildWrites(*a, deletes ? std::nullopt : copy.value(), sync::Hlc{older += 1, 0, olderBuild}))
                << copy.key.name();
        }
    };
    std::vector<std::string> whole;
    for (const ServedCopy &copy : held) whole.push_back(is(copy.key, copy.value()->toLatin1().constData()));
    const auto restoreOnA = [&](const char *after, const std::vector<std::string> &listing) {
        SCOPED_TRACE(after);
        a->clock->setMs(std::max(a->clock->nowMs(), latest({a.get(), b.get()})) + 1000);
        ASSERT_NO_FATAL_FAILURE(restore(*a, k));
        note(*a);
        auto want = whole;
        want.insert(want.end(), listing.begin(), listing.end());
        expectEnd({{a.get(), want}, {b.get(), want}}, keys);
    };
    ASSERT_NO_FATAL_FAILURE(olderWrites(true));
    settle({a.get(), b.get()}, 1);
    ASSERT_TRUE(holdsDeletionOf(*a, k));
    ASSERT_NO_FATAL_FAILURE(restoreOnA("A's restore over the older build's deletion", {}));
    if (chatKey) dropChat(*b);
    else drop(*b, k);
    note(*b);
    settle({b.get(), a.get()}, 1);
    ASSERT_EQ(valueOf(*a, k), "(none)");
    ASSERT_NO_FATAL_FAILURE(olderWrites(false));
    settle({a.get(), b.get()}, 1);
    ASSERT_EQ(valueOf(*a, k), valueOf(*b, k));
    ASSERT_NO_FATAL_FAILURE(olderWrites(true));
    settle({a.get(), b.get()}, 1);
    ASSERT_EQ(valueOf(*b, k), "(none)");
    std::vector<std::string> listing;
    for (const Key &each : keys) listing.push_back(listed("restored", each));
    ASSERT_NO_FATAL_FAILURE(restoreOnA("A's restore over the older build's second deletion", listing));
}

// A chat of two messages deleted on A and restored on B; then an older build deletes the
// restored chat without a seal, its messages first (or after), each without a seal. A restores
// the chat: both messages come back with it on both devices.
void FaultRows::olderBuildsChatDeletionOverARestoredChat(const Row &row) {
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    ASSERT_NO_FATAL_FAILURE(chatDeletedOnARestoredOnB());
    note(*b);
    settle({b.get(), a.get()}, 2);
    ASSERT_EQ(chatOf(*a).size(), 3u);
    qint64 at = latest({a.get(), b.get()}) + row.skewMs;
    const auto olderDeletes = [&](const Key &k) {
        const auto read = ServedCopy::of(*a, k);
        ASSERT_TRUE(read) << k.name();
        ASSERT_TRUE(read->olderBuildWrites(*a, std::nullopt, sync::Hlc{at += 1, 0, olderBuild})) << k.name();
    };
    if (!row.early) {
        ASSERT_NO_FATAL_FAILURE(olderDeletes(message(0)));
        ASSERT_NO_FATAL_FAILURE(olderDeletes(message(1)));
    }
    ASSERT_NO_FATAL_FAILURE(olderDeletes(chat()));
    if (row.early) {
        ASSERT_NO_FATAL_FAILURE(olderDeletes(message(0)));
        ASSERT_NO_FATAL_FAILURE(olderDeletes(message(1)));
    }
    settle({a.get(), b.get()}, 1);
    ASSERT_TRUE(chatOf(*a).empty());
    a->clock->setMs(std::max(a->clock->nowMs(), latest({a.get(), b.get()})) + 1000);
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    note(*a);
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1")};
    expectEnd({{a.get(), whole}, {b.get(), whole}}, keys);
}


// Whether the server's current version of k is a deletion the writer's device wrote.
bool servedDeletionBy(Device &via, const Key &k, const Device &writer) {
    std::optional<sync::SyncRemoteRecord> got;
    try {
        got = await(via.api->getRecord(k.recordId()));
    } catch (const account::PlusAPIError &) {
        return false;
    }
    const auto stamp = got ? sync::Hlc::parse(got->hlc) : std::nullopt;
    return got && got->deleted && stamp && stamp->node == writer.node;
}

// A conflict copy's field as a device shows it: the loser's, suffixed where the kind names itself by it.
std::string copiedOf(SyncType type, const char *value) {
    const bool named = type == SyncType::agent || type == SyncType::persona || type == SyncType::kbMeta || type == SyncType::thread;
    return copyOf(type, (std::string(value) + (named ? "(conflict)" : "")).c_str());
}

// The record a row restores, of its type: a message in a chat of one other message, or one
// record alone; what stands beside it, in words, and every key a device's standing names.
struct Restorable {
    Key key;
    std::vector<std::string> beside;
    std::vector<Key> keys;
};
Restorable restorableOf(SyncType type) {
    if (type != SyncType::message) return {Key{type, QStringLiteral("k"), {}}, {}, {Key{type, QStringLiteral("k"), {}}}};
    const Key m = SyncEngineRows::message(1);
    return {m, {is(SyncEngineRows::chat(), "Trip"), is(SyncEngineRows::message(0), "m0")}, {SyncEngineRows::chat(), SyncEngineRows::message(0), m}};
}
std::vector<std::string> with(std::vector<std::string> lines, std::initializer_list<std::string> more) {
    lines.insert(lines.end(), more);
    return lines;
}

// v1 on A, B and C; A stops syncing. B edits k to v2; C meets the edit and deletes k; A takes the
// deletion and its user restores v1. The restore supersedes the deletion and v1, which A held, not
// B's edit, which A never met: the two are concurrent. Where B met the deletion first, B holds its
// edit for Restore, and the restore, which does not supersede it, leaves it held there; where B
// meets the restore first, the later stamp stands (the restore's, unless A's clock is too far
// behind to take the deletion's) and the other is kept as one copy, listed on B.
void FaultRows::restoreBesideAnEditItsWriterNeverMet(const Row &row) {
    const Restorable r = restorableOf(row.type);
    const Key &k = r.key;
    Device &cc = third();
    if (k.type == SyncType::message) makeChat(*a, 1);
    put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get(), &cc}, 1);
    b->clock->setMs(latest({a.get(), b.get(), &cc}) + 1000 + (row.variant != 0 ? 20 * hourMs : 0));
    put(*b, k, QStringLiteral("v2"));
    note(*b);
    b->cycle();
    const sync::Hlc edited = stampOf(*b, k);
    cc.clock->advance(3s);
    cc.cycle();
    ASSERT_EQ(valueOf(cc, k), "v2");
    drop(cc, k);
    note(cc);
    cc.cycle();
    if (row.early) {
        b->cycle();
        ASSERT_TRUE(holdsDeletionOf(*b, k));
    }
    a->clock->setMs(latest({b.get(), &cc}) + row.skewMs);
    a->cycle();
    ASSERT_TRUE(holdsDeletionOf(*a, k));
    a->clock->advance(1s);
    ASSERT_NO_FATAL_FAILURE(restore(*a, k));
    note(*a);
    a->cycle();
    if (row.early) {
        const auto restored = with(r.beside, {is(k, "v1")});
        expectEnd({{a.get(), restored}, {b.get(), with(restored, {held(k, "v2")})}, {&cc, restored}}, r.keys);
        return;
    }
    // The later stamp stands; the restore's is below the edit's only where A's clock is too far
    // behind to take the deletion's.
    const bool restoreLater = edited < stampOf(*a, k);
    const auto both = with(r.beside, {is(k, restoreLater ? "v1" : "v2"), copiedOf(row.type, restoreLater ? "v2" : "v1")});
    expectEnd({{a.get(), both}, {b.get(), with(both, {listed("copy", k)})}, {&cc, both}}, r.keys);
}

// v1 on A, B and C; A stops syncing. B's user edits k, and before B sends it C deletes k, stamped
// after the edit: B meets the deletion, which wins by its stamp, and holds its edit for Restore.
// A takes the deletion and its user restores v1: the restore was made over the deletion and v1,
// never over B's edit, so B's holding stays. Where the row says, B's user then restores the edit,
// written over the restore: it stands everywhere.
void FaultRows::restoreBesideAnEditHeldWhereItLost(const Row &row) {
    const Restorable r = restorableOf(row.type);
    const Key &k = r.key;
    Device &cc = third();
    if (k.type == SyncType::message) makeChat(*a, 1);
    put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get(), &cc}, 1);
    b->clock->advance(1s);
    put(*b, k, QStringLiteral("v2"));
    note(*b);
    cc.clock->setMs(latest({a.get(), b.get(), &cc}) + 2000);
    drop(cc, k);
    note(cc);
    cc.cycle();
    b->cycle();
    ASSERT_EQ(valueOf(*b, k), "(none)") << "the deletion won on B";
    ASSERT_TRUE(holdsDeletionOf(*b, k));
    a->clock->setMs(latest({b.get(), &cc}) + row.skewMs);
    a->cycle();
    a->clock->advance(1s);
    ASSERT_NO_FATAL_FAILURE(restore(*a, k));
    note(*a);
    a->cycle();
    if (row.early) b->cycle();
    if (row.variant == 0) {
        const auto restored = with(r.beside, {is(k, "v1")});
        expectEnd({{a.get(), restored}, {b.get(), with(restored, {held(k, "v2")})}, {&cc, restored}}, r.keys);
        return;
    }
    b->cycle();
    ASSERT_EQ(valueOf(*b, k), "v1");
    b->clock->advance(1s);
    ASSERT_NO_FATAL_FAILURE(restore(*b, k));
    note(*b);
    const auto edit = with(r.beside, {is(k, "v2")});
    expectEnd({{a.get(), edit}, {b.get(), edit}, {&cc, edit}}, r.keys);
}

// v1 on A, B and C. A deletes k and sends it; B's user deletes k too, and B meets A's deletion
// before sending its own (or, early, meets C's restore first): B's deletion yields, its history
// kept. C takes A's deletion and its user restores v1, over A's deletion, never over B's: the
// restore and B's deletion are concurrent, and the later stamp stands (a message's or a chat's
// deletion beats it). The restore later: k is back everywhere and B lists its deletion as
// restored. C days behind, the restore is stamped before B's deletion: k is deleted everywhere,
// and B and C hold the restore for Restore. Variant 1: the deletion B's yields to is an older
// build's, without a seal; C's restore names it by its stamp, and B's deletion stands beside it
// as before.
void FaultRows::restoreBesideADeletionThatYielded(const Row &row) {
    const Restorable r = restorableOf(row.type);
    const Key &k = r.key;
    Device &cc = third();
    if (k.type == SyncType::message) makeChat(*a, 1);
    put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get(), &cc}, 1);
    cc.clock->setMs(latest({a.get(), b.get(), &cc}) + row.skewMs);
    a->clock->advance(1s);
    if (row.variant == 1) {
        const auto read = ServedCopy::of(*a, k);
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->olderBuildWrites(*a, std::nullopt, sync::Hlc{a->clock->nowMs(), 0, olderBuild}));
    } else {
        drop(*a, k);
        note(*a);
    }
    a->cycle();
    ASSERT_TRUE(holdsDeletionOf(*a, k) || row.variant == 0);
    b->clock->advance(2s);
    drop(*b, k);
    note(*b);
    if (!row.early) b->cycle();
    cc.clock->advance(4s);
    cc.cycle();
    ASSERT_TRUE(holdsDeletionOf(cc, k));
    cc.clock->advance(1s);
    ASSERT_NO_FATAL_FAILURE(restore(cc, k));
    note(cc);
    cc.cycle();
    // A message's or a chat's deletion beats the restore whatever the stamps: B holds nothing of
    // an edit of its kind for Restore, C holds its restore. A, whose user never deleted k where
    // the older build did, holds what that deletion took while a deletion stands.
    const auto onA = row.variant == 1 ? with(r.beside, {held(k, "v1")}) : r.beside;
    if (k.type == SyncType::message || k.type == SyncType::thread) {
        expectEnd({{b.get(), r.beside}, {a.get(), onA}, {&cc, with(r.beside, {held(k, "v1")})}}, r.keys);
    } else if (row.skewMs >= 0) {
        const auto restored = with(r.beside, {is(k, "v1")});
        expectEnd({{b.get(), with(restored, {listed("restored", k)})}, {a.get(), restored}, {&cc, restored}}, r.keys);
    } else {
        expectEnd({{b.get(), with(r.beside, {held(k, "v1")})}, {a.get(), onA}, {&cc, with(r.beside, {held(k, "v1")})}}, r.keys);
    }
}

// A chat of two messages on A, B and C; A's user writes a message while A is offline. B renames
// the chat; C meets the rename and deletes the chat with its messages. A keeps its chat over the
// deletion (it holds a message not yet sent), as it held it: that version supersedes the deletion
// and what A held, never the rename, which A never met. Where B meets A's chat first, the two are
// concurrent and the later stamp (A's, written after the deletion) stands, the rename kept as one
// copy, listed on B; where B met the deletion first, B holds the renamed chat for Restore.
void FaultRows::renamedThenDeletedBesideAnUnsentMessage(Device &cc, qint64 renameSkewMs) {
    b->clock->setMs(a->clock->nowMs() + renameSkewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get(), &cc}, 1);
    put(*a, message(2), QStringLiteral("m2"));
    note(*a);
    b->clock->advance(1s);
    put(*b, chat(), QStringLiteral("Renamed"));
    note(*b);
    b->cycle();
    cc.clock->setMs(latest({b.get(), &cc}) + 2000);
    cc.cycle();
    ASSERT_EQ(valueOf(cc, chat()), "Renamed");
    dropChat(cc);
    note(cc);
    cc.cycle();
}

void FaultRows::chatKeptOverADeletionBesideARename(const Row &row) {
    Device &cc = third();
    ASSERT_NO_FATAL_FAILURE(renamedThenDeletedBesideAnUnsentMessage(cc, row.skewMs));
    if (row.early) {
        b->cycle();
        ASSERT_TRUE(holdsDeletionOf(*b, chat()));
    }
    a->clock->setMs(latest({b.get(), &cc}) + 1000);
    a->cycle();
    ASSERT_EQ(valueOf(*a, chat()), "Trip") << "A kept the chat over the deletion";
    const std::vector<Key> keys{chat(), message(0), message(1), message(2)};
    std::vector<std::string> onA{is(chat(), "Trip"), is(message(2), "m2"), held(message(0), "m0"), held(message(1), "m1"),
                                 listed("restored", chat())};
    std::vector<std::string> onB{is(chat(), "Trip"), is(message(2), "m2"), held(message(0), "m0"), held(message(1), "m1")};
    std::vector<std::string> onC{is(chat(), "Trip"), is(message(2), "m2")};
    if (row.early) {
        onB.push_back(held(chat(), "Renamed"));
    } else {
        for (auto *on : {&onA, &onB, &onC}) on->push_back(copiedOf(SyncType::thread, "Renamed"));
        onB.push_back(listed("copy", chat()));
    }
    expectEnd({{a.get(), onA}, {b.get(), onB}, {&cc, onC}}, keys);
}

// A chat with m0 and m1 on A and B. B edits m1 and sends it; A's user, not having seen it, deletes
// the chat (A's deletion of m1 beats the edit, and goes out over it). B takes the deletions and its
// user restores the chat: it comes back whole, with B's edit, on both.
void FaultRows::chatRestoredAfterAMessageEditBesideItsDeletion(const Row &row) {
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    b->clock->advance(1s);
    put(*b, message(1), QStringLiteral("edited"));
    note(*b);
    b->cycle();
    a->clock->setMs(latest({a.get(), b.get()}) + (row.early ? -2 * hourMs : 2000));
    dropChat(*a);
    note(*a);
    a->cycle();
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*b, chat()));
    note(*b);
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "edited")};
    expectEnd({{a.get(), whole}, {b.get(), whole}}, keys);
}

// A chat of three messages on A and B. A deletes m1 and B takes it; then A's user deletes the
// chat while B's user restores m1, neither sent. A sends first: B, holding m1 unsent in the chat,
// keeps the chat over its deletion (listed restored there), and m1 comes back on both with it.
void FaultRows::restoredMessageWaitingWhenItsChatIsDeleted(const Row &row) {
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 3);
    settle({a.get(), b.get()}, 1);
    a->clock->advance(1s);
    drop(*a, message(1));
    note(*a);
    a->cycle();
    b->cycle();
    ASSERT_TRUE(holdsDeletionOf(*b, message(1)));
    a->clock->advance(1s);
    dropChat(*a);
    note(*a);
    b->clock->advance(1s);
    ASSERT_NO_FATAL_FAILURE(restore(*b, message(1)));
    a->cycle();
    const std::vector<Key> keys{chat(), message(0), message(1), message(2)};
    expectEnd({{a.get(), {is(chat(), "Trip"), is(message(1), "m1")}},
               {b.get(), {is(chat(), "Trip"), is(message(1), "m1"), held(message(0), "m0"), held(message(2), "m2"), listed("restored", chat())}}},
              keys);
}

// A chat of three messages on A, B and C; B adds m3, which C never meets, and C deletes the
// chat (its deletion takes m0, m1 and m2, not m3). A's user deletes m3 just before A meets C's
// deletions: A takes the chat's with m3's own deletion waiting, and that deletion still goes out.
// A's user (or, where the row says, B's) restores the chat: m0, m1 and m2 come back everywhere,
// and m3, deleted by A's user, is gone everywhere. Variant 1 + u: before its user deletes m3, A
// meets m3 served in the form u it cannot open; m3 is still what A holds, and its deletion waits
// as any other.
void FaultRows::messageDeletedAsItsChatsDeletionIsTaken(const Row &row) {
    Device &cc = third();
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 3);
    settle({a.get(), b.get(), &cc}, 1);
    b->clock->setMs(latest({a.get(), b.get()}) + 1000);
    put(*b, message(3), QStringLiteral("m3"));
    note(*b);
    b->cycle();
    a->cycle();
    ASSERT_EQ(valueOf(*a, message(3)), "m3");
    if (row.variant > 0) {
        unreadable(message(3), row.variant - 1);
        a->cycle();
        ASSERT_EQ(valueOf(*a, message(3)), "m3");
    }
    cc.clock->setMs(latest({a.get(), b.get(), &cc}) + 1000);
    drop(cc, message(0));
    drop(cc, message(1));
    drop(cc, message(2));
    drop(cc, chat());
    note(cc);
    cc.cycle();
    a->clock->setMs(latest({a.get(), b.get(), &cc}) + 1000);
    drop(*a, message(3));
    note(*a);
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    Device &restorer = row.early ? *b : *a;
    restorer.clock->advance(2s);
    ASSERT_NO_FATAL_FAILURE(restore(restorer, chat()));
    note(restorer);
    const std::vector<Key> keys{chat(), message(0), message(1), message(2), message(3)};
    const std::vector<std::string> back{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1"), is(message(2), "m2")};
    expectEnd({{a.get(), back}, {b.get(), back}, {&cc, back}}, keys);
}

// B adds m1 and sends it after a pull that missed C's deletion of the chat; B then takes that
// deletion, which never took m1: m1 is closed on B under it. A, not having met the deletion, adds
// m2 and keeps the chat over it; m1 is edited over B's version, by A or by an older build (early:
// before A keeps the chat). B meets the kept chat and m1's edit in one pull, either first: m1
// comes back with the chat as edited, not as B closed it, and B writes nothing over the edit.
void FaultRows::closedMessageEditedAsItsChatIsKept(const Row &row) {
    Device &cc = third();
    cc.clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 1);
    settle({a.get(), b.get(), &cc}, 1);
    b->clock->setMs(latest({a.get(), b.get(), &cc}) + 1000);
    put(*b, message(1), QStringLiteral("m1"));
    note(*b);
    ASSERT_TRUE(await(b->engine->pull(*b->ring)).has_value());
    dropChat(cc);
    note(cc);
    cc.cycle();
    ASSERT_TRUE(await(b->engine->scanLocal()).has_value());
    const auto pushed = await(b->engine->push(*b->ring));
    ASSERT_TRUE(pushed.has_value());
    ASSERT_EQ(pushed->pushed, 1);
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    const auto olderBuildEdits = [&] {
        const auto served = ServedCopy::of(*a, message(1));
        ASSERT_TRUE(served);
        const auto read = sync::Hlc::parse(served->record.hlc);
        ASSERT_TRUE(read);
        ASSERT_TRUE(served->olderBuildWrites(*a, QStringLiteral("edited"), sync::Hlc{read->ms + 1, 0, olderBuild}, true));
    };
    // Early: the edit is served to B before the kept chat, in the same pull.
    if (row.early) ASSERT_NO_FATAL_FAILURE(olderBuildEdits());
    a->clock->setMs(latest({a.get(), b.get()}) + 1000);
    put(*a, message(2), QStringLiteral("m2"));
    note(*a);
    a->cycle();
    ASSERT_EQ(valueOf(*a, chat()), "Trip") << "A kept the chat over the deletion";
    ASSERT_EQ(valueOf(*a, message(1)), row.early ? "edited" : "m1");
    if (!row.early && row.variant == 0) {
        ASSERT_NO_FATAL_FAILURE(olderBuildEdits());
    } else if (!row.early) {
        a->clock->advance(1s);
        put(*a, message(1), QStringLiteral("edited"));
        note(*a);
        a->cycle();
    }
    b->cycle();
    EXPECT_EQ(valueOf(*b, message(1)), "edited") << "as B met it";
    const std::vector<Key> keys{chat(), message(0), message(1), message(2)};
    // m0, deleted with the chat, stays deleted; A and B hold it for Restore, and A lists the chat
    // it kept.
    const std::vector<std::string> kept{is(chat(), "Trip"), is(message(1), "edited"), is(message(2), "m2")};
    const auto holding = with(kept, {held(message(0), "m0")});
    expectEnd({{a.get(), with(holding, {listed("restored", chat())})}, {b.get(), holding}, {&cc, kept}}, keys);
}

// A deletes the chat; B, its clock a day or more behind, holds a message not sent, meets the
// deletion and keeps the chat, and its user deletes the chat before the kept chat goes out: that
// deletion goes out, written over A's and what B held (stamped below A's). C, holding a message of
// its own not sent and having met none of it, meets B's deletion and keeps the chat over it: that
// supersedes B's deletion, never A's, which C never met. A's deletion and C's chat are concurrent
// and a chat's deletion beats it: the chat is deleted everywhere, and C holds it, with its
// message, for Restore.
void FaultRows::chatKeptThenDeletedBeforeTheKeepLeft(const Row &row) {
    Device &cc = third();
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 1);
    settle({a.get(), b.get(), &cc}, 1);
    a->clock->advance(1s);
    dropChat(*a);
    note(*a);
    a->cycle();
    put(*b, message(1), QStringLiteral("m1"));
    note(*b);
    ASSERT_TRUE(await(b->engine->pull(*b->ring)).has_value());
    ASSERT_EQ(valueOf(*b, chat()), "Trip") << "B kept the chat over the deletion";
    dropChat(*b);
    note(*b);
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    EXPECT_TRUE(servedDeletionBy(*a, chat(), *b)) << "B's deletion did not leave";
    put(cc, message(2), QStringLiteral("m2"));
    note(cc);
    cc.cycle();
    ASSERT_EQ(valueOf(cc, chat()), "Trip") << "C kept the chat over the deletion";
    const std::vector<Key> keys{chat(), message(0), message(1), message(2)};
    // m0, deleted with the chat by A, stays deleted, held for Restore where A's deletion took it;
    // B and C each list the chat they kept.
    const std::vector<std::string> keeper{listed("restored", chat()), held(message(0), "m0")};
    expectEnd({{a.get(), {}}, {b.get(), keeper}, {&cc, with(keeper, {held(chat(), "Trip, m2")})}}, keys);
}

// A deletes a chat; C, not having met it, adds m5 to it. B takes m5 live and then the chat's
// deletion (early: it meets m5 under the deleted chat, closed with its text). An older build that
// carries on the version field it read edits m5, stamped after every clock (variant 1: before
// C's edit below), and B takes that too. The server serves m5's first version again, and C, still
// not having met the deletion, edits m5 over it and keeps the chat over the deletion. B, holding
// m5 hidden with its chat, meets C's edit: concurrent with the older build's, and no user of B
// deleted m5. The chat comes back everywhere with m5 as the later stamp left it, the other kept
// as one copy (made where the two meet with m5 shown).
void FaultRows::closedMessageBesideAnEditOverAReplay(const Row &row) {
    Device &cc = third();
    cc.clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 1);
    settle({a.get(), b.get(), &cc}, 1);
    dropChat(*a);
    note(*a);
    a->cycle();
    put(cc, message(5), QStringLiteral("late"));
    note(cc);
    ASSERT_TRUE(await(cc.engine->scanLocal()).has_value());
    ASSERT_TRUE(await(cc.engine->push(*cc.ring)).has_value());
    if (!row.early) {
        hostile("hold", {{"recordId", chat().recordId().toStdString()}});
        b->cycle();
        ASSERT_EQ(valueOf(*b, message(5)), "late");
    }
    const sync::Hlc olderAt{latest({a.get(), b.get(), &cc}) + (row.variant == 1 ? minuteMs : hourMs), 0, olderBuild};
    const auto served = ServedCopy::of(*a, message(5));
    ASSERT_TRUE(served);
    ASSERT_TRUE(served->olderBuildWrites(*a, QStringLiteral("older build"), olderAt, true));
    b->cycle();
    if (!row.early) {
        ASSERT_EQ(valueOf(*b, message(5)), "older build");
        hostile("release", {{"recordId", chat().recordId().toStdString()}});
        b->cycle();
    }
    ASSERT_TRUE(chatOf(*b).empty());
    const auto closed = b->state(SyncType::message, message(5).id);
    ASSERT_TRUE(closed && closed->status == SyncRecordState::Status::closed);
    serve(message(5), peer.storedVersions(message(5).recordId()).front());
    if (row.variant == 1) cc.clock->setMs(olderAt.ms + hourMs);
    put(cc, message(5), QStringLiteral("edited on C"));
    note(cc);
    cc.cycle();
    ASSERT_EQ(valueOf(cc, chat()), "Trip") << "C kept the chat over the deletion";
    b->cycle();
    const bool olderWins = row.variant != 1;
    const char *stands = olderWins ? "older build" : "edited on C";
    const char *copied = olderWins ? "edited on C" : "older build";
    const std::vector<Key> keys{chat(), message(0), message(5)};
    const std::vector<std::string> onA{is(chat(), "Trip"), is(message(5), stands), copiedOf(SyncType::message, copied)};
    std::vector<std::string> onB = onA;
    onB.push_back(held(message(0), "m0"));
    std::vector<std::string> onC = onB;
    onC.push_back(listed("restored", chat()));
    onC.push_back(listed("copy", message(5)));
    expectEnd({{a.get(), onA}, {b.get(), onB}, {&cc, onC}}, keys);
}

// As above, A keeps its chat over C's deletion (its clock set from the deletion's by the row),
// and then meets that same deletion again: before anything it kept left (the message still
// unsent), or after, once B and C took the kept chat. The kept chat was written over that
// deletion: its replay is older on every device, A lists the deletion once and writes no new
// version over it, and the chat stands everywhere as where the deletion was met once.
void FaultRows::chatKeptOverADeletionMetAgain(const Row &row) {
    Device &cc = third();
    ASSERT_NO_FATAL_FAILURE(renamedThenDeletedBesideAnUnsentMessage(cc, 0));
    const int deletion = peer.storedVersions(chat().recordId()).back();
    a->clock->setMs(latest({b.get(), &cc}) + row.skewMs);
    if (row.early) {
        ASSERT_TRUE(await(a->engine->pull(*a->ring)).has_value());
        ASSERT_EQ(valueOf(*a, chat()), "Trip") << "A kept the chat over the deletion";
        // The chat's first version served again, then the deletion, each under its own tag.
        serve(chat(), peer.storedVersions(chat().recordId()).front());
        ASSERT_TRUE(await(a->engine->pull(*a->ring)).has_value());
        serve(chat(), deletion);
        ASSERT_TRUE(await(a->engine->pull(*a->ring)).has_value());
        ASSERT_EQ(await(a->states->conflicts()).size(), 1u) << "one deletion, listed once";
        a->cycle();
    } else {
        a->cycle();
        ASSERT_EQ(valueOf(*a, chat()), "Trip") << "A kept the chat over the deletion";
        cc.cycle();
        b->cycle();
        ASSERT_EQ(valueOf(cc, chat()), "Trip") << "C took the kept chat";
        serve(chat(), deletion);
        a->cycle();
        cc.cycle();
        EXPECT_EQ(valueOf(*a, chat()), "Trip") << "A met the deletion again";
        EXPECT_EQ(valueOf(cc, chat()), "Trip") << "C met its deletion again";
    }
    const std::vector<Key> keys{chat(), message(0), message(1), message(2)};
    std::vector<std::string> onA{is(chat(), "Trip"), is(message(2), "m2"), held(message(0), "m0"), held(message(1), "m1"),
                                 listed("restored", chat())};
    std::vector<std::string> onB{is(chat(), "Trip"), is(message(2), "m2"), held(message(0), "m0"), held(message(1), "m1"),
                                 listed("copy", chat())};
    std::vector<std::string> onC{is(chat(), "Trip"), is(message(2), "m2")};
    // Days behind, the keep cannot follow the deletion's stamp: it goes out as a new write,
    // stamped before the rename, which stands, the kept title its copy.
    const bool behind = row.skewMs < 0;
    for (auto *on : {&onA, &onB, &onC}) {
        if (behind) on->front() = is(chat(), "Renamed");
        on->push_back(copiedOf(SyncType::thread, behind ? "Trip" : "Renamed"));
    }
    expectEnd({{a.get(), onA}, {b.get(), onB}, {&cc, onC}}, keys);
}

// A deletes a chat of one message; C, not having met it, adds m5. B takes m5 live, then the
// chat's deletion, which never took m5: it is only hidden with the chat on B. B's user restores
// the chat: m5 comes back as B held it last, and the restore writes nothing over it (no user of B
// changed it). C, still not having met the deletion, then edits m5: that edit is over what B
// holds, so it stands everywhere, and nobody keeps a copy. Variant 1: an older build edits m5
// over what it read instead, and B takes that while m5 is hidden: m5 comes back as that edit.
void FaultRows::hiddenMessageBackWithItsChatsRestore(const Row &row) {
    Device &cc = third();
    cc.clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 1);
    settle({a.get(), b.get(), &cc}, 1);
    dropChat(*a);
    note(*a);
    a->cycle();
    put(cc, message(5), QStringLiteral("late"));
    note(cc);
    ASSERT_TRUE(await(cc.engine->scanLocal()).has_value());
    ASSERT_TRUE(await(cc.engine->push(*cc.ring)).has_value());
    hostile("hold", {{"recordId", chat().recordId().toStdString()}});
    b->cycle();
    ASSERT_EQ(valueOf(*b, message(5)), "late");
    hostile("release", {{"recordId", chat().recordId().toStdString()}});
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    const char *shown = "late";
    if (row.variant == 1) {
        const auto served = ServedCopy::of(*a, message(5));
        ASSERT_TRUE(served);
        const auto read = sync::Hlc::parse(served->record.hlc);
        ASSERT_TRUE(read);
        ASSERT_TRUE(served->olderBuildWrites(*a, QStringLiteral("older build"), sync::Hlc{read->ms + (row.early ? -dayMs : hourMs), 0, olderBuild}, true));
        b->cycle();
        ASSERT_TRUE(chatOf(*b).empty());
        shown = "older build";
    }
    b->clock->advance(2s);
    ASSERT_NO_FATAL_FAILURE(restore(*b, chat()));
    note(*b);
    EXPECT_EQ(valueOf(*b, message(5)), shown) << "as B held it";
    b->cycle();
    if (row.variant == 0) {
        cc.clock->advance(2s);
        put(cc, message(5), QStringLiteral("edited on C"));
        note(cc);
        shown = "edited on C";
    }
    const std::vector<Key> keys{chat(), message(0), message(5)};
    const std::vector<std::string> back{is(chat(), "Trip"), is(message(0), "m0"), is(message(5), shown)};
    expectEnd({{a.get(), back}, {b.get(), back}, {&cc, back}}, keys);
}

// An older build edits m0 of a chat, and A and B take it; B's user deletes the chat with m0, its
// deletion written over the edit. The server serves the edit again, so C, which held m0's first
// version, meets the chat's deletion and then the edit in one pull: the edit is closed under the
// chat there, with its text. A, holding a message not sent, keeps the chat over the deletion. C
// takes the kept chat: it supersedes the chat's deletion and what A held, not m0's own deletion,
// which the chat's names over the edit, so m0 stays deleted on C, as everywhere.
void FaultRows::closedMessageDeletedWithItsChatAsTheChatIsKept(const Row &row) {
    Device &cc = third();
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    cc.clock->setMs(a->clock->nowMs() - row.skewMs / 2);
    makeChat(*a, 1);
    settle({a.get(), b.get(), &cc}, 1);
    const auto served = ServedCopy::of(*a, message(0));
    ASSERT_TRUE(served);
    ASSERT_TRUE(served->olderBuildWrites(*a, QStringLiteral("older build"), sync::Hlc{a->clock->nowMs() + minuteMs, 0, olderBuild}));
    a->cycle();
    b->cycle();
    ASSERT_EQ(valueOf(*b, message(0)), "older build");
    b->clock->advance(2s);
    dropChat(*b);
    note(*b);
    b->cycle();
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(message(0)));
    cc.cycle();
    ASSERT_TRUE(chatOf(cc).empty());
    put(*a, message(2), QStringLiteral("m2"));
    note(*a);
    a->cycle();
    ASSERT_EQ(valueOf(*a, chat()), "Trip") << "A kept the chat over the deletion";
    cc.cycle();
    ASSERT_EQ(valueOf(cc, chat()), "Trip");
    EXPECT_EQ(valueOf(cc, message(0)), "(none)") << "m0's deletion, which C never met, stands";
    const std::vector<Key> keys{chat(), message(0), message(2)};
    const std::vector<std::string> kept{is(chat(), "Trip"), is(message(2), "m2")};
    // A, which showed the edit when m0's deletion reached it, holds it for Restore.
    expectEnd({{a.get(), with(kept, {listed("restored", chat()), held(message(0), "older build")})}, {b.get(), kept}, {&cc, kept}}, keys);
}

// An older build deletes m0 of a chat without a seal, and every device takes it. B's user deletes
// the chat: its deletion names m0 as deleted apart, by that deletion. A's user, not having met the
// chat's deletion, restores m0 and sends it; A then meets the chat's deletion, which hides m0 with
// the chat. C's user restores the chat: A's restore of m0 is over the deletion the chat's names,
// so m0 comes back with the chat on A, as on B and C. Early: the server serves the older build's
// deletion again after A's restore and after C's, so only A holds its restore; it writes it again
// over the replay, m0 hidden or not, and it reaches B and C.
void FaultRows::messageRestoredBesideItsChatsDeletionApart(const Row &row) {
    Device &cc = third();
    a->clock->setMs(b->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get(), &cc}, 1);
    const auto served = ServedCopy::of(*a, message(0));
    ASSERT_TRUE(served);
    ASSERT_TRUE(served->olderBuildWrites(*a, std::nullopt, sync::Hlc{latest({a.get(), b.get(), &cc}) + minuteMs, 0, olderBuild}));
    const int unsealed = peer.storedVersions(message(0).recordId()).back();
    settle({a.get(), b.get(), &cc}, 1);
    ASSERT_TRUE(holdsDeletionOf(*a, message(0)));
    b->clock->setMs(latest({a.get(), b.get(), &cc}) + 2000);
    dropChat(*b);
    note(*b);
    b->cycle();
    ASSERT_NO_FATAL_FAILURE(restore(*a, message(0)));
    note(*a);
    ASSERT_TRUE(await(a->engine->push(*a->ring)).has_value());
    if (row.early) serve(message(0), unsealed);
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    cc.cycle();
    ASSERT_TRUE(chatOf(cc).empty());
    cc.clock->setMs(latest({a.get(), b.get(), &cc}) + 2000);
    ASSERT_NO_FATAL_FAILURE(restore(cc, chat()));
    note(cc);
    cc.cycle();
    // Early: the older build's deletion served again each time, so only A holds the restore, and
    // meets that deletion again with the chat's restore, m0 still hidden.
    if (row.early) serve(message(0), unsealed);
    a->cycle();
    EXPECT_EQ(valueOf(*a, message(0)), "m0") << "A's restore, over the deletion the chat's names apart";
    const std::vector<Key> keys{chat(), message(0), message(1)};
    const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1")};
    expectEnd({{a.get(), whole}, {b.get(), whole}, {&cc, whole}}, keys);
}

// The server serves v1 again, which A and C still hold; B meets it as a replay of what its
// deletion took, its deletion queued to be written again (variant 1: B meets it only after what
// follows). Before B sends anything, its user restores k and deletes it again: that deletion,
// written over the one B held and what B held, goes out and supersedes v1 everywhere; A and C
// hold v1 for Restore, B nothing. Variant 2: a chat with a message, both deleted by the older
// build, the chat restored and deleted again with its message.
void FaultRows::restoredThenDeletedBeforeTheRestoreLeft(const Row &row) {
    const bool withMessage = row.variant == 2;
    Restorable r = restorableOf(row.type);
    if (withMessage) r = {chat(), {}, {chat(), message(0)}};
    const Key &k = r.key;
    Device &cc = third();
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    if (k.type == SyncType::message || withMessage) makeChat(*a, 1);
    if (!withMessage) put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get(), &cc}, 1);
    std::vector<Key> deleted{k};
    if (withMessage) deleted.insert(deleted.begin(), message(0));
    qint64 at = latest({a.get(), b.get(), &cc}) + 1000;
    for (const Key &each : deleted) {
        const auto read = ServedCopy::of(*a, each);
        ASSERT_TRUE(read) << each.name();
        ASSERT_TRUE(read->olderBuildWrites(*a, std::nullopt, sync::Hlc{at += 1, 0, olderBuild})) << each.name();
    }
    b->clock->advance(2s);
    b->cycle();
    ASSERT_TRUE(holdsDeletionOf(*b, k));
    for (const Key &each : deleted) ASSERT_NO_FATAL_FAILURE(replayBeforeLast(each));
    if (row.variant != 1) {
        ASSERT_TRUE(await(b->engine->pull(*b->ring)).has_value());
        const auto queued = b->state(k.type, k.id);
        ASSERT_TRUE(queued && queued->pendingOp == SyncRecordState::Op::remove) << "B's deletion is queued to be written again";
    }
    b->clock->advance(1s);
    ASSERT_NO_FATAL_FAILURE(restore(*b, k));
    ASSERT_NE(valueOf(*b, k), "(none)");
    b->clock->advance(1s);
    if (withMessage) {
        ASSERT_EQ(valueOf(*b, message(0)), "m0");
        dropChat(*b);
    } else {
        drop(*b, k);
    }
    note(*b);
    b->cycle();
    EXPECT_TRUE(servedDeletionBy(*a, k, *b)) << "B's deletion did not leave";
    // The message's deletion, sent first, is met and held before the chat's.
    const auto heldThere = withMessage ? std::vector<std::string>{held(message(0), "m0"), held(k, "Trip")} : with(r.beside, {held(k, "v1")});
    expectEnd({{a.get(), heldThere}, {b.get(), r.beside}, {&cc, heldThere}}, r.keys);
}

// v1 on A and B. B edits k; the server serves v1 again, and A, not having met B's edit, edits k
// over it, its clock ahead of B's or behind. B settles the two and keeps the loser as its copy;
// the server serves A's edit again, so A takes the copy from the feed still holding only its own
// write. A's user deletes the copy (variant 0: before the scan meets it; 1: the scan met it, the
// deletion unsent), and A's next pull meets B's edit served again: the pair, met on A for the
// first time. The copy is not made again over its user's deletion: the deletion goes out, and
// the copy is gone everywhere.
void FaultRows::copyDeletedThenItsPairMetAgain(const Row &row) {
    const Restorable r = restorableOf(row.type);
    const Key &k = r.key;
    if (k.type == SyncType::message) makeChat(*a, 1);
    put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get()}, 1);
    const int first = peer.storedVersions(k.recordId()).back();
    b->clock->setMs(latest({a.get(), b.get()}) + 1000);
    put(*b, k, QStringLiteral("bee"));
    note(*b);
    b->cycle();
    const int bee = peer.storedVersions(k.recordId()).back();
    serve(k, first);
    a->clock->setMs(b->clock->nowMs() + row.skewMs);
    put(*a, k, QStringLiteral("ay"));
    note(*a);
    a->cycle();
    ASSERT_EQ(servedValue(*b, k), QStringLiteral("ay"));
    const int ay = peer.storedVersions(k.recordId()).back();
    b->cycle();
    serve(k, ay);
    a->cycle();
    const auto copyOn = [&](Device &d) -> std::optional<Key> {
        for (const auto &[each, value] : viewOf(d))
            if (std::find(r.keys.begin(), r.keys.end(), each) == r.keys.end()) return each;
        return std::nullopt;
    };
    const auto copy = copyOn(*a);
    ASSERT_TRUE(copy) << "A took no copy from the feed";
    ASSERT_EQ(valueOf(*a, k), "ay");
    drop(*a, *copy);
    if (row.variant == 1) note(*a);
    serve(k, bee);
    ASSERT_TRUE(await(a->engine->pull(*a->ring)).has_value());
    EXPECT_EQ(valueOf(*a, *copy), "(none)") << "the copy was made again over its user's deletion";
    const char *stands = row.skewMs > 0 ? "ay" : "bee";
    const auto both = with(r.beside, {is(k, stands)});
    expectEnd({{a.get(), with(both, {listed("copy", k)})}, {b.get(), with(both, {listed("copy", k)})}}, r.keys);
}

// v1 on A, B and C. An older build edits k, and B's user, not having met that edit, deletes k:
// the deletion wins on B and goes out over both. C, holding v1 alone, takes it and restores v1:
// the restore supersedes the deletion and v1, never the older build's edit. B takes the restore
// and its user deletes k again; before that leaves, the server serves B's first deletion again,
// a replay of what the restore was written over, whatever else it names: B's second deletion
// still waits, under its own stamp. A, having met the restore but not the second deletion,
// edits k, its clock as the row says: the two are concurrent, and from both sides the later
// stamp stands (a message's deletion beats the edit), the loser kept.
void FaultRows::ownDeletionMetAgainUnderARestoreWhileALaterOneWaits(const Row &row) {
    const Restorable r = restorableOf(row.type);
    const Key &k = r.key;
    Device &cc = third();
    if (k.type == SyncType::message) makeChat(*a, 1);
    put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get(), &cc}, 1);
    const auto read = ServedCopy::of(*a, k);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->olderBuildWrites(*a, QStringLiteral("old"), sync::Hlc{latest({a.get(), b.get(), &cc}) + 1000, 0, olderBuild}));
    b->clock->setMs(latest({a.get(), b.get(), &cc}) + 2000);
    drop(*b, k);
    note(*b);
    b->cycle();
    ASSERT_TRUE(servedDeletionBy(*a, k, *b)) << "B's deletion did not leave";
    cc.clock->advance(3s);
    cc.cycle();
    ASSERT_TRUE(holdsDeletionOf(cc, k));
    cc.clock->setMs(latest({b.get(), &cc}) + 1000);
    ASSERT_NO_FATAL_FAILURE(restore(cc, k));
    note(cc);
    cc.cycle();
    b->cycle();
    ASSERT_EQ(valueOf(*b, k), "v1");
    a->cycle();
    ASSERT_EQ(valueOf(*a, k), "v1");
    // The stamp a change waits under.
    const auto waitingStamp = [&](Device &d) {
        const auto st = d.state(k.type, k.id);
        return st && st->pendingHlc ? sync::Hlc::parse(*st->pendingHlc).value_or(sync::Hlc{}) : sync::Hlc{};
    };
    b->clock->advance(2s);
    drop(*b, k);
    note(*b);
    const sync::Hlc deletedAt = waitingStamp(*b);
    ASSERT_NE(deletedAt, sync::Hlc{});
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(k));
    ASSERT_TRUE(await(b->engine->pull(*b->ring)).has_value());
    const auto waiting = b->state(k.type, k.id);
    EXPECT_TRUE(waiting && waiting->pendingOp == SyncRecordState::Op::remove) << "B's second deletion no longer waits";
    EXPECT_EQ(waitingStamp(*b), deletedAt) << "B's second deletion waits under another stamp";
    a->clock->setMs(deletedAt.ms + row.skewMs);
    put(*a, k, QStringLiteral("ay"));
    note(*a);
    const sync::Hlc editedAt = waitingStamp(*a);
    ASSERT_NE(editedAt, sync::Hlc{});
    a->cycle();
    cc.cycle();
    ASSERT_EQ(valueOf(cc, k), "ay");
    b->cycle();
    const bool deletionStands = row.type == SyncType::message || editedAt < deletedAt;
    EXPECT_EQ(servedDeletionBy(*a, k, *b), deletionStands) << "B did not send what stands";
    if (deletionStands) {
        // The edit lost is held for Restore (a message's where it was made, and where it was met).
        const auto gone = with(r.beside, {held(k, "ay")});
        expectEnd({{a.get(), gone}, {b.get(), row.type == SyncType::message ? r.beside : gone}, {&cc, gone}}, r.keys);
        return;
    }
    // B lists its deletion as restored; what its first deletion took beside v1, which the restore
    // was never written over, it still holds.
    const auto back = with(r.beside, {is(k, "ay")});
    expectEnd({{a.get(), back}, {b.get(), with(back, {listed("restored", k), held(k, "old")})}, {&cc, back}}, r.keys);
}

class SyncEngineFaults : public FaultRows, public ::testing::WithParamInterface<Row> {};
// A writes k; the server serves it as a type no device knows, and B, not synced since, meets only
// that form. The server then serves k as A wrote it again, and A changes the key: A edits k under
// the new key, or moves it there as it stands; B, lacking that key, meets it and cannot open it,
// then its user enters the phrase and B fetches what it could not apply. Or A deletes k and B meets
// the deletion, after which the server serves k's first version again: a replay of what the
// deletion took. Either way B ends as A does, k being of a type B knows once it is served so.
void FaultRows::recordFirstMetInAnUnknownType(const Row &row) {
    const Key k = keyOf(row.type);
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    std::vector<Key> keys{k};
    std::vector<std::string> both;
    if (row.type == SyncType::message) {
        put(*a, chat(), QStringLiteral("Trip"));
        settle({a.get(), b.get()}, 1);
        keys.push_back(chat());
        both.push_back(is(chat(), "Trip"));
    }
    put(*a, k, QStringLiteral("one"));
    a->cycle();
    alter(k, "type", "widget");
    b->cycle();
    ASSERT_EQ(valueOf(*b, k), "(none)");
    serve(k, peer.storedVersions(k.recordId()).back());
    a->clock->advance(2s);
    if (row.variant == deletedThenServedAgain) {
        drop(*a, k);
        note(*a);
        a->cycle();
        b->cycle();
        serve(k, peer.storedVersions(k.recordId()).front());
        b->cycle();
        EXPECT_EQ(valueOf(*b, k), "(none)") << "B takes back what the deletion took";
        expectEnd({{a.get(), both}, {b.get(), both}}, keys);
        return;
    }
    const auto withK2 = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    a->ring = withK2;
    const char *value = "one";
    if (row.variant == editUnderANewKey) {
        value = "two";
        put(*a, k, QStringLiteral("two"));
        note(*a);
        a->cycle();
    } else {
        ASSERT_TRUE(await(a->engine->migrateToCurrentKey()).has_value());
    }
    const auto served = ServedCopy::of(*a, k);
    ASSERT_TRUE(served && served->record.keyId == QStringLiteral("k2") && served->value() == QString::fromLatin1(value))
        << "the server does not hold k under the new key";
    b->cycle();
    ASSERT_EQ(valueOf(*b, k), "(none)");
    b->ring = withK2;
    ASSERT_TRUE(await(b->engine->fetchUnapplied({SyncType::thread, SyncType::message, SyncType::prompt})).has_value());
    both.push_back(is(k, value));
    expectEnd({{a.get(), both}, {b.get(), both}}, keys);
}

// An older build edits k twice (v12, then v28), saying nothing of what it read. A and B take
// v28; C, not synced since v12 and its clock days behind (beyond what its clock takes from a
// stamp met), meets B's deletion of v28 and its user restores k: the restore is written over that deletion and v12, stamped before
// v28. A, not having met the deletion, meets the restore first: by their stamps v28 was written
// over it, so A writes v28 again, and it goes out saying what it was met over, or the deletion's
// holder would meet it as the v28 its deletion took, and the three would write their own again
// for good. v28 stands everywhere.
void FaultRows::olderBuildsEditBesideARestoreStampedBeforeIt(const Row &row) {
    const Key k = row.type == SyncType::message ? message(0) : Key{row.type, QStringLiteral("k"), {}};
    Device &cc = third();
    if (row.type == SyncType::message) put(*a, chat(), QStringLiteral("Trip"));
    put(*a, k, QStringLiteral("v1"));
    settle({a.get(), b.get(), &cc}, 1);
    const auto olderEdits = [&](const char *value, qint64 ms) {
        const auto read = ServedCopy::of(*a, k);
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->olderBuildWrites(*a, QString::fromLatin1(value), sync::Hlc{ms, 0, olderBuild}));
    };
    ASSERT_NO_FATAL_FAILURE(olderEdits("v12", latest({a.get(), b.get(), &cc}) + 1000));
    settle({a.get(), b.get(), &cc}, 1);
    ASSERT_NO_FATAL_FAILURE(olderEdits("v28", latest({a.get(), b.get()}) + 2000));
    settle({a.get(), b.get()}, 1);
    ASSERT_EQ(valueOf(*b, k), "v28");
    b->clock->setMs(latest({a.get(), b.get()}) + 1000);
    drop(*b, k);
    note(*b);
    b->cycle();
    cc.clock->setMs(cc.clock->nowMs() + row.skewMs);
    cc.cycle();
    ASSERT_TRUE(holdsDeletionOf(cc, k));
    ASSERT_NO_FATAL_FAILURE(restore(cc, k));
    note(cc);
    cc.cycle();
    ASSERT_EQ(servedValue(*a, k), QStringLiteral("v12"));
    ASSERT_LT(stampOf(cc, k), stampOf(*a, k)) << "the restore is stamped before v28";
    std::vector<Key> keys{k};
    std::vector<std::string> all{is(k, "v28")};
    if (row.type == SyncType::message) {
        keys.push_back(chat());
        all.push_back(is(chat(), "Trip"));
    }
    expectEnd({{a.get(), all}, {b.get(), all}, {&cc, all}}, keys);
}

TEST_P(SyncEngineFaults, EndAsTheJudgementLeavesThem) { (this->*GetParam().run)(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, SyncEngineFaults,
    ::testing::Values(
        // C's later deletion over a version written over B's deletion, for every restorable type.
        Row{"PromptEditOverADeletionThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::prompt,
            FaultRows::editOverDeletion, minuteMs},
        Row{"MemoryEditOverADeletionThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::memory,
            FaultRows::editOverDeletion, 20 * hourMs, true},
        Row{"AgentEditOverADeletionThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::agent,
            FaultRows::editOverDeletion, 2 * hourMs},
        Row{"PersonaEditOverADeletionThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::persona,
            FaultRows::editOverDeletion, 10'000, true},
        Row{"KnowledgeBaseEditOverADeletionThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::kbMeta,
            FaultRows::editOverDeletion, 6 * hourMs},
        Row{"PromptRestoreAndEditThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::prompt,
            FaultRows::restoreThenEdits, 20 * hourMs, true},
        Row{"MemoryRestoreAndEditThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::memory,
            FaultRows::restoreThenEdits, minuteMs},
        Row{"AgentRestoreAndEditThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::agent,
            FaultRows::restoreThenEdits, 6 * hourMs, true},
        Row{"PersonaRestoreAndEditThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::persona,
            FaultRows::restoreThenEdits, 2 * hourMs},
        Row{"KnowledgeBaseRestoreAndEditThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::kbMeta,
            FaultRows::restoreThenEdits, 10'000},
        Row{"PromptRestoreThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::prompt, FaultRows::restoreAlone,
            2 * hourMs},
        Row{"MemoryRestoreThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::memory, FaultRows::restoreAlone,
            10'000, true},
        Row{"AgentRestoreThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::agent, FaultRows::restoreAlone,
            20 * hourMs},
        Row{"PersonaRestoreThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::persona, FaultRows::restoreAlone,
            minuteMs, true},
        Row{"KnowledgeBaseRestoreThenALaterDeletion", &FaultRows::laterDeletionOverARestore, SyncType::kbMeta,
            FaultRows::restoreAlone, 6 * hourMs, true},
        // A deletion made days behind, or ahead, beside another device's restore.
        Row{"PromptDeletedDaysBehindBesideARestore", &FaultRows::deletionBesideARestore, SyncType::prompt, 0, -3 * dayMs},
        Row{"MemoryDeletedDaysBehindBesideARestore", &FaultRows::deletionBesideARestore, SyncType::memory, 0, -dayMs, true},
        Row{"AgentDeletedAheadBesideARestore", &FaultRows::deletionBesideARestore, SyncType::agent, 0, hourMs},
        Row{"PersonaDeletedDaysBehindBesideARestore", &FaultRows::deletionBesideARestore, SyncType::persona, 0, -2 * dayMs},
        Row{"KnowledgeBaseDeletedAheadBesideARestore", &FaultRows::deletionBesideARestore, SyncType::kbMeta, 0, 20 * hourMs, true},
        // Two deletions settled on one device beside a restore made over one of them.
        Row{"PersonaDeletionPairBesideARestoreOfAnUnknownType", &FaultRows::deletionPairBesideARestore, SyncType::persona,
            FaultRows::typeUnknown, -dayMs},
        Row{"PromptDeletionPairBesideARestoreOfAnUnreadSchema", &FaultRows::deletionPairBesideARestore, SyncType::prompt,
            FaultRows::schemaUnread, -6 * hourMs},
        // A message's deletion after its chat's restore and a replay of the restore.
        Row{"AMessageDeletedAfterItsChatsRestoreWasServedAgain", &FaultRows::messageDeletedAfterItsChatsRestore, SyncType::message, 0,
            0},
        Row{"AMessageDeletedHoursBehindAfterItsChatsRestoreWasServedAgain", &FaultRows::messageDeletedAfterItsChatsRestore,
            SyncType::message, 0, -5 * hourMs},
        Row{"GuardAMessageDeletedHoursBehindAfterMeetingItsEdit", &FaultRows::messageDeletedAfterItsChatsRestore,
            SyncType::message, 0, -5 * hourMs, true},
        Row{"AMessageDeletedHoursAheadAfterItsChatsRestoreWasServedAgain", &FaultRows::messageDeletedAfterItsChatsRestore,
            SyncType::message, 0, 5 * hourMs},
        // A chat deleted between a scan's passes.
        Row{"AChatDeletedWhileAScanRunsMetTogether", &FaultRows::chatDeletedWhileAScanRuns, SyncType::thread, 0, 3 * hourMs},
        Row{"AChatDeletedWhileAScanRunsMetApartDaysBehind", &FaultRows::chatDeletedWhileAScanRuns, SyncType::thread, 0, -2 * dayMs,
            true},
        // A restored chat met by a device after replays.
        Row{"ARestoredChatAfterReplaysOfItsDeletionAndItsMessage", &FaultRows::restoredChatAfterReplays, SyncType::thread, 0, 0},
        Row{"ARestoredChatAfterReplaysDeletedDaysBehind", &FaultRows::restoredChatAfterReplays, SyncType::thread, 0, -3 * dayMs},
        Row{"ARestoredChatAfterReplaysDeletedHoursAhead", &FaultRows::restoredChatAfterReplays, SyncType::thread, 0, 2 * hourMs},
        // An older build's writes.
        Row{"AnOlderBuildsSecondWriteInOneMillisecond", &FaultRows::olderBuildsTwoWritesInOneMillisecond, SyncType::prompt, 0, 0},
        Row{"AnOlderBuildsSecondWriteInOneMillisecondBesideAnEdit", &FaultRows::olderBuildsTwoWritesInOneMillisecond,
            SyncType::prompt, 1, 0, true},
        Row{"GuardAnOlderBuildsSecondWriteAMillisecondLaterBesideAnEdit", &FaultRows::olderBuildsTwoWritesInOneMillisecond,
            SyncType::prompt, 1, 1},
        Row{"AnOlderBuildsWriteMinutesBelowWhatItRead", &FaultRows::olderBuildsWriteBelowWhatItRead, SyncType::prompt, 0,
            -10 * minuteMs},
        Row{"AnOlderBuildsWriteDaysBelowAnEditItRead", &FaultRows::olderBuildsWriteBelowWhatItRead, SyncType::prompt, 0, -2 * dayMs,
            true},
        // Records no device can open, with a forged stamp.
        Row{"ARecordUnderAKeyIdLackingStampedYearsAhead", &FaultRows::recordTheDeviceCannotOpen, SyncType::prompt,
            FaultRows::keyLacking, 0},
        Row{"ARecordOfAnUnreadSchemaStampedYearsAhead", &FaultRows::recordTheDeviceCannotOpen, SyncType::prompt,
            FaultRows::schemaUnread, -3 * hourMs, true},
        Row{"ARecordOfAnUnknownTypeStampedYearsAhead", &FaultRows::recordTheDeviceCannotOpen, SyncType::prompt,
            FaultRows::typeUnknown, 2 * hourMs},
        // Lost push states, a key change during replays, an unsealed deletion under two stamps.
        Row{"AnEditAfterAPushWhoseScanAndStatesWereLost", &FaultRows::editAfterAPushWhoseStatesWereLost, SyncType::prompt, 0, 0},
        Row{"GuardAnEditAfterAPushWhoseStatesWereLostMetFirstElsewhere", &FaultRows::editAfterAPushWhoseStatesWereLost,
            SyncType::prompt, 1, 0, true},
        Row{"AnEditAfterAPushWhoseScanAndStatesWereLostMetFirstElsewhere", &FaultRows::editAfterAPushWhoseStatesWereLost,
            SyncType::prompt, 0, 0, true},
        Row{"AnEditBeforeAnOldKeyReplayOnADeviceWithTheNewKeyOnly", &FaultRows::keyChangeMeetsAnOldKeyReplay, SyncType::prompt, 0, 0,
            true},
        Row{"AnEditAfterAnOldKeyReplayOnADeviceWithTheNewKeyOnly", &FaultRows::keyChangeMeetsAnOldKeyReplay, SyncType::prompt, 0, 0},
        Row{"AnUnsealedDeletionUnderTwoStampsMinutesAfterARestore", &FaultRows::unsealedDeletionServedUnderTwoStamps,
            SyncType::prompt, 0, 10 * minuteMs},
        Row{"AnUnsealedDeletionUnderTwoStampsDaysAfterARestore", &FaultRows::unsealedDeletionServedUnderTwoStamps, SyncType::prompt,
            0, 3 * dayMs},
        // A chat's deletion sent over a message served in a form its device cannot open.
        Row{"AChatDeletedOverAMessageUnderAKeyIdLacking", &FaultRows::chatDeletedOverAMessageItCannotOpen, SyncType::thread,
            FaultRows::keyLacking, 0},
        Row{"AChatDeletedOverAMessageOfAnUnreadSchemaDaysBehind", &FaultRows::chatDeletedOverAMessageItCannotOpen, SyncType::thread,
            FaultRows::schemaUnread, -2 * dayMs},
        Row{"AChatDeletedOverAMessageOfAnUnknownTypeHoursAhead", &FaultRows::chatDeletedOverAMessageItCannotOpen, SyncType::thread,
            FaultRows::typeUnknown, 5 * hourMs},
        // The same form met before the chat's deletion, and another met only as it is sent.
        Row{"AChatDeletedAfterMeetingAMessageOfAnUnknownType", &FaultRows::chatDeletedOverAMessageItCannotOpen, SyncType::thread,
            FaultRows::typeUnknown, 0, true},
        Row{"AChatDeletedDaysBehindAfterMeetingAMessageUnderAKeyIdLacking", &FaultRows::chatDeletedOverAMessageItCannotOpen,
            SyncType::thread, FaultRows::keyLacking, -2 * dayMs, true},
        Row{"AChatDeletedHoursAheadAfterMeetingAMessageOfAnUnreadSchema", &FaultRows::chatDeletedOverAMessageItCannotOpen,
            SyncType::thread, FaultRows::schemaUnread, 5 * hourMs, true},
        // A message served again after its chat's deletion, in one page.
        Row{"AMessageServedAgainAfterItsChatsDeletionRestoredBeforeMeetingIt", &FaultRows::messageServedAgainAfterItsChatsDeletion,
            SyncType::thread, 0, 0},
        Row{"AMessageServedAgainAfterItsChatsDeletionRestoredHoursAheadBeforeMeetingIt",
            &FaultRows::messageServedAgainAfterItsChatsDeletion, SyncType::thread, 0, 5 * hourMs},
        Row{"GuardAMessageServedAgainAfterItsChatsDeletionRestoredDaysBehindAfterMeetingIt",
            &FaultRows::messageServedAgainAfterItsChatsDeletion, SyncType::thread, 0, -2 * dayMs, true},
        // A chat kept over its deletion served again, after another device's restore and rename.
        Row{"AChatKeptOverItsDeletionServedAgainBesideARenameHoursBehind", &FaultRows::chatKeptOverADeletionServedAgain,
            SyncType::thread, 0, -2 * hourMs},
        Row{"AChatKeptOverItsDeletionServedAgainBesideARenameHoursAhead", &FaultRows::chatKeptOverADeletionServedAgain,
            SyncType::thread, 0, 2 * hourMs},
        Row{"AChatKeptOverItsDeletionServedAgainBesideARestoreRenamedAtOnceDaysBehind",
            &FaultRows::chatKeptOverADeletionServedAgain, SyncType::thread, 0, -2 * dayMs, true},
        // A message hidden with its deleted chat, then served in a form its device cannot open.
        Row{"AMessageHiddenWithItsChatThenUnderAKeyIdLacking", &FaultRows::messageUnreadableWhileHiddenWithItsChat,
            SyncType::thread, FaultRows::keyLacking, 0},
        Row{"AMessageHiddenWithItsChatThenOfAnUnreadSchemaHoursAhead", &FaultRows::messageUnreadableWhileHiddenWithItsChat,
            SyncType::thread, FaultRows::schemaUnread, 5 * hourMs},
        Row{"AMessageHiddenWithItsChatThenOfAnUnknownTypeDaysBehind", &FaultRows::messageUnreadableWhileHiddenWithItsChat,
            SyncType::thread, FaultRows::typeUnknown, -2 * dayMs},
        // A message closed under its chat's deletion taken here, then served in a form its device cannot open.
        Row{"AMessageClosedUnderItsChatThenUnderAKeyIdLacking", &FaultRows::messageUnreadableWhileClosedUnderItsChat,
            SyncType::thread, FaultRows::keyLacking, -2 * dayMs},
        Row{"AMessageClosedUnderItsChatThenOfAnUnreadSchema", &FaultRows::messageUnreadableWhileClosedUnderItsChat,
            SyncType::thread, FaultRows::schemaUnread, 0},
        Row{"AMessageClosedUnderItsChatThenOfAnUnknownTypeHoursAhead", &FaultRows::messageUnreadableWhileClosedUnderItsChat,
            SyncType::thread, FaultRows::typeUnknown, 5 * hourMs},
        // A message closed under its chat's deletion, its own deletion not met, then the chat's
        // restore met before the message's own restore write.
        Row{"AMessageClosedUnderItsChatMetItsChatsRestoreBeforeItsOwn", &FaultRows::messageMetBeforeItsDeletionThenItsChatsRestore,
            SyncType::thread, 0, 0},
        Row{"AMessageClosedUnderItsChatMetItsChatsRestoreBeforeItsOwnDaysBehind",
            &FaultRows::messageMetBeforeItsDeletionThenItsChatsRestore, SyncType::thread, 0, -2 * dayMs, true},
        Row{"AMessageClosedUnderItsChatMetItsChatsRestoreBeforeItsOwnHoursAhead",
            &FaultRows::messageMetBeforeItsDeletionThenItsChatsRestore, SyncType::thread, 0, 5 * hourMs},
        Row{"AMessageClosedUnderItsChatMetItsOwnRestoreUnderAKeyTakenLater",
            &FaultRows::messageMetBeforeItsDeletionThenItsChatsRestore, SyncType::thread, 1, -hourMs},
        // An older build's deletion without a seal beside an edit made over a replay of what it took.
        Row{"AMessageDeletedUnsealedBesideAnEditOverAReplayHoursAhead", &FaultRows::unsealedDeletionBesideAnEditOverAReplay,
            SyncType::message, 0, 5 * hourMs},
        Row{"GuardAMessageDeletedUnsealedBesideAnEditOverAReplayHoursBehind", &FaultRows::unsealedDeletionBesideAnEditOverAReplay,
            SyncType::message, 0, -5 * hourMs},
        Row{"AMessageDeletedUnsealedDaysBehindBesideAnEditOverAReplay", &FaultRows::unsealedDeletionBesideAnEditOverAReplay,
            SyncType::message, 0, 3 * dayMs},
        Row{"GuardAPromptDeletedUnsealedBesideAnEditOverAReplayHoursAhead", &FaultRows::unsealedDeletionBesideAnEditOverAReplay,
            SyncType::prompt, 0, 5 * hourMs},
        Row{"APromptDeletedUnsealedBesideAnEditOverAReplayDaysBehind", &FaultRows::unsealedDeletionBesideAnEditOverAReplay,
            SyncType::prompt, 0, -3 * dayMs},
        Row{"AChatDeletedUnsealedBesideARenameOverAReplayHoursAhead", &FaultRows::unsealedDeletionBesideAnEditOverAReplay,
            SyncType::thread, 0, 5 * hourMs},
        Row{"AChatDeletedUnsealedDaysBehindBesideARenameOverAReplay", &FaultRows::unsealedDeletionBesideAnEditOverAReplay,
            SyncType::thread, 0, 3 * dayMs},
        Row{"GuardAChatDeletedUnsealedBesideARenameOverAReplayHoursBehind", &FaultRows::unsealedDeletionBesideAnEditOverAReplay,
            SyncType::thread, 0, -5 * hourMs},
        // An older build days behind, made over the newest version, saying nothing.
        Row{"AnOlderBuildsPromptEditDaysBehindTheNewest", &FaultRows::olderBuildDaysBehindOverTheNewest, SyncType::prompt, 0,
            -3 * dayMs},
        Row{"AnOlderBuildsPromptDeletionDaysBehindTheNewest", &FaultRows::olderBuildDaysBehindOverTheNewest, SyncType::prompt, 1,
            -3 * dayMs},
        Row{"AnOlderBuildsMessageEditHoursBehindTheNewest", &FaultRows::olderBuildDaysBehindOverTheNewest, SyncType::message, 0,
            -5 * hourMs},
        Row{"AnOlderBuildsMessageDeletionDaysBehindTheNewest", &FaultRows::olderBuildDaysBehindOverTheNewest, SyncType::message, 1,
            -3 * dayMs},
        // A deletion without a seal written again by a device whose clock is behind it.
        Row{"APromptDeletedUnsealedWrittenAgainFromDaysBehind", &FaultRows::unsealedDeletionWrittenAgainFromBehind, SyncType::prompt,
            0, -3 * dayMs},
        Row{"AMessageDeletedUnsealedWrittenAgainFromDaysBehind", &FaultRows::unsealedDeletionWrittenAgainFromBehind,
            SyncType::message, 0, -2 * dayMs},
        // An older build's deletions and restores beside this build's.
        Row{"APromptDeletedAndRestoredByAnOlderBuildHoursAheadBesideRestores", &FaultRows::olderBuildsDeletionsAndRestoresBesideOnes,
            SyncType::prompt, 0, 20 * hourMs},
        Row{"APromptDeletedAndRestoredByAnOlderBuildBesideRestores", &FaultRows::olderBuildsDeletionsAndRestoresBesideOnes,
            SyncType::prompt, 0, 0},
        Row{"AChatDeletedAndRestoredByAnOlderBuildBesideRestores", &FaultRows::olderBuildsDeletionsAndRestoresBesideOnes,
            SyncType::thread, 0, 0},
        Row{"AChatDeletedAndRestoredByAnOlderBuildHoursAheadBesideRestores", &FaultRows::olderBuildsDeletionsAndRestoresBesideOnes,
            SyncType::thread, 0, 20 * hourMs},
        // An older build's chat deletion, its messages' first or after, over a restored chat.
        Row{"AnOlderBuildsChatDeletionAfterItsMessagesOverARestoredChat", &FaultRows::olderBuildsChatDeletionOverARestoredChat,
            SyncType::thread, 0, 1000},
        Row{"GuardAnOlderBuildsChatDeletionBeforeItsMessagesOverARestoredChat", &FaultRows::olderBuildsChatDeletionOverARestoredChat,
            SyncType::thread, 0, 1000, true},
        Row{"AnOlderBuildsChatDeletionAfterItsMessagesHoursBehindOverARestoredChat",
            &FaultRows::olderBuildsChatDeletionOverARestoredChat, SyncType::thread, 0, -5 * hourMs},
        // A write over a deletion supersedes that deletion and what its writer held, nothing more:
        // a restore beside an edit the deletion took that the restoring device never met.
        Row{"PromptRestoredBesideAnEditItsDeletionTookMetFirst", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::prompt,
            0, 3 * hourMs, true},
        Row{"MemoryRestoredDaysBehindBesideAnEditItsDeletionTookMetFirst", &FaultRows::restoreBesideAnEditItsWriterNeverMet,
            SyncType::memory, 0, -3 * dayMs, true},
        Row{"AgentRestoredBesideAnEditHoursAheadItsDeletionTookMetFirst", &FaultRows::restoreBesideAnEditItsWriterNeverMet,
            SyncType::agent, 1, 0, true},
        Row{"PersonaRestoredHoursBehindBesideAnEditItsDeletionTookMetFirst", &FaultRows::restoreBesideAnEditItsWriterNeverMet,
            SyncType::persona, 0, -5 * hourMs, true},
        Row{"KnowledgeBaseRestoredHoursAheadBesideAnEditItsDeletionTookMetFirst", &FaultRows::restoreBesideAnEditItsWriterNeverMet,
            SyncType::kbMeta, 0, 20 * hourMs, true},
        Row{"ChatRestoredBesideARenameItsDeletionTookMetFirst", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::thread, 0,
            -5 * hourMs, true},
        Row{"MessageRestoredBesideAnEditItsDeletionTookMetFirst", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::message,
            0, 20 * hourMs, true},
        Row{"PromptRestoredDaysBehindBesideAnEditItsDeletionTook", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::prompt, 0,
            -2 * dayMs},
        Row{"ChatRestoredHoursAheadBesideARenameItsDeletionTook", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::thread,
            0, 6 * hourMs},
        Row{"MessageRestoredDaysBehindBesideAnEditItsDeletionTook", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::message,
            0, -2 * dayMs},
        Row{"MemoryRestoredHoursAheadBesideAnEditItsDeletionTook", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::memory,
            0, 5 * hourMs},
        Row{"AgentRestoredBesideAnEditItsDeletionTook", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::agent, 0, 0},
        Row{"PersonaRestoredBesideAnEditHoursAheadItsDeletionTook", &FaultRows::restoreBesideAnEditItsWriterNeverMet, SyncType::persona,
            1, -hourMs},
        Row{"KnowledgeBaseRestoredDaysBehindBesideAnEditItsDeletionTook", &FaultRows::restoreBesideAnEditItsWriterNeverMet,
            SyncType::kbMeta, 0, -3 * dayMs},
        // A restore beside an edit that lost to the deletion on its own device and is held there.
        Row{"PromptRestoredBesideAnEditHeldWhereItLost", &FaultRows::restoreBesideAnEditHeldWhereItLost, SyncType::prompt, 0, 0},
        Row{"MemoryRestoredDaysBehindBesideAnEditHeldWhereItLost", &FaultRows::restoreBesideAnEditHeldWhereItLost, SyncType::memory,
            0, -2 * dayMs, true},
        Row{"AgentRestoredHoursAheadBesideAnEditHeldWhereItLost", &FaultRows::restoreBesideAnEditHeldWhereItLost, SyncType::agent, 0,
            6 * hourMs},
        Row{"PersonaRestoredHoursBehindBesideAnEditHeldWhereItLost", &FaultRows::restoreBesideAnEditHeldWhereItLost, SyncType::persona,
            0, -5 * hourMs, true},
        Row{"KnowledgeBaseRestoredHoursAheadBesideAnEditHeldWhereItLost", &FaultRows::restoreBesideAnEditHeldWhereItLost,
            SyncType::kbMeta, 0, 20 * hourMs},
        Row{"ChatRestoredBesideARenameHeldWhereItLost", &FaultRows::restoreBesideAnEditHeldWhereItLost, SyncType::thread, 0,
            -2 * hourMs},
        Row{"MessageRestoredDaysBehindBesideAnEditHeldWhereItLost", &FaultRows::restoreBesideAnEditHeldWhereItLost, SyncType::message,
            0, -2 * dayMs, true},
        Row{"PromptRestoredBesideAnEditHeldWhereItLostThenThatEditRestored", &FaultRows::restoreBesideAnEditHeldWhereItLost,
            SyncType::prompt, 1, -3 * dayMs},
        Row{"MemoryRestoredBesideAnEditHeldWhereItLostThenThatEditRestored", &FaultRows::restoreBesideAnEditHeldWhereItLost,
            SyncType::memory, 1, 2 * hourMs, true},
        // A restore beside a deletion that yielded to the one it was made over.
        Row{"PromptRestoredBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::prompt, 0, 0},
        Row{"PromptRestoredDaysBehindBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::prompt, 0,
            -3 * dayMs},
        Row{"MemoryRestoredHoursAheadBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::memory, 0,
            4 * hourMs},
        Row{"MemoryRestoredDaysBehindBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::memory, 0,
            -2 * dayMs},
        Row{"AgentRestoredBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::agent, 0, 0},
        Row{"AgentRestoredDaysBehindBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::agent, 0,
            -3 * dayMs},
        Row{"PersonaRestoredHoursAheadBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::persona, 0,
            20 * hourMs},
        Row{"PersonaRestoredDaysBehindBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::persona, 0,
            -3 * dayMs},
        Row{"KnowledgeBaseRestoredBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::kbMeta, 0,
            minuteMs},
        Row{"KnowledgeBaseRestoredHoursBehindBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded,
            SyncType::kbMeta, 0, -6 * hourMs},
        Row{"GuardPromptRestoredDaysBehindBesideADeletionWaiting", &FaultRows::restoreBesideADeletionThatYielded, SyncType::prompt, 0,
            -3 * dayMs, true},
        Row{"ChatRestoredBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::thread, 0, 0},
        Row{"ChatRestoredDaysBehindBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::thread, 0,
            -3 * dayMs},
        Row{"MessageRestoredBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::message, 0,
            5 * hourMs},
        Row{"MessageRestoredDaysBehindBesideADeletionThatYielded", &FaultRows::restoreBesideADeletionThatYielded, SyncType::message,
            0, -2 * dayMs},
        Row{"GuardMemoryRestoredBesideADeletionWaiting", &FaultRows::restoreBesideADeletionThatYielded, SyncType::memory, 0, 0, true},
        Row{"PromptRestoredBesideADeletionThatYieldedToAnOlderBuilds", &FaultRows::restoreBesideADeletionThatYielded, SyncType::prompt,
            1, 0},
        Row{"AgentRestoredHoursAheadBesideADeletionThatYieldedToAnOlderBuilds", &FaultRows::restoreBesideADeletionThatYielded,
            SyncType::agent, 1, 4 * hourMs},
        Row{"MemoryRestoredDaysBehindBesideADeletionThatYieldedToAnOlderBuilds", &FaultRows::restoreBesideADeletionThatYielded,
            SyncType::memory, 1, -2 * dayMs},
        Row{"MessageRestoredBesideADeletionThatYieldedToAnOlderBuilds", &FaultRows::restoreBesideADeletionThatYielded,
            SyncType::message, 1, 5 * hourMs},
        Row{"ChatRestoredBesideADeletionThatYieldedToAnOlderBuilds", &FaultRows::restoreBesideADeletionThatYielded, SyncType::thread,
            1, 0},
        // A chat kept over its deletion beside a rename the deletion took.
        Row{"AChatKeptOverItsDeletionBesideARename", &FaultRows::chatKeptOverADeletionBesideARename, SyncType::thread, 0, 0},
        Row{"AChatKeptOverItsDeletionBesideARenameHoursAhead", &FaultRows::chatKeptOverADeletionBesideARename, SyncType::thread, 0,
            20 * hourMs},
        Row{"AChatKeptOverItsDeletionBesideARenameHeldHoursBehind", &FaultRows::chatKeptOverADeletionBesideARename, SyncType::thread, 0,
            -5 * hourMs, true},
        // Chats and their messages.
        Row{"AChatRestoredAfterAMessageEditBesideItsDeletion", &FaultRows::chatRestoredAfterAMessageEditBesideItsDeletion,
            SyncType::thread, 0, 0},
        Row{"AChatRestoredDaysBehindAfterAMessageEditBesideItsDeletion", &FaultRows::chatRestoredAfterAMessageEditBesideItsDeletion,
            SyncType::thread, 0, -2 * dayMs},
        Row{"AChatRestoredAfterAMessageEditBesideItsDeletionStampedBefore", &FaultRows::chatRestoredAfterAMessageEditBesideItsDeletion,
            SyncType::thread, 0, 3 * hourMs, true},
        Row{"ARestoredMessageWaitingWhenItsChatIsDeleted", &FaultRows::restoredMessageWaitingWhenItsChatIsDeleted, SyncType::thread, 0,
            0},
        Row{"ARestoredMessageWaitingWhenItsChatIsDeletedDaysBehind", &FaultRows::restoredMessageWaitingWhenItsChatIsDeleted,
            SyncType::thread, 0, -2 * dayMs},
        Row{"ARestoredMessageWaitingWhenItsChatIsDeletedHoursAhead", &FaultRows::restoredMessageWaitingWhenItsChatIsDeleted,
            SyncType::thread, 0, 5 * hourMs},
        Row{"AMessageDeletedAsItsChatsDeletionIsTakenThenTheChatRestoredThere", &FaultRows::messageDeletedAsItsChatsDeletionIsTaken,
            SyncType::thread, 0, 0},
        Row{"AMessageDeletedAsItsChatsDeletionIsTakenThenTheChatRestoredThereDaysBehind",
            &FaultRows::messageDeletedAsItsChatsDeletionIsTaken, SyncType::thread, 0, -2 * dayMs},
        Row{"AMessageDeletedAsItsChatsDeletionIsTakenThenTheChatRestoredElsewhereHoursAhead",
            &FaultRows::messageDeletedAsItsChatsDeletionIsTaken, SyncType::thread, 0, 6 * hourMs, true},
        // A message met in a form its device cannot open, deleted by its user as its chat's
        // deletion that never took it is taken there.
        Row{"AMessageOfAnUnknownTypeDeletedAsItsChatsDeletionIsTakenThenTheChatRestoredThere",
            &FaultRows::messageDeletedAsItsChatsDeletionIsTaken, SyncType::thread, 1 + FaultRows::typeUnknown, 0},
        Row{"AMessageOfAnUnreadSchemaDeletedAsItsChatsDeletionIsTakenThenTheChatRestoredThereDaysBehind",
            &FaultRows::messageDeletedAsItsChatsDeletionIsTaken, SyncType::thread, 1 + FaultRows::schemaUnread, -2 * dayMs},
        Row{"AMessageOfAnUnreadSchemaDeletedAsItsChatsDeletionIsTakenThenTheChatRestoredElsewhereHoursAhead",
            &FaultRows::messageDeletedAsItsChatsDeletionIsTaken, SyncType::thread, 1 + FaultRows::schemaUnread, 6 * hourMs, true},
        Row{"AMessageOfAnUnknownTypeDeletedAsItsChatsDeletionIsTakenThenTheChatRestoredElsewhereDaysBehind",
            &FaultRows::messageDeletedAsItsChatsDeletionIsTaken, SyncType::thread, 1 + FaultRows::typeUnknown, -2 * dayMs, true},
        // A message closed under its chat's deletion, edited elsewhere as the chat is kept over it.
        Row{"AMessageClosedUnderItsChatEditedByAnOlderBuildAsTheChatIsKeptDaysBehind",
            &FaultRows::closedMessageEditedAsItsChatIsKept, SyncType::thread, 0, -2 * dayMs},
        Row{"AMessageClosedUnderItsChatEditedByAnOlderBuildAsTheChatIsKeptHoursAhead",
            &FaultRows::closedMessageEditedAsItsChatIsKept, SyncType::thread, 0, 5 * hourMs},
        Row{"AMessageClosedUnderItsChatEditedByItsKeeperAsTheChatIsKept", &FaultRows::closedMessageEditedAsItsChatIsKept,
            SyncType::thread, 1, 0},
        Row{"GuardAMessageClosedUnderItsChatEditedByAnOlderBuildBeforeTheChatIsKept", &FaultRows::closedMessageEditedAsItsChatIsKept,
            SyncType::thread, 0, 3 * hourMs, true},
        // A chat kept over its deletion and deleted by its user before the keep left, beside a
        // keep over that deletion elsewhere.
        Row{"AChatKeptThenDeletedBeforeTheKeepLeftBesideAKeepElsewhereDaysBehind",
            &FaultRows::chatKeptThenDeletedBeforeTheKeepLeft, SyncType::thread, 0, -2 * dayMs},
        Row{"AChatKeptThenDeletedBeforeTheKeepLeftBesideAKeepElsewhereADayBehind",
            &FaultRows::chatKeptThenDeletedBeforeTheKeepLeft, SyncType::thread, 0, -dayMs - hourMs},
        Row{"AChatKeptThenDeletedBeforeTheKeepLeftBesideAKeepElsewhereThreeDaysBehind",
            &FaultRows::chatKeptThenDeletedBeforeTheKeepLeft, SyncType::thread, 0, -3 * dayMs},
        // A message hidden with its deleted chat meets an edit concurrent with the version it holds.
        Row{"AMessageClosedUnderItsChatBesideAnEditOverAReplay", &FaultRows::closedMessageBesideAnEditOverAReplay, SyncType::message,
            0, 0},
        Row{"AMessageClosedWithItsTextBesideAnEditOverAReplayHoursBehind", &FaultRows::closedMessageBesideAnEditOverAReplay,
            SyncType::message, 0, -5 * hourMs, true},
        Row{"AMessageClosedUnderItsChatBesideALaterEditOverAReplayHoursAhead", &FaultRows::closedMessageBesideAnEditOverAReplay,
            SyncType::message, 1, 6 * hourMs},
        Row{"AMessageClosedWithItsTextBesideALaterEditOverAReplay", &FaultRows::closedMessageBesideAnEditOverAReplay,
            SyncType::message, 1, 0, true},
        // A chat kept over its deletion, then that deletion met again: before the keep left, or
        // after the others took it; the keeper's clock with the deletion's, hours ahead, days behind.
        Row{"AChatKeptOverItsDeletionMetAgainBeforeTheKeepLeft", &FaultRows::chatKeptOverADeletionMetAgain, SyncType::thread, 0, 1000,
            true},
        Row{"AChatKeptHoursAheadOverItsDeletionMetAgainBeforeTheKeepLeft", &FaultRows::chatKeptOverADeletionMetAgain, SyncType::thread,
            0, 5 * hourMs, true},
        Row{"GuardAChatKeptDaysBehindOverItsDeletionMetAgainBeforeTheKeepLeft", &FaultRows::chatKeptOverADeletionMetAgain, SyncType::thread,
            0, -2 * dayMs, true},
        Row{"AChatKeptOverItsDeletionMetAgainEverywhereAfterTheKeepLeft", &FaultRows::chatKeptOverADeletionMetAgain, SyncType::thread,
            0, 1000},
        Row{"AChatKeptHoursAheadOverItsDeletionMetAgainEverywhereAfterTheKeepLeft", &FaultRows::chatKeptOverADeletionMetAgain,
            SyncType::thread, 0, 5 * hourMs},
        Row{"GuardAChatKeptDaysBehindOverItsDeletionMetAgainEverywhereAfterTheKeepLeft", &FaultRows::chatKeptOverADeletionMetAgain,
            SyncType::thread, 0, -2 * dayMs},
        // A record first met in a type no device knows, then in its own under a key taken later,
        // or deleted and its first version served again.
        Row{"APromptFirstMetInAnUnknownTypeThenEditedUnderAKeyTakenLater", &FaultRows::recordFirstMetInAnUnknownType,
            SyncType::prompt, FaultRows::editUnderANewKey, 0},
        Row{"AMessageFirstMetInAnUnknownTypeThenMovedToAKeyTakenLaterHoursAhead", &FaultRows::recordFirstMetInAnUnknownType,
            SyncType::message, FaultRows::movedToANewKey, 5 * hourMs},
        Row{"AMessageFirstMetInAnUnknownTypeThenEditedUnderAKeyTakenLaterDaysBehind", &FaultRows::recordFirstMetInAnUnknownType,
            SyncType::message, FaultRows::editUnderANewKey, -2 * dayMs},
        Row{"APromptFirstMetInAnUnknownTypeThenMovedToAKeyTakenLaterDaysBehind", &FaultRows::recordFirstMetInAnUnknownType,
            SyncType::prompt, FaultRows::movedToANewKey, -3 * dayMs},
        Row{"APromptFirstMetInAnUnknownTypeThenDeletedAndItsFirstVersionServedAgain", &FaultRows::recordFirstMetInAnUnknownType,
            SyncType::prompt, FaultRows::deletedThenServedAgain, 0},
        Row{"AMessageFirstMetInAnUnknownTypeThenDeletedAndItsFirstVersionServedAgainHoursAhead",
            &FaultRows::recordFirstMetInAnUnknownType, SyncType::message, FaultRows::deletedThenServedAgain, 5 * hourMs},
        Row{"APromptFirstMetInAnUnknownTypeThenDeletedAndItsFirstVersionServedAgainDaysBehind",
            &FaultRows::recordFirstMetInAnUnknownType, SyncType::prompt, FaultRows::deletedThenServedAgain, -2 * dayMs},
        // A message only hidden with its deleted chat, back with the chat's restore as it was held.
        Row{"AMessageHiddenWithItsChatBackWithTheRestoreThenEdited", &FaultRows::hiddenMessageBackWithItsChatsRestore,
            SyncType::thread, 0, 0},
        Row{"AMessageHiddenWithItsChatBackWithTheRestoreThenEditedDaysBehind", &FaultRows::hiddenMessageBackWithItsChatsRestore,
            SyncType::thread, 0, -2 * dayMs},
        Row{"AMessageHiddenWithItsChatBackWithTheRestoreThenEditedHoursAhead", &FaultRows::hiddenMessageBackWithItsChatsRestore,
            SyncType::thread, 0, 5 * hourMs},
        Row{"AMessageHiddenWithItsChatEditedByAnOlderBuildThenTheRestore", &FaultRows::hiddenMessageBackWithItsChatsRestore,
            SyncType::thread, 1, 0},
        Row{"AMessageHiddenWithItsChatEditedByAnOlderBuildADayBehindThenTheRestoreHoursAhead",
            &FaultRows::hiddenMessageBackWithItsChatsRestore, SyncType::thread, 1, 5 * hourMs, true},
        Row{"AMessageHiddenWithItsChatEditedByAnOlderBuildThenTheRestoreDaysBehind", &FaultRows::hiddenMessageBackWithItsChatsRestore,
            SyncType::thread, 1, -2 * dayMs},
        // A message closed with its text under its chat's deletion, which took it over that text.
        Row{"AMessageClosedWithItsTextStaysDeletedAsItsChatIsKept", &FaultRows::closedMessageDeletedWithItsChatAsTheChatIsKept,
            SyncType::thread, 0, 0},
        Row{"AMessageClosedWithItsTextStaysDeletedAsItsChatIsKeptDeleterDaysBehind",
            &FaultRows::closedMessageDeletedWithItsChatAsTheChatIsKept, SyncType::thread, 0, -2 * dayMs},
        Row{"AMessageClosedWithItsTextStaysDeletedAsItsChatIsKeptDeleterHoursAhead",
            &FaultRows::closedMessageDeletedWithItsChatAsTheChatIsKept, SyncType::thread, 0, 5 * hourMs},
        // A message's restore beside its chat's deletion, which names the deletion it was made over.
        Row{"AMessageRestoredBesideItsChatsDeletionApartBackWithTheChat", &FaultRows::messageRestoredBesideItsChatsDeletionApart,
            SyncType::thread, 0, 0},
        Row{"AMessageRestoredDaysBehindBesideItsChatsDeletionApartBackWithTheChat",
            &FaultRows::messageRestoredBesideItsChatsDeletionApart, SyncType::thread, 0, -2 * dayMs},
        Row{"AMessageRestoredHoursAheadBesideItsChatsDeletionApartBackWithTheChat",
            &FaultRows::messageRestoredBesideItsChatsDeletionApart, SyncType::thread, 0, 5 * hourMs},
        Row{"AMessageRestoredBesideItsChatsDeletionApartOverReplaysOfTheDeletion", &FaultRows::messageRestoredBesideItsChatsDeletionApart,
            SyncType::thread, 0, 0, true},
        Row{"AMessageRestoredDaysBehindBesideItsChatsDeletionApartOverReplaysOfTheDeletion",
            &FaultRows::messageRestoredBesideItsChatsDeletionApart, SyncType::thread, 0, -2 * dayMs, true},
        // A restore deleted again by its user before it left, over a deletion queued to be written
        // again (variant 1: held, the replay met after).
        Row{"APromptRestoredThenDeletedOverADeletionQueuedAgain", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft,
            SyncType::prompt, 0, 0},
        Row{"AMemoryRestoredThenDeletedHoursAheadOverADeletionQueuedAgain", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft,
            SyncType::memory, 0, 20 * hourMs},
        Row{"AMessageRestoredThenDeletedDaysBehindOverADeletionQueuedAgain", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft,
            SyncType::message, 0, -3 * dayMs},
        Row{"AChatRestoredThenDeletedOverADeletionQueuedAgain", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft, SyncType::thread,
            0, 0},
        Row{"AKnowledgeBaseRestoredThenDeletedDaysBehindOverADeletionQueuedAgain", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft,
            SyncType::kbMeta, 0, -2 * dayMs},
        Row{"APromptRestoredThenDeletedDaysBehindThenAReplayMet", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft, SyncType::prompt,
            1, -3 * dayMs},
        Row{"AMemoryRestoredThenDeletedThenAReplayMet", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft, SyncType::memory, 1, 0},
        Row{"AMessageRestoredThenDeletedHoursAheadThenAReplayMet", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft,
            SyncType::message, 1, 6 * hourMs},
        Row{"AChatRestoredThenDeletedHoursBehindThenAReplayMet", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft, SyncType::thread,
            1, -5 * hourMs},
        Row{"AChatAndItsMessageRestoredThenDeletedOverDeletionsQueuedAgain", &FaultRows::restoredThenDeletedBeforeTheRestoreLeft,
            SyncType::thread, 2, 0},
        Row{"AChatAndItsMessageRestoredThenDeletedDaysBehindOverDeletionsQueuedAgain",
            &FaultRows::restoredThenDeletedBeforeTheRestoreLeft, SyncType::thread, 2, -2 * dayMs},
        // A conflict copy its user deleted here, its deletion unscanned or waiting, and its pair
        // met here again: the copy is not made again.
        Row{"APromptCopyDeletedBeforeTheScanThenItsPairMetHoursAhead", &FaultRows::copyDeletedThenItsPairMetAgain, SyncType::prompt, 0,
            5 * hourMs},
        Row{"APromptCopyDeletedAndWaitingThenItsPairMetDaysBehind", &FaultRows::copyDeletedThenItsPairMetAgain, SyncType::prompt, 1,
            -2 * dayMs},
        Row{"AChatCopyDeletedAndWaitingThenItsPairMet", &FaultRows::copyDeletedThenItsPairMetAgain, SyncType::thread, 1, 10'000},
        Row{"AChatCopyDeletedBeforeTheScanThenItsPairMetDaysBehind", &FaultRows::copyDeletedThenItsPairMetAgain, SyncType::thread, 0,
            -3 * dayMs},
        Row{"AMessageCopyDeletedBeforeTheScanThenItsPairMet", &FaultRows::copyDeletedThenItsPairMetAgain, SyncType::message, 0,
            minuteMs},
        Row{"AMessageCopyDeletedAndWaitingThenItsPairMetHoursBehind", &FaultRows::copyDeletedThenItsPairMetAgain, SyncType::message,
            1, -5 * hourMs},
        Row{"AMemoryCopyDeletedAndWaitingThenItsPairMetHoursAhead", &FaultRows::copyDeletedThenItsPairMetAgain, SyncType::memory, 1,
            20 * hourMs},
        // This device's own deletion met again under a restore it took, its next deletion waiting,
        // beside an edit over the restore: the editor days or hours behind, just after, hours ahead.
        Row{"APromptsOwnDeletionMetAgainUnderARestoreWhileALaterOneWaitsBesideAnEditDaysBehind",
            &FaultRows::ownDeletionMetAgainUnderARestoreWhileALaterOneWaits, SyncType::prompt, 0, -2 * dayMs},
        Row{"AMemorysOwnDeletionMetAgainUnderARestoreWhileALaterOneWaitsBesideAnEditHoursBehind",
            &FaultRows::ownDeletionMetAgainUnderARestoreWhileALaterOneWaits, SyncType::memory, 0, -5 * hourMs},
        Row{"APromptsOwnDeletionMetAgainUnderARestoreWhileALaterOneWaitsBesideAnEditAfterIt",
            &FaultRows::ownDeletionMetAgainUnderARestoreWhileALaterOneWaits, SyncType::prompt, 0, 1000},
        Row{"AnAgentsOwnDeletionMetAgainUnderARestoreWhileALaterOneWaitsBesideAnEditHoursAhead",
            &FaultRows::ownDeletionMetAgainUnderARestoreWhileALaterOneWaits, SyncType::agent, 0, 5 * hourMs},
        Row{"AMessagesOwnDeletionMetAgainUnderARestoreWhileALaterOneWaitsBesideAnEditHoursAhead",
            &FaultRows::ownDeletionMetAgainUnderARestoreWhileALaterOneWaits, SyncType::message, 0, 5 * hourMs},
        Row{"AMessagesOwnDeletionMetAgainUnderARestoreWhileALaterOneWaitsBesideAnEditDaysBehind",
            &FaultRows::ownDeletionMetAgainUnderARestoreWhileALaterOneWaits, SyncType::message, 0, -2 * dayMs}),
    [](const auto &info) { return std::string(info.param.name); });



// A message's deletion sent or waiting, its state marked by a version served over it that its
// device did not open: a deletion all the same, to the chat's deletion made or taken there.
class SyncEngineChatDeletionPastAnUnopenedMessage : public FaultRows, public ::testing::WithParamInterface<Row> {
protected:
    static bool isDeletion(Device &via, const Key &k) {
        try {
            const auto got = await(via.api->getRecord(k.recordId()));
            return got && got->deleted;
        } catch (const account::PlusAPIError &) {
            return false;
        }
    }
    // A and B end with the chat, m0 and m1, and nothing else of the keys named.
    void expectTheChatBack(const std::vector<Key> &keys) {
        const std::vector<std::string> whole{is(chat(), "Trip"), is(message(0), "m0"), is(message(1), "m1")};
        expectEnd({{a.get(), whole}, {b.get(), whole}}, keys);
    }
};

// The form no device opens that a message is served in, and B's clock against A's.
const Row unopenedForms[] = {
    {"OfAnUnknownType", nullptr, SyncType::thread, FaultRows::typeUnknown, 0},
    {"OfAnUnknownTypeHoursAhead", nullptr, SyncType::thread, FaultRows::typeUnknown, 5 * hourMs},
    {"OfAnUnknownTypeDaysBehind", nullptr, SyncType::thread, FaultRows::typeUnknown, -2 * dayMs},
    {"OfAnUnreadSchema", nullptr, SyncType::thread, FaultRows::schemaUnread, 0},
    {"OfAnUnreadSchemaHoursAhead", nullptr, SyncType::thread, FaultRows::schemaUnread, 5 * hourMs},
    {"OfAnUnreadSchemaDaysBehind", nullptr, SyncType::thread, FaultRows::schemaUnread, -2 * dayMs},
    {"UnderAKeyIdLacking", nullptr, SyncType::thread, FaultRows::keyLacking, 0},
    {"UnderAKeyIdLackingHoursAhead", nullptr, SyncType::thread, FaultRows::keyLacking, 5 * hourMs},
    {"UnderAKeyIdLackingDaysBehind", nullptr, SyncType::thread, FaultRows::keyLacking, -2 * dayMs},
};

// B's user deletes a chat of two messages; the server serves m0 in a form no device opens, left
// out of B's feed, so B's deletion of m0 meets another tag and takes the version served unopened,
// then goes out after the chat's. It was written with the chat's all the same: A, taking both,
// restores the chat, and both messages come back everywhere.
TEST_P(SyncEngineChatDeletionPastAnUnopenedMessage, RestoresEveryMessageDeletedWithIt) {
    const Row &row = GetParam();
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    ASSERT_EQ(chatOf(*b).size(), 3u);
    const std::string m0 = message(0).recordId().toStdString();
    hostile("hide", {{"id", m0}});
    unreadable(message(0), row.variant);
    dropChat(*b);
    note(*b);
    // Under a key id lacking, B's first cycle ends waiting for the key; m0's deletion goes in the next.
    settle({b.get()}, 2);
    ASSERT_EQ(await(b->states->pendingCount()), 0) << "B sent its deletions";
    ASSERT_TRUE(isDeletion(*b, message(0))) << "m0's deletion is not on the server";
    hostile("hide", {{"id", m0}, {"hidden", false}});
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    ASSERT_TRUE(holdsDeletionOf(*a, chat()));
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    EXPECT_EQ(valueOf(*a, message(0)), "m0") << "the restore left out m0";
    note(*a);
    expectTheChatBack({chat(), message(0), message(1)});
}

INSTANTIATE_TEST_SUITE_P(Forms, SyncEngineChatDeletionPastAnUnopenedMessage, ::testing::ValuesIn(unopenedForms),
                         [](const auto &info) { return std::string(info.param.name); });

class SyncEngineChatDeletionTakenPastAnUnopenedMessage : public SyncEngineChatDeletionPastAnUnopenedMessage {};

// A adds m2 to a chat of two messages and sends it; B never meets it. The server serves m2 in a
// form no device opens, and A meets it after its user deleted m2 alone, the deletion not sent yet.
// B deletes the chat with the messages it holds, and A takes that: m2's deletion waits on, its
// user's own, and goes out. A's user restores the chat: m0 and m1 come back everywhere, m2 stays
// deleted.
TEST_P(SyncEngineChatDeletionTakenPastAnUnopenedMessage, LeavesAMessageDeletedApartDeleted) {
    const Row &row = GetParam();
    b->clock->setMs(a->clock->nowMs() + row.skewMs);
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    put(*a, message(2), QStringLiteral("m2"));
    a->cycle();
    unreadable(message(2), row.variant);
    drop(*a, message(2));
    note(*a);
    ASSERT_TRUE(await(a->engine->pull(*a->ring)).has_value());
    ASSERT_EQ(await(a->states->pendingCount()), 1) << "m2's deletion waits";
    dropChat(*b);
    note(*b);
    settle({b.get()}, 2);
    ASSERT_EQ(await(b->states->pendingCount()), 0) << "B sent its deletions";
    ASSERT_TRUE(await(a->engine->pull(*a->ring)).has_value());
    ASSERT_TRUE(chatOf(*a).empty());
    EXPECT_EQ(await(a->states->pendingCount()), 1) << "m2's deletion no longer waits";
    a->cycle();
    EXPECT_TRUE(isDeletion(*a, message(2))) << "m2's deletion is not on the server";
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    note(*a);
    expectTheChatBack({chat(), message(0), message(1), message(2)});
}

INSTANTIATE_TEST_SUITE_P(Forms, SyncEngineChatDeletionTakenPastAnUnopenedMessage, ::testing::ValuesIn(unopenedForms),
                         [](const auto &info) { return std::string(info.param.name); });

// An older build's edit beside a restore stamped before it, met first by a device holding it.
INSTANTIATE_TEST_SUITE_P(
    SaysNothing, SyncEngineFaults,
    ::testing::Values(
        Row{"APromptEditedByAnOlderBuildBesideARestoreDaysBehind", &FaultRows::olderBuildsEditBesideARestoreStampedBeforeIt,
            SyncType::prompt, 0, -2 * dayMs},
        Row{"AMemoryEditedByAnOlderBuildBesideARestoreAWeekBehind", &FaultRows::olderBuildsEditBesideARestoreStampedBeforeIt,
            SyncType::memory, 0, -7 * dayMs},
        Row{"AMessageEditedByAnOlderBuildBesideARestoreDaysBehind", &FaultRows::olderBuildsEditBesideARestoreStampedBeforeIt,
            SyncType::message, 0, -3 * dayMs},
        Row{"AnAgentEditedByAnOlderBuildBesideARestoreDaysBehind", &FaultRows::olderBuildsEditBesideARestoreStampedBeforeIt,
            SyncType::agent, 0, -2 * dayMs}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
