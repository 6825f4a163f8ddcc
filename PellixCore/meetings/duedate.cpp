/*
 * Turns an English phrase into a local due time by matching regular expressions. parseDuePhrase()
 * lowercases the text, asks timeIn() and dateIn() separately for their parts, and joins what they
 * find. Both try their forms in a fixed order, so the form tried earlier wins wherever it stands
 * in the text: "friday or tomorrow" gives tomorrow.
 */
#include "meetings/duedate.h"

#include <QRegularExpression>
#include <QStringList>

namespace pellix::meetings {

namespace {

// Monday comes first so that index + 1 equals QDate::dayOfWeek().
const QStringList weekdays = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
const QStringList months = {"january", "february", "march",     "april",   "may",      "june",
                            "july",    "august",   "september", "october", "november", "december"};

// Returns 1 to 12, or 0 when the word is no month. Prefixes of three letters or more count, so
// "mar" gives 3 and "sept" gives 9. The word must be lowercase.
int monthOf(const QString &word) {
    for (int i = 0; i < months.size(); ++i)
        if (word.size() >= 3 && months[i].startsWith(word)) return i + 1;
    return 0;
}

std::optional<QTime> timeIn(const QString &t) {
    if (QRegularExpression(QStringLiteral("\\bnoon\\b")).match(t).hasMatch()) return QTime(12, 0);
    if (QRegularExpression(QStringLiteral("\\bmidnight\\b")).match(t).hasMatch()) return QTime(0, 0);
    // Tried before the 24-hour form, which would read "5:30 pm" as 05:30.
    static const QRegularExpression ampm(QStringLiteral("\\b(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm)\\b"));
    if (const auto m = ampm.match(t); m.hasMatch()) {
        int hour = m.captured(1).toInt();
        const int minute = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
        if (hour < 1 || hour > 12 || minute > 59) return std::nullopt;
        // 12 counts as 0 before the pm shift, so 12:15 am becomes 00:15 and 12:15 pm stays 12:15.
        if (hour == 12) hour = 0;
        if (m.captured(3) == QLatin1String("pm")) hour += 12;
        return QTime(hour, minute);
    }
    static const QRegularExpression clock(QStringLiteral("\\b([01]?\\d|2[0-3]):([0-5]\\d)\\b"));
    if (const auto m = clock.match(t); m.hasMatch()) return QTime(m.captured(1).toInt(), m.captured(2).toInt());
    return std::nullopt;
}

std::optional<QDate> dateIn(const QString &t, const QDate &today) {
    if (QRegularExpression(QStringLiteral("\\btoday\\b|\\btonight\\b")).match(t).hasMatch()) return today;
    if (QRegularExpression(QStringLiteral("\\btomorrow\\b")).match(t).hasMatch()) return today.addDays(1);
    static const QRegularExpression in(QStringLiteral("\\bin\\s+(\\d{1,3}|a|an|one|two|three)\\s+(day|days|week|weeks)\\b"));
    if (const auto m = in.match(t); m.hasMatch()) {
        const QString n = m.captured(1);
        const int count = n == "a" || n == "an" || n == "one" ? 1 : n == "two" ? 2 : n == "three" ? 3 : n.toInt();
        // "in two weeks" adds 2 * 7 = 14 days.
        return today.addDays(qint64(count) * (m.captured(2).startsWith("week") ? 7 : 1));
    }
    static const QRegularExpression iso(QStringLiteral("\\b(\\d{4})-(\\d{2})-(\\d{2})\\b"));
    if (const auto m = iso.match(t); m.hasMatch()) {
        const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        // An impossible date such as 2025-02-30 is passed over and the later forms are tried. A
        // valid one is kept even if it is past.
        if (d.isValid()) return d;
    }
    auto dayOfYear = [&](int month, int day) -> std::optional<QDate> {
        QDate d(today.year(), month, day);
        if (!d.isValid()) return std::nullopt;
        // With today at 2025-03-10, March 7 moves to 2026-03-07, while March 10 stays in 2025.
        if (d < today) d = QDate(today.year() + 1, month, day);
        return d.isValid() ? std::optional(d) : std::nullopt;
    };
    static const QRegularExpression monthDay(QStringLiteral("\\b([a-z]{3,9})\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?\\b"));
    // Goes through the matches because other words fit the pattern too: in "room 12 on may 3" the
    // match "room 12" names no month, and the next one gives May 3. The closing word boundary
    // keeps "march 2025" from being read as March 20.
    for (auto it = monthDay.globalMatch(t); it.hasNext();) {
        const auto m = it.next();
        if (const int month = monthOf(m.captured(1)))
            if (const auto d = dayOfYear(month, m.captured(2).toInt())) return d;
    }
    static const QRegularExpression dayMonth(QStringLiteral("\\b(\\d{1,2})(?:st|nd|rd|th)?\\s+(?:of\\s+)?([a-z]{3,9})\\b"));
    for (auto it = dayMonth.globalMatch(t); it.hasNext();) {
        const auto m = it.next();
        if (const int month = monthOf(m.captured(2)))
            if (const auto d = dayOfYear(month, m.captured(1).toInt())) return d;
    }
    static const QRegularExpression weekday(
        QStringLiteral("\\b(next\\s+|this\\s+|on\\s+)?(monday|tuesday|wednesday|thursday|friday|saturday|sunday)\\b"));
    if (const auto m = weekday.match(t); m.hasMatch()) {
        const int target = int(weekdays.indexOf(m.captured(2))) + 1;
        // "next Friday" is the Friday of next week (weeks start on Monday); a weekday alone
        // is the next one, today included.
        if (m.captured(1).startsWith(QLatin1String("next")))
            return today.addDays(7 - today.dayOfWeek() + target);
        // On a Wednesday (3), Friday is (5 - 3 + 7) % 7 = 2 days ahead and Monday (1 - 3 + 7) % 7
        // = 5. Adding 7 keeps the remainder from going negative. "next friday" above gives 7 - 3 +
        // 5 = 9 days.
        return today.addDays((target - today.dayOfWeek() + 7) % 7);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QDateTime> parseDuePhrase(const QString &text, const QDateTime &now) {
    // The patterns and the name tables are lowercase.
    const QString t = text.toLower();
    const QDateTime local = now.toLocalTime();
    const auto time = timeIn(t);
    const auto date = dateIn(t, local.date());
    if (!date && !time) return std::nullopt;
    if (!date) {
        QDateTime at(local.date(), *time);
        // A time equal to now counts as past: at exactly 17:00, "5pm" means tomorrow.
        if (at <= local) at = at.addDays(1);
        return at;
    }
    return QDateTime(*date, time.value_or(QTime(9, 0)));
}

}  // namespace pellix::meetings
