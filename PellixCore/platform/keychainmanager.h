#pragma once

#include "platform/clock.h"
#include "platform/keychainbackend.h"
#include "platform/secretstorage.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::platform {

// Generic-password items of one keychain service, by account. Reads may be cached for 20 s
// (a cached absence included); every write or delete empties the caches. Thread-safe.
class KeychainManager final : public SecretStorage, public std::enable_shared_from_this<KeychainManager> {
public:
    static constexpr qint64 cacheLifetimeMs = 20'000;

    KeychainManager(QString service, KeychainAccessibility accessible, bool cachesReads,
                    std::shared_ptr<KeychainBackend> backend, std::shared_ptr<const Clock> clock);

    // "<bundle identifier><suffix>", e.g. apiKeyService() for ".apikeys".
    static QString serviceName(const QString &suffix);
    static QString apiKeyService();

    // The manager of API keys (read cache on); the composition root makes the one it hands down.
    static std::shared_ptr<KeychainManager> apiKeys(std::shared_ptr<KeychainBackend> backend,
                                                    std::shared_ptr<const Clock> clock);

    // For "ollama" the entry is the server address, empty meaning the default local server.
    std::optional<QString> getKey(const QString &account) override;
    // An empty text is stored as an empty item, not deleted.
    bool saveKey(const QString &value, const QString &account) override;
    // A missing item is no error.
    void deleteKey(const QString &account) override;
    bool hasKey(const QString &account);
    // The same read and delete, saying whether the keychain could answer: a caller that reads,
    // changes and writes back must not take "could not read" for "never stored".
    struct Lookup {
        KeychainStatus status = KeychainStatus::failed;  // itemNotFound: never stored
        QString value;
    };
    Lookup lookupKey(const QString &account);
    bool removeKey(const QString &account);

    // What the keychain last said for the account, without asking it: for callers that must
    // answer at once on the UI thread. Nothing until a first answer arrived; an answer older
    // than the cache lifetime, or none, queues a read on the keychain lane. Writes and deletes
    // made through this manager are known at once. Needs the manager owned by a shared_ptr.
    std::optional<QString> lastKnownKey(const QString &account);
    // Queues that read now, so that the first answer is there before anyone asks.
    void refreshKnownKey(const QString &account);

    // Items may have changed while the application was in the background.
    void applicationDidBecomeActive();

    const QString &service() const { return m_service; }
    bool cachesReads() const { return m_cachesReads; }

private:
    template <class T>
    struct Cached {
        T value{};
        qint64 readAtMs = 0;
    };
    bool isFresh(qint64 readAtMs, qint64 nowMs) const;
    // The cached answer for account while it is fresh, else read()'s, kept when caching is on.
    template <class T, class Read>
    T readThrough(QHash<QString, Cached<T>> &cache, const QString &account, Read read);
    void emptyCaches();
    void readKnownKey(const QString &account);  // on the lane
    void setKnown(const QString &account, std::optional<QString> value);  // lock held

    const QString m_service;
    const KeychainAccessibility m_accessible;
    const bool m_cachesReads;
    const std::shared_ptr<KeychainBackend> m_backend;
    const std::shared_ptr<const Clock> m_clock;

    std::mutex m_cacheMutex;
    QHash<QString, Cached<std::optional<QString>>> m_reads;
    QHash<QString, Cached<bool>> m_presence;
    // Kept when the caches are emptied, only marked stale: the last answer stands until the
    // next one arrives.
    struct Known {
        std::optional<QString> value;
        qint64 readAtMs = 0;
        bool stale = false;
    };
    QHash<QString, Known> m_known;
    QSet<QString> m_knownReads;  // accounts with a read queued
    // Bumped whenever the caches are emptied, so that a read that raced a write cannot put
    // the value it saw before the write back into the cache.
    quint64 m_generation = 0;
};

}  // namespace pellix::platform
