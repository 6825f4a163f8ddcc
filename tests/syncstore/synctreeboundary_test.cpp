/*
 * Checks how message trees cross between sync records and local rows, in both directions. Received
 * records are split into kept fields and pointers, outgoing pointers are built from stored text or
 * from the chat's links, and retree turns stored pointers into the variant and archive fields
 * written to the rows. The retree tests put record states into a memory store and rows into
 * TreeRowsGateway, then read what the gateway was given to write. The last test covers the
 * conversion and reading of single field values.
 */
#include "support/testsupport.h"
#include "sync/syncrecordcodec.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncstatedatabase.h"
#include "syncstore/syncstorecontainer.h"
#include "syncstore/synctreeboundary.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace pellix::syncstore;
using namespace pellix::syncstore::SyncTreeBoundary;
using pellix::sync::SyncType;
using pellix::test::await;
using pellix::text::SyncJSON;

namespace {

// Text that does not parse records a failure and gives an empty row, so the remaining cases still
// run.
SyncRow parse(const char *json) {
    auto v = SyncJSON::parse(std::string_view(json));
    EXPECT_TRUE(v && v->isObject()) << json;
    return v ? v->asObject() : SyncRow{};
}

// Makes rows comparable as text with sorted keys. The tilde sorts after the letters, so "~src" and
// "~wp" come last in the expected strings.
std::string canonical(const SyncRow &row) { return SyncJSON::object(row).canonicalString(); }

// The compaction text is what makes a row a summary here; without it "s" counts as a plain message
// when the chat is linear.
SyncLocalRow message(const char *id, std::optional<QString> compaction = {}) {
    return SyncLocalRow{QString::fromLatin1(id), {}, {}, QStringLiteral("T"), false, compaction};
}

// Nullopt means that nothing was stored, which differs from a stored "{}": the latter is an answer
// and keeps the links from being used.
SyncRecordState withTexts(std::optional<QString> pointers, std::optional<QString> unknown) {
    SyncRecordState s(QStringLiteral("r"), QStringLiteral("message"));
    s.pointers = pointers;
    s.unknownFields = unknown;
    return s;
}

}  // namespace

TEST(SyncTreeBoundary, ReceivedRecordsSplitIntoKeptFieldsAndTreeFields) {
    // A parentId that is a string, a coversUpToId or a treeV of 2 makes pointers, marked
    // "~src":"wire". A treeV of 1, a false branchRoot or the number 5 as parentId does not, and
    // such a message is pointerless: its role is kept under "~wp", empty if the record had none.
    // Thus {"roleRaw":"user","treeV":1} leaves {"~wp":"user"}. Fields that belong to neither group
    // stay in unknown.
    const struct {
        const char *row;
        bool pointerless;
        const char *pointers;  // canonical, or "" for none
        const char *unknown;
    } cases[] = {
        {R"({"id":"m","roleRaw":"user","treeV":1})", true, "", R"({"~wp":"user"})"},
        {R"({"id":"m","treeV":2.0})", false, R"({"treeV":2.0,"~src":"wire"})", "{}"},
        {R"({"id":"m","branchRoot":false})", true, "", R"({"~wp":""})"},
        {R"({"id":"m","treeV":1,"branchRoot":false,"parentId":"p"})", false,
         R"({"branchRoot":false,"parentId":"p","treeV":1,"~src":"wire"})", "{}"},
        {R"({"id":"m","roleRaw":"summary","coversUpToId":"m9","compactionJSON":"{}"})", false,
         R"({"coversUpToId":"m9","~role":"summary","~src":"wire"})", R"({"compactionJSON":"{}"})"},
        {R"({"id":"m","parentId":5,"variantSetId":"S","extra":true})", true, "",
         R"({"extra":true,"variantSetId":"S","~wp":""})"},
    };
    for (const auto &c : cases) {
        const auto r = received(parse(c.row), SyncType::message);
        EXPECT_EQ(r.pointerless, c.pointerless) << c.row;
        EXPECT_EQ(r.pointers ? canonical(*r.pointers) : std::string(), c.pointers) << c.row;
        EXPECT_EQ(canonical(r.unknown), c.unknown) << c.row;
        // The variant fields are taken over just for pointerless messages; where there are
        // pointers, the tree is worked out from them.
        EXPECT_EQ(r.appleFields.has_value(), c.pointerless) << c.row;
    }
    const auto apple = received(parse(R"({"id":"m","variantSetId":"S","variantOrdinal":2,"archivedBranchId":"B"})"),
                                SyncType::message);
    // The record has no compaction text, so the last two fields stay unset.
    EXPECT_EQ(apple.appleFields, (SyncLocalTreeFields{QStringLiteral("B"), QStringLiteral("S"), 2, std::nullopt, std::nullopt}));
    // Another type: tree-like names are kept fields and nothing else happens.
    const auto other = received(parse(R"({"id":"t","title":"x","parentId":"p","treeV":2})"), SyncType::thread);
    // The title is a synced field of a thread and so is not among the kept ones.
    EXPECT_EQ(canonical(other.unknown), R"({"parentId":"p","treeV":2})");
    EXPECT_FALSE(other.pointers);
    EXPECT_FALSE(other.pointerless);
}

TEST(SyncTreeBoundary, OutgoingPointers) {
    // One link of each kind: "a" hangs below "q", "r" is a root of its own, and "s" is a summary
    // that covers up to "m9".
    QHash<QString, SyncAppleBranches::Link> links;
    links.insert(QStringLiteral("a"), {QStringLiteral("a"), QStringLiteral("q"), false, std::nullopt, false});
    links.insert(QStringLiteral("r"), {QStringLiteral("r"), std::nullopt, true, std::nullopt, false});
    links.insert(QStringLiteral("s"), {QStringLiteral("s"), std::nullopt, false, QStringLiteral("m9"), true});
    const QString marker = QStringLiteral("{\"coveredThroughId\":\"m9\"}");
    // The cases follow the order of choice. Stored pointers that parse to an object win, so "x" is
    // sent although the link says "q". Otherwise a "~wp" key in the kept fields suppresses
    // pointers; the same characters inside a value do not, but in kept text that fails to parse
    // they do. Last come the links, for a branched chat that contains the message.
    const struct {
        const char *name;
        SyncLocalRow row;
        std::optional<SyncRecordState> state;
        // In a linear chat links are ignored, and a summary sends its compaction text alone.
        bool branched;
        // False passes a null pointer, the case where no context was computed for the chat.
        bool withLinks;
        // Tilde keys are local notes and are not sent as they are; "~role" goes out as roleRaw.
        const char *expected;
    } cases[] = {
        {"storedWins", message("a"), withTexts(QStringLiteral(R"({"parentId":"x","treeV":2,"~src":"wire"})"), {}), true, true,
         R"({"parentId":"x","treeV":2})"},
        {"storedEmptyNeverFallsBack", message("a"), withTexts(QStringLiteral("{}"), {}), true, true, "{}"},
        {"storedSummary", message("s", marker),
         withTexts(QStringLiteral(R"({"coversUpToId":"m9","~role":"summary","~src":"wire"})"), {}), false, false,
         R"({"compactionJSON":"{\"coveredThroughId\":\"m9\"}","coversUpToId":"m9","roleRaw":"summary"})"},
        {"unreadableStoredFallsToLinks", message("a"), withTexts(QStringLiteral("[1]"), {}), true, true,
         R"({"parentId":"q","treeV":2})"},
        {"pointerless", message("a"), withTexts({}, QStringLiteral(R"({"~wp":"assistant"})")), true, true, "{}"},
        {"keptValueHoldingTheCharacters", message("a"), withTexts({}, QStringLiteral(R"({"note":"a~wpb"})")), true, true,
         R"({"parentId":"q","treeV":2})"},
        {"unparsedKeptTextStillSearched", message("a"), withTexts({}, QStringLiteral("~wp broken")), true, true, "{}"},
        {"noContext", message("a"), std::nullopt, true, false, "{}"},
        {"notAmongLinks", message("zz"), std::nullopt, true, true, "{}"},
        {"linearMessage", message("a"), std::nullopt, false, true, "{}"},
        {"branchRoot", message("r"), std::nullopt, true, true, R"({"branchRoot":true,"treeV":2})"},
        {"branchedSummary", message("s", marker), std::nullopt, true, true,
         R"({"compactionJSON":"{\"coveredThroughId\":\"m9\"}","coversUpToId":"m9","roleRaw":"summary"})"},
        {"linearSummary", message("s", marker), std::nullopt, false, true, R"({"compactionJSON":"{\"coveredThroughId\":\"m9\"}"})"},
        {"linearSummaryWithoutText", message("s"), std::nullopt, false, true, "{}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(canonical(outgoingPointers(c.row, c.state, c.branched, c.withLinks ? &links : nullptr)), c.expected)
            << c.name;
}

TEST(SyncTreeBoundary, LocalPointersAndContexts) {
    // A row without tree fields has nothing to store, which is nullopt and not an empty object.
    EXPECT_EQ(localPointers(parse(R"({"id":"m","content":"x"})"), QStringLiteral("user")), std::nullopt);
    EXPECT_EQ(canonical(*localPointers(parse(R"({"coversUpToId":"m1","roleRaw":"summary"})"), QStringLiteral("summary"))),
              R"({"coversUpToId":"m1","~role":"summary","~src":"local"})");
    const std::vector<SyncAppleBranches::Row> plain{{QStringLiteral("a"), QStringLiteral("user"), 1, {}, {}, {}, {}},
                                                    {QStringLiteral("b"), QStringLiteral("user"), 2, {}, {}, {}, {}}};
    // Rows without variant or archive fields form a plain sequence, so no links are needed.
    EXPECT_EQ(chatContext(plain), ChatContext::empty());
    // An answer regenerated: the older one archived, both in one set below the question.
    auto branched = plain;
    // "c" is the answer now shown, ordinal 1 in set "S". The older "b" gets ordinal 0 in the same
    // set and an archive id, which marks it as hidden.
    branched.push_back({QStringLiteral("c"), QStringLiteral("user"), 3, QStringLiteral("S"), 1, {}, {}});
    branched[1].variantSetId = QStringLiteral("S");
    branched[1].variantOrdinal = 0;
    branched[1].archivedBranchId = QStringLiteral("B0");
    const auto context = chatContext(branched);
    EXPECT_TRUE(context.branched);
    // Once a chat is branched each row gets a link, including "a", which is in no variant set.
    EXPECT_EQ(context.links.size(), 3);
}

namespace {

// The gateway's two tree operations over fixed rows, recording what is written.
class TreeRowsGateway final : public SyncGateway {
public:
    // Set by the test. Writes are recorded but not applied here, so a second retree sees the old
    // rows unless the test changes them.
    std::vector<SyncAppleBranches::Row> rows;
    // Lets a test show that retree stopped before it asked for the rows.
    int rowReads = 0;
    // Stays nullopt until a write happens, so no write at all can be told from a write of nothing.
    std::optional<QHash<QString, SyncLocalTreeFields>> written;

    // This and the other operations that a retree does not need give fixed, neutral answers.
    QCoro::Task<std::expected<SyncLocalPage, SyncGatewayError>> pageChecked(SyncType, int, int) override {
        co_return SyncLocalPage{};
    }
    QCoro::Task<std::expected<std::optional<SyncLocalRow>, SyncGatewayError>> readChecked(SyncType, QString) override {
        co_return std::optional<SyncLocalRow>{};
    }
    QCoro::Task<SyncApplyResult> apply(SyncType, SyncRow, std::optional<SyncLocalTreeFields>) override {
        co_return SyncApplyResult::invalid;
    }
    QCoro::Task<SyncDeleteResult> deleteEntity(SyncType, QString) override { co_return SyncDeleteResult::kept; }
    QCoro::Task<bool> hasThread(QString) override { co_return true; }
    QCoro::Task<SyncCopyResult> createConflictCopy(SyncType, SyncRow, QString, QString) override {
        co_return SyncCopyResult::failed;
    }
    QCoro::Task<std::vector<SyncAppleBranches::Row>> treeRows(QString) override {
        ++rowReads;
        co_return std::vector<SyncAppleBranches::Row>(rows);
    }
    // Holds the last write alone; tests that retree twice reset it in between.
    QCoro::Task<void> writeTreeFields(QHash<QString, SyncLocalTreeFields> fields) override {
        written = std::move(fields);
        co_return;
    }
};

// Each call makes a new, empty database, so states from one test do not reach another.
std::shared_ptr<SwiftDataSyncStateStore> memoryStore() {
    auto opened = SyncStoreContainer::make(std::nullopt);
    return std::make_shared<SwiftDataSyncStateStore>(std::make_unique<SyncStateDatabase>(std::move(*opened)), true);
}

// The one chat that the retree tests use; messageState derives the parent record id from it.
const QString thread = QStringLiteral("T");

// The record id can be any text, but the parent id has to be the one derived from the chat, since
// that is what ties the message to the chat being retreed.
SyncRecordState messageState(const QString &id, std::optional<QString> pointers, std::optional<QString> unknown = {}) {
    SyncRecordState s(QStringLiteral("rec-") + id, QStringLiteral("message"));
    s.entityId = id;
    s.parentRecordId = pellix::sync::SyncRecordIds::forEntity(QStringLiteral("thread"), thread);
    s.pointers = pointers;
    s.unknownFields = unknown;
    return s;
}

// The time gives the order of the rows, and rows without pointers hang below the one before them.
SyncAppleBranches::Row treeRow(const char *id, qint64 at, std::optional<QString> archived = {}) {
    return {QString::fromLatin1(id), QStringLiteral("user"), at, {}, {}, archived, {}};
}

}  // namespace

TEST(SyncTreeRetree, OnlyWireTreesAreReadAndWritten) {
    auto store = memoryStore();
    TreeRowsGateway gateway;
    gateway.rows = {treeRow("a", 1), treeRow("b", 2)};
    await(store->upsert(messageState(QStringLiteral("a"), QStringLiteral(R"({"branchRoot":true,"~src":"local"})"))));
    // Pointers made on this device describe the tree the rows already have, so nothing is read or
    // written.
    EXPECT_EQ(await(retree(thread, {}, *store, gateway)), 0);
    EXPECT_EQ(gateway.rowReads, 0);

    // A single pointer from the wire is enough to have the chat's rows read.
    await(store->upsert(messageState(QStringLiteral("b"), QStringLiteral(R"({"parentId":"a","~src":"wire"})"))));
    // With no rows there is nothing to compute: the read is counted, but no write follows.
    gateway.rows.clear();
    EXPECT_EQ(await(retree(thread, {}, *store, gateway)), 0);
    EXPECT_EQ(gateway.rowReads, 1);
    EXPECT_FALSE(gateway.written);
}

TEST(SyncTreeRetree, ANewReplyBelowAShownChildStartsABranch) {
    auto store = memoryStore();
    TreeRowsGateway gateway;
    // q, its shown answer a1, and a new answer a2 that arrived with parent q.
    gateway.rows = {treeRow("q", 1), treeRow("a1", 2), treeRow("a2", 3)};
    // Only a2 has a stored state. a1 gets its parent q from the row order, which makes the two
    // siblings.
    await(store->upsert(messageState(QStringLiteral("a2"), QStringLiteral(R"({"parentId":"q","treeV":2,"~src":"wire"})"))));
    // Returns the number of rows whose fields changed: a1 and a2, not q. The set names the
    // messages that have just arrived, which must not push aside the answer on screen.
    EXPECT_EQ(await(retree(thread, {QStringLiteral("a2")}, *store, gateway)), 2);
    ASSERT_TRUE(gateway.written);
    // Refers into gateway.written, so it must not be used after the reset below.
    const auto &w = *gateway.written;
    EXPECT_EQ(w[QStringLiteral("a1")].archivedBranchId, std::nullopt);
    // A hidden branch is named after the message it starts with.
    EXPECT_EQ(w[QStringLiteral("a2")].archivedBranchId, QStringLiteral("a2"));
    EXPECT_EQ(w[QStringLiteral("a1")].variantSetId, w[QStringLiteral("a2")].variantSetId);
    // Ordinals start at 1 and follow the age of the siblings, whichever of them is shown.
    EXPECT_EQ(w[QStringLiteral("a1")].variantOrdinal, 1);
    EXPECT_EQ(w[QStringLiteral("a2")].variantOrdinal, 2);
    EXPECT_FALSE(w.contains(QStringLiteral("q")));  // unchanged fields are not written

    // Not new: the newest child is shown.
    gateway.written.reset();
    gateway.rows = {treeRow("q", 1), treeRow("a1", 2), treeRow("a2", 3)};
    // The same rows with an empty set of arrivals: a2 as the newest is shown and a1 is archived
    // under its own id.
    EXPECT_EQ(await(retree(thread, {}, *store, gateway)), 2);
    EXPECT_EQ((*gateway.written)[QStringLiteral("a1")].archivedBranchId, QStringLiteral("a1"));
}

TEST(SyncTreeRetree, SummariesTakeKeptOrSynthesisedMarkers) {
    auto store = memoryStore();
    TreeRowsGateway gateway;
    gateway.rows = {treeRow("m1", 1), treeRow("s1", 2), treeRow("s2", 3)};
    await(store->upsert(messageState(QStringLiteral("s1"), QStringLiteral(R"({"coversUpToId":"m1","~role":"summary","~src":"wire"})"),
                                     QStringLiteral(R"({"compactionJSON":"kept"})"))));
    // This one has neither a role nor kept compaction text; coversUpToId alone makes it a summary.
    await(store->upsert(messageState(QStringLiteral("s2"), QStringLiteral(R"({"coversUpToId":"m1","~src":"wire"})"))));
    EXPECT_EQ(await(retree(thread, {}, *store, gateway)), 2);
    const auto &w = *gateway.written;
    // Kept text is used as it is, even though it is not JSON.
    EXPECT_EQ(w[QStringLiteral("s1")].compactionJSON, QStringLiteral("kept"));
    // A summary is stored locally under the system role, not under the role it has on the wire.
    EXPECT_EQ(w[QStringLiteral("s1")].roleRaw, QStringLiteral("system"));
    // With no text kept, a marker is made from coversUpToId, here "m1".
    EXPECT_TRUE(w[QStringLiteral("s2")].compactionJSON->contains(QStringLiteral("\"coveredThroughId\":\"m1\"")));

    // A summary already in place is not written again.
    gateway.written.reset();
    // s1 now has the role and text that a retree would give it, and s2 is not among the rows
    // although its state is still stored, so nothing differs.
    gateway.rows = {treeRow("m1", 1), {QStringLiteral("s1"), QStringLiteral("system"), 2, {}, {}, {}, QStringLiteral("kept")}};
    EXPECT_EQ(await(retree(thread, {}, *store, gateway)), 0);
}

TEST(SyncTreeRetree, AReplyWhoseParentIsMissingHangsAtTheRoot) {
    auto store = memoryStore();
    TreeRowsGateway gateway;
    gateway.rows = {treeRow("a", 1), treeRow("late", 2)};
    // "absent" is not among the rows, so the message is placed beside "a" at the top of the chat
    // and not dropped.
    await(store->upsert(messageState(QStringLiteral("late"), QStringLiteral(R"({"parentId":"absent","~src":"wire"})"))));
    EXPECT_EQ(await(retree(thread, {QStringLiteral("late")}, *store, gateway)), 2);
    const auto &w = *gateway.written;
    EXPECT_EQ(w[QStringLiteral("a")].archivedBranchId, std::nullopt);  // the old root child stays shown
    EXPECT_EQ(w[QStringLiteral("late")].archivedBranchId, QStringLiteral("late"));
    // The set id is computed from the parent's key, here the chat's root key, so the same siblings
    // get the same set each time.
    EXPECT_EQ(w[QStringLiteral("late")].variantSetId,
              SyncAppleBranches::setId(SyncAppleBranches::rootKey(thread)));
}

TEST(SyncLocalRow, ConversionsKeysAndReaders) {
    using pellix::text::Json;
    // usageCount and lastUsedAt are in the backup but are not synced keys of a prompt, so the
    // result leaves them out.
    const Json backup = {{"id", "p"},          {"title", "T"},     {"content", "C"}, {"tags", Json::array({"a"})},
                         {"category", "Custom"}, {"createdAt", 5}, {"usageCount", 3}, {"lastUsedAt", 9},
                         {"missing", nullptr}};
    const auto prompt = SyncLocalRow::syncedFields(backup, SyncLocalRow::syncedKeys(SyncType::prompt));
    EXPECT_EQ(canonical(prompt), R"({"category":"Custom","content":"C","createdAt":5,"id":"p","tags":["a"],"title":"T"})");
    EXPECT_EQ(SyncLocalRow::syncedFields(Json{{"x", nullptr}}, {"x"}).size(), 0u);  // null is left out, not sent

    EXPECT_EQ(SyncLocalRow::syncValue(Json(1)), SyncJSON::integer(1));
    // A boolean must not become the integer 1, because the readers below tell the two apart.
    EXPECT_EQ(SyncLocalRow::syncValue(Json(true)), SyncJSON::boolean(true));
    // Widened directly to double, 0.1f would be 0.10000000149011612. The conversion goes by the
    // short decimal form, so the value is sent as 0.1.
    EXPECT_EQ(SyncLocalRow::floatValue(0.1f), SyncJSON::real(0.1));
    EXPECT_EQ(SyncLocalRow::floatValue(0.45f), SyncJSON::real(0.45));
    // An object inside an array is dropped and its neighbours stay; an object by itself gives no
    // value at all.
    EXPECT_EQ(SyncLocalRow::syncValue(Json::array({"s", Json::object(), 2})),
              SyncJSON::array({SyncJSON::string("s"), SyncJSON::integer(2)}));
    EXPECT_EQ(SyncLocalRow::syncValue(Json::array()), SyncJSON::array({}));
    EXPECT_EQ(SyncLocalRow::syncValue(Json::object()), std::nullopt);
    // The counts guard the key lists: a key added or removed changes what is synced and has to be
    // matched here.
    EXPECT_EQ(SyncLocalRow::syncedKeys(SyncType::thread).size(), 22u);
    EXPECT_EQ(SyncLocalRow::syncedKeys(SyncType::message).size(), 16u);
    EXPECT_EQ(SyncLocalRow::syncedKeys(SyncType::memory).size(), 14u);

    // Settings are identified by "key" and the other types here by "id". An empty or non-text
    // value gives no id.
    EXPECT_EQ(SyncLocalRow::entityIdIn(parse(R"({"key":""})"), SyncType::setting), std::nullopt);
    EXPECT_EQ(SyncLocalRow::entityIdIn(parse(R"({"id":42})"), SyncType::thread), std::nullopt);
    EXPECT_EQ(SyncLocalRow::entityIdIn(parse(R"({"key":"appTheme","id":"x"})"), SyncType::setting), QStringLiteral("appTheme"));
    // The limit itself is still accepted; one millisecond more is refused, not clamped.
    EXPECT_EQ(SyncRowRead::dateMillis("d", parse(R"({"d":8640000000000000})")), 8'640'000'000'000'000LL);
    EXPECT_EQ(SyncRowRead::dateMillis("d", parse(R"({"d":8640000000000001})")), std::nullopt);
    EXPECT_EQ(SyncRowRead::dateMillis("d", parse(R"({"d":1.5})")), std::nullopt);
    // The readers do not convert between types: 1 is no boolean, and 1.5 is no date.
    EXPECT_EQ(SyncRowRead::boolean("b", parse(R"({"b":1})")), std::nullopt);
    // An empty string is a value and differs from a missing one.
    EXPECT_EQ(SyncRowRead::string("s", parse(R"({"s":""})")), QString());
    // One wrong element rejects the whole array, unlike syncValue, which drops just that element.
    EXPECT_EQ(SyncRowRead::stringArray("a", parse(R"({"a":["x",1]})")), std::nullopt);
    // An integer is accepted where a number is wanted and comes back as a double.
    EXPECT_EQ(SyncRowRead::number("n", parse(R"({"n":3})")), 3.0);
}
