/*
 * Checks that reading threads page by page gives the same order as reading them all at once,
 * whether a page starts after a sort key or at an offset. The order is creation date and then id
 * by naturalCompare, which has its own table of cases first. Further tests cover unsaved changes
 * merged into pages, the indexes kept in the file, selection by long id lists and by row key, and
 * a read snapshot held while another context commits.
 */
#include "storefixture.h"

#include "store/chatthread.h"
#include "store/naturalorder.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

namespace {

TEST(NaturalOrder, ComparesCaseInsensitivelyAndDigitRunsByValue) {
    struct Case {
        const char *a, *b;
        int expected;
    };
    // A result of 0 does not mean identical strings: "A2" equals "a2", and "a01" equals "a1"
    // because leading zeros add no value. The two longest digit runs are too large for a 64-bit
    // integer, so they can't be compared by converting them to one. "_" lies between "A" and "a"
    // in code order, so it shows which way the folding goes.
    const Case cases[] = {
        {"a2", "a10", -1},   {"a10", "a2", 1},     {"A2", "a2", 0},     {"a01", "a1", 0},
        {"x9y", "x10y", -1}, {"b", "A10", 1},      {"", "a", -1},       {"a", "a1", -1},
        {"9", "10", -1},     {"file-2", "File-2", 0}, {"a99999999999999999999", "a100000000000000000000", -1},
        // Folding goes to lower case, beyond ASCII too; digits of other scripts count by value.
        {"_", "A", -1},      {"[", "b", -1},       {"\u00C9t\u00E9", "\u00E9T\u00C9", 0}, {"x\u0662", "x\u0661\u0660", -1},
        {"x2", "x\u0662", 0}, {"x\u0669", "x10", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(naturalCompare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " vs " << c.b;
}

class PagedFetchTest : public StoreFixture {
protected:
    // Threads with many equal creation dates and ids that only the natural order sorts well.
    void addThreads(int n) {
        // For example, i = 0 gives "T0-0", i = 1 gives "t1-1" and i = 97 gives "t0-97". The number
        // at the end is unique, so no two ids compare equal in natural order even where T and t
        // do.
        for (int i = 0; i < n; ++i) {
            auto t = ChatThread::make();
            t->setId((i % 3 == 0 ? QStringLiteral("T") : QStringLiteral("t")) + QString::number(i % 97) +
                     QStringLiteral("-") + QString::number(i));
            // Seven different dates, one millisecond apart, so with 500 threads about 71 share
            // each date and the id has to decide among them.
            t->setCreatedAt(fromMicroseconds(1'700'000'000'000'000 + qint64(i % 7) * 1000));
            context->insert(t);
        }
        ASSERT_TRUE(context->save().has_value());
    }

    // One place for the page order, because a key made by sortKeyOf is only meaningful to a fetch
    // that sorts by the same list.
    static FetchSpec pageOrder() {
        FetchSpec spec;
        spec.sortBy = {{QStringLiteral("createdAt")}, {QStringLiteral("id"), true, true}};
        return spec;
    }

    // An empty key starts at the first row. A failed fetch is reported and returned as an empty
    // page, which also ends a caller's loop. EXPECT is used since ASSERT can't leave a function
    // that returns a value.
    std::vector<std::shared_ptr<PersistentModel>> pageAfter(ModelContext &ctx, const std::optional<SortKey> &after, int limit) {
        auto spec = pageOrder();
        spec.after = after;
        spec.fetchLimit = limit;
        auto page = ctx.fetch(ChatThread::description(), spec);
        EXPECT_TRUE(page.has_value());
        return page ? *page : std::vector<std::shared_ptr<PersistentModel>>{};
    }
};

TEST_F(PagedFetchTest, KeysetPagesWalkThePageOrderAsOffsetsDo) {
    addThreads(500);
    auto whole = context->fetch(ChatThread::description(), pageOrder());
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->size(), 500u);
    for (size_t i = 1; i < whole->size(); ++i) {
        auto &a = static_cast<ChatThread &>(*(*whole)[i - 1]);
        auto &b = static_cast<ChatThread &>(*(*whole)[i]);
        // Checks the store's sorting against naturalCompare itself, so the order in the database
        // and the one in C++ can't drift apart unnoticed.
        ASSERT_TRUE(a.createdAt() < b.createdAt() ||
                    (a.createdAt() == b.createdAt() && naturalCompare(a.id(), b.id()) <= 0))
            << a.id().toStdString() << " before " << b.id().toStdString();
    }

    // 500 rows in pages of 37 make 13 full pages and one of 19, and the empty page after that ends
    // each walk.
    std::vector<QString> byKey, byOffset;
    std::optional<SortKey> after;
    for (;;) {
        auto page = pageAfter(*context, after, 37);
        if (page.empty()) break;
        for (auto &m : page) byKey.push_back(static_cast<ChatThread &>(*m).id());
        // The next page starts strictly after this row. If the row itself were included it would
        // be repeated, and the walk would never reach an empty page.
        after = sortKeyOf(*page.back(), pageOrder().sortBy);
    }
    for (qint64 offset = 0;; offset += 37) {
        auto spec = pageOrder();
        spec.fetchOffset = offset;
        spec.fetchLimit = 37;
        auto page = context->fetch(ChatThread::description(), spec);
        ASSERT_TRUE(page.has_value());
        if (page->empty()) break;
        for (auto &m : *page) byOffset.push_back(static_cast<ChatThread &>(*m).id());
    }
    std::vector<QString> expected;
    for (auto &m : *whole) expected.push_back(static_cast<ChatThread &>(*m).id());
    EXPECT_EQ(byKey, expected);
    EXPECT_EQ(byOffset, expected);
}

TEST_F(PagedFetchTest, UnsavedChangesTakeTheirPlaceInAKeysetPageAndAfterAnOffset) {
    addThreads(20);
    auto whole = context->fetch(ChatThread::description(), pageOrder());
    ASSERT_TRUE(whole.has_value());
    // The key of the tenth row in page order, taken before the changes below, so the page after it
    // begins at index 10.
    const SortKey tenth = sortKeyOf(*(*whole)[9], pageOrder().sortBy);
    // "a" sorts first among the earliest rows, "zz" last among the latest; one saved row is deleted.
    auto early = ChatThread::make();
    early->setId(QStringLiteral("a"));
    early->setCreatedAt(static_cast<ChatThread &>(*(*whole)[0]).createdAt());
    auto late = ChatThread::make();
    late->setId(QStringLiteral("zz"));
    late->setCreatedAt(static_cast<ChatThread &>(*(*whole)[19]).createdAt());
    context->insert(early);
    context->insert(late);
    context->remove((*whole)[15]);

    // The limit is larger than what remains, so the page holds everything after the key: nine of
    // the ten saved rows, then "zz". The new "a" sorts before the key and must stay out.
    auto rest = pageAfter(*context, tenth, 100);
    std::vector<QString> ids;
    for (auto &m : rest) ids.push_back(static_cast<ChatThread &>(*m).id());
    std::vector<QString> expected;
    for (size_t i = 10; i < 20; ++i)
        if (i != 15) expected.push_back(static_cast<ChatThread &>(*(*whole)[i]).id());
    expected.push_back(QStringLiteral("zz"));
    EXPECT_EQ(ids, expected);

    // The offset counts in the merged order, "a" and then the saved rows. Skipping one row in the
    // file instead would begin the page at the second saved row and lose the first.
    auto spec = pageOrder();
    spec.fetchOffset = 1;
    spec.fetchLimit = 2;
    auto page = context->fetch(ChatThread::description(), spec);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->size(), 2u);
    // "a" is now first, so the second row of the order is the file's first.
    EXPECT_EQ(static_cast<ChatThread &>(*page->front()).id(), static_cast<ChatThread &>(*(*whole)[0]).id());
}

TEST_F(PagedFetchTest, TheFileKeepsAPlainCreatedAtIndexAndReadsWithoutTheCollation) {
    addThreads(5);
    EXPECT_EQ(rawText("SELECT sql FROM sqlite_master WHERE name = 'ChatThread_createdAt'"),
              QStringLiteral("CREATE INDEX \"ChatThread_createdAt\" ON \"ChatThread\"(\"createdAt\")"));
    // SQLite can't use an index whose collation is not registered on the connection, so the
    // store's own collation must not appear anywhere in the schema.
    EXPECT_EQ(rawInt("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%pellix_natural%'"), 0);
    // Each of these tables has exactly one index that begins with createdAt; the opening bracket
    // in the pattern ties the match to the first column.
    for (const char *table : {"ChatMessage", "GeneratedImageRecord", "KnowledgeChunk", "AutonomousAgentStep", "Persona"})
        EXPECT_EQ(rawInt(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = '") + table +
                         "' AND sql LIKE '%(\"createdAt\"%'"),
                  1)
            << table;
    // A plain connection, without the store's functions, reads and checks the file.
    EXPECT_EQ(rawText("PRAGMA integrity_check"), QStringLiteral("ok"));
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatThread ORDER BY createdAt"), 5);
}

TEST_F(PagedFetchTest, MembershipFetchesTheListedIdsAtAnyLength) {
    addThreads(30);
    auto all = context->fetch(FetchDescriptor<ChatThread>());
    ASSERT_TRUE(all.has_value());
    auto idsOf = [](const std::vector<std::shared_ptr<ChatThread>> &rows) {
        QSet<QString> ids;
        for (auto &t : rows) ids.insert(t->id());
        return ids;
    };
    // An empty list is a valid question that selects nothing; it must neither fail nor drop the
    // condition and return every row.
    auto none = context->fetch(FetchDescriptor<ChatThread>(Predicate::in(QStringLiteral("id"), {})));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // Far more values than SQLite binds parameters, two of them stored, one only pending.
    std::vector<StoreValue> wanted;
    // With the three added below this makes 40,003 values, above SQLite's default limit of 32,766
    // parameters in one statement.
    for (int i = 0; i < 40000; ++i) wanted.push_back(QStringLiteral("missing-%1").arg(i));
    wanted.push_back((*all)[3]->id());
    wanted.push_back((*all)[7]->id());
    wanted.push_back(QStringLiteral("pending"));
    auto pending = ChatThread::make();
    pending->setId(QStringLiteral("pending"));
    context->insert(pending);
    auto some = context->fetch(FetchDescriptor<ChatThread>(Predicate::in(QStringLiteral("id"), wanted)));
    ASSERT_TRUE(some.has_value()) << some.error().detail.toStdString();
    // Compared as sets, since this fetch asks for no order. The pending thread has no row yet, so
    // it can only come from the context's insertions.
    EXPECT_EQ(idsOf(*some), (QSet<QString>{(*all)[3]->id(), (*all)[7]->id(), QStringLiteral("pending")}));
    ASSERT_TRUE(context->save().has_value());
    // After the save the same list is counted, and all three matches are now stored rows.
    auto counted = context->fetchCount(ChatThread::description(),
                                       FetchDescriptor<ChatThread>(Predicate::in(QStringLiteral("id"), wanted)));
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, 3);
}

// "pk" names the row's own key: a page of rows read back by key, stored and pending.
TEST_F(PagedFetchTest, RowsSelectedByTheirKey) {
    addThreads(20);
    std::vector<qint64> pks;
    std::vector<QString> ids;
    // Without a predicate every row is read. The callback fills both lists together, so pks[i] and
    // ids[i] belong to the same row, which the checks below rely on.
    ASSERT_TRUE(context->readRawColumns(ChatThread::description(), std::nullopt, {QStringLiteral("id")},
                                        [&](qint64 pk, const RawRow &row) {
                                            pks.push_back(pk);
                                            ids.push_back(row.text(0).toString());
                                        }).has_value());
    ASSERT_EQ(pks.size(), 20u);
    std::vector<QString> read;
    // The keys are listed out of order and the last one belongs to no row: it is passed over
    // without an error, and the rows still come back as index 2 and then 13.
    ASSERT_TRUE(context->readRawColumns(ChatThread::description(),
                                        Predicate::in(QStringLiteral("pk"), {pks[13], pks[2], qint64(1'000'000)}),
                                        {QStringLiteral("id")},
                                        [&](qint64, const RawRow &row) { read.push_back(row.text(0).toString()); })
                    .has_value());
    EXPECT_EQ(read, (std::vector<QString>{ids[2], ids[13]}));  // in key order
    auto one = context->fetch(FetchDescriptor<ChatThread>(Predicate::equal(QStringLiteral("pk"), pks[5])));
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front()->id(), ids[5]);
    context->insert(ChatThread::make());  // unsaved: it has no key yet, so no key selects it
    // Only the last saved row has a key above pks[18]. A second result would mean that the unsaved
    // thread had been matched as if it had a key.
    auto pending = context->fetch(FetchDescriptor<ChatThread>(Predicate::compare(QStringLiteral("pk"), Predicate::Op::Greater, pks[18])));
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front()->id(), ids[19]);
}

// While one context holds a read snapshot, another's commit stays out of its reads, and it
// refuses to save; once it lets go, it reads the commit.
TEST_F(PagedFetchTest, AReadSnapshotSeesOneStateOfTheFile) {
    addThreads(3);
    auto other = newContext();
    ASSERT_TRUE(context->beginReadSnapshot().has_value());
    auto late = ChatThread::make();
    other->insert(late);
    ASSERT_TRUE(other->save().has_value());
    // Both the count and the fetch must still give the 3 threads from before the other context's
    // commit.
    EXPECT_EQ(*context->fetchCount(ChatThread::description(), FetchSpec{}), 3);
    EXPECT_EQ(context->fetch(FetchDescriptor<ChatThread>())->size(), 3u);
    context->insert(ChatThread::make());
    // The refused save does not lose the insertion: it stays pending, and the save after the
    // snapshot ends writes it.
    EXPECT_FALSE(context->save().has_value());
    context->endReadSnapshot();
    ASSERT_TRUE(context->save().has_value());
    // The 3 first threads, the one from the other context and this context's own make 5.
    EXPECT_EQ(*context->fetchCount(ChatThread::description(), FetchSpec{}), 5);
}

}  // namespace
