/*
 * Wires the studio features to the root's services through closures. installStudio keeps one
 * shared translator on the root, while the two make methods build a new view model on each call
 * and give its ownership to the caller. The closures capture service pointers by value, not the
 * root, so a service the root gets later isn't seen by what was already built. Each closure tests
 * its pointer when called, and a missing service becomes an empty answer, a refusal or an
 * exception.
 */
#include "Pellix_Mac/approot.h"

#include "local/devicecompatibility.h"
#include "local/localmodelcatalog.h"
#include "local/localmodelmanager.h"
#include "providers/llmclientfactory.h"
#include "studio/imagestudioviewmodel.h"
#include "studio/modelcomparisonviewmodel.h"
#include "Pellix_Mac/approotimages.h"
#include "imagegen/customimagegenprovider.h"
#include "imagegen/generatedimagestore.h"
#include "imagegen/imagegenproviderregistry.h"
#include "imagegen/localimagemodelmanager.h"
#include "store/customprovider.h"
#include "studio/translator.h"

#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "memory/memoryextractionservice.h"
#include "platform/keychainmanager.h"

namespace pellix::app {

void AppRoot::installStudio() {
    // The translator runs on a downloaded chat model through the in-process "local" client: no
    // network, key or consent. The smallest model this machine's memory holds is used.
    studio::ModelTranslator::Dependencies d;
    d.model = [models = m_localModels]() -> std::optional<studio::ModelTranslator::Model> {
        if (!models) return std::nullopt;
        // Looked up at each call, not once at install, so models downloaded or removed in between
        // count. With nothing downloaded that fits in memory, the result is nullopt and no model
        // is offered.
        const auto best = models->smallestDownloadedModel(local::LinuxDeviceProbe().physicalRAMBytes());
        if (!best) return std::nullopt;
        return studio::ModelTranslator::Model{best->id, qint64(models->catalog()->usableContextSize(*best))};
    };
    d.client = [factory = m_clientFactory]() -> std::shared_ptr<llm::LLMClient> {
        return factory ? factory->make(QStringLiteral("local")) : nullptr;
    };
    m_translator = std::make_shared<studio::ModelTranslator>(std::move(d));
}

// Each side asks the root's clients, keys, consent and cap as they are when it sends; the judge
// borrows memory's completion, with its own consent and cap checks.
std::unique_ptr<studio::ModelComparisonViewModel> AppRoot::makeModelComparison(std::shared_ptr<store::ChatThread> thread) const {
    studio::ModelComparisonViewModel::Dependencies d;
    d.client = [factory = m_clientFactory](const QString &id) -> std::shared_ptr<llm::LLMClient> {
        return factory ? factory->make(id) : nullptr;
    };
    d.apiKey = [keychain = m_keychain](const QString &id) { return keychain ? keychain->getKey(id) : std::nullopt; };
    // A missing consent manager counts as no consent: the expression is false before permits is
    // reached.
    d.permits = [consent = m_consent](const QString &id) { return consent && consent->permits(id); };
    d.budgetBlockReason = [gate = m_budgetGate](const QString &id) -> std::optional<QString> {
        // The result is a reason to block, so nullopt means go ahead. Without a gate there is no
        // reason to give, the reverse of consent above, where absence refuses.
        return gate ? gate->blockReason(id, false) : std::nullopt;
    };
    // The strings come in by value because the coroutine frame has to own them while it is
    // suspended; references could dangle once the caller returns.
    d.judgeCompletion = [extraction = m_memory.extraction](QString provider, QString model, QString system,
                                                          QString prompt) -> QCoro::Task<QString> {
        // Thrown inside a coroutine, so it reaches whoever awaits the task, not the plain call.
        if (!extraction) throw memory::MemoryCompletionMissing();
        auto asking = extraction->runCompletion(provider, model, system, prompt);
        co_return co_await std::move(asking);
    };
    return std::make_unique<studio::ModelComparisonViewModel>(std::move(thread), std::move(d));
}

std::unique_ptr<studio::ImageStudioViewModel> AppRoot::makeImageStudio() const {
    studio::ImageStudioViewModel::Dependencies d;
    d.defaults = m_defaults;
    // The registry and the models are taken out of m_images once, here. Without m_images both are
    // null, and the closures below answer with empty lists or nullopt.
    const auto registry = m_images ? m_images->providers : nullptr;
    const auto models = m_images ? m_images->models : nullptr;
    d.builtIn = [registry] { return registry ? registry->allProviders() : studio::ImageStudioViewModel::Providers(); };
    d.custom = [registry](const std::vector<std::shared_ptr<store::CustomProvider>> &records) {
        studio::ImageStudioViewModel::Providers providers;
        if (registry)
            for (auto &p : registry->customProviders(records)) providers.push_back(std::move(p));
        return providers;
    };
    d.permits = [consent = m_consent](const QString &id) { return consent && consent->permits(id); };
    d.modelEntry = [models](const QString &id) { return models ? models->entry(id) : std::nullopt; };
    d.downloadedModels = [models] { return models ? models->downloadedModels() : QList<imagegen::ImageModelEntry>(); };
    d.importModel = [models](QString path) -> QCoro::Task<imagegen::ImageModelEntry> {
        // An import has to yield an entry and has no empty value to return, so absence is an
        // exception here, unlike in the queries above.
        if (!models) throw std::runtime_error("On-device image models are not available.");
        auto importing = models->importCustomModel(path, std::nullopt);
        co_return co_await std::move(importing);
    };
    d.store = m_images ? m_images->store : nullptr;
    return std::make_unique<studio::ImageStudioViewModel>(std::move(d));
}

}  // namespace pellix::app
