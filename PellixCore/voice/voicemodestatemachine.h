#pragma once

#include "voice/voicetypes.h"

#include <QString>

#include <optional>
#include <vector>

namespace pellix::voice {

struct VoiceModeEvent {
    enum class Kind {
        utteranceTranscribed,
        replyFailed,
        systemInterruption,
        systemInterruptionEnded,
        failure,
        start,
        stop,
        retry,
        speechStarted,
        replyStarted,
        replyFinished,
        bargeIn,
        headsetButton,
        resume
    };
    Kind kind = Kind::start;
    QString text;                                           // utteranceTranscribed, replyFailed, failure
    InterruptionCause cause = InterruptionCause::userPause;  // the two system interruption kinds

    static VoiceModeEvent of(Kind k) { return {k, {}, InterruptionCause::userPause}; }
    static VoiceModeEvent utteranceTranscribed(QString t) { return {Kind::utteranceTranscribed, std::move(t)}; }
    static VoiceModeEvent replyFailed(QString m) { return {Kind::replyFailed, std::move(m)}; }
    static VoiceModeEvent failure(QString m) { return {Kind::failure, std::move(m)}; }
    static VoiceModeEvent systemInterruption(InterruptionCause c) { return {Kind::systemInterruption, {}, c}; }
    static VoiceModeEvent systemInterruptionEnded(InterruptionCause c) { return {Kind::systemInterruptionEnded, {}, c}; }

    bool operator==(const VoiceModeEvent &o) const;
};

struct VoiceModeEffect {
    enum class Kind { sendToModel, startCapture, stopCapture, stopSpeaking, cancelReply };
    Kind kind = Kind::startCapture;
    QString text;  // sendToModel only

    static VoiceModeEffect of(Kind k) { return {k, {}}; }
    static VoiceModeEffect sendToModel(QString t) { return {Kind::sendToModel, std::move(t)}; }
    bool operator==(const VoiceModeEffect &o) const { return kind == o.kind && text == o.text; }
};

// Every decision of the hands-free conversation: one event in, the next state and the
// effects for the owner to carry out, in order. No clock, no audio, no work of its own.
class VoiceModeStateMachine {
public:
    VoiceModeState state() const { return m_state; }
    std::optional<InterruptionCause> cause() const { return m_cause; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }

    std::vector<VoiceModeEffect> handle(const VoiceModeEvent &event);

private:
    VoiceModeState m_state = VoiceModeState::idle;
    std::optional<InterruptionCause> m_cause;
    std::optional<QString> m_errorMessage;
};

}  // namespace pellix::voice
