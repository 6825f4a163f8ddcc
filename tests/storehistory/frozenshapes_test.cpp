// The frozen layouts of versions 1 to 9 against store files written from the entity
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
    const auto shapes =
        version == 10 ? store::tableShapes(store::pellixSchemaV10()) : storehistory::tablesOfVersion(version);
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

// Version 1 listed the classes as they are today; its frozen copy must not follow them if they
// change (a changed stored field raises the version instead).
TEST(FrozenShapes, VersionOneIsTodaysLayoutAndVersionsGrowAsTheirListsSay) {
    const auto live = store::tableShapes(store::pellixSchemaV10());
    for (const auto &shape : storehistory::tablesOfVersion(1)) {
        auto it = std::find_if(live.begin(), live.end(), [&](const auto &l) { return l.name == shape.name; });
        ASSERT_NE(it, live.end()) << shape.name.toStdString();
        EXPECT_EQ(describe(withPk(shape)), describe(withPk(*it)));
    }
    std::vector<size_t> counts;
    for (int v = 1; v <= 9; ++v) counts.push_back(storehistory::tablesOfVersion(v).size());
    EXPECT_EQ(counts, (std::vector<size_t>{8, 9, 9, 9, 10, 12, 12, 14, 14}));
    EXPECT_TRUE(storehistory::tablesOfVersion(0).empty());
    EXPECT_TRUE(storehistory::tablesOfVersion(10).empty());
}
