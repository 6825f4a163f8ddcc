/*
 * Keeps, compares and serialises the history of a record version: a map from writer to the highest
 * write it includes, and a short list of unsealed deletion stamps. Reading from JSON ends in
 * readAny, and json is its counterpart. against compares two histories entry by entry; joined,
 * writtenBy and overUnsealed build new versions from old ones and leave their operands unchanged.
 * Entries starting with "~" share the map with the writers but stand for deletions.
 */
#include "sync/syncversion.h"

#include <algorithm>

namespace pellix::sync {

namespace {

constexpr const char *stampKey = "hlc";
constexpr const char *writesKey = "writes";
constexpr const char *unsealedKey = "unsealed";
// Entries as whole stamps; a member without it counts milliseconds (an earlier build's).
constexpr const char *formatKey = "v";
// json writes this number, and readAny takes entries as whole stamps when it finds this or a
// higher one.
constexpr std::int64_t format = 2;
// A version names few writers; a member listing more than this is not one this build wrote.
constexpr std::size_t maxWriters = 256;
// The stamps of unsealed deletions a version lists; the newest are kept.
constexpr std::size_t maxUnsealed = 32;
// No node's name begins so: a node is its platform, "-" and hex digits.
constexpr char unsealedPrefix = '~';
// Milliseconds of an earlier build's entry stand below this; a whole stamp of this century above.
constexpr std::int64_t packedFloor = 1'000'000'000'000'000;

// A std::set of strings is sorted, so begin() is the smallest stamp; of 40 stamps the 8 smallest
// are dropped.
std::set<QString> newestUnsealed(std::set<QString> stamps) {
    // Stamps order as text; the oldest go first.
    while (stamps.size() > maxUnsealed) stamps.erase(stamps.begin());
    return stamps;
}

}  // namespace

// The list is trimmed here, so a version built from a joined or extended list also stays within
// maxUnsealed.
SyncVersion::SyncVersion(QString stamp, std::map<QString, std::int64_t> writes, std::set<QString> unsealed)
    : m_stamp(std::move(stamp)), m_writes(std::move(writes)), m_unsealed(newestUnsealed(std::move(unsealed))) {}

// Clamping the counter below counterSpan keeps it from spilling into the milliseconds: the last
// write of millisecond 4 packs to 5 * counterSpan - 1, just under the first of millisecond 5.
// Negative milliseconds count as 0.
std::int64_t SyncVersion::packed(const Hlc &stamp) {
    return std::max<std::int64_t>(stamp.ms, 0) * counterSpan + std::clamp<std::int64_t>(stamp.counter, 0, counterSpan - 1);
}

// The strict reading: a member that describes another stamp is dropped, where readServed would
// build on it.
std::optional<SyncVersion> SyncVersion::read(const text::SyncJSON::Object &members, const QString &stamp) {
    auto version = readAny(members);
    if (!version || version->m_stamp != stamp) return std::nullopt;
    return version;
}

std::optional<SyncVersion> SyncVersion::read(const std::optional<QString> &kept, const QString &stamp) {
    // A plain text search spares the JSON parse for fields that cannot hold the member.
    if (!kept || !kept->contains(QLatin1String(member))) return std::nullopt;
    const auto parsed = text::SyncJSON::parse(*kept);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return read(parsed->asObject(), stamp);
}

std::optional<SyncVersion> SyncVersion::readServed(const text::SyncJSON::Object &members, const Hlc &stamp) {
    auto version = readAny(members);
    if (!version) return std::nullopt;
    const QString own = stamp.encode();
    if (version->m_stamp == own) return version;
    // Its writer's entry moves past the one the member names, even where that writer's clock
    // went back since (an older build writing again over what it wrote before).
    return version->writtenBy(stamp.node, stamp);
}

// Strict about the stamp and the writes: one bad entry rejects the whole member, since a history
// with gaps would compare wrongly. The unsealed list is looser: a value that is no array is
// ignored, and items that are not strings are skipped.
std::optional<SyncVersion> SyncVersion::readAny(const text::SyncJSON::Object &members) {
    const auto found = members.find(member);
    if (found == members.end() || !found->second.isObject()) return std::nullopt;
    const auto &object = found->second.asObject();
    const auto at = object.find(stampKey);
    const auto writes = object.find(writesKey);
    if (at == object.end() || at->second.kind() != text::SyncJSON::Kind::string || writes == object.end() ||
        !writes->second.isObject())
        return std::nullopt;
    const auto said = object.find(formatKey);
    // A missing format number counts as the older format, so small entries are converted below.
    const bool wholeStamps = said != object.end() && said->second.kind() == text::SyncJSON::Kind::integer && said->second.asInt() >= format;
    const auto &entries = writes->second.asObject();
    if (entries.size() > maxWriters) return std::nullopt;
    std::map<QString, std::int64_t> out;
    for (const auto &[node, n] : entries) {
        // Entries start at 1, because a writer that is absent from the map already stands for no
        // write.
        if (node.empty() || n.kind() != text::SyncJSON::Kind::integer || n.asInt() < 1) return std::nullopt;
        // For an old entry of 5 milliseconds the result is 5 * counterSpan + counterSpan - 1, the
        // highest stamp in that millisecond. Entries beginning with "~" keep their plain value, as
        // they hold a marker and no time.
        std::int64_t value = n.asInt();
        // An earlier build counted a writer's milliseconds: its entry covers every write of that
        // writer in that millisecond.
        if (!wholeStamps && node.front() != unsealedPrefix && value < packedFloor) value = value * counterSpan + (counterSpan - 1);
        out.emplace(QString::fromStdString(node), value);
    }
    std::set<QString> unsealed;
    if (const auto listed = object.find(unsealedKey); listed != object.end() && listed->second.arrayValue()) {
        if (listed->second.asArray().size() > maxWriters) return std::nullopt;
        for (const auto &s : listed->second.asArray())
            if (s.kind() == text::SyncJSON::Kind::string) unsealed.insert(QString::fromStdString(s.asString()));
    }
    return SyncVersion(QString::fromStdString(at->second.asString()), std::move(out), std::move(unsealed));
}

// readAny insists on a string under the stamp key, so one is filled in and the object wrapped
// under the member name; all other checks are then shared. The stamp of the result carries no
// meaning.
std::optional<SyncVersion> SyncVersion::readWrites(const text::SyncJSON &value) {
    if (!value.isObject()) return std::nullopt;
    text::SyncJSON::Object named = value.asObject();
    named.insert_or_assign(stampKey, text::SyncJSON::string(std::string()));
    text::SyncJSON::Object wrapped;
    wrapped.emplace(member, text::SyncJSON::object(std::move(named)));
    return readAny(wrapped);
}

// Only the stamp is taken out. The format number stays, so readWrites does not convert the entries
// a second time.
text::SyncJSON SyncVersion::writesJson() const {
    text::SyncJSON::Object object = json().asObject();
    object.erase(stampKey);
    return text::SyncJSON::object(std::move(object));
}

text::SyncJSON SyncVersion::json() const {
    text::SyncJSON::Object writes;
    for (const auto &[node, n] : m_writes) writes.emplace(node.toStdString(), text::SyncJSON::integer(n));
    text::SyncJSON::Object object;
    object.emplace(stampKey, text::SyncJSON::string(m_stamp.toStdString()));
    object.emplace(writesKey, text::SyncJSON::object(std::move(writes)));
    object.emplace(formatKey, text::SyncJSON::integer(format));
    if (!m_unsealed.empty()) {
        text::SyncJSON::Array stamps;
        for (const QString &s : m_unsealed) stamps.push_back(text::SyncJSON::string(s.toStdString()));
        object.emplace(unsealedKey, text::SyncJSON::array(std::move(stamps)));
    }
    return text::SyncJSON::object(std::move(object));
}

// Walks both sorted maps in step, as in a merge. With {a:5, b:2} against {a:4, c:1}, a and b set
// ahead and c sets behind, which makes them concurrent. Stamps and unsealed lists play no part,
// and two empty histories are the same.
SyncVersion::Order SyncVersion::against(const SyncVersion &other) const {
    bool ahead = false;   // this holds a write other lacks
    bool behind = false;  // other holds a write this lacks
    auto a = m_writes.begin();
    auto b = other.m_writes.begin();
    while (a != m_writes.end() || b != other.m_writes.end()) {
        // A writer found on one side only counts as a write the other side lacks, whatever its
        // number.
        if (b == other.m_writes.end() || (a != m_writes.end() && a->first < b->first)) {
            ahead = true;
            ++a;
        } else if (a == m_writes.end() || b->first < a->first) {
            behind = true;
            ++b;
        } else {
            if (a->second > b->second) ahead = true;
            if (a->second < b->second) behind = true;
            ++a;
            ++b;
        }
    }
    if (ahead && behind) return Order::concurrent;
    if (ahead) return Order::newer;
    if (behind) return Order::older;
    return Order::same;
}

// False for concurrent versions too, so a false result does not mean this one is newer.
bool SyncVersion::atMost(const SyncVersion &other) const {
    const auto order = against(other);
    return order == Order::older || order == Order::same;
}

// Takes the higher entry per writer: {a:5, b:2} joined with {a:4, c:1} gives {a:5, b:2, c:1},
// which neither side is ahead of.
SyncVersion SyncVersion::joined(const SyncVersion &other, const QString &stamp) const {
    std::map<QString, std::int64_t> writes = m_writes;
    for (const auto &[node, n] : other.m_writes) {
        // A writer missing here is created with 0, so the other side's entry wins the max.
        auto &mine = writes[node];
        mine = std::max(mine, n);
    }
    std::set<QString> unsealed = m_unsealed;
    unsealed.insert(other.m_unsealed.begin(), other.m_unsealed.end());
    return SyncVersion(stamp, std::move(writes), std::move(unsealed));
}

SyncVersion SyncVersion::writtenBy(const QString &node, const Hlc &stamp) const {
    std::map<QString, std::int64_t> writes = m_writes;
    auto &entry = writes[node];
    // The entry must grow strictly, or the new write would compare as the same. From 100, a stamp
    // packing to 90 gives 101, and one packing to 150 gives 150.
    entry = std::max(entry + 1, packed(stamp));
    return SyncVersion(stamp.encode(), std::move(writes), m_unsealed);
}

SyncVersion SyncVersion::describing(const QString &stamp) const { return SyncVersion(stamp, m_writes, m_unsealed); }

// Entries are high-water marks, so an entry above the stamp covers it as well; an unknown writer
// covers nothing.
bool SyncVersion::covers(const Hlc &stamp) const {
    const auto found = m_writes.find(stamp.node);
    return found != m_writes.end() && found->second >= packed(stamp);
}

SyncVersion SyncVersion::overUnsealed(const QString &stampOfWhatItTook, const QString &servedStamp) const {
    std::map<QString, std::int64_t> writes = m_writes;
    // The value is fixed at 1 because only the key's presence matters: a version without this key
    // is behind on it in against.
    writes.insert_or_assign(QLatin1Char(unsealedPrefix) + stampOfWhatItTook, 1);
    std::set<QString> unsealed = m_unsealed;
    unsealed.insert(servedStamp);
    return SyncVersion(m_stamp, std::move(writes), std::move(unsealed));
}

// The entries stay as they are, so the result compares with any version just as this one does.
SyncVersion SyncVersion::listing(const SyncVersion &other) const {
    std::set<QString> unsealed = m_unsealed;
    unsealed.insert(other.m_unsealed.begin(), other.m_unsealed.end());
    return SyncVersion(m_stamp, m_writes, std::move(unsealed));
}

SyncVersion SyncVersion::apartFromUnsealedKnownTo(const SyncVersion &other) const {
    // std::includes needs both ranges sorted, which std::set provides. Listing {s1} against {s1,
    // s2} goes on to drop the entries; listing {s1, s3} returns the version unchanged.
    if (m_unsealed.empty() || !std::includes(other.m_unsealed.begin(), other.m_unsealed.end(), m_unsealed.begin(), m_unsealed.end()))
        return *this;
    std::map<QString, std::int64_t> writes = m_writes;
    std::erase_if(writes, [](const auto &entry) { return entry.first.startsWith(QLatin1Char(unsealedPrefix)); });
    return SyncVersion(m_stamp, std::move(writes), m_unsealed);
}

// The floor of 1 matters for a stamp that packs to 0, since readAny refuses entries below 1.
SyncVersion SyncVersion::implied(const Hlc &stamp) { return SyncVersion(stamp.encode(), {{stamp.node, std::max<std::int64_t>(packed(stamp), 1)}}); }

std::optional<QString> SyncVersion::keptWith(const std::optional<QString> &kept, const std::optional<SyncVersion> &version) {
    // With nothing to set or remove, the text is returned exactly as it came, without being parsed
    // and rewritten.
    if (!version && !(kept && kept->contains(QLatin1String(member)))) return kept;
    text::SyncJSON::Object fields;
    // Text that does not parse as an object is not carried over; the result then holds the new
    // member alone, or is none without a version.
    if (kept)
        if (auto parsed = text::SyncJSON::parse(*kept); parsed && parsed->isObject()) fields = parsed->asObject();
    if (version) fields.insert_or_assign(member, version->json());
    else fields.erase(member);
    // Removing the last field gives none instead of an empty object.
    if (fields.empty()) return std::nullopt;
    return QString::fromStdString(text::SyncJSON::object(std::move(fields)).canonicalString());
}

}  // namespace pellix::sync
