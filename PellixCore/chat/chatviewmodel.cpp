#include "chat/chatviewmodel.h"

#include "async/executor.h"
#include "async/sleep.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetblockstate.h"
#include "budget/budgetgate.h"
#include "budget/paidclient.h"
#include "budget/requestturn.h"
#include "chat/chatextras.h"
#include "chat/chatlog.h"
#include "chat/contextwindow.h"
#include "chat/memoryservices.h"
#include "chat/relatedcontextsearch.h"
#include "chat/replystream.h"
#include "context/contextplanner.h"
#include "lan/provideraddressbook.h"
#include "llm/streamedtext.h"
#include "providerdefaults/providerids.h"
#include "providerdefaults/providerkey.h"
#include "store/ownedwork.h"
#include "store/storeboundtasks.h"
#include "text/textutil.h"

#include <QHash>
#include <QSet>

#include <array>
#include <limits>
#include <mutex>

namespace pellix::chat {

namespace {

const QString &defaultProviderId = providers::ProviderIds::defaultProvider;
const QString &includedProviderId = providers::ProviderIds::included;
constexpr int requestMessageLimit = 30;
constexpr int requestAttachmentWindow = 4;

}  // namespace

// The tokens a reply's passes reported, against what the chat kept of them in a message. Once
// the last of its requests has ended, what no kept message holds (the chat deleted or the
// reply left behind before it was saved, a pass that reported after the reply was kept) is
// filed as a usage row of no chat, before the reply's turn is let go.
class ReplyUsage {
public:
    using Record = decltype(ChatServices::recordUsage);
    ReplyUsage(Record record, QString providerId, QString model, std::shared_ptr<budget::RequestTurn> turn)
        : m_record(std::move(record)), m_providerId(std::move(providerId)), m_model(std::move(model)),
          m_turn(std::move(turn)) {}
    ReplyUsage(const ReplyUsage &) = delete;
    ReplyUsage &operator=(const ReplyUsage &) = delete;
    ~ReplyUsage() {
        const auto left = [](qint64 reported, const std::optional<qint64> &kept) {
            const qint64 n = reported - kept.value_or(0);
            return n > 0 ? std::optional<qint64>(n) : std::nullopt;
        };
        const auto prompt = left(m_reported.promptTokens, m_kept[0]);
        const auto completion = left(m_reported.completionTokens, m_kept[1]);
        const auto total = left(m_reported.totalTokens, m_kept[2]);
        if ((prompt || completion || total) && m_record) m_record(m_providerId, m_model, prompt, completion, total);
        if (m_turn) m_turn->end();
    }
    void reported(const budget::PaidUsage &pass) {
        m_reported.promptTokens += pass.promptTokens.value_or(0);
        m_reported.completionTokens += pass.completionTokens.value_or(0);
        m_reported.totalTokens += pass.totalTokens.value_or(0);
    }
    void kept(const std::optional<qint64> &prompt, const std::optional<qint64> &completion,
              const std::optional<qint64> &total) {
        m_kept = {prompt, completion, total};
    }

private:
    Record m_record;
    QString m_providerId;
    QString m_model;
    std::shared_ptr<budget::RequestTurn> m_turn;
    llm::TokenCounts m_reported;
    std::array<std::optional<qint64>, 3> m_kept;
};

BackgroundTasks::~BackgroundTasks() {
    for (auto *slot : {&boost, &suggestions, &monitor})
        if (*slot) (*slot)->cancel();
}

// ---- Creation.

ChatViewModel::ChatViewModel(std::shared_ptr<store::ChatThread> thread, std::shared_ptr<const ChatServices> services,
                             store::ModelContext &context)
    : m_services(std::move(services)), m_thread(std::move(thread)), m_anchor(*m_thread), m_storeContext(&context),
      m_clock(m_services->clock ? m_services->clock : std::make_shared<platform::SystemClock>()),
      m_background(std::make_unique<BackgroundTasks>()),
      m_toolApprovalSession(std::make_shared<ToolApprovalSession>()) {
    // A raise with no refused action to retry sends the composer again.
    m_budgetBlock = std::make_unique<budget::BudgetBlockState>(m_services->budget.get(), [this] { sendMessage(); });
    connect(m_budgetBlock.get(), &budget::BudgetBlockState::blockMessageChanged, this,
            [this] { changed(kBudget, &ChatViewModel::budgetBlockChanged); });
    connect(m_budgetBlock.get(), &budget::BudgetBlockState::raiseRevisionChanged, this,
            [this] { changed(kRevision, &ChatViewModel::budgetRaiseRevisionChanged); });
    // However the refusal is dismissed (here or on the banner), the edit it held back goes.
    connect(m_budgetBlock.get(), &budget::BudgetBlockState::dismissed, this, [this] { setPendingEdit(std::nullopt); });
    m_related = RelatedContextSearch::make(m_services->memory);
    m_related->onChange = [this] { changed(kRelated, &ChatViewModel::relatedContextChanged); };
    if (m_thread->modeRaw() == QLatin1String("workflow") && m_services->makeWorkflow)
        m_workflowOrchestrator = m_services->makeWorkflow(m_thread);
}

void ChatViewModel::reloadWorkflow() {
    if (m_workflowOrchestrator && m_workflowOrchestrator->isRunning()) return;
    m_workflowOrchestrator = m_thread->modeRaw() == QLatin1String("workflow") && m_services->makeWorkflow
                                 ? m_services->makeWorkflow(m_thread)
                                 : nullptr;
}

std::shared_ptr<ChatViewModel> ChatViewModel::make(std::shared_ptr<store::ChatThread> thread,
                                                   std::shared_ptr<const ChatServices> services,
                                                   store::ModelContext &context) {
    if (!services) services = std::make_shared<ChatServices>();
    std::shared_ptr<ChatViewModel> model(new ChatViewModel(std::move(thread), std::move(services), context));
    if (model->m_services->ownedWork)
        model->m_services->ownedWork->registerOwner(model, {store::WorkSubject::thread(model->threadId())});
    return model;
}

ChatViewModel::~ChatViewModel() {
    if (m_related) m_related->onChange = nullptr;
    // Closed while a reply streamed: what arrived is kept as an interrupted reply, and the
    // turn, which holds this model only weakly, ends at its next step without another request.
    if (m_isGenerating && m_currentTurn != 0 && m_turnContext && isThreadLive(*m_turnContext)) {
        keepPartialReply(m_currentStream);
        store::saveOnNextTurn(*m_turnContext, false);
    }
    cancelBackgroundWork();
}

// ---- Observable state.

void ChatViewModel::changed(Key key, void (ChatViewModel::*signal)()) {
    m_notify.notify(int(key), [this, signal] { (this->*signal)(); });
}

void ChatViewModel::setInputText(const QString &text) {
    assign(m_inputText, text, kInput, &ChatViewModel::inputTextChanged);
}

void ChatViewModel::setShowConsentSheet(bool show) {
    assign(m_showConsentSheet, show, kConsent, &ChatViewModel::showConsentSheetChanged);
}

void ChatViewModel::setCompactionNotice(const std::optional<QString> &notice) {
    assign(m_compactionNotice, notice, kCompactionNotice, &ChatViewModel::compactionNoticeChanged);
}

void ChatViewModel::setCompactionState(const context::CompactionState &state) {
    assign(m_compactionState, state, kCompactionState, &ChatViewModel::compactionStateChanged);
}

void ChatViewModel::setSuggestedReplies(const QStringList &replies) {
    assign(m_suggestedReplies, replies, kSuggestions, &ChatViewModel::suggestedRepliesChanged);
}

void ChatViewModel::setAttachments(const QList<store::ChatAttachment> &attachments) {
    assign(m_attachments, attachments, kAttachments, &ChatViewModel::attachmentsChanged);
}

void ChatViewModel::setAttachedMCPResources(const QList<AttachedMCPResource> &resources) {
    assign(m_attachedMCPResources, resources, kResources, &ChatViewModel::attachedMCPResourcesChanged);
}

void ChatViewModel::appendAttachedMCPResource(const AttachedMCPResource &resource) {
    QList<AttachedMCPResource> resources = m_attachedMCPResources;
    resources.append(resource);
    setAttachedMCPResources(resources);
}

void ChatViewModel::removeAttachedMCPResource(const QUuid &id) {
    QList<AttachedMCPResource> resources = m_attachedMCPResources;
    resources.removeIf([&id](const AttachedMCPResource &r) { return r.id == id; });
    setAttachedMCPResources(resources);
}

void ChatViewModel::setClientOverride(std::shared_ptr<llm::LLMClient> client) {
    m_clientOverride = std::move(client);
    changed(kOverride, &ChatViewModel::clientOverrideChanged);
}

void ChatViewModel::setActiveStreamingMessage(std::optional<StreamingMessage> message) {
    const bool ended = m_activeStreamingMessage && !message;
    m_activeStreamingMessage = std::move(message);
    streamingMessageChanged(ended);
}

void ChatViewModel::streamingMessageChanged(bool ended) {
    changed(kStreaming, &ChatViewModel::activeStreamingMessageChanged);
    noteContextUsage(ended);
}

void ChatViewModel::setGenerationTask(std::optional<async::TaskHandle> task) {
    assign(m_generationTask, task, kTask, &ChatViewModel::generationTaskChanged);
}

const std::optional<QString> &ChatViewModel::budgetBlockMessage() const { return m_budgetBlock->blockMessage(); }

const std::optional<QString> &ChatViewModel::budgetBlockSpokenMessage() const {
    return m_budgetBlock->blockSpokenMessage();
}

int ChatViewModel::budgetRaiseRevision() const { return m_budgetBlock->raiseRevision(); }

bool ChatViewModel::hasPendingBudgetRetry() const { return m_budgetBlock->hasPendingRetry(); }

void ChatViewModel::setIncludedAI(IncludedAIChatState state) {
    m_includedAI = std::move(state);
    changed(kIncluded, &ChatViewModel::includedAIChanged);
}

QString ChatViewModel::streamingThinkingContent() const {
    return m_activeStreamingMessage ? m_activeStreamingMessage->thinkingContent : QString();
}

QString ChatViewModel::streamingRetryNotice() const {
    return m_activeStreamingMessage ? m_activeStreamingMessage->retryNotice.value_or(QString()) : QString();
}

QStringList ChatViewModel::customProviderIds() const {
    QStringList ids;
    for (const auto &p : m_customProviders) ids.append(p->id());
    return ids;
}

const std::vector<MemorySearchResult> &ChatViewModel::relatedMemories() const { return m_related->relatedMemories(); }

bool ChatViewModel::isRelatedChatsCardVisible() const { return m_related->isRelatedChatsCardVisible(); }

void ChatViewModel::setRelatedChatsCardVisible(bool visible) { m_related->setRelatedChatsCardVisible(visible); }

std::optional<async::TaskHandle> ChatViewModel::relatedContextTask() const { return m_related->relatedTask(); }

QString ChatViewModel::providerId() const { return m_thread->selectedProviderId().value_or(defaultProviderId); }

bool ChatViewModel::needsConsent(const QString &provider) const {
    const auto &consent = m_services->consent;
    return consent && consent->isCloudProvider(provider) && !consent->hasConsented();
}

qint64 ChatViewModel::nowMs() const { return m_clock->nowMs(); }

// ---- Lifecycle.

void ChatViewModel::cancelBackgroundWork() {
    if (m_generationTask) m_generationTask->cancel();
    m_related->cancel();
    for (auto *slot : {&m_background->boost, &m_background->suggestions, &m_background->monitor})
        if (*slot) (*slot)->cancel();
    if (m_workflowOrchestrator) m_workflowOrchestrator->cancelWorkflow();
    for (const auto &t : m_trailing) t.cancel();
    if (m_preflight) m_preflight->cancel();
}

QCoro::Task<void> ChatViewModel::quiesce() {
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    std::vector<async::TaskHandle> waits;
    if (m_generationTask) waits.push_back(*m_generationTask);
    if (auto related = m_related->relatedTask()) waits.push_back(*related);
    for (auto *slot : {&m_background->boost, &m_background->suggestions, &m_background->monitor})
        if (*slot) waits.push_back(**slot);
    for (const auto &t : m_trailing) waits.push_back(t);
    if (m_preflight) waits.push_back(*m_preflight);
    auto workflow = m_workflowOrchestrator;
    cancelBackgroundWork();
    for (const auto &handle : waits) {
        auto wait = handle.waitUntilDone();
        co_await std::move(wait);
    }
    if (workflow) {
        auto stopping = workflow->quiesce();
        co_await std::move(stopping);
    }
    auto self = weak.lock();
    if (!self) co_return;
    async::NotifyBatch batch(m_notify);
    setGenerationTask(std::nullopt);
    m_background->boost.reset();
    m_background->suggestions.reset();
    m_background->monitor.reset();
    m_trailing.clear();
    m_currentTurn = 0;
    m_currentStream.reset();
    setActiveStreamingMessage(std::nullopt);
    setIsGenerating(false);
    setIsBoosting(false);
}

void ChatViewModel::finishGeneration() {
    async::NotifyBatch batch(m_notify);
    if (m_background->suggestions) m_background->suggestions->cancel();
    setActiveStreamingMessage(std::nullopt);
    setTokensPerSecond(0);
    setIsGenerating(false);
    setGenerationTask(std::nullopt);
    m_currentTurn = 0;
    m_currentStream.reset();
}

void ChatViewModel::keepTrailing(async::TaskHandle handle) {
    std::erase_if(m_trailing, [](const async::TaskHandle &t) { return t.isDone(); });
    m_trailing.push_back(std::move(handle));
}

// ---- Providers and clients.

bool ChatViewModel::usesIncludedAI() const { return providerId() == includedProviderId; }

void ChatViewModel::loadCustomProviders() {
    if (!m_storeContext) return;
    auto rows = m_storeContext->fetch(store::FetchDescriptor<store::CustomProvider>());
    QList<std::shared_ptr<store::CustomProvider>> providers;
    if (rows)
        for (auto &p : *rows) providers.append(p);
    m_customProviders = providers;
    changed(kProviders, &ChatViewModel::customProvidersChanged);
    if (!m_services->addressBook) return;
    QList<lan::ProviderAddress> addresses;
    QSet<QString> turnedOff;
    for (const auto &p : providers) {
        addresses.append(lan::ProviderAddress{p->id(), p->baseURL()});
        if (!p->isEnabled()) turnedOff.insert(p->id());
    }
    m_services->addressBook->replaceAll(addresses, turnedOff);
}

std::shared_ptr<llm::LLMClient> ChatViewModel::makeClient() const { return makeClient(providerId()); }

namespace {

// The client of the provider from the preferred factory, else the reply's.
std::shared_ptr<llm::LLMClient> clientFrom(const ChatServices &services, const ChatServices::ClientFactory &preferred,
                                           const QList<std::shared_ptr<store::CustomProvider>> &customProviders,
                                           const QString &provider) {
    std::optional<QString> baseURL;
    for (const auto &p : customProviders)
        if (p->id() == provider) {
            baseURL = p->sendableBaseURL();
            break;
        }
    const ChatServices::ClientFactory &factory = preferred ? preferred : services.clientFactory;
    return factory ? factory(provider, baseURL) : nullptr;
}

}  // namespace

std::shared_ptr<llm::LLMClient> ChatViewModel::makeClient(const QString &provider, bool extra) const {
    if (m_clientOverride) return m_clientOverride;
    return clientFrom(*m_services, extra ? m_services->extrasClientFactory : nullptr, m_customProviders, provider);
}

bool ChatViewModel::passesIncludedAIGate(std::function<void()> retry) {
    if (!usesIncludedAI()) return true;
    if (m_includedAI.preflightPassed) {
        auto state = m_includedAI;
        state.preflightPassed = false;
        setIncludedAI(std::move(state));
        return true;
    }
    auto state = m_includedAI;
    auto service = m_services->includedAI ? m_services->includedAI() : nullptr;
    if (!service) {
        state.problem = IncludedAIProblem::buildOff;
        setIncludedAI(std::move(state));
        return false;
    }
    state.problem.reset();
    setIncludedAI(std::move(state));
    if (m_preflight) m_preflight->cancel();
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    m_preflight = async::spawnOnMain([weak, service, retry = std::move(retry)](std::stop_token stop) {
        return runIncludedPreflight(weak, service, retry, stop);
    });
    return false;
}

QCoro::Task<void> ChatViewModel::runIncludedPreflight(std::weak_ptr<ChatViewModel> weak,
                                                      std::shared_ptr<IncludedAIServicing> service,
                                                      std::function<void()> retry, std::stop_token stop) {
    if (weak.expired()) co_return;
    auto asking = service->preflightProblem(stop);
    const std::optional<IncludedAIProblem> problem = co_await std::move(asking);
    auto self = weak.lock();
    if (!self || stop.stop_requested()) co_return;
    if (!problem) {
        auto state = self->m_includedAI;
        state.preflightPassed = true;
        self->setIncludedAI(state);
        if (retry) retry();
        state = self->m_includedAI;
        state.preflightPassed = false;
        self->setIncludedAI(std::move(state));
        co_return;
    }
    auto state = self->m_includedAI;
    state.problem = problem;
    if (*problem == IncludedAIProblem::consentNeeded) {
        state.showConsent = true;
        state.pendingRetry = retry;
    }
    self->setIncludedAI(std::move(state));
}

bool ChatViewModel::showIncludedAIProblem(const std::exception_ptr &error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const IncludedAIError &e) {
        auto state = m_includedAI;
        state.problem = e.problem();
        setIncludedAI(std::move(state));
        return true;
    } catch (...) {
    }
    return false;
}

void ChatViewModel::includedAIConsentAgreed(const QString &shownVersion) {
    if (auto service = m_services->includedAI ? m_services->includedAI() : nullptr) service->grantConsent(shownVersion);
    auto state = m_includedAI;
    state.showConsent = false;
    state.problem.reset();
    auto retry = std::exchange(state.pendingRetry, nullptr);
    setIncludedAI(std::move(state));
    if (retry) retry();
}

void ChatViewModel::includedAIConsentDeclined() {
    auto state = m_includedAI;
    state.showConsent = false;
    state.pendingRetry = nullptr;
    // The card says why nothing was sent.
    state.problem = IncludedAIProblem::consentNeeded;
    setIncludedAI(std::move(state));
}

void ChatViewModel::dismissIncludedAIProblem() {
    auto state = m_includedAI;
    state.problem.reset();
    setIncludedAI(std::move(state));
}

void ChatViewModel::reviewIncludedAINotice() {
    if (m_includedAI.showConsent) return;
    auto state = m_includedAI;
    state.showConsent = true;
    setIncludedAI(std::move(state));
}

void ChatViewModel::acceptConsentAndSend() {
    // The sheet's agreement is the user's consent to cloud use; without recording it the send
    // would only ask again.
    if (m_services->consent) m_services->consent->grantConsent();
    setShowConsentSheet(false);
    sendMessage();
}

void ChatViewModel::declineConsent() { setShowConsentSheet(false); }

bool ChatViewModel::passesRequestGates(const std::function<void()> &retry, bool retryAfterRaise) {
    const QString provider = providerId();
    if (needsConsent(provider)) {
        setShowConsentSheet(true);
        return false;
    }
    if (!passesIncludedAIGate(retry)) return false;
    if (m_services->budget) {
        if (auto notice = m_services->budget->blockNotice(provider, true)) {
            m_budgetBlock->block(*notice, retryAfterRaise ? retry : budget::BudgetBlockState::Action());
            return false;
        }
    }
    return true;
}

// Let go on a later turn: by then the reply this turn settled, and any save it queued, is in
// the store, so an ask resumed by the release reads a spend that counts it.
void ChatViewModel::releasePaidTurn() {
    auto turn = std::exchange(m_paidTurn, nullptr);
    // A reply the chat kept nothing of lets its turn go itself, once what it reported is filed.
    if (!turn || !std::exchange(m_replyUsage, {}).expired()) return;
    async::postToMain([turn = std::move(turn)] { turn->end(); });
}

// ---- Request messages and the context window.

qint64 ChatViewModel::defaultContextWindowForCurrentModel() const {
    return defaultContextWindow(providerId(), m_thread->selectedModel(), m_thread->resolvedModel(),
                                m_services->localModels.get());
}

// ---- Related memories.

void ChatViewModel::searchRelatedContext() {
    async::NotifyBatch batch(m_notify);
    m_related->searchRelatedContext(*m_thread);
}

// ---- Sending.

void ChatViewModel::sendMessage() {
    if (!m_storeContext) return;
    store::ModelContext &context = *m_storeContext;
    async::NotifyBatch batch(m_notify);
    if (m_isGenerating) return;
    if (m_inputText.trimmed().isEmpty() && m_attachments.isEmpty()) return;
    if (!isThreadLive(context)) return;

    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    const QPointer<store::ModelContext> contextRef = m_storeContext;
    // A blocked send keeps no retry: raising the cap sends the composer again.
    const auto retry = [weak] {
        if (auto self = weak.lock()) self->sendMessage();
    };
    if (!passesRequestGates(retry, false)) return;
    const auto ticket = m_variants.takeTicket(*m_thread, m_inputText);
    m_budgetBlock->dismissBudgetBlock();

    auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, m_inputText,
                                                        store::fromMicroseconds(nowMs() * 1000));
    if (!m_attachments.isEmpty()) message->setAttachments(m_attachments);
    m_thread->appendMessage(message);
    // Counted until this reply's tokens are saved: asks from other programs wait for it before
    // reading the spend. A workflow's steps take turns of their own, so it holds none.
    TurnInputs inputs;
    if (m_thread->modeRaw() != QLatin1String("workflow")) takeReplyTurn(inputs);
    noteContextUsage(true);
    if (ticket) context::ChatBranching::commit(*ticket, *message);
    if (auto saved = context.save(); !saved) qCDebug(lcChat) << "saving the sent message failed; a later save retries";

    if (auto related = m_related->relatedTask()) related->cancel();
    if (m_background->suggestions) m_background->suggestions->cancel();
    if (m_thread->messages().size() == 1) searchRelatedContext();

    const QString userText = m_inputText;
    setInputText(QString());
    setAttachments({});
    const QList<AttachedMCPResource> resources = m_attachedMCPResources;
    setAttachedMCPResources({});

    if (m_thread->modeRaw() == QLatin1String("workflow")) {
        setIsGenerating(true);
        if (m_workflowOrchestrator) m_workflowOrchestrator->startWorkflow(contextRef);
        startWorkflowMonitor();
        return;
    }
    startReply(userText, resources, std::move(inputs));
}

double ChatViewModel::replyCostBound(const QString &provider) {
    const QString model = m_thread->resolvedModel();
    const qint64 prompt = std::min(m_fitter.estimatedUsage(*m_thread),
                                   context::ContextFitter::planningContextWindow(*m_thread,
                                                                                 defaultContextWindowForCurrentModel()));
    const auto params = generationParams(provider, model);
    const qint64 reply = params && params->maxTokens ? *params->maxTokens : context::ContextBudget::defaultReplyReserve;
    return m_services->budget->costOf(provider, model, prompt, reply);
}

void ChatViewModel::takeReplyTurn(TurnInputs &inputs) {
    if (!m_services->budget) return;
    const QString provider = providerId();
    // Its summaries of earlier messages first, then one pass, or one for each tool stage.
    const auto params = generationParams(provider, m_thread->resolvedModel());
    const int summaries = m_fitter.plannedSummaries(*m_thread, defaultContextWindowForCurrentModel(),
                                                    params ? params->maxTokens : std::nullopt);
    const auto servers = m_thread->enabledMCPServers();
    const bool tools = m_services->tools && (m_thread->useTools().value_or(false) || (servers && !servers->isEmpty()));
    const int passes = tools ? GenerationTurn::maxModelPasses : 1;
    m_paidTurn = budget::RequestTurn::startNow(m_services->budget, provider, true, summaries + passes,
                                               replyCostBound(provider));
    inputs.paidTurn = m_paidTurn;
}

void ChatViewModel::answerAgain(QString userText, QList<AttachedMCPResource> resources) {
    if (!m_storeContext || m_isGenerating || !isThreadLive(*m_storeContext)) return;
    async::NotifyBatch batch(m_notify);
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    const auto retry = [weak, userText, resources] {
        if (auto self = weak.lock()) self->answerAgain(userText, resources);
    };
    if (!passesRequestGates(retry, true)) return;
    m_budgetBlock->dismissBudgetBlock();
    TurnInputs inputs;
    takeReplyTurn(inputs);
    startReply(std::move(userText), std::move(resources), std::move(inputs));
}

void ChatViewModel::startReply(QString userText, QList<AttachedMCPResource> resources, TurnInputs inputs) {
    const QString provider = providerId();
    const QString threadId = m_thread->id();
    const QString model = m_thread->resolvedModel();
    std::weak_ptr<ChatViewModel> weak = weak_from_this();

    StreamingMessage streaming;
    streaming.id = text::makeUUIDString();
    streaming.role = store::MessageRole::assistant;
    streaming.providerType = provider;
    streaming.providerModel = model;
    setActiveStreamingMessage(streaming);

    setIsGenerating(true);
    setSuggestedReplies({});
    setTokensPerSecond(0);
    m_streamStartTimeMs = nowMs();
    m_streamTokenCount = 0;

    inputs.turn = ++m_lastTurn;
    inputs.context = m_storeContext;
    inputs.requestMessages = chat::requestMessages(m_thread->messages(), requestMessageLimit, requestAttachmentWindow);
    inputs.providerId = provider;
    inputs.modelId = model;
    inputs.userText = userText;
    inputs.threadId = threadId;
    inputs.useTools = m_thread->useTools().value_or(false);
    inputs.enabledMCPServers = m_thread->enabledMCPServers();
    inputs.systemPrompt = m_thread->systemPrompt();
    inputs.useMemory = m_thread->useMemory().value_or(true);
    inputs.clearEpoch = m_services->memory ? m_services->memory->clearEpoch() : 0;
    inputs.resources = std::move(resources);
    inputs.toolApprovalSession = m_toolApprovalSession;
    m_currentTurn = inputs.turn;
    m_turnContext = m_storeContext;
    setGenerationTask(async::spawnOnMain(
        [weak, services = m_services, clock = m_clock, inputs = std::move(inputs)](std::stop_token stop) mutable {
            return runTurn(weak, std::move(services), std::move(clock), std::move(inputs), stop);
        }));
}

bool ChatViewModel::refusedAtCap(const TurnInputs &inputs) {
    if (!inputs.paidTurn || !inputs.paidTurn->refusal() || !isCurrentTurn(inputs.turn)) return false;
    stopAtCap(inputs, inputs.paidTurn->refusal()->display, inputs.paidTurn->refusal()->spoken, true);
    return true;
}

void ChatViewModel::stopAtCap(const TurnInputs &inputs, const QString &display, const QString &spoken, bool resend) {
    async::NotifyBatch batch(m_notify);
    if (isCurrentTurn(inputs.turn)) {
        // Summaries the cap stopped left the chat as it was: nothing is sent this time.
        setCompactionNotice(std::nullopt);
        finishGeneration();
    }
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    budget::BudgetBlockState::Action retry;
    if (resend)
        retry = [weak, userText = inputs.userText, resources = inputs.resources] {
            if (auto self = weak.lock()) self->answerAgain(userText, resources);
        };
    m_budgetBlock->block(budget::BudgetGate::Notice{display, spoken}, std::move(retry));
}

QCoro::Task<void> ChatViewModel::runTurn(std::weak_ptr<ChatViewModel> weak, std::shared_ptr<const ChatServices> services,
                                         std::shared_ptr<const platform::Clock> clock, TurnInputs inputs,
                                         std::stop_token stop) {
    // The key is read off the UI thread: a Secret Service that is slow to answer holds this
    // turn, not the window.
    auto readingKey = providers::readProviderAPIKey(services->keychain, inputs.providerId);
    inputs.apiKey = co_await std::move(readingKey);
    if (stop.stop_requested()) co_return;
    {
        auto self = weak.lock();
        if (!self) co_return;
        // Made once the keychain answered: the lane answers in order, so by now it has also
        // said where a server of the user's own is (the address the client factory looks up).
        inputs.client = self->makeClient(inputs.providerId);
    }
    if (inputs.client && inputs.paidTurn) {
        // Every request of the turn goes out through its one reading of the cap: the summaries
        // are counted as they end, the passes with the saved reply, or on their own when the
        // reply is never kept.
        const auto record = services->recordUsage;
        auto usage = std::make_shared<ReplyUsage>(record, inputs.providerId, inputs.modelId, inputs.paidTurn);
        if (auto self = weak.lock(); self && self->isCurrentTurn(inputs.turn)) self->m_replyUsage = usage;
        const auto meter = std::make_shared<const budget::PaidMeter>(budget::PaidMeter{
            services->budget,
            [record](const budget::PaidUsage &u) {
                if (record) record(u.providerId, u.model, u.promptTokens, u.completionTokens, u.totalTokens);
            },
            [usage](const budget::PaidUsage &u) { usage->reported(u); }});
        const auto inner = inputs.client;
        inputs.client = std::make_shared<budget::PaidClient>(inner, inputs.providerId, meter, inputs.paidTurn, false);
        inputs.summaryClient = std::make_shared<budget::PaidClient>(inner, inputs.providerId, meter, inputs.paidTurn, true);
    }
    auto turn = std::make_shared<GenerationTurn>(std::weak_ptr<GenerationTurnTarget>(weak), std::move(services),
                                                 std::move(clock), std::move(inputs));
    auto running = GenerationTurn::run(turn, stop);
    co_await std::move(running);
}

void ChatViewModel::startWorkflowMonitor() {
    if (m_background->monitor) m_background->monitor->cancel();
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    m_background->monitor =
        async::spawnOnMain([weak](std::stop_token stop) { return runWorkflowMonitor(weak, stop); });
}

QCoro::Task<void> ChatViewModel::runWorkflowMonitor(std::weak_ptr<ChatViewModel> weak, std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            auto self = weak.lock();
            if (!self || !self->m_workflowOrchestrator || !self->m_workflowOrchestrator->isRunning()) break;
        }
        auto nap = async::sleepFor(std::chrono::milliseconds(500), stop);
        co_await std::move(nap);
    }
    if (auto self = weak.lock()) self->setIsGenerating(false);
}

// ---- Interrupting.

void ChatViewModel::interruptGeneration() {
    if (!m_isGenerating) return;
    async::NotifyBatch batch(m_notify);
    // With the store gone or the thread deleted there is nowhere to keep what arrived.
    if (!m_storeContext || !isThreadLive(*m_storeContext)) {
        if (m_generationTask) m_generationTask->cancel();
        finishGeneration();
        return;
    }
    if (m_generationTask) m_generationTask->cancel();
    setGenerationTask(std::nullopt);
    const auto stream = std::exchange(m_currentStream, nullptr);
    m_currentTurn = 0;
    keepPartialReply(stream);
    // Saved before the reply's turn is let go, so the next paid request reads a spend with it.
    store::saveOnNextTurn(*m_storeContext, false);
    setActiveStreamingMessage(std::nullopt);
    setTokensPerSecond(0);
    setIsGenerating(false);
}

void ChatViewModel::keepPartialReply(const std::shared_ptr<ReplyStreamState> &stream) {
    if (!m_activeStreamingMessage) return;
    const StreamingMessage &shown = *m_activeStreamingMessage;
    keepReplyUsage(shown.promptTokens, shown.completionTokens, shown.totalTokens);
    if (auto message = GenerationTurn::partialReply(shown, stream.get(), *m_clock)) {
        m_thread->appendMessage(message);
        return;
    }
    // Nothing to show, but what the provider reported using is still spent.
    if ((shown.promptTokens || shown.completionTokens || shown.totalTokens) && m_services->recordUsage)
        m_services->recordUsage(shown.providerType.value_or(providerId()), shown.providerModel.value_or(QString()),
                                shown.promptTokens, shown.completionTokens, shown.totalTokens);
}

// ---- The turn's target.

context::FitRequest ChatViewModel::fitRequest(const TurnInputs &inputs) const {
    return context::FitRequest{
        .thread = m_thread,
        .anchor = m_anchor,
        .fallback = inputs.requestMessages,
        .providerId = inputs.providerId,
        .model = inputs.modelId,
        .client = inputs.client,
        .summaryClient = inputs.summaryClient,
        .apiKey = inputs.apiKey,
        .modelContextWindow = defaultContextWindowForCurrentModel(),
        .generation = generationParams(inputs.providerId, inputs.modelId),
        .requestMessages =
            [](const store::MessageList &chosen) {
                return chat::requestMessages(chosen, std::numeric_limits<qsizetype>::max(), requestAttachmentWindow);
            },
        .clock = m_clock,
        .context = inputs.context,
    };
}

QCoro::Task<FitResult> ChatViewModel::fitTurnToContext(const TurnInputs &inputs, std::stop_token stop) {
    return m_fitter.fit(fitRequest(inputs), std::weak_ptr<context::CompactionTarget>(weak_from_this()), std::move(stop));
}

std::optional<llm::GenerationParams> ChatViewModel::generationParams(const QString &providerId,
                                                                     const QString &model) const {
    return generationSettings().resolvedParams(providerId, model);
}

void ChatViewModel::clearKnowledgeSources() {
    if (m_lastKnowledgeSources.isEmpty()) return;
    m_lastKnowledgeSources.clear();
    changed(kSources, &ChatViewModel::lastKnowledgeSourcesChanged);
}

void ChatViewModel::setKnowledgeSources(const QList<KnowledgeCitation> &sources) {
    m_lastKnowledgeSources = sources;
    changed(kSources, &ChatViewModel::lastKnowledgeSourcesChanged);
}

void ChatViewModel::endStreaming() {
    setActiveStreamingMessage(std::nullopt);
    setTokensPerSecond(0);
}

void ChatViewModel::keepReplyUsage(const std::optional<qint64> &prompt, const std::optional<qint64> &completion,
                                   const std::optional<qint64> &total) {
    if (auto usage = std::exchange(m_replyUsage, {}).lock()) usage->kept(prompt, completion, total);
}

void ChatViewModel::settleTurn(std::shared_ptr<store::ChatMessage> reply, bool trailing) {
    keepReplyUsage(reply->promptTokens(), reply->completionTokens(), reply->totalTokens());
    m_thread->appendMessage(std::move(reply));
    setIsGenerating(false);
    // A turn still saving its title or memories stays reachable for quiesce().
    if (trailing && m_generationTask) keepTrailing(*m_generationTask);
    setGenerationTask(std::nullopt);
    m_currentTurn = 0;
    m_currentStream.reset();
}

void ChatViewModel::saveNow(store::ModelContext &context) {
    if (auto saved = context.save(); !saved) qCWarning(lcChat).noquote() << "Save error:" << saved.error().message();
}

void ChatViewModel::saveLater(store::ModelContext &context) { store::saveOnNextTurn(context, false); }

void ChatViewModel::setStreamingMessage(const StreamingMessage &message) {
    if (m_activeStreamingMessage) setActiveStreamingMessage(message);
}

StreamingMessage *ChatViewModel::editableStreamingMessage() {
    return m_activeStreamingMessage ? &*m_activeStreamingMessage : nullptr;
}

// ---- Titles and follow-up questions.

QCoro::Task<void> ChatViewModel::generateTitle(QString userText, QString reply, QPointer<store::ModelContext> context,
                                               std::stop_token stop) {
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    const llm::LLMRequest request = ChatTitles::titleRequest(userText, reply, m_thread->resolvedModel());
    auto client = makeClient(providerId(), true);
    if (!client) co_return;
    auto readingKey = providers::readProviderAPIKey(m_services->keychain, providerId());
    const QString apiKey = co_await std::move(readingKey);
    if (weak.expired() || stop.stop_requested()) co_return;
    auto collecting = collectTitleAnswer(client, request, apiKey, stop);
    const std::optional<QString> answer = co_await std::move(collecting);
    auto self = weak.lock();
    if (!self || !answer || stop.stop_requested()) co_return;
    const QString title = ChatTitles::cleanTitle(*answer, userText);
    if (title.isEmpty()) co_return;
    if (!context || !isThreadLive(*context)) co_return;
    m_thread->setTitle(title);
    Q_EMIT threadTitleChanged();
    if (auto saved = context->save(); !saved)
        qCWarning(lcChat).noquote() << "Save error:" << saved.error().message();
}

void ChatViewModel::generateSuggestedReplies() {
    const ConversationTexts texts = latestExchange(m_thread->messages());
    if (!texts.assistantText || texts.assistantText->isEmpty()) return;
    llm::LLMRequest request = ChatTitles::followUpRequest(texts.userText, *texts.assistantText, m_thread->resolvedModel());
    if (m_background->suggestions) m_background->suggestions->cancel();
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    m_background->suggestions = async::spawnOnMain(
        [weak, request](std::stop_token stop) { return runSuggestions(weak, request, stop); });
}

QCoro::Task<void> ChatViewModel::runSuggestions(std::weak_ptr<ChatViewModel> weak, llm::LLMRequest request,
                                                std::stop_token stop) {
    std::shared_ptr<llm::LLMClient> client;
    std::shared_ptr<platform::SecretStorage> keychain;
    QString provider;
    {
        auto self = weak.lock();
        if (!self) co_return;
        client = self->makeClient(self->providerId(), true);
        keychain = self->m_services->keychain;
        provider = self->providerId();
    }
    if (!client) co_return;
    auto readingKey = providers::readProviderAPIKey(std::move(keychain), provider);
    const QString apiKey = co_await std::move(readingKey);
    if (weak.expired() || stop.stop_requested()) co_return;
    auto collecting = collectFollowUpAnswer(client, request, apiKey, stop);
    const std::optional<QString> answer = co_await std::move(collecting);
    auto self = weak.lock();
    if (!self || !answer || stop.stop_requested()) co_return;
    self->setSuggestedReplies(ChatTitles::followUpLines(*answer));
}

}  // namespace pellix::chat
