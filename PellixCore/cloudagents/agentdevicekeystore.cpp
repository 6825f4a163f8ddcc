/*
 * Keeps one device id and a list of key pairs as a single JSON value in the key-value store. The
 * public methods take m_lock and, except for wipe(), begin with load(), which creates and stores a
 * first ring when there is none to use. Changes follow one path: load the ring, alter it in
 * memory, then write the whole ring back through store(). Keys without a retired time are current;
 * rotate() retires those and appends a new one, and openingKeys() still offers the retired ones
 * until pruneRetired() may drop them.
 */
#include "cloudagents/agentdevicekeystore.h"

#include "platform/keychainmanager.h"
#include "sync/synccrypto.h"
#include "text/syncjson.h"

#include <algorithm>

namespace pellix::cloudagents {

using account::PlusStoreRead;
using text::SyncJSON;

namespace {

// Invalid Base64 comes back as an empty array, the same answer as for empty text, so a caller
// cannot tell the two apart.
QByteArray fromBase64(const QString &text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// All or nothing: one key with a missing or wrongly typed field rejects the whole ring, so a
// partly decoded ring is not written back with keys missing.
std::optional<AgentDeviceKeyStore::Ring> decodeRing(const QString &text) {
    auto parsed = SyncJSON::parse(text.toUtf8());
    if (!parsed || !parsed->isObject()) return std::nullopt;
    const SyncJSON *id = (*parsed)["deviceId"];
    const SyncJSON *keys = (*parsed)["keys"];
    if (!id || !id->stringValue() || !keys || !keys->arrayValue()) return std::nullopt;
    AgentDeviceKeyStore::Ring ring;
    ring.deviceId = QString::fromStdString(*id->stringValue());
    for (const SyncJSON &k : keys->asArray()) {
        const SyncJSON *scalar = k["scalar"], *pub = k["pub"], *created = k["created"], *retired = k["retired"];
        if (!scalar || !scalar->stringValue() || !pub || !pub->stringValue() || !created || !created->intValue())
            return std::nullopt;
        AgentDeviceKeyStore::StoredKey key{QString::fromStdString(*scalar->stringValue()),
                                           QString::fromStdString(*pub->stringValue()), *created->intValue(),
                                           std::nullopt};
        // A missing "retired" marks a current key. One that is present but not an integer fails
        // the ring, since reading it as missing would bring a retired key back into use.
        if (retired) {
            if (!retired->intValue()) return std::nullopt;
            key.retired = *retired->intValue();
        }
        ring.keys.append(std::move(key));
    }
    return ring;
}

bool hasCurrent(const AgentDeviceKeyStore::Ring &ring) {
    return std::any_of(ring.keys.begin(), ring.keys.end(), [](const auto &k) { return !k.retired; });
}

}  // namespace

QString AgentDeviceKeyStore::serviceName() { return platform::KeychainManager::serviceName(QStringLiteral(".plus.agents")); }

AgentDeviceKeyStore::AgentDeviceKeyStore(std::shared_ptr<account::PlusKeyValueStore> kv,
                                         std::shared_ptr<const account::PlusClock> clock, std::optional<QString> platform)
    : m_kv(std::move(kv)), m_clock(std::move(clock)), m_platform(platform.value_or(QStringLiteral("linux"))) {}

// Draws scalars until one yields a public key. The raw bytes are wiped on both ways out of the
// loop body; the Base64 copy lives on in the returned key. Nothing is stored here, so the caller
// must call store().
AgentDeviceKeyStore::StoredKey AgentDeviceKeyStore::makeKey(qint64 at) const {
    for (;;) {
        QByteArray scalar = AgentsCrypto::newScalar();
        auto pub = AgentsCrypto::publicKey(scalar);
        if (!pub) {
            sync::SyncCrypto::wipe(scalar);
            continue;
        }
        StoredKey key{QString::fromLatin1(scalar.toBase64()), QString::fromLatin1(pub->toBase64()), at, std::nullopt};
        sync::SyncCrypto::wipe(scalar);
        return key;
    }
}

AgentDeviceKeyPair AgentDeviceKeyStore::pair(const StoredKey &key) {
    return {fromBase64(key.scalar), fromBase64(key.pub), key.created, key.retired};
}

// Takes no lock itself, and std::mutex cannot be locked twice by one thread, so callers must
// already hold m_lock.
std::optional<AgentDeviceKeyStore::Ring> AgentDeviceKeyStore::load() {
    const PlusStoreRead read = m_kv->read(QLatin1String(ringKey));
    // Only an unreadable store ends here. An absent value goes on to the creation of a ring below.
    if (read.status == PlusStoreRead::Status::unreadable) return std::nullopt;
    if (read.status == PlusStoreRead::Status::value) {
        auto ring = decodeRing(read.value);
        if (ring && hasCurrent(*ring)) return ring;
    }
    // With the default platform the id is "linux-" and 32 hex digits, 38 characters, which fits
    // the 64 that isDeviceId allows.
    QByteArray random = sync::SyncCrypto::randomBytes(16);
    Ring ring{m_platform + u'-' + QString::fromLatin1(random.toHex()), {makeKey(m_clock->nowMs())}};
    // A ring that is not kept must not be handed out: its key would be registered and lost.
    if (!store(ring)) return std::nullopt;
    return ring;
}

bool AgentDeviceKeyStore::store(const Ring &ring) {
    SyncJSON::Array keys;
    for (const auto &k : ring.keys) {
        SyncJSON::Object o{{"scalar", SyncJSON::string(k.scalar.toStdString())},
                           {"pub", SyncJSON::string(k.pub.toStdString())},
                           {"created", SyncJSON::integer(k.created)}};
        // Left out for a current key, because decodeRing() takes the presence of the member as
        // retirement.
        if (k.retired) o.emplace("retired", SyncJSON::integer(*k.retired));
        keys.push_back(SyncJSON::object(std::move(o)));
    }
    const SyncJSON root = SyncJSON::object(
        {{"deviceId", SyncJSON::string(ring.deviceId.toStdString())}, {"keys", SyncJSON::array(std::move(keys))}});
    return m_kv->write(QLatin1String(ringKey), QString::fromUtf8(root.canonicalBytes()));
}

std::optional<QString> AgentDeviceKeyStore::deviceId() {
    std::lock_guard guard(m_lock);
    auto ring = load();
    if (!ring) return std::nullopt;
    return ring->deviceId;
}

std::optional<QString> AgentDeviceKeyStore::publicKeyBase64() {
    std::lock_guard guard(m_lock);
    auto ring = load();
    if (!ring) return std::nullopt;
    for (const auto &k : ring->keys)
        if (!k.retired) return QString::fromLatin1(fromBase64(k.pub).toBase64());
    return std::nullopt;
}

std::optional<AgentDeviceKeyPair> AgentDeviceKeyStore::current() {
    std::lock_guard guard(m_lock);
    auto ring = load();
    if (!ring) return std::nullopt;
    for (const auto &k : ring->keys)
        if (!k.retired) return pair(k);
    return std::nullopt;
}

// The new pair is returned only after the ring holding it was written. If the write fails the
// stored ring still has the old current key, and the caller gets nothing.
std::optional<AgentDeviceKeyPair> AgentDeviceKeyStore::rotate() {
    std::lock_guard guard(m_lock);
    auto ring = load();
    if (!ring) return std::nullopt;
    const qint64 now = m_clock->nowMs();
    // The old key's retirement and the new key's creation share one time, so the periods of use
    // meet without a gap.
    for (auto &k : ring->keys)
        if (!k.retired) k.retired = now;
    ring->keys.append(makeKey(now));
    if (!store(*ring)) return std::nullopt;
    return pair(ring->keys.last());
}

std::optional<int> AgentDeviceKeyStore::pruneRetired() {
    std::lock_guard guard(m_lock);
    auto ring = load();
    if (!ring) return std::nullopt;
    const qint64 now = m_clock->nowMs();
    const auto before = ring->keys.size();
    // A key retired at time 0 goes once now reaches 8,640,000,000 ms, exactly 100 days.
    // openingKeys() stops offering it at that same moment, so no key is removed while still on
    // offer.
    ring->keys.removeIf([now](const StoredKey &k) { return k.retired && now - *k.retired >= retiredKeepMs; });
    const int removed = int(before - ring->keys.size());
    if (removed > 0) (void)store(*ring);
    return removed;
}

std::optional<QList<AgentDeviceKeyPair>> AgentDeviceKeyStore::openingKeys() {
    std::lock_guard guard(m_lock);
    auto ring = load();
    if (!ring) return std::nullopt;
    const qint64 now = m_clock->nowMs();
    QList<AgentDeviceKeyPair> out;
    QList<StoredKey> retired;
    for (const auto &k : ring->keys) {
        if (!k.retired) out.append(pair(k));
        else if (now - *k.retired < retiredKeepMs) retired.append(k);
    }
    // Retired times are present for everything in this list, so the dereference holds. Keys
    // retired at the same time keep their order in the ring.
    std::stable_sort(retired.begin(), retired.end(), [](const StoredKey &a, const StoredKey &b) { return *a.retired > *b.retired; });
    for (const auto &k : retired) out.append(pair(k));
    return out;
}

bool AgentDeviceKeyStore::wipe() {
    std::lock_guard guard(m_lock);
    return m_kv->erase(QLatin1String(ringKey));
}

}  // namespace pellix::cloudagents
