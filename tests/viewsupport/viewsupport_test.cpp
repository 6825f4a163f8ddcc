/*
 * Checks two helpers for view models. A table of roles, each with a name and a getter, must answer
 * value lookups for a row and serve one chosen role as Qt::DisplayRole. An assignment helper must
 * store a value and return true just when it differs from the present one, which lets a caller
 * tell whether anything changed.
 */
#include "viewsupport/rowroles.h"
#include "viewsupport/setifchanged.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>

using namespace pellix::viewsupport;

namespace {
struct Row {
    QString name;
    bool flag = false;
};
// UnusedRole is left out of the role tables, so that reading it shows what an undeclared role
// gives.
enum { NameRole = Qt::UserRole + 1, FlagRole, UnusedRole };
}  // namespace

TEST(RowRoles, ReadsEachDeclaredRoleAndTheChosenOneForDisplay) {
    // The first argument picks the display role. NameRole is listed second, so the choice cannot
    // come from list order.
    const RowRoles<Row> roles(NameRole, {{FlagRole, "flag", [](const Row &r) { return r.flag; }},
                                         {NameRole, "name", [](const Row &r) { return r.name; }}});
    const Row row{QStringLiteral("a"), true};
    EXPECT_EQ(roles.value(row, NameRole), QVariant(QStringLiteral("a")));
    EXPECT_EQ(roles.value(row, FlagRole), QVariant(true));
    EXPECT_EQ(roles.value(row, Qt::DisplayRole), QVariant(QStringLiteral("a")));
    EXPECT_FALSE(roles.value(row, UnusedRole).isValid());
    EXPECT_FALSE(roles.value(row, Qt::DecorationRole).isValid());
    EXPECT_EQ(roles.names(), (QHash<int, QByteArray>{{NameRole, "name"}, {FlagRole, "flag"}}));

    // A display role that is not declared reads as nothing, like any other.
    const RowRoles<Row> noDisplay(UnusedRole, {{NameRole, "name", [](const Row &r) { return r.name; }}});
    EXPECT_FALSE(noDisplay.value(row, Qt::DisplayRole).isValid());
}

TEST(SetIfChanged, StoresOnlyADifferentValue) {
    std::optional<QString> field;
    // Empty against empty counts as equal, so nothing is stored.
    EXPECT_FALSE(setIfChanged(field, std::nullopt));
    EXPECT_TRUE(setIfChanged(field, QStringLiteral("x")));
    EXPECT_EQ(field, QStringLiteral("x"));
    EXPECT_FALSE(setIfChanged(field, QStringLiteral("x")));
    EXPECT_TRUE(setIfChanged(field, std::nullopt));
    EXPECT_FALSE(field.has_value());

    double size = 17;
    // The int 17 equals the stored double 17.0, so a differing argument type is no change.
    EXPECT_FALSE(setIfChanged(size, 17));
    EXPECT_TRUE(setIfChanged(size, 12.5));
    EXPECT_EQ(size, 12.5);
}
