/*
 * Builds the sync-state store, the synced settings and the library gateway, in that order for the
 * last two because the gateway takes the settings. installSyncService reads the result without a
 * null check, so this has to run first.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotsyncstore.h"

#include "store/ownedwork.h"
#include "syncstore/lazysyncstatestore.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstorecontainer.h"

#include <QPointer>

namespace pellix::app {

// Defined here, where the gateway's full type is known: the header only forward-declares it, and
// unique_ptr can't delete an incomplete type.
SyncStoreServices::~SyncStoreServices() = default;

void AppRoot::installSyncStore() {
    m_syncStore = std::make_unique<SyncStoreServices>();
    m_syncStore->stateStore = std::make_shared<syncstore::LazySyncStateStore>(
        syncstore::SyncStoreContainer::defaultURL(), [](const QString &url) { return syncstore::SyncStoreContainer::openStore(url); });
    m_syncStore->settings = std::make_shared<syncstore::UserDefaultsSyncedSettings>(m_defaults);
    // A theme written by sync reaches the running app; the memory services read their keys
    // each time they are used.
    m_syncStore->settings->setDidWrite([root = QPointer<AppRoot>(this)](const QString &key) {
        if (key != QLatin1String("appTheme")) return;
        // Queued onto the root's thread, so a write made on another thread doesn't touch the
        // appearance from there.
        QMetaObject::invokeMethod(
            root.data(),
            [root] {
                if (!root) return;
                root->applyAppearance(root->appTheme());
                Q_EMIT root->appThemeChanged();
            },
            Qt::QueuedConnection);
    });
    m_syncStore->gateway =
        std::make_unique<syncstore::SwiftDataSyncGateway>(m_container, m_syncStore->settings, m_ownedWork.get());
}

}  // namespace pellix::app
