/*
 * Declares the calendar helpers that read a job's time, check or pick its zone, and work out its
 * next run and any clock change that affects it.
 */
#pragma once

#include "cloudagents/agentsapirecords.h"

#include <QDateTime>
#include <QTimeZone>

#include <optional>
#include <utility>

namespace pellix::cloudagents {

// AgentsCopy has a sentence for each kind. noteGap needs the time the run moves to, while
// noteOverlap says the first of the two is used, so a repeated time needs no runsAt.
struct AgentClockNote {
    enum class Kind { timeDoesNotExist, timeHappensTwice };
    int year = 0;
    int month = 0;
    int day = 0;
    Kind kind = Kind::timeDoesNotExist;
    std::optional<QDateTime> runsAt;  // with timeDoesNotExist
    bool operator==(const AgentClockNote &) const = default;
};

// Calendar work for schedules in named zones: Gregorian dates, whole minutes.
namespace AgentSchedules {

inline constexpr char fallbackZoneId[] = "UTC";
inline constexpr int maxZoneIdBytes = 64;

std::optional<std::pair<int, int>> parseTime(const QString &text);
bool isUsableZoneId(const QString &id);
QString deviceZoneId(const QTimeZone &zone);
std::optional<QDateTime> nextRun(const QDateTime &now, const std::optional<QDateTime> &lastSlot,
                                 const AgentSchedule &schedule);
std::optional<AgentClockNote> firstClockNote(const AgentSchedule &schedule, const QDateTime &from, int days);

}  // namespace AgentSchedules

}  // namespace pellix::cloudagents
