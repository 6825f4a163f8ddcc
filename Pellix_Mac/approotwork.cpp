#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "budget/budgetgate.h"
#include "account/pluskeyvaluestore.h"
#include "accountviews/plusview.h"
#include "platform/keychainmanager.h"
#include "platform/paths.h"
#include "sync/syncapi.h"
#include "sync/syncdevicestore.h"
#include "sync/urlsessionbulktransport.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "work/workengine.h"
#include "work/workfolderaccess.h"
#include "work/workstore.h"
#include "workruntime/workhost.h"
#include "workruntime/workmodelfactory.h"
#include "workruntime/workruntime.h"
#include "workviews/workdetail.h"
#include "workviews/workprojectscolumn.h"
#include "workviews/worksettingsentries.h"

#include <QGuiApplication>

namespace pellix::app {

namespace {

// The shell reads the runtime's flag; flips reach it through the notification centre.
class ShellWorkVisibility final : public shell::WorkVisibility {
public:
    explicit ShellWorkVisibility(std::shared_ptr<const workruntime::WorkVisibility> flag) : m_flag(std::move(flag)) {}
    bool isVisible() const override { return m_flag->isVisible(); }

private:
    std::shared_ptr<const workruntime::WorkVisibility> m_flag;
};

}  // namespace

std::shared_ptr<const shell::WorkVisibility> AppRoot::makeWorkVisibility() {
    auto *center = m_center.get();
    m_workVisibility = std::make_shared<workruntime::WorkVisibility>(
        [center] { center->post(shell::AppNotifications::workVisibilityChanged); });
    return std::make_shared<ShellWorkVisibility>(m_workVisibility);
}

void AppRoot::installWork() {
    // One store for the engine, the file tools and the Work screens, under the support folder;
    // folders are reopened from their bookmarks (path, file system, inode) at every run.
    m_workStore = std::make_shared<work::WorkStore>(work::WorkStore::defaultDirectory());
    m_workFolders = std::make_shared<work::SecurityScopedFolderAccess>();
    // The one engine, under the shared policy: 30 steps, a day to answer, 5 refusals in a row.
    m_workEngine = work::WorkEngine::make(m_workStore, m_workFolders, toolPolicy());
    m_workModels = std::make_shared<workruntime::WorkModelFactory>(
        workruntime::WorkModelFactory::Services{m_clientFactory, m_keychain, m_consent});

    // The runner: its construction closes the runs a quit cut off; none is resumed. Without an
    // account tier nothing gates Work mode, so it is available.
    workruntime::WorkRuntime::Services services;
    services.role = workruntime::WorkRuntime::Role::runner;
    services.engine = m_workEngine;
    services.store = m_workStore;
    services.access = m_workFolders;
    services.defaults = m_defaults;
    services.visibility = m_workVisibility;
    services.sleep = m_workPollSleep;
    services.monotonicMs = m_monotonicMs;
    m_workHost = std::make_unique<workruntime::WorkHost>();
    if (m_account && m_account->runtime && m_account->endpoint.baseURL().isValid() && !m_account->endpoint.baseURL().isEmpty()) {
        // With the tier, the same runner with its channel: Work's own sync client, its state in
        // the ".plus.work" keychain service, its views in a file so they survive a restart.
        workruntime::WorkHost::Parts parts;
        parts.switchOn = true;
        parts.api = std::make_shared<sync::SyncAPIClient>(m_account->endpoint, m_account->runtime->tokens(),
                                                          std::make_shared<sync::URLSessionBulkTransport>(60, m_transport),
                                                          QString::fromLatin1(account::PlusAPIClient::defaultClientTag));
        // The channel runs on a thread of its own; its keychain calls wait there for the keychain lane.
        parts.deviceStore = std::make_shared<sync::SyncDeviceStore>(std::make_shared<account::KeychainLanePlusStore>(
            std::make_shared<account::KeychainPlusStore>(sync::SyncDeviceStore::serviceName(), m_account->keychain, m_clock)));
        parts.kv = std::make_shared<account::KeychainLanePlusStore>(std::make_shared<account::KeychainPlusStore>(
            platform::KeychainManager::serviceName(QStringLiteral(".plus.work")), m_account->keychain, m_clock));
        parts.viewStore = std::make_shared<worksync::WorkFileViewStore>(worksync::WorkFileViewStore::defaultPath());
        parts.wallClock = m_clock;
        parts.runtime = std::move(services);
        if (const auto user = m_account->runtime->accountService()->user()) parts.uid = user->uid;
        if (const auto flags = m_account->runtime->flagsService()->flags()) parts.flag = flags->syncEnabled;
        m_workRuntime = m_workHost->install(std::move(parts));
        m_workHost->follow(m_account->runtime);
    } else {
        m_workRuntime = std::make_shared<workruntime::WorkRuntime>(std::move(services));
        m_workHost->install(m_workRuntime);
    }
    m_workRuntime->applyGate();
    m_workColumn = std::make_unique<workviews::WorkProjectsColumnModel>(m_workRuntime);
    m_workDetail = std::make_unique<workviews::WorkDetailModel>(
        m_workRuntime, m_context.get(), [models = m_workModels, context = m_context.get()](const store::AgentProfile &agent) {
            return models->make(agent, context);
        });
    // The account settings' Work row, with the tier: it shows once the runtime reaches other computers.
    if (m_plusSettings && m_plusHost && m_plusHost->switchOn()) {
        m_workSettings = std::make_unique<workviews::WorkSettingsEntries>(m_workRuntime, true, m_workPageSleep);
        m_plusSettings->setWork(m_workSettings.get());
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && m_workHost) m_workHost->appBecameActive();
        });
    }
}

}  // namespace pellix::app
