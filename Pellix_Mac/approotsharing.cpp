/*
 * Builds the two models for sharing local models with other devices and for pairing with a server
 * of one's own, each from a struct of services moved into it. The pairing model takes its device
 * name from the sharing model, so that one is made first. A tray label is added when a tray is
 * available, and a task posted to the main loop then sets off the launch preference through the
 * label or directly.
 */
#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "Pellix_Mac/sharingscreens/sharingmenubarlabel.h"
#include "Pellix_Mac/sharingscreens/yourownserverviewmodel.h"

#include "async/executor.h"
#include "local/localmodelmanager.h"
#include "platform/keychainmanager.h"
#include "platform/clock.h"
#include "providers/llmclientfactory.h"

#include <QPointer>

namespace pellix::app {

// The environment is read only during this call; its values are copied and no closure keeps the
// reference.
void AppRoot::installSharing(const Environment &environment) {
    sharingscreens::HandoffSharingModel::Services services;
    services.keychain = m_keychainBackend;
    services.defaults = m_defaults;
    services.transport = m_transport;
    services.now = [clock = m_clock] { return clock->nowMs(); };
    // A client is asked of the factory at each use, under the id "local"; without a factory the
    // caller gets null.
    services.localClient = [factory = m_clientFactory]() -> std::shared_ptr<llm::LLMClient> {
        return factory ? factory->make(QStringLiteral("local")) : nullptr;
    };
    services.localModelNames = [models = m_localModels] {
        QStringList names;
        // The list is built at each call, so a model downloaded later is included. Without a model
        // manager it is empty.
        if (models)
            for (const auto &entry : models->downloadedModels()) names << entry.name;
        return names;
    };
    services.ollamaPort = environment.sharingOllamaPort;
    services.lmStudioPort = environment.sharingLMStudioPort;
    // Only the loopback case sets an address; otherwise the struct's default stands.
    if (environment.sharingLoopbackOnly) services.listenAddress = QHostAddress::LocalHost;
    m_sharing = std::make_unique<sharingscreens::HandoffSharingModel>(std::move(services));

    // Paired servers' tokens sit with the providers' keys, under each server's id, where the
    // client factory looks them up.
    sharingscreens::YourOwnServerViewModel::Services own;
    own.pairing.transport = m_transport;
    own.pairing.secrets = m_keychain;
    own.pairing.servers = m_savedServers;
    own.pairing.deviceName = m_sharing->machineName();
    own.pairing.now = [clock = m_clock] { return clock->nowMs(); };
    own.providerKeys = m_keychain;
    own.context = m_context.get();
    m_ownServers = std::make_unique<sharingscreens::YourOwnServerViewModel>(std::move(own));
    // The tray item follows the state and, once shown, applies the launch preference; without
    // a tray the root applies it once it is built.
    desktop::QuickChatTray *tray = m_toolApproval && m_toolApproval->tray && m_toolApproval->tray->isAvailable()
                                       ? m_toolApproval->tray.get()
                                       : nullptr;
    if (tray)
        m_sharingLabel = std::make_unique<sharingscreens::SharingMenuBarLabel>(
            m_sharing.get(), [tray](const QIcon &icon, const QString &tip) { tray->setLabel(icon, tip); });
    // Posted, so it runs after this method has returned to the event loop. The QPointers turn null
    // if the objects are destroyed before then, and nothing happens. Without a tray the label is
    // null from the start, which selects the second branch.
    async::postToMain([sharing = QPointer(m_sharing.get()), label = QPointer(m_sharingLabel.get())] {
        if (label) label->firstDisplayed();
        else if (sharing) sharing->applyLaunchPreference();
    });
}

QObject *AppRoot::sharingObject() const { return m_sharing.get(); }

QObject *AppRoot::ownServersObject() const { return m_ownServers.get(); }

}  // namespace pellix::app
