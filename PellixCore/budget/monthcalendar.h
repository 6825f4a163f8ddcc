#pragma once

#include "platform/clock.h"

#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace pellix::budget {

// The user's calendar month: its key ("2026-03") and its first instant in the user's time zone.
class MonthCalendar {
public:
    // Without a zone, the system's local zone.
    explicit MonthCalendar(std::shared_ptr<const platform::Clock> clock,
                           std::optional<QTimeZone> zone = std::nullopt);

    qint64 nowMs() const { return m_clock->nowMs(); }
    QString monthKey() const { return monthKey(nowMs()); }
    QString monthKey(qint64 ms) const;
    // The first instant of the present month; nothing when the calendar cannot build it.
    std::optional<qint64> startOfMonthMs() const { return startOfMonthMs(nowMs()); }
    std::optional<qint64> startOfMonthMs(qint64 ms) const;

private:
    QDateTime inZone(qint64 ms) const;

    std::shared_ptr<const platform::Clock> m_clock;
    std::optional<QTimeZone> m_zone;
};

}  // namespace pellix::budget
