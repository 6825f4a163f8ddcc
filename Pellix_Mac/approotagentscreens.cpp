/*
 * Gathers what the agent screens need from the app root's members and builds the one object that
 * agentScreensObject() hands out. It uses m_agents and m_imageTools without a null test, so
 * installAgents() and the image tools' set-up must come first. Many services are passed as raw
 * pointers, so the objects behind them must outlive the screens. Character downloads pass through
 * a small adapter that translates the manager's states for the picker.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotagents.h"
#include "Pellix_Mac/approotimagetools.h"

#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "imagetools/companioncharactermanager.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "platform/keychainmanager.h"
#include "providers/modelfetchservice.h"
#include "tools/builtintimertool.h"

namespace pellix::app {

namespace {

// The character picker's downloads over the one companion-character manager.
class ManagedCharacterDownloads : public sharedviews::CompanionCharacterDownloads {
public:
    explicit ManagedCharacterDownloads(std::shared_ptr<imagetools::CompanionCharacterManager> manager)
        : m_manager(std::move(manager)) {
        // The manager's signal is passed on directly and no state is cached here, so a listener
        // that calls state() afterwards reads the manager's current value.
        connect(m_manager.get(), &imagetools::CompanionCharacterManager::downloadStatesChanged, this,
                &CompanionCharacterDownloads::statesChanged);
    }

    sharedviews::CharacterDownloadState state(const QString &characterId) const override {
        using From = imagetools::LocalToolModelDownloadState::Kind;
        using To = sharedviews::CharacterDownloadState::Kind;
        // An unknown id gives a default-constructed state, not an error.
        if (!find(characterId)) return {};
        const auto state = m_manager->state(characterId);
        // Any kind not named here falls through to notDownloaded. A download at fraction 0.4 comes
        // out as downloading, with 0.4 and the message unchanged.
        const To kind = state.kind == From::downloading ? To::downloading
                        : state.kind == From::error     ? To::error
                        : state.kind == From::downloaded ? To::downloaded
                                                         : To::notDownloaded;
        return {kind, state.fraction, state.message};
    }
    void download(const QString &characterId) override {
        // The manager takes the whole character, so the id is resolved first; an unknown id does
        // nothing.
        if (const auto character = find(characterId)) m_manager->downloadModel(*character);
    }
    void cancel(const QString &characterId) override {
        if (const auto character = find(characterId)) m_manager->cancelDownload(*character);
    }

private:
    std::optional<store::CompanionCharacter> find(const QString &characterId) const {
        // Returns a copy of the first match, so the result does not depend on the manager's list
        // staying unchanged.
        for (const auto &character : m_manager->characters())
            if (character.id == characterId) return character;
        return std::nullopt;
    }

    std::shared_ptr<imagetools::CompanionCharacterManager> m_manager;
};

}  // namespace

void AppRoot::installAgentScreens() {
    agentscreens::AgentScreensServices services;
    auto &editor = services.editor;
    editor.context = m_context.get();
    editor.keychain = m_keychain;
    editor.fetchModels = [fetch = std::weak_ptr<providers::ModelFetchService>(m_modelFetch)](
                             QString providerId, QString apiKey, std::optional<QString> baseURL) -> QCoro::Task<QStringList> {
        const auto service = fetch.lock();
        // With the fetch service gone, the editor gets an empty model list. Otherwise `service`
        // keeps it alive until the fetch has finished.
        if (!service) co_return QStringList{};
        co_return co_await service->fetchModels(std::move(providerId), std::move(apiKey), std::move(baseURL));
    };
    editor.characterDownloads = std::make_shared<ManagedCharacterDownloads>(m_imageTools->characters);

    auto &autonomous = services.autonomous;
    autonomous.context = m_context.get();
    autonomous.ownedWork = m_ownedWork.get();
    autonomous.storeWatch = m_storeWatch.get();
    autonomous.center = m_center.get();
    autonomous.clock = m_clock;
    // Each call makes a new engine over the shared services. The closure holds a raw pointer, so
    // m_agents must not be replaced while the screens exist.
    autonomous.makeEngine = [agents = m_agents.get()] { return agents->makeAutonomousEngine(); };

    auto &standing = services.standing;
    standing.context = m_context.get();
    standing.ownedWork = m_ownedWork.get();
    standing.storeWatch = m_storeWatch.get();
    // Null when installAgents() made no runner, for want of an approval policy or a tool registry.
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
    // Must stay the last step: `services` is moved away here, and the `editor`, `autonomous` and
    // `standing` references point into it.
    m_agentScreens = std::make_unique<agentscreens::AgentScreens>(std::move(services), m_mainWindow.get());
}

// Null until installAgentScreens() has run; the app root keeps ownership.
QObject *AppRoot::agentScreensObject() const { return m_agentScreens.get(); }

}  // namespace pellix::app
