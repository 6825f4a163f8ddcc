#pragma once

#include "async/notifybatch.h"
#include "async/taskhandle.h"
#include "chat/chatservices.h"
#include "chat/chattoolapprovalbridge.h"
#include "chat/generationturn.h"
#include "chat/memorysearching.h"
#include "chat/replystream.h"
#include "chat/requestmessages.h"
#include "chat/streamingmessage.h"
#include "context/boostservice.h"
#include "context/chatsettingssource.h"
#include "context/contextfitter.h"
#include "context/threadgenerationsettings.h"
#include "context/varianteditor.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/secretstorage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/modelliveness.h"
#include "store/storequiescable.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::budget {
class BudgetBlockState;
}
namespace pellix::store {
class AgentProfile;
}

namespace pellix::chat {

class RelatedContextSearch;
class ReplyUsage;

// The background jobs of one chat; starting a job of a kind cancels the previous one of that
// kind, and freeing the record cancels whatever is left.
struct BackgroundTasks {
    std::optional<async::TaskHandle> boost;
    std::optional<async::TaskHandle> suggestions;
    std::optional<async::TaskHandle> monitor;
    ~BackgroundTasks();
};

// The view model of one chat thread, shared by every screen that shows it. Main thread only;
// made through make() (or a ChatViewModelRegistry), since its tasks hold it weakly. It keeps the
// store context it was made with: the gestures (callable from QML) save there, and once it is
// gone do nothing but stop a running reply. Each reply is a GenerationTurn, which writes here
// only through GenerationTurnTarget.
class ChatViewModel final : public QObject,
                            public context::ChatSettingsSource,
                            public context::CompactionTarget,
                            public store::StoreQuiescable,
                            public GenerationTurnTarget,
                            public std::enable_shared_from_this<ChatViewModel> {
    Q_OBJECT
    Q_PROPERTY(QString threadId READ threadId CONSTANT)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)
    Q_PROPERTY(bool isBoosting READ isBoosting NOTIFY isBoostingChanged)
    Q_PROPERTY(bool showConsentSheet READ showConsentSheet WRITE setShowConsentSheet NOTIFY showConsentSheetChanged)
    Q_PROPERTY(QString budgetBlockMessage READ budgetBlockMessageText NOTIFY budgetBlockChanged)
    Q_PROPERTY(QString budgetBlockSpokenMessage READ budgetBlockSpokenMessageText NOTIFY budgetBlockChanged)
    Q_PROPERTY(int budgetRaiseRevision READ budgetRaiseRevision NOTIFY budgetRaiseRevisionChanged)
    Q_PROPERTY(QString compactionNotice READ compactionNoticeText NOTIFY compactionNoticeChanged)
    Q_PROPERTY(bool hasStreamingMessage READ hasStreamingMessage NOTIFY activeStreamingMessageChanged)
    Q_PROPERTY(QString streamingContent READ streamingContent NOTIFY activeStreamingMessageChanged)
    Q_PROPERTY(QString streamingThinkingContent READ streamingThinkingContent NOTIFY activeStreamingMessageChanged)
    Q_PROPERTY(bool streamingIsThinking READ streamingIsThinking NOTIFY activeStreamingMessageChanged)
    Q_PROPERTY(QString streamingRetryNotice READ streamingRetryNotice NOTIFY activeStreamingMessageChanged)
    Q_PROPERTY(QStringList suggestedReplies READ suggestedReplies NOTIFY suggestedRepliesChanged)
    Q_PROPERTY(double tokensPerSecond READ tokensPerSecond NOTIFY tokensPerSecondChanged)
    Q_PROPERTY(bool isRelatedChatsCardVisible READ isRelatedChatsCardVisible WRITE setRelatedChatsCardVisible NOTIFY
                   relatedContextChanged)
    Q_PROPERTY(bool includedAIShowConsent READ includedAIShowConsent NOTIFY includedAIChanged)
    Q_PROPERTY(bool hasIncludedAIProblem READ hasIncludedAIProblem NOTIFY includedAIChanged)
    Q_PROPERTY(bool isBudgetCapRaised READ isBudgetCapRaised NOTIFY budgetRaiseRevisionChanged)
    Q_PROPERTY(QString budgetRaisedBannerText READ budgetRaisedBannerText NOTIFY budgetRaiseRevisionChanged)
    Q_PROPERTY(qint64 estimatedTokenCount READ estimatedTokenCount NOTIFY contextUsageChanged)
    Q_PROPERTY(qint64 effectiveContextWindow READ effectiveContextWindow NOTIFY contextUsageChanged)
    Q_PROPERTY(double contextUsageRatio READ contextUsageRatio NOTIFY contextUsageChanged)

public:
    // A null set of services is an empty one: a chat without a keychain, clients or tools.
    static std::shared_ptr<ChatViewModel> make(std::shared_ptr<store::ChatThread> thread,
                                               std::shared_ptr<const ChatServices> services,
                                               store::ModelContext &context);
    ~ChatViewModel() override;

    // ---- State.
    std::shared_ptr<store::ChatThread> thread() const override { return m_thread; }
    const store::ThreadAnchor &anchor() const { return m_anchor; }
    QString threadId() const { return m_anchor.id; }
    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    bool isGenerating() const { return m_isGenerating; }
    bool isBoosting() const { return m_isBoosting; }
    bool showConsentSheet() const { return m_showConsentSheet; }
    void setShowConsentSheet(bool show);
    const IncludedAIChatState &includedAI() const { return m_includedAI; }
    bool includedAIShowConsent() const { return m_includedAI.showConsent; }
    bool hasIncludedAIProblem() const { return m_includedAI.problem.has_value(); }
    const std::optional<QString> &budgetBlockMessage() const;
    const std::optional<QString> &budgetBlockSpokenMessage() const;
    QString budgetBlockMessageText() const { return budgetBlockMessage().value_or(QString()); }
    QString budgetBlockSpokenMessageText() const { return budgetBlockSpokenMessage().value_or(QString()); }
    int budgetRaiseRevision() const;
    bool hasPendingBudgetRetry() const;
    // The refused send, its retry and the raise revision, for the budget banner to read; a
    // raise with nothing refused to retry sends the composer again.
    budget::BudgetBlockState &budgetBlock() const { return *m_budgetBlock; }
    const std::optional<async::TaskHandle> &generationTask() const { return m_generationTask; }
    std::optional<QString> compactionNotice() const { return m_compactionNotice; }
    void setCompactionNotice(const std::optional<QString> &notice) override;
    QString compactionNoticeText() const { return m_compactionNotice.value_or(QString()); }
    context::CompactionState compactionState() const { return m_compactionState; }
    void setCompactionState(const context::CompactionState &state) override;
    BackgroundTasks &background() { return *m_background; }
    std::optional<async::TaskHandle> relatedContextTask() const;
    const std::optional<StreamingMessage> &activeStreamingMessage() const { return m_activeStreamingMessage; }
    bool hasStreamingMessage() const { return m_activeStreamingMessage.has_value(); }
    QString streamingContent() const { return m_activeStreamingMessage ? m_activeStreamingMessage->content : QString(); }
    QString streamingThinkingContent() const;
    bool streamingIsThinking() const { return m_activeStreamingMessage && m_activeStreamingMessage->isThinking; }
    QString streamingRetryNotice() const;
    const std::shared_ptr<WorkflowRunning> &workflowOrchestrator() const { return m_workflowOrchestrator; }
    // The thread's steps were edited (or it became a workflow thread): a pipeline that is not
    // running is made again from what is stored.
    void reloadWorkflow();
    const QList<std::shared_ptr<store::CustomProvider>> &customProviders() const override { return m_customProviders; }
    QStringList customProviderIds() const override;
    QStringList suggestedReplies() const { return m_suggestedReplies; }
    void setSuggestedReplies(const QStringList &replies);
    double tokensPerSecond() const { return m_tokensPerSecond; }
    const std::vector<MemorySearchResult> &relatedMemories() const;
    bool isRelatedChatsCardVisible() const;
    void setRelatedChatsCardVisible(bool visible);
    const std::shared_ptr<llm::LLMClient> &clientOverride() const { return m_clientOverride; }
    void setClientOverride(std::shared_ptr<llm::LLMClient> client);
    const QList<store::ChatAttachment> &attachments() const { return m_attachments; }
    void setAttachments(const QList<store::ChatAttachment> &attachments);
    const QList<AttachedMCPResource> &attachedMCPResources() const { return m_attachedMCPResources; }
    void setAttachedMCPResources(const QList<AttachedMCPResource> &resources);
    void appendAttachedMCPResource(const AttachedMCPResource &resource);
    // Every attachment with this id; the others stay.
    void removeAttachedMCPResource(const QUuid &id);
    const std::shared_ptr<ToolApprovalSession> &toolApprovalSession() const { return m_toolApprovalSession; }
    const QList<KnowledgeCitation> &lastKnowledgeSources() const { return m_lastKnowledgeSources; }
    const ChatServices &services() const { return *m_services; }
    // The store context the chat saves to; null once it is gone.
    store::ModelContext *storeContext() const { return m_storeContext.data(); }

    // ---- Lifecycle.
    bool isThreadLive(store::ModelContext &context) const override { return m_anchor.isLive(context); }
    void cancelBackgroundWork();
    QCoro::Task<void> quiesce() override;
    void finishGeneration() override;

    // ---- Providers and clients.
    bool usesIncludedAI() const;
    void loadCustomProviders();
    std::shared_ptr<llm::LLMClient> makeClient() const;
    std::shared_ptr<llm::LLMClient> makeClient(const QString &provider, bool extra = false) const;
    bool passesIncludedAIGate(std::function<void()> retry);
    bool showIncludedAIProblem(const std::exception_ptr &error) override;
    // shownVersion: the consent version of the notice the sheet showed; the service records
    // the agreement only while that is still the one needed.
    Q_INVOKABLE void includedAIConsentAgreed(const QString &shownVersion);
    // Drops the held send and leaves the consentNeeded card saying why nothing was sent.
    Q_INVOKABLE void includedAIConsentDeclined();
    Q_INVOKABLE void dismissIncludedAIProblem();
    // The card's "Review the notice": the consent sheet opens again.
    Q_INVOKABLE void reviewIncludedAINotice();
    // The cloud consent sheet's answers: agreeing records the consent and sends the composer
    // again; declining keeps the input and attachments.
    Q_INVOKABLE void acceptConsentAndSend();
    Q_INVOKABLE void declineConsent();

    // ---- The chat.
    Q_INVOKABLE void sendMessage();
    // Stops the reply under way, keeping what arrived (when the store and thread are still
    // there); nothing while none runs.
    Q_INVOKABLE void interruptGeneration();
    void searchRelatedContext();
    qint64 defaultContextWindowForCurrentModel() const override;
    void generateSuggestedReplies() override;
    QCoro::Task<void> generateTitle(QString userText, QString reply, QPointer<store::ModelContext> context,
                                    std::stop_token stop) override;

    // ---- Variants and branches.
    // The edit waits in the composer and is sent at once; the old branch is archived only when
    // the new message is there, so a send a gate refuses leaves the thread as it was. An id that
    // names no question does nothing.
    Q_INVOKABLE void editAndResend(const QString &messageId, const QString &newText);
    // delta steps through the versions of the variant set.
    Q_INVOKABLE void switchVariant(const QString &setId, int delta);
    const std::optional<context::ChatBranching::PendingEdit> &pendingEdit() const { return m_variants.pendingEdit(); }
    void setPendingEdit(const std::optional<context::ChatBranching::PendingEdit> &edit) {
        m_variants.setPendingEdit(edit);
    }

    // ---- Generation settings.
    context::ThreadGenerationSettings generationSettings() const { return {m_thread, customProviderIds()}; }

    // ---- Budget block and raise.
    Q_INVOKABLE void raiseBudgetCapAndSend();
    Q_INVOKABLE void restoreBudgetCap();
    Q_INVOKABLE void dismissBudgetBlock();
    bool isBudgetCapRaised() const;
    QString budgetRaisedBannerText() const;
    QString budgetRaisedBannerSpokenText() const;

    // ---- Context window.
    qint64 effectiveContextWindow() const;
    qint64 estimatedTokenCount();
    // Measures the thread's messages for that estimate on a worker, so that the first estimate
    // (the context meter of a chat being opened) takes the measures instead of making them on
    // this thread; a message changed meanwhile is measured again then.
    void measureInBackground();
    double contextUsageRatio();
    double contextUsageRatio(qint64 tokens) const;

    // ---- Message actions.
    // Both name the message by its id, as editAndResend does; an id that names no live message
    // (for regenerating: no reply) does nothing.
    Q_INVOKABLE void regenerateMessage(const QString &messageId);
    Q_INVOKABLE void toggleBookmark(const QString &messageId);
    Q_INVOKABLE void boostLastAnswer();
    Q_INVOKABLE void injectRelatedContext();
    // These end when the caller's stop is requested, not with the view model.
    QCoro::Task<void> summarizeAndStoreThread(std::stop_token stop);
    QCoro::Task<void> summarizeAndStoreThread(std::shared_ptr<store::ChatThread> thread, std::stop_token stop);

    // ---- Voice.
    std::shared_ptr<store::AgentProfile> voiceAgent() const;
    QCoro::Task<std::vector<llm::LLMTool>> voiceTools(std::stop_token stop);

Q_SIGNALS:
    void inputTextChanged();
    // A title written by the turn (generated, or taken from the first words).
    void threadTitleChanged();
    void isGeneratingChanged();
    void isBoostingChanged();
    void showConsentSheetChanged();
    void includedAIChanged();
    void budgetBlockChanged();
    void budgetRaiseRevisionChanged();
    void generationTaskChanged();
    void compactionStateChanged();
    void compactionNoticeChanged();
    void activeStreamingMessageChanged();
    void customProvidersChanged();
    void suggestedRepliesChanged();
    void tokensPerSecondChanged();
    void relatedContextChanged();
    void clientOverrideChanged();
    void attachmentsChanged();
    void attachedMCPResourcesChanged();
    void lastKnowledgeSourcesChanged();
    // At most once a second while a reply streams, and whenever the thread's messages change here.
    void contextUsageChanged();

private:
    struct BackgroundMeasures;
    std::shared_ptr<BackgroundMeasures> m_backgroundMeasures;
    ChatViewModel(std::shared_ptr<store::ChatThread> thread, std::shared_ptr<const ChatServices> services,
                  store::ModelContext &context);

    // Signals go out once per key when the outermost batch of a turn ends.
    enum Key : int {
        kInput,
        kGenerating,
        kBoosting,
        kConsent,
        kIncluded,
        kBudget,
        kRevision,
        kTask,
        kCompactionState,
        kCompactionNotice,
        kStreaming,
        kProviders,
        kSuggestions,
        kSpeed,
        kRelated,
        kOverride,
        kAttachments,
        kResources,
        kSources,
        kUsage,
    };
    void changed(Key key, void (ChatViewModel::*signal)());
    template <class T>
    void assign(T &field, const T &value, Key key, void (ChatViewModel::*signal)()) {
        if (field == value) return;
        field = value;
        changed(key, signal);
    }
    void setIsGenerating(bool value) {
        if (!value) releasePaidTurn();
        assign(m_isGenerating, value, kGenerating, &ChatViewModel::isGeneratingChanged);
    }
    void releasePaidTurn();
    // The reply's turn among the paid requests, counting every request it may send: held now,
    // or taken at its first request.
    void takeReplyTurn(TurnInputs &inputs);
    // A reply to what was already sent (the cap refused it in its turn), without a new message.
    void answerAgain(QString userText, QList<AttachedMCPResource> resources);
    // Starts the reply turn of what the thread holds now.
    void startReply(QString userText, QList<AttachedMCPResource> resources, TurnInputs inputs);
    // What one request of the reply may cost as far as its own request tells: the thread up to
    // the planning window, and a full reply.
    double replyCostBound(const QString &provider);
    void setIsBoosting(bool value) { assign(m_isBoosting, value, kBoosting, &ChatViewModel::isBoostingChanged); }
    void setTokensPerSecond(double value) override {
        assign(m_tokensPerSecond, value, kSpeed, &ChatViewModel::tokensPerSecondChanged);
    }
    void setActiveStreamingMessage(std::optional<StreamingMessage> message);
    void streamingMessageChanged(bool ended);
    void setGenerationTask(std::optional<async::TaskHandle> task);
    void setIncludedAI(IncludedAIChatState state);
    QString providerId() const;
    // Cloud consent, the included provider and the monthly cap, in that order; a refusal shows
    // through state. retry runs the action again once the included provider is ready, and
    // after a raise of the cap when retryAfterRaise.
    bool passesRequestGates(const std::function<void()> &retry, bool retryAfterRaise);
    bool needsConsent(const QString &providerId) const;
    qint64 nowMs() const;

    void startWorkflowMonitor();
    void keepTrailing(async::TaskHandle handle);
    // What fitting the turn's request reads, the turn's client and key among it.
    context::FitRequest fitRequest(const TurnInputs &inputs) const;
    // Appends the streaming reply so far to the thread (no signal); nothing when it has no text.
    void keepPartialReply(const std::shared_ptr<ReplyStreamState> &stream);

    // ---- The turn's target: the turn checks isCurrentTurn before it writes.
    bool isCurrentTurn(quint64 turn) const override { return turn != 0 && m_currentTurn == turn; }
    async::NotifyBatcher &notifyBatcher() override { return m_notify; }
    QCoro::Task<FitResult> fitTurnToContext(const TurnInputs &inputs, std::stop_token stop) override;
    bool refusedAtCap(const TurnInputs &inputs) override;
    void stopAtCap(const TurnInputs &inputs, const QString &display, const QString &spoken, bool resend) override;
    std::optional<llm::GenerationParams> generationParams(const QString &providerId,
                                                          const QString &model) const override;
    QString threadTitle() const override { return m_thread->title(); }
    void setCurrentStream(std::shared_ptr<ReplyStreamState> stream) override { m_currentStream = std::move(stream); }
    void clearKnowledgeSources() override;
    void setKnowledgeSources(const QList<KnowledgeCitation> &sources) override;
    void endStreaming() override;
    void settleTurn(std::shared_ptr<store::ChatMessage> reply, bool trailing) override;
    void setThreadTitle(const QString &title) override {
        m_thread->setTitle(title);
        Q_EMIT threadTitleChanged();
    }
    void saveNow(store::ModelContext &context) override;
    void saveLater(store::ModelContext &context) override;
    const std::optional<StreamingMessage> &streamingMessage() const override { return m_activeStreamingMessage; }
    void setStreamingMessage(const StreamingMessage &message) override;
    StreamingMessage *editableStreamingMessage() override;
    void streamingMessageChanged() override { streamingMessageChanged(false); }
    void setStreamTokenCount(qint64 count) override { m_streamTokenCount = count; }
    qint64 streamTokenCount() const override { return m_streamTokenCount; }
    std::optional<qint64> streamStartTimeMs() const override { return m_streamStartTimeMs; }
    static QCoro::Task<void> runSuggestions(std::weak_ptr<ChatViewModel> weak, llm::LLMRequest request,
                                            std::stop_token stop);
    static QCoro::Task<void> runIncludedPreflight(std::weak_ptr<ChatViewModel> weak,
                                                  std::shared_ptr<IncludedAIServicing> service,
                                                  std::function<void()> retry, std::stop_token stop);
    void noteContextUsage(bool force);
    static QCoro::Task<void> runBoost(std::weak_ptr<ChatViewModel> weak, QString question, QString draft,
                                      QString providerId, QString model, QPointer<store::ModelContext> context,
                                      std::stop_token stop);
    static QCoro::Task<void> runWorkflowMonitor(std::weak_ptr<ChatViewModel> weak, std::stop_token stop);
    static QCoro::Task<void> runTurn(std::weak_ptr<ChatViewModel> weak, std::shared_ptr<const ChatServices> services,
                                     std::shared_ptr<const platform::Clock> clock, TurnInputs inputs,
                                     std::stop_token stop);

    std::shared_ptr<const ChatServices> m_services;
    std::shared_ptr<store::ChatThread> m_thread;
    store::ThreadAnchor m_anchor;
    QPointer<store::ModelContext> m_storeContext;
    std::shared_ptr<const platform::Clock> m_clock;
    async::NotifyBatcher m_notify;

    QString m_inputText;
    bool m_isGenerating = false;
    // The reply in flight, counted against the monthly cap until it is saved.
    std::shared_ptr<budget::RequestTurn> m_paidTurn;
    // What the reply in flight's passes reported, told what the chat keeps of it.
    std::weak_ptr<ReplyUsage> m_replyUsage;
    void keepReplyUsage(const std::optional<qint64> &prompt, const std::optional<qint64> &completion,
                        const std::optional<qint64> &total);
    bool m_isBoosting = false;
    bool m_showConsentSheet = false;
    IncludedAIChatState m_includedAI;
    std::unique_ptr<budget::BudgetBlockState> m_budgetBlock;
    std::optional<async::TaskHandle> m_generationTask;
    context::CompactionState m_compactionState = context::CompactionState::idle();
    std::optional<QString> m_compactionNotice;
    std::unique_ptr<BackgroundTasks> m_background;
    std::optional<StreamingMessage> m_activeStreamingMessage;
    std::shared_ptr<WorkflowRunning> m_workflowOrchestrator;
    QList<std::shared_ptr<store::CustomProvider>> m_customProviders;
    QStringList m_suggestedReplies;
    double m_tokensPerSecond = 0;
    std::optional<qint64> m_streamStartTimeMs;
    qint64 m_streamTokenCount = 0;
    std::shared_ptr<RelatedContextSearch> m_related;
    std::shared_ptr<llm::LLMClient> m_clientOverride;
    QList<store::ChatAttachment> m_attachments;
    QList<AttachedMCPResource> m_attachedMCPResources;
    std::shared_ptr<ToolApprovalSession> m_toolApprovalSession;
    QList<KnowledgeCitation> m_lastKnowledgeSources;

    // The turn allowed to write; 0 when none. An interrupted turn that wakes up later finds
    // another id here and writes nothing.
    quint64 m_currentTurn = 0;
    quint64 m_lastTurn = 0;
    QPointer<store::ModelContext> m_turnContext;  // the context the running turn saves to
    std::shared_ptr<ReplyStreamState> m_currentStream;
    std::optional<async::TaskHandle> m_preflight;
    // Finished turns still saving a title or memories: cancelled and awaited by quiesce().
    std::vector<async::TaskHandle> m_trailing;
    std::optional<qint64> m_usageNotifiedAtMs;
    context::VariantEditor m_variants;
    // Plans every request and keeps the chat's one estimate cache, which the meter reads too.
    context::ContextFitter m_fitter;
};

}  // namespace pellix::chat
