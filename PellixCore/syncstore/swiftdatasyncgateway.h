#pragma once

#include "syncstore/syncgateway.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::store {
class ModelContainer;
class OwnedWork;
}  // namespace pellix::store

namespace pellix::syncstore {

class SyncedSettingsStoring;

// The live gateway over the application's store. Its operations run one at a time on a
// thread of its own (with an event loop), in one context of the application's container kept
// there; the main context sees its saves through the store's merge. A batch's writes are held
// in one transaction for at most a quarter of a second before they are committed.
class SwiftDataSyncGateway final : public SyncGateway {
public:
    // Tests: answers an error text to make the next entity fetch fail as the store would.
    using FetchFault = std::function<std::optional<QString>(const QString &entityName)>;

    SwiftDataSyncGateway(std::shared_ptr<store::ModelContainer> container, std::shared_ptr<SyncedSettingsStoring> settings,
                         store::OwnedWork *ownedWork);
    ~SwiftDataSyncGateway() override;

    void setSettings(std::shared_ptr<SyncedSettingsStoring> settings);
    void setFetchFault(FetchFault fault);

    QCoro::Task<std::expected<SyncLocalPage, SyncGatewayError>> pageChecked(sync::SyncType type, int offset,
                                                                            int limit) override;
    QCoro::Task<std::expected<std::optional<SyncLocalRow>, SyncGatewayError>> readChecked(sync::SyncType type,
                                                                                          QString entityId) override;
    QCoro::Task<SyncApplyResult> apply(sync::SyncType type, SyncRow row, std::optional<SyncLocalTreeFields> treeFields) override;
    QCoro::Task<std::expected<std::vector<std::optional<SyncLocalRow>>, SyncGatewayError>> readManyChecked(
        std::vector<std::pair<sync::SyncType, QString>> entities) override;
    QCoro::Task<std::vector<SyncApplied>> applyAll(std::vector<SyncApplyOp> ops, std::stop_token stop) override;
    QCoro::Task<std::expected<std::vector<std::optional<SyncRow>>, SyncGatewayError>> storedFieldsChecked(
        std::vector<std::pair<sync::SyncType, QString>> entities) override;
    QCoro::Task<std::expected<std::vector<qint64>, SyncGatewayError>> storedSizesChecked(
        std::vector<std::pair<sync::SyncType, QString>> entities) override;
    QCoro::Task<SyncDeleteResult> deleteEntity(sync::SyncType type, QString entityId) override;
    QCoro::Task<bool> hasThread(QString threadId) override;
    QCoro::Task<SyncCopyResult> createConflictCopy(sync::SyncType type, SyncRow row, QString copyId, QString suffix) override;
    QCoro::Task<std::vector<SyncAppleBranches::Row>> treeRows(QString threadId) override;
    QCoro::Task<void> writeTreeFields(QHash<QString, SyncLocalTreeFields> fields) override;
    QCoro::Task<void> beginBatch() override;
    QCoro::Task<std::expected<void, SyncGatewayError>> endBatchChecked() override;

    struct Worker;

private:
    template <class T>
    QCoro::Task<T> onGateway(std::function<T(Worker &)> work);

    std::shared_ptr<Worker> m_worker;
    QThread m_thread;
    std::unique_ptr<QObject> m_inbox;  // lives on m_thread
    store::OwnedWork *m_ownedWork;
};

}  // namespace pellix::syncstore
