/*
 * Runs one complete recording through a newly made engine and returns the joined text.
 * transcribe() starts the engine, feeds it on a pool thread, finishes it and then reads what the
 * segment handler gathered in a Collector, which both share under a mutex.
 */
#include "speech/ondeviceutterancetranscriber.h"

#include "async/poolwork.h"

#include <QStringList>

#include <cmath>
#include <mutex>

namespace pellix::speech {

namespace {
// Segments may arrive on the engine's own thread.
struct Collector {
    std::mutex mutex;
    QStringList finals;
    QString partial;
};
}  // namespace

OnDeviceUtteranceTranscriber::OnDeviceUtteranceTranscriber(QLocale locale, EngineFactory makeEngine)
    : m_locale(std::move(locale)), m_makeEngine(std::move(makeEngine)) {}

QCoro::Task<QString> OnDeviceUtteranceTranscriber::transcribe(std::vector<float> samples, double sampleRate) {
    if (samples.empty() || !std::isfinite(sampleRate) || sampleRate < lowestRate) co_return QString();
    std::shared_ptr<TranscriptionEngine> engine = m_makeEngine();
    auto collector = std::make_shared<Collector>();
    auto starting = engine->start(m_locale, [collector](const TranscriptSegment &segment) {
        std::lock_guard lock(collector->mutex);
        if (segment.isFinal) {
            collector->finals << segment.text;
            // The final text replaces the running guess; if the guess stayed, its words would be
            // joined a second time at the end.
            collector->partial.clear();
        } else {
            collector->partial = segment.text;
        }
    });
    co_await std::move(starting);

    // At 16,000 Hz this adds 6,400 zeros and chunk is 1,600, so one second of sound becomes 22,400
    // samples in 14 chunks.
    samples.resize(samples.size() + size_t(std::floor(0.4 * sampleRate)), 0.0f);
    const size_t chunk = size_t(std::floor(sampleRate / 10));
    // Recognition is heavy: it runs on a worker, one chunk after another.
    auto feeding = async::onPool<bool>([engine, samples = std::move(samples), chunk, sampleRate] {
        for (size_t at = 0; at < samples.size(); at += chunk) {
            const size_t n = std::min(chunk, samples.size() - at);
            engine->append(std::span<const float>(samples.data() + at, n), sampleRate);
        }
        return true;
    });
    co_await std::move(feeding);
    auto finishing = engine->finish();
    co_await std::move(finishing);

    std::lock_guard lock(collector->mutex);
    QStringList parts = collector->finals;
    if (!collector->partial.isEmpty()) parts << collector->partial;
    co_return parts.join(u' ').trimmed();
}

}  // namespace pellix::speech
