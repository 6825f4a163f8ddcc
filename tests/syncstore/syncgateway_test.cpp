/*
 * Drives the sync gateway against a real store file in a temporary directory, in both directions:
 * entities read out as rows, singly or in pages, and rows applied, copied or deleted back into
 * entities. A test plants entities through the fixture's own context, saves, awaits a gateway call
 * and then looks at the store through a new context, so that it sees what was saved rather than
 * objects it already holds. Later tests keep a batch open, lock the file from another connection,
 * make lookups fail, and send a branched chat through link and project.
 */
#include "context/chatbranching.h"
#include "context/compactionmarker.h"
#include "platform/defaults.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "store/pellixschema.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/storequiescable.h"
#include "support/refusingpromptcontent.h"
#include "support/testsupport.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/syncedsettings.h"

#include <QTemporaryDir>

#include <tuple>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::syncstore;
using sync::SyncType;
using test::await;
using text::SyncJSON;

namespace {

// Bad JSON is recorded as a failure but does not stop the test: the caller gets an empty row and
// carries on.
SyncRow parse(const char *json) {
    auto v = SyncJSON::parse(std::string_view(json));
    EXPECT_TRUE(v && v->isObject()) << json;
    return v ? v->asObject() : SyncRow{};
}

// Rows carry times in milliseconds while the store counts microseconds, hence the factor: at(7000)
// is the date that "updatedAt":7000 must produce.
store::Date at(qint64 ms) { return store::fromMicroseconds(ms * 1000); }

// The members form two separate ways into one file: context plants entities for a test, and
// gateway works on the container by itself. What a test inserts therefore has to be saved before
// the gateway is asked about it.
class SyncGatewayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        open(store::ModelContainer::Options{});
    }

    // Also called in mid-test to open the same file with other options. The gateway and all
    // contexts of the earlier container are dropped first, so none of them outlives the switch;
    // the file and its saved rows stay, as do the settings.
    void open(store::ModelContainer::Options options) {
        gateway.reset();
        readers.clear();
        context.reset();
        auto opened =
            store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")), store::pellixSchemaV11(), options);
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        gateway = std::make_unique<SwiftDataSyncGateway>(container, settings, &owned);
    }

    // Only inserts; the caller saves, often after setting more fields on the thread it gets back.
    std::shared_ptr<store::ChatThread> addThread(const QString &id, const QString &title = QStringLiteral("T")) {
        auto t = store::ChatThread::make(id, title, at(1000), store::ThreadMode::singleChat, std::optional<QString>());
        context->insert(t);
        return t;
    }

    // A null thread makes a message that belongs to no chat, the case that reads must answer with
    // nothing and pages must step over.
    std::shared_ptr<store::ChatMessage> addMessage(const std::shared_ptr<store::ChatThread> &thread, const QString &id,
                                                   const QString &content = QStringLiteral("hello"), qint64 ms = 2000) {
        auto m = store::ChatMessage::make(id, store::MessageRole::user, content, at(ms));
        if (thread) thread->appendMessage(m);
        context->insert(m);
        return m;
    }

    // Returns void because a fatal gtest assertion can only be used in such a function. It leaves
    // this helper alone, so a failed save marks the test as failed but the test runs on.
    void save() { ASSERT_TRUE(context->save().has_value()); }

    // A failed fetch gives an empty list, the same as a table with no rows.
    template <class T>
    std::vector<std::shared_ptr<T>> all() {
        // A context of its own that lives on, so relationships of what it read still load.
        readers.push_back(std::move(*container->makeContext()));
        auto rows = readers.back()->fetch(store::FetchDescriptor<T>());
        return rows ? *rows : std::vector<std::shared_ptr<T>>{};
    }

    // Searches a new read of the whole table, so a field changed by the gateway shows here even
    // when the test still holds an older object for the same id. Gives null when the id is not
    // there.
    template <class T>
    std::shared_ptr<T> fresh(const QString &id) {
        for (auto &e : all<T>())
            if (e->id() == id) return e;
        return nullptr;
    }

    // Declared first and so destroyed last: the directory is removed after the gateway, contexts
    // and container that use the file in it.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::vector<std::unique_ptr<store::ModelContext>> readers;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<SyncedSettingsStoring> settings = std::make_shared<UserDefaultsSyncedSettings>(defaults);
    // The gateway gets a plain pointer to this, so it has to stay declared above the gateway,
    // which is then destroyed before it.
    store::OwnedWork owned;
    std::unique_ptr<SwiftDataSyncGateway> gateway;
};

}  // namespace

TEST_F(SyncGatewayTest, RowsOfEachTypeFromRealEntities) {
    auto thread = addThread(QStringLiteral("t1"), QStringLiteral("Plans"));
    thread->setIsPinned(true);
    thread->setLastReadMessageId(QStringLiteral("m1"));
    // One character more than a label holds: the 61 letters must come back as 60. Two array
    // elements give an attachment count of 2.
    addMessage(thread, QStringLiteral("m1"), QString(61, u'a'))->setAttachmentsJSON(QStringLiteral("[{},{}]"));
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The family emoji is one character to a reader but 8 UTF-16 units: three pairs and two
    // joiners. After 59 letters it is the 60th character, so the label keeps all of it, 67 units
    // long, and drops only the final "c". A cut by units would split it.
    addMessage(thread, QStringLiteral("m2"), QString(59, u'b') + family + u'c')->setAttachmentsJSON(QStringLiteral("[]"));
    addMessage(thread, QStringLiteral("m3"), QStringLiteral("x"))->setAttachmentsJSON(QStringLiteral("not json"));
    addMessage(nullptr, QStringLiteral("orphan"));
    context->insert(store::Persona::make(QStringLiteral("builtin"), QStringLiteral("Coach"), QString(), QString(), QString(),
                                         true, at(0)));
    context->insert(store::Persona::make(QStringLiteral("mine"), QStringLiteral("Mine"), QString(), QString(), QString(),
                                         false, at(0)));
    context->insert(store::MemoryEntry::make(QStringLiteral("mem"), QStringLiteral("likes tea"), std::vector<float>{1, 2},
                                             std::nullopt, std::nullopt, QStringList{}, at(5), at(6),
                                             QStringLiteral("openai"), QStringLiteral("chat"), 0.7f, false, false,
                                             QStringList{}, std::nullopt));
    // Usage count 9 and last use at 3 are set only so that the checks below can show them missing
    // from the row; the creation time 2 must be there.
    auto prompt = store::SavedPrompt::make(QStringLiteral("p"), QStringLiteral("Title"), QStringLiteral("Body"),
                                           QStringList{QStringLiteral("x")}, QStringLiteral("Custom"), qint64(9), at(3), at(2));
    context->insert(prompt);
    save();

    auto t = await(gateway->read(SyncType::thread, QStringLiteral("t1")));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->row.at("isPinned"), SyncJSON::boolean(true));
    EXPECT_FALSE(t->row.contains("lastReadMessageId"));
    EXPECT_EQ(t->label, QStringLiteral("Plans"));
    // Holds the row to the list of synced keys, so a column that is added to the row but not to
    // that list fails here.
    for (const auto &[key, value] : t->row) EXPECT_TRUE(SyncLocalRow::syncedKeys(SyncType::thread).contains(key)) << key;

    auto m1 = await(gateway->read(SyncType::message, QStringLiteral("m1")));
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->row.at("attachmentCount"), SyncJSON::integer(2));
    EXPECT_EQ(m1->row.at("threadId"), SyncJSON::string("t1"));
    EXPECT_EQ(m1->label, QString(60, u'a'));
    EXPECT_EQ(m1->parentEntityId, QStringLiteral("t1"));
    auto m2 = await(gateway->read(SyncType::message, QStringLiteral("m2")));
    // An empty array gives no key at all rather than a count of 0, and text that is not JSON is
    // treated the same way for m3.
    EXPECT_FALSE(m2->row.contains("attachmentCount"));
    EXPECT_EQ(m2->label, QString(59, u'b') + family);  // never ends inside the emoji
    EXPECT_FALSE(await(gateway->read(SyncType::message, QStringLiteral("m3")))->row.contains("attachmentCount"));
    EXPECT_EQ(await(gateway->read(SyncType::message, QStringLiteral("orphan"))), std::nullopt);

    EXPECT_EQ(await(gateway->read(SyncType::persona, QStringLiteral("builtin"))), std::nullopt);
    EXPECT_EQ(await(gateway->read(SyncType::persona, QStringLiteral("mine")))->row.at("isBuiltIn"), SyncJSON::boolean(false));
    auto mem = await(gateway->read(SyncType::memory, QStringLiteral("mem")));
    // The entity was made with "openai" as its provider, but the row carries an empty text: which
    // provider made the local vector is not passed on.
    EXPECT_EQ(mem->row.at("embeddingProvider"), SyncJSON::string(""));
    // Importance is stored as a float. Widening 0.7f to a double would give 0.69999998..., so the
    // row has to carry the short decimal 0.7 instead.
    EXPECT_EQ(mem->row.at("importance"), SyncJSON::real(0.7));
    auto p = await(gateway->read(SyncType::prompt, QStringLiteral("p")));
    EXPECT_FALSE(p->row.contains("usageCount"));
    EXPECT_FALSE(p->row.contains("lastUsedAt"));
    EXPECT_EQ(p->row.at("createdAt"), SyncJSON::integer(2));

    // The built-in persona is left out of pages as it is out of single reads, so the two ways
    // agree on what syncs.
    auto personas = await(gateway->page(SyncType::persona, 0, 10));
    ASSERT_EQ(personas.size(), 1u);
    EXPECT_EQ(personas[0].entityId, QStringLiteral("mine"));
    EXPECT_TRUE(await(gateway->treeRows(QStringLiteral("none"))).empty());
    EXPECT_EQ(await(gateway->treeRows(QStringLiteral("t1"))).size(), 3u);
}

// A page's rows, the offset of the next page and whether the list ends with it.
std::tuple<QStringList, int, bool> shape(const std::expected<SyncLocalPage, SyncGatewayError> &page) {
    // A page that failed comes back as no ids, 0 and false, which equals none of the shapes
    // expected below, so the comparison fails as well.
    EXPECT_TRUE(page.has_value());
    if (!page) return {};
    QStringList ids;
    for (const auto &r : page->rows) ids << r.entityId;
    return {ids, page->next, page->end};
}

// Every type's pages say where the next begins and end only where the list does: a message of
// no chat covers its place without a row.
TEST_F(SyncGatewayTest, PagingVisitsEveryEntityOnceInNaturalOrder) {
    // Planted out of order and in mixed case: the pages must give a, b, C, where plain code order
    // would put "C" first.
    for (const char *id : {"b", "a", "C"}) addThread(QString::fromLatin1(id));
    save();
    using Shape = std::tuple<QStringList, int, bool>;
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::thread, 0, 2))), (Shape{{"a", "b"}, 2, false}));
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::thread, 2, 2))), (Shape{{"C"}, 3, true}));
    // A thread page filled to its limit does not claim the end, even when it holds the last row.
    // The caller has to ask once more, and the empty page at 3 is what ends the list.
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::thread, 0, 3))), (Shape{{"a", "b", "C"}, 3, false}));
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::thread, 3, 3))), (Shape{{}, 3, true}));
    // Asked out of turn, an offset still counts rows.
    auto again = await(gateway->page(SyncType::thread, 1, 5));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].entityId, QStringLiteral("b"));

    auto thread = addThread(QStringLiteral("t"));
    addMessage(nullptr, QStringLiteral("m0"));
    addMessage(thread, QStringLiteral("m1"));
    addMessage(nullptr, QStringLiteral("m2"));
    addMessage(thread, QStringLiteral("m3"));
    save();
    // Offsets count places, not rows. The order is m0, m1, m2, m3, so the first two places hold
    // m0, which has no chat, and m1: one row, next 2. The page from 2 covers m2 and m3 and knows
    // that it ends the list.
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::message, 0, 2))), (Shape{{"m1"}, 2, false}));
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::message, 2, 2))), (Shape{{"m3"}, 4, true}));
    // An empty page that is not the end: place 0 holds only m0. A caller must go by the end flag,
    // since stopping at the first empty page would lose m1 and m3.
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::message, 0, 1))), (Shape{{}, 1, false}));
    // The limit would reach place 5, but next stops at 4, the length of the list.
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::message, 1, 4))), (Shape{{"m1", "m3"}, 4, true}));

    settings->write(QStringLiteral("memorySmartExtraction"), QStringLiteral("true"));
    settings->write(QStringLiteral("memorySimilarityThreshold"), QStringLiteral("0.45"));
    // Only settings that have a value take up a place: the unset appTheme and memoryAutoStore
    // would sort before these two, yet the first page starts with memorySimilarityThreshold.
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::setting, 0, 1))), (Shape{{"memorySimilarityThreshold"}, 1, false}));
    EXPECT_EQ(shape(await(gateway->pageChecked(SyncType::setting, 1, 1))), (Shape{{"memorySmartExtraction"}, 2, true}));
}

// Pages read messages as columns, the single read as an entity: both give the same rows, for
// every optional member set and unset.
TEST_F(SyncGatewayTest, MessagePagesGiveTheRowsOfTheSingleRead) {
    auto thread = addThread(QStringLiteral("t"));
    auto other = addThread(QStringLiteral("u"));
    // Chosen for the order: digits compare as numbers, so M9 comes before m10 and m1a before m01b,
    // case does not count, and the accented id comes after the plain letters.
    const char *ids[] = {"m10", "M9", "m2", "m1a", "x", "m01b", "\u00E9t\u00E9"};
    int n = 0;
    for (const char *id : ids) {
        // Lengths grow by 20 so that labels fall on both sides of the limit. For n = 2 the 40
        // letters and the emoji fit; for n = 3 the emoji is the 61st character and is cut. Column
        // and entity reads must cut alike.
        auto m = addMessage(n % 2 ? other : thread, QString::fromUtf8(id), QString(n * 20, u'w') + QStringLiteral("\U0001F600"),
                            1'700'000'000'123 + n);
        // M9, m1a and m01b get the optional members and the other four go without, so both forms
        // are compared in one run.
        if (n % 2) {
            m->setProviderType(QStringLiteral("openai"));
            m->setProviderModel(QStringLiteral("gpt"));
            m->setProviderRequestId(QStringLiteral("req"));
            m->setAgentName(QStringLiteral("Ada"));
            m->setPromptTokens(n);
            // Zero and -1 are values, not absence, and so is the empty thinking text below: a
            // column read must not turn any of them into an unset member.
            m->setCompletionTokens(0);
            m->setTotalTokens(-1);
            m->setIsBookmarked(true);
            m->setBranchId(QStringLiteral("b"));
            m->setBranchIndex(2);
            m->setThinkingContent(QString());
            m->setCompactionJSON(QStringLiteral("{\"coveredThroughId\":\"m2\"}"));
            m->setAttachmentsJSON(n == 3 ? QStringLiteral("[1]") : QStringLiteral("[]"));
        }
        ++n;
    }
    // Takes the place between m2 and M9 without giving a row. That makes 8 places, so the loop's
    // last page, from 9, starts beyond the end and has to be empty.
    addMessage(nullptr, QStringLiteral("m3"));
    save();
    QStringList order;
    for (int offset = 0; offset < 12; offset += 3)
        for (const auto &row : await(gateway->page(SyncType::message, offset, 3))) {
            order << row.entityId;
            auto single = await(gateway->read(SyncType::message, row.entityId));
            ASSERT_TRUE(single);
            EXPECT_EQ(row, *single) << row.entityId.toStdString();
        }
    EXPECT_EQ(order, (QStringList{"m1a", "m01b", "m2", "M9", "m10", "x", QString::fromUtf8("\u00E9t\u00E9")}));
}

// A scan reads the order once: a message deleted after its first page is left out, one made
// since waits for the next scan, one moved to a new thread shows with that thread.
TEST_F(SyncGatewayTest, AMessageScanOutlivesChangesBetweenPages) {
    auto thread = addThread(QStringLiteral("t"));
    for (int i = 0; i < 6; ++i) addMessage(thread, QStringLiteral("m%1").arg(i));
    save();
    auto ids = [](const std::vector<SyncLocalRow> &rows) {
        QStringList out;
        for (const auto &r : rows) out << r.entityId + QLatin1Char('@') + r.parentEntityId.value_or(QString());
        return out;
    };
    // The page from offset 0 is what fixes the order of six places; the later pages of this scan
    // are cut from it.
    EXPECT_EQ(ids(await(gateway->page(SyncType::message, 0, 2))), (QStringList{"m0@t", "m1@t"}));
    // Changes go through a context of their own, as from another writer, and are saved between two
    // pages of the scan.
    auto ctx = std::move(*container->makeContext());
    auto messages = *ctx->fetch(store::FetchDescriptor<store::ChatMessage>());
    auto moved = store::ChatThread::make(QStringLiteral("v"), QStringLiteral("V"), at(0), store::ThreadMode::singleChat,
                                         std::optional<QString>());
    ctx->insert(moved);
    for (const auto &m : messages) {
        if (m->id() == QStringLiteral("m2")) ctx->remove(m);
        if (m->id() == QStringLiteral("m3")) moved->appendMessage(m);
    }
    // By number m25 belongs after m5, so in the running scan it would be place 6. It must not show
    // there.
    auto late = store::ChatMessage::make(QStringLiteral("m25"), store::MessageRole::user, QStringLiteral("late"), at(1));
    moved->appendMessage(late);
    ctx->insert(late);
    ASSERT_TRUE(ctx->save().has_value());
    // Places 2 and 3 are m2 and m3. The deleted m2 leaves its place empty instead of pulling m4
    // forward, which keeps the next offset, 4, right. The content is read when the page is, so m3
    // already shows its new thread.
    EXPECT_EQ(ids(await(gateway->page(SyncType::message, 2, 2))), (QStringList{"m3@v"}));
    EXPECT_EQ(ids(await(gateway->page(SyncType::message, 4, 2))), (QStringList{"m4@t", "m5@t"}));
    EXPECT_TRUE(await(gateway->page(SyncType::message, 6, 2)).empty());
    // Offset 0 starts a new scan with a new order: m2 no longer has a place, so three places give
    // three rows, and m25 comes last on the next page.
    EXPECT_EQ(ids(await(gateway->page(SyncType::message, 0, 3))), (QStringList{"m0@t", "m1@t", "m3@v"}));
    EXPECT_EQ(ids(await(gateway->page(SyncType::message, 3, 3))), (QStringList{"m4@t", "m5@t", "m25@v"}));
}

TEST_F(SyncGatewayTest, SettingRows) {
    EXPECT_TRUE(await(gateway->page(SyncType::setting, 0, 10)).empty());
    settings->write(QStringLiteral("memorySmartExtraction"), QStringLiteral("true"));
    auto rows = await(gateway->page(SyncType::setting, 0, 10));
    ASSERT_EQ(rows.size(), 1u);
    // Default is judged by the value, not by whether anyone wrote it: this setting was written
    // just above and still counts as default. The threshold behaves alike, with 0.45 the default
    // and 0.5 not.
    EXPECT_TRUE(rows[0].isDefault);
    EXPECT_EQ(rows[0].row.at("value"), SyncJSON::string("true"));
    EXPECT_TRUE(await(gateway->page(SyncType::setting, 1, 10)).empty());
    settings->write(QStringLiteral("memorySimilarityThreshold"), QStringLiteral("0.45"));
    auto threshold = await(gateway->read(SyncType::setting, QStringLiteral("memorySimilarityThreshold")));
    EXPECT_EQ(threshold->row.at("value"), SyncJSON::string("0.45"));
    EXPECT_TRUE(threshold->isDefault);
    settings->write(QStringLiteral("memorySimilarityThreshold"), QStringLiteral("0.5"));
    EXPECT_FALSE(await(gateway->read(SyncType::setting, QStringLiteral("memorySimilarityThreshold")))->isDefault);
}

TEST_F(SyncGatewayTest, ApplyingThreadsAndMessages) {
    // A row needs an id that is not empty and a title that is text. One that falls short is
    // refused before anything is stored, which the empty table below confirms.
    EXPECT_EQ(await(gateway->apply(SyncType::thread, parse(R"({"id":"t"})"), {})), SyncApplyResult::invalid);
    EXPECT_EQ(await(gateway->apply(SyncType::thread, parse(R"({"id":"","title":"x"})"), {})), SyncApplyResult::invalid);
    EXPECT_EQ(await(gateway->apply(SyncType::thread, parse(R"({"id":"t","title":5})"), {})), SyncApplyResult::invalid);
    EXPECT_TRUE(all<store::ChatThread>().empty());

    auto existing = addThread(QStringLiteral("t"));
    // Three fields that the row applied next does not mention, each with a different rule for
    // absence: the mode is kept, the model is cleared and the pin goes back to false.
    existing->setModeRaw(QStringLiteral("workflow"));
    existing->setSelectedModel(QStringLiteral("m"));
    existing->setIsPinned(true);
    save();
    EXPECT_EQ(await(gateway->apply(SyncType::thread, parse(R"({"id":"t","title":"New","useTools":"yes"})"), {})),
              SyncApplyResult::applied);
    auto t = fresh<store::ChatThread>(QStringLiteral("t"));
    EXPECT_EQ(t->title(), QStringLiteral("New"));
    EXPECT_EQ(t->modeRaw(), QStringLiteral("workflow"));  // keep-or-set
    EXPECT_EQ(t->selectedModel(), std::nullopt);          // set
    EXPECT_FALSE(t->isPinned());                          // default-false
    EXPECT_EQ(t->useTools(), std::nullopt);               // a string is no bool
    EXPECT_EQ(all<store::ChatThread>().size(), 1u);

    // The same row is applied three times: before its thread exists, after, and with tree fields.
    // A missing parent is an answer of its own, so the caller can tell a message that came too
    // early from one that can never be stored.
    const char *reply = R"({"id":"m","threadId":"u","content":"hi","roleRaw":"summary"})";
    EXPECT_EQ(await(gateway->apply(SyncType::message, parse(reply), {})), SyncApplyResult::missingParent);
    EXPECT_EQ(await(gateway->apply(SyncType::thread, parse(R"({"id":"u","title":"U"})"), {})), SyncApplyResult::applied);
    EXPECT_EQ(await(gateway->apply(SyncType::message, parse(reply), {})), SyncApplyResult::applied);
    auto m = fresh<store::ChatMessage>(QStringLiteral("m"));
    // Without tree fields the role "summary" is not taken over but becomes "system". The second
    // apply hands the same role in through the tree fields, and there it is stored as given.
    EXPECT_EQ(m->roleRaw(), QStringLiteral("system"));
    // A row without "createdAt" gives the default date, not the current time, so applying it again
    // later does not change the result.
    EXPECT_EQ(m->createdAt(), store::Date{});
    EXPECT_EQ(fresh<store::ChatThread>(QStringLiteral("u"))->createdAt(), store::Date{});
    EXPECT_EQ(fresh<store::ChatThread>(QStringLiteral("u"))->modeRaw(), QStringLiteral("single_chat"));

    SyncLocalTreeFields tree{QStringLiteral("B"), QStringLiteral("S"), 2, std::nullopt, QStringLiteral("summary")};
    EXPECT_EQ(await(gateway->apply(SyncType::message, parse(reply), tree)), SyncApplyResult::applied);
    m = fresh<store::ChatMessage>(QStringLiteral("m"));
    EXPECT_EQ(m->roleRaw(), QStringLiteral("summary"));
    EXPECT_EQ(m->variantOrdinal(), 2);

    // A message of thread u applied with thread t moves; one without a thread stays without.
    EXPECT_EQ(await(gateway->apply(SyncType::message, parse(R"({"id":"m","threadId":"t","content":"hi"})"), {})),
              SyncApplyResult::applied);
    EXPECT_EQ(fresh<store::ChatMessage>(QStringLiteral("m"))->thread()->id(), QStringLiteral("t"));
    addMessage(nullptr, QStringLiteral("loose"));
    save();
    EXPECT_EQ(await(gateway->apply(SyncType::message, parse(R"({"id":"loose","threadId":"t","content":"x"})"), {})),
              SyncApplyResult::applied);
    EXPECT_EQ(fresh<store::ChatMessage>(QStringLiteral("loose"))->thread(), nullptr);
}

TEST_F(SyncGatewayTest, ApplyingTheOtherTypes) {
    // Has a vector and a provider, so the two applies that follow can show when these are kept and
    // when they are dropped.
    context->insert(store::MemoryEntry::make(QStringLiteral("mem"), QStringLiteral("same"), std::vector<float>{1, 2},
                                             std::nullopt, std::nullopt, QStringList{}, at(5), at(6),
                                             QStringLiteral("openai"), QStringLiteral("chat"), 0.5f, true, false,
                                             QStringList{}, std::nullopt));
    context->insert(store::Persona::make(QStringLiteral("builtin"), QStringLiteral("Coach"), QString(), QString(), QString(),
                                         true, at(0)));
    save();
    EXPECT_EQ(await(gateway->apply(SyncType::memory, parse(R"({"id":"mem","content":"same","importance":0.9})"), {})),
              SyncApplyResult::applied);
    auto mem = fresh<store::MemoryEntry>(QStringLiteral("mem"));
    // The content is still "same", so the vector made from it still holds and stays, although
    // importance and pin change.
    EXPECT_EQ(mem->embedding().size(), 2u);
    EXPECT_EQ(mem->embeddingProvider(), QStringLiteral("openai"));
    EXPECT_FALSE(mem->isPinned());
    EXPECT_FLOAT_EQ(mem->importance(), 0.9f);
    EXPECT_EQ(mem->updatedAt(), mem->createdAt());  // no "updatedAt": the createdAt just written
    EXPECT_EQ(await(gateway->apply(SyncType::memory, parse(R"({"id":"mem","content":"changed"})"), {})),
              SyncApplyResult::applied);
    mem = fresh<store::MemoryEntry>(QStringLiteral("mem"));
    // New content makes the old vector wrong, so vector and provider are both cleared. The vector
    // is not part of the row and cannot be replaced from it.
    EXPECT_TRUE(mem->embedding().empty());
    EXPECT_EQ(mem->embeddingProvider(), QString());
    EXPECT_FLOAT_EQ(mem->importance(), 0.9f);  // kept when absent

    EXPECT_EQ(await(gateway->apply(SyncType::memory, parse(R"({"id":"new","content":"c","updatedAt":7000})"), {})),
              SyncApplyResult::applied);
    auto created = fresh<store::MemoryEntry>(QStringLiteral("new"));
    // A new memory has no access of its own yet, so the last access takes the row's update time
    // and the count starts at 0.
    EXPECT_EQ(created->lastAccessedAt(), at(7000));
    EXPECT_EQ(created->accessCount(), 0);
    EXPECT_EQ(created->category(), QStringLiteral("chat"));

    // A built-in persona cannot be changed by a row that has its id, and the next row cannot make
    // one either: its "isBuiltIn":true is stored as false.
    EXPECT_EQ(await(gateway->apply(SyncType::persona, parse(R"({"id":"builtin","name":"Mine"})"), {})), SyncApplyResult::invalid);
    EXPECT_EQ(fresh<store::Persona>(QStringLiteral("builtin"))->name(), QStringLiteral("Coach"));
    EXPECT_EQ(await(gateway->apply(SyncType::persona, parse(R"({"id":"p","name":"P","isBuiltIn":true})"), {})),
              SyncApplyResult::applied);
    EXPECT_FALSE(fresh<store::Persona>(QStringLiteral("p"))->isBuiltIn());
    EXPECT_EQ(fresh<store::Persona>(QStringLiteral("p"))->icon(), QStringLiteral("person.crop.circle.fill"));

    EXPECT_EQ(await(gateway->apply(SyncType::agent, parse(R"({"id":"a","name":"A"})"), {})), SyncApplyResult::applied);
    auto agent = fresh<store::AgentProfile>(QStringLiteral("a"));
    EXPECT_EQ(agent->systemPrompt(), QStringLiteral("You are a helpful AI assistant."));
    EXPECT_EQ(agent->model(), QStringLiteral("gpt-6.1-sol"));
    EXPECT_EQ(await(gateway->apply(SyncType::prompt, parse(R"({"id":"pr","title":"T"})"), {})), SyncApplyResult::applied);
    EXPECT_EQ(fresh<store::SavedPrompt>(QStringLiteral("pr"))->category(), QStringLiteral("Custom"));
    // The provider named by the row is not taken over; a new knowledge base starts with "local".
    EXPECT_EQ(await(gateway->apply(SyncType::kbMeta, parse(R"({"id":"k","name":"K","embeddingProvider":"x"})"), {})),
              SyncApplyResult::applied);
    EXPECT_EQ(fresh<store::KnowledgeBase>(QStringLiteral("k"))->embeddingProvider(), QStringLiteral("local"));

    EXPECT_EQ(await(gateway->apply(SyncType::setting, parse(R"({"key":"appTheme","value":"dark"})"), {})),
              SyncApplyResult::applied);
    // The answer is "applied" although "blue" is refused and "dark" stays: the settings object
    // drops a bad value silently. Only a key that does not sync or a missing value makes the row
    // invalid.
    EXPECT_EQ(await(gateway->apply(SyncType::setting, parse(R"({"key":"appTheme","value":"blue"})"), {})),
              SyncApplyResult::applied);
    EXPECT_EQ(settings->read(QStringLiteral("appTheme")), QStringLiteral("dark"));
    EXPECT_EQ(await(gateway->apply(SyncType::setting, parse(R"({"key":"voiceModeEnabled","value":"true"})"), {})),
              SyncApplyResult::invalid);
    EXPECT_EQ(await(gateway->apply(SyncType::setting, parse(R"({"key":"appTheme"})"), {})), SyncApplyResult::invalid);
}

TEST_F(SyncGatewayTest, AFailingSaveLeavesNothing) {
    store::ModelContainer::Options quick;
    // Keeps the wait for the lock below short; the failing apply gives up after about 50 ms.
    quick.busyTimeoutMs = 50;
    open(quick);
    SQLite::Database holder(dir.filePath(QStringLiteral("default.store")).toStdString(), SQLite::OPEN_READWRITE);
    // Takes the write lock from a second connection at once. Readers may go on, but the gateway's
    // save cannot get the lock and fails when the time-out is over.
    holder.exec("BEGIN IMMEDIATE");
    EXPECT_EQ(await(gateway->apply(SyncType::thread, parse(R"({"id":"t","title":"x"})"), {})), SyncApplyResult::failed);
    holder.exec("ROLLBACK");
    // Looked at only after the lock is released, so the empty table shows that the failed insert
    // was dropped and not merely delayed. The same row must then go in through the same gateway.
    EXPECT_TRUE(all<store::ChatThread>().empty());
    EXPECT_EQ(await(gateway->apply(SyncType::thread, parse(R"({"id":"t","title":"x"})"), {})), SyncApplyResult::applied);
}

namespace {

SyncRow promptRow(const char *id, const char *content) {
    return SyncRow{{"id", SyncJSON::string(id)}, {"title", SyncJSON::string("Plan")}, {"content", SyncJSON::string(content)}};
}
}  // namespace

// A batch's writes share one connection and transaction: a save refused inside it is undone
// alone, and nothing of it stays to ride along with the next save (which the hook would refuse).
TEST_F(SyncGatewayTest, ARefusedSaveInsideABatchLeavesNothingBehind) {
    const auto refusing = container->addWriteHook(std::make_shared<test::RefusingPromptContent>(QStringLiteral("refused")));
    await(gateway->beginBatch());
    EXPECT_EQ(await(gateway->apply(SyncType::prompt, promptRow("a", "one"), {})), SyncApplyResult::applied);
    EXPECT_EQ(await(gateway->apply(SyncType::prompt, promptRow("b", "refused"), {})), SyncApplyResult::failed);
    // The row that proves the point: if "b" were still pending, this save would carry it along and
    // be refused too.
    EXPECT_EQ(await(gateway->apply(SyncType::prompt, promptRow("c", "three"), {})), SyncApplyResult::applied);
    // The answer has two layers: the outer one says whether the lookup worked, the inner one
    // whether there is a row. For "b" the lookup works and finds nothing.
    const auto back = await(gateway->readChecked(SyncType::prompt, QStringLiteral("c")));
    ASSERT_TRUE(back && *back);  // the batch reads what it wrote
    EXPECT_FALSE(*await(gateway->readChecked(SyncType::prompt, QStringLiteral("b"))));
    EXPECT_TRUE(await(gateway->endBatchChecked()).has_value());
    EXPECT_TRUE(fresh<store::SavedPrompt>(QStringLiteral("a")));
    EXPECT_FALSE(fresh<store::SavedPrompt>(QStringLiteral("b")));
    EXPECT_EQ(fresh<store::SavedPrompt>(QStringLiteral("c"))->content(), QStringLiteral("three"));

    // Outside a batch too: the refused save is not carried by the next one.
    EXPECT_EQ(await(gateway->apply(SyncType::prompt, promptRow("d", "refused"), {})), SyncApplyResult::failed);
    // A deletion is a save as well, so a leftover "d" would make the hook refuse it and the answer
    // would not be "gone".
    EXPECT_EQ(await(gateway->deleteEntity(SyncType::prompt, QStringLiteral("a"))), SyncDeleteResult::gone);
    EXPECT_FALSE(fresh<store::SavedPrompt>(QStringLiteral("a")));
    EXPECT_FALSE(fresh<store::SavedPrompt>(QStringLiteral("d")));
}

// What a run of applies answers for each row is what the file then holds, whether the row was
// made by the run (and not read again when the file keeps every value) or changed: text with a
// NUL and a negative zero, which the file does not keep as they are, are read back.
TEST_F(SyncGatewayTest, AppliedRowsAnswerWhatTheFileThenHolds) {
    auto thread = addThread(QStringLiteral("t"));
    addMessage(thread, QStringLiteral("old"), QStringLiteral("was"));
    save();
    std::vector<SyncApplyOp> ops;
    const auto op = [&](SyncType type, SyncRow row) {
        // The id is copied out first, because the row is moved away in the next statement.
        const QString id = *SyncLocalRow::entityIdIn(row, type);
        ops.push_back(SyncApplyOp{type, std::move(row), std::nullopt, id});
    };
    op(SyncType::prompt, promptRow("plain", "ünïcode ✓ 😀"));
    // Built with an explicit length of 3, since promptRow takes a C string and would stop at the
    // NUL.
    op(SyncType::prompt, SyncRow{{"id", SyncJSON::string("nul")}, {"title", SyncJSON::string(std::string("a\0b", 3))}});
    op(SyncType::memory, parse(R"({"id":"zero","content":"c","importance":-0.0,"tags":["x","ÿ"]})"));
    // The counterpart to minus zero: 0.25 is exact as a float, so the stored number is the one in
    // the row.
    op(SyncType::memory, parse(R"({"id":"half","content":"c","importance":0.25,"updatedAt":7000})"));
    op(SyncType::thread, parse(R"({"id":"t2","title":"New","createdAt":5000,"isPinned":true})"));
    // Its thread t2 is made by the operation just before it, so the run has to keep this order,
    // and a message has to find a parent that is not yet committed.
    op(SyncType::message, parse(R"({"id":"m","threadId":"t2","content":"hi","roleRaw":"assistant","promptTokens":3})"));
    op(SyncType::message, parse(R"({"id":"old","threadId":"t","content":"now"})"));
    op(SyncType::persona, parse(R"({"id":"p","name":"P","createdAt":1})"));
    op(SyncType::agent, parse(R"({"id":"a","name":"A"})"));
    op(SyncType::kbMeta, parse(R"({"id":"k","name":"K"})"));
    await(gateway->beginBatch());
    const auto results = await(gateway->applyAll(ops, {}));
    ASSERT_TRUE(await(gateway->endBatchChecked()).has_value());
    ASSERT_EQ(results.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(ops[i].entityId.toStdString());
        ASSERT_EQ(results[i].result, SyncApplyResult::applied);
        ASSERT_TRUE(results[i].back && *results[i].back);
        // Read after the batch has ended, so the answers given during the run are held against the
        // committed rows.
        const auto reread = await(gateway->readChecked(ops[i].type, ops[i].entityId));
        ASSERT_TRUE(reread && *reread);
        EXPECT_EQ(**results[i].back, **reread);
        // As the engine hashes it: equal numbers may still be written differently.
        EXPECT_EQ(SyncJSON::object((*results[i].back)->row).canonicalBytes().toStdString(),
                  SyncJSON::object((*reread)->row).canonicalBytes().toStdString());
    }
    EXPECT_EQ(fresh<store::ChatMessage>(QStringLiteral("old"))->content(), QStringLiteral("now"));
}

// A batch left open does not keep the interface's saves waiting for their lock's time-out.
TEST_F(SyncGatewayTest, AnOpenBatchLetsTheInterfaceSave) {
    await(gateway->beginBatch());
    EXPECT_EQ(await(gateway->apply(SyncType::prompt, promptRow("a", "one"), {})), SyncApplyResult::applied);
    // Saved through the fixture's context, a connection apart from the batch, which has already
    // written "a" and not yet ended.
    addThread(QStringLiteral("t"));
    save();  // waits at most for the hold's bound, well inside the 5 s busy time-out
    // The batch has to go on working after it let the other save through: "b" is still accepted,
    // and at the end all three entities are there.
    EXPECT_EQ(await(gateway->apply(SyncType::prompt, promptRow("b", "two"), {})), SyncApplyResult::applied);
    EXPECT_TRUE(await(gateway->endBatchChecked()).has_value());
    EXPECT_TRUE(fresh<store::ChatThread>(QStringLiteral("t")));
    EXPECT_TRUE(fresh<store::SavedPrompt>(QStringLiteral("a")));
    EXPECT_TRUE(fresh<store::SavedPrompt>(QStringLiteral("b")));
}

namespace {
// Stands for work that owns a thread and must stop before the thread is deleted. It finishes at
// once and only reports that it was asked; onQuiesce has to be set by then, because calling an
// empty std::function throws.
struct RecordingOwner final : store::StoreQuiescable {
    std::function<void()> onQuiesce;
    QCoro::Task<void> quiesce() override {
        onQuiesce();
        co_return;
    }
};
}  // namespace

TEST_F(SyncGatewayTest, DeletionsQuiesceFirstAndReportWhatIsGone) {
    auto thread = addThread(QStringLiteral("t"));
    addMessage(thread, QStringLiteral("m"));
    context->insert(store::Persona::make(QStringLiteral("builtin"), QStringLiteral("Coach"), QString(), QString(), QString(),
                                         true, at(0)));
    context->insert(store::SavedPrompt::make(QStringLiteral("p"), QStringLiteral("P"), QString(), QStringList{},
                                             QStringLiteral("Custom"), qint64(0), std::nullopt, at(0)));
    save();
    std::vector<QString> events;
    auto owner = std::make_shared<RecordingOwner>();
    // Looks into the store at the moment of quiescing: finding the thread still there proves that
    // the deletion waits for its owners instead of telling them afterwards.
    owner->onQuiesce = [&] { events.push_back(fresh<store::ChatThread>(QStringLiteral("t")) ? "quiesced, thread there" : "late"); };
    owned.registerOwner(owner, {store::WorkSubject::thread(QStringLiteral("t"))});
    EXPECT_EQ(await(gateway->deleteEntity(SyncType::thread, QStringLiteral("t"))), SyncDeleteResult::gone);
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("quiesced, thread there")});
    EXPECT_TRUE(all<store::ChatThread>().empty());
    EXPECT_TRUE(all<store::ChatMessage>().empty());  // the thread's messages go with it

    events.clear();
    // The id "p" is registered as a thread's, and the entity deleted next is a prompt with the
    // same id: the owner must not be asked.
    owned.registerOwner(owner, {store::WorkSubject::thread(QStringLiteral("p"))});
    EXPECT_EQ(await(gateway->deleteEntity(SyncType::prompt, QStringLiteral("p"))), SyncDeleteResult::gone);
    EXPECT_TRUE(events.empty());  // only threads and agents quiesce
    // "Kept" tells the caller that the entity still exists and will not go: built-in personas and
    // settings are never deleted here, and the setting even keeps its value.
    EXPECT_EQ(await(gateway->deleteEntity(SyncType::persona, QStringLiteral("builtin"))), SyncDeleteResult::kept);
    EXPECT_TRUE(fresh<store::Persona>(QStringLiteral("builtin")));
    settings->write(QStringLiteral("appTheme"), QStringLiteral("dark"));
    EXPECT_EQ(await(gateway->deleteEntity(SyncType::setting, QStringLiteral("appTheme"))), SyncDeleteResult::kept);
    EXPECT_EQ(settings->read(QStringLiteral("appTheme")), QStringLiteral("dark"));
    // An id that was never there is "gone" too, so a deletion can be repeated without becoming an
    // error.
    EXPECT_EQ(await(gateway->deleteEntity(SyncType::memory, QStringLiteral("none"))), SyncDeleteResult::gone);
}

TEST_F(SyncGatewayTest, ConflictCopies) {
    const QString suffix = QStringLiteral(" (conflict copy)");
    EXPECT_EQ(await(gateway->createConflictCopy(SyncType::thread, parse(R"({"id":"t","title":"Plans","isPinned":true})"),
                                                QStringLiteral("c1"), suffix)),
              SyncCopyResult::made);
    // The copy lives under the id it was given, not the row's "t", and starts unpinned although
    // the row was pinned.
    auto copy = fresh<store::ChatThread>(QStringLiteral("c1"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), QStringLiteral("Plans (conflict copy)"));
    EXPECT_FALSE(copy->isPinned());
    // Asking again for the same copy id makes no second thread, so a caller that was interrupted
    // may simply repeat the call.
    EXPECT_EQ(await(gateway->createConflictCopy(SyncType::thread, parse(R"({"id":"t","title":"Plans"})"), QStringLiteral("c1"),
                                                suffix)),
              SyncCopyResult::alreadyThere);
    EXPECT_EQ(all<store::ChatThread>().size(), 1u);
    // apply refuses a row without a title, but a copy is still made from it, with the suffix alone
    // as its title. The agent without a name at the end goes the same way.
    EXPECT_EQ(await(gateway->createConflictCopy(SyncType::thread, parse(R"({"id":"t"})"), QStringLiteral("c2"), suffix)),
              SyncCopyResult::made);
    EXPECT_EQ(fresh<store::ChatThread>(QStringLiteral("c2"))->title(), suffix);

    // The tag "conflict" is appended once: after "work" it comes second, a list that already has
    // it stays as it is, and null counts as an empty list.
    const struct {
        const char *tags;
        QStringList expected;
    } memories[] = {{R"(["work"])", {"work", "conflict"}}, {R"(["conflict"])", {"conflict"}}, {"null", {"conflict"}}};
    int n = 0;
    for (const auto &m : memories) {
        const QString id = QStringLiteral("mc%1").arg(n++);
        const std::string row = std::string(R"({"id":"m","content":"c","isPinned":true,"tags":)") + m.tags + "}";
        EXPECT_EQ(await(gateway->createConflictCopy(SyncType::memory, parse(row.c_str()), id, suffix)), SyncCopyResult::made);
        EXPECT_EQ(fresh<store::MemoryEntry>(id)->tags(), m.expected) << m.tags;
        EXPECT_FALSE(fresh<store::MemoryEntry>(id)->isPinned());
    }
    // A setting is its key, so there is nothing a second one under another id could mean; the copy
    // fails. So does the message below, whose thread does not exist.
    EXPECT_EQ(await(gateway->createConflictCopy(SyncType::setting, parse(R"({"key":"appTheme","value":"dark"})"),
                                                QStringLiteral("x"), suffix)),
              SyncCopyResult::failed);
    EXPECT_EQ(await(gateway->createConflictCopy(SyncType::message, parse(R"({"id":"m","threadId":"gone","content":"x"})"),
                                                QStringLiteral("mm"), suffix)),
              SyncCopyResult::failed);
    EXPECT_EQ(await(gateway->createConflictCopy(SyncType::agent, parse(R"({"id":"a"})"), QStringLiteral("ac"), suffix)),
              SyncCopyResult::made);
    EXPECT_EQ(fresh<store::AgentProfile>(QStringLiteral("ac"))->name(), suffix);
}

TEST_F(SyncGatewayTest, TreeFieldsClearWhatIsAbsentAndKeepRoleAndCompaction) {
    auto thread = addThread(QStringLiteral("t"));
    auto m = addMessage(thread, QStringLiteral("m"));
    m->setRoleRaw(QStringLiteral("assistant"));
    m->setCompactionJSON(QStringLiteral("{}"));
    m->setArchivedBranchId(QStringLiteral("B"));
    m->setVariantSetId(QStringLiteral("S"));
    m->setVariantOrdinal(3);
    save();
    QHash<QString, SyncLocalTreeFields> fields;
    // No field is set, which for branch, set and ordinal means clear them. Role and compaction are
    // different: absent there means leave alone, so a plain message does not lose its role.
    fields.insert(QStringLiteral("m"), SyncLocalTreeFields{});
    // An id with no message in the store is passed over; it neither creates a message nor stops
    // the write for "m".
    fields.insert(QStringLiteral("absent"), SyncLocalTreeFields{QStringLiteral("X"), {}, {}, {}, {}});
    await(gateway->writeTreeFields(fields));
    auto read = fresh<store::ChatMessage>(QStringLiteral("m"));
    EXPECT_EQ(read->archivedBranchId(), std::nullopt);
    EXPECT_EQ(read->variantSetId(), std::nullopt);
    EXPECT_EQ(read->variantOrdinal(), std::nullopt);
    EXPECT_EQ(read->roleRaw(), QStringLiteral("assistant"));
    EXPECT_EQ(read->compactionJSON(), QStringLiteral("{}"));
}

// A lookup that fails is no "nothing there": no second entity, no copy, no silent deletion.
TEST_F(SyncGatewayTest, FailedLookupsAreReportedNotTakenForAbsence) {
    addThread(QStringLiteral("t"), QStringLiteral("Old"));
    save();
    // From here on the gateway's fetches report an error although the thread is there, until the
    // fault is taken out again below.
    gateway->setFetchFault([](const QString &) { return std::optional<QString>(QStringLiteral("disk I/O error")); });
    EXPECT_EQ(await(gateway->apply(SyncType::thread, parse(R"({"id":"t","title":"New"})"), {})), SyncApplyResult::failed);
    EXPECT_EQ(await(gateway->createConflictCopy(SyncType::thread, parse(R"({"id":"t","title":"New"})"), QStringLiteral("c"),
                                                QStringLiteral(" copy"))),
              SyncCopyResult::failed);
    EXPECT_EQ(await(gateway->deleteEntity(SyncType::thread, QStringLiteral("t"))), SyncDeleteResult::failed);
    // The checked calls pass the error on, while page, read and hasThread turn it into empty,
    // nothing and false. Code that acts on absence, for example by creating or deleting, has to
    // use the checked ones.
    EXPECT_FALSE(await(gateway->pageChecked(SyncType::thread, 0, 10)).has_value());
    EXPECT_TRUE(await(gateway->page(SyncType::thread, 0, 10)).empty());
    EXPECT_FALSE(await(gateway->readChecked(SyncType::thread, QStringLiteral("t"))).has_value());
    EXPECT_EQ(await(gateway->read(SyncType::thread, QStringLiteral("t"))), std::nullopt);
    EXPECT_FALSE(await(gateway->hasThread(QStringLiteral("t"))));
    gateway->setFetchFault({});
    // Still one thread with its old title: the failed lookup led neither to a second "t" nor to
    // the copy "c", and the deletion took nothing away.
    const auto threads = all<store::ChatThread>();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0]->title(), QStringLiteral("Old"));
    EXPECT_TRUE(await(gateway->hasThread(QStringLiteral("t"))));
}

// A chat branched by the chat's own edit and resend, with a summary, gives back its stored
// fields when its rows are linked into a tree and projected again.
TEST_F(SyncGatewayTest, ChatBranchesSurviveLinkThenProject) {
    auto thread = addThread(QStringLiteral("t"));
    // Times rise by a second per message, because link puts a message below one that is earlier in
    // time.
    auto q1 = addMessage(thread, QStringLiteral("q1"), QStringLiteral("first question"), 1000);
    auto a1 = addMessage(thread, QStringLiteral("a1"), QStringLiteral("first answer"), 2000);
    a1->setRoleRaw(QStringLiteral("assistant"));
    // The edit has two steps: beginEdit takes the question being replaced, and commit ties the new
    // message to it. After that q1 starts the archived branch "q1" and q2 stays in view, both as
    // variants of one set.
    auto ticket = context::ChatBranching::beginEdit(*q1, *thread);
    ASSERT_TRUE(ticket);
    auto q2 = addMessage(thread, QStringLiteral("q2"), QStringLiteral("edited question"), 3000);
    context::ChatBranching::commit(*ticket, *q2);
    auto a2 = addMessage(thread, QStringLiteral("a2"), QStringLiteral("second answer"), 4000);
    context::CompactionMarker marker;
    marker.coveredCount = 2;
    // Covers up to a2, a message on the shown branch, so the summary has to come back without an
    // archived branch.
    marker.coveredThroughId = QStringLiteral("a2");
    marker.createdAt = at(5000);
    auto summary = addMessage(thread, QStringLiteral("s"), QStringLiteral("summary"), 5000);
    summary->setRoleRaw(QStringLiteral("system"));
    summary->setCompactionJSON(marker.encoded());
    save();
    ASSERT_EQ(q1->archivedBranchId(), QStringLiteral("q1"));
    ASSERT_TRUE(q2->variantSetId());

    const auto rows = await(gateway->treeRows(QStringLiteral("t")));
    ASSERT_EQ(rows.size(), 5u);
    const auto linked = SyncAppleBranches::link(rows);
    EXPECT_TRUE(linked.branched);
    EXPECT_EQ(linked.showingLeafId, QStringLiteral("a2"));
    // Holds pointers into rows, which is const and lives to the end of the test, so they stay
    // valid.
    QHash<QString, const SyncAppleBranches::Row *> byId;
    for (const auto &r : rows) byId.insert(r.id, &r);
    std::vector<SyncAppleBranches::TreeNode> nodes;
    std::vector<SyncAppleBranches::SummaryRow> summaries;
    for (const auto &l : linked.links) {
        const auto *r = byId.value(l.id);
        if (l.isSummary)
            summaries.push_back({l.id, r->createdAt, *l.coversUpToId, r->compactionJSON});
        else
            nodes.push_back({l.id, r->roleRaw, r->createdAt, l.parentId});
    }
    // Below each parent the child that stays on its parent's branch is the shown one.
    QHash<QString, QString> prefer, existing;
    // Rebuilds the choices that project needs from the stored fields. Under the root, q1 is on
    // branch "q1" and the root on none, so q1 is no preference; q2 has no branch either and
    // becomes the preferred child of "root:t".
    for (const auto &n : nodes) {
        const QString key = n.parentId ? *n.parentId : SyncAppleBranches::rootKey(QStringLiteral("t"));
        const auto parentBranch = n.parentId ? byId.value(*n.parentId)->archivedBranchId : std::nullopt;
        if (byId.value(n.id)->archivedBranchId == parentBranch) prefer.insert(key, n.id);
        // Passes on the set id that the edit made. Without it project would derive one from the
        // parent's key, and the comparison of set ids below could not hold.
        if (byId.value(n.id)->variantSetId) existing.insert(n.id, *byId.value(n.id)->variantSetId);
    }
    const auto projected =
        SyncAppleBranches::project(nodes, summaries, QStringLiteral("t"), prefer, existing, SyncAppleBranches::isoString);
    for (const auto &r : rows) {
        ASSERT_TRUE(projected.contains(r.id)) << r.id.toStdString();
        const auto &p = projected[r.id];
        EXPECT_EQ(p.archivedBranchId, r.archivedBranchId) << r.id.toStdString();
        EXPECT_EQ(p.variantSetId, r.variantSetId) << r.id.toStdString();
        EXPECT_EQ(p.variantOrdinal, r.variantOrdinal) << r.id.toStdString();
        // A summary's marker must return character for character, as its own text was handed in; a
        // new marker is only made for a summary that has none.
        if (r.id == QLatin1String("s")) {
            EXPECT_EQ(p.compactionJSON, r.compactionJSON);
            EXPECT_EQ(p.roleRaw, QStringLiteral("system"));
        }
    }
}
