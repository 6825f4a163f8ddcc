#pragma once

#include "account/plusclock.h"
#include "account/pluskeyvaluestore.h"
#include "share/sharelinks.h"

#include <QDebug>
#include <QList>
#include <QString>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::share {

// The store could not be read or written (a locked keyring, no Secret Service). Nothing was
// changed: a failed read never counts as an empty store, or one locked moment would erase the
// keys and delete tokens of every share.
struct ShareStoreUnavailable {
    bool operator==(const ShareStoreUnavailable &) const = default;
};
template <class T>
using ShareStoreResult = std::expected<T, ShareStoreUnavailable>;

// One share this device created. The key and the delete token never print.
struct ShareRecord {
    QString id;
    QString key;  // link form, 43 Base64url characters
    std::optional<QString> deleteToken;
    QString kind;
    QString title;
    qint64 createdAtMs = 0;
    std::optional<qint64> expiresAtMs;

    QString link(const ShareLinks &links) const { return links.build(id, key); }
    QString description() const;
    bool operator==(const ShareRecord &) const = default;
};
QDebug operator<<(QDebug debug, const ShareRecord &record);

// The shares made on this device for one account, and the ids of imported packs, in one
// key-value entry. Every call reads the stored value afresh under the lock.
class ShareRegistry {
public:
    static constexpr const char *storageKey = "share.registry.v1";
    static constexpr int maxImported = 200;
    static constexpr qint64 pruneGraceMs = 604'800'000;

    ShareRegistry(std::shared_ptr<account::PlusKeyValueStore> kv, std::shared_ptr<const account::PlusClock> clock);

    // No uid: unbound (records dropped); another uid than the stored one drops the records.
    ShareStoreResult<void> bindTo(const std::optional<QString> &uid);
    ShareStoreResult<void> put(const ShareRecord &record, const std::optional<QString> &uid);
    ShareStoreResult<std::optional<ShareRecord>> get(const QString &id);
    ShareStoreResult<QList<ShareRecord>> all();  // newest first
    ShareStoreResult<void> remove(const QString &id);
    ShareStoreResult<int> pruneExpired();
    ShareStoreResult<void> clear();
    ShareStoreResult<void> markImported(const QString &id);
    ShareStoreResult<bool> wasImported(const QString &id);
    // The uid the records belong to.
    ShareStoreResult<std::optional<QString>> boundUid();

private:
    struct File {
        std::optional<QString> uid;
        QList<ShareRecord> records;
        QStringList imported;
    };
    ShareStoreResult<File> load();
    ShareStoreResult<void> save(const File &file);

    std::shared_ptr<account::PlusKeyValueStore> m_kv;
    std::shared_ptr<const account::PlusClock> m_clock;
    std::mutex m_lock;
};

// A create that was started and not yet confirmed.
struct PendingShareCreate {
    static constexpr qint64 windowMs = 86'400'000;

    QString idempotencyKey;
    QString key;
    int expiresInDays = 0;
    QString kind;
    QString title;
    qint64 createdAtMs = 0;
    std::optional<QString> uid;

    QString description() const;
    bool operator==(const PendingShareCreate &) const = default;
};
QDebug operator<<(QDebug debug, const PendingShareCreate &pending);

// The one pending create: its metadata in the key-value store, its blob in a private file.
class PendingShareStore {
public:
    static constexpr const char *storageKey = "share.pendingCreate.v1";
    static constexpr const char *blobFileName = "pending-create.b64";

    PendingShareStore(std::shared_ptr<account::PlusKeyValueStore> kv, QString directory);
    // The application's support folder + "/PlusShare".
    static QString defaultDirectory();

    // Fails (with a sentence) when the folder, the file or the metadata could not be written;
    // then nothing may be sent, since the create could not be resumed under its key.
    std::expected<void, QString> put(const PendingShareCreate &meta, const QString &blobBase64);
    // Nothing when absent, unreadable or without its file (both parts are then cleared).
    ShareStoreResult<std::optional<PendingShareCreate>> meta();
    ShareStoreResult<std::optional<QString>> blobBase64();
    ShareStoreResult<void> clear();

    const QString &directory() const { return m_directory; }

private:
    QString blobPath() const;
    bool clearLocked();

    std::shared_ptr<account::PlusKeyValueStore> m_kv;
    QString m_directory;
    std::mutex m_lock;
};

}  // namespace pellix::share
