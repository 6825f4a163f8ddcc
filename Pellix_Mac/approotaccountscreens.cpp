#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/localmodelscreens/localmodelscreens.h"

#include "includedai/includedaihost.h"
#include "includedaiviews/includedaiscreens.h"

#include <QUrl>

namespace pellix::app {

// The included provider's screens over its host: the settings row and pane, each chat's
// decoration, and the two screens its ways out open, each made fresh in a sheet.
void AppRoot::installAccountScreens(chatwindow::ChatScreenServices &screenServices) {
    using namespace includedaiviews;
    IncludedAIScreensEnvironment environment;
    environment.host = m_includedHost.get();
    environment.account = m_plusSettings.get();
    if (m_account) environment.links.privacyURL = m_account->config.privacyURL;
    environment.links.openURL = m_openURL;

    // An own key: the settings' Providers pane; a local model: the Local Models pane.
    m_includedHost->destinations.ownKey = [this]() -> QObject * {
        return new IncludedAIDestinationView(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Settings/qml/ProvidersPane.qml")),
                                             {{QStringLiteral("settings"), QVariant::fromValue(providerSettings())},
                                              {QStringLiteral("customProviders"), QVariant::fromValue(customProviders())},
                                              {QStringLiteral("caching"), QVariant::fromValue(anthropicCaching())},
                                              {QStringLiteral("sharing"), QVariant::fromValue(sharingObject())},
                                              {QStringLiteral("ownServers"), QVariant::fromValue(ownServersObject())}});
    };
    m_includedHost->destinations.localModels = [this]() -> QObject * {
        if (!m_localModelScreens) return nullptr;
        auto *screen = m_localModelScreens->languageModelsScreen(nullptr);
        auto *made = new IncludedAIDestinationView(
            QUrl(QStringLiteral("qrc:/qt/qml/Pellix/LocalModels/qml/LocalModelsScreen.qml")),
            {{QStringLiteral("screen"), QVariant::fromValue(screen)}});
        screen->setParent(made);  // it lives as long as the sheet's view
        return made;
    };

    m_includedSettings = std::make_unique<IncludedAISettingsEntries>(environment);
    screenServices.makeIncludedAI = [environment](std::shared_ptr<chat::ChatViewModel> viewModel, QObject *parent) -> QObject * {
        return new IncludedAIChatDecoration(std::move(viewModel), environment, parent);
    };
}

QObject *AppRoot::includedAISettingsObject() const { return m_includedSettings.get(); }

}  // namespace pellix::app
