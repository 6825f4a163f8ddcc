#pragma once

#include "sync/synctypes.h"
#include "syncstore/syncapplebranches.h"
#include "syncstore/synclocalrow.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <expected>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace pellix::syncstore {

// A message's stored branch fields, as the gateway writes them.
using SyncLocalTreeFields = SyncAppleBranches::AppleFields;

enum class SyncApplyResult { applied, missingParent, invalid, failed };

// Whether a conflict's losing version is kept: a resolution must not go on without it.
enum class SyncCopyResult { made, alreadyThere, failed };

// Whether the local entity of a deleted record is gone (also when there was none).
enum class SyncDeleteResult { gone, kept, failed };

struct SyncGatewayError {
    QString message;
    bool operator==(const SyncGatewayError &) const = default;
};

using SyncLocalRead = std::expected<std::optional<SyncLocalRow>, SyncGatewayError>;

// One page of a type's scan: the rows of the places of its list it covers, and where the next
// page begins. A place may give no row (a message of no chat, one deleted since the scan began,
// one whose chat is not known yet), so a page holds fewer rows than it was asked for anywhere
// in the list; only `end` says the list is done.
struct SyncLocalPage {
    std::vector<SyncLocalRow> rows;
    int next = 0;
    bool end = true;
};

// One received row to write, and the entity to read back after it.
struct SyncApplyOp {
    sync::SyncType type = sync::SyncType::thread;
    SyncRow row;
    std::optional<SyncLocalTreeFields> treeFields;
    QString entityId;
    // Every stored field of the entity as it once stood (storedFieldsChecked), written over what
    // the row gave: a held deletion brought back as it was.
    std::optional<SyncRow> storedFields;
};

// What became of one SyncApplyOp: not run (after a stop), or its result and, once applied, the
// entity read back.
struct SyncApplied {
    bool ran = false;
    SyncApplyResult result = SyncApplyResult::failed;
    SyncLocalRead back = std::optional<SyncLocalRow>();
};

// The sync engine's only way to the application's entities and synced settings.
class SyncGateway {
public:
    virtual ~SyncGateway() = default;

    // At most limit places of the type's list from offset.
    virtual QCoro::Task<std::expected<SyncLocalPage, SyncGatewayError>> pageChecked(sync::SyncType type, int offset,
                                                                                    int limit) = 0;
    virtual QCoro::Task<std::expected<std::optional<SyncLocalRow>, SyncGatewayError>> readChecked(sync::SyncType type,
                                                                                                  QString entityId) = 0;
    virtual QCoro::Task<SyncApplyResult> apply(sync::SyncType type, SyncRow row,
                                               std::optional<SyncLocalTreeFields> treeFields) = 0;
    // Many entities read in one step, answered in the order asked; any failed read fails all.
    virtual QCoro::Task<std::expected<std::vector<std::optional<SyncLocalRow>>, SyncGatewayError>> readManyChecked(
        std::vector<std::pair<sync::SyncType, QString>> entities);
    // Each row applied and its entity read back, in order, as apply and readChecked would; once
    // stop is requested the rows not yet begun are left alone (`ran` false).
    virtual QCoro::Task<std::vector<SyncApplied>> applyAll(std::vector<SyncApplyOp> ops, std::stop_token stop);
    // Every stored field of each entity (not only its synced ones: attachments, counts,
    // embeddings), in the order asked; none for an absent entity or a setting. A gateway that
    // cannot answers none for each. Any failed read fails all.
    virtual QCoro::Task<std::expected<std::vector<std::optional<SyncRow>>, SyncGatewayError>> storedFieldsChecked(
        std::vector<std::pair<sync::SyncType, QString>> entities);
    // About the bytes each entity's stored fields take held (as storedFieldsChecked would give
    // them), read without loading the entity; 0 for an absent one or a setting. A gateway that
    // cannot answers 0 for each. Any failed read fails all.
    virtual QCoro::Task<std::expected<std::vector<qint64>, SyncGatewayError>> storedSizesChecked(
        std::vector<std::pair<sync::SyncType, QString>> entities);
    virtual QCoro::Task<SyncDeleteResult> deleteEntity(sync::SyncType type, QString entityId) = 0;
    virtual QCoro::Task<bool> hasThread(QString threadId) = 0;
    virtual QCoro::Task<SyncCopyResult> createConflictCopy(sync::SyncType type, SyncRow row, QString copyId,
                                                           QString suffix) = 0;
    virtual QCoro::Task<std::vector<SyncAppleBranches::Row>> treeRows(QString threadId) = 0;
    virtual QCoro::Task<void> writeTreeFields(QHash<QString, SyncLocalTreeFields> fields) = 0;

    // Writes from here to endBatchChecked share transactions (a sync to disk for many), each
    // committed by the end; endBatchChecked reports writes a failed commit undid, after which
    // the batch applied nothing more. A gateway that cannot batch writes each at once.
    virtual QCoro::Task<void> beginBatch();
    virtual QCoro::Task<std::expected<void, SyncGatewayError>> endBatchChecked();

    // A failure reads as no rows or no row.
    QCoro::Task<std::vector<SyncLocalRow>> page(sync::SyncType type, int offset, int limit);
    QCoro::Task<std::optional<SyncLocalRow>> read(sync::SyncType type, QString entityId);
};

}  // namespace pellix::syncstore
