// Forgetting, clearing, counting, export and import on the real memory service and store.
#include "memorystorefixture.h"

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::memory;
using pellix::store::MemoryEntry;
using nlohmann::json;

namespace {

using MemoryMaintenanceTest = memorytest::MemoryStoreFixture;

// Texts of made-up words from a fixed seed: none folds into another.
QStringList unlikeTexts(int n) {
    // A linear congruential generator in unsigned 32-bit arithmetic, where wrapping round is
    // defined, so each run yields the same texts. Only bits 16 and up are used, because the low
    // bits of such a generator repeat after short cycles; the result modulo 26 picks a letter from
    // a to z.
    quint32 state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    QStringList out;
    for (int i = 0; i < n; ++i) {
        QStringList words;
        for (int w = 0; w < 5; ++w) {
            QString word;
            for (int c = 0; c < 7; ++c) word += QChar(u'a' + char16_t((next() >> 16) % 26));
            words << word;
        }
        out << words.join(QLatin1Char(' '));
    }
    return out;
}

// A free function has no access to the fixture's members, so the running test passes itself in. It
// waits for the import and returns both the count and the error, which may be set together.
MemoryImportResult import(MemoryMaintenanceTest &t, const QByteArray &data) {
    return pellix::test::await(t.memory->importFromData(data, t.context.get(), {}));
}

// Walks one set of memories through export, a repeated import, a clear and a restoring import. Odd
// rows carry a thread and even ones none, so both the written and the left-out form of an optional
// member are covered.
TEST_F(MemoryMaintenanceTest, ExportCarriesNoVectorAndNoNullsAndReimportsFiftyUnlikeTexts) {
    // An empty memory exports as an empty array, which the importer accepts as a valid document
    // with nothing in it.
    EXPECT_EQ(json::parse(memory->exportAll(*context).toStdString()), json::array());
    const auto texts = unlikeTexts(50);
    for (int i = 0; i < texts.size(); ++i) {
        auto r = pellix::test::await(memory->store(
            {texts[i], i % 2 ? std::optional<QString>(QStringLiteral("T")) : std::nullopt, std::nullopt, {QStringLiteral("k")},
             QStringLiteral("fact"), 0.7, i == 0, false, std::nullopt, std::nullopt},
            context.get(), std::nullopt, {}));
        ASSERT_TRUE(r);
    }
    // The entry changed here has to be the one exported as document[0]. Both times lie in the same
    // second, .123456 and .987654 after it, so once the fractions are dropped the two exported
    // strings must be equal.
    auto first = byId(context->fetch(store::FetchDescriptor<MemoryEntry>())->front()->id());
    first->setCreatedAt(store::fromMicroseconds(1'700'000'000'123'456));
    first->setUpdatedAt(store::fromMicroseconds(1'700'000'000'987'654));
    ASSERT_TRUE(context->save().has_value());

    const QByteArray bytes = memory->exportAll(*context);
    const json document = json::parse(bytes.toStdString());
    ASSERT_EQ(document.size(), 50u);
    const json &o = document[0];
    EXPECT_FALSE(o.contains("embedding"));
    // An optional without a value is left out of the object altogether. Row 0 has no thread
    // because 0 % 2 is 0, while row 1 shows the member present.
    EXPECT_FALSE(o.contains("summary"));
    EXPECT_FALSE(o.contains("sourceThreadId"));
    EXPECT_FALSE(o.contains("sourceAgentName"));
    EXPECT_EQ(o["createdAt"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(o["updatedAt"], o["createdAt"]);  // below a second is not written
    EXPECT_EQ(document[1]["sourceThreadId"], "T");
    EXPECT_EQ(o["isPinned"], true);
    EXPECT_EQ(o["tags"], json::array({"k"}));

    // Into an empty memory all fifty come back; into the one they came from, the fifty most
    // recent twins are near-duplicates and nothing is added.
    EXPECT_EQ(import(*this, bytes).count, 0);
    EXPECT_EQ(count(), 50);
    ASSERT_TRUE(pellix::test::await(memory->clearAll(context.get())).has_value());
    EXPECT_EQ(count(), 0);
    const auto again = import(*this, bytes);
    EXPECT_FALSE(again.error);
    EXPECT_EQ(again.count, 50);
    EXPECT_EQ(count(), 50);
    // Row 1 is looked up because it is one of those with a thread. Its importance has gone from
    // double to float to JSON and back, hence the float comparison with 0.7.
    auto restored = context->fetch(store::FetchDescriptor<MemoryEntry>(
        store::Predicate::equal(QStringLiteral("content"), texts[1])));
    ASSERT_TRUE(restored && restored->size() == 1);
    EXPECT_EQ(restored->front()->sourceThreadId(), QStringLiteral("T"));
    EXPECT_EQ(restored->front()->category(), QStringLiteral("fact"));
    EXPECT_FLOAT_EQ(restored->front()->importance(), 0.7f);
}

// Separates three outcomes: a document that fails with an error, one that yields nothing without
// an error, and one whose usable elements are stored while the rest are passed over or given
// defaults.
TEST_F(MemoryMaintenanceTest, ImportReadsEachMemberLeniently) {
    struct Row {
        const char *name;
        const char *document;
        qint64 count;
        bool fails;
    };
    // One element that is not an object voids the whole array: the walrus memory beside the string
    // "b" is not stored either. Objects with a missing, empty or non-string content are instead
    // skipped one by one, so the last row stores just its fifth element.
    const std::vector<Row> rows{
        {"not JSON", "[{", 0, true},
        {"a bare number", "42", 0, true},
        {"a top-level object", R"({"content": "x"})", 0, false},
        {"one element is a string", R"([{"content": "a walrus"}, "b"])", 0, false},
        {"empty", "[]", 0, false},
        {"unusable contents are skipped",
         R"([{"content": ""}, {"content": 3}, {"content": null}, {}, {"content": "sphinx riddle"}])", 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Read afresh for each row, since the table shares one store and what a row adds stays
        // there for the next.
        const auto before = count();
        const auto result = import(*this, row.document);
        EXPECT_EQ(result.count, row.count);
        EXPECT_EQ(bool(result.error), row.fails);
        EXPECT_EQ(count(), before + row.count);
    }

    // Wrong values cost a member, not the memory. Importance 7 becomes 1 and -3 becomes 0, while
    // "high" falls back to 0.5; a number among the tags drops the whole list, category 5 becomes
    // "chat" and the string "yes" does not pin.
    const auto result = import(*this, R"([
        {"content": "violin lessons on tuesday", "importance": 7, "tags": ["a", 1], "category": 5},
        {"content": "glacier hike in june", "importance": -3, "tags": ["b"], "isPinned": "yes", "summary": "hike"},
        {"content": "pepper allergy", "importance": "high", "isUserCreated": true, "sourceThreadId": "T9"}])");
    EXPECT_EQ(result.count, 3);
    // Gives null unless exactly one row has the content, so a memory stored twice fails the
    // assertion below just as a missing one does.
    auto get = [&](const char *text) {
        auto rows = context->fetch(store::FetchDescriptor<MemoryEntry>(
            store::Predicate::equal(QStringLiteral("content"), QString::fromUtf8(text))));
        return rows && rows->size() == 1 ? rows->front() : nullptr;
    };
    auto violin = get("violin lessons on tuesday"), glacier = get("glacier hike in june"), pepper = get("pepper allergy");
    ASSERT_TRUE(violin && glacier && pepper);
    EXPECT_FLOAT_EQ(violin->importance(), 1.0f);
    EXPECT_TRUE(violin->tags().isEmpty());
    EXPECT_EQ(violin->category(), QStringLiteral("chat"));
    EXPECT_FLOAT_EQ(glacier->importance(), 0.0f);
    EXPECT_FALSE(glacier->isPinned());
    EXPECT_EQ(glacier->summary(), QStringLiteral("hike"));
    EXPECT_FLOAT_EQ(pepper->importance(), 0.5f);
    EXPECT_TRUE(pepper->isUserCreated());
    EXPECT_EQ(pepper->sourceThreadId(), QStringLiteral("T9"));
}

// A file nested past the bound is refused whole with the reader's reason, before any memory is
// stored; at the bound it is read as before.
TEST_F(MemoryMaintenanceTest, AnImportNestedDeeperThanTheBoundIsRefusedWithTheReason) {
    // The outer array and the object account for two levels, so the inner arrays supply depth - 2.
    // At a depth of 65 that is 63 brackets on each side. The argument must be at least 2.
    const auto nested = [](int depth) {
        // One memory whose unused member holds arrays `depth` deep in all.
        return QByteArray(R"([{"content": "kayak club", "extra": )") + QByteArray(depth - 2, '[') +
               QByteArray(depth - 2, ']') + "}]";
    };
    const auto before = count();
    const auto deep = import(*this, nested(VectorMemoryService::maxImportDepth + 1));
    ASSERT_TRUE(deep.error);
    EXPECT_EQ(deep.count, 0);
    // An exception_ptr can be inspected only by throwing it again. The message is matched with the
    // number 64 written out, so changing the bound means changing this text too.
    try {
        std::rethrow_exception(deep.error);
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than 64 levels"), std::string::npos) << e.what();
    }
    EXPECT_EQ(count(), before);
    EXPECT_THROW(std::rethrow_exception(import(*this, QByteArray(100000, '[')).error), json::parse_error)
        << "a deep unclosed file ends at the bound, not in the parser's depth";

    const auto fine = import(*this, nested(VectorMemoryService::maxImportDepth));
    EXPECT_FALSE(fine.error);
    EXPECT_EQ(fine.count, 1);
}

// The order of the elements matters. The first two count as background work and are stored; the
// third is user-created and fails; the fourth could be embedded locally, so a count of 2 and not 3
// shows that the import stops at the failure. What was stored before it stays.
TEST_F(MemoryMaintenanceTest, AnImportStoppedByTheEmbedderSaysHowFarItGotAndWhy) {
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("openai"));
    policy = {true, false};  // cloud allowed, not in the background: background elements embed locally
    const auto result = import(*this, R"([{"content": "quartz clock"}, {"content": "orbit data"},
        {"content": "meadow picnic", "isUserCreated": true}, {"content": "tundra trip"}])");
    EXPECT_EQ(result.count, 2);
    ASSERT_TRUE(result.error);  // the user's own memory embeds with openai, which has no key
    EXPECT_THROW(std::rethrow_exception(result.error), embedding::EmbeddingError);
    EXPECT_EQ(count(), 2);
}

TEST_F(MemoryMaintenanceTest, ForgetClearAndStats) {
    EXPECT_EQ(memory->stats(*context), MemoryStats{});
    // Later checks are relative to this value, so the test does not depend on where the epoch
    // starts.
    const qint64 epoch = memory->clearEpoch();
    ASSERT_TRUE(pellix::test::await(memory->clearAll(context.get())).has_value());
    EXPECT_EQ(memory->clearEpoch(), epoch + 1);  // also on an empty memory

    for (int i = 0; i < 3; ++i) put(QStringLiteral("L%1").arg(i), vectorOf(QStringLiteral("x")));
    put(QStringLiteral("O"), {1, 2}, 0, std::nullopt, QStringLiteral("openai"));
    EXPECT_EQ(memory->stats(*context), (MemoryStats{4, {{QStringLiteral("local"), 3}, {QStringLiteral("openai"), 1}}}));
    // Forgetting an id that is not there counts as success and leaves the other memories alone.
    EXPECT_TRUE(memory->forget(QStringLiteral("nobody"), *context).has_value());
    EXPECT_EQ(count(), 4);
    EXPECT_TRUE(memory->forget(QStringLiteral("O"), *context).has_value());
    EXPECT_EQ(memory->stats(*context).providers.count(QStringLiteral("openai")), 0u);

    // More than a page of memories goes, and a clear the file refuses is said.
    for (int i = 0; i < 1200; ++i) {
        auto e = MemoryEntry::make();
        e->setContent(QStringLiteral("bulk"));
        context->insert(e);
    }
    ASSERT_TRUE(context->save().has_value());
    {
        // The refusal lasts as long as this handle, so the block ends it before the clear that has
        // to succeed.
        auto refusal = container->addWriteHook(std::make_shared<memorytest::RefusingMemoryWrites>());
        EXPECT_FALSE(memory->forget(QStringLiteral("L0"), *context).has_value());
        EXPECT_FALSE(pellix::test::await(memory->clearAll(context.get())).has_value());
    }
    ASSERT_TRUE(pellix::test::await(memory->clearAll(context.get())).has_value());
    EXPECT_EQ(count(), 0);
    // Three clears have run since the epoch was read: the one on the empty memory, the refused one
    // and the one that worked. A refused clear therefore advances the epoch too.
    EXPECT_EQ(memory->clearEpoch(), epoch + 3);

    // A refused clear of less than a page leaves every deletion pending: the next clear finds
    // nothing to delete and must still save them, or the file keeps them.
    put(QStringLiteral("A"), vectorOf(QStringLiteral("a")));
    put(QStringLiteral("B"), vectorOf(QStringLiteral("b")));
    {
        auto refusal = container->addWriteHook(std::make_shared<memorytest::RefusingMemoryWrites>());
        EXPECT_FALSE(pellix::test::await(memory->clearAll(context.get())).has_value());
    }
    ASSERT_TRUE(pellix::test::await(memory->clearAll(context.get())).has_value());
    EXPECT_FALSE(context->hasChanges());
    // A second context reads what the file holds, without the first one's pending deletions. The
    // -1 for a failed count keeps a read error from passing as an empty store.
    auto fresh = container->makeContext();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ((*fresh)->fetchCount(MemoryEntry::description(), {}).value_or(-1), 0);
}

}  // namespace
