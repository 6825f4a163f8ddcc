#pragma once

#include "async/taskhandle.h"
#include "chat/chatservices.h"
#include "chat/memoryservices.h"
#include "chat/streamingmessage.h"
#include "discussion/consensustracker.h"
#include "discussion/discussionbackground.h"
#include "discussion/discussionmodel.h"
#include "discussion/discussionplaybook.h"
#include "discussion/votinground.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/discussionconfig.h"
#include "store/modelliveness.h"
#include "store/storeboundtasks.h"
#include "store/storequiescable.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::store {
class OwnedWork;
}
namespace pellix::toolapproval {
class ToolApprovalPolicy;
class ToolApprovalSession;
}  // namespace pellix::toolapproval

namespace pellix::discussion {

class GroupDiscussionActivityHook;
class UserWait;

// What a discussion reaches outside itself.
struct GroupChatServices {
    DiscussionModelServices models;
    std::shared_ptr<chat::LongTermMemory> memory;       // none: nothing is recalled or stored
    std::shared_ptr<chat::FactExtracting> extraction;   // none: replies are stored whole
    std::shared_ptr<GroupDiscussionActivityHook> hook;  // none: nobody follows
    std::shared_ptr<store::OwnedWork> ownedWork;        // none: no other owner is quiesced
    std::shared_ptr<chat::ChatToolServices> tools;      // none: no tools are offered
    std::shared_ptr<toolapproval::ToolApprovalPolicy> toolPolicy;  // none: no call runs
    std::chrono::milliseconds extractionLimit = factExtractionLimit;
    // Reads a stored agent turn aloud (a roundtable in the speaker's own voice); none: silent.
    std::function<void(const QString &content, const QString &agentName)> speakTurn;
    // The pause after each opening-round and open-round turn.
    std::chrono::milliseconds openingPause{800};
    std::chrono::milliseconds openPause{1000};
};

// Runs one multi-agent discussion in one chat thread: the opening user turn, an opening round,
// open rounds with a chosen speaker, user turns at an interval, votes, a summary and its memory.
// Main thread only. Pause, end, an interruption and quiesce() stop every model call at once.
class GroupChatOrchestrator final : public QObject,
                                    public store::StoreQuiescable,
                                    public std::enable_shared_from_this<GroupChatOrchestrator> {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool isWaitingForUser READ isWaitingForUser NOTIFY isWaitingForUserChanged)
    Q_PROPERTY(QString userTurnPrompt READ userTurnPrompt NOTIFY userTurnPromptChanged)
    Q_PROPERTY(QString currentSpeaker READ currentSpeakerText NOTIFY currentSpeakerChanged)
    Q_PROPERTY(qint64 currentTurn READ currentTurn NOTIFY currentTurnChanged)

public:
    // Turn limits a stored configuration cannot exceed.
    static constexpr qint64 minTurns = 2;
    static constexpr qint64 maxTurnLimit = 60;

    static std::shared_ptr<GroupChatOrchestrator> make(std::shared_ptr<store::ChatThread> thread,
                                                       QList<std::shared_ptr<store::AgentProfile>> agents,
                                                       QString orchestratorProviderId, QString orchestratorModel,
                                                       qint64 maxTurns, qint64 userInterventionInterval,
                                                       QList<store::DiscussionConfig::CustomProviderEntry> customProviders,
                                                       GroupChatServices services);
    ~GroupChatOrchestrator() override;

    // Options, set before a start or resume.
    DiscussionPlaybook playbook = DiscussionPlaybook::freeDiscussion;
    bool enableConsensusTracking = false;
    bool enableVoting = false;
    bool enableAutoSummary = true;
    std::shared_ptr<llm::LLMClient> clientOverride;     // every model call uses it when set
    std::function<QCoro::Task<void>()> testHookBeforeUserWait;

    const std::shared_ptr<store::ChatThread> &thread() const { return m_thread; }
    const QList<std::shared_ptr<store::AgentProfile>> &agents() const { return m_agents; }
    QString orchestratorProviderId() const { return m_providerId; }
    QString orchestratorModel() const { return m_model; }
    qint64 maxTurns() const { return m_maxTurns; }
    qint64 userInterventionInterval() const { return m_interval; }
    const QList<store::DiscussionConfig::CustomProviderEntry> &customProviders() const { return m_customProviders; }

    bool isRunning() const { return m_isRunning; }
    bool isPaused() const { return m_isPaused; }
    bool isWaitingForUser() const { return m_isWaitingForUser; }
    QString userTurnPrompt() const { return m_userTurnPrompt; }
    std::optional<QString> currentSpeaker() const { return m_currentSpeaker; }
    QString currentSpeakerText() const { return m_currentSpeaker.value_or(QString()); }
    qint64 currentTurn() const { return m_currentTurn; }
    const QList<VoteResult> &votingResults() const { return m_votingResults; }
    const std::optional<chat::StreamingMessage> &activeStreamingMessage() const { return m_streaming; }
    ConsensusTracker *consensusTracker() const { return m_tracker.get(); }
    std::optional<QString> groundingDocument() const { return m_groundingDocument; }
    std::optional<QString> groundingDocumentTitle() const { return m_groundingDocumentTitle; }
    // The discussion loop's task, when one was started.
    std::optional<async::TaskHandle> runTask() const { return m_runTask; }

    bool isChatLive(store::ModelContext &context) const { return m_anchor.isLive(context); }
    // The notice that keeps cloud agents from starting, when the month's cap is reached.
    std::optional<QString> budgetBlockNotice() const;

    void startDiscussion(store::ModelContext &context, const QString &initialPrompt);
    void resumeDiscussion(store::ModelContext &context);
    void pauseDiscussion(store::ModelContext &context);
    void endDiscussion(store::ModelContext &context);
    void interruptAndInject(const QString &message, store::ModelContext &context);
    void submitUserMessage(const QString &text);
    void skipUserTurn();

    QCoro::Task<void> quiesce() override;

Q_SIGNALS:
    void isRunningChanged();
    void isPausedChanged();
    void isWaitingForUserChanged();
    void userTurnPromptChanged();
    void currentSpeakerChanged();
    void currentTurnChanged();
    void votingResultsChanged();
    void activeStreamingMessageChanged();
    void consensusTrackerChanged();

private:
    GroupChatOrchestrator(std::shared_ptr<store::ChatThread> thread, QList<std::shared_ptr<store::AgentProfile>> agents,
                          QString providerId, QString model, qint64 maxTurns, qint64 interval,
                          QList<store::DiscussionConfig::CustomProviderEntry> customProviders, GroupChatServices services);

    using Context = QPointer<store::ModelContext>;

    void setRunning(bool v);
    void setPaused(bool v);
    void setWaitingForUser(bool v);
    void setUserTurnPrompt(const QString &v);
    void setCurrentSpeaker(std::optional<QString> v);
    void setCurrentTurn(qint64 v);
    void setStreaming(std::optional<chat::StreamingMessage> v);

    bool threadGone(store::ModelContext &context) const { return !m_anchor.isLive(context); }
    void stopForDeletedChat();
    void stopByUser(store::ModelContext &context, bool pausing);
    void clearStreamingMessage(const QString &id);
    void launchRun(store::ModelContext &context, bool resuming);
    void prepareTracker(bool keepExisting);
    // Consent, then the month's cap; a refusal is said in the thread.
    bool passesGates(store::ModelContext &context, const QString &action);
    void appendNotice(store::ModelContext &context, const QString &content);
    // Appends and saves; on a deleted thread the discussion is abandoned and nothing is added.
    bool appendMessage(const std::shared_ptr<store::ChatMessage> &message, store::ModelContext &context);
    void postOrchestratorMessage(const QString &text, store::ModelContext &context);
    // A model call that consent or the cap refused pauses the discussion and says why.
    void pauseForRefusal(const QString &reason, store::ModelContext &context);
    std::optional<QString> baseURLFor(const QString &providerId) const;
    void recordTurnNumber(store::ModelContext &context);
    // A call's tokens in a message of no thread, under the provider and model asked, so the
    // month's spend counts calls whose text is not saved with them.
    void recordUsage(const DiscussionCallUsage &usage);
    void finishDiscussion(store::ModelContext &context);
    void beginUserTurn(const QString &prompt, const std::shared_ptr<UserWait> &wait, std::stop_token stop);
    bool goingOn() const { return m_isRunning && !m_isPaused; }

    QCoro::Task<void> runDiscussion(Context context, bool resuming, std::stop_token stop);
    QCoro::Task<void> waitForUserTurn(Context context, bool isFinal, bool isOpening, std::stop_token stop);
    QCoro::Task<void> runAgentTurn(std::shared_ptr<store::AgentProfile> agent, Context context, bool isOpeningRound,
                                   std::stop_token stop);
    QCoro::Task<void> storeTurnMemory(QString content, QString agentName, QString providerId, QString topic,
                                      qint64 epoch, Context context, std::stop_token stop);
    QCoro::Task<std::shared_ptr<store::AgentProfile>> selectNextSpeaker(Context context, std::stop_token stop);
    QCoro::Task<void> runVotingRound(Context context, std::stop_token stop);
    QCoro::Task<void> generateSummary(Context context, bool structured, std::stop_token stop);
    QCoro::Task<void> storeSummaryInMemory(Context context, std::stop_token stop);

    std::shared_ptr<store::ChatThread> m_thread;
    QList<std::shared_ptr<store::AgentProfile>> m_agents;
    QString m_providerId;
    QString m_model;
    qint64 m_maxTurns = minTurns;
    qint64 m_interval = 0;
    QList<store::DiscussionConfig::CustomProviderEntry> m_customProviders;
    GroupChatServices m_services;
    store::ThreadAnchor m_anchor;
    store::StoreBoundTasks m_bound;

    bool m_started = false;
    bool m_isRunning = false;
    bool m_isPaused = false;
    bool m_isWaitingForUser = false;
    QString m_userTurnPrompt;
    std::optional<QString> m_currentSpeaker;
    qint64 m_currentTurn = 0;
    qint64 m_turnsSinceLastUser = 0;
    std::optional<qint64> m_lastSpeakerIndex;
    QList<VoteResult> m_votingResults;
    std::unique_ptr<ConsensusTracker> m_tracker;
    std::optional<QString> m_groundingDocument;
    std::optional<QString> m_groundingDocumentTitle;
    std::shared_ptr<UserWait> m_userWait;
    std::optional<async::TaskHandle> m_runTask;
    std::optional<chat::StreamingMessage> m_streaming;
    QPointer<store::ModelContext> m_usageContext;  // of the last start or resume
    // One approval session for every agent: what one agent's tool read taints the others' calls.
    std::shared_ptr<toolapproval::ToolApprovalSession> m_toolSession;
};

}  // namespace pellix::discussion
