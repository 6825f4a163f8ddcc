/*
 * Pins down how BackupRow reads members of a JSON row and how it turns dates into milliseconds. A
 * reader answers with an optional: a missing member, a row that is not an object or a value of the
 * wrong kind gives nullopt and not an exception. One table runs each JSON value through the scalar
 * and date readers together, so a value accepted by one reader is also checked against the others.
 * The millis tests cover the writing side and then read the result back through date().
 */
#include "backup/backuprow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pellix::backup {
namespace {

using text::Json;

// The argument is raw JSON text, so a string value needs its own quotes: "\"42\"" is a string,
// "42" a number.
Json row(const char *valueJson) { return Json::parse(std::string("{\"k\":") + valueJson + "}"); }
const QString k = QStringLiteral("k");

store::Date us(qint64 v) { return store::fromMicroseconds(v); }

// One value under every reader; nullopt where it reads as no value.
struct ReaderCase {
    const char *value;
    std::optional<QString> string;
    std::optional<double> dbl;
    // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3.
    std::optional<qint64> integer;
    std::optional<bool> flag;
    // The JSON number counts milliseconds but the expectation is in microseconds, so a fraction
    // stays visible: 3.9 becomes 3900.
    std::optional<qint64> dateMicros;
};

TEST(BackupRowReaders, eachKindReadsOnlyAsItsOwn) {
    constexpr qint64 maxInt = std::numeric_limits<qint64>::max();
    constexpr qint64 minInt = std::numeric_limits<qint64>::min();
    // Kinds do not convert into each other: a quoted 42 is no number, and true is no 1. Dates end
    // at 8.64e15 milliseconds either side of zero, a bound that is itself accepted. Times 1000
    // that is 8.64e18, which still fits in 64 bits; one millisecond more reads as no date,
    // although the integer reader still takes it.
    const ReaderCase cases[] = {
        {"null", {}, {}, {}, {}, {}},
        {"true", {}, {}, {}, true, {}},
        {"false", {}, {}, {}, false, {}},
        {"0", {}, 0.0, 0, false, 0},
        {"1", {}, 1.0, 1, true, 1000},
        {"2", {}, 2.0, 2, true, 2000},
        {"-1", {}, -1.0, -1, true, -1000},
        {"3.9", {}, 3.9, 3, true, 3900},
        {"-3.9", {}, -3.9, -3, true, -3900},
        {"1.5", {}, 1.5, 1, true, 1500},
        // Left to us: a fraction between -1 and 1 is a non-zero number, so true.
        {"0.5", {}, 0.5, 0, true, 500},
        {"\"42\"", QStringLiteral("42"), {}, {}, {}, {}},
        {"\"\"", QString(), {}, {}, {}, {}},
        {"\" a \"", QStringLiteral(" a "), {}, {}, {}, {}},
        {"{}", {}, {}, {}, {}, {}},
        {"[\"a\"]", {}, {}, {}, {}, {}},
        // Beyond the 64-bit range an integer saturates at its bound.
        {"18446744073709551615", {}, 18446744073709551615.0, maxInt, true, {}},
        {"1e30", {}, 1e30, maxInt, true, {}},
        {"-1e30", {}, -1e30, minInt, true, {}},
        {"9223372036854775807", {}, 9223372036854775807.0, maxInt, true, {}},
        {"-9223372036854775808", {}, -9223372036854775808.0, minInt, true, {}},
        {"8640000000000000", {}, 8.64e15, 8640000000000000, true, 8640000000000000000},
        {"-8640000000000000", {}, -8.64e15, -8640000000000000, true, -8640000000000000000},
        {"8640000000000001", {}, 8640000000000001.0, 8640000000000001, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const Json r = row(c.value);
        // The optionals are compared whole, so an empty JSON string, which is a value, stays
        // distinct from nullopt.
        EXPECT_EQ(BackupRow::string(k, r), c.string);
        EXPECT_EQ(BackupRow::doubleValue(k, r), c.dbl);
        EXPECT_EQ(BackupRow::intValue(k, r), c.integer);
        EXPECT_EQ(BackupRow::boolValue(k, r), c.flag);
        const auto d = BackupRow::date(k, r);
        // Presence is compared first, and the values only when both exist, since dereferencing an
        // empty optional is undefined.
        EXPECT_EQ(d.has_value(), c.dateMicros.has_value());
        if (d && c.dateMicros) {
            EXPECT_EQ(store::toMicroseconds(*d), *c.dateMicros);
        }
    }
}

TEST(BackupRowReaders, missingMembersAndNonObjectsGiveNothing) {
    // The array and the bare 3 make sure that a reader checks for an object before it looks up a
    // key.
    for (const Json &r : {Json::object(), Json::array(), Json(3), Json::parse(R"({"other":1})")}) {
        EXPECT_FALSE(BackupRow::string(k, r));
        EXPECT_FALSE(BackupRow::doubleValue(k, r));
        EXPECT_FALSE(BackupRow::intValue(k, r));
        EXPECT_FALSE(BackupRow::boolValue(k, r));
        EXPECT_FALSE(BackupRow::strings(k, r));
        EXPECT_FALSE(BackupRow::date(k, r));
    }
    // Keys are looked up exactly.
    EXPECT_FALSE(BackupRow::intValue(QStringLiteral("K"), row("1")));
}

TEST(BackupRowReaders, stringsKeepsOnlyStringElementsInOrder) {
    // Nested values are skipped, not flattened: "c" and "e" do not appear.
    EXPECT_EQ(BackupRow::strings(k, row(R"(["a",1,null,"b",["c"],{"d":"e"},true])")), QStringList({"a", "b"}));
    // An empty array is a value, an empty list, unlike the string and null below, which give
    // nothing.
    EXPECT_EQ(BackupRow::strings(k, row("[]")), QStringList());
    EXPECT_FALSE(BackupRow::strings(k, row("\"a\"")));
    EXPECT_FALSE(BackupRow::strings(k, row("null")));
}

TEST(BackupRowMillis, roundsHalvesAwayFromZero) {
    // 1499 rounds to 1, 1500 to 2 and -2500 to -3. The two extremes leave remainders of 807 and
    // -808, so both round outward; adding 500 before dividing would overflow there.
    const std::pair<qint64, qint64> cases[] = {
        {0, 0},       {500, 1},    {-500, -1},  {400, 0},     {-400, 0},    {499, 0},
        {2500, 3},    {-2500, -3}, {1499, 1},   {1500, 2},    {999, 1},     {-999, -1},
        {1'700'000'000'123'456, 1'700'000'000'123}, {1'700'000'000'123'500, 1'700'000'000'124},
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 1000 + 1},
        {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min() / 1000 - 1},
    };
    for (const auto &[micros, ms] : cases) {
        SCOPED_TRACE(micros);
        EXPECT_EQ(BackupRow::millis(us(micros)), ms);
    }
}

TEST(BackupRowMillis, writtenDatesReadBackToTheMillisecond) {
    for (qint64 ms : {qint64(0), qint64(1), qint64(-1), qint64(1'735'000'000'123), qint64(-62'000'000'000'000),
                      qint64(8'640'000'000'000'000), qint64(-8'640'000'000'000'000)}) {
        SCOPED_TRACE(ms);
        Json r = Json::object();
        r["k"] = BackupRow::millis(us(ms * 1000));
        const auto back = BackupRow::date(k, r);
        ASSERT_TRUE(back);
        EXPECT_EQ(store::toMicroseconds(*back), ms * 1000);
    }
    // A count beyond 8.64e15 (every store date past year 275,760) is written but reads as none.
    Json beyond = Json::object();
    // The largest microsecond count rounds to 9223372036854776 milliseconds, above the
    // 8640000000000000 that date() accepts.
    beyond["k"] = BackupRow::millis(us(std::numeric_limits<qint64>::max()));
    EXPECT_FALSE(BackupRow::date(k, beyond));
}

TEST(BackupRowIdentity, needsANonEmptyString) {
    EXPECT_FALSE(BackupRow::identity(Json::object()));
    EXPECT_FALSE(BackupRow::identity(Json::parse(R"({"id":""})")));
    EXPECT_FALSE(BackupRow::identity(Json::parse(R"({"id":5})")));
    EXPECT_FALSE(BackupRow::identity(Json::parse(R"({"id":null})")));
    // A single space is a valid identity, so the id is not trimmed. The number 5 above is refused,
    // not turned into "5".
    EXPECT_EQ(BackupRow::identity(Json::parse(R"({"id":" "})")), QStringLiteral(" "));
}

}  // namespace
}  // namespace pellix::backup
