/*
 * Holds the report's data rules: enum names and depth limits, source identity and numbering, the
 * readable Markdown document, and the JSON form with its strict reader. The rawValue and FromRaw
 * pairs are the spelling used in the file, so changing one makes reports already written
 * unreadable. SourceLedger::add relies on sourceKey to give each address one number, which the [n]
 * marks in the texts refer to. Encoding writes each required key and skips unset optionals;
 * decoding mirrors that, with small helpers that throw Failed and decodeReport turning it into an
 * error value.
 */
#include "research/researchreport.h"

#include "text/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QTimeZone>

#include <limits>

namespace pellix::research {

using text::Json;

QString rawValue(ResearchSource::Origin origin) {
    return origin == ResearchSource::Origin::web ? QStringLiteral("web") : QStringLiteral("knowledgeBase");
}

// The comparison is case-sensitive and has no fallback; while decoding, an unknown name fails the
// report through enumValue.
std::optional<ResearchSource::Origin> originFromRaw(const QString &raw) {
    if (raw == u"web") return ResearchSource::Origin::web;
    if (raw == u"knowledgeBase") return ResearchSource::Origin::knowledgeBase;
    return std::nullopt;
}

// The second name is "local" here but "knowledgeBase" for a source's origin; the two are not
// interchangeable in the file.
QString rawValue(ResearchReport::Mode mode) {
    return mode == ResearchReport::Mode::web ? QStringLiteral("web") : QStringLiteral("local");
}

std::optional<ResearchReport::Mode> modeFromRaw(const QString &raw) {
    if (raw == u"web") return ResearchReport::Mode::web;
    if (raw == u"local") return ResearchReport::Mode::local;
    return std::nullopt;
}

QString rawValue(ResearchReport::Depth depth) {
    switch (depth) {
    case ResearchReport::Depth::quick: return QStringLiteral("quick");
    case ResearchReport::Depth::standard: return QStringLiteral("standard");
    case ResearchReport::Depth::thorough: return QStringLiteral("thorough");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

// Searches the names given by rawValue, so the two directions cannot drift apart. A new depth must
// be added to allDepths as well, or its name is rejected here.
std::optional<ResearchReport::Depth> depthFromRaw(const QString &raw) {
    for (auto d : allDepths())
        if (rawValue(d) == raw) return d;
    return std::nullopt;
}

QList<ResearchReport::Depth> allDepths() {
    return {ResearchReport::Depth::quick, ResearchReport::Depth::standard, ResearchReport::Depth::thorough};
}

QString depthLabel(ResearchReport::Depth depth) {
    switch (depth) {
    case ResearchReport::Depth::quick: return QStringLiteral("Quick");
    case ResearchReport::Depth::standard: return QStringLiteral("Standard");
    case ResearchReport::Depth::thorough: return QStringLiteral("Thorough");
    }
    return {};
}

// The upper limit readPlan applies to the model's list: at quick depth, a reply with 6
// sub-questions is cut to its first 3.
int depthSubQuestions(ResearchReport::Depth depth) {
    switch (depth) {
    case ResearchReport::Depth::quick: return 3;
    case ResearchReport::Depth::standard: return 5;
    case ResearchReport::Depth::thorough: return 8;
    }
    return 0;
}

// Computed from the enumerator's position: quick is 0 and gives 2, standard 3, thorough 4.
// Reordering the enum or inserting a depth changes these numbers silently.
int depthSourcesPerSubQuestion(ResearchReport::Depth depth) { return static_cast<int>(depth) + 2; }

// A limit for the whole run, which can be lower than the sub-questions times their sources: quick
// 3 x 2 = 6 just fits, standard 5 x 3 = 15 is held to 12, and thorough 8 x 4 = 32 to 24.
int depthMaxSources(ResearchReport::Depth depth) {
    switch (depth) {
    case ResearchReport::Depth::quick: return 6;
    case ResearchReport::Depth::standard: return 12;
    case ResearchReport::Depth::thorough: return 24;
    }
    return 0;
}

std::optional<QUrl> ResearchSource::url() const {
    if (origin != Origin::web) return std::nullopt;
    // Strict parsing rejects a malformed address, where the default tolerant mode would try to
    // repair it.
    QUrl u(locator, QUrl::StrictMode);
    if (!u.isValid() || u.isEmpty()) return std::nullopt;
    return u;
}

// The key is for comparing only; sources keep and show the locator as it was found. Changing these
// steps changes which sources count as the same, both within a ledger and between two runs.
QString sourceKey(const QString &locator) {
    // Canonically equal spellings (a precomposed letter, or the letter and its accent) are one key.
    QString key = locator.toLower().trimmed().normalized(QString::NormalizationForm_C);
    if (key.endsWith(u'/')) key.chop(1);
    key.replace(QStringLiteral("http://"), QStringLiteral("https://"));
    key.replace(QStringLiteral("https://www."), QStringLiteral("https://"));
    if (const qsizetype hash = key.indexOf(u'#'); hash >= 0) key.truncate(hash);
    return key;
}

// On a repeat, the title, excerpt, origin and retrieval time of the first sighting stay; the new
// ones are ignored.
std::int64_t SourceLedger::add(ResearchSource::Origin origin, const QString &locator, const QString &title,
                               const QString &excerpt, std::int64_t subQuestion) {
    const QString key = sourceKey(locator);
    for (ResearchSource &s : sources) {
        if (sourceKey(s.locator) != key) continue;
        // The same sub-question can meet a source more than once, but is noted only once.
        if (!s.subQuestionIndexes.contains(subQuestion)) s.subQuestionIndexes.append(subQuestion);
        return s.id;
    }
    ResearchSource s;
    // With three sources listed the next gets 4. This stays unique only while entries are never
    // removed, since the number comes from the list's size.
    s.id = sources.size() + 1;
    s.origin = origin;
    s.locator = locator;
    s.title = title;
    s.excerpt = excerpt;
    s.retrievedAt = QDateTime::currentDateTimeUtc();
    s.subQuestionIndexes = {subQuestion};
    sources.append(s);
    return s.id;
}

// Searches by id rather than indexing with id - 1, because a decoded ledger keeps whatever ids its
// file holds. The result is a copy, so changing it leaves the ledger as it was.
std::optional<ResearchSource> SourceLedger::source(std::int64_t id) const {
    for (const ResearchSource &s : sources)
        if (s.id == id) return s;
    return std::nullopt;
}

QSet<std::int64_t> SourceLedger::ids() const {
    QSet<std::int64_t> out;
    for (const ResearchSource &s : sources) out.insert(s.id);
    return out;
}

QString ResearchReport::fullMarkdown() const {
    const QLocale locale;
    // createdAt is kept in UTC and shown in the reader's zone and locale, so the same report can
    // give different text on two machines.
    const QDateTime local = createdAt.toLocalTime();
    const QString when = locale.toString(local.date(), QLocale::LongFormat) + u' ' +
                         locale.toString(local.time(), QLocale::ShortFormat);
    const QString dot = QStringLiteral(" \u00B7 ");
    QString doc = QStringLiteral("# ") + question + QStringLiteral("\n\n_") + when + dot +
                  (mode == Mode::web ? QStringLiteral("web") : QStringLiteral("my files")) + dot + depthLabel(depth) +
                  dot + providerId + dot + model + QStringLiteral("_\n\n") + markdown;
    // This section appears only when there are claims to list, whereas the Sources heading below
    // is written even for an empty ledger.
    if (!unverifiedClaims.isEmpty()) {
        doc += QStringLiteral("\n\n## What I could not verify\n\n");
        QStringList lines;
        for (const QString &claim : unverifiedClaims) lines.append(QStringLiteral("- ") + claim);
        doc += lines.join(u'\n');
    }
    doc += QStringLiteral("\n\n## Sources\n\n");
    QStringList lines;
    for (const ResearchSource &s : ledger.sources)
        lines.append(u'[' + QString::number(s.id) + QStringLiteral("] ") + (s.title.isEmpty() ? s.locator : s.title) +
                     QStringLiteral(" \u2014 ") + s.locator);
    doc += lines.join(u'\n');
    // Set only on a report that was compared with an earlier one.
    if (diffSummary) doc += QStringLiteral("\n\n## Compared with the previous run\n\n") + *diffSummary;
    return doc;
}

// Fractions of a second are cut, not rounded: 12:30:45.900 is written as 12:30:45. A report with
// milliseconds in its times therefore does not compare equal to its own decoded copy.
QString formatReportDate(const QDateTime &dt) {
    QDateTime utc = dt.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

// Reads more than formatReportDate writes: milliseconds and zone offsets are accepted, and the
// result is turned into UTC, so 12:00:00+02:00 becomes 10:00:00Z.
std::optional<QDateTime> parseReportDate(const QString &text) {
    const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A date-time without a zone is not one this format writes.
    if (!dt.isValid() || dt.timeSpec() == Qt::LocalTime) return std::nullopt;
    return dt.toUTC();
}

namespace {

// Starting from an explicit array makes an empty list come out as []. A default Json would be
// null, which the reader treats as a missing key.
Json strings(const QStringList &list) {
    Json out = Json::array();
    for (const QString &s : list) out.push_back(s);
    return out;
}

Json ints(const QList<std::int64_t> &list) {
    Json out = Json::array();
    for (std::int64_t v : list) out.push_back(v);
    return out;
}

// Decoding: one failure anywhere fails the whole report. Qt's reader makes QStrings straight from
// the bytes, which keeps a folder of reports quick to load.
struct Failed {
    QString reason;
};

// The base of the required reads: a null value counts as missing, and a parent that is not an
// object fails here too. The key is repeated in the message, so the reason names the field.
QJsonValue member(const QJsonValue &object, const char *key) {
    if (!object.isObject()) throw Failed{QStringLiteral("not an object")};
    const QJsonValue v = object.toObject().value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) throw Failed{QStringLiteral("missing \"%1\"").arg(QLatin1String(key))};
    return v;
}

QString stringValue(const QJsonValue &v, const char *key) {
    if (!v.isString()) throw Failed{QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key))};
    return v.toString();
}

QString string(const QJsonValue &object, const char *key) { return stringValue(member(object, key), key); }

// Absent and null both mean unset, but a present value of another type still fails the report
// instead of being dropped.
std::optional<QString> optionalString(const QJsonValue &object, const char *key) {
    const QJsonValue v = object.toObject().value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return stringValue(v, key);
}

// The type is checked first because toInteger would quietly return 0 for a value that is not an
// integer. 3 passes; 2.5 and "3" fail.
std::int64_t intValue(const QJsonValue &v, const char *key) {
    // The reader keeps a number written without fraction or exponent as an integer.
    if (v.isDouble() && v.toVariant().typeId() == QMetaType::LongLong) return v.toInteger();
    throw Failed{QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key))};
}

QJsonArray array(const QJsonValue &object, const char *key) {
    const QJsonValue v = member(object, key);
    if (!v.isArray()) throw Failed{QStringLiteral("\"%1\" is not an array").arg(QLatin1String(key))};
    return v.toArray();
}

// One entry of the wrong type fails the list, and with it the report; the message carries the
// list's key, not the entry's position.
QStringList stringList(const QJsonValue &object, const char *key) {
    QStringList out;
    for (const QJsonValue &v : array(object, key)) out.append(stringValue(v, key));
    return out;
}

QList<std::int64_t> intList(const QJsonValue &object, const char *key) {
    QList<std::int64_t> out;
    for (const QJsonValue &v : array(object, key)) out.append(intValue(v, key));
    return out;
}

QDateTime date(const QJsonValue &object, const char *key) {
    const auto dt = parseReportDate(string(object, key));
    if (!dt) throw Failed{QStringLiteral("\"%1\" is not a date-time").arg(QLatin1String(key))};
    return *dt;
}

// fromRaw is one of the FromRaw functions above; its empty result becomes a failure, so an unknown
// name never turns into a default.
template <class T>
T enumValue(const QJsonValue &object, const char *key, std::optional<T> (*fromRaw)(const QString &)) {
    const auto v = fromRaw(string(object, key));
    if (!v) throw Failed{QStringLiteral("\"%1\" holds an unknown value").arg(QLatin1String(key))};
    return *v;
}

}  // namespace

// A key written here without a condition is one the decoder can demand. When adding a field, read
// it as optional, or files that lack it will no longer load.
std::string encodeReport(const ResearchReport &r) {
    Json sources = Json::array();
    // Sources are written in ledger order with their ids, which the citation marks in the stored
    // texts depend on.
    for (const ResearchSource &s : r.ledger.sources)
        sources.push_back({{"excerpt", s.excerpt},
                           {"id", s.id},
                           {"locator", s.locator},
                           {"origin", rawValue(s.origin)},
                           {"retrievedAt", formatReportDate(s.retrievedAt)},
                           {"subQuestionIndexes", ints(s.subQuestionIndexes)},
                           {"title", s.title}});
    Json findings = Json::array();
    for (const ResearchFinding &f : r.findings)
        findings.push_back({{"citedSourceIds", ints(f.citedSourceIds)}, {"subQuestion", f.subQuestion}, {"text", f.text}});
    Json o = {{"cancelled", r.cancelled},
              {"completionCalls", r.completionCalls},
              {"createdAt", formatReportDate(r.createdAt)},
              {"depth", rawValue(r.depth)},
              {"findings", findings},
              {"id", r.id},
              {"knowledgeBaseIds", strings(r.knowledgeBaseIds)},
              {"ledger", {{"sources", sources}}},
              {"markdown", r.markdown},
              {"mode", rawValue(r.mode)},
              {"model", r.model},
              {"providerId", r.providerId},
              {"question", r.question},
              {"subQuestions", strings(r.subQuestions)},
              {"unverifiedClaims", strings(r.unverifiedClaims)}};
    // Unset optionals leave no key at all, which optionalString reads back as unset.
    if (r.comparedToReportId) o["comparedToReportId"] = *r.comparedToReportId;
    if (r.diffSummary) o["diffSummary"] = *r.diffSummary;
    if (r.error) o["error"] = *r.error;
    if (r.knowledgeBaseId) o["knowledgeBaseId"] = *r.knowledgeBaseId;
    if (r.knowledgeSourceName) o["knowledgeSourceName"] = *r.knowledgeSourceName;
    return text::writeCompactJson(o);
}

std::expected<ResearchReport, QString> decodeReport(std::string_view bytes) {
    // Qt sizes are signed, so a larger length would not survive the conversion below.
    if (bytes.size() > std::size_t(std::numeric_limits<qsizetype>::max())) return std::unexpected(QStringLiteral("too large"));
    QJsonParseError parsed;
    // fromRawData does not copy, so the caller's bytes must stay valid while the parser reads
    // them; the decoded report holds its own strings.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), &parsed);
    if (parsed.error != QJsonParseError::NoError) return std::unexpected(parsed.errorString());
    if (!document.isObject()) return std::unexpected(QStringLiteral("not an object"));
    try {
        // Wrapped as a QJsonValue so that the same helpers serve the top level and the nested
        // objects.
        const QJsonValue o(document.object());
        ResearchReport r;
        r.cancelled = [&] {
            const QJsonValue v = member(o, "cancelled");
            if (!v.isBool()) throw Failed{QStringLiteral("\"cancelled\" is not a boolean")};
            return v.toBool();
        }();
        r.comparedToReportId = optionalString(o, "comparedToReportId");
        r.completionCalls = intValue(member(o, "completionCalls"), "completionCalls");
        r.createdAt = date(o, "createdAt");
        r.depth = enumValue<ResearchReport::Depth>(o, "depth", depthFromRaw);
        r.diffSummary = optionalString(o, "diffSummary");
        r.error = optionalString(o, "error");
        // The values are matched to ResearchFinding's members by position. The first two are both
        // strings, so swapping them, or reordering the struct, would still compile.
        for (const QJsonValue &f : array(o, "findings"))
            r.findings.append({string(f, "subQuestion"), string(f, "text"), intList(f, "citedSourceIds")});
        r.id = string(o, "id");
        r.knowledgeBaseId = optionalString(o, "knowledgeBaseId");
        r.knowledgeBaseIds = stringList(o, "knowledgeBaseIds");
        r.knowledgeSourceName = optionalString(o, "knowledgeSourceName");
        // Sources are appended directly, not through add, which would renumber them, merge equal
        // keys and stamp a new retrieval time.
        for (const QJsonValue &s : array(member(o, "ledger"), "sources")) {
            ResearchSource source;
            source.excerpt = string(s, "excerpt");
            source.id = intValue(member(s, "id"), "id");
            source.locator = string(s, "locator");
            source.origin = enumValue<ResearchSource::Origin>(s, "origin", originFromRaw);
            source.retrievedAt = date(s, "retrievedAt");
            source.subQuestionIndexes = intList(s, "subQuestionIndexes");
            source.title = string(s, "title");
            r.ledger.sources.append(source);
        }
        r.markdown = string(o, "markdown");
        r.mode = enumValue<ResearchReport::Mode>(o, "mode", modeFromRaw);
        r.model = string(o, "model");
        r.providerId = string(o, "providerId");
        r.question = string(o, "question");
        r.subQuestions = stringList(o, "subQuestions");
        r.unverifiedClaims = stringList(o, "unverifiedClaims");
        return r;
    } catch (const Failed &f) {
        // Only Failed is caught, so the half-filled report is discarded and the caller gets the
        // first reason met. Other exceptions, such as a failed allocation, pass through.
        return std::unexpected(f.reason);
    }
}

}  // namespace pellix::research
