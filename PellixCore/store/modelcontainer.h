#pragma once

#include "store/entitydescription.h"
#include "store/migrationplan.h"
#include "store/predicate.h"
#include "store/storeerrors.h"

#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>

namespace SQLite {
class Database;
}  // namespace SQLite

namespace pellix::store {

class ModelContext;
class WriteHook;
class WriteHookRegistration;

// The saved rows' pks as a set (ModelContainer::fetchKeySummary): any row in or out changes it.
struct KeySummary {
    qint64 count = 0;
    qint64 newest = 0;
    qint64 sum = 0;
    qint64 mixed = 0;  // the sum of ModelContext::mixedKey(pk)
    bool operator==(const KeySummary &) const = default;
};

// One store file and its schema. Each context opens its own connection to the file, so a
// context on another thread or a second container on the same file sees what was saved.
class ModelContainer : public std::enable_shared_from_this<ModelContainer> {
public:
    struct Options {
        int busyTimeoutMs = 5000;
        // A cap on the file's size in pages for every connection; a write past it fails as on
        // a full disk.
        std::optional<int> maxPageCount;
        // Tests: runs inside the migration's transaction after the stage from the given version.
        std::function<void(int version)> afterMigrationStage;
    };

    static constexpr const char *storeFileName = "default.store";

    // Opens (creating when missing) the store at path: WAL, foreign keys on, busy timeout,
    // missing tables and indexes made, `user_version` set to the schema's version. A file of an
    // earlier version is first carried forward by plan (refused without one); a file of a newer
    // version, or one whose tables match no version, is refused without a write.
    static std::expected<std::shared_ptr<ModelContainer>, StoreError> open(const QString &path, const Schema &schema,
                                                                           Options options,
                                                                           const MigrationPlan *plan = nullptr);
    static std::expected<std::shared_ptr<ModelContainer>, StoreError> open(const QString &path);

    // "default.store" in the shared data folder.
    static QString defaultStorePath();

    const QString &path() const { return m_path; }
    const Schema &schema() const { return *m_schema; }
    const Options &options() const { return m_options; }

    // A new context on the calling thread (which owns it from now on).
    std::expected<std::unique_ptr<ModelContext>, StoreError> makeContext();

    // The summary of the saved pks of the entity's rows the predicate selects (every row without
    // one), summed by the file: an index of the predicate's columns answers it without reading a
    // row, and sums wrap as 64-bit integers. Read on the calling thread, any, over a reader the
    // container keeps: a connection whose schema is read already (the one open checked the file
    // with, and any made since), lent to one read at a time. A new connection, with the schema
    // to read, would cost more than the keys of a few thousand rows.
    std::expected<KeySummary, StoreError> fetchKeySummary(const EntityDescription &entity, const std::optional<Predicate> &predicate);

    // Runs hook in every save on this file (by any container of this process) from the next
    // save on, until the registration is gone.
    std::unique_ptr<WriteHookRegistration> addWriteHook(std::shared_ptr<WriteHook> hook);

    // Set once a read failed and the file then failed its own check (`PRAGMA quick_check`):
    // from then on every save on this container is refused with this error.
    std::optional<StoreError> damage() const;
    void noteDamage(const QString &detail);

private:
    struct Private {};
    struct Readers;

public:
    // reader: a connection to the file, prepared, kept for reads such as fetchKeySummary.
    ModelContainer(Private, QString path, const Schema &schema, Options options, std::unique_ptr<SQLite::Database> reader);
    ~ModelContainer();

private:
    std::unique_ptr<SQLite::Database> lendReader();
    void giveBack(std::unique_ptr<SQLite::Database> reader);

    QString m_path;
    const Schema *m_schema;
    Options m_options;
    mutable std::mutex m_damageLock;
    std::optional<StoreError> m_damage;
    std::unique_ptr<Readers> m_readers;
};

}  // namespace pellix::store
