#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace pellix::syncstore {

// What this device knows of one sync record: the server's version, the local change waiting
// to be pushed, and any problem with it.
struct SyncRecordState {
    enum class Op { none, upsert, remove };
    // closed: a message whose chat's deletion took it here; the version held is live (a parked
    // one keeps its plaintext), and comes back with a restore of the chat.
    enum class Status { ok, tooLarge, rejected, unsupported, foreign, unverified, unreadableKey, parked, closed };

    QString recordId;
    QString type;
    std::optional<QString> entityId;
    std::optional<QString> parentRecordId;
    std::optional<QString> etag;
    std::optional<QString> hlc;
    std::optional<QString> keyId;
    bool deleted = false;
    std::optional<QString> syncedHash;
    Op pendingOp = Op::none;
    std::optional<QString> pendingHlc;
    std::optional<QString> pendingHash;
    std::optional<QString> rejectedHash;
    std::optional<QString> unknownFields;
    std::optional<QString> pointers;
    bool applied = true;
    std::optional<QString> parkedPlaintext;
    Status status = Status::ok;
    std::optional<QString> lastError;
    int attempts = 0;
    qint64 updatedAt = 0;

    SyncRecordState() = default;
    SyncRecordState(QString recordId, QString type) : recordId(std::move(recordId)), type(std::move(type)) {}

    static QString rawValue(Op op);
    static QString rawValue(Status status);
    // Exact raw values only; nothing for any other text.
    static std::optional<Op> opFromRaw(const QString &raw);
    static std::optional<Status> statusFromRaw(const QString &raw);

    bool operator==(const SyncRecordState &) const = default;
};

// One conflict the engine resolved and reports to the user.
struct SyncConflict {
    enum class Kind { copy, newer, restored };

    qint64 id = 0;
    QString recordId;
    QString type;
    QString label;
    Kind kind = Kind::newer;
    std::optional<QString> copyEntityId;
    std::optional<QString> loserPlatform;
    qint64 createdAt = 0;
    bool dismissed = false;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString &raw);

    bool operator==(const SyncConflict &) const = default;
};

// One entity a held deletion took, with every stored field as it stood (what sync leaves out
// too: attachments, counts, embeddings), as canonical JSON.
struct SyncHeldEntity {
    QString type;  // wire name
    QString entityId;
    QByteArray fields;  // empty for one left out (beyond the bound)
    // Not stored: whether the entity carries attachments, which its synced row lacks. One left
    // out counts in its deletion's `withoutAttachments`.
    bool attachments = false;

    bool operator==(const SyncHeldEntity &) const = default;
};

// What a deletion pulled from the server took away on this device, kept here (never synced) so
// the user can bring it back: the record's rows as JSON text, for a chat with its messages, and
// its entities whole.
struct SyncHeldDeletion {
    QString recordId;
    QString type;
    std::optional<QString> parentRecordId;  // a message's chat
    QString label;
    QString content;
    std::optional<QString> platform;  // of the deleting stamp
    qint64 deletedAt = 0;
    std::optional<QString> parentLabel;  // a message's chat's title
    // Written with the deletion; the listing leaves them out (heldEntitiesChecked reads them).
    std::vector<SyncHeldEntity> entities;
    // How many of its entities with attachments are held by their synced rows alone (beyond
    // the bound): they come back without their attachments.
    int withoutAttachments = 0;

    // How long a deletion stays recoverable.
    static constexpr qint64 keptMs = 30LL * 24 * 60 * 60 * 1000;
    // The most the whole entities of every held deletion take together: an entity that would
    // go beyond is held by its synced row alone.
    static constexpr qint64 entitiesMaxBytes = 64LL * 1024 * 1024;

    bool operator==(const SyncHeldDeletion &) const = default;
};

// The engine's account-wide values, kept as text.
namespace SyncMetaKey {
inline const QString cursor = QStringLiteral("cursor");
inline const QString hlcL = QStringLiteral("hlc_l");
inline const QString hlcC = QStringLiteral("hlc_c");
// The newest stamp met under a seal, in milliseconds: where the bound of a stamp nothing vouches
// for is measured from.
inline const QString sealedMs = QStringLiteral("sealed_ms");
inline const QString nodeId = QStringLiteral("node_id");
inline const QString lastSuccess = QStringLiteral("last_success_ms");
inline const QString lastError = QStringLiteral("last_error");
inline const QString replays = QStringLiteral("replays_ignored");
inline const QString keyBundleEtag = QStringLiteral("key_bundle_etag");
inline const QString deletionsAhead = QStringLiteral("deletions_ahead");  // JSON array of record ids
}  // namespace SyncMetaKey

}  // namespace pellix::syncstore
