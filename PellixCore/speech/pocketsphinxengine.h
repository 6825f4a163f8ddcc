#pragma once

#include "speech/transcriptionengine.h"

#include <memory>
#include <vector>

namespace pellix::speech {

// Recognition with pocketsphinx and the packaged model of the locale's language (US English
// today). Decoders are costly to load (tens of megabytes), so they are lent from a pool per
// model and given back by finish() or the engine's end. Segments carry their utterance's own
// span on the engine's clock (the audio appended so far).
class PocketSphinxEngine final : public TranscriptionEngine {
public:
    static constexpr double decoderRate = 16000;
    // Settling on silence also ends an utterance that has run this long.
    static constexpr double maxUtteranceSeconds = 30;

    // settlesOnSilence: the decoder's own speech detection ends an utterance at a pause and
    // reports it final, as continuous listening needs; otherwise only finish() settles.
    explicit PocketSphinxEngine(bool settlesOnSilence = false);
    ~PocketSphinxEngine() override;

    QString name() const override { return QStringLiteral("pocketsphinx"); }
    QCoro::Task<void> start(QLocale locale, SegmentHandler onSegment) override;
    void append(std::span<const float> samples, double sampleRate) override;
    void append(std::span<const qint16> samples, double sampleRate) override;
    QCoro::Task<void> finish() override;

    // Whether a model is installed for the locale (no decoder is loaded to answer).
    static bool hasModel(const QLocale &locale);

    struct Decoder;

private:
    void decode(std::span<const qint16> samples);
    void reportPartial();
    void settleIfPaused();
    void settle();

    std::shared_ptr<Decoder> m_decoder;
    SegmentHandler m_onSegment;
    QString m_lastPartial;
    qint64 m_samples = 0;
    qint64 m_utteranceStart = 0;  // where the running utterance began, in decoder samples
    bool m_settlesOnSilence = false;
    bool m_heardSpeech = false;
};

}  // namespace pellix::speech
