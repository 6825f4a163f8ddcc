/*
 * Turns a stream of audio frames into utterance events by comparing the level of a frame with a
 * threshold above a slowly adapting noise floor. process() first spends frames on calibration,
 * then gathers consecutive voiced frames as a candidate. Once the candidate is long enough, the
 * pre-roll ring and the candidate are copied into the utterance, which grows until silence or the
 * length limit closes it. The floor adapts only during calibration and on unvoiced frames outside
 * speech, so a long utterance cannot raise it.
 */
#include "voice/voiceactivitydetector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pellix::voice {

namespace {
constexpr double silentDb = -120;
double clampFloor(double db) { return std::clamp(db, -90.0, -30.0); }
}  // namespace

VoiceActivityDetector::VoiceActivityDetector() : VoiceActivityDetector(Config{}) {}

VoiceActivityDetector::VoiceActivityDetector(Config config)
    : m_config(config), m_noiseFloorDb(config.initialNoiseFloorDb) {
    // The defaults give 16000 * 0.32 = 5120 samples. A zero or negative length leaves the ring
    // empty, which appendPreRoll() takes as no pre-roll.
    const double limit = m_config.sampleRate * (m_config.preRollMs / 1000);
    m_preRoll.resize(limit > 0 ? size_t(limit) : 0);
}

double VoiceActivityDetector::levelDb(const float *samples, size_t count) {
    if (count == 0) return silentDb;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = samples[i];
        sum += s * s;
    }
    // Squares of finite floats cannot overflow a double: a non-finite sum means a NaN or an
    // infinity among the samples.
    if (!std::isfinite(sum)) return silentDb;
    const double rms = std::sqrt(sum / double(count));
    // The small addend keeps log10 finite for all-zero samples: they come to -180 dB, which is
    // then raised to -120.
    return std::max(silentDb, 20 * std::log10(rms + 0.000000001));
}

double VoiceActivityDetector::thresholdDb(bool assistantSpeaking) const {
    double base = m_noiseFloorDb + m_config.startMarginDb;
    if (assistantSpeaking) base += m_config.speakingExtraDb;
    // With a floor of -62 and the default margins the base is -53, so the absolute floor of -52
    // wins; while the assistant speaks it is -43.
    return std::max(m_config.absoluteFloorDb, base);
}

void VoiceActivityDetector::appendPreRoll(const float *samples, size_t count) {
    const size_t cap = m_preRoll.size();
    if (cap == 0 || count == 0) return;
    if (count >= cap) {
        std::copy(samples + (count - cap), samples + count, m_preRoll.begin());
        m_preRollStart = 0;
        m_preRollSize = cap;
        return;
    }
    // With a cap of 10, start 0 and size 8, five new samples fill slots 8 and 9 and then 0 to 2.
    // The total of 13 is 3 too many, so the start moves to 3.
    size_t end = (m_preRollStart + m_preRollSize) % cap;
    const size_t first = std::min(count, cap - end);
    std::copy(samples, samples + first, m_preRoll.begin() + ptrdiff_t(end));
    std::copy(samples + first, samples + count, m_preRoll.begin());
    const size_t total = m_preRollSize + count;
    if (total > cap) {
        m_preRollStart = (m_preRollStart + (total - cap)) % cap;
        m_preRollSize = cap;
    } else {
        m_preRollSize = total;
    }
}

void VoiceActivityDetector::preRollInto(std::vector<float> &out) const {
    const size_t cap = m_preRoll.size();
    for (size_t i = 0; i < m_preRollSize; ++i) out.push_back(m_preRoll[(m_preRollStart + i) % cap]);
}

std::optional<VoiceActivityDetector::Event> VoiceActivityDetector::process(const std::vector<float> &frame,
                                                                           bool assistantSpeaking) {
    if (frame.empty()) return std::nullopt;
    const double level = levelDb(frame);
    m_lastLevelDb = level;
    const double frameMs = double(frame.size()) / m_config.sampleRate * 1000;

    if (m_calibratedMs < m_config.calibrationMs) {
        // The first frame replaces the minimum, because reset() leaves the one from the previous
        // calibration in place.
        m_calibrationMinDb = m_calibratedMs == 0 ? level : std::min(m_calibrationMinDb, level);
        m_calibratedMs += frameMs;
        m_noiseFloorDb = clampFloor(m_calibrationMinDb + 2);
        return std::nullopt;
    }

    const bool voiced = level > thresholdDb(assistantSpeaking);

    if (m_isSpeech) {
        m_utterance.insert(m_utterance.end(), frame.begin(), frame.end());
        m_utteranceMs += frameMs;
        if (voiced) {
            m_voicedMs += frameMs;
            m_silenceMs = 0;
        } else {
            m_silenceMs += frameMs;
        }
        // One voiced frame sets the silence back to zero, so only an unbroken pause ends the
        // utterance.
        if (m_silenceMs < m_config.endSilenceMs && m_utteranceMs < m_config.maxUtteranceMs) return std::nullopt;
        const double voicedMs = m_voicedMs;
        m_isSpeech = false;
        m_voicedMs = m_silenceMs = m_utteranceMs = 0;
        std::vector<float> samples = std::exchange(m_utterance, {});
        // Only voiced time counts here: 120 ms of sound followed by 700 ms of silence is
        // discarded, as 120 is below 250.
        if (voicedMs >= m_config.minUtteranceMs) return Event{Event::Kind::speechEnded, std::move(samples)};
        return Event{Event::Kind::discarded, {}};
    }

    if (voiced) {
        m_candidate.insert(m_candidate.end(), frame.begin(), frame.end());
        m_candidateVoicedMs += frameMs;
        if (m_candidateVoicedMs < m_config.minSpeechMs) return std::nullopt;
        m_isSpeech = true;
        m_utterance.clear();
        m_utterance.reserve(m_preRollSize + m_candidate.size());
        preRollInto(m_utterance);
        m_utterance.insert(m_utterance.end(), m_candidate.begin(), m_candidate.end());
        // The pre-roll counts towards the maximum length but not towards the voiced time below.
        m_utteranceMs = double(m_utterance.size()) / m_config.sampleRate * 1000;
        m_voicedMs = m_candidateVoicedMs;
        m_silenceMs = 0;
        m_preRollStart = m_preRollSize = 0;
        m_candidate.clear();
        m_candidateVoicedMs = 0;
        return Event{Event::Kind::speechStarted, {}};
    }

    // A voiced run too short to start speech becomes pre-roll, ahead of this frame.
    appendPreRoll(m_candidate.data(), m_candidate.size());
    appendPreRoll(frame.data(), frame.size());
    m_candidate.clear();
    m_candidateVoicedMs = 0;
    // The floor falls ten times faster than it rises: from -60, a frame at -70 moves it to -62,
    // one at -55 only to -59.9.
    const double k = level < m_noiseFloorDb ? 0.2 : 0.02;
    m_noiseFloorDb = clampFloor(m_noiseFloorDb + (level - m_noiseFloorDb) * k);
    return std::nullopt;
}

void VoiceActivityDetector::reset() {
    m_calibratedMs = 0;
    m_isSpeech = false;
    m_preRollStart = m_preRollSize = 0;
    m_candidate.clear();
    m_utterance.clear();
    m_candidateVoicedMs = m_voicedMs = m_silenceMs = m_utteranceMs = 0;
}

}  // namespace pellix::voice
