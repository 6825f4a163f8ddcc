/*
 * Turns the sync state into JSON text and back, and does the same for the clock's "l:c" pair.
 * Reading is all or nothing: the helpers at the top throw on a bad member, fromText catches that,
 * and the caller gets a whole state or nothing. Writer and reader share their member names as
 * plain string literals, so a renamed key has to change in both. The clock functions stand apart
 * from the JSON and report bad input through an empty optional instead of an exception.
 */
#include "worksync/worksyncstate.h"

#include "text/json.h"

#include <charconv>

namespace pellix::worksync {

using text::Json;

namespace {

// Throws (caught below) when a required member is missing or of another type.
QString requiredString(const Json &o, const char *key) {
    // A missing key makes at() throw the JSON library's own exception, while a wrong type throws
    // invalid_argument below. Both derive from std::exception, so the one catch in fromText covers
    // them.
    const Json &v = o.at(key);
    if (!v.is_string()) throw std::invalid_argument(key);
    return QString::fromStdString(v.get<std::string>());
}
std::int64_t requiredInt(const Json &o, const char *key) {
    const Json &v = o.at(key);
    // A number written with a fraction, such as 3.0, is stored as floating point and is refused
    // here, not rounded.
    if (!v.is_number_integer()) throw std::invalid_argument(key);
    return v.get<std::int64_t>();
}
bool requiredBool(const Json &o, const char *key) {
    const Json &v = o.at(key);
    if (!v.is_boolean()) throw std::invalid_argument(key);
    return v.get<bool>();
}
// A missing member and an explicit null both read as no value. A member of another type still
// throws, so damage is not mistaken for absence.
std::optional<QString> optionalString(const Json &o, const char *key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(key);
    return QString::fromStdString(it->get<std::string>());
}
// The flag picks the expected container: true for an object, false for an array. The result refers
// into the parsed document, so it is valid while that document lives.
const Json &requiredOfKind(const Json &o, const char *key, bool object) {
    const Json &v = o.at(key);
    if (object ? !v.is_object() : !v.is_array()) throw std::invalid_argument(key);
    return v;
}

// Takes "7", "+7" and "-7"; refuses "", "-", "7 " and "0x7".
std::optional<std::int64_t> parseDecimal(const QString &part) {
    std::string s = part.toStdString();
    if (s.empty()) return std::nullopt;
    std::size_t start = 0;
    bool negative = false;
    // from_chars accepts a leading minus but not a plus, so the sign is taken off here and only a
    // minus is put back.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        start = 1;
    }
    if (start == s.size()) return std::nullopt;
    for (std::size_t i = start; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Read with the sign in place so the most negative value fits.
    std::string digits = (negative ? "-" : "") + s.substr(start);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An out-of-range number comes back as an error code, so 9223372036854775808 gives nothing
    // instead of wrapping.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

// An absent cursor, node or etag is left out, which reads back as no value. The four containers
// are written even when empty, because fromText refuses a text that lacks one.
QString WorkSyncState::toText() const {
    Json j = Json::object();
    if (cursor) j["cursor"] = *cursor;
    if (node) j["node"] = *node;
    Json recs = Json::object();
    for (const auto &[id, r] : records) {
        Json e = {{"hlc", r.hlc}, {"keyId", r.keyId}, {"hash", r.hash}, {"updatedAt", r.updatedAt},
                  {"terminal", r.terminal}, {"lastWriteMs", r.lastWriteMs}};
        if (r.etag) e["etag"] = *r.etag;
        recs[id.toStdString()] = std::move(e);
    }
    j["records"] = std::move(recs);
    Json seenJ = Json::object();
    for (const auto &[id, h] : seen) seenJ[id.toStdString()] = h;
    j["seen"] = std::move(seenJ);
    Json pend = Json::array();
    for (const auto &p : pending)
        pend.push_back({{"id", p.id}, {"runId", p.runId}, {"stepN", p.stepN}, {"decision", p.decision},
                        {"digest", p.digest}, {"at", p.at}});
    j["pending"] = std::move(pend);
    Json ans = Json::array();
    for (const QString &a : answered) ans.push_back(a);
    j["answered"] = std::move(ans);
    return QString::fromStdString(j.dump());
}

// One bad entry discards the whole state, since a partly read one would look complete to the
// caller.
std::optional<WorkSyncState> WorkSyncState::fromText(const QString &text) {
    const auto parsed = text::parseJson(text.toUtf8());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    try {
        const Json &j = *parsed;
        WorkSyncState s;
        s.cursor = optionalString(j, "cursor");
        s.node = optionalString(j, "node");
        for (const auto &[id, e] : requiredOfKind(j, "records", true).items()) {
            if (!e.is_object()) return std::nullopt;
            // These values are matched to the struct by position, so they must follow its
            // declaration order. Swapping two of the strings would still compile and would mix up
            // their meaning.
            s.records[QString::fromStdString(id)] =
                WorkSyncRecordState{optionalString(e, "etag"), requiredString(e, "hlc"),     requiredString(e, "keyId"),
                                    requiredString(e, "hash"), requiredInt(e, "updatedAt"), requiredBool(e, "terminal"),
                                    requiredInt(e, "lastWriteMs")};
        }
        for (const auto &[id, h] : requiredOfKind(j, "seen", true).items()) {
            if (!h.is_string()) return std::nullopt;
            s.seen[QString::fromStdString(id)] = QString::fromStdString(h.get<std::string>());
        }
        for (const Json &p : requiredOfKind(j, "pending", false)) {
            if (!p.is_object()) return std::nullopt;
            // Filled by position as well, in the order WorkSyncPendingDecision declares its
            // fields.
            s.pending.push_back({requiredString(p, "id"), requiredString(p, "runId"), requiredInt(p, "stepN"),
                                 requiredString(p, "decision"), requiredString(p, "digest"), requiredInt(p, "at")});
        }
        for (const Json &a : requiredOfKind(j, "answered", false)) {
            if (!a.is_string()) return std::nullopt;
            s.answered.push_back(QString::fromStdString(a.get<std::string>()));
        }
        return s;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

namespace WorkSyncClockText {

QString format(std::int64_t l, std::int64_t c) { return QString::number(l) + QLatin1Char(':') + QString::number(c); }

// Splits at the first colon: "12:3" gives 12 and 3, while "1:2:3" fails because "2:3" is not a
// number.
std::optional<std::pair<std::int64_t, std::int64_t>> parse(const QString &text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    const auto l = parseDecimal(text.left(colon));
    const auto c = parseDecimal(text.mid(colon + 1));
    if (!l || !c) return std::nullopt;
    return std::pair{*l, *c};
}

}  // namespace WorkSyncClockText

}  // namespace pellix::worksync
