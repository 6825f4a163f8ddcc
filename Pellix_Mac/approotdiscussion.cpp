#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/approotvoice.h"

#include "budget/budgetgate.h"
#include "discussion/callusage.h"
#include "discussion/defaultcontentseeding.h"
#include "discussion/discussionreportgenerator.h"
#include "discussion/groupchatorchestrator.h"
#include "discussion/groupdiscussionactivityhook.h"
#include "llm/streamedtext.h"
#include "memory/memoryextractionservice.h"
#include "memory/vectormemoryservice.h"
#include "platform/keychainmanager.h"
#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerids.h"
#include "providers/llmclientfactory.h"
#include "store/modelcontext.h"
#include "tools/toolregistry.h"

#include <QPointer>

namespace pellix::app {

void AppRoot::installDiscussion() {
    // The built-in agents (on the default provider's standard model) and personas, once per
    // user; a store that already has agents of its own gets none. A store held in memory after
    // the file failed to open is not the user's: seeding it would mark the real one seeded.
    if (m_showFallbackAlert) return;
    discussion::DefaultsSeedFlagStore flags(m_defaults);
    const QString provider = providers::ProviderIds::defaultProvider;
    (void)discussion::DefaultContentSeeding::seedAgents(*m_context, provider, providers::ModelDefaults::standard(provider),
                                                        flags);
    (void)discussion::DefaultContentSeeding::seedPersonas(*m_context, flags);
}

namespace {

// A discussion's calls count towards the month's spend, in the main store.
std::function<void(const discussion::DiscussionCallUsage &)> usageRecorder(QPointer<store::ModelContext> context) {
    return [context](const discussion::DiscussionCallUsage &usage) {
        if (context) discussion::saveCallUsage(*context, usage);
    };
}

}  // namespace

discussion::DiscussionModelServices AppRoot::discussionModels() const {
    // Read when asked: the clients, consent and the cap are built after the store.
    discussion::DiscussionModelServices services;
    // A discussion takes its calls' turns and files their tokens itself.
    if (auto factory = m_clientFactory)
        services.clientFactory = [factory](const QString &providerId, const std::optional<QString> &baseURL) {
            return factory->make(providerId, baseURL, providers::LLMClientFactory::PaidTurns::byCaller);
        };
    services.keychain = m_keychain;
    services.consent = m_consent;
    services.budget = m_budgetGate;
    return services;
}

std::unique_ptr<discussion::DiscussionReportGenerator> AppRoot::makeReportGenerator() const {
    auto models = discussionModels();
    models.recordUsage = usageRecorder(m_context.get());
    return std::make_unique<discussion::DiscussionReportGenerator>(std::move(models), m_memory.memory);
}

discussion::GroupChatServices AppRoot::groupChatServices() const {
    // One hook for the process; nothing on Linux installs callbacks into it.
    static const auto hook = std::make_shared<discussion::GroupDiscussionActivityHook>();
    discussion::GroupChatServices services;
    services.models = discussionModels();
    services.memory = m_memory.memory;
    // The memory step's own extraction: the shared one's choices, its tokens counted as the
    // discussion's other calls are, in the turn the step runs in, however the call ends; the
    // step's time limit and stop end the call.
    if (m_memory.extraction)
        services.extraction = m_memory.extraction->withCompletion(
            shell::makeStoppableMemoryExtractionCompletion(completionServices(providers::LLMClientFactory::PaidTurns::byCaller),
                                                           discussion::callUsageSaver(m_context.get())));
    services.hook = hook;
    services.ownedWork = m_ownedWork;
    // A roundtable queues each turn in its speaker's voice; otherwise spoken replies read it.
    services.speakTurn = [this](const QString &content, const QString &agentName) {
        auto *speech = m_voice ? m_voice->speech.get() : nullptr;
        if (!speech) return;
        if (speech->isRoundtableActive()) speech->enqueue(content, agentName);
        else speech->speakIfEnabled(content);
    };
    // Tools run only through the one approval policy.
    if (m_tools && m_toolApproval && m_toolApproval->policy) {
        services.tools = m_tools;
        services.toolPolicy = m_toolApproval->policy;
    }
    return services;
}

}  // namespace pellix::app
