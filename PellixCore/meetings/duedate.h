#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace pellix::meetings {

// Reads the first date in an English phrase, in local time against `now`: "today", "tomorrow",
// a weekday ("Friday" is the next one, today included; "next Friday" the Friday of next week,
// weeks starting on Monday), "in 3 days"
// (or weeks), "2025-03-07", "March 7" / "7 March" (this year, or the next once past), with an
// optional time ("5pm", "5:30 pm", "17:00", "noon"). A date without a time is due at 09:00;
// a time alone is today's, or tomorrow's once past. Anything else has no date.
std::optional<QDateTime> parseDuePhrase(const QString &text, const QDateTime &now);

}  // namespace pellix::meetings
