#pragma once

#include "voice/voicetypes.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::speech {

// Speech of one synthesis, signed 16-bit mono.
struct SynthesizedSpeech {
    std::vector<qint16> samples;
    quint32 sampleRate = 0;
};

// Speaks sentences one after another with espeak-ng in this process, played on a stream of
// the sound server; a sentence ends when the stream has played it. A waiting speak() also
// returns when synthesis or playback fails (the server gone, the device removed).
class EspeakSentenceSpeaker final : public voice::SentenceSpeaking {
public:
    // voiceName: an espeak-ng voice or language ("en-us"); empty for the system's language.
    explicit EspeakSentenceSpeaker(QString voiceName = {});
    ~EspeakSentenceSpeaker() override;

    QCoro::Task<void> speak(QString sentence) override;
    void stop() override;

    // Blocking; serialised, since espeak-ng holds one state for the process. Nothing when the
    // synthesiser cannot speak the text.
    static std::optional<SynthesizedSpeech> synthesize(const QString &text, const QString &voiceName);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace pellix::speech
