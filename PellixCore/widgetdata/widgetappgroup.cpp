#include "widgetdata/widgetappgroup.h"

#include "async/poolwork.h"
#include "store/pellixmodelcontainerfactory.h"
#include "storehistory/pellixmigrationplan.h"

#include <QDir>

namespace pellix::widgetdata::WidgetAppGroup {

std::optional<QString> containerDirectory(store::StoreFileManager &fileManager) {
    const auto folder = fileManager.sharedContainerFolder();
    if (!folder || folder->isEmpty() || !fileManager.createFolder(*folder)) return std::nullopt;
    return folder;
}

std::shared_ptr<store::ModelContainer> makeContainer(store::StoreFileManager &fileManager) {
    const auto folder = containerDirectory(fileManager);
    if (!folder) return nullptr;
    // Only the application makes the store: a new empty file here would hide its data from the
    // one-time copy into the shared folder that a failed launch left to the next one.
    const QString path = QDir(*folder).filePath(QString::fromLatin1(store::ModelContainer::storeFileName));
    if (!fileManager.exists(path)) return nullptr;
    store::PellixModelContainerFactory::Environment environment;
    auto plan = storehistory::pellixMigrationPlan();
    environment.opener = [plan](const store::StoreConfiguration &configuration, bool withMigrationPlan) {
        return store::openStoreContainer(configuration, withMigrationPlan, plan.get());
    };
    store::PellixModelContainerFactory factory(std::move(environment));
    return factory.makeSharedContainer(false, path).container;
}

QCoro::Task<std::shared_ptr<store::ModelContainer>> makeContainerOffThread(
    std::shared_ptr<store::StoreFileManager> fileManager) {
    const auto open = [fileManager] { return makeContainer(*fileManager); };
    auto opening = async::onPool<std::shared_ptr<store::ModelContainer>>(open);
    co_return co_await std::move(opening);
}

}  // namespace pellix::widgetdata::WidgetAppGroup
