#pragma once

#include "store/appgroupstoremigration.h"
#include "store/modelcontainer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::widgetdata {

// Where the widgets find the application's store: "default.store" in the folder the
// application shares with them. The widgets only read it.
namespace WidgetAppGroup {

// The shared folder, made when missing; nothing when the system gives none or it cannot be made.
std::optional<QString> containerDirectory(store::StoreFileManager &fileManager);

// A fresh container on the shared store, opened through a factory of its own (no trust seeding,
// secret migration or orphan sweep); nothing when the folder is unavailable or holds no store
// yet (the widgets never make one). Blocks: the factory
// may pause between attempts. The caller releases it after its request.
std::shared_ptr<store::ModelContainer> makeContainer(store::StoreFileManager &fileManager);
// The same on the thread pool, handed back on the calling thread.
QCoro::Task<std::shared_ptr<store::ModelContainer>> makeContainerOffThread(
    std::shared_ptr<store::StoreFileManager> fileManager);

}  // namespace WidgetAppGroup

}  // namespace pellix::widgetdata
