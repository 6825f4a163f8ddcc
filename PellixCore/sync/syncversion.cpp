#include "sync/syncversion.h"

#include <algorithm>

namespace pellix::sync {

namespace {

constexpr const char *stampKey = "hlc";
constexpr const char *writesKey = "writes";
// A version names few writers; a member listing more than this is not one this build wrote.
constexpr std::size_t maxWriters = 256;

}  // namespace

SyncVersion::SyncVersion(QString stamp, std::map<QString, std::int64_t> writes)
    : m_stamp(std::move(stamp)), m_writes(std::move(writes)) {}

std::optional<SyncVersion> SyncVersion::read(const text::SyncJSON::Object &members, const QString &stamp) {
    auto version = readAny(members);
    if (!version || version->m_stamp != stamp) return std::nullopt;
    return version;
}

std::optional<SyncVersion> SyncVersion::readKept(const std::optional<QString> &kept) {
    if (!kept || !kept->contains(QLatin1String(member))) return std::nullopt;
    const auto parsed = text::SyncJSON::parse(*kept);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return readAny(parsed->asObject());
}

std::optional<SyncVersion> SyncVersion::readAny(const text::SyncJSON::Object &members) {
    const auto found = members.find(member);
    if (found == members.end() || !found->second.isObject()) return std::nullopt;
    const auto &object = found->second.asObject();
    const auto at = object.find(stampKey);
    const auto writes = object.find(writesKey);
    if (at == object.end() || at->second.kind() != text::SyncJSON::Kind::string || writes == object.end() ||
        !writes->second.isObject())
        return std::nullopt;
    const auto &entries = writes->second.asObject();
    if (entries.size() > maxWriters) return std::nullopt;
    std::map<QString, std::int64_t> out;
    for (const auto &[node, n] : entries) {
        if (node.empty() || n.kind() != text::SyncJSON::Kind::integer || n.asInt() < 1) return std::nullopt;
        out.emplace(QString::fromStdString(node), n.asInt());
    }
    return SyncVersion(QString::fromStdString(at->second.asString()), std::move(out));
}

std::optional<SyncVersion> SyncVersion::read(const std::optional<QString> &kept, const QString &stamp) {
    if (!kept || !kept->contains(QLatin1String(member))) return std::nullopt;
    const auto parsed = text::SyncJSON::parse(*kept);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return read(parsed->asObject(), stamp);
}

std::optional<SyncVersion> SyncVersion::readWrites(const text::SyncJSON::Object &members, const char *key) {
    const auto found = members.find(key);
    if (found == members.end() || !found->second.isObject()) return std::nullopt;
    text::SyncJSON::Object named = found->second.asObject();
    named.insert_or_assign(stampKey, text::SyncJSON::string(std::string()));
    text::SyncJSON::Object wrapped;
    wrapped.emplace(member, text::SyncJSON::object(std::move(named)));
    return readAny(wrapped);
}

std::optional<SyncVersion> SyncVersion::readWrites(const std::optional<QString> &kept, const char *key) {
    if (!kept || !kept->contains(QLatin1String(key))) return std::nullopt;
    const auto parsed = text::SyncJSON::parse(*kept);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return readWrites(parsed->asObject(), key);
}

text::SyncJSON SyncVersion::writesJson() const {
    text::SyncJSON::Object writes;
    for (const auto &[node, n] : m_writes) writes.emplace(node.toStdString(), text::SyncJSON::integer(n));
    text::SyncJSON::Object object;
    object.emplace(writesKey, text::SyncJSON::object(std::move(writes)));
    return text::SyncJSON::object(std::move(object));
}

bool SyncVersion::atMost(const SyncVersion &other) const {
    const auto order = against(other);
    return order == Order::older || order == Order::same;
}

text::SyncJSON SyncVersion::json() const {
    text::SyncJSON::Object writes;
    for (const auto &[node, n] : m_writes) writes.emplace(node.toStdString(), text::SyncJSON::integer(n));
    text::SyncJSON::Object object;
    object.emplace(stampKey, text::SyncJSON::string(m_stamp.toStdString()));
    object.emplace(writesKey, text::SyncJSON::object(std::move(writes)));
    return text::SyncJSON::object(std::move(object));
}

SyncVersion::Order SyncVersion::against(const SyncVersion &other) const {
    bool ahead = false;   // this holds a write other lacks
    bool behind = false;  // other holds a write this lacks
    auto a = m_writes.begin();
    auto b = other.m_writes.begin();
    while (a != m_writes.end() || b != other.m_writes.end()) {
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

bool SyncVersion::madeOverWriteOf(const SyncVersion &other) const {
    const auto stamp = Hlc::parse(other.m_stamp);
    if (!stamp) return false;
    const auto theirs = other.m_writes.find(stamp->node);
    const auto mine = m_writes.find(stamp->node);
    return theirs != other.m_writes.end() && mine != m_writes.end() && mine->second >= theirs->second;
}

SyncVersion SyncVersion::joined(const SyncVersion &other, const QString &stamp) const {
    std::map<QString, std::int64_t> writes = m_writes;
    for (const auto &[node, n] : other.m_writes) {
        auto &mine = writes[node];
        mine = std::max(mine, n);
    }
    return SyncVersion(stamp, std::move(writes));
}

SyncVersion SyncVersion::writtenBy(const QString &node, std::int64_t msOfStamp, const QString &stamp) const {
    std::map<QString, std::int64_t> writes = m_writes;
    auto &entry = writes[node];
    entry = std::max(entry + 1, msOfStamp);
    return SyncVersion(stamp, std::move(writes));
}

SyncVersion SyncVersion::describing(const QString &stamp) const { return SyncVersion(stamp, m_writes); }

namespace {
// No node's name begins so: a node is its platform, "-" and hex digits.
QString unsealedEntry(const QString &stampOfDeletion) { return QLatin1Char('~') + stampOfDeletion; }
}  // namespace

SyncVersion SyncVersion::overUnsealed(const QString &stampOfDeletion) const {
    std::map<QString, std::int64_t> writes = m_writes;
    writes.insert_or_assign(unsealedEntry(stampOfDeletion), 1);
    return SyncVersion(m_stamp, std::move(writes));
}

bool SyncVersion::supersedesUnsealed(const QString &stampOfDeletion) const {
    return m_writes.contains(unsealedEntry(stampOfDeletion));
}

SyncVersion SyncVersion::implied(const Hlc &stamp) {
    return SyncVersion(stamp.encode(), {{stamp.node, std::max<std::int64_t>(stamp.ms, 1)}});
}

std::optional<SyncVersion::Order> SyncVersion::judge(const std::optional<SyncVersion> &held, const std::optional<Hlc> &heldStamp,
                                                     const std::optional<SyncVersion> &served,
                                                     const std::optional<Hlc> &servedStamp) {
    const auto covers = [](const SyncVersion &v, const Hlc &stamp) {
        const auto found = v.m_writes.find(stamp.node);
        return found != v.m_writes.end() && found->second >= std::max<std::int64_t>(stamp.ms, 1);
    };
    if (held && served) {
        const Order order = served->against(*held);
        if (order != Order::concurrent) return order;
        const bool over = served->madeOverWriteOf(*held);
        if (over != held->madeOverWriteOf(*served)) return over ? Order::newer : Order::older;
        return order;
    }
    if (served && heldStamp && covers(*served, *heldStamp)) return Order::newer;
    if (held && servedStamp && covers(*held, *servedStamp)) return Order::older;
    return std::nullopt;
}

std::optional<QString> SyncVersion::keptWith(const std::optional<QString> &kept, const std::optional<SyncVersion> &version) {
    if (!version && !(kept && kept->contains(QLatin1String(member)))) return kept;
    text::SyncJSON::Object fields;
    if (kept)
        if (auto parsed = text::SyncJSON::parse(*kept); parsed && parsed->isObject()) fields = parsed->asObject();
    if (version) fields.insert_or_assign(member, version->json());
    else fields.erase(member);
    if (fields.empty()) return std::nullopt;
    return QString::fromStdString(text::SyncJSON::object(std::move(fields)).canonicalString());
}

}  // namespace pellix::sync
