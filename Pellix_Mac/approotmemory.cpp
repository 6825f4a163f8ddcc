/*
 * Builds long-term memory once, so that its users share the same services. installMemory gathers
 * the root's services and a set of callbacks; makeMemoryServices turns them into the memory, the
 * extraction service and the digest, with the digest last because it holds the other two. Consent,
 * keys and downloaded models are asked for inside the callbacks when they are called, so later
 * changes count without rebuilding anything.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotmemory.h"
#include "lock/applockintentgate.h"

#include "budget/aiconsentmanager.h"
#include "budget/backgroundaipolicy.h"
#include "budget/budgetgate.h"
#include "embedding/embeddingservice.h"
#include "local/devicecompatibility.h"
#include "local/localmodelmanager.h"
#include "memory/memorydigest.h"
#include "memory/memoryextractionservice.h"
#include "memory/vectormemoryservice.h"
#include "async/taskhandle.h"
#include "platform/keychainmanager.h"
#include "tools/builtintimertool.h"
#include "widgetdata/widgetreloadtrigger.h"

namespace pellix::app {

// Takes the dependencies by value: the callbacks are moved out, each into one service, while the
// defaults and the clock are copied because more than one service needs them.
MemoryServices makeMemoryServices(MemoryServices::Dependencies d) {
    // One long-term memory over the main context and one extraction service; every chat, and
    // later every feature that remembers, shares them and the memory's clear epoch.
    MemoryServices services;
    services.memory = std::make_shared<memory::VectorMemoryService>(
        memory::VectorMemoryService::Dependencies{d.embedding, d.defaults, d.clock, d.context});
    memory::MemoryExtractionService::Hooks hooks;
    hooks.completion = std::move(d.completion);
    hooks.stoppableCompletion = std::move(d.stoppableCompletion);
    hooks.backgroundProviderPermitted = std::move(d.backgroundProviderPermitted);
    hooks.explicitProviderPermitted = std::move(d.explicitProviderPermitted);
    hooks.budgetBlockReason = std::move(d.budgetBlockReason);
    hooks.providerHasKey = std::move(d.providerHasKey);
    hooks.localModelForBackground = std::move(d.localModelForBackground);
    hooks.knownSecrets = std::move(d.knownSecrets);
    services.extraction = std::make_shared<memory::MemoryExtractionService>(d.defaults, std::move(hooks));
    memory::MemoryDigestService::Dependencies digest;
    digest.memory = services.memory;
    digest.extraction = services.extraction;
    digest.defaults = d.defaults;
    digest.clock = d.clock;
    digest.postNotification = std::move(d.postNotification);
    digest.requestAuthorization = std::move(d.requestNotificationAuthorization);
    digest.appLockEnabled = std::move(d.appLockEnabled);
    digest.reloadWidgets = [](const QString &kind) { widgetdata::WidgetReloadTrigger::reload(kind); };
    services.digest = std::make_shared<memory::MemoryDigestService>(std::move(digest));
    return services;
}

void AppRoot::installMemory() {
    // These four fill the first fields of the struct in the order it declares them; the callbacks
    // are set by name below.
    MemoryServices::Dependencies d{m_embedding, m_defaults, m_clock, m_context.get()};
    d.completion = m_memoryCompletion;
    d.stoppableCompletion = shell::makeStoppableMemoryExtractionCompletion(m_memoryCompletionServices);
    d.backgroundProviderPermitted = [policy = m_backgroundPolicy, consent = m_consent](const QString &id) {
        // Without a policy or a consent manager the answer is no.
        return policy && consent && policy->isPermittedNow(id, *consent);
    };
    // Consent alone decides here; the background policy is not asked.
    d.explicitProviderPermitted = [consent = m_consent](const QString &id) { return consent && consent->permits(id); };
    // The cap is built with the settings panes, after this; it is read at each call.
    d.budgetBlockReason = [this](const QString &id) -> std::optional<QString> {
        // Reads the gate through the root, because a copy taken now would stay null; until the
        // gate exists no block reason is given.
        return m_budgetGate ? m_budgetGate->blockReason(id, false) : std::nullopt;
    };
    d.providerHasKey = [keychain = m_keychain](const QString &id) {
        const auto key = keychain->getKey(id);
        // A key stored as an empty string counts as none.
        return key && !key->isEmpty();
    };
    // The smallest downloaded model this machine's memory holds; the first of equal sizes.
    d.localModelForBackground = [models = m_localModels]() -> std::optional<QString> {
        if (!models) return std::nullopt;
        const auto best = models->smallestDownloadedModel(local::LinuxDeviceProbe().physicalRAMBytes());
        return best ? std::optional<QString>(best->id) : std::nullopt;
    };
    d.knownSecrets = [keychain = m_keychain] {
        // Read at each call, so a key saved after the start is included; a provider without one
        // adds nothing.
        QStringList secrets;
        for (const char *id : {"openai", "anthropic", "gemini", "openrouter"})
            if (auto key = keychain->getKey(QString::fromLatin1(id))) secrets << *key;
        return secrets;
    };
    // One scheduler serves both callbacks below and lives as long as either is held.
    auto notifications = std::make_shared<tools::FreedesktopNotificationScheduler>();
    d.postNotification = digestNotificationPoster(notifications);
    d.requestNotificationAuthorization = [notifications] { return notifications->ensureAuthorization(); };
    // The lock's own switch, asked of the controller (the published file is the user's to edit).
    d.appLockEnabled = [registry = appLockRegistry(), settings = lock::AppLockSettings(m_defaults)] {
        return lock::NotificationContentPolicy::appLockEnabledNow(registry, settings);
    };
    // Features installed later copy pointers out of this member, so it has to be set before them;
    // building it again would leave them on the old services.
    m_memory = makeMemoryServices(std::move(d));
}

}  // namespace pellix::app
