#pragma once

#include "async/taskhandle.h"
#include "llm/llmtypes.h"
#include "store/chatmessage.h"
#include "store/storeboundtasks.h"
#include "store/storequiescable.h"
#include "toolapproval/toolapprovaltypes.h"
#include "toolsafety/promptguard.h"
#include "voicesession/voiceaudioio.h"
#include "voicesession/voicesessionengine.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {
class AgentProfile;
class ChatThread;
class ModelContext;
class OwnedWork;
struct ThreadAnchor;
}  // namespace pellix::store

namespace pellix::toolapproval {
class ToolApprovalPolicy;
}

namespace pellix::voicesession {

// One spoken conversation with an agent through a speech engine: the live transcript, every
// finished utterance saved into the thread, and tool calls through the approval policy, those
// that need approval asked aloud and held until the caller reports the user's answer. Lives on
// the UI thread; made with make() (its store work is registered by a shared owner). Dropping
// the session ends its run: neither the microphone nor the engine outlive it.
class VoiceSession final : public QObject, public store::StoreQuiescable, public std::enable_shared_from_this<VoiceSession> {
    Q_OBJECT
public:
    struct State {
        enum class Kind { idle, connecting, listening, assistantSpeaking, thinking, awaitingConfirmation, ended, failed };
        Kind kind = Kind::idle;
        QString failure;  // failed only
        static State failed(QString text) { return {Kind::failed, std::move(text)}; }
        bool operator==(const State &o) const { return kind == o.kind && (kind != Kind::failed || failure == o.failure); }
    };
    struct Line {
        QString id;
        QString role;  // "user", "assistant" or "tool"
        QString text;
        bool isFinal = false;
        bool operator==(const Line &) const = default;
    };
    struct PendingTool {
        QString callId;
        QString name;
        QString arguments;
        bool operator==(const PendingTool &) const = default;
    };
    using ToolExecutor = std::function<QCoro::Task<QString>(QString name, QString arguments)>;

    struct Services {
        ToolExecutor toolExecutor;
        std::shared_ptr<const toolapproval::ToolApprovalPolicy> policy;
        std::shared_ptr<store::OwnedWork> ownedWork;  // none: nothing is registered
        // The session's sound; none: a VoiceAudioIO of its own.
        std::unique_ptr<VoiceAudioIO> audio;
    };

    static inline const QString spokenStyle = QStringLiteral(
        "You are in a spoken conversation. Keep replies short and natural; ask before doing anything that changes data.");
    static inline const QString declined = QStringLiteral("{\"error\": \"The user declined this action.\"}");
    // A second call needing approval while one waits: refused so that each call gets its answer.
    static inline const QString oneAtATime =
        QStringLiteral("{\"error\": \"Another action is waiting for the user's answer. Ask again after it.\"}");

    static std::shared_ptr<VoiceSession> make(Services services);
    ~VoiceSession() override;

    QCoro::Task<void> start(std::shared_ptr<VoiceSessionEngine> engine, std::shared_ptr<store::AgentProfile> agent,
                            std::vector<llm::LLMTool> tools, std::shared_ptr<store::ChatThread> thread,
                            QPointer<store::ModelContext> context, bool useAudio);
    void end();
    QCoro::Task<void> confirmPendingTool(bool approved);
    static std::optional<bool> interpretConfirmation(const QString &reply);
    QCoro::Task<void> quiesce() override;

    const State &state() const { return m_state; }
    const std::vector<Line> &lines() const { return m_lines; }
    const std::optional<PendingTool> &pendingTool() const { return m_pendingTool; }
    const std::optional<QString> &activeTool() const { return m_activeTool; }
    const std::optional<QDateTime> &startedAt() const { return m_startedAt; }
    const QString &engineName() const { return m_engineName; }
    bool isActive() const;
    float inputLevel() const { return m_audio->inputLevel(); }
    double elapsed() const;
    const std::shared_ptr<store::ChatThread> &thread() const { return m_thread; }
    quint64 generation() const { return m_generation; }

    // What a call is read back as: the spoken name, " with " and its arguments.
    static QString describe(const QString &name, const QString &arguments);
    static QString spokenName(const QString &name);

Q_SIGNALS:
    void stateChanged();
    void linesChanged();
    void pendingToolChanged();
    void activeToolChanged();
    void engineNameChanged();
    void startedAtChanged();

private:
    explicit VoiceSession(Services services);

    static QCoro::Task<void> eventLoop(std::weak_ptr<VoiceSession> weak, std::shared_ptr<VoiceSessionEngine> engine,
                                       std::stop_token stop);
    QCoro::Task<void> handle(VoiceEvent event);
    QCoro::Task<void> handleToolCall(QString id, QString name, QString arguments);
    QCoro::Task<void> runTool(QString callId, QString name, QString arguments);
    void stopRun();
    void setState(State state);
    void setActiveTool(std::optional<QString> name);
    void setPendingTool(std::optional<PendingTool> tool);
    void updateLine(const QString &role, const QString &text, bool isFinal);
    void appendAssistantPiece(const QString &text);
    void appendToolLine(const QString &text);
    void save(store::MessageRole role, const QString &text);

    ToolExecutor m_toolExecutor;
    std::shared_ptr<const toolapproval::ToolApprovalPolicy> m_policy;
    std::shared_ptr<store::OwnedWork> m_ownedWork;

    State m_state;
    std::vector<Line> m_lines;
    std::optional<PendingTool> m_pendingTool;
    std::optional<QString> m_activeTool;
    std::optional<QDateTime> m_startedAt;
    QString m_engineName;
    std::shared_ptr<VoiceSessionEngine> m_engine;
    std::unique_ptr<VoiceAudioIO> m_audio;
    std::optional<async::TaskHandle> m_eventTask;
    QPointer<store::ModelContext> m_context;
    store::StoreBoundTasks m_bound;
    std::shared_ptr<store::ChatThread> m_thread;
    std::unique_ptr<store::ThreadAnchor> m_threadAnchor;
    std::optional<QString> m_currentAssistantLineId;
    std::shared_ptr<toolapproval::ToolApprovalSession> m_toolSession = std::make_shared<toolapproval::ToolApprovalSession>();
    PromptGuard m_guardRail{PromptGuard::makeBoundary()};
    std::optional<QSet<QString>> m_offeredToolNames;
    quint64 m_generation = 0;
};

}  // namespace pellix::voicesession
