#include "chat/chatviewmodel.h"

#include "async/exceptions.h"
#include "async/sleep.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetblockstate.h"
#include "budget/cacheusageledger.h"
#include "chat/chatextras.h"
#include "chat/chatlog.h"
#include "chat/chatsystemprompt.h"
#include "chat/contextwindow.h"
#include "chat/exchangememory.h"
#include "chat/memoryservices.h"
#include "chat/relatedcontextsearch.h"
#include "chat/replystream.h"
#include "context/contexterrors.h"
#include "lan/provideraddressbook.h"
#include "providerdefaults/promptcachepreference.h"
#include "providerdefaults/providerids.h"
#include "providerdefaults/providerkey.h"
#include "store/knowledgebase.h"
#include "store/ownedwork.h"
#include "store/storeboundtasks.h"
#include "text/textutil.h"
#include "toolsafety/secretredactor.h"

#include <QHash>
#include <QSet>

#include <limits>
#include <mutex>

namespace pellix::chat {

namespace {

const QString &defaultProviderId = providers::ProviderIds::defaultProvider;
const QString &includedProviderId = providers::ProviderIds::included;
constexpr int requestMessageLimit = 30;
constexpr int requestAttachmentWindow = 4;
constexpr int memoryTopK = 3;
constexpr int knowledgeTopK = 5;
constexpr double knowledgeFloor = 0.2;

// The chat's error text: what the error says, with anything that looks like a secret (the
// turn's key above all) replaced.
QString errorDescription(const std::exception_ptr &error, const QString &apiKey) {
    QString description = context::describeError(error);
    QStringList known;
    if (!apiKey.isEmpty()) known.append(apiKey);
    return SecretRedactor::redact(description, known);
}

// Runs one tool call and keeps the image it made for the call that asked.
QCoro::Task<QString> executeKeepingImage(std::shared_ptr<ChatToolServices> tools,
                                         std::shared_ptr<std::optional<store::ChatAttachment>> image, QString name,
                                         QString arguments, std::stop_token stop) {
    if (!tools) co_return ChatToolApprovalBridge::errorResult(QStringLiteral("No tools are available."));
    auto run = tools->executeToolCall(std::move(name), std::move(arguments), stop);
    ToolExecution execution = co_await std::move(run);
    *image = std::move(execution.generatedImage);
    co_return std::move(execution.result);
}

}  // namespace

const QString ChatViewModel::passLimitNotice = QStringLiteral(
    "\n\n*[The tools asked for last were not run: a reply may use at most five model passes.]*");

BackgroundTasks::~BackgroundTasks() {
    for (auto *slot : {&boost, &suggestions, &monitor})
        if (*slot) (*slot)->cancel();
}

// ---- The turn's state.

struct ChatViewModel::TurnInputs {
    quint64 turn = 0;
    QPointer<store::ModelContext> context;
    std::vector<llm::LLMMessage> requestMessages;
    QString providerId;
    QString modelId;
    QString userText;
    QString apiKey;
    std::shared_ptr<llm::LLMClient> client;
    QString threadId;
    bool useTools = false;
    std::optional<QStringList> enabledMCPServers;
    std::optional<QString> systemPrompt;
    bool useMemory = true;
    qint64 clearEpoch = 0;
};

struct ChatViewModel::Turn {
    std::shared_ptr<TurnInputs> inputs;
    std::shared_ptr<ReplyStreamState> stream;
};

// The streaming loop's window on the view model; writes only while its turn is current.
class ChatViewModel::TurnTarget final : public ReplyStreamTarget {
public:
    TurnTarget(ChatViewModel &model, quint64 turn) : m_model(model), m_turn(turn) {}
    const std::optional<StreamingMessage> &streamingMessage() const override {
        static const std::optional<StreamingMessage> none;
        return m_model.isCurrentTurn(m_turn) ? m_model.m_activeStreamingMessage : none;
    }
    void setStreamingMessage(const StreamingMessage &message) override {
        if (m_model.isCurrentTurn(m_turn) && m_model.m_activeStreamingMessage) m_model.setActiveStreamingMessage(message);
    }
    StreamingMessage *editableStreamingMessage() override {
        if (!m_model.isCurrentTurn(m_turn) || !m_model.m_activeStreamingMessage) return nullptr;
        return &*m_model.m_activeStreamingMessage;
    }
    void streamingMessageChanged() override {
        if (m_model.isCurrentTurn(m_turn)) m_model.streamingMessageChanged(false);
    }
    void setTokensPerSecond(double speed) override {
        if (m_model.isCurrentTurn(m_turn)) m_model.setTokensPerSecond(speed);
    }
    void setStreamTokenCount(qint64 count) override {
        if (m_model.isCurrentTurn(m_turn)) m_model.m_streamTokenCount = count;
    }
    qint64 streamTokenCount() const override { return m_model.m_streamTokenCount; }
    std::optional<qint64> streamStartTimeMs() const override { return m_model.m_streamStartTimeMs; }

private:
    ChatViewModel &m_model;
    quint64 m_turn;
};

// ---- Creation.

ChatViewModel::ChatViewModel(std::shared_ptr<store::ChatThread> thread, std::shared_ptr<const ChatServices> services)
    : m_services(std::move(services)), m_thread(std::move(thread)),
      m_anchor(*m_thread),
      m_clock(m_services->clock ? m_services->clock : std::make_shared<platform::SystemClock>()),
      m_background(std::make_unique<BackgroundTasks>()),
      m_toolApprovalSession(std::make_shared<ToolApprovalSession>()) {
    // Sending again after a raise needs the caller's store context: raiseBudgetCapAndSend does it.
    m_budgetBlock = std::make_unique<budget::BudgetBlockState>(m_services->budget.get(), nullptr);
    connect(m_budgetBlock.get(), &budget::BudgetBlockState::blockMessageChanged, this,
            [this] { changed(kBudget, &ChatViewModel::budgetBlockChanged); });
    connect(m_budgetBlock.get(), &budget::BudgetBlockState::raiseRevisionChanged, this,
            [this] { changed(kRevision, &ChatViewModel::budgetRaiseRevisionChanged); });
    m_related = RelatedContextSearch::make(m_services->memory);
    m_related->onChange = [this] { changed(kRelated, &ChatViewModel::relatedContextChanged); };
    if (m_thread->modeRaw() == QLatin1String("workflow") && m_services->makeWorkflow)
        m_workflowOrchestrator = m_services->makeWorkflow(m_thread);
}

std::shared_ptr<ChatViewModel> ChatViewModel::make(std::shared_ptr<store::ChatThread> thread,
                                                   std::shared_ptr<const ChatServices> services) {
    if (!services) services = std::make_shared<ChatServices>();
    std::shared_ptr<ChatViewModel> model(new ChatViewModel(std::move(thread), std::move(services)));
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

void ChatViewModel::finishGeneration(quint64 turn) {
    if (isCurrentTurn(turn)) finishGeneration();
}

void ChatViewModel::keepTrailing(async::TaskHandle handle) {
    std::erase_if(m_trailing, [](const async::TaskHandle &t) { return t.isDone(); });
    m_trailing.push_back(std::move(handle));
}

// ---- Providers and clients.

bool ChatViewModel::usesIncludedAI() const { return providerId() == includedProviderId; }

void ChatViewModel::loadCustomProviders(store::ModelContext &context) {
    auto rows = context.fetch(store::FetchDescriptor<store::CustomProvider>());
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

std::shared_ptr<llm::LLMClient> ChatViewModel::makeClient() const {
    if (m_clientOverride) return m_clientOverride;
    const QString provider = providerId();
    std::optional<QString> baseURL;
    for (const auto &p : m_customProviders)
        if (p->id() == provider) {
            baseURL = p->sendableBaseURL();
            break;
        }
    return m_services->clientFactory ? m_services->clientFactory(provider, baseURL) : nullptr;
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
    if (!m_services->includedAI) {
        state.problem = IncludedAIProblem::buildOff;
        setIncludedAI(std::move(state));
        return false;
    }
    state.problem.reset();
    setIncludedAI(std::move(state));
    if (m_preflight) m_preflight->cancel();
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    m_preflight = async::spawnOnMain([weak, retry = std::move(retry)](std::stop_token stop) {
        return runIncludedPreflight(weak, retry, stop);
    });
    return false;
}

QCoro::Task<void> ChatViewModel::runIncludedPreflight(std::weak_ptr<ChatViewModel> weak, std::function<void()> retry,
                                                      std::stop_token stop) {
    std::shared_ptr<IncludedAIService> service;
    if (auto self = weak.lock()) service = self->m_services->includedAI;
    if (!service) co_return;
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

void ChatViewModel::includedAIConsentAgreed() {
    if (m_services->includedAI) m_services->includedAI->grantConsent();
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
    setIncludedAI(std::move(state));
}

void ChatViewModel::dismissIncludedAIProblem() {
    auto state = m_includedAI;
    state.problem.reset();
    setIncludedAI(std::move(state));
}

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

// ---- Request messages and the context window.

qint64 ChatViewModel::defaultContextWindowForCurrentModel() const {
    return defaultContextWindow(providerId(), m_thread->selectedModel(), m_thread->resolvedModel(),
                                m_services->localModels.get());
}

// ---- Related memories.

void ChatViewModel::searchRelatedContext(store::ModelContext &) {
    async::NotifyBatch batch(m_notify);
    m_related->searchRelatedContext(*m_thread);
}

// ---- Sending.

void ChatViewModel::sendMessage(store::ModelContext &context) {
    async::NotifyBatch batch(m_notify);
    if (m_isGenerating) return;
    if (m_inputText.trimmed().isEmpty() && m_attachments.isEmpty()) return;
    if (!isThreadLive(context)) return;

    const QString provider = providerId();
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    QPointer<store::ModelContext> contextRef(&context);
    // A blocked send keeps no retry: raising the cap sends the composer again.
    const auto retry = [weak, contextRef] {
        auto self = weak.lock();
        if (self && contextRef) self->sendMessage(*contextRef);
    };
    if (!passesRequestGates(retry, false)) return;
    m_budgetBlock->dismissBudgetBlock();

    const auto ticket = m_variants.takeTicket(*m_thread, m_inputText);

    auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, m_inputText,
                                                        store::fromMicroseconds(nowMs() * 1000));
    if (!m_attachments.isEmpty()) message->setAttachments(m_attachments);
    m_thread->appendMessage(message);
    noteContextUsage(true);
    if (ticket) context::ChatBranching::commit(*ticket, *message);
    if (auto saved = context.save(); !saved) qCDebug(lcChat) << "saving the sent message failed; a later save retries";

    if (auto related = m_related->relatedTask()) related->cancel();
    if (m_background->suggestions) m_background->suggestions->cancel();
    if (m_thread->messages().size() == 1) searchRelatedContext(context);

    const QString userText = m_inputText;
    setInputText(QString());
    setAttachments({});
    m_pendingResourceSnapshot = m_attachedMCPResources;
    setAttachedMCPResources({});

    const QString apiKey = providers::providerAPIKey(m_services->keychain.get(), provider);
    auto client = makeClient();
    const QString threadId = m_thread->id();
    const QString model = m_thread->resolvedModel();

    if (m_thread->modeRaw() == QLatin1String("workflow")) {
        setIsGenerating(true);
        if (m_workflowOrchestrator) m_workflowOrchestrator->startWorkflow(contextRef);
        startWorkflowMonitor();
        return;
    }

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

    auto inputs = std::make_shared<TurnInputs>();
    inputs->turn = ++m_lastTurn;
    inputs->context = contextRef;
    inputs->requestMessages =
        chat::requestMessages(m_thread->messages(), requestMessageLimit, requestAttachmentWindow);
    inputs->providerId = provider;
    inputs->modelId = model;
    inputs->userText = userText;
    inputs->apiKey = apiKey;
    inputs->client = std::move(client);
    inputs->threadId = threadId;
    inputs->useTools = m_thread->useTools().value_or(false);
    inputs->enabledMCPServers = m_thread->enabledMCPServers();
    inputs->systemPrompt = m_thread->systemPrompt();
    inputs->useMemory = m_thread->useMemory().value_or(true);
    inputs->clearEpoch = m_services->memory ? m_services->memory->clearEpoch() : 0;
    m_currentTurn = inputs->turn;
    m_turnContext = contextRef;
    setGenerationTask(async::spawnOnMain(
        [weak, inputs](std::stop_token stop) { return generationBody(weak, inputs, stop); }));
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

// ---- The generation turn.

context::FitRequest ChatViewModel::fitRequest(const TurnInputs &inputs) const {
    return context::FitRequest{
        .thread = m_thread,
        .anchor = m_anchor,
        .fallback = inputs.requestMessages,
        .providerId = inputs.providerId,
        .model = inputs.modelId,
        .client = inputs.client,
        .apiKey = inputs.apiKey,
        .modelContextWindow = defaultContextWindowForCurrentModel(),
        .generation = resolvedGenerationParams(inputs.providerId, inputs.modelId),
        .requestMessages =
            [](const store::MessageList &chosen) {
                return chat::requestMessages(chosen, std::numeric_limits<qsizetype>::max(), requestAttachmentWindow);
            },
        .clock = m_clock,
        .context = inputs.context,
    };
}

QCoro::Task<void> ChatViewModel::generationBody(std::weak_ptr<ChatViewModel> weak, std::shared_ptr<TurnInputs> inputs,
                                                std::stop_token stop) {
    // The view model is held only between awaits: a chat closed meanwhile ends the turn there.
    auto self = weak.lock();
    if (!self) co_return;
    auto fitting = self->m_fitter.fit(self->fitRequest(*inputs), std::weak_ptr<context::CompactionTarget>(self), stop);
    self.reset();
    context::FitResult fit = co_await std::move(fitting);
    self = weak.lock();
    if (!self) co_return;
    if (stop.stop_requested() || !inputs->context || !self->isThreadLive(*inputs->context)) {
        self->finishGeneration(inputs->turn);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto turn = self->runGenerationTurn(inputs, std::move(fit), stop);
        self.reset();
        co_await std::move(turn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    self = weak.lock();
    if (!self) co_return;
    if (stop.stop_requested() || !self->isCurrentTurn(inputs->turn)) co_return;
    if (!inputs->context || !self->isThreadLive(*inputs->context)) {
        self->finishGeneration(inputs->turn);
        co_return;
    }
    self->failTurn(inputs, failure);
}

void ChatViewModel::failTurn(const std::shared_ptr<TurnInputs> &inputs, const std::exception_ptr &error) {
    async::NotifyBatch batch(m_notify);
    showIncludedAIProblem(error);
    const QString partial = m_activeStreamingMessage ? m_activeStreamingMessage->content : QString();
    setActiveStreamingMessage(std::nullopt);
    setTokensPerSecond(0);
    const QString description = errorDescription(error, inputs->apiKey);
    const QString text = partial.isEmpty()
                             ? QStringLiteral("[Error: ") + description + QStringLiteral("]")
                             : partial + QStringLiteral("\n\n[Error: ") + description + QStringLiteral("]");
    auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, text,
                                                        store::fromMicroseconds(nowMs() * 1000), inputs->providerId,
                                                        inputs->modelId);
    m_thread->appendMessage(message);
    setIsGenerating(false);
    setGenerationTask(std::nullopt);
    m_currentTurn = 0;
    m_currentStream.reset();
    if (inputs->context) store::saveOnNextTurn(*inputs->context, false);
}

QCoro::Task<void> ChatViewModel::runGenerationTurn(std::shared_ptr<TurnInputs> inputs,
                                                   context::FitResult fit, std::stop_token stop) {
    // Held only between awaits (dropped before each, taken again after it), so closing the chat
    // ends the turn at its next step; `this` is touched only while `self` is held. The services
    // are the turn's own, so what it awaits outlives the view model.
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    std::shared_ptr<ChatViewModel> self = weak.lock();
    const std::shared_ptr<const ChatServices> services = m_services;
    const quint64 turnId = inputs->turn;

    PromptGuard guardRail{PromptGuard::makeBoundary(), 60000};

    QList<AttachedResource> resources;
    for (const auto &r : std::exchange(m_pendingResourceSnapshot, {}))
        resources.append(AttachedResource{r.serverName + QStringLiteral(": ") + r.name, r.text});

    QString memoryText;
    if (inputs->useMemory && services->memory) {
        MemorySearchQuery query;
        query.query = text::graphemePrefix(inputs->userText, 200);
        query.filterByThreadId = inputs->threadId;
        query.topK = memoryTopK;
        std::vector<MemorySearchResult> hits;
        self.reset();
        try {
            auto searching = services->memory->search(query, stop);
            hits = co_await std::move(searching);
        } catch (...) {
            hits.clear();
        }
        self = weak.lock();
        if (!self) co_return;
        QStringList lines;
        for (const auto &hit : hits) lines.append(QStringLiteral("- ") + text::graphemePrefix(hit.content, 300));
        memoryText = lines.join(QLatin1Char('\n'));
    }

    QString knowledgeText;
    if (isCurrentTurn(turnId) && !m_lastKnowledgeSources.isEmpty()) {
        m_lastKnowledgeSources.clear();
        changed(kSources, &ChatViewModel::lastKnowledgeSourcesChanged);
    }
    if (services->knowledge && inputs->context) {
        if (const auto baseId = services->knowledge->selectedKnowledgeBaseId(inputs->threadId)) {
            auto rows = inputs->context->fetch(store::FetchDescriptor<store::KnowledgeBase>(
                store::Predicate::equal(QStringLiteral("id"), *baseId)));
            if (rows && !rows->empty()) {
                const QString provider = rows->front()->embeddingProvider();
                auto searching = services->knowledge->search(text::graphemePrefix(inputs->userText, 300), *baseId,
                                                             provider, knowledgeTopK, inputs->context, stop);
                self.reset();
                const std::vector<KnowledgeSearchResult> results = co_await std::move(searching);
                self = weak.lock();
                if (!self) co_return;
                knowledgeText = KnowledgeServices::contextBlock(results, knowledgeFloor);
                if (isCurrentTurn(turnId)) {
                    m_lastKnowledgeSources = KnowledgeServices::citations(results, knowledgeFloor);
                    changed(kSources, &ChatViewModel::lastKnowledgeSourcesChanged);
                }
            }
        }
    }

    std::vector<llm::LLMTool> tools;
    const bool serversEnabled = inputs->enabledMCPServers && !inputs->enabledMCPServers->isEmpty();
    if (inputs->providerId != includedProviderId && (inputs->useTools || serversEnabled) && services->tools) {
        auto listing =
            services->tools->getAvailableTools(inputs->context, inputs->enabledMCPServers, inputs->useTools, stop);
        self.reset();
        tools = co_await std::move(listing);
        self = weak.lock();
        if (!self) co_return;
    }
    QSet<QString> offeredToolNames;
    for (const auto &t : tools) offeredToolNames.insert(t.function.name);

    const std::optional<QString> widget = m_services->widgetInstruction
                                              ? m_services->widgetInstruction(inputs->threadId, inputs->providerId)
                                              : std::nullopt;
    const CachedSystemPrompt prompt =
        ChatSystemPrompt::assembleCached(inputs->systemPrompt, memoryText, knowledgeText, !tools.empty(), guardRail,
                                         widget, resources, fit.summary);

    llm::LLMRequest request;
    request.systemPrompt = prompt.complete;
    request.messages = std::move(fit.messages);
    request.model = inputs->modelId;
    request.stream = true;
    if (!tools.empty()) request.tools = tools;
    request.generation = resolvedGenerationParams(inputs->providerId, inputs->modelId);
    const bool caching = inputs->providerId == QLatin1String("anthropic") &&
                         (!m_services->promptCacheDefaults ||
                          providers::PromptCachePreference::isEnabled(*m_services->promptCacheDefaults));
    if (caching) request.promptCache = prompt.cache;

    auto state = std::make_shared<ReplyStreamState>(m_clock, services->maxReplyLength);
    if (isCurrentTurn(turnId)) m_currentStream = state;
    TurnTarget target(*this, turnId);
    int stages = 0;

    // Tool calls of this turn: a bridge of its own whose executor hands each call's image back
    // with that call.
    auto image = std::make_shared<std::optional<store::ChatAttachment>>();
    ChatToolApprovalBridge bridge(ChatToolApprovalBridge::Dependencies{
        m_services->toolPolicy, m_toolApprovalSession,
        [tools = m_services->tools, image](QString name, QString arguments, std::stop_token s) {
            return executeKeepingImage(tools, image, std::move(name), std::move(arguments), std::move(s));
        },
        m_services->toolSummary, m_services->readsPrivateData});

    if (stop.stop_requested()) throw context::CancellationError();
    if (!inputs->client) throw std::runtime_error("No model client is available for this provider.");
    for (;;) {
        state->beginPass();
        std::exception_ptr streamError;
        bool cutOff = false;
        {
            // Leaving this block drops the stream, which closes its connection.
            auto stream = inputs->client->stream(request, inputs->apiKey);
            try {
                for (;;) {
                    auto next = stream.next(stop);
                    self.reset();
                    std::optional<llm::LLMEvent> event = co_await std::move(next);
                    self = weak.lock();
                    if (!self) co_return;
                    if (stop.stop_requested()) throw context::CancellationError();
                    if (!event) break;
                    async::NotifyBatch batch(m_notify);
                    const ReplyStreamState::Step step = state->handle(*event, target);
                    if (step == ReplyStreamState::Step::cutOff) cutOff = true;
                    if (step != ReplyStreamState::Step::next) break;
                }
            } catch (...) {
                streamError = std::current_exception();
            }
        }
        if (cutOff) {
            async::NotifyBatch batch(m_notify);
            state->cutOffPass(target);
        }
        if (streamError) {
            if (async::holds<context::CancellationError>(streamError)) throw context::CancellationError();
            if (!stop.stop_requested()) {
                async::NotifyBatch batch(m_notify);
                if (async::holds<llm::StreamInterrupted>(streamError)) {
                    state->interruptedPass(target);
                } else {
                    if (isCurrentTurn(turnId)) showIncludedAIProblem(streamError);
                    state->failPass(errorDescription(streamError, inputs->apiKey), target);
                }
            }
        }
        {
            async::NotifyBatch batch(m_notify);
            state->endPass(target);
        }
        if (stop.stop_requested()) throw context::CancellationError();

        const std::vector<llm::LLMToolCall> calls = state->executableCalls();
        if (calls.empty()) break;
        if (stages + 1 >= maxModelPasses) {
            // The last pass: its tools would have no pass left to read their results.
            async::NotifyBatch batch(m_notify);
            state->replyText() += state->passText();
            state->clearPassText();
            state->replyText() += passLimitNotice;
            if (auto current = target.streamingMessage()) {
                current->content = state->replyText();
                target.setStreamingMessage(*current);
            }
            break;
        }

        // The tool stage.
        // The model's own words of this pass go back to it without the markers.
        const QString passText = state->passText();
        state->clearPassText();
        {
            async::NotifyBatch batch(m_notify);
            state->replyText() += passText;
            for (const auto &call : calls)
                state->replyText() += QStringLiteral("\n\n*[Calling tool: ") + call.name + QStringLiteral("]*\n");
            if (auto current = target.streamingMessage()) {
                current->content = state->replyText();
                target.setStreamingMessage(*current);
            }
        }
        llm::LLMRequest extended = request;
        extended.stream = true;
        extended.messages.push_back(
            llm::LLMMessage{QStringLiteral("assistant"), passText, std::nullopt, std::nullopt, calls, std::nullopt});
        for (const auto &call : calls) {
            if (stop.stop_requested()) throw context::CancellationError();
            image->reset();
            auto running = bridge.runToolCall(call.name, call.arguments, offeredToolNames, guardRail, stop);
            self.reset();
            const QString result = co_await std::move(running);
            self = weak.lock();
            if (!self) co_return;
            extended.messages.push_back(
                llm::LLMMessage{QStringLiteral("tool"), result, call.id, call.name, std::nullopt, std::nullopt});
            async::NotifyBatch batch(m_notify);
            state->replyText() += QStringLiteral("*[Tool result received]*\n\n");
            if (auto current = target.streamingMessage()) {
                if (*image) current->inlineImages.append(**image);
                current->content = state->replyText();
                target.setStreamingMessage(*current);
            }
            image->reset();
        }
        ++stages;
        if (stop.stop_requested()) throw context::CancellationError();
        request = std::move(extended);
    }

    if (stop.stop_requested()) throw context::CancellationError();
    auto turn = std::make_shared<Turn>(Turn{inputs, state});
    auto completing = completeReply(turn, stop);
    self.reset();
    co_await std::move(completing);
}

// ---- Completing the reply.

QCoro::Task<void> ChatViewModel::completeReply(std::shared_ptr<Turn> turn, std::stop_token stop) {
    // Held until the title request; nothing after that touches the view model but through it.
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    auto self = weak.lock();
    const auto services = m_services;
    const auto &inputs = turn->inputs;
    const quint64 turnId = inputs->turn;
    if (!isCurrentTurn(turnId)) co_return;

    const std::optional<StreamingMessage> streaming = m_activeStreamingMessage;
    const QString reply = streaming ? streaming->content : QString();
    const QString thinking = turn->stream->thinkingText().trimmed();
    const std::optional<QString> savedThinking =
        thinking.isEmpty() ? std::nullopt : std::optional<QString>(text::graphemePrefix(thinking, 5000));

    if (!inputs->context || !isThreadLive(*inputs->context) || stop.stop_requested()) {
        finishGeneration(turnId);
        co_return;
    }

    QString messageId;
    {
        async::NotifyBatch batch(m_notify);
        setActiveStreamingMessage(std::nullopt);
        setTokensPerSecond(0);
        auto message = store::ChatMessage::make(
            text::makeUUIDString(), store::MessageRole::assistant, reply, store::fromMicroseconds(nowMs() * 1000),
            inputs->providerId, inputs->modelId, std::nullopt, std::nullopt,
            streaming ? streaming->promptTokens : std::nullopt, streaming ? streaming->completionTokens : std::nullopt,
            streaming ? streaming->totalTokens : std::nullopt,
            streaming ? streaming->inlineImages : QList<store::ChatAttachment>{});
        message->setThinkingContent(savedThinking);
        messageId = message->id();
        if (m_services->cacheLedger) m_services->cacheLedger->record(turn->stream->cacheTotals(), messageId, nowMs());
        m_thread->appendMessage(message);
        setIsGenerating(false);
        // The rest of this task (title, memories) runs after the chat is at rest; it stays
        // reachable for quiesce().
        if (m_generationTask) keepTrailing(*m_generationTask);
        setGenerationTask(std::nullopt);
        m_currentTurn = 0;
        m_currentStream.reset();
    }
    if (m_services->speakIfEnabled) m_services->speakIfEnabled(reply);

    if (inputs->providerId != includedProviderId) generateSuggestedReplies(*inputs->context);
    const bool untitled = m_thread->title() == QLatin1String("New Chat");
    if (untitled && inputs->providerId == includedProviderId) {
        const QString title = firstSixWords(inputs->userText);
        if (!title.isEmpty()) m_thread->setTitle(title);
    }
    // Saved now, before the slow steps below, so a quit meanwhile loses nothing shown.
    if (auto saved = inputs->context->save(); !saved)
        qCWarning(lcChat).noquote() << "Save error:" << saved.error().message();

    if (untitled && inputs->providerId != includedProviderId) {
        auto titling = generateTitle(inputs->userText, reply, inputs->context, stop);
        self.reset();
        co_await std::move(titling);
        if (weak.expired()) co_return;
    }
    self.reset();

    // A reply cut off by the connection is no finished answer to remember.
    if (turn->stream->wasInterrupted()) co_return;
    ExchangeToRemember exchange{inputs->userText, reply, inputs->threadId, inputs->useMemory, inputs->clearEpoch};
    auto remembering =
        rememberExchange(std::move(exchange), services->memory, services->extraction, inputs->context, stop);
    co_await std::move(remembering);
}

// ---- Interrupting.

void ChatViewModel::interruptGeneration(store::ModelContext &context) {
    if (!m_isGenerating) return;
    async::NotifyBatch batch(m_notify);
    if (!isThreadLive(context)) {
        if (m_generationTask) m_generationTask->cancel();
        finishGeneration();
        return;
    }
    if (m_generationTask) m_generationTask->cancel();
    setGenerationTask(std::nullopt);
    const auto stream = std::exchange(m_currentStream, nullptr);
    m_currentTurn = 0;
    keepPartialReply(stream);
    setActiveStreamingMessage(std::nullopt);
    setTokensPerSecond(0);
    setIsGenerating(false);
    store::saveOnNextTurn(context, false);
}

void ChatViewModel::keepPartialReply(const std::shared_ptr<ReplyStreamState> &stream) {
    if (!m_activeStreamingMessage) return;
    const StreamingMessage &s = *m_activeStreamingMessage;
    // Everything received so far, not only what the last refresh showed.
    const QString content = stream ? stream->replyText() + stream->visibleSoFar() : s.content;
    if (content.isEmpty()) return;
    auto message = store::ChatMessage::make(
        text::makeUUIDString(), store::MessageRole::assistant, content, store::fromMicroseconds(nowMs() * 1000),
        s.providerType, s.providerModel, std::nullopt, std::nullopt, s.promptTokens, s.completionTokens,
        s.totalTokens, s.inlineImages);
    const QString thinking = stream ? stream->thinkingText() : s.thinkingContent;
    if (!thinking.isEmpty()) message->setThinkingContent(text::graphemePrefix(thinking, 5000));
    m_thread->appendMessage(message);
}

// ---- Titles and follow-up questions.

QCoro::Task<void> ChatViewModel::generateTitle(QString userText, QString reply, QPointer<store::ModelContext> context,
                                               std::stop_token stop) {
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    const llm::LLMRequest request = ChatTitles::titleRequest(userText, reply, m_thread->resolvedModel());
    const QString provider = providerId();
    const QString apiKey = providers::providerAPIKey(m_services->keychain.get(), provider);
    auto client = makeClient();
    if (!client) co_return;
    auto collecting = collectTitleAnswer(client, request, apiKey, stop);
    const std::optional<QString> answer = co_await std::move(collecting);
    auto self = weak.lock();
    if (!self || !answer || stop.stop_requested()) co_return;
    const QString title = ChatTitles::cleanTitle(*answer, userText);
    if (title.isEmpty()) co_return;
    if (!context || !isThreadLive(*context)) co_return;
    m_thread->setTitle(title);
    if (auto saved = context->save(); !saved)
        qCWarning(lcChat).noquote() << "Save error:" << saved.error().message();
}

void ChatViewModel::generateSuggestedReplies(store::ModelContext &) {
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
    QString apiKey;
    {
        auto self = weak.lock();
        if (!self) co_return;
        client = self->makeClient();
        apiKey = providers::providerAPIKey(self->m_services->keychain.get(), self->providerId());
    }
    if (!client) co_return;
    auto collecting = collectFollowUpAnswer(client, request, apiKey, stop);
    const std::optional<QString> answer = co_await std::move(collecting);
    auto self = weak.lock();
    if (!self || !answer || stop.stop_requested()) co_return;
    self->setSuggestedReplies(ChatTitles::followUpLines(*answer));
}

}  // namespace pellix::chat
