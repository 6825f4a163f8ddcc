/*
 * Stores and reads the text items of one keychain service through a backend, and remembers the
 * answers in three maps guarded by one mutex. getKey and hasKey go through readThrough, which
 * calls the backend on a miss; lookupKey goes straight to the backend, and lastKnownKey answers
 * from m_known while a lane read refreshes it. Changes run in a fixed order: backend call,
 * emptyCaches, then setKnown. The mutex is never held during a backend call, so m_generation is
 * what shows a finished read that the maps were emptied meanwhile.
 */
#include "platform/keychainmanager.h"

#include "platform/keychainlane.h"
#include "platform/logging.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace pellix::platform {

namespace {

std::optional<QString> decodeUtf8(const QByteArray &data) {
    // Stateless turns a multi-byte sequence cut off at the end into an error instead of holding it
    // for a next call. ConvertInitialBom keeps a leading byte order mark as part of the text, so a
    // stored value comes back unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    if (text.isNull())
        text = QLatin1String("");  // an empty item is the empty text, never "nothing"
    return text;
}

std::optional<QByteArray> encodeUtf8(const QString &text) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless | QStringEncoder::Flag::ConvertInitialBom);
    QByteArray data = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;  // a lone surrogate has no UTF-8 form
    return data;
}

}  // namespace

KeychainManager::KeychainManager(QString service, KeychainAccessibility accessible, bool cachesReads,
                                 std::shared_ptr<KeychainBackend> backend, std::shared_ptr<const Clock> clock)
    : m_service(std::move(service)),
      m_accessible(accessible),
      m_cachesReads(cachesReads),
      m_backend(std::move(backend)),
      m_clock(std::move(clock)) {}

QString KeychainManager::serviceName(const QString &suffix) { return QStringLiteral(PELLIX_BUNDLE_ID) + suffix; }

QString KeychainManager::apiKeyService() { return serviceName(QStringLiteral(".apikeys")); }

std::shared_ptr<KeychainManager> KeychainManager::apiKeys(std::shared_ptr<KeychainBackend> backend,
                                                          std::shared_ptr<const Clock> clock) {
    return std::make_shared<KeychainManager>(apiKeyService(), KeychainAccessibility::afterFirstUnlockThisDeviceOnly, true,
                                             std::move(backend), std::move(clock));
}

bool KeychainManager::isFresh(qint64 readAtMs, qint64 nowMs) const {
    const qint64 age = nowMs - readAtMs;
    // An answer read at 1,000 ms is still fresh at 20,999 (age 19,999) and no longer at 21,000. A
    // negative age, from a clock set back, counts as stale; otherwise such an entry could outlive
    // its lifetime.
    return age >= 0 && age < cacheLifetimeMs;
}

template <class T, class Read>
T KeychainManager::readThrough(QHash<QString, Cached<T>> &cache, const QString &account, Read read) {
    quint64 generation = 0;
    if (m_cachesReads) {
        std::lock_guard lock(m_cacheMutex);
        const auto it = cache.constFind(account);
        if (it != cache.cend() && isFresh(it->readAtMs, m_clock->nowMs()))
            return it->value;
        // Noted under the same lock as the miss. If it is 4 here and a saveKey during read() makes
        // it 5, the value still goes to the caller but is not cached.
        generation = m_generation;
    }
    T value = read();
    if (m_cachesReads) {
        std::lock_guard lock(m_cacheMutex);
        if (generation == m_generation)
            cache.insert(account, Cached<T>{value, m_clock->nowMs()});
    }
    return value;
}

// A missing item, a failed read and bytes that are not UTF-8 all give nullopt, and that nullopt is
// cached like a value.
std::optional<QString> KeychainManager::getKey(const QString &account) {
    return readThrough(m_reads, account, [&]() -> std::optional<QString> {
        const KeychainReadResult result = m_backend->read(m_service, account);
        if (result.status != KeychainStatus::success)
            return std::nullopt;
        return decodeUtf8(result.data);
    });
}

bool KeychainManager::saveKey(const QString &value, const QString &account) {
    const std::optional<QByteArray> data = encodeUtf8(value);
    // Text that cannot be encoded is refused before the backend is called, so the stored item and
    // the caches stay as they were.
    if (!data)
        return false;
    const KeychainStatus status = m_backend->write(m_service, account, *data, m_accessible);
    // Runs whatever the status was, and before setKnown: the other way round, the entry just
    // written would be marked stale, and a lane read begun before the write could replace it.
    emptyCaches();
    if (status == KeychainStatus::success) {
        std::lock_guard lock(m_cacheMutex);
        setKnown(account, value);
    }
    if (status != KeychainStatus::success)
        qCWarning(lcPlatform) << "Keychain refused to store the item of" << account << "in" << m_service;
    return status == KeychainStatus::success;
}

void KeychainManager::deleteKey(const QString &account) {
    const KeychainStatus status = m_backend->remove(m_service, account);
    emptyCaches();
    // An item that was not there is now known to be absent too. After a failure the last known
    // answer stays, marked stale, so the next lastKnownKey queues a read.
    if (status != KeychainStatus::failed) {
        std::lock_guard lock(m_cacheMutex);
        setKnown(account, std::nullopt);
    }
}

KeychainManager::Lookup KeychainManager::lookupKey(const QString &account) {
    // Always asks the keychain: an answer from the cache could not tell a failure apart.
    const KeychainReadResult result = m_backend->read(m_service, account);
    if (result.status != KeychainStatus::success) return Lookup{result.status, {}};
    auto text = decodeUtf8(result.data);
    // The item exists but cannot be read as text; itemNotFound would wrongly say it was never
    // stored.
    if (!text) return Lookup{KeychainStatus::failed, {}};
    return Lookup{KeychainStatus::success, *text};
}

bool KeychainManager::removeKey(const QString &account) {
    const KeychainStatus status = m_backend->remove(m_service, account);
    emptyCaches();
    if (status == KeychainStatus::failed) return false;
    std::lock_guard lock(m_cacheMutex);
    setKnown(account, std::nullopt);
    return true;
}

// False covers a failed read as well as a missing item. The bytes are not decoded, so this can be
// true for an item where getKey gives nothing.
bool KeychainManager::hasKey(const QString &account) {
    return readThrough(m_presence, account,
                       [&] { return m_backend->read(m_service, account).status == KeychainStatus::success; });
}

std::optional<QString> KeychainManager::lastKnownKey(const QString &account) {
    // Stays true when the account has no entry, so a first look queues a read as well.
    bool stale = true;
    std::optional<QString> value;
    {
        std::lock_guard lock(m_cacheMutex);
        if (const auto it = m_known.constFind(account); it != m_known.cend()) {
            value = it->value;
            stale = it->stale || !isFresh(it->readAtMs, m_clock->nowMs());
        }
    }
    // Called after the lock is released, because refreshKnownKey takes the same non-recursive
    // mutex.
    if (stale) refreshKnownKey(account);
    return value;
}

void KeychainManager::refreshKnownKey(const QString &account) {
    auto self = weak_from_this().lock();
    // Without a shared_ptr owner there is no pointer to hand to the lane, and nothing is queued.
    if (!self) return;
    {
        std::lock_guard lock(m_cacheMutex);
        // One outstanding read per account is enough: repeated looks while it waits add no more.
        if (m_knownReads.contains(account)) return;
        m_knownReads.insert(account);
    }
    onKeychainLaneDetached<KeychainManager>(std::move(self), [account](KeychainManager &k) { k.readKnownKey(account); });
}

void KeychainManager::readKnownKey(const QString &account) {
    quint64 generation = 0;
    {
        std::lock_guard lock(m_cacheMutex);
        generation = m_generation;
    }
    const KeychainReadResult result = m_backend->read(m_service, account);
    std::lock_guard lock(m_cacheMutex);
    // Removed before the generation check, since an account left in the set after a discarded
    // answer would never be queued again.
    m_knownReads.remove(account);
    if (generation != m_generation) return;  // a write or a wake landed meanwhile: the next look asks again
    if (result.status == KeychainStatus::failed) {
        // A keychain that failed tells nothing new: the last answer stands, asked again only
        // after the lifetime, so that a dead service is not asked at every look.
        Known &known = m_known[account];
        // For an account without an entry, operator[] has just made an empty one, so a failed
        // first read leaves "nothing" as the answer until the lifetime ends.
        known.readAtMs = m_clock->nowMs();
        known.stale = false;
        return;
    }
    setKnown(account, result.status == KeychainStatus::success ? decodeUtf8(result.data) : std::nullopt);
}

void KeychainManager::setKnown(const QString &account, std::optional<QString> value) {
    m_known.insert(account, Known{std::move(value), m_clock->nowMs(), false});
}

void KeychainManager::applicationDidBecomeActive() { emptyCaches(); }

// Takes the mutex itself, so a caller must not hold it. Clearing, marking and counting happen
// under one lock, so no read can see the new generation beside old cache entries.
void KeychainManager::emptyCaches() {
    std::lock_guard lock(m_cacheMutex);
    m_reads.clear();
    m_presence.clear();
    for (Known &known : m_known) known.stale = true;
    ++m_generation;
}

}  // namespace pellix::platform
