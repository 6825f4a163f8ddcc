#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "platform/keychainmanager.h"
#include "providers/modelfetchservice.h"

namespace pellix::app {

void AppRoot::installAgentScreens() {
    agentscreens::AgentEditorServices editor;
    editor.context = m_context.get();
    editor.keychain = m_keychain;
    editor.fetchModels = [fetch = std::weak_ptr<providers::ModelFetchService>(m_modelFetch)](
                             QString providerId, QString apiKey, std::optional<QString> baseURL) -> QCoro::Task<QStringList> {
        const auto service = fetch.lock();
        if (!service) co_return QStringList{};
        co_return co_await service->fetchModels(std::move(providerId), std::move(apiKey), std::move(baseURL));
    };
    m_agentScreens = std::make_unique<agentscreens::AgentScreens>(std::move(editor), m_mainWindow.get());
}

QObject *AppRoot::agentScreensObject() const { return m_agentScreens.get(); }

}  // namespace pellix::app
