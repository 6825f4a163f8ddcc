/*
 * Turns meeting records into their stored JSON and back, renders transcripts as text and guesses
 * turns from pauses. Decoding is strict: the small readers throw Malformed on the first missing or
 * mistyped value, and decode() turns that into an empty result, so callers get a whole record or
 * none. Encoding mirrors it key by key, which means that a change to a key or type on one side
 * needs the same change on the other.
 */
#include "meetings/meetingrecord.h"

#include "text/json.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pellix::meetings {

using text::Json;

namespace {

// Thrown by the readers below and caught in decode(), so a nested value can fail the whole record
// without passing error codes up.
struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed meeting record") {}
};

QString isoSeconds(const QDateTime &date) {
    QDateTime whole = date.toUTC();
    // Cuts the milliseconds rather than rounding: 10:15:30.900 is stored as 10:15:30Z. A date that
    // had milliseconds therefore compares unequal to itself after a round trip.
    whole.setTime(QTime(whole.time().hour(), whole.time().minute(), whole.time().second()));
    return whole.toString(Qt::ISODate);
}

QDateTime readDate(const Json &value) {
    if (!value.is_string()) throw Malformed();
    // The offset is mandatory, so a local time without a zone is refused; both +02:00 and +0200
    // pass.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:?\\d{2})$"));
    const QString text = QString::fromStdString(value.get<std::string>());
    if (!form.match(text).hasMatch()) throw Malformed();
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks the shape alone. A month 13 matches it and is caught here.
    if (!date.isValid()) throw Malformed();
    return date.toUTC();
}

// Returns a reference into the object, which must outlive it. A key holding null counts as present
// here and then fails the caller's type check.
const Json &required(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end()) throw Malformed();
    return *it;
}

// A missing key and an explicit null mean the same for optional values.
bool absent(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

QString readString(const Json &object, const char *key) {
    const Json &value = required(object, key);
    if (!value.is_string()) throw Malformed();
    return QString::fromStdString(value.get<std::string>());
}

// Lenient about absence but not about type: an owner of 5 throws instead of reading as no owner.
std::optional<QString> readOptionalString(const Json &object, const char *key) {
    if (absent(object, key)) return std::nullopt;
    return readString(object, key);
}

double readNumber(const Json &object, const char *key) {
    const Json &value = required(object, key);
    // Integers pass as well, so a stored 90 reads as 90.0.
    if (!value.is_number()) throw Malformed();
    return value.get<double>();
}

bool readBool(const Json &object, const char *key) {
    const Json &value = required(object, key);
    if (!value.is_boolean()) throw Malformed();
    return value.get<bool>();
}

QStringList readStrings(const Json &object, const char *key) {
    const Json &value = required(object, key);
    if (!value.is_array()) throw Malformed();
    QStringList out;
    for (const Json &element : value) {
        if (!element.is_string()) throw Malformed();
        out << QString::fromStdString(element.get<std::string>());
    }
    return out;
}

const Json &readArray(const Json &object, const char *key) {
    const Json &value = required(object, key);
    if (!value.is_array()) throw Malformed();
    return value;
}

Json strings(const QStringList &list) {
    Json out = Json::array();
    for (const QString &s : list) out.push_back(s.toStdString());
    return out;
}

bool finite(double v) { return std::isfinite(v); }

Json encodeSegment(const TranscriptSegment &s) {
    return Json{{"id", s.id.toStdString()}, {"text", s.text.toStdString()}, {"start", s.start},
                {"end", s.end},            {"turn", s.turn},                {"isFinal", s.isFinal}};
}

TranscriptSegment decodeSegment(const Json &j) {
    if (!j.is_object()) throw Malformed();
    const Json &turn = required(j, "turn");
    // Checked as an integer first, so that a turn of 0.5 fails instead of being cut to 0.
    if (!turn.is_number_integer()) throw Malformed();
    // Filled by position: id, text, start, end, turn, isFinal. Swapping the two strings or the two
    // times would still compile.
    return {readString(j, "id"), readString(j, "text"), readNumber(j, "start"), readNumber(j, "end"), turn.get<int>(),
            readBool(j, "isFinal")};
}

Json encodeSummary(const MeetingSummary &s) {
    Json items = Json::array();
    for (const auto &item : s.actionItems) {
        Json i{{"id", item.id.toStdString()}, {"title", item.title.toStdString()}, {"reminderCreated", item.reminderCreated}};
        // Absent optionals get no key at all rather than a null; the reader accepts either.
        if (item.owner) i["owner"] = item.owner->toStdString();
        if (item.due) i["due"] = item.due->toStdString();
        items.push_back(std::move(i));
    }
    return Json{{"summary", s.summary.toStdString()},
                {"decisions", strings(s.decisions)},
                {"actionItems", std::move(items)},
                {"openQuestions", strings(s.openQuestions)},
                {"rawSummary", s.rawSummary.toStdString()},
                {"providerId", s.providerId.toStdString()},
                {"model", s.model.toStdString()},
                {"generatedAt", isoSeconds(s.generatedAt).toStdString()}};
}

MeetingSummary decodeSummary(const Json &j) {
    if (!j.is_object()) throw Malformed();
    MeetingSummary s;
    s.summary = readString(j, "summary");
    s.decisions = readStrings(j, "decisions");
    for (const Json &i : readArray(j, "actionItems")) {
        if (!i.is_object()) throw Malformed();
        // Also filled by position, in the order of ActionItem's members.
        s.actionItems.push_back({readString(i, "id"), readString(i, "title"), readOptionalString(i, "owner"),
                                 readOptionalString(i, "due"), readBool(i, "reminderCreated")});
    }
    s.openQuestions = readStrings(j, "openQuestions");
    s.rawSummary = readString(j, "rawSummary");
    s.providerId = readString(j, "providerId");
    s.model = readString(j, "model");
    s.generatedAt = readDate(required(j, "generatedAt"));
    return s;
}

}  // namespace

bool MeetingRecord::operator==(const MeetingRecord &o) const {
    // Given both ends of both lists, std::equal returns false for different lengths. The fields
    // are compared by hand, so a new segment field counts only once it is added here; times are
    // compared exactly.
    const auto sameSegments = std::equal(segments.begin(), segments.end(), o.segments.begin(), o.segments.end(),
                                         [](const TranscriptSegment &a, const TranscriptSegment &b) {
                                             return a.id == b.id && a.text == b.text && a.start == b.start &&
                                                    a.end == b.end && a.turn == b.turn && a.isFinal == b.isFinal;
                                         });
    return id == o.id && title == o.title && createdAt == o.createdAt && duration == o.duration && source == o.source &&
           engine == o.engine && locale == o.locale && sameSegments && speakerNames == o.speakerNames &&
           summary == o.summary && memoryEntryIds == o.memoryEntryIds && knowledgeBaseId == o.knowledgeBaseId &&
           knowledgeSourceName == o.knowledgeSourceName;
}

// Turns count from 0 but are shown from 1: turn 0 without a name gives "Speaker 1".
QString MeetingRecord::speakerName(int turn) const {
    const auto it = speakerNames.find(turn);
    if (it != speakerNames.end()) return it->second;
    return QStringLiteral("Speaker ") + QString::number(turn + 1);
}

QString MeetingRecord::clock(double seconds) {
    // Rounded before the split, so a carry reaches the minutes and hours: 59.6 becomes 60 and
    // shows as 1:00, and 3599.5 becomes 3600 and shows as 1:00:00.
    const qint64 s = qint64(std::round(seconds));
    if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString MeetingRecord::transcriptText() const {
    QStringList lines;
    for (const TranscriptSegment &s : segments)
        if (s.isFinal) lines << QStringLiteral("[") + clock(s.start) + QStringLiteral("] ") + speakerName(s.turn) +
                                    QStringLiteral(": ") + s.text;
    return lines.join(QLatin1Char('\n'));
}

// These words are part of the stored format; changing one makes records saved with it undecodable.
QString MeetingRecord::rawValue(Source source) {
    switch (source) {
    case Source::microphone: return QStringLiteral("microphone");
    case Source::systemAudio: return QStringLiteral("systemAudio");
    case Source::both: return QStringLiteral("both");
    }
    return {};
}

std::optional<MeetingRecord::Source> MeetingRecord::sourceFromRaw(const QString &raw) {
    // Searches through rawValue(), so both directions share one spelling. A new source must be
    // added to this list too, or its records would not decode.
    for (Source s : {Source::microphone, Source::systemAudio, Source::both})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::optional<QByteArray> MeetingRecord::encoded() const {
    // JSON has no NaN or infinity, so such a duration, start or end refuses the whole record.
    if (!finite(duration)) return std::nullopt;
    Json segs = Json::array();
    for (const TranscriptSegment &s : segments) {
        if (!finite(s.start) || !finite(s.end)) return std::nullopt;
        segs.push_back(encodeSegment(s));
    }
    Json names = Json::object();
    // JSON keys are strings, so turn 1 is stored under "1" and decode() parses it back.
    for (const auto &[turn, name] : speakerNames) names[std::to_string(turn)] = name.toStdString();
    Json j{{"id", id.toStdString()},
           {"title", title.toStdString()},
           {"createdAt", isoSeconds(createdAt).toStdString()},
           {"duration", duration},
           {"source", rawValue(source).toStdString()},
           {"engine", engine.toStdString()},
           {"locale", locale.toStdString()},
           {"segments", std::move(segs)},
           {"speakerNames", std::move(names)},
           {"memoryEntryIds", strings(memoryEntryIds)}};
    if (summary) j["summary"] = encodeSummary(*summary);
    if (knowledgeBaseId) j["knowledgeBaseId"] = knowledgeBaseId->toStdString();
    if (knowledgeSourceName) j["knowledgeSourceName"] = knowledgeSourceName->toStdString();
    return QByteArray::fromStdString(text::writeCompactJson(j));
}

std::optional<MeetingRecord> MeetingRecord::decode(const QByteArray &json) {
    const auto parsed = text::readJson(std::string_view(json.constData(), size_t(json.size())));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json &j = *parsed;
    try {
        MeetingRecord r;
        r.id = readString(j, "id");
        r.title = readString(j, "title");
        r.createdAt = readDate(required(j, "createdAt"));
        r.duration = readNumber(j, "duration");
        const auto source = sourceFromRaw(readString(j, "source"));
        if (!source) return std::nullopt;
        r.source = *source;
        r.engine = readString(j, "engine");
        r.locale = readString(j, "locale");
        for (const Json &s : readArray(j, "segments")) r.segments.push_back(decodeSegment(s));
        const Json &names = required(j, "speakerNames");
        if (!names.is_object()) return std::nullopt;
        // At most nine digits, so toInt() cannot overflow: 999999999 still fits an int. "1" and
        // "01" both pass and name the same turn, where the later one wins.
        static const QRegularExpression integer(QStringLiteral("^-?\\d{1,9}$"));
        for (auto it = names.begin(); it != names.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (!integer.match(key).hasMatch() || !it.value().is_string()) return std::nullopt;
            r.speakerNames[key.toInt()] = QString::fromStdString(it.value().get<std::string>());
        }
        // No summary is fine, but one that is present and malformed fails the record.
        if (!absent(j, "summary")) r.summary = decodeSummary(required(j, "summary"));
        r.memoryEntryIds = readStrings(j, "memoryEntryIds");
        r.knowledgeBaseId = readOptionalString(j, "knowledgeBaseId");
        r.knowledgeSourceName = readOptionalString(j, "knowledgeSourceName");
        return r;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::vector<TranscriptSegment> TurnSegmenter::assignTurns(std::vector<TranscriptSegment> segments, double pause) {
    // Stable, so segments with the same start keep the order they came in.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.start < b.start; });
    if (segments.empty()) return segments;
    int turn = 0;
    segments.front().turn = 0;
    double lastEnd = segments.front().end;
    for (size_t i = 1; i < segments.size(); ++i) {
        // Overlapping segments give a negative gap and, with a positive pause, stay in the same
        // turn.
        if (segments[i].start - lastEnd >= pause) turn = 1 - turn;
        segments[i].turn = turn;
        // The next gap counts from this segment's end, even if an earlier one ended later.
        lastEnd = segments[i].end;
    }
    return segments;
}

}  // namespace pellix::meetings
