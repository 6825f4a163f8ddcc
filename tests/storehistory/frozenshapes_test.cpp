// The frozen layouts of versions 1 to 10 against store files written from the entity
// descriptions by a script of their own: each table's columns in order, and which tables a
// version has.
#include "historyfixture.h"

#include "store/tablelayout.h"
#include "storehistory/frozenshapes.h"

#include <set>

using namespace pellix;
using namespace pellix::storehistory::test;

namespace {

std::vector<store::ColumnShape> withPk(const store::TableShape &shape) {
    std::vector<store::ColumnShape> columns{{QStringLiteral("pk"), QStringLiteral("INTEGER"), false}};
    columns.insert(columns.end(), shape.columns.begin(), shape.columns.end());
    return columns;
}

std::string describe(const std::vector<store::ColumnShape> &columns) {
    std::string out;
    for (const auto &c : columns)
        out += c.name.toStdString() + ' ' + c.type.toStdString() + (c.notNull ? "!" : "") + ", ";
    return out;
}

}  // namespace

class FrozenShapesTest : public HistoryFixture, public ::testing::WithParamInterface<int> {};

TEST_P(FrozenShapesTest, EachTableIsLaidOutAsTheVersionsFileHasIt) {
    const int version = GetParam();
    useVersion(version);
    const auto shapes = storehistory::tablesOfVersion(version);
    ASSERT_FALSE(shapes.empty());
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    std::set<QString> described;
    for (const auto &shape : shapes) {
        described.insert(shape.name);
        EXPECT_EQ(describe(store::storedColumns(db, shape.name)), describe(withPk(shape)))
            << "version " << version << ", " << shape.name.toStdString();
    }
    std::set<QString> stored;
    for (const auto &name : store::storedTables(db))
        if (name != QLatin1String("UndescribedNote")) stored.insert(name);
    EXPECT_EQ(stored, described) << "version " << version;
}

INSTANTIATE_TEST_SUITE_P(Versions, FrozenShapesTest, ::testing::Range(1, 11));

// Version 1 listed the classes as version 10 had them; version 10's frozen copy is today's
// layout but for the embeddings' kept norms (version 11), with the same columns the store keeps
// of its own accord.
TEST(FrozenShapes, VersionOneIsVersionTensLayoutAndVersionsGrowAsTheirListsSay) {
    const auto ten = storehistory::tablesOfVersion(10);
    const auto named = [](const auto &shapes, const QString &name) {
        return std::find_if(shapes.begin(), shapes.end(), [&](const auto &s) { return s.name == name; });
    };
    for (const auto &shape : storehistory::tablesOfVersion(1)) {
        auto it = named(ten, shape.name);
        ASSERT_NE(it, ten.end()) << shape.name.toStdString();
        EXPECT_EQ(describe(withPk(shape)), describe(withPk(*it)));
    }
    const auto live = store::tableShapes(store::pellixSchemaV11());
    ASSERT_EQ(live.size(), ten.size());
    for (const auto &shape : live) {
        SCOPED_TRACE(shape.name.toStdString());
        auto it = named(ten, shape.name);
        ASSERT_NE(it, ten.end());
        auto columns = shape.columns;
        if (shape.name == QLatin1String("KnowledgeChunk") || shape.name == QLatin1String("MemoryEntry")) {
            ASSERT_EQ(columns.back().name, QStringLiteral("embeddingNorm"));
            columns.pop_back();
        }
        EXPECT_EQ(describe(columns), describe(it->columns));
        EXPECT_EQ(shape.derived, it->derived);
    }
    std::vector<size_t> counts;
    for (int v = 1; v <= 10; ++v) counts.push_back(storehistory::tablesOfVersion(v).size());
    EXPECT_EQ(counts, (std::vector<size_t>{8, 9, 9, 9, 10, 12, 12, 14, 14, 14}));
    EXPECT_TRUE(storehistory::tablesOfVersion(0).empty());
    EXPECT_TRUE(storehistory::tablesOfVersion(11).empty());
}
