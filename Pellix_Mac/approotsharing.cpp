#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"

#include "async/executor.h"
#include "local/localmodelmanager.h"
#include "platform/clock.h"
#include "providers/llmclientfactory.h"

#include <QPointer>

namespace pellix::app {

void AppRoot::installSharing(const Environment &environment) {
    sharingscreens::HandoffSharingModel::Services services;
    services.keychain = m_keychainBackend;
    services.defaults = m_defaults;
    services.transport = m_transport;
    services.now = [clock = m_clock] { return clock->nowMs(); };
    services.localClient = [factory = m_clientFactory]() -> std::shared_ptr<llm::LLMClient> {
        return factory ? factory->make(QStringLiteral("local")) : nullptr;
    };
    services.localModelNames = [models = m_localModels] {
        QStringList names;
        if (models)
            for (const auto &entry : models->downloadedModels()) names << entry.name;
        return names;
    };
    services.ollamaPort = environment.sharingOllamaPort;
    services.lmStudioPort = environment.sharingLMStudioPort;
    if (environment.sharingLoopbackOnly) services.listenAddress = QHostAddress::LocalHost;
    m_sharing = std::make_unique<sharingscreens::HandoffSharingModel>(std::move(services));
    // The launch preference, once the root is built.
    async::postToMain([sharing = QPointer(m_sharing.get())] {
        if (sharing) sharing->applyLaunchPreference();
    });
}

QObject *AppRoot::sharingObject() const { return m_sharing.get(); }

}  // namespace pellix::app
