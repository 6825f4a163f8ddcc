/*
 * Converts a meeting record into the JSON row a backup carries, and such a row back into a record.
 * Writing leaves out optional parts that are not set. Reading is lenient: a row is refused only
 * for its id, while other missing or unusable fields get a default and unusable list entries are
 * skipped, so one damaged field does not cost the whole meeting. The key names are spelled out
 * separately in both directions and have to be changed together.
 */
#include "backup/meetingrows.h"

#include "backup/backuprow.h"
#include "meetings/meetingrecord.h"
#include "text/textutil.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>

namespace pellix::backup {

namespace {

std::string utf8(const QString &s) { return s.toStdString(); }

text::Json stringArray(const QStringList &list) {
    text::Json out = text::Json::array();
    for (const auto &s : list) out.push_back(utf8(s));
    return out;
}

// Whole milliseconds, so any finer part of a time is not carried into the backup.
qint64 millisOf(const QDateTime &dt) { return BackupRow::millis(store::fromQDateTime(dt)); }

// The pointer leads into row and is good only while row lives unchanged. Null stands both for a
// missing key and for a row that is not an object.
const text::Json *member(const text::Json &row, const char *key) {
    if (!row.is_object()) return nullptr;
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
}

// One to 100 letters, numbers, underscores or hyphens of any script; an empty id, or one with a
// slash, dot or space inside, fails.
bool isValidMeetingId(const QString &id) {
    static const QRegularExpression pattern(QStringLiteral("^[\\p{L}\\p{N}_-]{1,100}$"));
    return pattern.match(id).hasMatch();
}

// A number or boolean as a flag; fallback otherwise.
bool flag(const text::Json &object, const char *key, bool fallback) {
    const auto *v = member(object, key);
    if (!v) return fallback;
    // A number counts as true unless it is 0, while a string such as "true" gives the fallback.
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    return fallback;
}

double number(const text::Json &object, const char *key) {
    const auto *v = member(object, key);
    return v && v->is_number() ? v->get<double>() : 0;
}

}  // namespace

// JSON object keys are strings, so turn 3 becomes "3"; meetingFromBackupRow turns it back into a
// number.
std::vector<std::pair<QString, QString>> backupSpeakerNames(const meetings::MeetingRecord &record) {
    std::vector<std::pair<QString, QString>> out;
    for (const auto &[turn, name] : record.speakerNames) out.emplace_back(QString::number(turn), name);
    return out;
}

text::Json backupRow(const meetings::MeetingRecord &r) {
    text::Json row = text::Json::object();
    row["id"] = utf8(r.id);
    row["title"] = utf8(r.title);
    row["createdAt"] = millisOf(r.createdAt);
    row["duration"] = r.duration;
    row["source"] = utf8(meetings::MeetingRecord::rawValue(r.source));
    row["engine"] = utf8(r.engine);
    row["locale"] = utf8(r.locale);
    text::Json segments = text::Json::array();
    for (const auto &s : r.segments)
        segments.push_back({{"id", utf8(s.id)}, {"text", utf8(s.text)}, {"start", s.start}, {"end", s.end},
                            {"turn", s.turn}, {"isFinal", s.isFinal}});
    row["segments"] = segments;
    text::Json names = text::Json::object();
    for (const auto &[key, name] : backupSpeakerNames(r)) names[utf8(key)] = utf8(name);
    row["speakerNames"] = names;
    row["memoryEntryIds"] = stringArray(r.memoryEntryIds);
    // Without a summary the key is missing altogether, which the reader tells apart from a summary
    // whose texts are empty.
    if (r.summary) {
        const auto &s = *r.summary;
        text::Json items = text::Json::array();
        for (const auto &a : s.actionItems) {
            text::Json item = {{"id", utf8(a.id)}, {"title", utf8(a.title)}, {"reminderCreated", a.reminderCreated}};
            // An unset owner or due leaves its key out; no null or empty string is written in its
            // place.
            if (a.owner) item["owner"] = utf8(*a.owner);
            if (a.due) item["due"] = utf8(*a.due);
            items.push_back(item);
        }
        row["summary"] = {{"summary", utf8(s.summary)},         {"decisions", stringArray(s.decisions)},
                          {"actionItems", items},                {"openQuestions", stringArray(s.openQuestions)},
                          {"rawSummary", utf8(s.rawSummary)},    {"providerId", utf8(s.providerId)},
                          {"model", utf8(s.model)},              {"generatedAt", millisOf(s.generatedAt)}};
    }
    if (r.knowledgeBaseId) row["knowledgeBaseId"] = utf8(*r.knowledgeBaseId);
    if (r.knowledgeSourceName) row["knowledgeSourceName"] = utf8(*r.knowledgeSourceName);
    return row;
}

// Takes a number as milliseconds since the epoch, fractions included, or a string as an ISO date.
// Anything else is nullopt, and the caller chooses the substitute.
std::optional<QDateTime> backupDate(const text::Json &value) {
    if (value.is_number()) {
        const double ms = value.get<double>();
        // NaN needs its own check, as it would pass the comparison. The limit also keeps the next
        // step in range: 8.64e15 times 1000 is 8.64e18, below the qint64 maximum of about 9.22e18.
        if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) return std::nullopt;
        // Milliseconds become microseconds: 1500.25 turns into 1500250.
        return store::toQDateTime(store::fromMicroseconds(qint64(std::llround(ms * 1000.0))));
    }
    if (value.is_string()) {
        const QDateTime parsed = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
        // A time of 12:00 at +02:00 becomes 10:00 UTC; a string without an offset is read as local
        // time first.
        if (parsed.isValid()) return parsed.toUTC();
    }
    return std::nullopt;
}

std::optional<meetings::MeetingRecord> meetingFromBackupRow(const text::Json &row) {
    const auto id = BackupRow::string(QStringLiteral("id"), row);
    if (!id || !isValidMeetingId(*id)) return std::nullopt;
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // A missing or unreadable date becomes the start of 1970 in UTC, so the meeting is kept with a
    // date that is plainly a substitute.
    auto dateOf = [&](const text::Json &object, const char *key) {
        const auto *v = member(object, key);
        return v ? backupDate(*v).value_or(epoch) : epoch;
    };
    meetings::MeetingRecord r;
    r.id = *id;
    r.title = BackupRow::string(QStringLiteral("title"), row).value_or(QStringLiteral("Meeting"));
    r.createdAt = dateOf(row, "createdAt");
    r.duration = BackupRow::doubleValue(QStringLiteral("duration"), row).value_or(0);
    // An absent or unknown source name falls back to microphone.
    r.source = meetings::MeetingRecord::sourceFromRaw(BackupRow::string(QStringLiteral("source"), row).value_or(QString()))
                   .value_or(meetings::MeetingRecord::Source::microphone);
    r.engine = BackupRow::string(QStringLiteral("engine"), row).value_or(QString());
    r.locale = BackupRow::string(QStringLiteral("locale"), row).value_or(QStringLiteral("en"));
    if (const auto *segments = member(row, "segments"); segments && segments->is_array()) {
        for (const auto &s : *segments) {
            // Only this entry is skipped; the segments around it keep their order.
            if (!s.is_object()) continue;
            speech::TranscriptSegment seg;
            seg.id = BackupRow::string(QStringLiteral("id"), s).value_or(text::makeUUIDString());
            seg.text = BackupRow::string(QStringLiteral("text"), s).value_or(QString());
            seg.start = number(s, "start");
            seg.end = number(s, "end");
            // Clamped while still 64 bits wide: 3000000000 becomes 2147483647, where a bare cast
            // to int would give an unrelated turn.
            seg.turn = int(std::clamp<qint64>(BackupRow::intValue(QStringLiteral("turn"), s).value_or(0), INT_MIN, INT_MAX));
            // Without a usable flag a segment counts as final, whereas reminderCreated below
            // defaults to false.
            seg.isFinal = flag(s, "isFinal", true);
            r.segments.push_back(seg);
        }
    }
    if (const auto *names = member(row, "speakerNames"); names && names->is_object()) {
        // toInt alone would also accept spaces around the digits. The pattern in turn does not
        // limit the size, so ok is needed to drop a number too large for int.
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        for (auto it = names->begin(); it != names->end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            bool ok = false;
            const int turn = key.toInt(&ok);
            // "03" and "3" name the same turn; the key that comes later in the object's order
            // wins.
            if (decimal.match(key).hasMatch() && ok && it.value().is_string())
                r.speakerNames[turn] = QString::fromStdString(it.value().get<std::string>());
        }
    }
    // An empty object still gives a summary, with empty texts and the epoch as its date; any other
    // type leaves the record without one.
    if (const auto *s = member(row, "summary"); s && s->is_object()) {
        meetings::MeetingSummary summary;
        summary.summary = BackupRow::string(QStringLiteral("summary"), *s).value_or(QString());
        summary.decisions = BackupRow::strings(QStringLiteral("decisions"), *s).value_or(QStringList());
        summary.openQuestions = BackupRow::strings(QStringLiteral("openQuestions"), *s).value_or(QStringList());
        summary.rawSummary = BackupRow::string(QStringLiteral("rawSummary"), *s).value_or(QString());
        summary.providerId = BackupRow::string(QStringLiteral("providerId"), *s).value_or(QString());
        summary.model = BackupRow::string(QStringLiteral("model"), *s).value_or(QString());
        summary.generatedAt = dateOf(*s, "generatedAt");
        if (const auto *items = member(*s, "actionItems"); items && items->is_array()) {
            for (const auto &a : *items) {
                const auto title = BackupRow::string(QStringLiteral("title"), a);
                // An action item needs a title; its other fields have substitutes or stay unset.
                if (!a.is_object() || !title) continue;
                meetings::MeetingSummary::ActionItem item;
                // An item without an id gets a newly made one, as segments do.
                item.id = BackupRow::string(QStringLiteral("id"), a).value_or(text::makeUUIDString());
                item.title = *title;
                item.reminderCreated = flag(a, "reminderCreated", false);
                item.owner = BackupRow::string(QStringLiteral("owner"), a);
                item.due = BackupRow::string(QStringLiteral("due"), a);
                summary.actionItems.push_back(item);
            }
        }
        r.summary = summary;
    }
    r.memoryEntryIds = BackupRow::strings(QStringLiteral("memoryEntryIds"), row).value_or(QStringList());
    r.knowledgeBaseId = BackupRow::string(QStringLiteral("knowledgeBaseId"), row);
    r.knowledgeSourceName = BackupRow::string(QStringLiteral("knowledgeSourceName"), row);
    return r;
}

}  // namespace pellix::backup
