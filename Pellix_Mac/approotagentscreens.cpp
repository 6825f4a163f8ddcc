#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotagents.h"

#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "platform/keychainmanager.h"
#include "providers/modelfetchservice.h"
#include "tools/builtintimertool.h"

namespace pellix::app {

void AppRoot::installAgentScreens() {
    agentscreens::AgentScreensServices services;
    auto &editor = services.editor;
    editor.context = m_context.get();
    editor.keychain = m_keychain;
    editor.fetchModels = [fetch = std::weak_ptr<providers::ModelFetchService>(m_modelFetch)](
                             QString providerId, QString apiKey, std::optional<QString> baseURL) -> QCoro::Task<QStringList> {
        const auto service = fetch.lock();
        if (!service) co_return QStringList{};
        co_return co_await service->fetchModels(std::move(providerId), std::move(apiKey), std::move(baseURL));
    };

    auto &autonomous = services.autonomous;
    autonomous.context = m_context.get();
    autonomous.ownedWork = m_ownedWork.get();
    autonomous.storeWatch = m_storeWatch.get();
    autonomous.center = m_center.get();
    autonomous.clock = m_clock;
    autonomous.makeEngine = [agents = m_agents.get()] { return agents->makeAutonomousEngine(); };

    auto &standing = services.standing;
    standing.context = m_context.get();
    standing.ownedWork = m_ownedWork.get();
    standing.storeWatch = m_storeWatch.get();
    standing.runner = m_agents->standing;
    standing.defaults = m_defaults;
    standing.clock = m_clock;
    standing.folders = m_knowledgeIndex.get();
    // The desktop's notification server answers; there is no prompt to show.
    standing.requestNotificationAuthorization = [notifier = std::make_shared<tools::FreedesktopNotificationScheduler>()] {
        return notifier->ensureAuthorization();
    };

    services.marketplace.context = m_context.get();
    services.marketplace.storeWatch = m_storeWatch.get();
    services.attachmentPictures = m_attachmentPictures;
    m_agentScreens = std::make_unique<agentscreens::AgentScreens>(std::move(services), m_mainWindow.get());
}

QObject *AppRoot::agentScreensObject() const { return m_agentScreens.get(); }

}  // namespace pellix::app
