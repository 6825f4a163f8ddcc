#pragma once

#include "async/asyncchannel.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace pellix::voice {

// What a voice screen shows of a conversation.
enum class VoiceModeState { idle, listening, thinking, speaking, interrupted, error };

inline constexpr std::array allVoiceModeStates{VoiceModeState::idle,     VoiceModeState::listening,
                                               VoiceModeState::thinking, VoiceModeState::speaking,
                                               VoiceModeState::interrupted, VoiceModeState::error};

QString rawValue(VoiceModeState state);
// Exact match of the raw value only.
std::optional<VoiceModeState> voiceModeStateFromRaw(const QString &raw);

// Why a conversation is held.
enum class InterruptionCause { bargeIn, userPause, systemTransient, systemLost, routeLost };

inline constexpr std::array allInterruptionCauses{InterruptionCause::bargeIn, InterruptionCause::userPause,
                                                  InterruptionCause::systemTransient, InterruptionCause::systemLost,
                                                  InterruptionCause::routeLost};

QString rawValue(InterruptionCause cause);
std::optional<InterruptionCause> interruptionCauseFromRaw(const QString &raw);
// The microphone stays on to hear the user.
constexpr bool keepsListening(InterruptionCause c) { return c == InterruptionCause::bargeIn; }
constexpr bool resumesAutomatically(InterruptionCause c) {
    return c == InterruptionCause::bargeIn || c == InterruptionCause::systemTransient;
}

// What the audio system reports beside the audio itself.
struct VoiceSystemEvent {
    enum class Kind { interruptionBegan, interruptionEnded, headsetButton, configurationChanged };
    Kind kind = Kind::configurationChanged;
    InterruptionCause cause = InterruptionCause::systemTransient;  // the two interruption kinds only
    bool shouldResume = false;                                     // interruptionEnded only

    static VoiceSystemEvent interruptionBegan(InterruptionCause c) { return {Kind::interruptionBegan, c, false}; }
    static VoiceSystemEvent interruptionEnded(InterruptionCause c, bool resume) {
        return {Kind::interruptionEnded, c, resume};
    }
    static VoiceSystemEvent headsetButton() { return {Kind::headsetButton}; }
    static VoiceSystemEvent configurationChanged() { return {Kind::configurationChanged}; }

    // Values a case does not carry take no part.
    bool operator==(const VoiceSystemEvent &o) const {
        if (kind != o.kind) return false;
        if (kind == Kind::interruptionBegan) return cause == o.cause;
        if (kind == Kind::interruptionEnded) return cause == o.cause && shouldResume == o.shouldResume;
        return true;
    }
};

// One turn of the history handed to the model.
struct VoiceTurn {
    QString role;  // "user" or "assistant"
    QString text;
    bool operator==(const VoiceTurn &) const = default;
};

// One line of the transcript on screen.
struct VoiceModeLine {
    QString id;
    QString role;  // "user", "assistant", or "note" (engine sessions)
    QString text;
    bool isFinal = false;
    bool operator==(const VoiceModeLine &) const = default;
};

using AudioFrame = std::vector<float>;

// Where the pipeline's audio comes from.
class VoiceAudioSource {
public:
    virtual ~VoiceAudioSource() = default;
    virtual double sampleRate() const = 0;
    // Frames of mono samples at sampleRate(); the stream finishes when the source stops. Fails
    // with an error whose message can be shown.
    virtual QCoro::Task<async::AsyncStream<AudioFrame>> start() = 0;
    virtual void stop() = 0;
    // The same stream for the source's whole life; one consumer.
    virtual async::AsyncStream<VoiceSystemEvent> &systemEvents() = 0;
};

// Turns one finished utterance into text. Several calls may run at once.
class UtteranceTranscribing {
public:
    virtual ~UtteranceTranscribing() = default;
    virtual QCoro::Task<QString> transcribe(std::vector<float> samples, double sampleRate) = 0;
};

// The assistant's reply to the history (oldest first, the user's newest turn last), as deltas.
// Dropping the stream stops the producer.
class VoiceReplyStreaming {
public:
    virtual ~VoiceReplyStreaming() = default;
    virtual async::AsyncStream<QString> reply(std::vector<VoiceTurn> history) const = 0;
};

// Speaks a reply one sentence at a time.
class SentenceSpeaking {
public:
    virtual ~SentenceSpeaking() = default;
    // Returns when the sentence was spoken to the end, or as soon as speaking was stopped.
    virtual QCoro::Task<void> speak(QString sentence) = 0;
    // Silences speech at once; every waiting speak() returns.
    virtual void stop() = 0;
};

// What a voice screen reads and drives, whatever runs the conversation. Implementations are
// QObjects on the UI thread that notify on change.
class VoiceModeRuntime {
public:
    virtual ~VoiceModeRuntime() = default;
    virtual VoiceModeState state() const = 0;
    virtual std::optional<InterruptionCause> interruption() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;
    virtual std::optional<QString> notice() const = 0;
    virtual const std::vector<VoiceModeLine> &lines() const = 0;
    virtual bool isMicrophoneLive() const = 0;
    virtual float inputLevel() const = 0;
    virtual std::optional<QString> pendingConfirmation() const = 0;
    virtual QString engineName() const = 0;
    virtual QCoro::Task<void> start() = 0;
    virtual void stop() = 0;
    virtual void resume() = 0;
    virtual void retry() = 0;
    virtual void pause() = 0;
    virtual void confirm(bool yes) = 0;
    virtual void headsetButtonPressed() = 0;
};

}  // namespace pellix::voice
