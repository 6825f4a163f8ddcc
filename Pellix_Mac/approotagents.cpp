/*
 * Connects the agents that act on their own to the services the app root already holds, so that
 * autonomous runs, workflows, quick asks and standing agents go through one client factory, one
 * consent object and one budget gate. installAgents() fills a service struct for each kind with
 * values and closures, then moves it into m_agents; whatever a later step reuses has to be copied
 * out before that move. Quick asks and standing runs get their model text from one shared
 * completion function. The scheduler comes last, because its check calls the standing runner.
 * Members are copied as they are at the time of the call, so they must be set beforehand.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotagents.h"
#include "lock/applockintentgate.h"

#include "Pellix_Mac/approotmemory.h"
#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/shell/memoryextractioncompletion.h"
#include "async/taskhandle.h"
#include "budget/aiconsentmanager.h"
#include "budget/backgroundaipolicy.h"
#include "budget/budgetgate.h"
#include "chat/contextwindow.h"
#include "discussion/callusage.h"
#include "discussion/discussionmodel.h"
#include "knowledge/knowledgebaseservice.h"
#include "memory/vectormemoryservice.h"
#include "platform/keychainlane.h"
#include "platform/keychainmanager.h"
#include "agents/providerroute.h"
#include "store/modelcontext.h"
#include "tools/builtintimertool.h"
#include "providers/llmclientfactory.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"
#include "widgetdata/widgetreloadtrigger.h"

namespace pellix::app {

namespace {

// One model call for background agents: the reply's text, its counts kept in `reported` as
// they come; a failure the client wrote as reply text fails the call instead of becoming the
// result.
agents::AgentCompletion agentCompletion(shell::MemoryCompletionServices services) {
    // The captured services live in the closure, not in the coroutine's frame, so the completion
    // object must outlive each task it returns. The arguments are taken by value and stay valid
    // across the await.
    return [services](QString providerId, QString model, QString systemPrompt, QString prompt,
                      std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop) -> QCoro::Task<QString> {
        llm::StreamedTextOptions options;
        // Keeps a failure notice out of the reply text, so that the check after the await can
        // raise it as an error.
        options.keepFailureNoticesApart = true;
        options.reported = std::move(reported);
        auto reading = shell::completeStreamed(services, providerId, model, systemPrompt, prompt, options, stop);
        llm::StreamedText read = co_await std::move(reading);
        // The stop is tested first: a call that was stopped and also carried a notice reports the
        // stop. In both cases the partial text is dropped.
        if (read.stopped) throw std::runtime_error("The model request was stopped.");
        if (read.sawFailureNotice) throw std::runtime_error(read.failureNotice.trimmed().toStdString());
        co_return std::move(read.text);
    };
}

}  // namespace

void AppRoot::installAgents() {
    auto autonomous = std::make_shared<agents::AutonomousAgentServices>();
    autonomous->keychain = m_keychain;
    // The agents take their paid turns and file their tokens themselves.
    autonomous->clientFactory = [factory = m_clientFactory](const QString &providerId, const std::optional<QString> &baseURL) {
        return factory->make(providerId, baseURL, providers::LLMClientFactory::PaidTurns::byCaller);
    };
    autonomous->consent = m_consent;
    autonomous->budget = m_budgetGate;
    autonomous->tools = m_tools;
    autonomous->ownedWork = m_ownedWork;
    // A name is a server's tool when the registry routes it to one, whatever it reads like.
    autonomous->isServerTool = [manager = std::weak_ptr<tools::MCPClientManager>(m_mcpManager)](const QString &name) {
        const auto m = manager.lock();
        // With the manager gone, no name counts as a server's tool.
        return m && m->route(name).has_value();
    };
    if (m_toolApproval) {
        // These closures hold the approval objects weakly, so the agents do not prolong their
        // lives; each closure decides for itself what a vanished object means.
        const std::weak_ptr<toolapproval::ToolApprovalPolicy> policy = m_toolApproval->policy;
        autonomous->askBeforeEveryTool = [policy] {
            const auto p = policy.lock();
            // A policy that no longer exists counts as one that asks before every tool.
            return !p || p->askBeforeEveryTool();
        };
        const std::weak_ptr<toolapproval::ComputerUsePolicy> rules = m_toolApproval->computerUse;
        const std::weak_ptr<computeruse::ComputerUseTools> computerUse = m_toolApproval->computerUseTools;
        autonomous->targetAppAllowed = [rules, computerUse](const QString &name, const QString &arguments) {
            const auto r = rules.lock();
            const auto tools = computerUse.lock();
            // Fails closed: the app is allowed only while both objects exist and the rules ask no
            // approval for the call's target. If either is gone the answer is false.
            return r && tools && !r->requiresApproval(tools->targetBundleId(name, arguments));
        };
        autonomous->beginComputerUseRun = [rules] {
            if (const auto r = rules.lock()) r->beginRun();
        };
    }
    // Without a configured deadline the struct keeps its own default.
    if (m_modelCallDeadline) autonomous->planningDeadline = *m_modelCallDeadline;
    autonomous->contextWindow = [](const QString &providerId, const QString &model) {
        return chat::defaultContextWindow(providerId, model, model, nullptr);
    };
    m_agents = std::make_unique<AgentServices>();
    // Tokens no message carries (a quick answer's, a standing run's or a workflow step's that
    // delivered nothing) are filed as a usage row of no chat, as an ask's are.
    const QPointer<store::ModelContext> context = m_context.get();
    const auto saveUsage = discussion::callUsageSaver(context);
    auto workflows = std::make_shared<agents::WorkflowServices>();
    // The same factory closure serves both, so workflow turns are also marked as paid by the
    // caller.
    workflows->clientFactory = autonomous->clientFactory;
    workflows->keychain = m_keychain;
    workflows->consent = m_consent;
    workflows->budget = m_budgetGate;
    workflows->ownedWork = m_ownedWork;
    workflows->saveUsage = saveUsage;
    m_agents->workflows = std::move(workflows);
    // Copied out now, because the move on the next line leaves `autonomous` null and the standing
    // runner needs this test too.
    const auto isServerTool = autonomous->isServerTool;
    m_agents->autonomous = std::move(autonomous);

    agents::StandingAgentRunner::Services standing;
    // Custom providers are reached at their own (sendable) address.
    const agents::AgentCompletion completion = agentCompletion({
        [keychain = m_keychain](const QString &account) { return platform::readKeyOffThread(keychain, account); },
        [consent = m_consent](const QString &providerId) { return consent->isCloudProvider(providerId); },
        [factory = m_clientFactory, context](const QString &providerId) {
            // The custom address is looked up on every call, not once here. If the store context
            // has been destroyed, the QPointer reads null and no address is passed.
            return factory->make(providerId, context ? agents::customBaseURL(*context, providerId) : std::nullopt,
                                 providers::LLMClientFactory::PaidTurns::byCaller);
        },
    });
    // Filled by position, so the order must match the members of the quick-ask service struct.
    m_agents->quickAsk = {completion, m_consent, m_budgetGate, m_knowledge, saveUsage};
    standing.completion = completion;
    standing.saveUsage = saveUsage;
    standing.consent = m_consent;
    standing.budget = m_budgetGate;
    standing.backgroundPermitted = [policy = m_backgroundPolicy, consent = m_consent](const QString &id) {
        // A missing policy or consent object means background work is not permitted.
        return policy && consent && policy->isPermittedNow(id, *consent);
    };
    // The registry's tools without any MCP server: the runner keeps those that change nothing.
    standing.availableTools = [tools = m_tools](QPointer<store::ModelContext> ctx, std::stop_token stop)
        -> QCoro::Task<std::vector<llm::LLMTool>> {
        // Without a registry the list is empty instead of the call failing.
        if (!tools) co_return std::vector<llm::LLMTool>{};
        auto listing = tools->getAvailableTools(ctx, QStringList{}, true, stop);
        co_return co_await std::move(listing);
    };
    if (m_toolApproval) standing.policy = m_toolApproval->policy;
    standing.execute = [tools = m_tools](QString name, QString arguments, std::stop_token stop) -> QCoro::Task<QString> {
        // `tools` is used without a null test here, unlike in the listing above; this relies on
        // the runner being made below only when m_tools is set.
        auto running = tools->executeToolCall(std::move(name), std::move(arguments), std::move(stop));
        auto ran = co_await std::move(running);
        co_return std::move(ran.result);
    };
    standing.isServerTool = isServerTool;
    // Without a memory service the epoch stays 0, and the `remember` closure below returns without
    // storing anything.
    standing.memoryClearEpoch = [memory = m_memory.memory] { return memory ? memory->clearEpoch() : 0; };
    standing.remember = [memory = m_memory.memory](chat::MemoryStoreRequest request, QPointer<store::ModelContext> ctx,
                                                   std::stop_token stop) -> QCoro::Task<void> {
        if (!memory) co_return;
        auto storing = memory->store(std::move(request), ctx, embedding::Origin::background, stop);
        co_await std::move(storing);
    };
    standing.notify = digestNotificationPoster(std::make_shared<tools::FreedesktopNotificationScheduler>());
    // The closure asks for the lock's state at each call, so a later change of the setting counts
    // without installing the agents again.
    standing.appLockEnabled = [registry = appLockRegistry(), settings = lock::AppLockSettings(m_defaults)] {
        return lock::NotificationContentPolicy::appLockEnabledNow(registry, settings);
    };
    if (m_modelCallDeadline) standing.deadlines.modelCall = *m_modelCallDeadline;
    standing.defaults = m_defaults;
    standing.clock = m_clock;
    standing.reloadWidgets = [](const QString &kind) { widgetdata::WidgetReloadTrigger::reload(kind); };
    standing.ownedWork = m_ownedWork;
    // The runner needs both an approval policy and a tool registry. If either is missing,
    // `standing` stays null in m_agents, while the scheduler below is still made and its checks
    // find nothing to run.
    if (standing.policy && m_tools) m_agents->standing = agents::StandingAgentRunner::make(std::move(standing));

    // While the app runs, due agents are looked for again; each check ends before the next starts.
    const std::weak_ptr<agents::StandingAgentRunner> runner = m_agents->standing;
    m_agents->scheduler = std::make_unique<agents::StandingAgentScheduler>(
        m_clock, [runner, context, this] {
            // Read when a check runs, not captured beforehand: the scheduler is not yet stored in
            // m_agents while it is being constructed.
            agents::StandingAgentScheduler *s = m_agents ? m_agents->scheduler.get() : nullptr;
            async::spawnOnMain([runner, context, s = QPointer<agents::StandingAgentScheduler>(s)](std::stop_token stop)
                                   -> QCoro::Task<void> {
                if (auto r = runner.lock()) {
                    auto running = r->runDueAgents(context, stop);
                    // Drops this strong reference before the await, so that waiting here does not
                    // by itself keep the runner alive.
                    r.reset();
                    co_await std::move(running);
                }
                // Reported even when there was no runner, since the scheduler waits for the end of
                // one check before the next. The QPointer covers a scheduler destroyed during the
                // run.
                if (s) s->checkFinished();
            });
        });
}

}  // namespace pellix::app
