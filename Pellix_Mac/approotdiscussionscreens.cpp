/*
 * Builds the discussion screens from the root's services and keeps them for the shell. Model
 * lists, chat services and report generators are produced by callbacks when a screen asks, while
 * the keychain, the read-aloud output and the main window are taken once at install and so have to
 * be set by then.
 */
#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/discussionscreens/discussionscreens.h"
#include "discussion/discussionreportgenerator.h"
#include "discussion/groupchatorchestrator.h"
#include "platform/keychainmanager.h"
#include "providers/modelfetchservice.h"

namespace pellix::app {

void AppRoot::installDiscussionScreens() {
    discussionscreens::DiscussionScreensServices services;
    services.keychain = m_keychain;
    // Held weakly, then locked for the length of the fetch. With the service gone the model list
    // is empty. The provider's base URL is passed through, so a custom endpoint is asked for its
    // own models.
    services.fetchModels = [fetch = std::weak_ptr<providers::ModelFetchService>(m_modelFetch)](
                               QString providerId, QString apiKey, std::optional<QString> baseURL) -> QCoro::Task<QStringList> {
        const auto service = fetch.lock();
        if (!service) co_return QStringList{};
        co_return co_await service->fetchModels(std::move(providerId), std::move(apiKey), std::move(baseURL));
    };
    // Read at each start: the clients, consent and tools are the root's current ones.
    services.groupChatServices = [this] { return groupChatServices(); };
    services.makeReportGenerator = [this] { return makeReportGenerator(); };
    services.readAloud = readAloudOutput();
    m_discussionScreens = std::make_unique<discussionscreens::DiscussionScreens>(std::move(services), m_mainWindow.get());
}

QObject *AppRoot::discussionScreensObject() const { return m_discussionScreens.get(); }

}  // namespace pellix::app
