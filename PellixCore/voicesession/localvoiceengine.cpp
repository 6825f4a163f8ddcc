/*
 * Runs a spoken conversation on the thread that built the engine: recognised segments arrive
 * through the mailbox and gather into an utterance, and a pause turns that utterance into a
 * history entry and a reply. The reply asks the completion for text, then either reports a tool
 * call or speaks the answer. The tasks share one State, which they hold weakly and lock again
 * after a wait, because the engine may have stopped or gone meanwhile. Audio takes a separate path
 * to the transcriber, guarded by a mutex. Chunks that arrive before start() has finished, or after
 * stop(), are dropped.
 */
#include "voicesession/localvoiceengine.h"

#include "async/executor.h"
#include "async/sleep.h"
#include "speech/pocketsphinxengine.h"
#include "speech/speechoutputservice.h"
#include "text/json.h"
#include "text/textutil.h"

#include <span>

namespace pellix::voicesession {

struct LocalVoiceEngine::State {
    async::Mailbox *mailbox = nullptr;
    async::AsyncSender<VoiceEvent> events;
    QString providerId;
    QString model;
    Completion completion;
    QPointer<speech::SpeechOutputService> speech;
    QString instructions;
    std::vector<llm::LLMTool> tools;
    std::vector<std::pair<QString, QString>> history;
    // Final segments that no pause has closed yet, joined by spaces; endOfTurn() takes the text
    // and leaves this empty.
    QString pendingUtterance;
    // Set when a reply begins; cleared by the end of its speech, an error, a barge-in or an
    // interrupt. After a tool call it stays set, so speech heard while the tool runs still counts
    // as a barge-in.
    bool replying = false;
    bool stopped = false;
    std::optional<async::TaskHandle> endpointTask;
    std::vector<async::TaskHandle> replies;

    // Every event except closed passes through here, so setting stopped silences tasks that are
    // still unwinding.
    void yield(VoiceEvent event) {
        if (!stopped) events.send(std::move(event));
    }
    void stopSpeech() {
        if (speech) speech->stop();
    }
    // Clearing replying makes a reply that still waits for the model drop its answer; one that is
    // already speaking goes on to its turn end once the cut-off speech returns.
    void bargeIn() {
        stopSpeech();
        replying = false;
        yield(VoiceEvent::userSpeechStarted());
    }
};

namespace {

using State = LocalVoiceEngine::State;

QCoro::Task<void> reply(std::weak_ptr<State> weak, std::stop_token stop) {
    auto state = weak.lock();
    if (!state || state->stopped) co_return;
    state->replying = true;
    const QString system = LocalVoiceEngine::systemPrompt(state->instructions, state->tools);
    const QString user = LocalVoiceEngine::userPrompt(state->history);
    // Copied out, like the ids and prompts, because the state is let go before the wait and may be
    // destroyed during it.
    auto completion = state->completion;
    const QString providerId = state->providerId, model = state->model;
    state.reset();  // the engine may go while the model answers
    QString answer;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing completion reaches the session as an error
        // event, by the same route as a model failure.
        if (!completion) throw VoiceEngineError(QStringLiteral("LLM bridge not configured."));
        auto answering = completion(providerId, model, system, user);
        answer = co_await std::move(answering);
    } catch (...) {
        failure = std::current_exception();
    }
    // Locked again after the wait: the engine may be gone, stopped, or have cancelled this task,
    // and in each case the answer is discarded without an event.
    state = weak.lock();
    if (!state || state->stopped || stop.stop_requested()) co_return;
    if (failure) {
        state->replying = false;
        state->yield(VoiceEvent::error(errorDescription(failure)));
        co_return;
    }
    if (!state->replying) co_return;  // a barge-in or interrupt came while the model answered
    // A tool call ends this coroutine without speech or a turn end, and the call itself does not
    // enter the history. The turn goes on when sendToolResult() adds the result and spawns another
    // reply.
    if (auto call = LocalVoiceEngine::toolCallIn(answer, state->tools)) {
        state->yield(VoiceEvent::toolCall(text::makeUUIDString(), call->first, call->second));
        co_return;
    }
    const QString text = answer.trimmed();
    state->history.emplace_back(QStringLiteral("assistant"), text);
    state->yield(VoiceEvent::assistantTranscript(text, true));
    QPointer<speech::SpeechOutputService> speech = state->speech;
    // Released for the length of the speech, so that a long answer does not keep the state of a
    // departed engine alive.
    state.reset();
    if (speech) {
        auto speaking = speech->speakAndWait(text);
        co_await std::move(speaking);
    }
    // A barge-in cut the speech off: the turn still ends, so the session keeps the line.
    state = weak.lock();
    if (!state || state->stopped) co_return;
    state->replying = false;
    state->yield(VoiceEvent::assistantTurnEnded());
}

void spawnReply(const std::shared_ptr<State> &state) {
    // Drops the handles of finished replies first; otherwise the list would grow with each typed
    // text and tool result until stop().
    std::erase_if(state->replies, [](const async::TaskHandle &t) { return t.isDone(); });
    std::weak_ptr<State> weak = state;
    state->replies.push_back(async::spawnOnMain([weak](std::stop_token stop) { return reply(weak, stop); }));
}

// Waits out the pause, then closes the utterance. With final segments "turn on" at 0 ms and "the
// lamp" at 800 ms, the second one cancels the first timer, and the turn ends near 1900 ms with
// "turn on the lamp".
QCoro::Task<void> endOfTurn(std::weak_ptr<State> weak, std::stop_token stop) {
    auto sleeping = async::sleepFor(LocalVoiceEngine::pauseToEndTurn, stop);
    const bool slept = co_await std::move(sleeping);
    // A cancelled sleep leaves pendingUtterance untouched, so the timer that replaced this one
    // finds the whole text.
    if (!slept) co_return;
    auto state = weak.lock();
    if (!state || state->stopped) co_return;
    const QString text = std::exchange(state->pendingUtterance, QString()).trimmed();
    // An utterance of nothing but blanks makes no turn: no final transcript, no history entry and
    // no model call.
    if (text.isEmpty()) co_return;
    state->yield(VoiceEvent::userTranscript(text, true));
    state->history.emplace_back(QStringLiteral("user"), text);
    state.reset();
    // Awaited inside the endpoint task with the same stop token, so the restartTimer() call for a
    // later final segment also cancels this reply.
    auto replying = reply(weak, stop);
    co_await std::move(replying);
}

void restartTimer(const std::shared_ptr<State> &state) {
    if (state->endpointTask) state->endpointTask->cancel();
    std::weak_ptr<State> weak = state;
    state->endpointTask = async::spawnOnMain([weak](std::stop_token stop) { return endOfTurn(weak, stop); });
}

// Final segments build the utterance and restart the pause; interim ones are only shown and may
// barge in. Interim text neither enters pendingUtterance nor extends the pause.
void onSegment(const std::shared_ptr<State> &state, const speech::TranscriptSegment &segment) {
    if (state->stopped) return;
    if (segment.isFinal) {
        if (!state->pendingUtterance.isEmpty()) state->pendingUtterance += u' ';
        state->pendingUtterance += segment.text;
        state->yield(VoiceEvent::userTranscript(state->pendingUtterance, false));
        if (state->replying) state->bargeIn();
        restartTimer(state);
        return;
    }
    if (segment.text.isEmpty()) return;
    state->yield(VoiceEvent::userTranscript(segment.text, false));
    if (state->replying) state->bargeIn();
}

}  // namespace

LocalVoiceEngine::LocalVoiceEngine(QString providerId, QString model, Completion completion,
                                   QPointer<speech::SpeechOutputService> speech, TranscriberFactory makeTranscriber)
    : m_state(std::make_shared<State>()), m_makeTranscriber(std::move(makeTranscriber)) {
    // The constructing thread becomes the owner of the state; recognition results and the
    // destructor's cleanup are posted to its mailbox.
    m_state->mailbox = async::currentThreadContext();
    m_state->providerId = std::move(providerId);
    m_state->model = std::move(model);
    m_state->completion = std::move(completion);
    m_state->speech = std::move(speech);
    // Continuous listening: the recogniser settles an utterance at each pause.
    if (!m_makeTranscriber) m_makeTranscriber = [] { return std::make_unique<speech::PocketSphinxEngine>(true); };
    auto [sender, stream] = async::AsyncChannel<VoiceEvent>::make();
    m_state->events = std::move(sender);
    m_events = std::move(stream);
}

LocalVoiceEngine::~LocalVoiceEngine() {
    // Its tasks hold the state weakly; on its own thread they end at their next step.
    auto state = std::move(m_state);
    // The lambda owns the state, which therefore outlives the engine until the owning thread has
    // marked it stopped and cancelled its tasks.
    state->mailbox->post([state] {
        state->stopped = true;
        if (state->endpointTask) state->endpointTask->cancel();
        for (const auto &t : state->replies) t.cancel();
    });
    std::shared_ptr<speech::TranscriptionEngine> transcriber;
    {
        std::lock_guard lock(m_audioMutex);
        transcriber = std::move(m_transcriber);
    }
    if (transcriber)
        state->mailbox->post([transcriber] { async::spawnOnMain([transcriber](std::stop_token) { return transcriber->finish(); }); });
}

QCoro::Task<void> LocalVoiceEngine::start(QString instructions, std::vector<llm::LLMTool> tools, std::optional<QString>) {
    // A shared copy keeps the state alive across the wait below, whatever happens to m_state.
    auto state = m_state;
    state->instructions = std::move(instructions);
    state->tools = std::move(tools);
    std::shared_ptr<speech::TranscriptionEngine> transcriber = m_makeTranscriber();
    if (!transcriber) throw speech::TranscriptionError::unavailable(QStringLiteral("Speech recognition is not available."));
    std::weak_ptr<State> weak = state;
    async::Mailbox *mailbox = state->mailbox;
    // The callback captures the weak state and the mailbox rather than the engine, and posts each
    // segment, so onSegment() runs on the owning thread.
    auto starting = transcriber->start(QLocale(), [weak, mailbox](const speech::TranscriptSegment &segment) {
        mailbox->post([weak, segment] {
            if (auto s = weak.lock()) onSegment(s, segment);
        });
    });
    co_await std::move(starting);
    // A stop() during the wait found m_transcriber still empty and could not finish this
    // transcriber, so it is finished here before start() fails.
    if (state->stopped) {
        auto finishing = transcriber->finish();
        co_await std::move(finishing);
        throw VoiceEngineError(QStringLiteral("The voice session was ended."));
    }
    {
        std::lock_guard lock(m_audioMutex);
        m_transcriber = std::move(transcriber);
    }
    state->yield(VoiceEvent::ready());
}

void LocalVoiceEngine::sendAudio(QByteArray pcm) {
    // One sample takes two bytes, so a shorter chunk holds none. The division below drops an odd
    // last byte: 641 bytes give 320 samples.
    if (pcm.size() < 2) return;
    // Held through append(), so stop() cannot take the transcriber away in the middle of a chunk.
    std::lock_guard lock(m_audioMutex);
    if (!m_transcriber) return;
    const std::span<const qint16> samples(reinterpret_cast<const qint16 *>(pcm.constData()), size_t(pcm.size() / 2));
    m_transcriber->append(samples, 16000);
}

// Like a barge-in, but without the userSpeechStarted event: a reply waiting for the model ends
// silently, and one being spoken still reports its turn end.
void LocalVoiceEngine::interrupt() {
    m_state->stopSpeech();
    m_state->replying = false;
}

void LocalVoiceEngine::sendToolResult(QString, QString name, QString output) {
    if (m_state->stopped) return;
    // The result enters the history as a user line, because the prompt knows just two speakers. It
    // is cut to its first 1500 characters to bound the prompt.
    m_state->history.emplace_back(QStringLiteral("user"), QStringLiteral("[Result of ") + name + QStringLiteral("]: ") + output.left(1500));
    spawnReply(m_state);
}

// Typed text is a complete turn: it skips the pause and leaves a half-spoken utterance in
// pendingUtterance alone.
void LocalVoiceEngine::sendText(QString text) {
    if (m_state->stopped) return;
    m_state->history.emplace_back(QStringLiteral("user"), text);
    m_state->yield(VoiceEvent::userTranscript(text, true));
    spawnReply(m_state);
}

void LocalVoiceEngine::stop() {
    auto state = m_state;
    // Repeated calls run the cleanup again, but closed is sent and the stream finished on the
    // first one alone.
    const bool first = !state->stopped;
    if (state->endpointTask) state->endpointTask->cancel();
    for (const auto &t : state->replies) t.cancel();
    state->replies.clear();
    state->stopSpeech();
    std::shared_ptr<speech::TranscriptionEngine> transcriber;
    {
        std::lock_guard lock(m_audioMutex);
        transcriber = std::move(m_transcriber);
    }
    if (transcriber) async::spawnOnMain([transcriber](std::stop_token) { return transcriber->finish(); });
    if (first) {
        state->events.send(VoiceEvent::closed());
        state->events.finish();
    }
    // From here yield() drops events, and onSegment(), sendText() and sendToolResult() return at
    // once.
    state->stopped = true;
}

// The completion takes and returns plain text, so tools are offered in words and called by a JSON
// answer, which toolCallIn() recognises. The "tool" and "arguments" keys named here must match the
// ones it looks up.
QString LocalVoiceEngine::systemPrompt(const QString &instructions, const std::vector<llm::LLMTool> &tools) {
    if (tools.empty()) return instructions + QStringLiteral("\n\nAnswer in one or two spoken sentences.");
    QStringList lines;
    for (const auto &tool : tools) lines << QStringLiteral("- ") + tool.function.name + QStringLiteral(": ") + tool.function.description.value_or(QString());
    return instructions +
           QStringLiteral("\n\nYou may use a tool by replying with ONLY a JSON object {\"tool\": \"<name>\", \"arguments\": "
                          "{") +
           QChar(0x2026) + QStringLiteral("}} and nothing else. Tools:\n") + lines.join(u'\n') +
           QStringLiteral("\nOtherwise answer in one or two spoken sentences.");
}

QString LocalVoiceEngine::userPrompt(const std::vector<std::pair<QString, QString>> &history) {
    QStringList lines;
    // Keeps the last historyTurns entries, counting each line of either speaker as one: 15 entries
    // start at index 3, while 5 start at 0. The comparison comes first because the unsigned
    // subtraction would wrap on a short history.
    const size_t from = history.size() > size_t(historyTurns) ? history.size() - size_t(historyTurns) : 0;
    for (size_t i = from; i < history.size(); ++i)
        lines << (history[i].first == QLatin1String("user") ? QStringLiteral("User: ") : QStringLiteral("Assistant: ")) +
                     history[i].second;
    return lines.join(u'\n');
}

// Text around the object is tolerated: for an offered tool "lamp", the answer 'Sure
// {"tool":"lamp","arguments":{"on":true}}' gives "lamp" and '{"on":true}'. Whatever yields no call
// is spoken by reply() as an ordinary answer.
std::optional<std::pair<QString, QString>> LocalVoiceEngine::toolCallIn(const QString &answer,
                                                                        const std::vector<llm::LLMTool> &tools) {
    const auto block = text::firstBalancedBlock(answer, u'{', u'}');
    if (!block) return std::nullopt;
    const auto parsed = text::readJson(block->toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto tool = parsed->find("tool");
    if (tool == parsed->end() || !tool->is_string()) return std::nullopt;
    const QString name = QString::fromStdString(tool->get<std::string>());
    // A name that was not offered is no call, so the session is not asked to run a tool the model
    // made up.
    if (std::none_of(tools.begin(), tools.end(), [&](const llm::LLMTool &t) { return t.function.name == name; }))
        return std::nullopt;
    const auto args = parsed->find("arguments");
    // Stays "{}" when the arguments are absent, are not an object or cannot be written, so the
    // receiver still gets an object.
    QString arguments = QStringLiteral("{}");
    if (args != parsed->end() && args->is_object()) {
        try {
            arguments = QString::fromStdString(text::writeCompactJson(*args, {.escapeSlashes = false}));
        } catch (...) {
        }
    }
    return std::pair{name, arguments};
}

}  // namespace pellix::voicesession
