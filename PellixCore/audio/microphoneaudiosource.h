#pragma once

#include "voice/voicetypes.h"

#include <QString>

#include <exception>
#include <memory>
#include <string>

namespace pellix::audio {

// Why the microphone could not start; the message can be shown as it is.
class MicrophoneError : public std::exception {
public:
    enum class Kind { unavailable, denied };
    static MicrophoneError unavailable(QString message) { return MicrophoneError(Kind::unavailable, std::move(message)); }
    static MicrophoneError denied();
    static inline const QString noMicrophone = QStringLiteral("No microphone is available.");
    static inline const QString unsupportedFormat = QStringLiteral("Unsupported audio format.");
    static inline const QString couldNotStartPrefix = QStringLiteral("Couldn't start the microphone: ");

    Kind kind() const { return m_kind; }
    const QString &errorDescription() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    MicrophoneError(Kind kind, QString message)
        : m_kind(kind), m_message(std::move(message)), m_what(m_message.toStdString()) {}
    Kind m_kind;
    QString m_message;
    std::string m_what;
};

// The voice pipeline's microphone: a record stream of the sound server asking for 16 kHz mono
// float samples (the server converts), with echo cancellation wished for where a filter
// offers it. Stream moves and default-source changes, cork requests and a lost stream arrive
// on systemEvents(). Frames wait for the consumer for up to secondsKept, the oldest dropped
// after that: the server's thread never waits, and a busy consumer loses no speech.
// Dropping the source closes the microphone.
class MicrophoneAudioSource final : public voice::VoiceAudioSource {
public:
    static constexpr size_t samplesPerFrame = 320;  // 20 ms
    static constexpr size_t secondsKept = 3;
    static constexpr size_t framesKept = secondsKept * 16000 / samplesPerFrame;

    MicrophoneAudioSource();
    ~MicrophoneAudioSource() override;

    double sampleRate() const override { return 16000; }
    // Fails with MicrophoneError. A start() that ends after stop() (or a later start())
    // closes its stream at once and gives a finished stream.
    QCoro::Task<async::AsyncStream<voice::AudioFrame>> start() override;
    void stop() override;
    async::AsyncStream<voice::VoiceSystemEvent> &systemEvents() override { return m_eventStream; }

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    async::AsyncStream<voice::VoiceSystemEvent> m_eventStream;
};

}  // namespace pellix::audio
