#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/shell/memoryextractioncompletion.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "budget/aiconsentmanager.h"
#include "budget/backgroundaipolicy.h"
#include "chatviews/localmodeldownloads.h"
#include "includedai/includedaiclientregistry.h"
#include "includedai/includedaiconsent.h"
#include "lan/provideraddressbook.h"
#include "lan/providerlocality.h"
#include "lan/savedlanserver.h"
#include "local/localadaptermakers.h"
#include "local/localmodelmanager.h"
#include "platform/keychainlane.h"
#include "platform/keychainmanager.h"
#include "platform/memorypressure.h"
#include "platform/paths.h"
#include "providers/llmclientfactory.h"
#include "providers/modelfetchservice.h"
#include "providers/openrouterpricebook.h"
#include "providers/providerendpoints.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"

#include <QPointer>

namespace pellix::app {

void AppRoot::installProviders() {
    // 3. Providers: where servers live, the consent rule, the client factory, the price book.
    installIncludedAIBase();
    m_addressBook = std::make_shared<lan::ProviderAddressBook>(m_defaults);
    m_savedServers = std::make_shared<lan::SavedLANServerStore>(m_defaults);
    auto keychain = m_keychain;
    // The locality and the client factory answer at once on the UI thread (only the Ollama
    // address is looked up): they take what the keychain last said, read on its lane from the
    // start. A keychain that has not answered yet means the default server on this machine.
    keychain->refreshKnownKey(QStringLiteral("ollama"));
    auto keyLookup = [keychain](const QString &account) { return keychain->lastKnownKey(account); };
    m_locality = std::make_shared<lan::ProviderLocality>(keyLookup, m_addressBook, m_savedServers);
    auto locality = m_locality;
    auto isLocal = [locality](const QString &providerId) { return locality->isLocalNetwork(providerId); };
    // The included provider's own consent is its gate's; withdrawing cloud consent withdraws it.
    auto includedGate = m_includedConsentGate;
    m_consent = std::make_shared<budget::AIConsentManager>(m_defaults, isLocal, includedGate, m_clock);
    m_backgroundPolicy = std::make_shared<budget::BackgroundAIPolicy>(m_defaults, isLocal, includedGate);

    local::LocalModelManager::Options localOptions;
    localOptions.catalog = std::make_shared<local::LocalModelCatalog>(m_defaults);
    localOptions.transport = m_transport;
    m_localModels = std::make_shared<local::LocalModelManager>(std::move(localOptions));

    providers::LLMClientFactory::Context factoryContext;
    factoryContext.endpoints = providers::ProviderEndpoints::fromDefaults(*m_defaults);
    factoryContext.transport = m_transport;
    factoryContext.savedServers = m_savedServers;
    factoryContext.keyLookup = keyLookup;
    // The cloud adapters and the on-device ones (llama.cpp for "local"), which share the one
    // manager of the local models, one inference gate, one lane and the loaded model, which
    // goes when memory runs short.
    auto memoryPressure = std::make_shared<platform::MemoryPressureMonitor>();
    async::ReleaseTrigger onPressure = [memoryPressure](std::function<void()> release) {
        return memoryPressure->subscribe(std::move(release));
    };
    local::LocalModelEnvironment localEnvironment = local::LocalModelEnvironment::live(m_localModels, std::move(onPressure));
    m_localCompletions = localEnvironment.completions;
    factoryContext.makers = local::allAdapterMakers(m_defaults, std::move(localEnvironment));
    // "pellix_included": the installed provider's client, else one that ends at once with buildOff.
    auto includedClients = m_includedClients;
    factoryContext.makers[providers::LLMClientFactory::ClientKind::included] =
        [includedClients](const QString &, const QString &, const adapters::AdapterEnvironment &) { return includedClients->resolve(); };
    m_clientFactory = std::make_shared<providers::LLMClientFactory>(std::move(factoryContext));

    m_priceBook = std::make_shared<providers::OpenRouterPriceBook>(
        m_transport, providers::ProviderEndpoints::fromDefaults(*m_defaults).priceList,
        [keychain] {
            return platform::onKeychainLane<bool>(keychain,
                                                  [](platform::KeychainManager &k) { return k.hasKey(QStringLiteral("openrouter")); });
        },
        std::make_shared<providers::ConsentPriceRefreshGate>(m_consent, m_backgroundPolicy),
        platform::DataFolders::applicationSupport(), m_clock);
    m_localModelDownloads = std::make_unique<chatviews::ManagerLocalModelDownloads>(m_localModels);
    auto localModels = m_localModels;
    auto downloadedNames = [localModels] {
        QStringList names;
        for (const auto &e : localModels->downloadedModels()) names.append(e.name);
        return names;
    };
    m_localModelNames = downloadedNames;
    m_modelFetch = std::make_shared<providers::ModelFetchService>(
        m_transport, providers::ProviderEndpoints::fromDefaults(*m_defaults), downloadedNames, m_savedServers);

    // Memory, research, meetings and the comparison's judge share it.
    m_memoryCompletionServices = completionServices(providers::LLMClientFactory::PaidTurns::usualCap);
    m_memoryCompletion = shell::makeMemoryExtractionCompletion(m_memoryCompletionServices);
}

shell::MemoryCompletionServices AppRoot::completionServices(providers::LLMClientFactory::PaidTurns turns) const {
    auto keychain = m_keychain;
    auto consent = m_consent;
    return {
        [keychain](const QString &account) { return platform::readKeyOffThread(keychain, account); },
        [consent](const QString &providerId) { return consent->isCloudProvider(providerId); },
        // A custom provider's address is the store's, as the chats and agents read it.
        [factory = m_clientFactory, context = QPointer<store::ModelContext>(m_context.get()), turns](const QString &providerId) {
            const auto custom = context ? store::liveModel<store::CustomProvider>(*context, providerId) : nullptr;
            return factory->make(providerId, custom ? std::optional<QString>(custom->sendableBaseURL()) : std::nullopt, turns);
        },
    };
}


// Every client the root makes (chat, images, embeddings) finds a custom server's address in the
// book as soon as any screen saved it, not only once a chat screen listed the providers.
void AppRoot::followCustomProviderAddresses() {
    const int providerEntity = store::CustomProvider::description().schemaIndex;
    auto refresh = [this] {
        auto rows = m_context->fetch(store::FetchDescriptor<store::CustomProvider>());
        if (!rows) return;
        QList<lan::ProviderAddress> addresses;
        QSet<QString> turnedOff;
        for (const auto &p : *rows) {
            addresses.append(lan::ProviderAddress{p->id(), p->baseURL()});
            if (!p->isEnabled()) turnedOff.insert(p->id());
        }
        // The book persists each replacement: write only what changed.
        if (addresses == m_addressBook->entries() && turnedOff == m_addressBook->turnedOff()) return;
        m_addressBook->replaceAll(addresses, turnedOff);
    };
    refresh();
    connect(m_storeWatch.get(), &shell::StoreWatch::changed, this, refresh);
    connect(m_storeWatch.get(), &shell::StoreWatch::saved, this,
            [refresh, providerEntity](const std::vector<store::StoreChange> &changes) {
                if (std::any_of(changes.begin(), changes.end(),
                                [&](const store::StoreChange &c) { return c.entityIndex == providerEntity; }))
                    refresh();
            });
}

}  // namespace pellix::app
