/*
 * Writes a discussion report as one JSON object and reads it back. Writing fills an ordered
 * object, so the keys keep the order in which they are assigned. Reading is all or nothing: the
 * top-level keys and the date are checked before the lists are walked, and the first bad element
 * discards the whole report. The time travels as UTC text in whole seconds, so a fraction of a
 * second does not survive a round trip.
 */
#include "discussion/discussionreport.h"

#include "text/json.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace pellix::discussion {

namespace {

using Json = text::Json;
using Ordered = text::OrderedJson;

std::string utf8(const QString &s) { return s.toStdString(); }

// Rounds down with floor, also before 1970, where a plain duration_cast would round towards zero:
// 1.9 s gives 1 s and -0.5 s gives -1 s. The format string writes no zone, so the Z is added by
// hand to a time already in UTC.
QString isoSeconds(store::Date when) {
    const auto ms = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(ms).count(), QTimeZone::utc())
               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           u'Z';
}

// An internet date-time with whole seconds and a zone ("Z" or "+hh:mm").
std::optional<store::Date> fromIsoSeconds(const QString &text) {
    // Stricter than Qt::ISODate, which would also take a bare date or a time without a zone.
    // "2025-03-14T09:26:53.5Z" fails here because of its fraction.
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks digits, not ranges: month 13 passes it and is refused here.
    if (!parsed.isValid()) return std::nullopt;
    return store::Date(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
}

// A missing key and a value of another type both give nothing; an empty string is a valid value.
std::optional<QString> text(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The pointer leads into the given object and is valid only while that object lives unchanged.
const Json *array(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::optional<QString> DiscussionReport::toJSON() const {
    Ordered j = Ordered::object();
    j["executiveSummary"] = utf8(executiveSummary);
    // Each list is set to an array before it is filled, so an empty one is written as [] and
    // fromJSON still finds its key.
    j["keyPoints"] = Ordered::array();
    for (const auto &k : keyPoints) j["keyPoints"].push_back(Ordered{{"point", utf8(k.point)}, {"raisedBy", utf8(k.raisedBy)}});
    j["decisions"] = Ordered::array();
    for (const auto &d : decisions) j["decisions"].push_back(utf8(d));
    j["actionItems"] = Ordered::array();
    for (const auto &a : actionItems) j["actionItems"].push_back(Ordered{{"item", utf8(a.item)}, {"assignee", utf8(a.assignee)}});
    j["agentContributions"] = Ordered::array();
    for (const auto &c : agentContributions)
        j["agentContributions"].push_back(
            Ordered{{"agentName", utf8(c.agentName)}, {"summary", utf8(c.summary)}, {"messageCount", c.messageCount}});
    j["generatedAt"] = utf8(isoSeconds(generatedAt));
    // dump() throws on text that is not valid UTF-8; the caller gets nothing instead of the
    // exception.
    try {
        return QString::fromStdString(j.dump());
    } catch (const Ordered::exception &) {
        return std::nullopt;
    }
}

std::optional<DiscussionReport> DiscussionReport::fromJSON(const QString &json) {
    const QByteArray bytes = json.toUtf8();
    const auto parsed = text::readJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json &j = *parsed;
    DiscussionReport report;
    const auto summary = text(j, "executiveSummary");
    const auto when = text(j, "generatedAt");
    const Json *points = array(j, "keyPoints"), *decisions = array(j, "decisions"), *actions = array(j, "actionItems"),
               *contributions = array(j, "agentContributions");
    if (!summary || !when || !points || !decisions || !actions || !contributions) return std::nullopt;
    const auto date = fromIsoSeconds(*when);
    if (!date) return std::nullopt;
    report.executiveSummary = *summary;
    report.generatedAt = *date;
    for (const Json &p : *points) {
        if (!p.is_object()) return std::nullopt;
        auto point = text(p, "point"), by = text(p, "raisedBy");
        if (!point || !by) return std::nullopt;
        report.keyPoints.append({*point, *by});
    }
    for (const Json &d : *decisions) {
        if (!d.is_string()) return std::nullopt;
        report.decisions.append(QString::fromStdString(d.get<std::string>()));
    }
    for (const Json &a : *actions) {
        if (!a.is_object()) return std::nullopt;
        auto item = text(a, "item"), assignee = text(a, "assignee");
        if (!item || !assignee) return std::nullopt;
        report.actionItems.append({*item, *assignee});
    }
    for (const Json &c : *contributions) {
        if (!c.is_object()) return std::nullopt;
        auto name = text(c, "agentName"), summaryText = text(c, "summary");
        const auto count = c.find("messageCount");
        // A count written as 5.0 is a floating-point number in JSON terms and is refused.
        if (!name || !summaryText || count == c.end() || !count->is_number_integer()) return std::nullopt;
        // The parser holds non-negative integers as unsigned 64-bit values. One above INT64_MAX,
        // such as 9223372036854775808, would turn negative in the qint64 conversion below.
        if (count->is_number_unsigned() && count->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        report.agentContributions.append({*name, *summaryText, count->get<qint64>()});
    }
    return report;
}

}  // namespace pellix::discussion
