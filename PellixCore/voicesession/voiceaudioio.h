#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>
#include <memory>

namespace pellix::voicesession {

// The sound of an engine session: the microphone as signed 16-bit little-endian mono blocks of
// about 2048 frames at the engine's input rate (the sound server resamples), and playback of
// the engine's bytes as they came at its output rate. One run at a time; dropping the object
// stops it.
class VoiceAudioIO {
public:
    using PCMHandler = std::function<void(QByteArray pcm)>;
    static constexpr int blockFrames = 2048;

    VoiceAudioIO();
    ~VoiceAudioIO();
    VoiceAudioIO(const VoiceAudioIO &) = delete;
    VoiceAudioIO &operator=(const VoiceAudioIO &) = delete;

    // onPCM runs on the sound server's thread. An output rate of 0 sets up no playback. Fails
    // with speech::TranscriptionError ("Unsupported audio format.") for a rate no stream takes,
    // or with audio::MicrophoneError when the server or the microphone cannot be reached.
    QCoro::Task<void> start(double inputSampleRate, double outputSampleRate, PCMHandler onPCM);
    // Queues the bytes after what is playing; a trailing odd byte is dropped. Nothing without playback.
    void play(const QByteArray &pcm);
    // Drops everything queued at once; later chunks play straight away.
    void flushPlayback();
    void stop();

    // The smoothed microphone level, 0 to 1; any thread.
    float inputLevel() const;
    bool isPlaybackConfigured() const;

    struct Run;

private:
    std::shared_ptr<Run> current() const;

    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace pellix::voicesession
