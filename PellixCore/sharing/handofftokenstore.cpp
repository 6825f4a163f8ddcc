/*
 * Keeps a list of paired devices behind tokens that are handed out once and stored as hashes. The
 * list is read from the keychain on first need and then served from memory. Operations that change
 * it work on a copy and pass that to saveDevices, so a failed write leaves memory unchanged; touch
 * is the exception and edits the list in place. A token goes out through issueToken, comes back
 * through authenticate, and its use is noted by a separate call to touch. Methods that reach the
 * list take the lock before loadDevices and keep it while they use the returned pointer.
 */
#include "sharing/handofftokenstore.h"

#include "lan/lancontract.h"
#include "platform/keychainmanager.h"
#include "text/json.h"
#include "text/plususerkey.h"
#include "text/textutil.h"

#include <QDateTime>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace pellix::sharing {

namespace {

// Rounds down to the whole second, before 1970 too: 1234 becomes 1000, and -1 becomes -1 - 999 =
// -1000. The double remainder is needed because % gives a negative result for a negative ms.
QString isoDate(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms - ((ms % 1000) + 1000) % 1000, Qt::UTC).toString(Qt::ISODate);
}

std::optional<qint64> parseIsoDate(const nlohmann::json &value) {
    if (!value.is_string()) return std::nullopt;
    const QDateTime date = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    return date.toMSecsSinceEpoch();
}

// The 32 digest bytes of a stored hash; empty when it is not 64 hexadecimal digits.
QByteArray digestBytes(const QString &hex) {
    if (hex.size() != 64) return {};
    const QByteArray ascii = hex.toLatin1();
    // The digits are checked first because fromHex skips characters it does not know instead of
    // failing. A character outside Latin-1 has become '?' by now and is refused here too.
    for (char c : ascii)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return {};
    return QByteArray::fromHex(ascii);
}

}  // namespace

HandoffTokenStore::HandoffTokenStore(std::shared_ptr<platform::KeychainBackend> keychain, QString service, HandoffClock now)
    : m_keychain(std::move(keychain)), m_service(std::move(service)), m_now(std::move(now)) {}

QString HandoffTokenStore::defaultService() { return platform::KeychainManager::serviceName(QStringLiteral(".handoff")); }

QString HandoffTokenStore::hash(const QString &token) { return text::plusUserKey(token); }

QString HandoffTokenStore::makeToken() {
    // 32 bytes encode to 43 characters without padding. Prefix and encoding together must stay
    // within the 128 bytes that authenticate accepts.
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random bytes");
    const QByteArray encoded = QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(lan::LANContract::tokenPrefix) + QString::fromLatin1(encoded);
}

QByteArray HandoffTokenStore::encode(const QList<PairedDevice> &devices) {
    nlohmann::json list = nlohmann::json::array();
    for (const PairedDevice &d : devices) {
        nlohmann::json object = {{"id", d.id}, {"name", d.name}, {"platform", d.platform},
                                 {"tokenHash", d.tokenHash}, {"pairedAt", isoDate(d.pairedAtMs)}};
        // Unset dates are left out of the object, and decode reads a missing key as unset again.
        if (d.lastUsedAtMs) object["lastUsedAt"] = isoDate(*d.lastUsedAtMs);
        if (d.revokedAtMs) object["revokedAt"] = isoDate(*d.revokedAtMs);
        list.push_back(std::move(object));
    }
    return QByteArray::fromStdString(text::writeCompactJson(list, {.escapeSlashes = false}));
}

// All or nothing: one entry with a missing field or an unreadable date rejects the whole list, so
// a caller does not get a shortened one.
std::optional<QList<PairedDevice>> HandoffTokenStore::decode(const QByteArray &bytes) {
    const auto json = text::parseJson(bytes);
    if (!json || !json->is_array()) return std::nullopt;
    QList<PairedDevice> devices;
    for (const auto &object : *json) {
        if (!object.is_object()) return std::nullopt;
        PairedDevice d;
        const auto id = text::stringMember(object, "id");
        const auto name = text::stringMember(object, "name");
        const auto platform = text::stringMember(object, "platform");
        const auto tokenHash = text::stringMember(object, "tokenHash");
        const auto pairedAt = object.contains("pairedAt") ? parseIsoDate(object["pairedAt"]) : std::nullopt;
        if (!id || !name || !platform || !tokenHash || !pairedAt) return std::nullopt;
        d.id = *id;
        d.name = *name;
        d.platform = *platform;
        d.tokenHash = *tokenHash;
        d.pairedAtMs = *pairedAt;
        for (const auto &[key, field] : {std::pair{"lastUsedAt", &d.lastUsedAtMs}, std::pair{"revokedAt", &d.revokedAtMs}}) {
            // A missing or null date is fine here, while one that is present but malformed is not.
            if (!object.contains(key) || object[key].is_null()) continue;
            const auto date = parseIsoDate(object[key]);
            if (!date) return std::nullopt;
            *field = *date;
        }
        devices.append(std::move(d));
    }
    return devices;
}

QList<PairedDevice> *HandoffTokenStore::loadDevices() {
    if (m_cache) return &*m_cache;
    const platform::KeychainReadResult read = m_keychain->read(m_service, QString::fromLatin1(account));
    // The failure is not cached, so the next operation asks the keychain again.
    if (read.status == platform::KeychainStatus::failed) return nullptr;
    if (read.status == platform::KeychainStatus::itemNotFound)
        m_cache = QList<PairedDevice>{};
    else
        m_cache = decode(read.data).value_or(QList<PairedDevice>{});
    return &*m_cache;
}

// The list comes by value because touch passes the cached list itself, which is replaced at the
// end.
bool HandoffTokenStore::saveDevices(QList<PairedDevice> devices) {
    // The keychain first: a change it did not take would otherwise hold only until the next
    // start (a revoked device accepted again) or show a list that is not the stored one.
    if (m_keychain->write(m_service, QString::fromLatin1(account), encode(devices),
                          platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly)
        != platform::KeychainStatus::success)
        return false;
    m_cache = std::move(devices);
    return true;
}

std::optional<HandoffTokenStore::Issued> HandoffTokenStore::issueToken(const QString &deviceName, const QString &platform) {
    // The plain token exists only here and in the returned Issued; the stored hash cannot give it
    // back, so a lost token means pairing again.
    const QString token = makeToken();
    // Trimming comes before cutting, so leading spaces do not use up the length limit, and a name
    // of spaces alone ends up as "Device".
    QString name = deviceName.trimmed().left(lan::LANContract::maxDeviceNameLength);
    if (name.isEmpty()) name = QStringLiteral("Device");
    PairedDevice device{text::makeUUIDString(), name, platform.left(20), hash(token), m_now(), std::nullopt, std::nullopt};

    std::lock_guard lock(m_lock);
    QList<PairedDevice> *list = loadDevices();
    if (!list) return std::nullopt;
    QList<PairedDevice> after = *list;
    after.append(device);
    if (!saveDevices(std::move(after))) return std::nullopt;
    return Issued{token, device};
}

HandoffTokenStore::AuthResult HandoffTokenStore::authenticate(const QString &token) {
    // Foreign or oversized input is turned away before any hashing, locking or keychain access.
    // The result is the default one, unknown, which is also what an unreadable keychain gives.
    if (!token.startsWith(QString::fromLatin1(lan::LANContract::tokenPrefix)) || token.toUtf8().size() > 128) return {};
    const QByteArray digest = QByteArray::fromHex(hash(token).toLatin1());

    std::lock_guard lock(m_lock);
    QList<PairedDevice> *list = loadDevices();
    if (!list) return {};
    // Every device is compared in full, so the time taken says nothing of how close a guess came.
    const PairedDevice *found = nullptr;
    for (const PairedDevice &device : *list) {
        const QByteArray stored = digestBytes(device.tokenHash);
        // The sizes are compared first because CRYPTO_memcmp reads digest.size() bytes from both
        // sides, and a malformed stored hash comes back empty.
        const bool equal = stored.size() == digest.size()
                           && CRYPTO_memcmp(stored.constData(), digest.constData(), size_t(digest.size())) == 0;
        if (equal && !found) found = &device;
    }
    if (!found) return {};
    // The device is copied into the result while the lock is held, since found points into the
    // cached list.
    return {found->isRevoked() ? AuthResult::Kind::revoked : AuthResult::Kind::valid, *found};
}

void HandoffTokenStore::touch(const QString &id) {
    std::lock_guard lock(m_lock);
    QList<PairedDevice> *list = loadDevices();
    if (!list) return;
    const auto it = std::find_if(list->begin(), list->end(), [&](const PairedDevice &d) { return d.id == id; });
    if (it == list->end()) return;
    const qint64 now = m_now();
    it->lastUsedAtMs = now;
    // Limits keychain writes to one per interval for all devices together: after a save at 100,000
    // a touch at 130,000 stays in memory and one at 130,001 is written. A use held only in memory
    // reaches the keychain with the next successful save of any kind, as each writes the full
    // list. The start value of m_lastTouchSave lets the first touch save without overflowing the
    // subtraction.
    if (now - m_lastTouchSave > touchSaveIntervalMs) {
        m_lastTouchSave = now;
        saveDevices(*list);
    }
}

bool HandoffTokenStore::revoke(const QString &id) {
    std::lock_guard lock(m_lock);
    QList<PairedDevice> *list = loadDevices();
    if (!list) return false;
    QList<PairedDevice> changed = *list;
    const auto it = std::find_if(changed.begin(), changed.end(), [&](const PairedDevice &d) { return d.id == id; });
    if (it == changed.end()) return false;
    // Revoking again keeps the first date. The entry stays in the list, so authenticate can answer
    // revoked; after remove the same token is unknown.
    if (!it->revokedAtMs) it->revokedAtMs = m_now();
    return saveDevices(std::move(changed));
}

bool HandoffTokenStore::remove(const QString &id) {
    std::lock_guard lock(m_lock);
    QList<PairedDevice> *list = loadDevices();
    if (!list) return false;
    QList<PairedDevice> kept = *list;
    // An id that is not in the list returns false without a keychain write.
    if (kept.removeIf([&](const PairedDevice &d) { return d.id == id; }) == 0) return false;
    return saveDevices(std::move(kept));
}

void HandoffTokenStore::removeAll() {
    std::lock_guard lock(m_lock);
    // Needs no loadDevices, as nothing of the old list is carried over.
    saveDevices({});
}

QList<PairedDevice> HandoffTokenStore::devices() {
    std::lock_guard lock(m_lock);
    QList<PairedDevice> *list = loadDevices();
    if (!list) return {};
    QList<PairedDevice> sorted = *list;
    // Stable, because equal times are likely after a reload: pairings at 5,200 and 5,900 are both
    // stored as second 5 and keep their stored order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PairedDevice &a, const PairedDevice &b) { return a.pairedAtMs < b.pairedAtMs; });
    return sorted;
}

}  // namespace pellix::sharing
