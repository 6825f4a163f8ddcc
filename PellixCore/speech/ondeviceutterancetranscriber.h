#pragma once

#include "speech/transcriptionengine.h"
#include "voice/voicetypes.h"

#include <QLocale>

#include <functional>
#include <memory>

namespace pellix::speech {

// One finished utterance to text with an on-device engine: 400 ms of silence after it, fed
// in tenths of a second; final segments in order, then any partial text that never settled.
class OnDeviceUtteranceTranscriber final : public voice::UtteranceTranscribing {
public:
    using EngineFactory = std::function<std::unique_ptr<TranscriptionEngine>()>;

    explicit OnDeviceUtteranceTranscriber(QLocale locale, EngineFactory makeEngine = &TranscriptionEngines::best);

    // Empty text for no samples, or for a rate that is not a finite number of at least 8 kHz
    // (below 10 Hz a tenth of a second holds no sample and the feeding would never end).
    // Fails with the engine's TranscriptionError.
    QCoro::Task<QString> transcribe(std::vector<float> samples, double sampleRate) override;

    static constexpr double lowestRate = 8000;

private:
    QLocale m_locale;
    EngineFactory m_makeEngine;
};

}  // namespace pellix::speech
