#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace pellix::voice {

// Cuts a microphone stream into utterances by frame energy against a threshold riding on a
// learned noise floor. A plain value: all time comes from sample counts.
class VoiceActivityDetector {
public:
    struct Config {
        double sampleRate = 16000;
        double startMarginDb = 9;
        double speakingExtraDb = 10;
        double absoluteFloorDb = -52;
        double minSpeechMs = 120;
        double endSilenceMs = 700;
        double preRollMs = 320;
        double minUtteranceMs = 250;
        double maxUtteranceMs = 30000;
        double initialNoiseFloorDb = -62;
        double calibrationMs = 320;
        bool operator==(const Config &) const = default;
    };

    struct Event {
        enum class Kind { speechStarted, speechEnded, discarded };
        Kind kind = Kind::speechStarted;
        std::vector<float> samples;  // speechEnded only: pre-roll, speech and the closing silence
        bool operator==(const Event &) const = default;
    };

    VoiceActivityDetector();
    explicit VoiceActivityDetector(Config config);

    // One frame in; at most one event out. assistantSpeaking raises the threshold.
    std::optional<Event> process(const std::vector<float> &frame, bool assistantSpeaking);
    // Closes everything without an event and calibrates again.
    void reset();

    // dBFS of a frame; -120 for an empty frame, for silence, and for a frame holding a
    // non-finite sample (such a level would poison the noise floor for good).
    static double levelDb(const float *samples, size_t count);
    static double levelDb(const std::vector<float> &frame) { return levelDb(frame.data(), frame.size()); }
    double thresholdDb(bool assistantSpeaking) const;

    const Config &config() const { return m_config; }
    double noiseFloorDb() const { return m_noiseFloorDb; }
    double lastLevelDb() const { return m_lastLevelDb; }
    bool isSpeech() const { return m_isSpeech; }

private:
    void appendPreRoll(const float *samples, size_t count);
    void preRollInto(std::vector<float> &out) const;

    Config m_config;
    double m_noiseFloorDb;
    bool m_isSpeech = false;
    double m_lastLevelDb = -120;
    // The pre-roll is a ring of its sample limit: the newest samples overwrite the oldest.
    std::vector<float> m_preRoll;
    size_t m_preRollStart = 0;
    size_t m_preRollSize = 0;
    std::vector<float> m_candidate;
    double m_candidateVoicedMs = 0;
    std::vector<float> m_utterance;
    double m_voicedMs = 0;
    double m_silenceMs = 0;
    double m_utteranceMs = 0;
    double m_calibratedMs = 0;
    double m_calibrationMinDb = 0;
};

}  // namespace pellix::voice
