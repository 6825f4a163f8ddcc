/*
 * Turns instants and agent schedules into display text, with the locale and time zone looked up at
 * each call.
 */
#include "cloudagentviews/agentsviewformat.h"

#include "cloudagents/agentscopy.h"

#include <QLocale>

namespace pellix::cloudagentviews {

using namespace cloudagents;

namespace {
// The instant stays the same but its calendar day can change: 23:30 UTC on 4 May is 01:30 on 5 May
// at UTC+2.
QDateTime inZone(const QDateTime &at, const std::optional<QTimeZone> &zone) {
    return at.toTimeZone(zone ? *zone : QTimeZone::systemTimeZone());
}
}  // namespace

QString agentsDayText(const QDateTime &at, const std::optional<QTimeZone> &zone) {
    // The order of day, month and year is fixed; the locale supplies the month's name.
    return QLocale().toString(inZone(at, zone).date(), QStringLiteral("d MMM yyyy"));
}

QString agentsTimeText(const QDateTime &at, const std::optional<QTimeZone> &zone) {
    return QLocale().toString(inZone(at, zone).time(), QLocale::ShortFormat);
}

QString agentsDateText(const QDateTime &at, const std::optional<QTimeZone> &zone) {
    return agentsDayText(at, zone) + QLatin1Char(' ') + agentsTimeText(at, zone);
}

QString agentsScheduleText(const AgentSchedule &s) {
    // Testing the weekday here is what allows the dereference below.
    if (s.kind == AgentScheduleKind::daily || !s.weekday) return AgentsCopy::scheduleDaily(s.time, s.timezone);
    return AgentsCopy::scheduleWeekly(AgentsCopy::weekday(*s.weekday), s.time, s.timezone);
}


}  // namespace pellix::cloudagentviews
