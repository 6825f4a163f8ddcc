/*
 * Presents an engine session through the interface of the voice screen, translating its state,
 * transcript and pending tool as they are read or signalled. Pausing ends the session and sets a
 * flag that outranks whatever the ended session reports. Resuming and retrying both go through
 * restart(), which makes a fresh session, adopts it and starts it. Tasks that can outlast this
 * object hold the session itself or a guarded pointer.
 */
#include "voicemode/sessionvoiceruntime.h"

#include "async/taskhandle.h"
#include "store/modelcontext.h"

namespace pellix::voicemode {

using Kind = voicesession::VoiceSession::State::Kind;
using voice::VoiceModeState;

// The getters use m_session unchecked, so a session must be adopted before construction ends, and
// makeSession has to return one. The lease keeps the store's container alive as long as this
// runtime; it reads the member m_context, which is declared, and so set, before it.
SessionVoiceRuntime::SessionVoiceRuntime(QString engineName, std::shared_ptr<store::AgentProfile> agent,
                                         std::vector<llm::LLMTool> tools, std::shared_ptr<store::ChatThread> thread,
                                         QPointer<store::ModelContext> context, MakeEngine makeEngine,
                                         MakeSession makeSession)
    : m_makeEngine(std::move(makeEngine)),
      m_makeSession(std::move(makeSession)),
      m_agent(std::move(agent)),
      m_tools(std::move(tools)),
      m_thread(std::move(thread)),
      m_context(std::move(context)),
      m_storeLease(m_context ? m_context->container() : nullptr),
      m_engineName(std::move(engineName)) {
    adopt(m_makeSession());
}

SessionVoiceRuntime::~SessionVoiceRuntime() {
    // A screen replaced or a window closed must not leave audio streaming to a provider.
    if (m_session) m_session->end();
}

void SessionVoiceRuntime::adopt(std::shared_ptr<voicesession::VoiceSession> session) {
    if (m_session) {
        // A replaced session ends before it goes: a failed one still holds audio and engine.
        m_session->end();
        // Others, such as a start() still waiting, may keep the old session alive; its late
        // signals must not reach this runtime.
        disconnect(m_session.get(), nullptr, this, nullptr);
    }
    m_session = std::move(session);
    connect(m_session.get(), &voicesession::VoiceSession::stateChanged, this, &SessionVoiceRuntime::changed);
    connect(m_session.get(), &voicesession::VoiceSession::pendingToolChanged, this, &SessionVoiceRuntime::changed);
    // The lines are rebuilt before changed() goes out, so a listener that reads lines() at once
    // sees the new text.
    connect(m_session.get(), &voicesession::VoiceSession::linesChanged, this, [this] {
        refreshLines();
        Q_EMIT changed();
    });
    refreshLines();
}

void SessionVoiceRuntime::refreshLines() {
    m_lines.clear();
    for (const auto &line : m_session->lines())
        m_lines.push_back({line.id, line.role == QLatin1String("tool") ? QStringLiteral("note") : line.role, line.text,
                           line.isFinal});
}

void SessionVoiceRuntime::bump() {
    ++m_generation;
    Q_EMIT changed();
}

// The pause is checked first because pause() has ended the session, whose own state would hide the
// hold. A session waiting for a tool answer reads as listening; the question itself comes from
// pendingConfirmation().
VoiceModeState SessionVoiceRuntime::state() const {
    if (m_userPaused) return VoiceModeState::interrupted;
    switch (m_session->state().kind) {
    case Kind::idle:
    case Kind::ended: return VoiceModeState::idle;
    case Kind::connecting:
    case Kind::thinking: return VoiceModeState::thinking;
    case Kind::listening:
    case Kind::awaitingConfirmation: return VoiceModeState::listening;
    case Kind::assistantSpeaking: return VoiceModeState::speaking;
    case Kind::failed: return VoiceModeState::error;
    }
    return VoiceModeState::idle;
}

std::optional<voice::InterruptionCause> SessionVoiceRuntime::interruption() const {
    if (m_userPaused) return voice::InterruptionCause::userPause;
    return std::nullopt;
}

std::optional<QString> SessionVoiceRuntime::errorMessage() const {
    if (m_session->state().kind == Kind::failed) return m_session->state().failure;
    return std::nullopt;
}

// Not derivable from state(): connecting shows as thinking there, yet the microphone is not live
// until the session has moved on.
bool SessionVoiceRuntime::isMicrophoneLive() const {
    if (m_userPaused) return false;
    switch (m_session->state().kind) {
    case Kind::listening:
    case Kind::assistantSpeaking:
    case Kind::thinking:
    case Kind::awaitingConfirmation: return true;
    default: return false;
    }
}

// "mcp_read_file" becomes "Run read file?". The marker must be removed before the underscores are
// replaced, or it would no longer match.
QString SessionVoiceRuntime::question(const QString &toolName) {
    QString name = toolName;
    name.remove(QStringLiteral("mcp_"));
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    return QStringLiteral("Run ") + name + QStringLiteral("?");
}

std::optional<QString> SessionVoiceRuntime::pendingConfirmation() const {
    if (const auto &pending = m_session->pendingTool()) return question(pending->name);
    return std::nullopt;
}

QCoro::Task<void> SessionVoiceRuntime::start() {
    m_userPaused = false;
    bump();
    auto engine = m_makeEngine ? m_makeEngine() : nullptr;
    // Held here: the runtime may go while the session starts.
    auto session = m_session;
    // Nothing of this object is used after the wait, which may outlast it.
    co_await session->start(std::move(engine), m_agent, m_tools, m_thread, m_context, true);
}

void SessionVoiceRuntime::stop() {
    m_session->end();
    // With the flag cleared, state() follows the session again instead of reporting a hold.
    m_userPaused = false;
    bump();
}

void SessionVoiceRuntime::pause() {
    // Without an active session there is nothing to hold; setting the flag anyway would show a
    // conversation that never began as interrupted.
    if (!m_session->isActive()) return;
    m_session->end();
    m_userPaused = true;
    bump();
}

// The guarded pointer covers a runtime destroyed before the task runs. The pause flag stays set
// until start() clears it.
void SessionVoiceRuntime::restart() {
    QPointer<SessionVoiceRuntime> self(this);
    async::spawnOnMain([self](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        self->adopt(self->m_makeSession());
        co_await self->start();
    });
}

void SessionVoiceRuntime::resume() { restart(); }
void SessionVoiceRuntime::retry() { restart(); }

void SessionVoiceRuntime::confirm(bool yes) {
    // Captured now, so the answer goes to the session that asked even if a restart replaces
    // m_session before the task runs.
    auto session = m_session;
    async::spawnOnMain([session, yes](std::stop_token) -> QCoro::Task<void> { co_await session->confirmPendingTool(yes); });
}

// With neither a pause nor an active session the press does nothing, since pause() returns at
// once.
void SessionVoiceRuntime::headsetButtonPressed() {
    if (m_userPaused)
        resume();
    else
        pause();
}

}  // namespace pellix::voicemode
