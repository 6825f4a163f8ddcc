/*
 * Decides what a hands-free conversation does next: handle() looks up one event in the transition
 * table next() and commits the resulting state, cause and error text. The table itself changes
 * nothing; it answers nullopt for an event without a row, and handle() then keeps the state and
 * returns no effects. Where a state uses the shared rows of common(), it tries its own first, so
 * the order of the checks decides. Effects come back as a list to be carried out front to back.
 */
#include "voice/voicemodestatemachine.h"

namespace pellix::voice {

// Compares only what the kind carries: two bargeIn events are equal whatever their text, two
// failure events only with the same text.
bool VoiceModeEvent::operator==(const VoiceModeEvent &o) const {
    if (kind != o.kind) return false;
    switch (kind) {
    case Kind::utteranceTranscribed:
    case Kind::replyFailed:
    case Kind::failure: return text == o.text;
    case Kind::systemInterruption:
    case Kind::systemInterruptionEnded: return cause == o.cause;
    default: return true;
    }
}

namespace {

using E = VoiceModeEvent::Kind;
using F = VoiceModeEffect::Kind;
using S = VoiceModeState;

struct Transition {
    S state;
    std::optional<InterruptionCause> cause;
    std::vector<VoiceModeEffect> effects;
};

std::vector<VoiceModeEffect> effects(std::initializer_list<F> kinds) {
    std::vector<VoiceModeEffect> out;
    for (F k : kinds) out.push_back(VoiceModeEffect::of(k));
    return out;
}
// Speech is silenced first and the microphone closed last. Listening uses this too, with no reply
// running, so the owner must accept a cancelReply that has nothing to cancel.
std::vector<VoiceModeEffect> teardown() { return effects({F::stopSpeaking, F::cancelReply, F::stopCapture}); }
std::vector<VoiceModeEffect> cutReply() { return effects({F::stopSpeaking, F::cancelReply}); }
std::vector<VoiceModeEffect> withSend(std::vector<VoiceModeEffect> list, const QString &text) {
    list.push_back(VoiceModeEffect::sendToModel(text));
    return list;
}

// The rows every running state shares: a failure or stop tears everything down.
std::optional<Transition> common(const VoiceModeEvent &e) {
    if (e.kind == E::failure) return Transition{S::error, {}, teardown()};
    if (e.kind == E::stop) return Transition{S::idle, {}, teardown()};
    return std::nullopt;
}

std::optional<Transition> next(S state, std::optional<InterruptionCause> cause, const VoiceModeEvent &e,
                               const QString &trimmed) {
    // A blank transcription counts as no text: "  " heard while listening finds no row and is
    // ignored.
    const bool hasText = e.kind == E::utteranceTranscribed && !trimmed.isEmpty();
    switch (state) {
    case S::idle:
        if (e.kind == E::start) return Transition{S::listening, {}, effects({F::startCapture})};
        return std::nullopt;
    case S::listening:
        if (hasText) return Transition{S::thinking, {}, withSend({}, trimmed)};
        if (e.kind == E::systemInterruption) return Transition{S::interrupted, e.cause, effects({F::stopCapture})};
        if (e.kind == E::headsetButton)
            return Transition{S::interrupted, InterruptionCause::userPause, effects({F::stopCapture})};
        return common(e);
    case S::thinking:
    case S::speaking: {
        const bool thinking = state == S::thinking;
        // The old reply is cut before the new text is sent; in the other order the cancel would
        // hit the new reply. While speaking, the list is stopSpeaking, cancelReply, sendToModel.
        if (hasText)
            return Transition{S::thinking, {},
                              withSend(thinking ? effects({F::cancelReply}) : cutReply(), trimmed)};
        if (e.kind == E::replyFailed) return Transition{S::error, {}, teardown()};
        if (e.kind == E::systemInterruption) return Transition{S::interrupted, e.cause, teardown()};
        if (thinking && e.kind == E::replyStarted) return Transition{S::speaking, {}, {}};
        // Also taken from thinking, when a reply ends without having started to speak. The
        // microphone stayed open throughout, so no startCapture is needed.
        if (e.kind == E::replyFinished) return Transition{S::listening, {}, {}};
        if (e.kind == E::bargeIn || e.kind == E::headsetButton)
            return Transition{S::interrupted, InterruptionCause::bargeIn, cutReply()};
        return common(e);
    }
    case S::interrupted:
        if (cause == InterruptionCause::bargeIn) {
            if (hasText) return Transition{S::thinking, {}, withSend({}, trimmed)};
            // The barge-in held no words: the conversation listens again, and the cut reply stays
            // cut.
            if (e.kind == E::utteranceTranscribed) return Transition{S::listening, {}, {}};
            if (e.kind == E::systemInterruption)
                return Transition{S::interrupted, e.cause, effects({F::stopCapture})};
            if (e.kind == E::headsetButton)
                return Transition{S::interrupted, InterruptionCause::userPause, effects({F::stopCapture})};
            if (e.kind == E::resume) return Transition{S::listening, {}, {}};
            return common(e);
        }
        {
            // The microphone is closed; no cause reads as a user pause.
            const InterruptionCause current = cause.value_or(InterruptionCause::userPause);
            if (e.kind == E::systemInterruption) return Transition{S::interrupted, e.cause, {}};
            // Of the causes, only systemTransient passes here: its end reopens the microphone,
            // while a routeLost hold waits for the button or resume.
            if (e.kind == E::systemInterruptionEnded && resumesAutomatically(current) && current == e.cause)
                return Transition{S::listening, {}, effects({F::startCapture})};
            if (e.kind == E::headsetButton || e.kind == E::resume)
                return Transition{S::listening, {}, effects({F::startCapture})};
            return common(e);
        }
    case S::error:
        if (e.kind == E::start || e.kind == E::retry || e.kind == E::headsetButton || e.kind == E::resume)
            return Transition{S::listening, {}, effects({F::startCapture})};
        // Speech and the reply were already stopped on the way into error.
        if (e.kind == E::stop) return Transition{S::idle, {}, effects({F::stopCapture})};
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::vector<VoiceModeEffect> VoiceModeStateMachine::handle(const VoiceModeEvent &event) {
    const QString trimmed = event.kind == E::utteranceTranscribed ? event.text.trimmed() : QString();
    auto t = next(m_state, m_cause, event, trimmed);
    if (!t) return {};
    m_state = t->state;
    // The cause and the error text last only as long as their state; leaving interrupted or error
    // clears them.
    m_cause = m_state == S::interrupted ? t->cause : std::nullopt;
    m_errorMessage = m_state == S::error ? std::optional<QString>(event.text) : std::nullopt;
    return std::move(t->effects);
}

}  // namespace pellix::voice
