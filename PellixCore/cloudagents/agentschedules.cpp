#include "cloudagents/agentschedules.h"

#include <QFile>
#include <QFileInfo>

#include <cctype>

namespace pellix::cloudagents::AgentSchedules {

namespace {

constexpr qint64 daySeconds = 86'400;

const QTimeZone &utc() {
    static const QTimeZone zone(0);
    return zone;
}

QDate localDate(const QDateTime &instant, const QTimeZone &zone) { return instant.toTimeZone(zone).date(); }

// Noon in UTC, so no zone rule can move the day.
QDate addingDays(int n, const QDate &date) {
    return QDateTime(date, QTime(12, 0), utc()).addDays(n).date();
}

AgentWeekday weekday(const QDate &date) {
    // QDate: Monday 1 .. Sunday 7.
    return AgentWeekday(addingDays(0, date).dayOfWeek() - 1);
}

struct Resolution {
    QDateTime instant;
    int matches = 0;
};

Resolution resolve(const QDate &date, int hour, int minute, const QTimeZone &zone) {
    const QDateTime naive(date, QTime(hour, minute), utc());
    const int before = zone.offsetFromUtc(naive.addSecs(-daySeconds));
    const int after = zone.offsetFromUtc(naive.addSecs(daySeconds));
    int matches = 0;
    std::optional<int> best;
    for (int o : before == after ? QList<int>{before} : QList<int>{before, after}) {
        if (zone.offsetFromUtc(naive.addSecs(-o)) == o) {
            ++matches;
            if (!best || o > *best) best = o;
        }
    }
    return {naive.addSecs(-qint64(best.value_or(before))), matches};
}

bool takes(const AgentSchedule &s, const QDate &d) {
    if (s.kind == AgentScheduleKind::daily) return true;
    return s.weekday && *s.weekday == weekday(d);
}

// A database name: parts of ASCII letters, digits, "_", "+" and "-", each starting with a letter,
// joined by "/". The database opens "Etc/../x" and "../x" as files and takes a rule such as
// "EST5EDT,M3.2.0/2,M11.1.0" in place of a name: neither is a zone a job may name.
bool isZoneName(const QByteArray &id) {
    if (id.isEmpty()) return false;
    for (const QByteArray &part : id.split('/')) {
        if (part.isEmpty() || !std::isalpha(static_cast<unsigned char>(part[0]))) return false;
        for (const char c : part)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '+' && c != '-') return false;
    }
    return true;
}

// Whether the time-zone database holds a zone of that name. Qt takes a name it has no file for
// as a rule ("EST5", "JST-9") and does the same for a folder such as "America": none of them is
// a zone of the database.
bool inDatabase(const QByteArray &id) {
    if (id == fallbackZoneId) return true;
    QStringList roots{QStringLiteral("/usr/share/zoneinfo"), QStringLiteral("/usr/lib/zoneinfo"),
                      QStringLiteral("/usr/share/lib/zoneinfo")};
    if (const QString tzdir = qEnvironmentVariable("TZDIR"); !tzdir.isEmpty()) roots.prepend(tzdir);
    for (const QString &root : roots) {
        QFile file(root + u'/' + QString::fromLatin1(id));
        if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly) && file.read(4) == "TZif") return true;
    }
    return false;
}

// A zone the database knows: what computing a run takes. Qt 6.4 lists only zone.tab names as
// available, so the database is asked itself: links such as "Europe/Kiev" and the "Etc/" zones
// open too. "localtime" beside them is this machine's own setting (a link to /etc/localtime),
// not a zone: a job naming it would run by whichever machine read it.
std::optional<QTimeZone> openZone(const QByteArray &id) {
    if (id == "localtime" || !isZoneName(id) || !inDatabase(id)) return std::nullopt;
    QTimeZone zone(id);
    if (!zone.isValid()) return std::nullopt;
    return zone;
}

std::optional<QTimeZone> zoneOf(const AgentSchedule &s) { return openZone(s.timezone.toUtf8()); }

}  // namespace

std::optional<std::pair<int, int>> parseTime(const QString &text) {
    const QByteArray b = text.toUtf8();
    if (b.size() != 5 || b[2] != ':') return std::nullopt;
    for (int i : {0, 1, 3, 4})
        if (b[i] < '0' || b[i] > '9') return std::nullopt;
    const int hour = (b[0] - '0') * 10 + (b[1] - '0');
    const int minute = (b[3] - '0') * 10 + (b[4] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    return std::pair{hour, minute};
}

bool isUsableZoneId(const QString &id) {
    const QByteArray b = id.toUtf8();
    if (b.size() > maxZoneIdBytes) return false;
    if (b != fallbackZoneId && !b.contains('/')) return false;
    return openZone(b).has_value();
}

QString deviceZoneId(const QTimeZone &zone) {
    const QString id = QString::fromUtf8(zone.id());
    return isUsableZoneId(id) ? id : QString::fromLatin1(fallbackZoneId);
}

std::optional<QDateTime> nextRun(const QDateTime &now, const std::optional<QDateTime> &lastSlot,
                                 const AgentSchedule &schedule) {
    auto zone = zoneOf(schedule);
    auto hm = parseTime(schedule.time);
    if (!zone || !hm) return std::nullopt;
    const QDate today = localDate(now, *zone);
    std::optional<QDateTime> candidate;
    for (int i = 0; i < 15 && !candidate; ++i) {
        const QDate d = addingDays(i, today);
        if (!takes(schedule, d)) continue;
        const QDateTime slot = resolve(d, hm->first, hm->second, *zone).instant;
        if (slot > now) candidate = slot;
    }
    if (!candidate || !lastSlot) return candidate;

    std::optional<QDateTime> reference;
    const QDate last = localDate(*lastSlot, *zone);
    for (int j = 0; j >= -15 && !reference; --j) {
        const QDate d = addingDays(j, last);
        if (!takes(schedule, d)) continue;
        const QDateTime slot = resolve(d, hm->first, hm->second, *zone).instant;
        if (slot <= *lastSlot) reference = slot;
    }
    const QDateTime next24 = reference.value_or(*lastSlot).addSecs(daySeconds);
    if (*candidate < next24 && localDate(*candidate, *zone) == localDate(next24, *zone)) return next24;
    return candidate;
}

std::optional<AgentClockNote> firstClockNote(const AgentSchedule &schedule, const QDateTime &from, int days) {
    auto zone = zoneOf(schedule);
    auto hm = parseTime(schedule.time);
    if (!zone || !hm || days < 0) return std::nullopt;
    const QDate start = localDate(from, *zone);
    for (int k = 0; k <= days; ++k) {
        const QDate d = addingDays(k, start);
        if (!takes(schedule, d)) continue;
        const Resolution r = resolve(d, hm->first, hm->second, *zone);
        if (r.matches == 0)
            return AgentClockNote{d.year(), d.month(), d.day(), AgentClockNote::Kind::timeDoesNotExist, r.instant};
        if (r.matches == 2)
            return AgentClockNote{d.year(), d.month(), d.day(), AgentClockNote::Kind::timeHappensTwice, std::nullopt};
    }
    return std::nullopt;
}

}  // namespace pellix::cloudagents::AgentSchedules
