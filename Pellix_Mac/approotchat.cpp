#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/approotagents.h"
#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/approotvoice.h"
#include "budget/budgetgate.h"
#include "budget/cacheusageledger.h"
#include "chat/chatviewmodelregistry.h"
#include "chat/sharedtoolapprovalpolicy.h"
#include "discussion/discussionmodel.h"
#include "includedai/includedaihost.h"
#include "knowledge/knowledgebaseservice.h"
#include "lan/provideraddressbook.h"
#include "memory/memoryextractionservice.h"
#include "memory/vectormemoryservice.h"
#include "platform/keychainmanager.h"
#include "providers/llmclientfactory.h"
#include "tools/toolregistry.h"
#include "widgets/widgetprompt.h"

namespace pellix::app {

void AppRoot::installChatServices() {
    auto services = std::make_shared<chat::ChatServices>();
    services->clock = m_clock;
    services->keychain = m_keychain;
    // A reply is counted by the chat, which holds its turn (its summaries and passes read the cap
    // in it) and saves its tokens with it; a title or follow-up questions wait for a turn of
    // their own under the chat's cap.
    services->clientFactory = [factory = m_clientFactory](const QString &providerId,
                                                          const std::optional<QString> &baseURL) {
        return factory->make(providerId, baseURL, providers::LLMClientFactory::PaidTurns::byCaller);
    };
    services->extrasClientFactory = [factory = m_clientFactory](const QString &providerId,
                                                                const std::optional<QString> &baseURL) {
        return factory->make(providerId, baseURL, providers::LLMClientFactory::PaidTurns::chatCap);
    };
    // A reply stopped before it showed anything files its tokens as a usage row of no chat.
    services->recordUsage = [context = QPointer<store::ModelContext>(m_context.get())](
                                const QString &providerId, const QString &model, std::optional<qint64> prompt,
                                std::optional<qint64> completion, std::optional<qint64> total) {
        if (context) discussion::saveCallUsage(*context, {providerId, model, prompt, completion, total});
    };
    services->addressBook = m_addressBook;
    services->consent = m_consent;
    // The monthly cap holds every send; prompt-cache use is recorded for the spend it feeds.
    services->budget = m_budgetGate;
    services->cacheLedger = m_cacheLedger;
    services->promptCacheDefaults = m_defaults;
    // Tools run only through the one approval policy.
    if (m_tools && m_toolApproval && m_toolApproval->policy) {
        services->tools = m_tools;
        services->toolPolicy = std::make_shared<chat::SharedToolApprovalPolicy>(m_toolApproval->policy);
    }
    services->knowledge = m_knowledge;
    services->memory = m_memory.memory;
    services->extraction = m_memory.extraction;
    services->widgetInstruction = widgets::ChatWidgetPreference(m_defaults).instructionHook();
    services->ownedWork = m_ownedWork;
    // Finished replies are read aloud when spoken replies are on (the voice step makes the service).
    services->speakIfEnabled = [this](const QString &text) {
        if (m_voice && m_voice->speech) m_voice->speech->speakIfEnabled(text);
    };
    // The included provider's service as the host holds it now: none until the account tier
    // installs it.
    services->includedAI = [host = QPointer<includedai::IncludedAIHost>(m_includedHost.get())]()
        -> std::shared_ptr<includedai::IncludedAIServicing> { return host ? host->service() : nullptr; };
    services->resolveDefaultAgent = &agents::QuickAskService::resolveDefaultAgent;
    // Agents are built after the chats; a workflow chat is opened only once both exist.
    services->makeWorkflow = [this](const std::shared_ptr<store::ChatThread> &thread) -> std::shared_ptr<chat::WorkflowRunning> {
        return m_agents ? m_agents->makeWorkflow(thread) : nullptr;
    };
    m_chatViewModels = std::make_unique<chat::ChatViewModelRegistry>(std::move(services), *m_context);
}

}  // namespace pellix::app
