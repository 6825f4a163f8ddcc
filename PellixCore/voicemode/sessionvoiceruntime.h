#pragma once

#include "llm/llmtypes.h"
#include "voice/voicemodecontroller.h"
#include "voicesession/voicesession.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace pellix::store {
class AgentProfile;
class ChatThread;
class ModelContainer;
class ModelContext;
}  // namespace pellix::store

namespace pellix::voicemode {

// Lets the voice screen drive an engine session like the on-device controller: state,
// transcript, level and the pending question derived from the session, plus a user pause the
// session does not have (pausing ends the session; resuming starts a new one). Lives on the
// UI thread. Destroying it ends the session: no microphone or billed stream outlives the screen.
class SessionVoiceRuntime final : public voice::ObservableVoiceRuntime {
    Q_OBJECT
public:
    using MakeEngine = std::function<std::shared_ptr<voicesession::VoiceSessionEngine>()>;
    using MakeSession = std::function<std::shared_ptr<voicesession::VoiceSession>()>;

    SessionVoiceRuntime(QString engineName, std::shared_ptr<store::AgentProfile> agent, std::vector<llm::LLMTool> tools,
                        std::shared_ptr<store::ChatThread> thread, QPointer<store::ModelContext> context,
                        MakeEngine makeEngine, MakeSession makeSession);
    ~SessionVoiceRuntime() override;

    voice::VoiceModeState state() const override;
    std::optional<voice::InterruptionCause> interruption() const override;
    std::optional<QString> errorMessage() const override;
    std::optional<QString> notice() const override { return std::nullopt; }
    const std::vector<voice::VoiceModeLine> &lines() const override { return m_lines; }
    bool isMicrophoneLive() const override;
    float inputLevel() const override { return m_session->inputLevel(); }
    std::optional<QString> pendingConfirmation() const override;
    QString engineName() const override { return m_engineName; }

    QCoro::Task<void> start() override;
    void stop() override;
    void pause() override;
    void resume() override;
    void retry() override;
    void confirm(bool yes) override;
    void headsetButtonPressed() override;

    bool userPaused() const { return m_userPaused; }
    const std::shared_ptr<voicesession::VoiceSession> &session() const { return m_session; }
    // "Run " and the tool's name without "mcp_", underscores as spaces, and "?".
    static QString question(const QString &toolName);

private:
    void adopt(std::shared_ptr<voicesession::VoiceSession> session);
    void refreshLines();
    void bump();
    void restart();

    std::shared_ptr<voicesession::VoiceSession> m_session;
    MakeEngine m_makeEngine;
    MakeSession m_makeSession;
    std::shared_ptr<store::AgentProfile> m_agent;
    std::vector<llm::LLMTool> m_tools;
    std::shared_ptr<store::ChatThread> m_thread;
    QPointer<store::ModelContext> m_context;
    std::shared_ptr<store::ModelContainer> m_storeLease;
    QString m_engineName;
    bool m_userPaused = false;
    qint64 m_generation = 0;
    std::vector<voice::VoiceModeLine> m_lines;
};

}  // namespace pellix::voicemode
