/*
 * Checks that a stored image name counts as usable only when it is a single path component, while
 * the record keeps whatever text it was given.
 */
#include "store/generatedimagerecord.h"

#include <gtest/gtest.h>

using namespace pellix::store;

TEST(GeneratedImageRecordTest, OnlyBareFileNamesAreUsed) {
    struct Case {
        QString name;
        bool bare;
    };
    // Only the whole names "." and ".." are refused, so "..png" passes. Backslashes count as
    // separators too, and an embedded NUL would cut a C path short at "x.png".
    const Case table[] = {
        {QStringLiteral("6F1C2A3B-0000-4000-8000-000000000000.png"), true},
        {QStringLiteral("..png"), true},
        {QStringLiteral("a b.png"), true},
        {QStringLiteral(""), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../secrets.png"), false},
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("sub/x.png"), false},
        {QStringLiteral("..\\x.png"), false},
        {QStringLiteral("x.png") + QChar(0) + QStringLiteral("y"), false},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(GeneratedImageRecord::isBareFileName(c.name), c.bare);
        auto r = GeneratedImageRecord::make();
        r->setFileName(c.name);
        EXPECT_EQ(r->safeFileName().has_value(), c.bare);
        EXPECT_EQ(r->fileName(), c.name) << "the stored text is kept as it came";
    }
}
