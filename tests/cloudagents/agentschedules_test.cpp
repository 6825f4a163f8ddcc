#include "cloudagents/agentschedules.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <ctime>

using namespace pellix::cloudagents;
using N = AgentClockNote::Kind;

namespace {

AgentSchedule daily(const char *time, const char *zone) {
    return {AgentScheduleKind::daily, QString::fromLatin1(time), std::nullopt, QString::fromLatin1(zone)};
}

QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

QString local(const std::optional<QDateTime> &t, const char *zone) {
    if (!t) return QStringLiteral("none");
    return t->toTimeZone(QTimeZone(zone)).toString(Qt::ISODate);
}

}  // namespace

TEST(AgentSchedules, ParseTimeRows) {
    const std::pair<const char *, std::optional<std::pair<int, int>>> rows[] = {
        {"00:00", std::pair{0, 0}}, {"23:59", std::pair{23, 59}}, {"9:00", std::nullopt},  {"09:0", std::nullopt},
        {"24:00", std::nullopt},    {"12:60", std::nullopt},      {"12.30", std::nullopt}, {" 12:30", std::nullopt},
        {"12:30 ", std::nullopt},   {"1230", std::nullopt},       {"\u0661\u0662:30", std::nullopt}};
    for (const auto &[text, expected] : rows) EXPECT_EQ(AgentSchedules::parseTime(QString::fromUtf8(text)), expected) << text;
}

TEST(AgentSchedules, ZoneIdRule) {
    EXPECT_TRUE(AgentSchedules::isUsableZoneId(QStringLiteral("Europe/Paris")));
    EXPECT_TRUE(AgentSchedules::isUsableZoneId(QStringLiteral("UTC")));
    for (const char *bad : {"Europe/Nowhere", "GMT", "EST", "utc", "GMT+1", ""})
        EXPECT_FALSE(AgentSchedules::isUsableZoneId(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(AgentSchedules::isUsableZoneId(QStringLiteral("America/") + QString(57, u'x')));
    EXPECT_EQ(AgentSchedules::deviceZoneId(QTimeZone("GMT")), QStringLiteral("UTC"));
    EXPECT_EQ(AgentSchedules::deviceZoneId(QTimeZone("Asia/Tokyo")), QStringLiteral("Asia/Tokyo"));
}

// Names tzdata knows beyond zone.tab (links, Etc/ zones) are usable, for the device and for jobs alike; a
// name that walks out of the zone folder, a rule in place of a name, or a folder is not a zone. Runs are
// computed in every zone the database holds, GMT too, which validation refuses; Qt's rules and folders
// ("EST5", "JST-9", "America") give no run and no clock note, as an unknown zone.
TEST(AgentSchedules, ZonesTheSystemOpens) {
    struct Row {
        const char *name;
        bool usable;
        bool inDatabase;  // a run is computed in it
    };
    const Row rows[] = {
        {"Etc/GMT+1", true, true},          {"Etc/UTC", true, true},     {"Asia/Calcutta", true, true},
        {"Europe/Kiev", true, true},        {"US/Eastern", true, true},  {"America/Buenos_Aires", true, true},
        {"Asia/Kolkata", true, true},       {"GMT", false, true},        {"Europe/Nowhere", false, false},
        {"../zoneinfo/Etc/UTC", false, false}, {"Etc/../Etc/UTC", false, false},
        {"EST5EDT,M3.2.0/2,M11.1.0/2", false, false},  // a rule the database would take, not a name
        {"America", false, false},          {"EST5", false, false},      {"JST-9", false, false},
        {"EST5EDT", false, true},           {"UTC", true, true}};
    for (const Row &row : rows) {
        const QString id = QString::fromLatin1(row.name);
        EXPECT_EQ(AgentSchedules::isUsableZoneId(id), row.usable) << row.name;
        if (row.inDatabase) {
            EXPECT_EQ(AgentSchedules::deviceZoneId(QTimeZone(row.name)), row.usable ? id : QStringLiteral("UTC")) << row.name;
        }
        const AgentSchedule schedule = daily("09:00", row.name);
        const auto next = AgentSchedules::nextRun(at("2025-06-10T12:00:00Z"), std::nullopt, schedule);
        EXPECT_EQ(next.has_value(), row.inDatabase) << row.name;
        if (next) {
            EXPECT_EQ(next->toTimeZone(QTimeZone(row.name)).time(), QTime(9, 0)) << row.name;
        }
        const auto withLastSlot = AgentSchedules::nextRun(at("2025-06-10T12:00:00Z"), at("2025-06-10T09:00:00Z"), schedule);
        EXPECT_EQ(withLastSlot.has_value(), row.inDatabase) << row.name;
        // 02:30 falls into the spring gap of a zone with daylight saving, such as EST5EDT.
        if (!row.inDatabase) {
            EXPECT_EQ(AgentSchedules::firstClockNote(daily("02:30", row.name), at("2025-01-01T00:00:00Z"), 400), std::nullopt)
                << row.name;
        }
    }
}

// The machine's own zone is named by its database name ("Asia/Tokyo" under TZ=Asia/Tokyo), and
// a run is computed in it. "localtime", the database folder's link to /etc/localtime, is refused by
// validation and gives no run either: it stands for whatever zone the reading machine is set to,
// which need not even be the zone this process runs in.
TEST(AgentSchedules, TheMachinesOwnZoneByNameAndNotAsLocaltime) {
    const QByteArray before = qgetenv("TZ");
    const bool hadTZ = qEnvironmentVariableIsSet("TZ");
    const auto restore = qScopeGuard([&] {
        if (hadTZ) qputenv("TZ", before);
        else qunsetenv("TZ");
        tzset();
    });
    const std::pair<const char *, const char *> zones[] = {{"Asia/Tokyo", "2025-06-11T00:00:00Z"},
                                                           {"America/New_York", "2025-06-10T13:00:00Z"}};
    for (const auto &[zone, expected] : zones) {
        qputenv("TZ", zone);
        tzset();
        const QString device = AgentSchedules::deviceZoneId(QTimeZone::systemTimeZone());
        EXPECT_EQ(device, QString::fromLatin1(zone));
        EXPECT_EQ(AgentSchedules::nextRun(at("2025-06-10T12:00:00Z"), std::nullopt, daily("09:00", zone)), at(expected)) << zone;

        EXPECT_FALSE(AgentSchedules::isUsableZoneId(QStringLiteral("localtime")));
        const auto fromLocaltime = AgentSchedules::nextRun(at("2025-06-10T12:00:00Z"), std::nullopt, daily("09:00", "localtime"));
        EXPECT_EQ(fromLocaltime, std::nullopt) << zone << ": " << fromLocaltime->toString(Qt::ISODate).toStdString();
    }
}

TEST(AgentSchedules, NextRunRows) {
    struct Row {
        const char *name;
        AgentSchedule schedule;
        const char *now;
        const char *lastSlot;
        const char *zone;
        const char *expected;  // local time in the zone, or "none"
    };
    AgentSchedule weeklyMon{AgentScheduleKind::weekly, QStringLiteral("09:00"), AgentWeekday::mon, QStringLiteral("Asia/Tokyo")};
    AgentSchedule weeklyNone{AgentScheduleKind::weekly, QStringLiteral("09:00"), std::nullopt, QStringLiteral("Asia/Tokyo")};
    AgentSchedule dailyWithDay{AgentScheduleKind::daily, QStringLiteral("09:00"), AgentWeekday::sun, QStringLiteral("Asia/Tokyo")};
    const Row rows[] = {
        // Tokyo keeps +09:00 all year.
        {"before the slot", daily("09:00", "Asia/Tokyo"), "2025-06-10T08:59:00+09:00", nullptr, "Asia/Tokyo", "2025-06-10T09:00:00+09:00"},
        {"exactly at the slot", daily("09:00", "Asia/Tokyo"), "2025-06-10T09:00:00+09:00", nullptr, "Asia/Tokyo", "2025-06-11T09:00:00+09:00"},
        {"weekly after its time on a Monday", weeklyMon, "2025-06-09T10:00:00+09:00", nullptr, "Asia/Tokyo", "2025-06-16T09:00:00+09:00"},
        {"weekly without weekday", weeklyNone, "2025-06-09T10:00:00+09:00", nullptr, "Asia/Tokyo", "none"},
        {"daily ignores a weekday", dailyWithDay, "2025-06-10T08:00:00+09:00", nullptr, "Asia/Tokyo", "2025-06-10T09:00:00+09:00"},
        {"last slot yesterday, ordinary day", daily("09:00", "Asia/Tokyo"), "2025-06-10T08:00:00+09:00",
         "2025-06-09T09:00:00+09:00", "Asia/Tokyo", "2025-06-10T09:00:00+09:00"},
        // Berlin: 2025-03-30 02:00 -> 03:00, 2025-10-26 03:00 -> 02:00.
        {"into the spring gap", daily("02:30", "Europe/Berlin"), "2025-03-30T00:00:00+01:00", nullptr, "Europe/Berlin", "2025-03-30T03:30:00+02:00"},
        {"first of the autumn overlap", daily("02:30", "Europe/Berlin"), "2025-10-26T00:00:00+02:00", nullptr, "Europe/Berlin", "2025-10-26T02:30:00+02:00"},
        {"a full day after the last slot when clocks go forward", daily("09:00", "Europe/Berlin"), "2025-03-30T06:00:00+02:00",
         "2025-03-29T09:00:00+01:00", "Europe/Berlin", "2025-03-30T10:00:00+02:00"},
        // Lord Howe moves by half an hour: 2025-04-06 02:00 -> 01:30, 2025-10-05 02:00 -> 02:30.
        {"Lord Howe's half-hour gap", daily("02:15", "Australia/Lord_Howe"), "2025-10-05T00:00:00+10:30", nullptr,
         "Australia/Lord_Howe", "2025-10-05T02:45:00+11:00"},
        {"unknown zone", daily("09:00", "Europe/Nowhere"), "2025-06-10T08:00:00Z", nullptr, "UTC", "none"},
        {"bad time", daily("9:00", "UTC"), "2025-06-10T08:00:00Z", nullptr, "UTC", "none"},
    };
    for (const Row &row : rows) {
        std::optional<QDateTime> last;
        if (row.lastSlot) last = at(row.lastSlot);
        const auto next = AgentSchedules::nextRun(at(row.now), last, row.schedule);
        EXPECT_EQ(local(next, row.zone), QString::fromLatin1(row.expected)) << row.name;
    }
}

TEST(AgentSchedules, ClockNotes) {
    auto gap = AgentSchedules::firstClockNote(daily("02:30", "Europe/Berlin"), at("2025-03-01T12:00:00Z"), 400);
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->kind, N::timeDoesNotExist);
    EXPECT_EQ(std::tuple(gap->year, gap->month, gap->day), std::tuple(2025, 3, 30));
    EXPECT_EQ(local(gap->runsAt, "Europe/Berlin"), QStringLiteral("2025-03-30T03:30:00+02:00"));

    auto twice = AgentSchedules::firstClockNote(daily("02:30", "Europe/Berlin"), at("2025-04-01T12:00:00Z"), 400);
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, (AgentClockNote{2025, 10, 26, N::timeHappensTwice, std::nullopt}));

    // days = 0 looks at the start date only; the gap day itself is found, the day before is not.
    EXPECT_TRUE(AgentSchedules::firstClockNote(daily("02:30", "Europe/Berlin"), at("2025-03-30T00:30:00+01:00"), 0));
    EXPECT_FALSE(AgentSchedules::firstClockNote(daily("02:30", "Europe/Berlin"), at("2025-03-29T12:00:00Z"), 0));
    EXPECT_TRUE(AgentSchedules::firstClockNote(daily("02:30", "Europe/Berlin"), at("2025-03-29T12:00:00Z"), 1));
    // `days` counts inclusively: 2025-03-30 is 153 days after 2024-10-28.
    EXPECT_TRUE(AgentSchedules::firstClockNote(daily("02:30", "Europe/Berlin"), at("2024-10-28T12:00:00Z"), 153));
    EXPECT_FALSE(AgentSchedules::firstClockNote(daily("02:30", "Europe/Berlin"), at("2024-10-28T12:00:00Z"), 152));

    EXPECT_FALSE(AgentSchedules::firstClockNote(daily("02:30", "Asia/Tokyo"), at("2025-01-01T00:00:00Z"), 400));
    AgentSchedule weeklyNone{AgentScheduleKind::weekly, QStringLiteral("02:30"), std::nullopt, QStringLiteral("Europe/Berlin")};
    EXPECT_FALSE(AgentSchedules::firstClockNote(weeklyNone, at("2025-03-01T12:00:00Z"), 400));
    // A time outside the gap on the gap day is no note.
    EXPECT_FALSE(AgentSchedules::firstClockNote(daily("12:00", "Europe/Berlin"), at("2025-03-01T12:00:00Z"), 60));
    auto lordHowe = AgentSchedules::firstClockNote(daily("01:45", "Australia/Lord_Howe"), at("2025-03-01T00:00:00Z"), 60);
    ASSERT_TRUE(lordHowe);
    EXPECT_EQ(*lordHowe, (AgentClockNote{2025, 4, 6, N::timeHappensTwice, std::nullopt}));
}
