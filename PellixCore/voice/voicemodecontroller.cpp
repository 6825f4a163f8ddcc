/*
 * Runs a spoken conversation: microphone frames pass through the voice detector, finished
 * utterances through the transcriber, and their text into a state machine whose effects start or
 * cancel a reply that is spoken sentence by sentence. User actions, system events and transcripts
 * meet in send(), which lets m_machine decide, copies its state and carries out the returned
 * effects. The coroutines hold a QPointer and test it after waiting, since the controller may be
 * gone by then. A reply carries the generation it was started with; cancelling raises
 * m_generation, so late results of an older reply are ignored.
 */
#include "voice/voicemodecontroller.h"

#include "async/exceptions.h"
#include "voice/sentencesplitter.h"

#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace pellix::voice {

namespace {

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Falls back to a fixed sentence for a missing or empty message, so the text given to the machine
// or a notice is never blank.
QString describe(const std::exception_ptr &error) {
    const auto message = async::exceptionMessage(error);
    if (message && !message->empty()) return QString::fromStdString(*message);
    return QStringLiteral("Something went wrong.");
}

}  // namespace

// One reply: its line, its generation, and what of it was actually spoken.
struct VoiceModeController::Reply {
    // Compared with m_generation: a difference means that the reply was cancelled after it began.
    qint64 generation = 0;
    QString lineId;
    QString spoken;
    // Set before the first speak() call, so replyStarted is sent at most once for a reply.
    bool started = false;
    // Closed as cut off (when the reply was cancelled); its endings then change nothing more.
    bool closed = false;
    std::optional<async::TaskHandle> speakTask;
};

// The source, transcriber, replies and speaker are called without a null check, so they must be
// set. onTurn and speakable may be empty functions; both are tested before use.
VoiceModeController::VoiceModeController(QString engineName, std::shared_ptr<VoiceAudioSource> source,
                                         std::shared_ptr<UtteranceTranscribing> transcriber,
                                         std::shared_ptr<VoiceReplyStreaming> replies,
                                         std::shared_ptr<SentenceSpeaking> speaker, VoiceActivityDetector vad,
                                         OnTurn onTurn, Speakable speakable)
    : m_engineName(std::move(engineName)),
      m_vad(std::move(vad)),
      m_source(std::move(source)),
      m_transcriber(std::move(transcriber)),
      m_replies(std::move(replies)),
      m_speaker(std::move(speaker)),
      m_speakable(std::move(speakable)),
      m_onTurn(std::move(onTurn)) {}

VoiceModeController::~VoiceModeController() {
    // A conversation dropped without stop() would keep the microphone and a billed reply
    // running; end it here so what was spoken is still recorded.
    if (m_state != VoiceModeState::idle) send(VoiceModeEvent::of(VoiceModeEvent::Kind::stop));
    // stopCapture() leaves the system event loop running, so it has to be cancelled here.
    for (auto *task : {&m_captureTask, &m_systemTask, &m_replyTask, &m_speakTask})
        if (*task) (*task)->cancel();
    for (const auto &t : m_transcriptions) t.cancel();
    if (m_reply && m_reply->speakTask) m_reply->speakTask->cancel();
    m_source->stop();
    m_speaker->stop();
}

// Maps -60 to -10 dB onto 0 to 1, so -35 dB gives 0.5. NaN is handled first because clamp would
// pass it through.
float VoiceModeController::levelFromDb(double db) {
    if (std::isnan(db)) return 0;
    return float(std::clamp((db + 60.0) / 50.0, 0.0, 1.0));
}

QCoro::Task<void> VoiceModeController::start() {
    // In any other state a conversation is already under way and the call does nothing. From the
    // error state the machine is sent a retry instead of a start.
    if (m_state != VoiceModeState::idle && m_state != VoiceModeState::error) co_return;
    setNotice(std::nullopt);
    send(VoiceModeEvent::of(m_state == VoiceModeState::error ? VoiceModeEvent::Kind::retry
                                                             : VoiceModeEvent::Kind::start));
}

void VoiceModeController::stop() { send(VoiceModeEvent::of(VoiceModeEvent::Kind::stop)); }

void VoiceModeController::pause() {
    // Pausing uses the headset button's event; the state check keeps pause() from acting as a
    // button press outside listening.
    if (m_state == VoiceModeState::listening) send(VoiceModeEvent::of(VoiceModeEvent::Kind::headsetButton));
}

void VoiceModeController::resume() { send(VoiceModeEvent::of(VoiceModeEvent::Kind::resume)); }
void VoiceModeController::retry() { send(VoiceModeEvent::of(VoiceModeEvent::Kind::retry)); }
void VoiceModeController::headsetButtonPressed() { send(VoiceModeEvent::of(VoiceModeEvent::Kind::headsetButton)); }

void VoiceModeController::send(const VoiceModeEvent &event) {
    const auto effects = m_machine.handle(event);
    bool changed = false;
    if (m_machine.state() != m_state) {
        m_state = m_machine.state();
        changed = true;
    }
    if (m_machine.cause() != m_interruption) {
        m_interruption = m_machine.cause();
        changed = true;
    }
    if (m_machine.errorMessage() != m_errorMessage) {
        m_errorMessage = m_machine.errorMessage();
        changed = true;
    }
    // Listeners hear of the new state before its effects run, so during this signal the capture or
    // reply that belongs to the state may not have started or stopped yet. The comparisons above
    // limit it to one signal per event, apart from those the effects emit.
    if (changed) Q_EMIT this->changed();
    for (const auto &effect : effects) run(effect);
}

void VoiceModeController::run(const VoiceModeEffect &effect) {
    using K = VoiceModeEffect::Kind;
    switch (effect.kind) {
    case K::startCapture:
        startCapture();
        break;
    case K::stopCapture:
        stopCapture();
        break;
    case K::stopSpeaking:
        // The task is cancelled before the speaker is stopped, so that speakLoop(), once its
        // speak() returns, sees the stop request and neither counts the cut sentence as spoken nor
        // begins the next.
        if (m_speakTask) m_speakTask->cancel();
        m_speaker->stop();
        break;
    case K::cancelReply:
        // Raised before anything else, so that updateLine() and the endings of replyTask() already
        // treat the reply as outdated if its coroutine still wakes up.
        ++m_generation;
        if (m_replyTask) m_replyTask->cancel();
        m_replyTask.reset();
        // The cut-off reply is closed now, so its turn precedes the user turn that follows.
        if (m_reply) {
            if (m_reply->speakTask) m_reply->speakTask->cancel();
            closeCutOff(*m_reply);
            m_reply.reset();
        }
        break;
    case K::sendToModel:
        startReply(effect.text);
        break;
    }
}

void VoiceModeController::startCapture() {
    // Nothing happens while a capture task is held; stopCapture() and a failed start clear it.
    if (m_captureTask) return;
    m_vad.reset();
    QPointer<VoiceModeController> self(this);
    // Started once and kept across captures, so the end of an interruption can still arrive while
    // the microphone is off.
    if (!m_systemTask)
        m_systemTask = async::spawnOnMain(
            [self, source = m_source](std::stop_token stop) { return systemLoop(self, source, std::move(stop)); });
    m_captureTask = async::spawnOnMain(
        [self, source = m_source](std::stop_token stop) { return captureLoop(self, source, std::move(stop)); });
}

// An utterance still being recorded is dropped by the detector's reset without an event.
// Transcriptions already under way go on and deliver their text.
void VoiceModeController::stopCapture() {
    if (m_captureTask) m_captureTask->cancel();
    m_captureTask.reset();
    m_source->stop();
    setMicrophoneLive(false);
    setInputLevel(0);
    m_vad.reset();
}

QCoro::Task<void> VoiceModeController::captureLoop(QPointer<VoiceModeController> self,
                                                   std::shared_ptr<VoiceAudioSource> source, std::stop_token stop) {
    if (!self) co_return;
    async::AsyncStream<AudioFrame> frames;
    std::exception_ptr failed;
    try {
        frames = co_await source->start();
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        if (stop.stop_requested() || !self) co_return;
        self->setMicrophoneLive(false);
        // Cleared before the failure is sent; otherwise a later retry would find the old handle
        // and startCapture() would return at once.
        self->m_captureTask.reset();
        self->send(VoiceModeEvent::failure(describe(failed)));
        co_return;
    }
    if (stop.stop_requested() || !self) {
        // The start finished only after capture was called off. The source is stopped through the
        // coroutine's own pointer, as the controller may no longer exist.
        source->stop();
        co_return;
    }
    self->setMicrophoneLive(true);
    while (true) {
        std::optional<AudioFrame> frame;
        try {
            frame = co_await frames.next(stop);
        } catch (...) {
            co_return;  // the source ended badly; its stop already reports through the machine
        }
        if (!frame || stop.stop_requested() || !self) co_return;
        self->processFrame(*frame);
    }
}

QCoro::Task<void> VoiceModeController::systemLoop(QPointer<VoiceModeController> self,
                                                  std::shared_ptr<VoiceAudioSource> source, std::stop_token stop) {
    auto &events = source->systemEvents();
    while (true) {
        std::optional<VoiceSystemEvent> event;
        try {
            event = co_await events.next(stop);
        } catch (...) {
            co_return;
        }
        if (!event || stop.stop_requested() || !self) co_return;
        self->handleSystemEvent(*event);
    }
}

void VoiceModeController::handleSystemEvent(const VoiceSystemEvent &event) {
    using K = VoiceSystemEvent::Kind;
    switch (event.kind) {
    case K::interruptionBegan:
        send(VoiceModeEvent::systemInterruption(event.cause));
        break;
    case K::interruptionEnded:
        // An ending that does not allow resuming is passed on as a systemLost interruption, but
        // only if the conversation is still interrupted for that same cause. A stale ending is
        // ignored.
        if (event.shouldResume)
            send(VoiceModeEvent::systemInterruptionEnded(event.cause));
        else if (m_state == VoiceModeState::interrupted && m_machine.cause() == event.cause)
            send(VoiceModeEvent::systemInterruption(InterruptionCause::systemLost));
        break;
    case K::headsetButton:
        send(VoiceModeEvent::of(VoiceModeEvent::Kind::headsetButton));
        break;
    case K::configurationChanged:
        if (m_state == VoiceModeState::listening || m_state == VoiceModeState::thinking ||
            m_state == VoiceModeState::speaking) {
            // A configuration change is reported as an interruption that ends at once, so the
            // machine treats it like any other transient loss. Outside the three active states
            // nothing is sent.
            send(VoiceModeEvent::systemInterruption(InterruptionCause::systemTransient));
            send(VoiceModeEvent::systemInterruptionEnded(InterruptionCause::systemTransient));
        }
        break;
    }
}

void VoiceModeController::processFrame(const AudioFrame &frame) {
    // The second argument raises the threshold while a reply is being spoken, so sound has to be
    // louder to count as speech.
    auto event = m_vad.process(frame, m_state == VoiceModeState::speaking);
    setInputLevel(levelFromDb(m_vad.lastLevelDb()));
    if (!event) return;
    using K = VoiceActivityDetector::Event::Kind;
    switch (event->kind) {
    case K::speechStarted:
        // Speech over a pending or spoken reply is a barge-in; otherwise it is the start of an
        // ordinary utterance.
        if (m_state == VoiceModeState::thinking || m_state == VoiceModeState::speaking)
            send(VoiceModeEvent::of(VoiceModeEvent::Kind::bargeIn));
        else
            send(VoiceModeEvent::of(VoiceModeEvent::Kind::speechStarted));
        break;
    case K::speechEnded:
        transcribe(std::move(event->samples), m_vad.config().sampleRate);
        break;
    case K::discarded:
        break;
    }
}

void VoiceModeController::transcribe(std::vector<float> samples, double sampleRate) {
    // The index is taken when the utterance ends, not when its text arrives, and so fixes the
    // order of delivery.
    const qint64 index = m_nextUtterance++;
    QPointer<VoiceModeController> self(this);
    // Handles of finished transcriptions stay in the list until the next utterance removes them.
    std::erase_if(m_transcriptions, [](const async::TaskHandle &t) { return t.isDone(); });
    m_transcriptions.push_back(async::spawnOnMain(
        [self, index, transcriber = m_transcriber, samples = std::move(samples),
         sampleRate](std::stop_token) mutable -> QCoro::Task<void> {
            Outcome outcome;
            try {
                outcome.text = co_await transcriber->transcribe(std::move(samples), sampleRate);
            } catch (...) {
                // A failure is stored as an outcome too: a missing index would hold back every
                // later utterance in deliverOutcomes().
                outcome.error = describe(std::current_exception());
            }
            if (!self) co_return;
            self->m_outcomes.emplace(index, std::move(outcome));
            self->deliverOutcomes();
        }));
}

// Outcomes reach the machine in the order the utterances were spoken: a long utterance that
// finishes late would otherwise cancel the reply to a later one and answer the older text.
void VoiceModeController::deliverOutcomes() {
    while (true) {
        // If 4 is next and 5 finishes first, 5 waits in the map; when 4 arrives, the loop delivers
        // both in turn.
        auto it = m_outcomes.find(m_nextToDeliver);
        if (it == m_outcomes.end()) return;
        Outcome outcome = std::move(it->second);
        m_outcomes.erase(it);
        // The entry is removed and the counter advanced before send(), so a nested call would go
        // on with the next outcome and not repeat this one.
        ++m_nextToDeliver;
        if (outcome.text) {
            // A success, even with blank text, clears the count, so only failures in a row add up
            // to an error.
            m_transcriptionFailures = 0;
            if (outcome.text->trimmed().isEmpty())
                setNotice(notCaught);
            else
                setNotice(std::nullopt);
            send(VoiceModeEvent::utteranceTranscribed(*outcome.text));
        } else {
            // Below the limit a failure only sets a notice and the machine hears nothing; at the
            // limit it is sent as a failure event.
            ++m_transcriptionFailures;
            if (m_transcriptionFailures < maxTranscriptionFailures)
                setNotice(QStringLiteral("Couldn't understand that (") + outcome.error + QStringLiteral("). Try again."));
            else
                send(VoiceModeEvent::failure(outcome.error));
        }
    }
}

void VoiceModeController::startReply(const QString &text) {
    // Removes an assistant line left unfinished, so the new reply's line is the only open one.
    std::erase_if(m_lines, [](const VoiceModeLine &l) { return l.role == QLatin1String("assistant") && !l.isFinal; });
    m_lines.push_back({newId(), QStringLiteral("user"), text, true});
    VoiceTurn turn{QStringLiteral("user"), text};
    m_turns.push_back(turn);
    if (m_onTurn) m_onTurn(turn);
    auto reply = std::make_shared<Reply>();
    reply->generation = m_generation;
    reply->lineId = newId();
    m_lines.push_back({reply->lineId, QStringLiteral("assistant"), QString(), false});
    Q_EMIT changed();
    m_reply = reply;
    QPointer<VoiceModeController> self(this);
    // The history is copied here, so the reply sees the user turn just added and nothing that is
    // added later.
    m_replyTask = async::spawnOnMain([self, reply, history = m_turns](std::stop_token stop) mutable {
        return replyTask(self, reply, std::move(history), std::move(stop));
    });
}

// Reads the reply piece by piece, updates its line and passes whole sentences through a channel to
// speakLoop(), so speaking can begin while the model is still writing. It ends in one of three
// ways: cut off, which keeps what was spoken; failed, which removes the line; or finished, which
// records the full text.
QCoro::Task<void> VoiceModeController::replyTask(QPointer<VoiceModeController> self, std::shared_ptr<Reply> reply,
                                                 std::vector<VoiceTurn> history, std::stop_token stop) {
    if (!self) co_return;
    SentenceSplitter splitter(14, 240);
    QString full;
    auto [sentences, sentenceStream] = async::AsyncChannel<QString>::make();
    auto speak = async::spawnOnMain([self, reply, stream = std::make_shared<async::AsyncStream<QString>>(
                                                      std::move(sentenceStream))](std::stop_token s) {
        return speakLoop(self, reply, stream, std::move(s));
    });
    // The same handle is kept twice: stopSpeaking reaches it through m_speakTask, cancelReply
    // through the reply.
    reply->speakTask = speak;
    self->m_speakTask = speak;

    // Keeps the streamer alive for the stream even if the controller is destroyed during a wait.
    auto replies = self->m_replies;
    auto stream = replies->reply(std::move(history));
    std::exception_ptr failed;
    bool cancelled = false;
    try {
        while (true) {
            auto piece = co_await stream.next(stop);
            // Tested before the piece is used, so text that arrives together with a stop is
            // neither shown nor spoken.
            if (stop.stop_requested() || !self) {
                cancelled = true;
                break;
            }
            if (!piece) break;
            full += *piece;
            self->updateLine(*reply, full, false);
            for (const auto &sentence : splitter.feed(*piece)) sentences.send(sentence);
        }
    } catch (...) {
        failed = std::current_exception();
    }
    if (!cancelled && !failed) {
        // What the splitter still holds has to go out before the channel finishes, or the end of
        // the reply would not be spoken.
        for (const auto &sentence : splitter.flush()) sentences.send(sentence);
        sentences.finish();
        // Waits for the speaking to end, so replyFinished is not sent while sentences are still
        // queued. A stop may arrive during this wait, so it is checked again afterwards.
        co_await speak.waitUntilDone();
        cancelled = stop.stop_requested() || !self;
    }
    // An exception that follows a stop request counts as a cut-off and not as a failure, so no
    // error is reported for it.
    if (cancelled || (failed && stop.stop_requested())) {
        sentences.finish();
        speak.cancel();
        if (self && !reply->closed) self->closeCutOff(*reply);
        co_return;
    }
    if (failed) {
        sentences.finish();
        speak.cancel();
        if (!self || reply->generation != self->m_generation) co_return;
        // A failed reply leaves neither a line nor an assistant turn, while the user turn stays in
        // the history.
        std::erase_if(self->m_lines, [&](const VoiceModeLine &l) { return l.id == reply->lineId; });
        if (self->m_reply == reply) self->m_reply.reset();
        Q_EMIT self->changed();
        self->send(VoiceModeEvent::replyFailed(describe(failed)));
        co_return;
    }
    // self needs no new test: the check after the wait already returned if it was gone, and
    // nothing has been awaited since.
    if (reply->generation != self->m_generation) co_return;
    self->updateLine(*reply, full, true);
    // Released before replyFinished is sent, so a cancelReply effect that follows cannot close the
    // finished reply as cut off and record it a second time.
    if (self->m_reply == reply) self->m_reply.reset();
    self->recordAssistantTurn(full);
    self->send(VoiceModeEvent::of(VoiceModeEvent::Kind::replyFinished));
}

QCoro::Task<void> VoiceModeController::speakLoop(QPointer<VoiceModeController> self, std::shared_ptr<Reply> reply,
                                                 std::shared_ptr<async::AsyncStream<QString>> sentences,
                                                 std::stop_token stop) {
    if (!self) co_return;
    auto speaker = self->m_speaker;
    while (true) {
        std::optional<QString> sentence;
        try {
            sentence = co_await sentences->next(stop);
        } catch (...) {
            co_return;
        }
        if (!sentence || stop.stop_requested() || !self) co_return;
        const QString cleaned = self->m_speakable ? self->m_speakable(*sentence) : *sentence;
        // A sentence with nothing left to say neither starts the reply nor counts as spoken.
        if (cleaned.isEmpty()) continue;
        if (!reply->started) {
            reply->started = true;
            if (reply->generation == self->m_generation) self->send(VoiceModeEvent::of(VoiceModeEvent::Kind::replyStarted));
        }
        co_await speaker->speak(cleaned);
        if (stop.stop_requested() || !self) co_return;
        if (!reply->spoken.isEmpty()) reply->spoken += QLatin1Char(' ');
        // The original sentence is added, not the cleaned one, and only after speak() has returned
        // without a stop. A sentence broken off midway is therefore left out.
        reply->spoken += *sentence;
    }
}

void VoiceModeController::updateLine(const Reply &reply, const QString &text, bool isFinal) {
    // Text from a cancelled reply must not overwrite the line that closeCutOff() has already
    // settled.
    if (reply.generation != m_generation) return;
    for (auto &line : m_lines) {
        if (line.id != reply.lineId) continue;
        if (line.text == text && line.isFinal == isFinal) return;
        line.text = text;
        line.isFinal = isFinal;
        Q_EMIT changed();
        return;
    }
}

void VoiceModeController::recordAssistantTurn(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    VoiceTurn turn{QStringLiteral("assistant"), trimmed};
    m_turns.push_back(turn);
    if (m_onTurn) m_onTurn(turn);
}

void VoiceModeController::closeCutOff(Reply &reply) {
    // Both cancelReply and the ending of replyTask() can get here; a second pass would record the
    // turn twice.
    if (reply.closed) return;
    reply.closed = true;
    const QString spoken = reply.spoken.trimmed();
    auto it = std::find_if(m_lines.begin(), m_lines.end(), [&](const VoiceModeLine &l) { return l.id == reply.lineId; });
    if (it != m_lines.end()) {
        if (spoken.isEmpty()) {
            // With nothing spoken the line disappears and no turn is recorded, so in the history
            // the next user turn directly follows the previous one.
            m_lines.erase(it);
        } else {
            it->text = spoken + QStringLiteral(" …");
            it->isFinal = true;
        }
        Q_EMIT changed();
    }
    if (spoken.isEmpty()) return;
    // For a spoken "Sure." the line reads "Sure. …", the model's history gets "Sure." with
    // interruptedMark appended, and onTurn receives the plain "Sure.".
    m_turns.push_back({QStringLiteral("assistant"), spoken + interruptedMark});
    if (m_onTurn) m_onTurn({QStringLiteral("assistant"), spoken});
}

void VoiceModeController::setNotice(std::optional<QString> notice) {
    // Setting the same notice again emits nothing, so callers can set or clear it freely.
    if (notice == m_notice) return;
    m_notice = std::move(notice);
    Q_EMIT changed();
}

void VoiceModeController::setMicrophoneLive(bool live) {
    if (live == m_isMicrophoneLive) return;
    m_isMicrophoneLive = live;
    Q_EMIT changed();
}

void VoiceModeController::setInputLevel(float level) {
    if (level == m_inputLevel) return;
    m_inputLevel = level;
    // The level can change with every frame, so it has a signal of its own and listeners to
    // changed() are not woken each time.
    Q_EMIT inputLevelChanged();
}

}  // namespace pellix::voice
