#pragma once

#include "store/entitydescription.h"
#include "store/migrationplan.h"
#include "store/storeerrors.h"

#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>

namespace pellix::store {

class ModelContext;
class WriteHook;
class WriteHookRegistration;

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

    // Runs hook in every save on this file (by any container of this process) from the next
    // save on, until the registration is gone.
    std::unique_ptr<WriteHookRegistration> addWriteHook(std::shared_ptr<WriteHook> hook);

    // Set once a read failed and the file then failed its own check (`PRAGMA quick_check`):
    // from then on every save on this container is refused with this error.
    std::optional<StoreError> damage() const;
    void noteDamage(const QString &detail);

private:
    struct Private {};

public:
    ModelContainer(Private, QString path, const Schema &schema, Options options);

private:
    QString m_path;
    const Schema *m_schema;
    Options m_options;
    mutable std::mutex m_damageLock;
    std::optional<StoreError> m_damage;
};

}  // namespace pellix::store
