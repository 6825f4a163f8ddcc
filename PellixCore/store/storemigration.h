#pragma once

#include "store/entitydescription.h"
#include "store/migrationplan.h"
#include "store/storeerrors.h"

#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace pellix::store {

struct StoreMigrationSettings {
    int busyTimeoutMs = 5000;
    std::optional<int> maxPageCount;
    std::function<void(int version)> afterStage;
};

// Brings the existing file at path to schema's version before the store writes to it. A file
// of a newer version, of version 0 with tables, or with tables unlike its version's is refused
// without a write; an earlier one is backed up beside itself ("<file>.v<N>.backup", kept) and
// carried forward in one transaction, or left as it was with migrationFailed.
std::expected<void, StoreError> migrateStoreFile(const QString &path, const Schema &schema, const MigrationPlan *plan,
                                                 const StoreMigrationSettings &settings);

QString migrationBackupPath(const QString &path, int version);

}  // namespace pellix::store
