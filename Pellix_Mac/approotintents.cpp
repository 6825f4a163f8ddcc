#include "Pellix_Mac/approot.h"

#include "intents/intententities.h"
#include "intents/memoryintents.h"
#include "lock/applockintentgate.h"
#include "memory/vectormemoryservice.h"
#include "platform/clock.h"
#include "platform/keychainlane.h"
#include "platform/keychainmanager.h"

namespace pellix::app {

using intents::IntentError;

// The intents run in this process, on the UI thread, over the main context and the services
// the steps before built; nothing here keeps state between runs.
void AppRoot::installIntents(const Environment &environment) {
    if (!environment.sessionBus || !environment.sessionBus->isConnected()) return;

    auto gate = [this](const QString &typeName) -> std::optional<IntentError> {
        auto unlocked = lock::AppLockIntentGate::requireUnlocked(typeName, m_clock->nowMs(), appLockRegistry(),
                                                                 lock::AppLockSettings(m_defaults));
        if (unlocked) return std::nullopt;
        return IntentError{IntentError::Kind::locked,
                           lock::AppLockedError::errorDescription() + u'\n' + lock::AppLockedError::failureReason()};
    };
    auto memoryServices = [this, gate] {
        intents::MemoryIntentServices s;
        s.gate = gate;
        s.memory = m_memory.memory.get();
        s.context = m_context.get();
        return s;
    };
    intents::IntentModelServices modelServices;
    modelServices.keyLookup = [keychain = m_keychain](QString account) { return platform::readKeyOffThread(keychain, account); };

    intentservice::IntentCatalog catalog;
    catalog.performs[intents::SaveMemoryIntent::typeName] = [memoryServices](intents::IntentArguments a, std::stop_token stop) {
        return intents::SaveMemoryIntent::perform(std::move(a), memoryServices(), stop);
    };
    catalog.performs[intents::SearchMemoryIntent::typeName] = [memoryServices](intents::IntentArguments a,
                                                                              std::stop_token stop) {
        return intents::SearchMemoryIntent::perform(std::move(a), memoryServices(), stop);
    };
    catalog.performs[intents::MemoryStatsIntent::typeName] =
        [memoryServices](intents::IntentArguments a,
                         std::stop_token) -> QCoro::Task<std::expected<intents::IntentResult, IntentError>> {
        co_return intents::MemoryStatsIntent::perform(a, memoryServices());
    };
    using Rows = std::expected<std::vector<intents::IntentEntityDisplay>, IntentError>;
    auto displays = [](const std::vector<intents::AIProviderEntity> &rows) {
        std::vector<intents::IntentEntityDisplay> out;
        for (const auto &r : rows) out.push_back(intents::AIProviderQuery::display(r));
        return out;
    };
    catalog.queries[intents::AIProviderQuery::typeName] = {
        [displays](QStringList ids) -> QCoro::Task<Rows> { co_return displays(intents::AIProviderQuery::entities(ids)); },
        [displays, modelServices]() -> QCoro::Task<Rows> {
            auto rows = co_await intents::AIProviderQuery::suggestedEntities(modelServices);
            co_return displays(rows);
        }};

    m_intentService = std::make_unique<intentservice::IntentBusAdaptor>(*environment.sessionBus, std::move(catalog));
    if (!m_intentService->registerOnBus())
        qWarning("[Pellix] The intents could not be offered on the session bus.");
}

}  // namespace pellix::app
