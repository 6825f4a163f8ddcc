#include "budget/monthcalendar.h"

#include <QDateTime>

namespace pellix::budget {

MonthCalendar::MonthCalendar(std::shared_ptr<const platform::Clock> clock, std::optional<QTimeZone> zone)
    : m_clock(std::move(clock)), m_zone(std::move(zone)) {}

QDateTime MonthCalendar::inZone(qint64 ms) const {
    if (m_zone && m_zone->isValid()) return QDateTime::fromMSecsSinceEpoch(ms, *m_zone);
    return QDateTime::fromMSecsSinceEpoch(ms);
}

QString MonthCalendar::monthKey(qint64 ms) const {
    const QDate d = inZone(ms).date();
    const int year = d.isValid() ? d.year() : 0;
    const int month = d.isValid() ? d.month() : 0;
    return QString::asprintf("%04d-%02d", year, month);
}

std::optional<qint64> MonthCalendar::startOfMonthMs(qint64 ms) const {
    const QDate d = inZone(ms).date();
    if (!d.isValid()) return std::nullopt;
    const QDate first(d.year(), d.month(), 1);
    // startOfDay, not midnight: where a clock change skips midnight, the day starts later.
    const QDateTime start = (m_zone && m_zone->isValid()) ? first.startOfDay(*m_zone) : first.startOfDay();
    if (!start.isValid()) return std::nullopt;
    return start.toMSecsSinceEpoch();
}

}  // namespace pellix::budget
