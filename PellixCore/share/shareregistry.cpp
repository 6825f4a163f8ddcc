/*
 * Keeps two things in the key-value store: the registry of shares made here with the ids of
 * imported packs, and the one create still waiting for an answer. Each registry call takes the
 * lock, loads the whole entry, changes it in memory and saves it whole. The pending create is
 * split between a store entry and a blob file, and counts only while both exist. A store that
 * cannot be read is reported as an error, while an entry that does not decode is treated as empty.
 */
#include "share/shareregistry.h"

#include "platform/backupexclusion.h"
#include "platform/paths.h"
#include "share/sharedocument.h"
#include "text/json.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace pellix::share {

using account::PlusStoreRead;
using text::Json;

namespace {

const ShareStoreUnavailable unavailable{};

// Thrown by the decoding helpers and caught in load() and meta(), so it never reaches a caller of
// the two stores.
struct Unreadable {};

QString stringAt(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) throw Unreadable();
    return QString::fromStdString(it->get<std::string>());
}

// Only a missing key counts as absent; a key holding null or a number makes the whole entry
// undecodable.
std::optional<QString> optionalStringAt(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_string()) throw Unreadable();
    return QString::fromStdString(it->get<std::string>());
}

// Takes whole numbers only: 5.0 is a floating-point value in JSON and is refused.
qint64 integerAt(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) throw Unreadable();
    // Numbers above the signed range are stopped before the conversion: 9223372036854775808 would
    // otherwise turn into a negative value.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        throw Unreadable();
    return it->get<qint64>();
}

// The key is looked up first, so that absence gives nothing while a present but wrong value still
// throws in integerAt.
std::optional<qint64> optionalIntegerAt(const Json &object, const char *key) {
    if (object.find(key) == object.end()) return std::nullopt;
    return integerAt(object, key);
}

// Anything but a JSON object at the top level is refused, since the callers go on to look up keys
// in it.
Json parsed(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    auto json = text::readJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!json || !json->is_object()) throw Unreadable();
    return std::move(*json);
}

// The sort is stable, so records created in the same millisecond keep their stored order.
void sortNewestFirst(QList<ShareRecord> &records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const ShareRecord &a, const ShareRecord &b) { return a.createdAtMs > b.createdAtMs; });
}

}  // namespace

// Leaves out the key and the delete token, and the debug operator prints through it, so a field
// added here also shows up in logs.
QString ShareRecord::description() const {
    return QStringLiteral("ShareRecord(id: %1, kind: %2)").arg(id, kind);
}
QDebug operator<<(QDebug debug, const ShareRecord &record) {
    QDebugStateSaver saver(debug);
    debug.noquote() << record.description();
    return debug;
}

QString PendingShareCreate::description() const { return QStringLiteral("PendingShareCreate(kind: %1)").arg(kind); }
QDebug operator<<(QDebug debug, const PendingShareCreate &pending) {
    QDebugStateSaver saver(debug);
    debug.noquote() << pending.description();
    return debug;
}

ShareRegistry::ShareRegistry(std::shared_ptr<account::PlusKeyValueStore> kv,
                             std::shared_ptr<const account::PlusClock> clock)
    : m_kv(std::move(kv)), m_clock(std::move(clock)) {}

// Expects m_lock to be held by the caller, as save() does; the mutex is not recursive, so neither
// may take it again.
ShareStoreResult<ShareRegistry::File> ShareRegistry::load() {
    const PlusStoreRead read = m_kv->read(QString::fromLatin1(storageKey));
    if (read.status == PlusStoreRead::Status::unreadable) return std::unexpected(unavailable);
    File file;
    if (read.status == PlusStoreRead::Status::absent) return file;
    // A value that is there but does not decode reads as empty; the next write replaces it.
    try {
        const Json json = parsed(read.value);
        // Decoding fills a separate object that is moved into file only at the end. One bad row
        // therefore gives an empty registry, not the rows read before it.
        File decoded;
        decoded.uid = optionalStringAt(json, "uid");
        const auto records = json.find("records");
        const auto imported = json.find("imported");
        if (records == json.end() || !records->is_array() || imported == json.end() || !imported->is_array())
            throw Unreadable();
        for (const auto &row : *records) {
            if (!row.is_object()) throw Unreadable();
            decoded.records.append(ShareRecord{stringAt(row, "id"), stringAt(row, "key"),
                                               optionalStringAt(row, "deleteToken"), stringAt(row, "kind"),
                                               stringAt(row, "title"), integerAt(row, "createdAtMs"),
                                               optionalIntegerAt(row, "expiresAtMs")});
        }
        for (const auto &id : *imported) {
            if (!id.is_string()) throw Unreadable();
            decoded.imported.append(QString::fromStdString(id.get<std::string>()));
        }
        file = std::move(decoded);
    } catch (const Unreadable &) {
    }
    return file;
}

// Writes the full entry, so the caller must pass everything that is to survive, including the
// parts it did not change.
ShareStoreResult<void> ShareRegistry::save(const File &file) {
    Json json = Json::object();
    if (file.uid) json["uid"] = file.uid->toStdString();
    Json records = Json::array();
    for (const ShareRecord &r : file.records) {
        Json row{{"id", r.id.toStdString()},       {"key", r.key.toStdString()},
                 {"kind", r.kind.toStdString()},   {"title", r.title.toStdString()},
                 {"createdAtMs", r.createdAtMs}};
        // Absent values are left out rather than written as null, because the optional readers in
        // load() would reject a null.
        if (r.deleteToken) row["deleteToken"] = r.deleteToken->toStdString();
        if (r.expiresAtMs) row["expiresAtMs"] = *r.expiresAtMs;
        records.push_back(std::move(row));
    }
    json["records"] = std::move(records);
    Json imported = Json::array();
    for (const QString &id : file.imported) imported.push_back(id.toStdString());
    json["imported"] = std::move(imported);
    if (!m_kv->write(QString::fromLatin1(storageKey), QString::fromStdString(json.dump())))
        return std::unexpected(unavailable);
    return {};
}

// Drops the records when the account changes but keeps the imported ids. With "a" stored, binding
// to "a" writes nothing, while binding to "b" or to no uid empties the records.
ShareStoreResult<void> ShareRegistry::bindTo(const std::optional<QString> &uid) {
    std::lock_guard guard(m_lock);
    auto file = load();
    if (!file) return std::unexpected(file.error());
    if (!uid) {
        // Both conditions are needed: records stored without a uid must still be dropped when
        // unbinding.
        if (!file->uid && file->records.isEmpty()) return {};
    } else if (file->uid == uid) {
        return {};
    }
    file->uid = uid;
    file->records.clear();
    return save(*file);
}

ShareStoreResult<void> ShareRegistry::put(const ShareRecord &record, const std::optional<QString> &uid) {
    std::lock_guard guard(m_lock);
    auto file = load();
    if (!file) return std::unexpected(file.error());
    // Removing the same id first makes this an insert or replace, so an id stands in the list
    // once.
    file->records.removeIf([&](const ShareRecord &r) { return r.id == record.id; });
    file->records.append(record);
    sortNewestFirst(file->records);
    // The list is already newest first, so the cut drops the oldest. The record just added can be
    // the one that goes if its createdAtMs is the smallest.
    if (file->records.size() > ShareLimits::maxActiveShares) file->records.resize(ShareLimits::maxActiveShares);
    // Without a uid the stored binding stays as it is.
    if (uid) file->uid = uid;
    return save(*file);
}

ShareStoreResult<std::optional<ShareRecord>> ShareRegistry::get(const QString &id) {
    std::lock_guard guard(m_lock);
    const auto file = load();
    if (!file) return std::unexpected(file.error());
    for (const ShareRecord &r : file->records)
        if (r.id == id) return r;
    return std::optional<ShareRecord>();
}

ShareStoreResult<QList<ShareRecord>> ShareRegistry::all() {
    std::lock_guard guard(m_lock);
    auto file = load();
    if (!file) return std::unexpected(file.error());
    // Sorted again on reading, so the order does not depend on how the stored entry was written.
    sortNewestFirst(file->records);
    return file->records;
}

ShareStoreResult<void> ShareRegistry::remove(const QString &id) {
    std::lock_guard guard(m_lock);
    auto file = load();
    if (!file) return std::unexpected(file.error());
    // An unknown id counts as success and saves the write.
    if (file->records.removeIf([&](const ShareRecord &r) { return r.id == id; }) == 0) return {};
    return save(*file);
}

// Drops records whose expiry lies more than the grace period of 604,800,000 ms, seven days, in the
// past, and returns how many went. A share that expired six days ago stays, one that expired eight
// days ago goes.
ShareStoreResult<int> ShareRegistry::pruneExpired() {
    std::lock_guard guard(m_lock);
    auto file = load();
    if (!file) return std::unexpected(file.error());
    const qint64 cutOff = m_clock->nowMs() - pruneGraceMs;
    // Records without an expiry are never pruned, and one expiring exactly at the cut-off stays.
    const int dropped = int(
        file->records.removeIf([&](const ShareRecord &r) { return r.expiresAtMs && *r.expiresAtMs < cutOff; }));
    if (dropped == 0) return 0;
    // The count is returned only once the shorter list is stored; after a failed write the stored
    // entry still decides.
    const auto saved = save(*file);
    if (!saved) return std::unexpected(saved.error());
    return dropped;
}

ShareStoreResult<void> ShareRegistry::clear() {
    std::lock_guard guard(m_lock);
    // Erases the entry as a whole: the uid and the imported ids go too, unlike in bindTo().
    if (!m_kv->erase(QString::fromLatin1(storageKey))) return std::unexpected(unavailable);
    return {};
}

ShareStoreResult<void> ShareRegistry::markImported(const QString &id) {
    std::lock_guard guard(m_lock);
    auto file = load();
    if (!file) return std::unexpected(file.error());
    // A repeated id keeps its old place, so importing again does not make it count as recent.
    if (file->imported.contains(id)) return {};
    file->imported.append(id);
    // Keeps the newest ids at the end of the list: with 201 entries mid(1) drops the oldest one
    // and leaves 200.
    if (file->imported.size() > maxImported) file->imported = file->imported.mid(file->imported.size() - maxImported);
    return save(*file);
}

ShareStoreResult<bool> ShareRegistry::wasImported(const QString &id) {
    std::lock_guard guard(m_lock);
    const auto file = load();
    if (!file) return std::unexpected(file.error());
    return file->imported.contains(id);
}

ShareStoreResult<std::optional<QString>> ShareRegistry::boundUid() {
    std::lock_guard guard(m_lock);
    const auto file = load();
    if (!file) return std::unexpected(file.error());
    return file->uid;
}

PendingShareStore::PendingShareStore(std::shared_ptr<account::PlusKeyValueStore> kv, QString directory)
    : m_kv(std::move(kv)), m_directory(std::move(directory)) {}

QString PendingShareStore::defaultDirectory() {
    return platform::DataFolders::applicationSupport() + QStringLiteral("/PlusShare");
}

QString PendingShareStore::blobPath() const { return m_directory + u'/' + QString::fromLatin1(blobFileName); }

// Stores the blob first and the metadata last, since meta() reports a create only when both are
// there. A new create replaces the waiting one.
std::expected<void, QString> PendingShareStore::put(const PendingShareCreate &meta, const QString &blobBase64) {
    std::lock_guard guard(m_lock);
    // A keyring that cannot be read now would refuse the metadata after the blob had replaced
    // the waiting attempt's own: check before anything is written.
    if (m_kv->read(QString::fromLatin1(storageKey)).status == PlusStoreRead::Status::unreadable)
        return std::unexpected(QStringLiteral("The pending share could not be saved in the keyring."));
    if (!platform::DataFolders::ensurePrivateFolder(m_directory))
        return std::unexpected(QStringLiteral("The folder for the pending share could not be created."));
    const auto written = platform::DataFolders::writePrivateFile(blobPath(), blobBase64.toUtf8());
    if (!written) return std::unexpected(written.error());
    (void)platform::BackupExclusion::mark(blobPath());
    Json json{{"idempotencyKey", meta.idempotencyKey.toStdString()},
              {"key", meta.key.toStdString()},
              {"expiresInDays", meta.expiresInDays},
              {"kind", meta.kind.toStdString()},
              {"title", meta.title.toStdString()},
              {"createdAtMs", meta.createdAtMs}};
    // Left out when absent, which meta() reads back as no uid.
    if (meta.uid) json["uid"] = meta.uid->toStdString();
    if (!m_kv->write(QString::fromLatin1(storageKey), QString::fromStdString(json.dump()))) {
        // Nothing may go out that could not be resumed under its key.
        (void)clearLocked();
        return std::unexpected(QStringLiteral("The pending share could not be saved in the keyring."));
    }
    return {};
}

// Returns the create only if its entry decodes fully and the blob file exists; otherwise both
// parts are cleared and the answer is nothing. An unreadable store returns earlier, so a locked
// keyring does not cost the waiting create.
ShareStoreResult<std::optional<PendingShareCreate>> PendingShareStore::meta() {
    std::lock_guard guard(m_lock);
    const PlusStoreRead read = m_kv->read(QString::fromLatin1(storageKey));
    if (read.status == PlusStoreRead::Status::unreadable) return std::unexpected(unavailable);
    if (read.status == PlusStoreRead::Status::value && QFile::exists(blobPath())) {
        try {
            const Json json = parsed(read.value);
            const qint64 days = integerAt(json, "expiresInDays");
            // The stored number is 64 bits wide and the field an int, so a value such as
            // 3,000,000,000 is refused before the cast could change it.
            if (days < std::numeric_limits<int>::min() || days > std::numeric_limits<int>::max()) throw Unreadable();
            return std::optional(PendingShareCreate{stringAt(json, "idempotencyKey"), stringAt(json, "key"), int(days),
                                                    stringAt(json, "kind"), stringAt(json, "title"),
                                                    integerAt(json, "createdAtMs"), optionalStringAt(json, "uid")});
        } catch (const Unreadable &) {
        }
    }
    (void)clearLocked();
    // The answer is nothing even when the clearing failed; a later call then tries again.
    return std::optional<PendingShareCreate>();
}

// Looks at the entry first, so a file left without metadata is not handed out. Unlike meta() it
// clears nothing, and a file that will not open gives nothing rather than an error.
ShareStoreResult<std::optional<QString>> PendingShareStore::blobBase64() {
    std::lock_guard guard(m_lock);
    const PlusStoreRead read = m_kv->read(QString::fromLatin1(storageKey));
    if (read.status == PlusStoreRead::Status::unreadable) return std::unexpected(unavailable);
    if (read.status == PlusStoreRead::Status::absent) return std::optional<QString>();
    QFile file(blobPath());
    if (!file.open(QIODevice::ReadOnly)) return std::optional<QString>();
    return std::optional(QString::fromUtf8(file.readAll()));
}

// Expects m_lock to be held, which lets put() and meta() call it in the middle of their own work;
// the public clear() takes the lock itself.
bool PendingShareStore::clearLocked() {
    // The file goes only with its metadata: a locked keyring must not leave metadata whose
    // blob is gone, which the next read would take for a broken create and clear.
    if (!m_kv->erase(QString::fromLatin1(storageKey))) return false;
    // The result is not checked: once the metadata is gone, a leftover file counts as no pending
    // create.
    QFile::remove(blobPath());
    return true;
}

ShareStoreResult<void> PendingShareStore::clear() {
    std::lock_guard guard(m_lock);
    if (!clearLocked()) return std::unexpected(unavailable);
    return {};
}

}  // namespace pellix::share
