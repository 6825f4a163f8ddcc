/*
 * Checks that a store migrated from each older version turns into backup rows without losing a
 * value. The fixture puts an old store in place and opens it with the migration plan; the records
 * are then fetched through the store and written as rows, while a raw dump of the same file
 * supplies the expected columns. Records and dumped columns are paired by persistent id, and each
 * field is compared by its kind.
 */
#include "rowtables.h"

#include "../storehistory/historyfixture.h"
#include "backup/backuprow.h"
#include "store/modelcontext.h"
#include "text/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pellix::backup {
namespace {

using namespace store;
using storehistory::test::HistoryFixture;
using text::Json;

// What the row should hold for one stored column, read behind the store's back.
void expectRowHolds(const Json &row, const QString &key, FieldKind kind, const QVariant &column) {
    const std::string k = key.toStdString();
    // A null column must leave its key out of the row altogether; a key holding a JSON null would
    // fail here.
    if (column.isNull()) {
        EXPECT_FALSE(row.contains(k)) << k;
        return;
    }
    // A failed ASSERT leaves only this helper, so a missing key never reaches the lookup below and
    // the caller goes on with the next field.
    ASSERT_TRUE(row.contains(k)) << k;
    const Json &v = row[k];
    switch (kind) {
    case FieldKind::String:
    case FieldKind::OptString: EXPECT_EQ(v, column.toString().toStdString()) << k; break;
    case FieldKind::Int:
    case FieldKind::OptInt: EXPECT_EQ(v, column.toLongLong()) << k; break;
    case FieldKind::Bool:
    case FieldKind::OptBool: EXPECT_EQ(v, column.toLongLong() != 0) << k; break;
    case FieldKind::Double: EXPECT_EQ(v.get<double>(), column.toDouble()) << k; break;
    // The column is narrowed to float and widened again, as 0.1 then becomes about 0.100000001 and
    // would not equal the plain double.
    case FieldKind::Float: EXPECT_EQ(v.get<double>(), double(float(column.toDouble()))) << k; break;
    case FieldKind::DateTime:
    case FieldKind::OptDateTime: {
        const qint64 us = column.toLongLong();
        // Columns hold microseconds and rows whole milliseconds, with halves rounded away from
        // zero: 1499 gives 1, 1500 gives 2 and -1500 gives -2.
        EXPECT_EQ(v, qint64(std::llround(double(us) / 1000.0))) << k;
        break;
    }
    case FieldKind::StringList:
    // Parsing the stored text compares the lists as values, so spacing in the column does not
    // matter.
    case FieldKind::OptStringList: EXPECT_EQ(v, Json::parse(column.toString().toStdString())) << k; break;
    case FieldKind::OptData: EXPECT_EQ(v, column.toByteArray().toBase64().toStdString()) << k; break;
    case FieldKind::StringMap:
    case FieldKind::FloatList:
    case FieldKind::ToOne: ADD_FAILURE() << k << " has no row form"; break;
    }
}

class HistoryRowsTest : public HistoryFixture, public ::testing::WithParamInterface<int> {};

// Each earlier version's store, opened (and so migrated) by the store, gives rows holding every
// value its file holds, one row per record, duplicate ids of version 1 included.
TEST_P(HistoryRowsTest, rowsHoldEveryValueOfTheMigratedFile) {
    useVersion(GetParam());
    auto container = openWithPlan();
    ASSERT_TRUE(container.has_value()) << container.error().detail.toStdString();
    auto context = (*container)->makeContext();
    ASSERT_TRUE(context.has_value());
    // The dump must come after the open, since only then does the file hold the migrated tables.
    const auto file = storehistory::test::dump(path);
    size_t rows = 0;
    for (const auto &table : test::rowTables()) {
        SCOPED_TRACE(table.entity.toStdString());
        const EntityDescription &entity = table.make()->entity();
        auto records = (*context)->fetch(entity, FetchSpec{});
        ASSERT_TRUE(records.has_value());
        const auto &stored = file.at(table.entity);
        // With equal counts, a record dropped or added by the fetch shows up even if the remaining
        // rows match.
        ASSERT_EQ(records->size(), stored.size());
        const QStringList leftOut = propertiesLeftOutOfRows(table.entity);
        for (const auto &record : *records) {
            const Json row = table.write(*record);
            ++rows;
            const auto &columns = stored.at(record->persistentId());
            for (const auto &field : entity.fields) {
                if (leftOut.contains(field.name)) continue;
                expectRowHolds(row, test::rowKeyOf(table.entity, field.name), field.kind, columns.at(field.name));
            }
        }
    }
    // Tables a version did not have yet are empty; threads and messages exist from version 1.
    EXPECT_GE(rows, 6u);
}

// The end of Range is exclusive, so this runs versions 1 to 10, named v1 to v10.
INSTANTIATE_TEST_SUITE_P(Versions, HistoryRowsTest, ::testing::Range(1, 11),
                         [](const auto &info) { return "v" + std::to_string(info.param); });

}  // namespace
}  // namespace pellix::backup
