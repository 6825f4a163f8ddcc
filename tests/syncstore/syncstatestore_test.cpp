/*
 * Exercises the SQLite-backed store of sync bookkeeping: record states, conflicts, meta values,
 * and held deletions with their entities. Query rules are checked mostly on an in-memory store,
 * while durability is checked on files in a temporary directory, where a second SQLite connection
 * or a reopened store shows what was really committed. Calls go through await, which turns each
 * task into its result; the forms ending in Checked give back an error where the plain ones answer
 * with an empty value or zero. Batches run from beginBatchChecked to endBatchChecked or
 * cancelBatch, and syncing a holding commits part of one early. A test that needs a store makes
 * its own, so the tests share no data and can run in any order.
 */
#include "support/sqlitesyncs.h"
#include "support/testsupport.h"
#include "syncstore/lazysyncstatestore.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncstatedatabase.h"
#include "syncstore/syncstorecontainer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>

using namespace pellix::syncstore;
using pellix::test::await;
using Op = SyncRecordState::Op;
using Status = SyncRecordState::Status;

namespace {

// No path means a database in memory, so nothing is left behind and two calls give two unrelated
// stores. The check is an EXPECT because gtest's ASSERT macros return void and cannot be used in a
// function that returns a value.
std::shared_ptr<SwiftDataSyncStateStore> memoryStore() {
    auto opened = SyncStoreContainer::make(std::nullopt);
    EXPECT_TRUE(opened.has_value());
    return std::make_shared<SwiftDataSyncStateStore>(std::make_unique<SyncStateDatabase>(std::move(*opened)), true);
}

// The type is fixed to "thread", so a test that needs another type sets it afterwards or builds
// the record by hand. The defaults describe a record at rest: status ok, nothing waiting to be
// sent, time 0.
SyncRecordState state(const QString &id, Status status = Status::ok, Op op = Op::none, qint64 updatedAt = 0) {
    SyncRecordState s(id, QStringLiteral("thread"));
    s.status = status;
    s.pendingOp = op;
    s.updatedAt = updatedAt;
    return s;
}

// Keeps the order of the query's answer. Tests sort the result when only membership matters and
// compare it directly when the order is part of what they check.
QStringList ids(const std::vector<SyncRecordState> &states) {
    QStringList out;
    for (const auto &s : states) out << s.recordId;
    return out;
}

// Fills the fields with values that a lost column would change: applied is false although a fresh
// record has it true, and both enums have a stored text that differs from the enumerator's name. A
// field added to SyncRecordState needs a value here too, or the round trip would pass without
// covering it.
SyncRecordState everyField() {
    SyncRecordState s(QStringLiteral("r1"), QStringLiteral("message"));
    s.entityId = QStringLiteral("e");
    s.parentRecordId = QStringLiteral("p");
    s.etag = QStringLiteral("t");
    s.hlc = QStringLiteral("0000000000001:00000:n");
    s.keyId = QStringLiteral("k1");
    s.deleted = true;
    s.syncedHash = QStringLiteral("h1");
    s.pendingOp = Op::remove;
    s.pendingHlc = QStringLiteral("ph");
    s.pendingHash = QStringLiteral("h2");
    s.rejectedHash = QStringLiteral("h3");
    s.unknownFields = QStringLiteral("{\"x\":1}");
    s.pointers = QStringLiteral("{}");
    s.applied = false;
    s.parkedPlaintext = QStringLiteral("{}");
    s.status = Status::unreadableKey;
    s.lastError = QStringLiteral("E");
    s.attempts = 3;
    // Negative, so a column or conversion that took the time as unsigned would show up.
    s.updatedAt = -5;
    return s;
}

}  // namespace

// These texts are what the database holds, so changing one would make rows already written read
// back as something else. Parsing is exact: another case or the C++ enumerator's name gives no
// value.
TEST(SyncRecordState, RawValuesAreExact) {
    EXPECT_EQ(SyncRecordState::statusFromRaw(QStringLiteral("unreadable_key")), Status::unreadableKey);
    EXPECT_EQ(SyncRecordState::statusFromRaw(QStringLiteral("unreadableKey")), std::nullopt);
    EXPECT_EQ(SyncRecordState::rawValue(Status::tooLarge), QStringLiteral("too_large"));
    EXPECT_EQ(SyncRecordState::opFromRaw(QStringLiteral("UPSERT")), std::nullopt);
    // The one operation whose stored text differs from its enumerator's name, since delete is a
    // C++ keyword. Raw SQL against the table has to use 'delete'.
    EXPECT_EQ(SyncRecordState::rawValue(Op::remove), QStringLiteral("delete"));
    EXPECT_EQ(SyncConflict::kindFromRaw(QStringLiteral("copy")), SyncConflict::Kind::copy);
    EXPECT_EQ(SyncMetaKey::lastSuccess, QStringLiteral("last_success_ms"));
    EXPECT_EQ(SyncMetaKey::replays, QStringLiteral("replays_ignored"));
    const SyncRecordState fresh(QStringLiteral("r"), QStringLiteral("thread"));
    EXPECT_TRUE(fresh.applied);
    EXPECT_EQ(fresh.pendingOp, Op::none);
    // Equality takes in updatedAt, so the whole-record comparisons in the other tests check the
    // time as well.
    auto later = fresh;
    later.updatedAt = 1;
    EXPECT_NE(fresh, later);
}

TEST(SyncStateStore, StatesRoundTripAndReplaceInOneRow) {
    auto store = memoryStore();
    // A record never written reads as no value, which is a different answer from a record with
    // empty fields.
    EXPECT_EQ(await(store->state(QStringLiteral("r1"))), std::nullopt);
    SyncRecordState empty(QStringLiteral("r1"), QString());
    empty.entityId = QString();  // an empty text stays an empty text, not none
    await(store->upsert(empty));
    // Qt compares a null QString equal to an empty one, so this passes whichever of the two comes
    // back for the text. What it does rule out is entityId returning as an optional without a
    // value.
    EXPECT_EQ(await(store->state(QStringLiteral("r1"))), empty);
    // The same id "r1" as before, so this write must replace the earlier row, its type included,
    // and leave no field of the old one behind.
    await(store->upsert(everyField()));
    EXPECT_EQ(await(store->state(QStringLiteral("r1"))), everyField());
    auto count = await(store->syncedCount());
    EXPECT_EQ(count, 0);  // the one row is deleted
    // Lists by type whether or not the record is deleted: the row that syncedCount has just left
    // out is found here.
    EXPECT_EQ(await(store->states(QStringLiteral("message"))).size(), 1u);
}

TEST(SyncStateStore, StoredTextsThatAreNoRawValueReadAsDefaults) {
    auto opened = SyncStoreContainer::make(std::nullopt);
    ASSERT_TRUE(opened);
    // Borrowed before the connection moves into the store. Moving the owning pointer does not move
    // the connection itself, so db stays usable as long as store lives.
    auto *db = opened->get();
    auto store = std::make_shared<SwiftDataSyncStateStore>(std::make_unique<SyncStateDatabase>(std::move(*opened)), true);
    // Starts from a status and an operation that are not the defaults, so the ok and none read
    // below can only come from the fallback and not from what was stored first.
    await(store->upsert(state(QStringLiteral("a"), Status::rejected, Op::upsert)));
    // Both texts are near misses: 'OK' has the wrong case, and 'remove' is the enumerator's name
    // where the stored text is 'delete'. A reader that was lenient about either would answer
    // differently.
    db->exec("UPDATE SyncRecordStateEntity SET status = 'OK', pendingOp = 'remove'");
    auto read = await(store->state(QStringLiteral("a")));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, Status::ok);
    EXPECT_EQ(read->pendingOp, Op::none);
    // Names only two columns, so the row also shows that a conflict can be read with the others
    // left at the table's defaults. The serial column comes back as the conflict's id, and an
    // unknown kind falls back to newer.
    db->exec("INSERT INTO SyncConflictEntity (serial, kind) VALUES (7, 'weird')");
    auto conflicts = await(store->conflicts());
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].kind, SyncConflict::Kind::newer);
    EXPECT_EQ(conflicts[0].id, 7);
}

// Rows in every status and every operation, with the queries' answers over them.
TEST(SyncStateStore, QueriesOverEveryStatusAndOperation) {
    auto store = memoryStore();
    // Nine statuses by three operations make 27 rows, and the counts below are multiples of that
    // grid. A status added to the enum should be added here, and the expected counts worked out
    // again.
    const std::vector<Status> statuses{Status::ok,         Status::tooLarge,      Status::rejected, Status::unsupported, Status::foreign,
                                       Status::unverified, Status::unreadableKey, Status::parked,   Status::closed};
    std::vector<SyncRecordState> rows;
    qint64 t = 0;
    for (Status s : statuses)
        for (Op op : {Op::none, Op::upsert, Op::remove}) {
            // The id joins both raw values, for example "too_large-delete", so each row is unique
            // and a failure names its case. t grows first, so the times run from 999 down to 973:
            // rows go in newest first, and the oldest-first order of pending cannot come from
            // insertion order.
            auto r = state(SyncRecordState::rawValue(s) + u'-' + SyncRecordState::rawValue(op), s, op, 1000 - (++t));
            rows.push_back(r);
        }
    await(store->upsert(rows));

    const auto pending = await(store->pending());
    // Two waiting operations for each of nine statuses: what is pending depends on the operation
    // alone, so even a rejected or closed row counts.
    EXPECT_EQ(pending.size(), 18u);
    EXPECT_TRUE(std::is_sorted(pending.begin(), pending.end(),
                               [](const auto &a, const auto &b) { return a.updatedAt < b.updatedAt; }));
    EXPECT_EQ(await(store->pendingCount()), 18);
    EXPECT_EQ(await(store->parked()).size(), 3u);
    // Met again by the fetch of unapplied records: a newer version held back that could not be opened.
    auto fetched = ids(await(store->unapplied({QStringLiteral("thread")})));
    fetched.sort();
    QStringList unopened;
    // Three statuses by three operations give nine ids. These rows all have applied true, so it is
    // the status alone that brings them into the answer; a record with applied false qualifies as
    // well, as the next test shows.
    for (Status s : {Status::unreadableKey, Status::unsupported, Status::foreign})
        for (Op op : {Op::none, Op::upsert, Op::remove}) unopened << SyncRecordState::rawValue(s) + u'-' + SyncRecordState::rawValue(op);
    unopened.sort();
    EXPECT_EQ(fetched, unopened);
    // Here 6 is two statuses and 9 is three, each with its three operations, so the operation
    // plays no part in either count.
    EXPECT_EQ(await(store->rejectedCount()), 6);
    EXPECT_EQ(await(store->unreadableCount()), 9);

    // The limit of 50 is above the 27 rows, so nothing is cut and the size is the true total: five
    // statuses by three operations.
    const auto problems = await(store->problems(50));
    EXPECT_EQ(problems.size(), 15u);  // neither foreign, parked nor closed
    for (const auto &p : problems) EXPECT_NE(p.status, Status::foreign) << p.recordId.toStdString();
    for (const auto &p : problems) EXPECT_NE(p.status, Status::parked);
    for (const auto &p : problems) EXPECT_NE(p.status, Status::closed);
    // Newest first, the reverse of pending.
    EXPECT_TRUE(std::is_sorted(problems.begin(), problems.end(),
                               [](const auto &a, const auto &b) { return a.updatedAt > b.updatedAt; }));
    // The limit applies after sorting: four means the four newest, not any four rows.
    EXPECT_EQ(await(store->problems(4)), std::vector<SyncRecordState>(problems.begin(), problems.begin() + 4));
    // Zero means no rows. SQLite reads a negative LIMIT as no limit at all, so zero must reach the
    // query as zero.
    EXPECT_TRUE(await(store->problems(0)).empty());
    // The two counts together cover the list, 6 + 9 = 15, with no problem counted twice or missed.
    // A status moved into or out of problems has to move in one of the counts too.
    EXPECT_EQ(await(store->rejectedCount()) + await(store->unreadableCount()), int(problems.size()));
}

// One set of messages under the chat "T" is read by several queries that each draw the line
// elsewhere, with decoys in another chat and of another type. The second half clears the states
// and does the same for the queries about keys and synced records.
TEST(SyncStateStore, ThreadMessagesUnappliedKeysAndResets) {
    auto store = memoryStore();
    // Parent and type together make a record a message of a chat; the queries need both to match.
    auto message = [](const QString &id, const QString &parent) {
        SyncRecordState s(id, QStringLiteral("message"));
        s.parentRecordId = parent;
        return s;
    };
    auto up = message(QStringLiteral("up"), QStringLiteral("T"));
    up.pendingOp = Op::upsert;
    auto del = message(QStringLiteral("del"), QStringLiteral("T"));
    del.pendingOp = Op::remove;
    // Deleted, yet with an upsert waiting. It counts as waiting to go and also as holding a
    // deletion, so neither query may treat the two as excluding each other.
    auto gone = message(QStringLiteral("gone"), QStringLiteral("T"));
    gone.pendingOp = Op::upsert;
    gone.deleted = true;
    gone.updatedAt = 11;
    // Deletions over a form served since that this device could not open: still its own.
    auto delUnopened = message(QStringLiteral("delUnopened"), QStringLiteral("T"));
    delUnopened.pendingOp = Op::remove;
    delUnopened.status = Status::foreign;
    auto goneUnopened = message(QStringLiteral("goneUnopened"), QStringLiteral("T"));
    goneUnopened.deleted = true;
    goneUnopened.status = Status::unsupported;
    auto other = message(QStringLiteral("other"), QStringLiteral("U"));
    other.pendingOp = Op::upsert;
    // Shares the parent "T" but not the type, so a query or an update that looked only at the
    // parent would wrongly take it in.
    auto notMessage = state(QStringLiteral("agent"), Status::ok, Op::upsert);
    notMessage.type = QStringLiteral("agent");
    notMessage.parentRecordId = QStringLiteral("T");
    // Not applied, and otherwise an ordinary message of "T": it is missing from messageStates and
    // present in unapplied.
    auto unapplied = message(QStringLiteral("unapplied"), QStringLiteral("T"));
    unapplied.applied = false;
    // Closed under its deleted thread with its plaintext kept; the same still waiting is parked.
    auto closed = message(QStringLiteral("closed"), QStringLiteral("T"));
    closed.deleted = true;
    closed.status = Status::closed;
    closed.parkedPlaintext = QStringLiteral("{}");
    // Copied from closed, so the two differ only in id and status; whatever separates them in the
    // answers is down to the status.
    auto waiting = closed;
    waiting.recordId = QStringLiteral("waiting");
    waiting.status = Status::parked;
    // Closed with its text and not applied, as the engine keeps one: a version served over it
    // may have waited for a key, so the fetch of unapplied records meets it again.
    auto closedUnapplied = closed;
    // Placed under "U", so it stays out of the lists for "T" below while the fetch of unapplied
    // records, which goes by type and not by chat, still finds it.
    closedUnapplied.recordId = QStringLiteral("closedUnapplied");
    closedUnapplied.parentRecordId = QStringLiteral("U");
    closedUnapplied.applied = false;
    // Closed with nothing of it kept (met before its chat): listed too, to be fetched again.
    auto closedBare = closed;
    closedBare.recordId = QStringLiteral("closedBare");
    closedBare.parkedPlaintext.reset();
    await(store->upsert(std::vector{up, del, gone, delUnopened, goneUnopened, other, notMessage, unapplied, closed, waiting, closedUnapplied, closedBare}));
    auto closedHere = await(store->closedMessagesChecked(QStringLiteral("T")));
    ASSERT_TRUE(closedHere.has_value());
    auto closedIds = ids(*closedHere);
    closedIds.sort();
    // Chosen by status and parent, whether or not the plaintext is there. "waiting" is parked and
    // "closedUnapplied" belongs to "U", so both are out; "gone" is deleted but its status is ok.
    EXPECT_EQ(closedIds, (QStringList{QStringLiteral("closed"), QStringLiteral("closedBare")}));

    // Waiting to go: up, and gone (restored here over the deletion it holds).
    EXPECT_EQ(await(store->pendingMessageCount(QStringLiteral("T"))), 2);
    // The rest of "T" drops out in two ways: "unapplied" is not applied, and "gone",
    // "goneUnopened", "closed", "waiting" and "closedBare" are deleted. A deletion still waiting
    // to be sent does not hide its message here.
    EXPECT_EQ(ids(await(store->messageStates(QStringLiteral("T")))).size(), 3);  // up, del and delUnopened
    // Those holding a deletion, sent or waiting: not one closed with its chat.
    auto deletions = await(store->messageDeletionsChecked(QStringLiteral("T")));
    ASSERT_TRUE(deletions.has_value());
    auto deletionIds = ids(*deletions);
    deletionIds.sort();
    // A message is in for either reason: a remove that is waiting ("del", "delUnopened") or the
    // deleted flag ("gone", "goneUnopened"). "closed", "closedBare" and "waiting" carry the flag
    // too and are kept out by their status, so a query on the flag alone would return too much.
    EXPECT_EQ(deletionIds, (QStringList{QStringLiteral("del"), QStringLiteral("delUnopened"), QStringLiteral("gone"), QStringLiteral("goneUnopened")}));
    auto fetchedAgain = ids(await(store->unapplied({QStringLiteral("message")})));
    fetchedAgain.sort();
    // With the forms not opened here, which the fetch meets again.
    EXPECT_EQ(fetchedAgain, (QStringList{QStringLiteral("closedUnapplied"), QStringLiteral("delUnopened"), QStringLiteral("goneUnopened"),
                                         QStringLiteral("unapplied")}));
    // An empty list of types asks for nothing and gets nothing; it does not mean every type.
    EXPECT_TRUE(await(store->unapplied({})).empty());
    EXPECT_TRUE(await(store->unapplied({QStringLiteral("thread")})).empty());
    // Under a key this device lacks, the same: that deletion stays held, sent or waiting.
    goneUnopened.status = Status::unreadableKey;
    await(store->upsert(std::vector{goneUnopened}));
    deletions = await(store->messageDeletionsChecked(QStringLiteral("T")));
    ASSERT_TRUE(deletions.has_value());
    deletionIds = ids(*deletions);
    deletionIds.sort();
    EXPECT_EQ(deletionIds, (QStringList{QStringLiteral("del"), QStringLiteral("delUnopened"), QStringLiteral("gone"),
                                        QStringLiteral("goneUnopened")}));

    // Kept until after the lists, since it rewrites the messages they read. It touches only live
    // messages of the one chat: the row already deleted, the record of another type and the
    // message in "U" check one limit each.
    await(store->retireMessages(QStringLiteral("T"), 99));
    auto retired = await(store->state(QStringLiteral("up")));
    EXPECT_TRUE(retired->deleted);
    EXPECT_EQ(retired->status, Status::closed) << "its live version hidden with its chat";
    // The waiting upsert is dropped with the message, or it would still be sent for a chat that is
    // gone.
    EXPECT_EQ(retired->pendingOp, Op::none);
    EXPECT_EQ(retired->updatedAt, 99);
    EXPECT_EQ(await(store->state(QStringLiteral("gone")))->updatedAt, 11);  // already deleted: untouched
    EXPECT_EQ(await(store->state(QStringLiteral("agent")))->pendingOp, Op::upsert);
    EXPECT_FALSE(await(store->state(QStringLiteral("other")))->deleted);

    // Sets the hashes and the clock on each row, so that the rows differ only in the key, the
    // etag, the status and the deleted flag, which are what the next queries turn on.
    auto keyed = [](const QString &id, std::optional<QString> key, std::optional<QString> etag, Status s, bool deleted) {
        SyncRecordState r(id, QStringLiteral("thread"));
        r.keyId = key;
        r.etag = etag;
        r.status = s;
        r.deleted = deleted;
        r.syncedHash = QStringLiteral("h");
        r.hlc = QStringLiteral("c");
        r.pendingOp = Op::upsert;
        return r;
    };
    // Without this the rows of the first half would mix into the counts below.
    await(store->clearStates());
    // Each row departs from A in a way that matters to a query: B is under the current key, N has
    // no key, F is foreign, P has no etag, D is deleted, and U is deleted with an empty key.
    await(store->upsert(std::vector{keyed("A", "a", "e", Status::ok, false), keyed("B", "b", "e", Status::ok, false),
                                    keyed("N", std::nullopt, "e", Status::ok, false), keyed("F", "a", "e", Status::foreign, false),
                                    keyed("P", "a", std::nullopt, Status::ok, false), keyed("D", "a", "e", Status::ok, true),
                                    keyed("U", "", "e", Status::ok, true)}));
    // Differs from F in having no clock and not being applied, which is how a record never held
    // here is told from one held before and served since in a foreign form.
    auto neverHeld = keyed("G", "a", "e", Status::foreign, false);
    neverHeld.hlc.reset();
    neverHeld.applied = false;
    await(store->upsert(neverHeld));
    // A deletion is sealed too; one held without a seal (no key) is on none. A version held here
    // and served since as a type this build does not know is still under its key; a record of
    // such a type never held is on none.
    EXPECT_EQ(ids(await(store->onOlderKey(QStringLiteral("b")))), (QStringList{QStringLiteral("A"), QStringLiteral("F"), QStringLiteral("D")}));
    // G leaves before the counts, so they run over the seven rows written together.
    await(store->deleteState(QStringLiteral("G")));
    // A, B, F and N: a record counts as synced when it has an etag and is not deleted. P lacks the
    // etag, D and U are deleted, and neither a missing key nor a foreign status matters.
    // syncedRecordIds has to follow the same rule.
    EXPECT_EQ(await(store->syncedCount()), 4);
    auto synced = await(store->syncedRecordIds());
    synced.sort();
    EXPECT_EQ(synced, (QStringList{"A", "B", "F", "N"}));

    // Forgets what was agreed with the server (etag, clock, synced hash) but keeps the key id and
    // the waiting operation, and stamps the given time. An id with no row is passed over.
    await(store->resetToUnsynced({QStringLiteral("A"), QStringLiteral("nothing")}, 5));
    auto reset = await(store->state(QStringLiteral("A")));
    EXPECT_EQ(reset->etag, std::nullopt);
    EXPECT_EQ(reset->hlc, std::nullopt);
    EXPECT_EQ(reset->syncedHash, std::nullopt);
    EXPECT_EQ(reset->keyId, QStringLiteral("a"));
    EXPECT_EQ(reset->pendingOp, Op::upsert);
    EXPECT_EQ(reset->updatedAt, 5);
    await(store->deleteState(QStringLiteral("missing")));
    // Still the seven rows: resetting "nothing" created none, and deleting "missing" removed none.
    EXPECT_EQ(await(store->states(QStringLiteral("thread"))).size(), 7u);
}

TEST(SyncStateStore, ConflictsAndMeta) {
    auto store = memoryStore();
    // The 99 is a dummy: the store numbers conflicts itself, so this one becomes 1.
    SyncConflict c{99, QStringLiteral("r"), QStringLiteral("thread"), QStringLiteral("Plans"), SyncConflict::Kind::copy,
                   QStringLiteral("copy"), QStringLiteral("ios"), 10, false};
    await(store->addConflict(c));
    await(store->dismissConflict(1));
    c.createdAt = 20;
    await(store->addConflict(c));
    auto listed = await(store->conflicts());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, 2);  // the dismissed one keeps its serial
    EXPECT_EQ(listed[0].label, QStringLiteral("Plans"));
    // An id that matches nothing is ignored, and the remaining conflict stays listed.
    await(store->dismissConflict(42));
    EXPECT_EQ(await(store->conflicts()).size(), 1u);
    // Unlike a dismissal, this removes the rows, so numbering begins again at 1. An id is
    // therefore no lasting name for a conflict across a clear.
    await(store->clearConflicts());
    await(store->addConflict(c));
    EXPECT_EQ(await(store->conflicts()).front().id, 1);

    std::vector<SyncConflict> many;
    // With the one left from above, made at 20, there are 251 conflicts. The list stops at the 200
    // newest, which are the times 249 down to 50, so the leftover falls outside it too.
    for (int i = 0; i < 250; ++i) {
        c.createdAt = i;
        await(store->addConflict(c));
    }
    auto top = await(store->conflicts());
    ASSERT_EQ(top.size(), 200u);
    EXPECT_EQ(top.front().createdAt, 249);
    EXPECT_EQ(top.back().createdAt, 50);
    await(store->dismissAllConflicts());
    // Dismissing must reach beyond the 200 that were listed: otherwise the 51 older ones would now
    // move up into view.
    EXPECT_TRUE(await(store->conflicts()).empty());

    await(store->putMeta(SyncMetaKey::cursor, QStringLiteral("c1")));
    // A second put under the same key replaces the value instead of failing or adding a row.
    await(store->putMeta(SyncMetaKey::cursor, QStringLiteral("c2")));
    EXPECT_EQ(await(store->meta(SyncMetaKey::cursor)), QStringLiteral("c2"));
    await(store->upsert(state(QStringLiteral("kept"))));
    // Dropping a key that was never set does nothing.
    await(store->dropMeta(QStringLiteral("absent")));
    await(store->clearMeta());
    EXPECT_EQ(await(store->meta(SyncMetaKey::cursor)), std::nullopt);
    EXPECT_TRUE(await(store->state(QStringLiteral("kept"))));  // clearing one table leaves the others
}

// Deletions held for restoring: one per record, newest first, kept until dropped, purged by
// age or cleared, apart from the other tables.
TEST(SyncStateStore, HeldDeletions) {
    auto store = memoryStore();
    // Only the id, the time and the parent vary, so equal arguments give equal holdings, and the
    // expected lists can be built with the same helper.
    auto held = [](const char *id, qint64 at, std::optional<QString> parent = std::nullopt) {
        return SyncHeldDeletion{QString::fromLatin1(id), QStringLiteral("thread"), parent, QStringLiteral("Trip"),
                                QStringLiteral("{\"rows\":[]}"), QStringLiteral("ios"), at};
    };
    // "a" is held twice. The later holding replaces the first, so it appears once, at 40, and
    // moves from the oldest place to the newest.
    for (const auto &h : {held("a", 10), held("b", 30), held("m", 20, QStringLiteral("b")), held("a", 40)})
        ASSERT_TRUE(await(store->holdDeletionChecked(h)).has_value());
    auto listed = await(store->heldDeletions());
    EXPECT_EQ(listed, (std::vector<SyncHeldDeletion>{held("a", 40), held("b", 30), held("m", 20, QStringLiteral("b"))}));

    // Dropping takes a list, and an id that is not held does not make the call fail.
    ASSERT_TRUE(await(store->dropHeldDeletionsChecked({QStringLiteral("b"), QStringLiteral("absent")})).has_value());
    ASSERT_TRUE(await(store->purgeHeldDeletionsChecked(21)).has_value());  // "m" was held before 21
    EXPECT_EQ(await(store->heldDeletions()), std::vector<SyncHeldDeletion>{held("a", 40)});

    // The text of a message closed under a chat goes with the chat's holding, or, where the chat
    // has none, once it is as old; a closed message of a chat still held keeps it.
    auto closedUnder = [](const char *id, const char *chat, qint64 at) {
        SyncRecordState s(QString::fromLatin1(id), QStringLiteral("message"));
        s.parentRecordId = QString::fromLatin1(chat);
        s.deleted = true;
        s.status = Status::closed;
        s.parkedPlaintext = QStringLiteral("{\"content\":\"said\"}");
        s.updatedAt = at;
        return s;
    };
    ASSERT_TRUE(await(store->holdDeletionChecked(held("c", 50))).has_value());
    // The cutoff of 45 below falls between the holdings "a" (40) and "c" (50), and between the
    // times 5 and 60 of the two messages whose chat "x" has no holding.
    await(store->upsert(std::vector{closedUnder("in-a", "a", 5), closedUnder("in-c", "c", 5), closedUnder("none-old", "x", 5),
                                    closedUnder("none-new", "x", 60)}));
    ASSERT_TRUE(await(store->purgeHeldDeletionsChecked(45)).has_value());  // "a" goes, "c" stays
    // Only the plaintext goes: the row must remain, since the lookup is dereferenced without a
    // check. "in-a" loses its text because the holding of "a" was purged in the same call.
    EXPECT_FALSE(await(store->state(QStringLiteral("in-a")))->parkedPlaintext);
    // Its own time, 5, is well before 45, but a chat that is still held protects its messages
    // whatever their age.
    EXPECT_TRUE(await(store->state(QStringLiteral("in-c")))->parkedPlaintext);
    EXPECT_FALSE(await(store->state(QStringLiteral("none-old")))->parkedPlaintext);
    EXPECT_TRUE(await(store->state(QStringLiteral("none-new")))->parkedPlaintext);
    EXPECT_EQ(await(store->heldDeletions()), std::vector<SyncHeldDeletion>{held("c", 50)});
    await(store->upsert(state(QStringLiteral("kept"))));
    await(store->clearHeldDeletions());
    EXPECT_TRUE(await(store->heldDeletions()).empty());
    EXPECT_TRUE(await(store->state(QStringLiteral("kept"))));
}

// A holding is synced before it answers: inside a batch it commits what the batch wrote before
// it, and the batch goes on, a cancel dropping only what came after and an end keeping it.
TEST(SyncStateStore, AHoldingInsideABatchCommitsTheBatchSoFarAndTheBatchGoesOn) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    auto store = SyncStoreContainer::openStore(url);
    const SyncHeldDeletion held{QStringLiteral("t"), QStringLiteral("thread"), std::nullopt, QStringLiteral("Trip"),
                                QStringLiteral("{\"rows\":[]}"), QStringLiteral("ios"), 10};
    // The order of the next four calls is the whole case: one write before the holding, the
    // holding, one write after it. Only the last may still be undone.
    ASSERT_TRUE(await(store->beginBatchChecked()).has_value());
    ASSERT_TRUE(await(store->upsertChecked(state(QStringLiteral("before")))).has_value());
    ASSERT_TRUE(await(store->holdDeletionChecked(held)).has_value());
    ASSERT_TRUE(await(store->upsertChecked(state(QStringLiteral("after")))).has_value());
    {
        // A separate connection sees committed data only. It finds the holding and one state,
        // "before", although the batch is still open and "after" is already written inside it. The
        // scope closes this connection before the batch goes on.
        SQLite::Database other(url.toStdString(), SQLite::OPEN_READONLY);
        EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM SyncHeldDeletionEntity").getInt(), 1);
        EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM SyncRecordStateEntity").getInt(), 1);
    }
    await(store->cancelBatch());
    EXPECT_TRUE(await(store->state(QStringLiteral("before"))));
    EXPECT_EQ(await(store->state(QStringLiteral("after"))), std::nullopt);
    EXPECT_EQ(await(store->heldDeletions()), std::vector<SyncHeldDeletion>{held});

    // The same sequence, ended this time. Holding "t" again replaces its row, and "after", which
    // the cancel dropped above, must now reach the file.
    ASSERT_TRUE(await(store->beginBatchChecked()).has_value());
    ASSERT_TRUE(await(store->holdDeletionChecked(held)).has_value());
    ASSERT_TRUE(await(store->upsertChecked(state(QStringLiteral("after")))).has_value());
    ASSERT_TRUE(await(store->endBatchChecked()).has_value());
    // Read through a newly opened store, so the answer comes from the file and not from the
    // connection that wrote it.
    EXPECT_TRUE(await(SyncStoreContainer::openStore(url)->state(QStringLiteral("after"))));
}

// The whole entities of held deletions stay within their bound, the ones beyond left out, and
// go with their deletion when it is replaced, dropped, purged or cleared.
TEST(SyncStateStore, HeldEntitiesStayWithinTheirBoundAndGoWithTheirDeletion) {
    auto store = memoryStore();
    const auto entity = [](const char *id, qint64 bytes) {
        return SyncHeldEntity{QStringLiteral("message"), QString::fromLatin1(id), QByteArray(bytes, 'x')};
    };
    const auto held = [](const char *id, qint64 at, std::vector<SyncHeldEntity> entities) {
        SyncHeldDeletion h{QString::fromLatin1(id), QStringLiteral("thread"), std::nullopt, QStringLiteral("Trip"),
                           QStringLiteral("{\"rows\":[]}"), std::nullopt, at};
        h.entities = std::move(entities);
        return h;
    };
    // Unwraps the result without a check, so it is meant for lookups that are expected to succeed;
    // a deletion without entities gives an empty list.
    const auto entitiesOf = [&](const char *id) { return *await(store->heldEntitiesChecked({QString::fromLatin1(id)})); };
    // Sized from the real bound, so the test follows it if it changes: two halves and a few bytes
    // more are just too much.
    const qint64 half = SyncHeldDeletion::entitiesMaxBytes / 2;
    ASSERT_TRUE(await(store->holdDeletionChecked(held("a", 10, {entity("a1", half), entity("a2", 10)}))).has_value());
    // The bound is shared by all held deletions. "a" already takes half + 10 bytes, so b1 would
    // bring the total to about the bound plus 10 and is left out, while b2 needs only 10 more and
    // is kept. Leaving one entity out does not stop the ones after it.
    ASSERT_TRUE(await(store->holdDeletionChecked(held("b", 20, {entity("b1", half), entity("b2", 10)}))).has_value());
    EXPECT_EQ(entitiesOf("a"), (std::vector<SyncHeldEntity>{entity("a1", half), entity("a2", 10)}));
    EXPECT_EQ(entitiesOf("b"), std::vector<SyncHeldEntity>{entity("b2", 10)});  // b1 would pass the bound
    EXPECT_TRUE(await(store->heldDeletions()).front().entities.empty());  // the listing leaves them out

    // Replaced without entities, "a" frees its room: "b" held again keeps both.
    ASSERT_TRUE(await(store->holdDeletionChecked(held("a", 10, {}))).has_value());
    // Now only "b" takes room, half + 10 bytes in all, so both of its entities fit. Had the old
    // bytes of "a" still been counted, b1 would be left out again.
    ASSERT_TRUE(await(store->holdDeletionChecked(held("b", 20, {entity("b1", half), entity("b2", 10)}))).has_value());
    EXPECT_TRUE(entitiesOf("a").empty());
    EXPECT_EQ(entitiesOf("b").size(), 2u);

    ASSERT_TRUE(await(store->holdDeletionChecked(held("c", 30, {entity("c1", 10)}))).has_value());
    ASSERT_TRUE(await(store->holdDeletionChecked(held("d", 40, {entity("d1", 10)}))).has_value());
    // Three ways out, one for each deletion: "b" is dropped by id, "c" (30) is purged by the
    // cutoff of 35, and "d" (40) survives the purge to be cleared at the end. The entities must go
    // each time, or their bytes would go on filling the shared bound.
    ASSERT_TRUE(await(store->dropHeldDeletionsChecked({QStringLiteral("b")})).has_value());
    ASSERT_TRUE(await(store->purgeHeldDeletionsChecked(35)).has_value());
    EXPECT_TRUE(entitiesOf("b").empty());
    EXPECT_TRUE(entitiesOf("c").empty());
    EXPECT_EQ(entitiesOf("d"), std::vector<SyncHeldEntity>{entity("d1", 10)});
    await(store->clearHeldDeletions());
    EXPECT_TRUE(entitiesOf("d").empty());
}

// Holdings staged inside a batch reach the file only with the sync that follows them, all in
// one commit with the batch so far; the entities beyond the bound are counted where they carry
// attachments, and each stage answers the room left.
TEST(SyncStateStore, StagedHoldingsAreSyncedTogetherAndCountWhatComesBackWithoutAttachments) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    auto store = SyncStoreContainer::openStore(url);
    const qint64 half = SyncHeldDeletion::entitiesMaxBytes / 2;
    // The last argument marks an entity with attachments; it matters only when the entity is left
    // out, since only then is it counted.
    const auto entity = [](const char *id, qint64 bytes, bool attachments) {
        return SyncHeldEntity{QStringLiteral("message"), QString::fromLatin1(id), QByteArray(bytes, 'x'), attachments};
    };
    const auto held = [](const char *id, std::vector<SyncHeldEntity> entities) {
        SyncHeldDeletion h{QString::fromLatin1(id), QStringLiteral("thread"), std::nullopt, QStringLiteral("Trip"),
                           QStringLiteral("{\"rows\":[]}"), std::nullopt, 10};
        h.entities = std::move(entities);
        return h;
    };
    // Opens a new connection on each call, so it reports what is committed at that moment and
    // never what the open batch has staged.
    const auto heldInFile = [&] {
        SQLite::Database other(url.toStdString(), SQLite::OPEN_READONLY);
        return other.execAndGet("SELECT COUNT(*) FROM SyncHeldDeletionEntity").getInt();
    };
    ASSERT_TRUE(await(store->beginBatchChecked()).has_value());
    ASSERT_TRUE(await(store->upsertChecked(state(QStringLiteral("before")))).has_value());
    // The answer is the room left after this stage: the bound less the bytes of a1.
    EXPECT_EQ(await(store->stageHeldDeletionChecked(held("a", {entity("a1", half, true)}))),
              SyncChecked<qint64>(SyncHeldDeletion::entitiesMaxBytes - half));
    // b1 asks for one byte more than half and no longer fits beside a1. The room falls by b2's 10
    // bytes alone, which shows that b1 was left out and that its size was not charged.
    EXPECT_EQ(await(store->stageHeldDeletionChecked(held("b", {entity("b1", half + 1, true), entity("b2", 10, false)}))),
              SyncChecked<qint64>(SyncHeldDeletion::entitiesMaxBytes - half - 10));
    // Left out by the one who staged it (its fields not loaded), with attachments or without.
    ASSERT_TRUE(await(store->stageHeldEntitiesChecked(QStringLiteral("b"), {entity("b3", 0, true), entity("b4", 0, false)})).has_value());
    EXPECT_EQ(heldInFile(), 0) << "staged holdings were committed before their sync";

    // This is the commit: it takes "before" and both holdings together, so the cancel that follows
    // finds nothing left to undo.
    ASSERT_TRUE(await(store->syncHeldChecked()).has_value());
    EXPECT_EQ(heldInFile(), 2);
    await(store->cancelBatch());
    EXPECT_TRUE(await(store->state(QStringLiteral("before"))));
    const auto listed = await(store->heldDeletions());
    ASSERT_EQ(listed.size(), 2u);
    std::map<QString, int> without;
    for (const auto &h : listed) without[h.recordId] = h.withoutAttachments;
    // The 2 for "b" is b1, beyond the bound, and b3, staged without bytes, both with attachments.
    // b2 is stored and b4 has none, so neither counts; a1 is stored, so "a" has 0.
    EXPECT_EQ(without, (std::map<QString, int>{{QStringLiteral("a"), 0}, {QStringLiteral("b"), 2}}));
    // Only b2 comes back: the entities left out are counted on the deletion but not returned as
    // entities.
    EXPECT_EQ(await(store->heldEntitiesChecked({QStringLiteral("b")}))->size(), 1u);

    // Outside a batch each stage is its own commit.
    ASSERT_TRUE(await(store->stageHeldDeletionChecked(held("c", {}))).has_value());
    EXPECT_EQ(heldInFile(), 3);
}

// The sync of the held copies reaches the disk whatever the file's journal: where it is not a
// log, the commit wrote the file itself, which is synced then (at this level the commit syncs
// nothing of its own). A store in memory has nothing to sync.
TEST(SyncStateStore, HeldCopiesAreSyncedWhateverTheJournal) {
    // Declared ahead of every database here and kept until the test ends; its figures are read
    // below through static calls.
    const pellix::test::SyncedLengths synced;
    const SyncHeldDeletion held{QStringLiteral("a"), QStringLiteral("thread"), std::nullopt, QStringLiteral("Trip"),
                                QStringLiteral("{\"rows\":[]}"), std::nullopt, 10};
    for (const char *journal : {"WAL", "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "OFF"}) {
        SCOPED_TRACE(journal);
        QTemporaryDir dir;
        const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
        // Opened with make and not openStore, because the journal and sync settings have to be
        // changed on the bare connection before SyncStateDatabase takes it over.
        auto opened = SyncStoreContainer::make(url);
        ASSERT_TRUE(opened.has_value());
        const std::string mode = (*opened)->execAndGet(std::string("PRAGMA journal_mode = ") + journal).getString();
        ASSERT_EQ(QString::fromStdString(mode).toUpper(), QString::fromLatin1(journal));
        (*opened)->exec("PRAGMA synchronous = OFF");
        SyncStateDatabase db(std::move(*opened));
        ASSERT_TRUE(db.beginBatch().has_value());
        ASSERT_TRUE(db.stageHeldDeletion(held).has_value());
        // Counted after the staging, and with SQLite's own syncing off, so any increase comes from
        // syncHeld.
        const int before = pellix::test::SyncedLengths::syncsUnder(url);
        ASSERT_TRUE(db.syncHeld().has_value());
        EXPECT_GT(pellix::test::SyncedLengths::syncsUnder(url), before);
        // Without a log the commit is written to the database file, so the synced length has to
        // cover the whole of it. Under WAL the committed pages are in the log beside it, and the
        // two lengths need not match.
        if (QString::fromLatin1(journal) != u"WAL") EXPECT_EQ(pellix::test::SyncedLengths::of(url), QFileInfo(url).size());
        ASSERT_TRUE(db.endBatch().has_value());
    }
    auto memory = SyncStoreContainer::make(std::nullopt);
    ASSERT_TRUE(memory.has_value());
    SyncStateDatabase db(std::move(*memory));
    ASSERT_TRUE(db.beginBatch().has_value());
    ASSERT_TRUE(db.stageHeldDeletion(held).has_value());
    EXPECT_TRUE(db.syncHeld().has_value());
    ASSERT_TRUE(db.endBatch().has_value());
    EXPECT_EQ(db.heldDeletions()->size(), 1u);
}

TEST(LazySyncStateStore, NoFileUntilTheFirstWrite) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    // Counts the calls to the opener, which is the only way this test can see whether the lazy
    // store has opened anything.
    std::atomic<int> opens = 0;
    auto lazy = std::make_shared<LazySyncStateStore>(url, [&](const QString &u) {
        ++opens;
        return SyncStoreContainer::openStore(u);
    });
    // From here to the check of the file, reads answer empty, and clearing or dropping does
    // nothing, as there is no file that could hold anything. None of it may call the opener.
    EXPECT_EQ(await(lazy->pendingCount()), 0);
    EXPECT_EQ(await(lazy->meta(QStringLiteral("x"))), std::nullopt);
    EXPECT_TRUE(await(lazy->conflicts()).empty());
    EXPECT_TRUE(await(lazy->problems(50)).empty());
    await(lazy->clearStates());
    await(lazy->dropMeta(QStringLiteral("x")));
    auto checked = await(lazy->statesChecked(QStringLiteral("thread")));
    EXPECT_TRUE(checked && checked->empty());
    EXPECT_FALSE(QFileInfo::exists(url));
    EXPECT_EQ(opens, 0);

    // The first call with something to store. It opens the store, which also has to create the
    // missing Pellix-Sync directory; the read after it uses the same open store, so the count
    // stays at 1.
    await(lazy->putMeta(QStringLiteral("x"), QStringLiteral("1")));
    EXPECT_TRUE(QFileInfo::exists(url));
    EXPECT_EQ(await(lazy->meta(QStringLiteral("x"))), QStringLiteral("1"));
    EXPECT_EQ(opens, 1);
    // Closes the first store, so the second starts from the file alone, as a new process would.
    lazy.reset();

    // A later process with the file on disk: its first read opens it.
    LazySyncStateStore again(url, [&](const QString &u) {
        ++opens;
        return SyncStoreContainer::openStore(u);
    });
    // With the file present a read can no longer be answered as empty without looking, so it opens
    // the store and the shared count becomes 2.
    EXPECT_EQ(await(again.meta(QStringLiteral("x"))), QStringLiteral("1"));
    EXPECT_EQ(opens, 2);
}

TEST(LazySyncStateStore, TwentyConcurrentFirstCallsOpenOnce) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("s/sync-state.store"));
    std::atomic<int> opens = 0;
    LazySyncStateStore lazy(url, [&](const QString &u) {
        ++opens;
        return SyncStoreContainer::openStore(u);
    });
    int finished = 0;
    // Keeps the tasks alive until all have finished.
    std::vector<QCoro::Task<void>> calls;
    // The lambda captures nothing and takes what it needs as parameters: a coroutine copies its
    // parameters into its frame, while captures would live in the temporary lambda, gone after
    // this statement. lazy and finished are passed by reference and outlive the calls.
    for (int i = 0; i < 20; ++i)
        calls.push_back([](LazySyncStateStore &s, int i, int &done) -> QCoro::Task<void> {
            SyncRecordState state(QStringLiteral("r%1").arg(i), QStringLiteral("thread"));
            co_await s.upsert(std::move(state));
            ++done;
        }(lazy, i, finished));
    // Runs the event loop until every call is through. QCoro tasks start at once, so all twenty
    // were under way before this and compete for the first open.
    ASSERT_TRUE(pellix::test::runUntil([&] { return finished == 20; }));
    EXPECT_EQ(opens, 1);
    // Twenty different ids, "r0" to "r19": calls that waited for the open must still make their
    // own write.
    EXPECT_EQ(await(lazy.states(QStringLiteral("thread"))).size(), 20u);
}

// The engine's forms report what the screens' forms hide.
TEST(SyncStateStore, AFileThatBreaksMidRunReportsErrorsWhileCountsAnswerZero) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    auto store = SyncStoreContainer::openStore(url);
    // The test needs a real file, because the damage below is done from another connection, which
    // could not reach a database in memory.
    ASSERT_FALSE(store->inMemory());
    await(store->upsert(state(QStringLiteral("a"), Status::rejected, Op::upsert)));
    EXPECT_EQ(await(store->pendingCount()), 1);
    {
        // Another writer leaves the file without the store's tables.
        SQLite::Database other(url.toStdString(), SQLite::OPEN_READWRITE);
        // The store keeps its connection open through this and learns of the missing table only at
        // its next query.
        other.exec("DROP TABLE SyncRecordStateEntity");
    }
    // One record was pending a moment ago, so this zero stands for a failed read. Code that has to
    // tell the two apart must use the Checked form, which returns the error.
    EXPECT_EQ(await(store->pendingCount()), 0);
    EXPECT_EQ(await(store->rejectedCount()), 0);
    EXPECT_FALSE(await(store->pendingCountChecked()).has_value());
    EXPECT_FALSE(await(store->statesChecked(QStringLiteral("thread"))).has_value());
    EXPECT_FALSE(await(store->stateChecked(QStringLiteral("a"))).has_value());
    EXPECT_FALSE(await(store->upsertChecked(state(QStringLiteral("b")))).has_value());
    EXPECT_FALSE(await(store->pendingChecked()).has_value());
    // "x" was never set, so success here means that the read worked, not that a value was found.
    EXPECT_TRUE(await(store->metaChecked(QStringLiteral("x"))).has_value());  // the other tables still answer
}

// The page's last write, states then meta, stops at the first write the file refuses: a cursor
// never lands without the states before it, directly or through the lazy store.
TEST(SyncStateStore, StatesThenMetaStopAtTheFirstRefusedWrite) {
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "direct");
        QTemporaryDir dir;
        const QString url = dir.filePath(QStringLiteral("s/sync-state.store"));
        std::shared_ptr<SyncStateStoring> store;
        if (lazy) store = std::make_shared<LazySyncStateStore>(url, [](const QString &u) { return SyncStoreContainer::openStore(u); });
        else store = SyncStoreContainer::openStore(url);
        // Also makes the lazy store create its file and tables, without which the triggers below
        // could not be added. The value "0" is there to be replaced by "5" later.
        ASSERT_TRUE(await(store->putMetaChecked(QStringLiteral("hlc_l"), QStringLiteral("0"))).has_value());  // the file exists
        {
            SQLite::Database other(url.toStdString(), SQLite::OPEN_READWRITE);
            // Triggers are part of the file's schema, so they also act on the store's own
            // connection. Each refuses a single key, which puts the failure at a chosen point in
            // the sequence of writes.
            other.exec("CREATE TRIGGER refuseState BEFORE INSERT ON SyncRecordStateEntity WHEN NEW.recordId = 'bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
            other.exec("CREATE TRIGGER refuseMeta BEFORE INSERT ON SyncMetaEntity WHEN NEW.key = 'hlc_c' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        using Meta = std::vector<std::pair<QString, QString>>;
        const Meta withCursor{{QStringLiteral("cursor"), QStringLiteral("c1")}};
        // "a" is fine and "bad" is refused, in that order, so the missing "a" afterwards shows
        // that the states are written as one unit. The meta values are not reached.
        EXPECT_FALSE(await(store->upsertThenPutMetaChecked({state(QStringLiteral("a")), state(QStringLiteral("bad"))}, withCursor))
                         .has_value());
        EXPECT_EQ(await(store->state(QStringLiteral("a"))), std::nullopt);  // the states' write is whole or nothing
        EXPECT_EQ(await(store->meta(QStringLiteral("cursor"))), std::nullopt);

        // The order is the point: the first value is written, the second is refused, the cursor is
        // never tried. What came before the refusal stays, namely state "a" and hlc_l at "5", so
        // the call as a whole is not atomic. A caller has to put the cursor last.
        const Meta clockFirst{{QStringLiteral("hlc_l"), QStringLiteral("5")},
                              {QStringLiteral("hlc_c"), QStringLiteral("1")},
                              {QStringLiteral("cursor"), QStringLiteral("c1")}};
        EXPECT_FALSE(await(store->upsertThenPutMetaChecked({state(QStringLiteral("a"))}, clockFirst)).has_value());
        EXPECT_TRUE(await(store->state(QStringLiteral("a"))));
        EXPECT_EQ(await(store->meta(QStringLiteral("hlc_l"))), QStringLiteral("5"));
        EXPECT_EQ(await(store->meta(QStringLiteral("cursor"))), std::nullopt);

        // After two refusals the store must still take a good write; a transaction left open by a
        // failure would show here.
        EXPECT_TRUE(await(store->upsertThenPutMetaChecked({state(QStringLiteral("b"))}, withCursor)).has_value());
        EXPECT_TRUE(await(store->state(QStringLiteral("b"))));
        EXPECT_EQ(await(store->meta(QStringLiteral("cursor"))), QStringLiteral("c1"));
    }
}

// A batch is one transaction: a process that ends inside it leaves the file as before the
// batch and a committed one keeps every write.
TEST(SyncStateStore, ABatchIsKeptWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString url = dir.filePath(QStringLiteral("Pellix-Sync/sync-state.store"));
    {
        auto store = SyncStoreContainer::openStore(url);
        ASSERT_TRUE(await(store->beginBatchChecked()).has_value());
        // The refused second begin must not disturb the batch already open: the writes after it
        // still belong to that batch and vanish with it.
        EXPECT_FALSE(await(store->beginBatchChecked()).has_value());  // one at a time
        ASSERT_TRUE(await(store->upsertChecked(state(QStringLiteral("a")))).has_value());
        ASSERT_TRUE(await(store->putMetaChecked(QStringLiteral("cursor"), QStringLiteral("c1"))).has_value());
        EXPECT_TRUE(await(store->state(QStringLiteral("a"))));  // its own reads see it
        // Zero because "a" has no waiting operation, not because the batch hides it.
        EXPECT_EQ(await(store->pendingCount()), 0);
        {
            // Another connection sees nothing of it yet.
            SQLite::Database other(url.toStdString(), SQLite::OPEN_READONLY);
            EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM SyncRecordStateEntity").getInt(), 0);
        }
    }  // ended without its commit, as a crash would
    {
        // The previous store went out of scope with its batch open, and SQLite rolls back an
        // unfinished transaction when the connection closes.
        auto store = SyncStoreContainer::openStore(url);
        EXPECT_EQ(await(store->state(QStringLiteral("a"))), std::nullopt);
        EXPECT_EQ(await(store->meta(QStringLiteral("cursor"))), std::nullopt);

        ASSERT_TRUE(await(store->beginBatchChecked()).has_value());
        ASSERT_TRUE(await(store->upsertChecked(state(QStringLiteral("b")))).has_value());
        // Together the three writes touch three tables, states, conflicts and meta, so the batch
        // is shown to span the whole store and not one table.
        SyncConflict conflict;
        conflict.recordId = QStringLiteral("b");
        ASSERT_TRUE(await(store->addConflictChecked(conflict)).has_value());
        ASSERT_TRUE(await(store->putMetaChecked(QStringLiteral("cursor"), QStringLiteral("c2"))).has_value());
        ASSERT_TRUE(await(store->endBatchChecked()).has_value());
    }
    // Opened anew after the committing store is gone, so the three values below are read from the
    // file.
    auto store = SyncStoreContainer::openStore(url);
    EXPECT_TRUE(await(store->state(QStringLiteral("b"))));
    EXPECT_EQ(await(store->meta(QStringLiteral("cursor"))), QStringLiteral("c2"));
    EXPECT_EQ(await(store->conflicts()).size(), 1u);

    // Cancelled: none of it, and the store writes on its own again.
    ASSERT_TRUE(await(store->beginBatchChecked()).has_value());
    ASSERT_TRUE(await(store->upsertChecked(state(QStringLiteral("c")))).has_value());
    ASSERT_TRUE(await(store->putMetaChecked(QStringLiteral("cursor"), QStringLiteral("c3"))).has_value());
    await(store->cancelBatch());
    EXPECT_EQ(await(store->state(QStringLiteral("c"))), std::nullopt);
    // The cancel brings back the committed "c2"; it does not remove the key.
    EXPECT_EQ(await(store->meta(QStringLiteral("cursor"))), QStringLiteral("c2"));
    ASSERT_TRUE(await(store->upsertChecked(state(QStringLiteral("d")))).has_value());
    // Seen from a second store while the first is still open, so "d" was committed by its own
    // write and did not end up in a batch left open by the cancel.
    EXPECT_TRUE(await(SyncStoreContainer::openStore(url)->state(QStringLiteral("d"))));
}

