/*
 * Answers calendar, reminder and contact requests with JSON text, working on iCalendar and vCard
 * files in one folder per kind. A request settles consent first, then parses any dates and
 * resolves the folder, and last hands the file work to a thread-pool job that holds copies of the
 * values it needs. New items are built with libical and saved one per file; a calendar query
 * parses the files, expands repeating events and filters them by range. Jobs that call libical
 * share one lock, so they run one at a time.
 */
#include "tools/builtincalendartools.h"

#include "async/poolwork.h"
#include "platform/paths.h"
#include "text/json.h"
#include "toolsafety/toolresultjson.h"
#include "tools/builtinjson.h"
#include "tools/vcard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QUuid>

#include <libical/ical.h>

#include <algorithm>
#include <mutex>

namespace pellix::tools {

using text::Json;

namespace {

// Already encoded JSON that is returned as it stands, so an edit must keep the inner quotes
// escaped.
const QString calendarRefused = QStringLiteral(
    "{\"error\": \"Calendar access is not authorized. Enable it in Settings → Privacy & Data → Calendars.\"}");

QString sorted(const Json &object) { return ToolResultJSON::encode(object); }
QString failure(const char *prefix, const QString &why) {
    return sorted(Json{{"error", (QString::fromUtf8(prefix) + why).toStdString()}});
}

// libical keeps process-wide state (its time-zone cache, its error code).
std::mutex &icalLock() {
    // A job takes this before its first libical call and holds it until it returns. The mutex is
    // not recursive, so helpers such as saveCalendar() and eventsIn() rely on the caller's lock
    // and must not take it themselves.
    static std::mutex lock;
    return lock;
}

icaltimetype utcTime(const QDateTime &moment) {
    // The zero marks a date with a time rather than an all-day date; fractions of a second are
    // dropped.
    return icaltime_from_timet_with_zone(time_t(moment.toSecsSinceEpoch()), 0, icaltimezone_get_utc_timezone());
}

// Serves as both the item's UID and its file name, so a new item does not land on an existing
// file.
QString newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// One item per file, as calendar folders are synchronised (vdir); private to the user.
std::optional<QString> saveCalendar(const QString &folder, const QString &uid, icalcomponent *item) {
    // The new calendar takes ownership of the item, and freeing the calendar below frees the item
    // too. Callers must not use or free it after this call, whether or not saving works. The
    // closing null ends the variable argument list.
    icalcomponent *calendar = icalcomponent_vanew(ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"),
                                                  icalproperty_new_prodid("-//Pellix//Pellix//EN"), item, nullptr);
    // The _r form returns a buffer that belongs to the caller, so it is copied into bytes before
    // it is freed. A null result becomes empty bytes and is reported as an error before a file is
    // touched.
    char *written = icalcomponent_as_ical_string_r(calendar);
    const QByteArray bytes(written ? written : "");
    icalmemory_free_buffer(written);
    icalcomponent_free(calendar);
    if (bytes.isEmpty()) return QStringLiteral("The calendar item could not be written.");
    if (!platform::DataFolders::ensurePrivateFolder(folder)) return QStringLiteral("The folder %1 cannot be made.").arg(folder);
    const auto saved = platform::DataFolders::writePrivateFile(QDir(folder).filePath(uid + QStringLiteral(".ics")), bytes);
    if (!saved) return saved.error();
    // Nothing means success; a value is the error text that the caller puts in its answer.
    return std::nullopt;
}

// One occurrence, with its times already placed on the real time line as seconds since the epoch.
struct FoundEvent {
    qint64 start = 0, end = 0;
    QString title, notes;
};

// What collect() needs to know about one event, passed through libical's untyped data pointer. The
// times in from and to are the exact range asked for, not the widened one used for expansion.
struct Collect {
    std::vector<FoundEvent> *events;
    QString title, notes;
    const QSet<qint64> *skip;  // starts of instances that a changed occurrence replaces
    bool floating = false;     // a wall-clock time with no zone: the user's own clock
    bool allDay = false;
    qint64 days = 1;
    qint64 from = 0, to = 0;
};

// libical reads a time without a zone as UTC; such a time means the user's own clock.
qint64 onLocalClock(qint64 wallTimeAsUTC) {
    // The clock reading is taken out in UTC and put back as local time. A floating 09:00 arrives
    // as 09:00 UTC; on a clock two hours ahead of UTC it becomes 07:00 UTC.
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(wallTimeAsUTC, Qt::UTC);
    return QDateTime(wall.date(), wall.time(), Qt::LocalTime).toSecsSinceEpoch();
}

void collect(icalcomponent *, icaltime_span *span, void *data) {
    auto *c = static_cast<Collect *>(data);
    // Must come before the shifts below: the skip set holds starts as libical counts them, with
    // zoneless times read as UTC, and a shifted start would no longer match.
    if (c->skip && c->skip->contains(qint64(span->start))) return;
    qint64 start = span->start, end = span->end;
    if (c->allDay) {
        // From midnight to midnight on the user's clock, however long the days are there.
        end = onLocalClock(start + c->days * 86400);
        // Set after the end, which is counted from the unshifted start. One day from 10 March
        // gives midnight on the 10th to midnight on the 11th, even where a clock change makes that
        // day 23 hours long.
        start = onLocalClock(start);
    } else if (c->floating) {
        start = onLocalClock(start);
        end = onLocalClock(end);
    }
    // The range includes its start and excludes its end. For 10:00 to 12:00, an event from 09:00
    // to 10:00 is out and one from 11:59 to 13:00 is in. An event of no length counts at 10:00 but
    // not at 12:00, which the end > from test alone would miss at 10:00.
    const bool overlaps = start < c->to && (end > c->from || (end == start && start >= c->from));
    if (overlaps) c->events->push_back({start, end, c->title, c->notes});
}

QString textOf(const char *value) { return value ? QString::fromUtf8(value) : QString(); }

// The moment of the occurrence a changed event replaces, in its own zone (the calendar's
// definition of it, else the built-in one of that name), or nothing for a plain event.
std::optional<qint64> recurrenceId(icalcomponent *calendar, icalcomponent *event) {
    icalproperty *property = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    if (!property) return std::nullopt;
    const icaltimetype moment = icalproperty_get_recurrenceid(property);
    if (icaltime_is_null_time(moment)) return std::nullopt;
    const icaltimezone *zone = moment.zone;
    // A TZID parameter decides the zone when there is one, and the calendar's own definition goes
    // before the built-in one, as a file may define a zone under a name of its own.
    if (icalparameter *tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
        const char *name = icalparameter_get_tzid(tzid);
        zone = icalcomponent_get_timezone(calendar, name);
        if (!zone) zone = icaltimezone_get_builtin_timezone(name);
    }
    // With no zone the time is read as UTC, the same reading collect() gets for floating and
    // all-day starts, so the two can be compared.
    return qint64(icaltime_as_timet_with_zone(moment, zone ? zone : icaltimezone_get_utc_timezone()));
}

// The events of one calendar that overlap the range, occurrences of repeating ones included.
void eventsIn(const QByteArray &bytes, const QDateTime &from, const QDateTime &to, std::vector<FoundEvent> &out) {
    icalcomponent *root = icalparser_parse_string(bytes.constData());
    if (!root) return;
    std::vector<icalcomponent *> calendars;
    // A text with a single calendar parses to that calendar; several come wrapped in an outer
    // component and are gathered from inside it. The pointers belong to root and end with it.
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) {
        calendars.push_back(root);
    } else {
        for (icalcomponent *c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
             c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
            calendars.push_back(c);
    }
    // Widened by two days for the times libical places as if they were UTC; each is checked after.
    const icaltimetype start = utcTime(from.addDays(-2)), end = utcTime(to.addDays(2));
    for (icalcomponent *calendar : calendars) {
        std::vector<icalcomponent *> events;
        for (icalcomponent *e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
             e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
            events.push_back(e);
        // A changed occurrence is its own event; the series' instance it replaces is left out.
        QHash<QString, QSet<qint64>> replaced;
        // This pass must finish before the next one, as a changed occurrence may stand before or
        // after its series in the file. If a 10:00 instance was moved to 11:00, 10:00 goes into
        // the set under the shared UID, the series leaves that instance out, and the changed event
        // adds the 11:00 one.
        for (icalcomponent *e : events)
            if (const auto moment = recurrenceId(calendar, e)) replaced[textOf(icalcomponent_get_uid(e))].insert(*moment);
        for (icalcomponent *e : events) {
            const bool isOccurrence = !icaltime_is_null_time(icalcomponent_get_recurrenceid(e));
            const auto it = replaced.constFind(textOf(icalcomponent_get_uid(e)));
            // A changed occurrence gets no skip set. One that kept its time and only changed its
            // title starts at the very moment in the set and would otherwise drop itself. The
            // pointer leads into replaced, which must not be modified during this loop.
            Collect c{&out, textOf(icalcomponent_get_summary(e)), textOf(icalcomponent_get_description(e)),
                      !isOccurrence && it != replaced.cend() ? &*it : nullptr};
            const icaltimetype dtstart = icalcomponent_get_dtstart(e);
            c.allDay = dtstart.is_date;
            // Neither an all-day date, nor tied to a zone, nor UTC: what is left is a plain clock
            // reading.
            c.floating = !dtstart.is_date && !dtstart.zone && !icaltime_is_utc(dtstart);
            if (c.allDay) {
                // The end date of an all-day event is exclusive, so 10 March to 13 March is 259200
                // / 86400 = 3 days. An end equal to the start still counts as one day, and a
                // missing end leaves the default of one.
                const icaltimetype dtend = icalcomponent_get_dtend(e);
                if (!icaltime_is_null_time(dtend))
                    c.days = std::max<qint64>(1, icaldurationtype_as_int(icaltime_subtract(dtend, dtstart)) / 86400);
            }
            c.from = from.toSecsSinceEpoch();
            c.to = to.toSecsSinceEpoch();
            // Calls collect() for the occurrences before it returns, so handing it the address of
            // the local c is sound.
            icalcomponent_foreach_recurrence(e, start, end, &collect, &c);
        }
    }
    icalcomponent_free(root);
}

}  // namespace

std::optional<QDateTime> BuiltInPersonalDataTools::parseISO8601(const QString &text) {
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:(Z)|([+-])(\\d{2}):?(\\d{2}))$"));
    const auto m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits only; this turns away values such as 30 February or hour 25.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offset = 0;
    // Without a "Z" the pattern guarantees a sign, hours and minutes. "+05:30" gives 5 * 3600 + 30
    // * 60 = 19800 seconds and "-0800" gives -28800.
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt(), minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QString BuiltInPersonalDataTools::formatISO8601(const QDateTime &moment) {
    // Converts before formatting because the "Z" is literal text: 15:00 at +02:00 must come out as
    // 13:00:00Z.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString BuiltInPersonalDataTools::folder(const QString &key, const QString &fallbackName) const {
    // Settings may be absent altogether; a null pointer leads to the fallback folder, just as an
    // empty setting does.
    const QString configured = m_defaults ? m_defaults->stringValue(key) : QString();
    if (!configured.isEmpty()) return configured;
    return QDir(platform::DataFolders::applicationSupport()).filePath(fallbackName);
}

QCoro::Task<QString> BuiltInPersonalDataTools::createEvent(QString title, QString startDate, QString endDate,
                                                           std::optional<QString> notes, std::stop_token stop) {
    auto asking = m_access->hasFullAccess(PersonalDataKind::events, stop);
    // The object must outlive this wait, since folder() reads its members afterwards. The
    // parameters are taken by value, so they live in the coroutine's own frame meanwhile.
    const bool allowed = co_await std::move(asking);
    if (!allowed) co_return calendarRefused;
    // Parsed after consent, so without access the answer is the refusal even when the dates are
    // malformed too.
    const auto start = parseISO8601(startDate), end = parseISO8601(endDate);
    if (!start || !end)
        co_return QStringLiteral("{\"error\": \"startDate and endDate must be ISO 8601 (e.g. 2026-07-10T15:00:00Z)\"}");
    const QString where = folder(eventsFolderKey, QStringLiteral("Calendars"));
    auto work = async::onPool<QString>([=, start = *start, end = *end]() -> QString {
        std::lock_guard lock(icalLock());
        const QString uid = newIdentifier();
        icalcomponent *event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
        icalcomponent_add_property(event, icalproperty_new_uid(uid.toUtf8().constData()));
        icalcomponent_add_property(event, icalproperty_new_dtstamp(utcTime(QDateTime::currentDateTimeUtc())));
        // Both ends are stored in UTC, so the caller's offset is not kept: 15:00 at +02:00 is
        // written as 13:00 UTC.
        icalcomponent_add_property(event, icalproperty_new_dtstart(utcTime(start)));
        icalcomponent_add_property(event, icalproperty_new_dtend(utcTime(end)));
        icalcomponent_add_property(event, icalproperty_new_summary(title.toUtf8().constData()));
        if (notes) icalcomponent_add_property(event, icalproperty_new_description(notes->toUtf8().constData()));
        if (const auto error = saveCalendar(where, uid, event)) return failure("Failed to create event: ", *error);
        return sorted(Json{{"eventId", uid.toStdString()}, {"status", "created"}, {"title", title.toStdString()}});
    });
    co_return co_await std::move(work);
}

QCoro::Task<QString> BuiltInPersonalDataTools::queryCalendar(QString startDate, QString endDate, std::stop_token stop) {
    auto asking = m_access->hasFullAccess(PersonalDataKind::events, stop);
    const bool allowed = co_await std::move(asking);
    if (!allowed) co_return calendarRefused;
    const auto start = parseISO8601(startDate), end = parseISO8601(endDate);
    if (!start || !end)
        co_return QStringLiteral("{\"error\": \"startDate and endDate must be ISO 8601 (e.g. 2026-07-10T00:00:00Z)\"}");
    const QString where = folder(eventsFolderKey, QStringLiteral("Calendars"));
    auto work = async::onPool<QString>([=, start = *start, end = *end]() -> QString {
        platform::DataFolders::ensurePrivateFolder(where);
        std::vector<FoundEvent> found;
        // Every calendar: the folder's files and those of its subfolders (one per calendar).
        QStringList files;
        QDirIterator it(where, {QStringLiteral("*.ics")}, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        // Directory iteration has no promised order. Sorting the paths, together with the stable
        // sort below, gives events with the same start and title a repeatable order.
        files.sort();
        std::lock_guard lock(icalLock());
        for (const QString &path : files) {
            QFile file(path);
            // A file that is too large or does not open is passed over, and the others still
            // count. The size is checked before reading, so a huge file is not loaded first.
            if (file.size() > maxFileBytes || !file.open(QIODevice::ReadOnly)) continue;
            eventsIn(file.readAll(), start, end, found);
        }
        std::stable_sort(found.begin(), found.end(), [](const FoundEvent &a, const FoundEvent &b) {
            return a.start != b.start ? a.start < b.start : a.title < b.title;
        });
        // Times are reported in UTC, so an all-day event on a clock two hours ahead starts at
        // 22:00Z on the day before.
        Json events = Json::array();
        for (const FoundEvent &e : found)
            events.push_back({{"title", e.title.toStdString()},
                              {"start", formatISO8601(QDateTime::fromSecsSinceEpoch(e.start, Qt::UTC)).toStdString()},
                              {"end", formatISO8601(QDateTime::fromSecsSinceEpoch(e.end, Qt::UTC)).toStdString()},
                              {"notes", e.notes.toStdString()}});
        return plainJSON(Json{{"events", events}});
    });
    co_return co_await std::move(work);
}

QCoro::Task<QString> BuiltInPersonalDataTools::createReminder(QString title, std::optional<QString> dueDate,
                                                              std::optional<QString> notes, std::stop_token stop) {
    auto asking = m_access->hasFullAccess(PersonalDataKind::reminders, stop);
    const bool allowed = co_await std::move(asking);
    if (!allowed)
        co_return QStringLiteral(
            "{\"error\": \"Reminders access is not authorized. Enable it in Settings → Privacy & Data → Reminders.\"}");
    // A due date that does not read is left out, not refused.
    const auto due = dueDate ? parseISO8601(*dueDate) : std::nullopt;
    const QString where = folder(remindersFolderKey, QStringLiteral("Reminders"));
    auto work = async::onPool<QString>([=]() -> QString {
        std::lock_guard lock(icalLock());
        const QString uid = newIdentifier();
        icalcomponent *todo = icalcomponent_new(ICAL_VTODO_COMPONENT);
        icalcomponent_add_property(todo, icalproperty_new_uid(uid.toUtf8().constData()));
        icalcomponent_add_property(todo, icalproperty_new_dtstamp(utcTime(QDateTime::currentDateTimeUtc())));
        icalcomponent_add_property(todo, icalproperty_new_summary(title.toUtf8().constData()));
        if (notes) icalcomponent_add_property(todo, icalproperty_new_description(notes->toUtf8().constData()));
        if (due) {
            // To the minute, on the user's own clock (a floating time), as a reminder app shows it.
            const QDateTime local = due->toLocalTime();
            // Starts with no zone and as a date with a time, which is what makes the due time
            // floating. Seconds stay zero: a due time of 15:00:45Z on a clock two hours ahead is
            // stored as 17:00.
            icaltimetype t = icaltime_null_time();
            t.year = local.date().year();
            t.month = local.date().month();
            t.day = local.date().day();
            t.hour = local.time().hour();
            t.minute = local.time().minute();
            icalcomponent_add_property(todo, icalproperty_new_due(t));
        }
        if (const auto error = saveCalendar(where, uid, todo)) return failure("Failed to create reminder: ", *error);
        return sorted(Json{{"status", "created"}, {"title", title.toStdString()}});
    });
    co_return co_await std::move(work);
}

QCoro::Task<QString> BuiltInPersonalDataTools::searchContacts(QString name, std::stop_token stop) {
    // Unlike the other requests, this one tells the states apart: limited access is enough to
    // search, the user is asked only while undecided, and other states are refused without asking.
    switch (m_access->status(PersonalDataKind::contacts)) {
    case PersonalDataStatus::fullAccess:
    case PersonalDataStatus::limited: break;
    case PersonalDataStatus::notDetermined: {
        auto asking = m_access->request(PersonalDataKind::contacts, stop);
        const auto granted = co_await std::move(asking);
        // A request that ends without an answer counts as a refusal.
        if (!granted.value_or(false))
            co_return QStringLiteral("{\"error\": \"Contacts access was not granted.\"}");
        break;
    }
    default:
        co_return QStringLiteral(
            "{\"error\": \"Contacts access is not authorized. Enable it in Settings → Privacy & Data → Contacts.\"}");
    }
    const QString where = folder(contactsFolderKey, QStringLiteral("Contacts"));
    auto work = async::onPool<QString>([=]() -> QString {
        platform::DataFolders::ensurePrivateFolder(where);
        QDir dir(where);
        // An unreadable folder is an error, so that it cannot be mistaken for a search with no
        // matches.
        if (!dir.isReadable()) return failure("Contact search failed: ", QStringLiteral("the folder %1 cannot be read.").arg(where));
        Json contacts = Json::array();
        // Looks at the top level only, unlike the calendar query. Name order decides which matches
        // come first and so which ones fit under the limit below.
        const QStringList files = dir.entryList({QStringLiteral("*.vcf"), QStringLiteral("*.vcard")},
                                                QDir::Files | QDir::Readable, QDir::Name);
        for (const QString &fileName : files) {
            QFile file(dir.filePath(fileName));
            if (file.size() > maxFileBytes || !file.open(QIODevice::ReadOnly)) continue;
            for (const VCard &card : parseVCards(file.readAll())) {
                if (!card.matchesName(name)) continue;
                Json phones = Json::array(), emails = Json::array();
                for (const QString &p : card.phones) phones.push_back(p.toStdString());
                for (const QString &e : card.emails) emails.push_back(e.toStdString());
                contacts.push_back({{"name", card.displayName().toStdString()}, {"phones", phones}, {"emails", emails}});
                // The tenth match ends the whole search at once; later cards and files are not
                // looked at.
                if (contacts.size() == 10) return plainJSON(Json{{"contacts", contacts}});
            }
        }
        return plainJSON(Json{{"contacts", contacts}});
    });
    co_return co_await std::move(work);
}

}  // namespace pellix::tools
