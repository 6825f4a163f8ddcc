#pragma once

#include "async/notifybatch.h"
#include "chat/chatservices.h"
#include "chat/replystream.h"
#include "chat/streamingmessage.h"
#include "chat/toolapproval.h"
#include "context/contextfitter.h"
#include "llm/generationparams.h"
#include "llm/llmtypes.h"
#include "platform/clock.h"
#include "store/chatmessage.h"
#include "store/modelcontext.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::budget {
class RequestTurn;
}  // namespace pellix::budget

namespace pellix::chat {

using FitResult = context::FitResult;

// Everything a generation turn reads of its chat, taken when the message is sent.
struct TurnInputs {
    quint64 turn = 0;
    QPointer<store::ModelContext> context;
    std::vector<llm::LLMMessage> requestMessages;  // sent when fitting cannot finish
    QString providerId;
    QString modelId;
    QString userText;
    QString apiKey;
    std::shared_ptr<llm::LLMClient> client;
    // The client of the summaries fitting may ask for: each counted and read against the cap.
    std::shared_ptr<llm::LLMClient> summaryClient;
    // The reply's turn among the paid requests: its summaries and each pass are read against
    // the cap in it; none without a cap to read.
    std::shared_ptr<budget::RequestTurn> paidTurn;
    QString threadId;
    bool useTools = false;
    std::optional<QStringList> enabledMCPServers;
    std::optional<QString> systemPrompt;
    bool useMemory = true;
    qint64 clearEpoch = 0;
    QList<AttachedMCPResource> resources;  // the connector resources sent with the message
    std::shared_ptr<ToolApprovalSession> toolApprovalSession;
};

// What a generation turn reads from and writes on its chat: ChatViewModel implements it (and
// tests do). The turn calls it only while holding it between awaits, and writes only while
// isCurrentTurn says its turn is still the chat's; the stream part writes the streaming message.
class GenerationTurnTarget : public ReplyStreamTarget {
public:
    // The turn allowed to write; an interrupted turn that wakes later finds another one.
    virtual bool isCurrentTurn(quint64 turn) const = 0;
    virtual bool isThreadLive(store::ModelContext &context) const = 0;
    // Batches the chat's change signals while a batch of it is open.
    virtual async::NotifyBatcher &notifyBatcher() = 0;

    // The request's messages fitted into the model's context window; never fails.
    virtual QCoro::Task<FitResult> fitTurnToContext(const TurnInputs &inputs, std::stop_token stop) = 0;
    // Whether the cap refused the turn's summaries; when it did, the chat has come to rest with
    // the cap's notice.
    virtual bool refusedAtCap(const TurnInputs &) { return false; }
    // The cap refused a request of the turn: the chat comes to rest with its notice. resend:
    // nothing of the reply came, so raising the cap answers again.
    virtual void stopAtCap(const TurnInputs &, const QString & /*display*/, const QString & /*spoken*/, bool /*resend*/) {}
    virtual std::optional<llm::GenerationParams> generationParams(const QString &providerId,
                                                                  const QString &model) const = 0;
    virtual QString threadTitle() const = 0;

    // The reply's stream state, so an interruption keeps everything that arrived.
    virtual void setCurrentStream(std::shared_ptr<ReplyStreamState> stream) = 0;
    virtual void clearKnowledgeSources() = 0;
    virtual void setKnowledgeSources(const QList<KnowledgeCitation> &sources) = 0;
    // Shows the included provider's problem card when the error is one; whether it was.
    virtual bool showIncludedAIProblem(const std::exception_ptr &error) = 0;
    // The turn ends with nothing to keep: the chat comes to rest.
    virtual void finishGeneration() = 0;
    // The streaming message goes and the speed reads 0; settleTurn follows.
    virtual void endStreaming() = 0;
    // The reply joins the thread and the chat comes to rest. trailing: the turn goes on (title,
    // memories) after that and must stay reachable for quiesce().
    virtual void settleTurn(std::shared_ptr<store::ChatMessage> reply, bool trailing) = 0;
    virtual void setThreadTitle(const QString &title) = 0;
    virtual void saveNow(store::ModelContext &context) = 0;
    virtual void saveLater(store::ModelContext &context) = 0;
    virtual void generateSuggestedReplies() = 0;
    virtual QCoro::Task<void> generateTitle(QString userText, QString reply, QPointer<store::ModelContext> context,
                                            std::stop_token stop) = 0;
};

// One generation turn of a chat: context gathering (fitting, memories, knowledge, tools), the
// model passes with their tool stages, then the saved reply, its title and the remembered
// exchange, or the failure shown as the reply. Main thread only. The target is held weakly and
// only between awaits, so a chat closed meanwhile ends the turn at its next step; everything
// the turn awaits is its own or its services'.
class GenerationTurn {
public:
    static constexpr int maxModelPasses = 5;

    GenerationTurn(std::weak_ptr<GenerationTurnTarget> target, std::shared_ptr<const ChatServices> services,
                   std::shared_ptr<const platform::Clock> clock, TurnInputs inputs);

    // The whole turn; the task keeps the turn alive.
    static QCoro::Task<void> run(std::shared_ptr<GenerationTurn> turn, std::stop_token stop);

    // What an interrupted reply keeps: everything received so far, not only what the last
    // refresh showed (stream may be null); nothing when it has neither text nor pictures.
    static std::shared_ptr<store::ChatMessage> partialReply(const StreamingMessage &shown,
                                                            const ReplyStreamState *stream,
                                                            const platform::Clock &clock);

    const TurnInputs &inputs() const { return m_inputs; }

private:
    class StreamWindow;

    QCoro::Task<void> runPasses(FitResult fit, std::stop_token stop);
    QCoro::Task<void> completeReply(std::stop_token stop);
    void failTurn(GenerationTurnTarget &target, const std::exception_ptr &error);
    qint64 nowMs() const { return m_clock->nowMs(); }

    std::weak_ptr<GenerationTurnTarget> m_target;
    std::shared_ptr<const ChatServices> m_services;
    std::shared_ptr<const platform::Clock> m_clock;
    const TurnInputs m_inputs;
    std::shared_ptr<ReplyStreamState> m_stream;
};

}  // namespace pellix::chat
