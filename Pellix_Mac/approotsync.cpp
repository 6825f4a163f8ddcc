#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotmemory.h"
#include "Pellix_Mac/approotrestore.h"
#include "Pellix_Mac/approotsyncstore.h"

#include "account/pluskeyvaluestore.h"
#include "accountviews/plusview.h"
#include "async/taskhandle.h"
#include "platform/defaults.h"
#include "backup/restoredriver.h"
#include "memory/vectormemoryservice.h"
#include "sync/syncapi.h"
#include "sync/syncdevicestore.h"
#include "sync/synctypes.h"
#include "sync/urlsessionbulktransport.h"
#include "syncservice/synchost.h"
#include "syncstore/lazysyncstatestore.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncviews/syncsettingsentries.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace pellix::app {

// The service when it can be built; the settings' row and pane whenever the account tier is on
// (without a runtime the row is absent and the pane says why).
void AppRoot::installSync() {
    installSyncService();
    if (!m_plusSettings || !m_plusHost || !m_plusHost->switchOn()) return;
    m_syncSettings = std::make_unique<syncviews::SyncSettingsEntries>(m_syncHost.get(), true);
    m_plusSettings->setSync(m_syncSettings.get());
}

// Sync exists with the account tier and its server: the service on a thread of its own over the
// root's library, its sync-state file and the ".plus.sync" keychain service; the background runs
// while Pellix runs; the restore pauses it.
void AppRoot::installSyncService() {
    if (!m_account || !m_account->runtime || !m_account->endpoint.baseURL().isValid() || m_account->endpoint.baseURL().isEmpty())
        return;
    m_syncHost = std::make_unique<syncservice::SyncHost>();
    syncservice::SyncHost::Parts parts;
    parts.plus = m_account->runtime;
    parts.container = m_container;
    parts.api = std::make_shared<sync::SyncAPIClient>(m_account->endpoint, m_account->runtime->tokens(),
                                                      std::make_shared<sync::URLSessionBulkTransport>(60, m_transport),
                                                      QString::fromLatin1(account::PlusAPIClient::defaultClientTag));
    parts.stateStore = m_syncStore->stateStore;
    // The root owns the gateway and outlives the host.
    parts.gateway = std::shared_ptr<syncstore::SyncGateway>(m_syncStore->gateway.get(), [](syncstore::SyncGateway *) {});
    parts.device = std::make_shared<sync::SyncDeviceStore>(
        std::make_shared<account::KeychainPlusStore>(sync::SyncDeviceStore::serviceName(), m_account->keychain, m_clock));
    parts.scheduler = std::make_shared<syncservice::SyncPlatformScheduler>(
        syncservice::SyncPlatformScheduler::Options{m_syncWaits.scheduler, m_clock, true});
    parts.sleep = m_syncWaits.debounce;
    parts.clock = m_clock;
    // Memories applied by a cycle carry no vector, like restored ones: this device indexes them.
    parts.afterCycle = [root = QPointer<AppRoot>(this)](const syncengine::SyncCycleResult &) {
        if (!root || !root->m_memory.memory) return;
        async::spawnOnMain([memory = root->m_memory.memory, context = QPointer<store::ModelContext>(root->m_context.get())](
                               std::stop_token) -> QCoro::Task<void> {
            auto reembedding = memory::BackupReembed::run(memory, context);
            co_await std::move(reembedding);
        });
    };
    m_syncHost->install(std::move(parts));
    // Signing out takes the account's sync keys and state from this computer, as the account
    // screen says: a later sign-in asks for the recovery phrase again.
    m_account->runtime->onBeforeSignOut([host = QPointer<syncservice::SyncHost>(m_syncHost.get())]() -> QCoro::Task<void> {
        if (!host || !host->service()) co_return;
        std::function<QCoro::Task<void>(syncservice::SyncService &)> wiping = [](syncservice::SyncService &s) {
            return s.wipeLocal();
        };
        auto task = host->onService<void>(std::move(wiping));
        co_await std::move(task);
    });
    // The synced settings live in the defaults, not the library: a change to one, whichever
    // screen or service made it, is a local write as a save of a chat is.
    m_observedDefaults->setDidChange([host = QPointer<syncservice::SyncHost>(m_syncHost.get())](const QString &key) {
        const auto &synced = sync::SyncedSettingKeys::all();
        if (std::find(synced.begin(), synced.end(), key) == synced.end()) return;
        if (auto *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [host] { if (host) host->noteLocalWrite(); }, Qt::QueuedConnection);
    });
    if (m_backup && m_backup->restore && m_backup->restore->syncGuard) {
        auto &guard = *m_backup->restore->syncGuard;
        QPointer<syncservice::SyncHost> host(m_syncHost.get());
        guard.syncIsOn = [host] { return host && host->isOn(); };
        guard.pause = [host]() -> QCoro::Task<void> {
            if (!host) co_return;
            auto pausing = host->pauseForRestore();
            co_await std::move(pausing);
        };
        guard.resume = [host]() -> QCoro::Task<void> {
            if (!host) co_return;
            auto resuming = host->resumeAfterRestore();
            co_await std::move(resuming);
        };
    }
}

void AppRoot::syncBecameActive() {
    if (m_syncHost) m_syncHost->appBecameActive();
}

}  // namespace pellix::app
