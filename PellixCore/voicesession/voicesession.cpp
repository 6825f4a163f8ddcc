/*
 * Runs a spoken conversation as a state machine driven by the engine's events. start() brings up
 * the engine, then the audio, then spawns eventLoop(), which passes one event at a time to
 * handle(); from there the transcript lines, the state, the saved messages and the tool calls are
 * updated. A tool call is refused, run, or parked in m_pendingTool until confirmPendingTool()
 * settles it. Coroutines hold the session weakly and compare m_generation after waiting, since the
 * session may have been dropped, ended or restarted in between. stopRun() raises that number and
 * stops the event task, the engine and the audio.
 */
#include "voicesession/voicesession.h"

#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/ownedwork.h"
#include "text/json.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "toolapproval/toolapprovaltypes.h"
#include "toolapproval/toolcatalog.h"
#include "toolsafety/toolresultjson.h"

#include <QRegularExpression>

namespace pellix::voicesession {

using Kind = VoiceSession::State::Kind;

namespace {

store::Date now() {
    // Whole milliseconds scaled to microseconds, so messages made within the same millisecond
    // carry the same time.
    return store::fromMicroseconds(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000);
}

// Spaces and tabs only: a line break counts as text here.
bool isBlank(const QString &text) {
    for (QChar c : text)
        if (c != u' ' && c != u'\t') return false;
    return true;
}

// The reason is escaped because a quote inside it would otherwise end the JSON string early.
QString errorJSON(const QString &reason) { return QStringLiteral("{\"error\": \"") + jsonEscaped(reason) + QStringLiteral("\"}"); }

}  // namespace

std::shared_ptr<VoiceSession> VoiceSession::make(Services services) {
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required: start() and runTool() call weak_from_this() and shared_from_this().
    return std::shared_ptr<VoiceSession>(new VoiceSession(std::move(services)));
}

VoiceSession::VoiceSession(Services services)
    : m_toolExecutor(std::move(services.toolExecutor)),
      m_policy(std::move(services.policy)),
      m_ownedWork(std::move(services.ownedWork)),
      m_audio(services.audio ? std::move(services.audio) : std::make_unique<VoiceAudioIO>()) {}

VoiceSession::~VoiceSession() {
    // A dropped session keeps neither the microphone nor a connection.
    ++m_generation;
    if (m_eventTask) m_eventTask->cancel();
    if (m_engine) m_engine->stop();
    m_audio->stop();
}

// False for idle, ended and failed. Besides blocking a second start(), this guards state changes
// after a wait or a save, so that a session that has ended is not put back to thinking or
// listening.
bool VoiceSession::isActive() const {
    switch (m_state.kind) {
    case Kind::connecting:
    case Kind::listening:
    case Kind::assistantSpeaking:
    case Kind::thinking:
    case Kind::awaitingConfirmation: return true;
    default: return false;
    }
}

double VoiceSession::elapsed() const {
    // Stays 0 until a first run has reached listening; time spent connecting is not counted.
    if (!m_startedAt) return 0;
    return double(m_startedAt->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}

void VoiceSession::setState(State state) {
    // A failure's text may come from the server (a close reason, an error event): bidi
    // overrides and other invisible characters are shown as escapes, as an approval shows them.
    if (state.kind == State::Kind::failed) state.failure = toolapproval::approvalDisplayText(state.failure);
    // Compared after the failure text has been converted, so the same failure reported twice
    // signals once.
    if (m_state == state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void VoiceSession::setActiveTool(std::optional<QString> name) {
    if (m_activeTool == name) return;
    m_activeTool = std::move(name);
    Q_EMIT activeToolChanged();
}

void VoiceSession::setPendingTool(std::optional<PendingTool> tool) {
    if (m_pendingTool == tool) return;
    // Stored before the signal, so a slot that calls pendingTool() reads the new value.
    m_pendingTool = std::move(tool);
    Q_EMIT pendingToolChanged();
}

QCoro::Task<void> VoiceSession::start(std::shared_ptr<VoiceSessionEngine> engine, std::shared_ptr<store::AgentProfile> agent,
                                      std::vector<llm::LLMTool> tools, std::shared_ptr<store::ChatThread> thread,
                                      QPointer<store::ModelContext> context, bool useAudio) {
    if (isActive() || !engine) co_return;
    // This run's number, compared after each wait below. If it is 5 and end() is called while the
    // engine connects, the member becomes 6 and this coroutine withdraws.
    const quint64 generation = ++m_generation;
    m_engine = engine;
    m_context = context;
    QSet<QString> offered;
    for (const auto &tool : tools) offered.insert(tool.function.name);
    // Kept for the whole run: the policy judges each call against the names that were offered
    // here.
    m_offeredToolNames = offered;
    m_toolSession->reset();
    if (m_engineName != engine->name()) {
        m_engineName = engine->name();
        Q_EMIT engineNameChanged();
    }
    setState({Kind::connecting});
    if (!m_lines.empty()) {
        m_lines.clear();
        Q_EMIT linesChanged();
    }
    const QString agentName = agent ? agent->name() : QString();
    if (!thread) {
        thread = store::ChatThread::make(text::makeUUIDString(), QStringLiteral("Voice with ") + agentName, now(),
                                         store::ThreadMode::singleChat, std::nullopt);
        // Without a context the new thread exists in memory only, and save() returns early for
        // every message.
        if (context) {
            context->insert(thread);
            (void)context->save();
        }
    }
    m_thread = thread;
    m_threadAnchor = std::make_unique<store::ThreadAnchor>(*thread);
    if (m_ownedWork) m_ownedWork->registerOwner(shared_from_this(), {store::WorkSubject::thread(thread->id())});
    // A new boundary for each run. It has to be made before the instructions, because the preamble
    // placed there and the wrapping of results in runTool() must use the same one.
    m_guardRail = PromptGuard{PromptGuard::makeBoundary()};
    QString instructions = (agent ? agent->systemPrompt() : QString()) + QStringLiteral("\n\n") + spokenStyle;
    if (!tools.empty()) instructions += QStringLiteral("\n\n") + m_guardRail.preamble();

    std::weak_ptr<VoiceSession> weak = weak_from_this();
    // Kept instead of being handled in the catch, because the checks below decide whether it is
    // reported: a failure that arrives after the run was ended or replaced is dropped.
    std::exception_ptr failure;
    try {
        auto starting = engine->start(instructions, tools, std::nullopt);
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    // The session went away during the wait. Only locals may be used here, and the engine is
    // stopped because it may have started after the destructor stopped it.
    if (!self) {
        engine->stop();
        co_return;
    }
    if (failure) {
        if (m_generation == generation) setState(State::failed(errorDescription(failure)));
        co_return;
    }
    if (m_generation != generation) {
        engine->stop();
        co_return;
    }
    if (useAudio) {
        // Weak, so the audio callback does not keep the engine alive.
        std::weak_ptr<VoiceSessionEngine> weakEngine = engine;
        std::exception_ptr audioFailure;
        try {
            // The handler runs on the sound server's thread, so sendAudio() is called from there
            // and not from the session's thread.
            auto audio = m_audio->start(engine->inputSampleRate(), engine->outputSampleRate(), [weakEngine](QByteArray pcm) {
                if (auto e = weakEngine.lock()) e->sendAudio(std::move(pcm));
            });
            co_await std::move(audio);
        } catch (...) {
            audioFailure = std::current_exception();
        }
        self = weak.lock();
        if (!self) co_return;
        if (m_generation != generation) {
            m_audio->stop();
            co_return;
        }
        if (audioFailure) {
            engine->stop();
            setState(State::failed(QStringLiteral("Couldn't start audio: ") + errorDescription(audioFailure)));
            co_return;
        }
    }
    m_startedAt = QDateTime::currentDateTimeUtc();
    Q_EMIT startedAtChanged();
    setState({Kind::listening});
    // Bound before the loop is spawned through m_bound, which is also what quiesce() waits on.
    if (context) m_bound.bind(*context);
    m_eventTask = m_bound.spawn([weak, engine](std::stop_token stop) { return eventLoop(weak, engine, stop); });
}

// Static and given a weak pointer, so a loop waiting for its next event does not keep the session
// alive; a strong one is held only while an event is handled. Each event is finished before the
// next is taken, so while an allowed tool runs, later events wait.
QCoro::Task<void> VoiceSession::eventLoop(std::weak_ptr<VoiceSession> weak, std::shared_ptr<VoiceSessionEngine> engine,
                                          std::stop_token stop) {
    for (;;) {
        auto next = engine->events().next(stop);
        std::optional<VoiceEvent> event = co_await std::move(next);
        // No event means the stream is over. The stop is checked after the wait too, since an
        // event may arrive together with the cancellation.
        if (!event || stop.stop_requested()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        auto handling = self->handle(std::move(*event));
        co_await std::move(handling);
    }
}

QCoro::Task<void> VoiceSession::handle(VoiceEvent event) {
    switch (event.kind) {
    case VoiceEvent::Kind::userTranscript:
        updateLine(QStringLiteral("user"), event.text, event.isFinal);
        if (event.isFinal) {
            save(store::MessageRole::user, event.text);
            // save() may have ended the session because its thread is gone, hence the check.
            if (isActive()) setState({Kind::thinking});
        }
        break;
    case VoiceEvent::Kind::assistantTranscript:
        // Partial user text replaces the line, but partial assistant text is a piece to append:
        // "Hel" and "lo" make "Hello". A final assistant text then replaces what was collected.
        if (event.isFinal) updateLine(QStringLiteral("assistant"), event.text, true);
        else appendAssistantPiece(event.text);
        if (m_state.kind == Kind::thinking || m_state.kind == Kind::listening) setState({Kind::assistantSpeaking});
        break;
    case VoiceEvent::Kind::assistantAudio:
        m_audio->play(event.audio);
        // The request for confirmation is itself spoken, so its audio must not move the state away
        // from awaitingConfirmation.
        if (m_state.kind != Kind::awaitingConfirmation && isActive()) setState({Kind::assistantSpeaking});
        break;
    case VoiceEvent::Kind::toolCall: {
        auto calling = handleToolCall(event.id, event.text, event.arguments);
        co_await std::move(calling);
        break;
    }
    case VoiceEvent::Kind::error:
        setState(State::failed(event.text));
        // The chip follows the state: a failed run must not keep streaming the microphone.
        stopRun();
        break;
    case VoiceEvent::Kind::ready:
        if (m_state.kind == Kind::connecting) setState({Kind::listening});
        break;
    case VoiceEvent::Kind::assistantTurnEnded:
        // Assistant speech is saved here and not on its final transcript, so a turn is stored once
        // whether or not a final text came. The id is cleared afterwards, so the next piece opens
        // a new line and a repeated turn end saves nothing.
        if (m_currentAssistantLineId) {
            for (Line &line : m_lines)
                if (line.id == *m_currentAssistantLineId) {
                    if (!line.isFinal) {
                        line.isFinal = true;
                        Q_EMIT linesChanged();
                    }
                    save(store::MessageRole::assistant, line.text);
                    break;
                }
        }
        m_currentAssistantLineId.reset();
        if (m_state.kind == Kind::assistantSpeaking || m_state.kind == Kind::thinking) setState({Kind::listening});
        break;
    case VoiceEvent::Kind::userSpeechStarted:
        // The user is talking over the reply: what is already queued locally is dropped, then the
        // engine is told to stop producing more.
        m_audio->flushPlayback();
        if (m_engine) m_engine->interrupt();
        if (m_state.kind == Kind::assistantSpeaking) setState({Kind::listening});
        break;
    case VoiceEvent::Kind::closed:
        // A close that follows a failure keeps the failure and its text on show.
        if (m_state.kind != Kind::failed) setState({Kind::ended});
        break;
    }
    co_return;
}

void VoiceSession::updateLine(const QString &role, const QString &text, bool isFinal) {
    // Searches from the newest line for an unfinished one of this role, so lines of other roles in
    // between do not matter. After "turn on" and then a final "turn on the light", there is one
    // finished user line; the next user text starts another.
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
        if (it->role == role && !it->isFinal) {
            it->text = text;
            it->isFinal = isFinal;
            // Recorded so that the turn's end finds this line and saves its text.
            if (role == QLatin1String("assistant")) m_currentAssistantLineId = it->id;
            Q_EMIT linesChanged();
            return;
        }
    }
    m_lines.push_back({text::makeUUIDString(), role, text, isFinal});
    if (role == QLatin1String("assistant")) m_currentAssistantLineId = m_lines.back().id;
    Q_EMIT linesChanged();
}

void VoiceSession::appendAssistantPiece(const QString &text) {
    if (m_currentAssistantLineId) {
        for (Line &line : m_lines) {
            if (line.id != *m_currentAssistantLineId) continue;
            // A finished line takes no more text: the search stops and the piece starts a new line
            // below, which becomes the current one.
            if (line.isFinal) break;
            line.text += text;
            Q_EMIT linesChanged();
            return;
        }
    }
    m_lines.push_back({text::makeUUIDString(), QStringLiteral("assistant"), text, false});
    m_currentAssistantLineId = m_lines.back().id;
    Q_EMIT linesChanged();
}

void VoiceSession::appendToolLine(const QString &text) {
    // Final from the start, so updateLine() leaves it alone. These lines are for display and are
    // not written to the thread here.
    m_lines.push_back({text::makeUUIDString(), QStringLiteral("tool"), text, true});
    Q_EMIT linesChanged();
}

void VoiceSession::save(store::MessageRole role, const QString &text) {
    if (!m_thread || !m_context) return;
    if (isBlank(text)) return;
    // The thread is no longer live in the store, so there is nowhere to write and the conversation
    // ends. Callers must therefore check the state again after a save.
    if (m_threadAnchor && !m_threadAnchor->isLive(*m_context)) {
        end();
        return;
    }
    auto message = store::ChatMessage::make(text::makeUUIDString(), role, text, now(), QStringLiteral("voice"), m_engineName);
    m_thread->appendMessage(message);
    (void)m_context->save();
}

QString VoiceSession::spokenName(const QString &name) {
    QString spoken = name;
    // Removed before the underscores are replaced, since the prefix contains one: "mcp_read_file"
    // becomes "read file".
    spoken.remove(QStringLiteral("mcp_"));
    spoken.replace(u'_', u' ');
    return spoken;
}

QString VoiceSession::describe(const QString &name, const QString &arguments) {
    const auto parsed = text::readJson(arguments.toStdString());
    QStringList pieces;
    // Arguments that do not parse, or are not an object, leave the name alone. For mcp_read_file
    // with {"path": "a.txt"} the result is: read file with path "a.txt".
    if (parsed && parsed->is_object()) {
        for (const auto &[key, value] : parsed->items()) {
            const QString written = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                                      : QString::fromStdString(text::writeCompactJson(value, {.escapeSlashes = false}));
            pieces << QString::fromStdString(key) + QStringLiteral(" \"") + written.left(60) + u'"';
        }
    }
    const QString spoken = spokenName(name);
    return pieces.isEmpty() ? spoken : spoken + QStringLiteral(" with ") + pieces.join(QStringLiteral(", "));
}

QCoro::Task<void> VoiceSession::handleToolCall(QString id, QString name, QString arguments) {
    // Without a policy the verdict is that approval is needed, so no tool runs unasked.
    const auto verdict = m_policy ? m_policy->evaluate(name, arguments, m_offeredToolNames, *m_toolSession)
                                  : toolapproval::ToolVerdict::needsApproval(toolapproval::ToolApprovalReason::externalTool, false);
    switch (verdict.kind) {
    case toolapproval::ToolVerdict::Kind::reject:
        if (m_engine) m_engine->sendToolResult(id, name, errorJSON(verdict.message));
        co_return;
    case toolapproval::ToolVerdict::Kind::allow: {
        auto running = runTool(id, name, arguments);
        co_await std::move(running);
        co_return;
    }
    case toolapproval::ToolVerdict::Kind::needsApproval: break;
    }
    // Reached only by calls that need approval: a refused or allowed call has been dealt with
    // above even while another one waits.
    if (m_pendingTool) {
        // The waiting call keeps its place; this one is answered now instead of never.
        if (m_engine) m_engine->sendToolResult(id, name, oneAtATime);
        co_return;
    }
    const QString description = describe(name, arguments);
    // The call is parked and this returns without a result for the engine. confirmPendingTool()
    // later sends one, either from the tool or as a refusal, and meanwhile the event loop is free
    // to take the user's spoken answer.
    setPendingTool(PendingTool{id, name, arguments});
    setState({Kind::awaitingConfirmation});
    appendToolLine(QStringLiteral("I can ") + description + QStringLiteral(". Should I go ahead?"));
    if (m_engine)
        m_engine->sendText(QStringLiteral("[system] Ask the user, in one sentence, whether you should ") + description +
                           QStringLiteral(". Do not run it yet."));
}

QCoro::Task<void> VoiceSession::runTool(QString callId, QString name, QString arguments) {
    std::weak_ptr<VoiceSession> weak = weak_from_this();
    // The run this call belongs to, compared again once the tool has finished.
    const quint64 generation = m_generation;
    setActiveTool(name);
    appendToolLine(QStringLiteral("Using ") + spokenName(name) + QChar(0x2026));
    QString output;
    // With no executor the output stays empty and is still sent, so the engine gets its answer.
    if (m_toolExecutor) {
        auto executing = m_toolExecutor(name, arguments);
        output = co_await std::move(executing);
    }
    auto self = weak.lock();
    if (!self) co_return;
    // Noted before the result goes back, so the policy can take it into account for the call that
    // follows.
    if (toolapproval::ToolCatalog::traits(name).readsPrivateData) m_toolSession->notePrivateDataRead();
    setActiveTool(std::nullopt);
    // The thread keeps at most the first 500 characters, while the engine is given the whole
    // output. If this save ends the session, the engine is gone and the generation has moved on,
    // so nothing is sent below.
    save(store::MessageRole::assistant, QStringLiteral("[") + name + QStringLiteral("] ") + output.left(500));
    // A later run's engine never gets an earlier run's call.
    if (m_engine && m_generation == generation) m_engine->sendToolResult(callId, name, m_guardRail.wrapToolResult(name, output));
    if (isActive()) setState({Kind::thinking});
}

QCoro::Task<void> VoiceSession::confirmPendingTool(bool approved) {
    if (!m_pendingTool) co_return;
    // Copied, because clearing the member destroys it. It is cleared before the tool runs, so a
    // second confirmation during that time finds nothing and the call runs once.
    const PendingTool tool = *m_pendingTool;
    setPendingTool(std::nullopt);
    if (approved) {
        auto running = runTool(tool.callId, tool.name, tool.arguments);
        co_await std::move(running);
        co_return;
    }
    appendToolLine(QStringLiteral("Skipped ") + spokenName(tool.name) + u'.');
    // A declined call is answered as well, so the engine is not left waiting for a result.
    if (m_engine) m_engine->sendToolResult(tool.callId, tool.name, declined);
    if (isActive()) setState({Kind::listening});
}

std::optional<bool> VoiceSession::interpretConfirmation(const QString &reply) {
    const QString lower = reply.toLower();
    static const QStringList yes = {"yes", "yeah", "yep", "go ahead", "do it", "sure", "please", "ok", "okay"};
    static const QStringList no = {"no", "don't", "do not", "stop", "cancel", "skip"};
    for (const QString &w : yes)
        if (lower.contains(w)) return true;
    for (const QString &w : no)
        if (lower.contains(w)) return false;
    return std::nullopt;
}

// Leaves the state to the caller. It can be reached from inside the event loop, through an error
// event or a save that ends the session, so the task is cancelled but not waited for.
void VoiceSession::stopRun() {
    ++m_generation;
    if (m_eventTask) {
        m_eventTask->cancel();
        m_eventTask.reset();
    }
    if (m_engine) {
        // Moved out first, so the member is already null while the engine stops and nothing is
        // sent to it through the session.
        auto engine = std::move(m_engine);
        engine->stop();
    }
    m_audio->stop();
}

void VoiceSession::end() {
    stopRun();
    // After a failure the session is no longer active, so the failed state and its text remain.
    if (isActive()) setState({Kind::ended});
    if (m_context) (void)m_context->save();
}

QCoro::Task<void> VoiceSession::quiesce() {
    // Ending first cancels the event loop; the wait below is then for tasks already told to stop.
    end();
    auto quiescing = m_bound.quiesce();
    co_await std::move(quiescing);
}

}  // namespace pellix::voicesession
