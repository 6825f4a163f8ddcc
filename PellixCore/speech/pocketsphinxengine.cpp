/*
 * Recognises English speech with a library opened at run time and reports partial and final
 * segments to a handler. start() leases a decoder from a process-wide pool, append() brings the
 * sound to 16-bit samples at decoderRate and decodes it, and finish() drains what is left and
 * reports the last segment. Segment times come from the count of samples decoded since start().
 * Without a leased decoder append() drops its input and finish() does nothing. The engine's own
 * fields have no lock, so its calls must not overlap.
 */
#include "speech/pocketsphinxengine.h"

#include "async/poolwork.h"
#include "platform/ondemandlibrary.h"

#include <QUuid>

#include <pocketsphinx.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <dlfcn.h>

namespace pellix::speech {

namespace {

// pocketsphinx is opened when a decoder is first loaded, not linked: with sphinxbase, LAPACK and
// OpenBLAS it maps a few megabytes that a session without dictation or voice never uses.
struct SphinxCalls {
// This one list drives both the slots and their lookup in sphinx(), so a further library call is
// added here.
#define PELLIX_SPHINX_CALLS(X)                                                                                 \
    X(cmd_ln_init) X(cmd_ln_free_r) X(ps_args) X(ps_init) X(ps_free) X(ps_start_utt) X(ps_end_utt)             \
        X(ps_process_raw) X(ps_get_in_speech) X(ps_get_hyp)
// decltype takes the signature from the header without a link-time reference to the function.
#define PELLIX_SPHINX_SLOT(name) decltype(&::name) name = nullptr;
    PELLIX_SPHINX_CALLS(PELLIX_SPHINX_SLOT)
#undef PELLIX_SPHINX_SLOT
};

// The calls, opened once from any thread; nothing when the library or one of them is missing.
const SphinxCalls *sphinx() {
    static std::once_flag once;
    static SphinxCalls calls;
    static bool loaded = false;
    // The lambda returns normally even when opening fails, so the flag counts as done and the
    // library is not tried again in this process.
    std::call_once(once, [] {
        // The soname of Debian's pocketsphinx 0.8+5prealpha; its dependencies give the cmd_ln calls.
        const auto handle = platform::OnDemandLibrary::open(QStringLiteral("libpocketsphinx.so.3"),
                                                            QStringLiteral("speech recogniser's library"));
        if (!handle) {
            qWarning("%s", qPrintable(handle.error()));
            return;
        }
        bool all = true;
        const auto resolve = [&](const char *name, auto &slot) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(*handle, name));
            // A single missing symbol keeps loaded false, so callers never get a table with a null
            // slot.
            all = all && slot;
        };
#define PELLIX_SPHINX_RESOLVE(name) resolve(#name, calls.name);
        PELLIX_SPHINX_CALLS(PELLIX_SPHINX_RESOLVE)
#undef PELLIX_SPHINX_RESOLVE
        loaded = all;
    });
    return loaded ? &calls : nullptr;
}

}  // namespace

struct PocketSphinxEngine::Decoder {
    explicit Decoder(const SphinxCalls &sphinx) : calls(sphinx) {}

    const SphinxCalls &calls;
    // The key under which giveBack() files the decoder.
    QString model;
    cmd_ln_t *config = nullptr;
    ps_decoder_t *ps = nullptr;
    soxr_t resampler = nullptr;
    // The input rate the resampler was created for; append() builds a new one when the rate
    // differs.
    double resamplerRate = 0;
    // True while an utterance is open in the library, so that giveBack() knows whether it has to
    // end one.
    bool inUtterance = false;
    ~Decoder() {
        if (resampler) soxr_delete(resampler);
        if (ps) calls.ps_free(ps);
        if (config) calls.cmd_ln_free_r(config);
    }
};

namespace {

using Decoder = PocketSphinxEngine::Decoder;

// The folder of the model for a locale, or nothing.
QString modelFor(const QLocale &locale) {
    // Every English locale, en-GB included, gets the en-us model.
    if (locale.language() == QLocale::English) return QStringLiteral(PELLIX_POCKETSPHINX_MODELDIR "/en-us");
    return {};
}

std::unique_ptr<Decoder> load(const QString &model) {
    const SphinxCalls *calls = sphinx();
    if (!calls) return nullptr;
    auto d = std::make_unique<Decoder>(*calls);
    d->model = model;
    const QByteArray hmm = (model + "/en-us").toUtf8();
    const QByteArray lm = (model + "/en-us.lm.bin").toUtf8();
    const QByteArray dict = (model + "/cmudict-en-us.dict").toUtf8();
    d->config = calls->cmd_ln_init(nullptr, calls->ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                            dict.constData(), "-logfn", "/dev/null", nullptr);
    // Leaving here destroys d, whose destructor frees whatever has been created so far.
    if (!d->config) return nullptr;
    d->ps = calls->ps_init(d->config);
    if (!d->ps) return nullptr;
    return d;
}

// Idle decoders per model; a few are kept for the next utterance, the rest are freed.
class DecoderPool {
public:
    static constexpr size_t keptIdle = 2;

    std::shared_ptr<Decoder> lease(const QString &model) {
        std::unique_ptr<Decoder> d;
        {
            std::lock_guard lock(m_mutex);
            auto &idle = m_idle[model];
            if (!idle.empty()) {
                d = std::move(idle.back());
                idle.pop_back();
            }
        }
        // Loading happens outside the lock, so a slow load does not hold up other leases or
        // returns. Two threads that find no idle decoder each load their own.
        if (!d) d = load(model);
        if (!d) return nullptr;
        // The deleter hands the decoder back to the pool when the last owner lets go, so leases
        // need no explicit return.
        return std::shared_ptr<Decoder>(d.release(), [this](Decoder *back) { giveBack(back); });
    }

private:
    void giveBack(Decoder *d) {
        std::unique_ptr<Decoder> owned(d);
        if (owned->inUtterance) owned->calls.ps_end_utt(owned->ps);  // an engine dropped before finish()
        owned->inUtterance = false;
        // The resampler still carries state from the old sound, which must not run into the next
        // utterance.
        if (owned->resampler) {
            soxr_delete(owned->resampler);
            owned->resampler = nullptr;
        }
        std::lock_guard lock(m_mutex);
        auto &idle = m_idle[owned->model];
        // With two already idle, a third stays in owned and is freed on return. As owned was
        // declared before the lock, that happens after the mutex is released.
        if (idle.size() < keptIdle) idle.push_back(std::move(owned));
    }

    std::mutex m_mutex;
    std::map<QString, std::vector<std::unique_ptr<Decoder>>> m_idle;
};

DecoderPool &pool() {
    static DecoderPool instance;
    return instance;
}

qint16 toSample(float f) {
    // Tested first because clamp lets NaN through. Otherwise 0.5 becomes 16384, 1.5 is held at
    // 32767 and -1 gives -32767.
    if (!std::isfinite(f)) return 0;
    return qint16(std::lround(std::clamp(f, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

TranscriptionError TranscriptionError::noModelFor(const QLocale &locale) {
    return unavailable(QStringLiteral("Speech recognition is not available for %1 on this device.")
                           .arg(QLocale::languageToString(locale.language())));
}

QCoro::Task<bool> TranscriptionEngines::requestAuthorization() { co_return true; }

std::unique_ptr<TranscriptionEngine> TranscriptionEngines::best() { return std::make_unique<PocketSphinxEngine>(); }

PocketSphinxEngine::PocketSphinxEngine(bool settlesOnSilence) : m_settlesOnSilence(settlesOnSilence) {}
PocketSphinxEngine::~PocketSphinxEngine() = default;

// Judges by the locale alone and touches neither the folder nor the library, so start() can still
// fail after a true here.
bool PocketSphinxEngine::hasModel(const QLocale &locale) { return !modelFor(locale).isEmpty(); }

QCoro::Task<void> PocketSphinxEngine::start(QLocale locale, SegmentHandler onSegment) {
    const QString model = modelFor(locale);
    if (model.isEmpty()) throw TranscriptionError::noModelFor(locale);
    auto leasing = async::onPool<std::shared_ptr<Decoder>>([model] { return pool().lease(model); });
    auto decoder = co_await std::move(leasing);
    if (!decoder) throw TranscriptionError::unavailable(QStringLiteral("The speech recognition model could not be loaded."));
    if (decoder->calls.ps_start_utt(decoder->ps) < 0)
        throw TranscriptionError::unavailable(QStringLiteral("Speech recognition could not start."));
    decoder->inUtterance = true;
    // The engine's fields change only after the last step that can throw. A decoder whose
    // utterance did not open goes back to the pool with inUtterance false.
    m_decoder = std::move(decoder);
    m_onSegment = std::move(onSegment);
    m_lastPartial.clear();
    m_samples = 0;
    m_utteranceStart = 0;
    m_heardSpeech = false;
}

void PocketSphinxEngine::decode(std::span<const qint16> samples) {
    if (samples.empty()) return;
    m_decoder->calls.ps_process_raw(m_decoder->ps, samples.data(), samples.size(), FALSE, FALSE);
    // Counted before the reports below, so that a segment's end time includes this block.
    m_samples += qint64(samples.size());
    reportPartial();
    // Without settling, all the sound stays in one utterance until finish().
    if (!m_settlesOnSilence) return;
    // Long talk without a pause still settles, so no utterance outgrows the decoder's comfort.
    if (m_samples - m_utteranceStart >= qint64(maxUtteranceSeconds * decoderRate))
        settle();
    else
        settleIfPaused();
}

void PocketSphinxEngine::settleIfPaused() {
    const bool inSpeech = m_decoder->calls.ps_get_in_speech(m_decoder->ps) != 0;
    if (inSpeech) {
        m_heardSpeech = true;
        return;
    }
    // Silence before the first word must not settle, or each quiet block would end an empty
    // utterance and start another.
    if (!m_heardSpeech) return;
    settle();
}

void PocketSphinxEngine::settle() {
    m_heardSpeech = false;
    m_decoder->calls.ps_end_utt(m_decoder->ps);
    int32 score = 0;
    const char *hyp = m_decoder->calls.ps_get_hyp(m_decoder->ps, &score);
    // The decoder owns hyp, so the text is copied before the next utterance begins.
    const QString text = hyp ? QString::fromUtf8(hyp).trimmed() : QString();
    // If the restart fails the flag becomes false, and giveBack() will not end an utterance that
    // never began.
    m_decoder->inUtterance = m_decoder->calls.ps_start_utt(m_decoder->ps) >= 0;
    m_lastPartial.clear();
    // The old start is read before it moves up to m_samples, so the next segment begins exactly
    // where this one ends.
    const double start = double(m_utteranceStart) / decoderRate;
    m_utteranceStart = m_samples;
    if (!text.isEmpty() && m_onSegment)
        m_onSegment({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), text, start,
                     double(m_samples) / decoderRate, 0, true});
}

void PocketSphinxEngine::reportPartial() {
    int32 score = 0;
    const char *hyp = m_decoder->calls.ps_get_hyp(m_decoder->ps, &score);
    const QString text = hyp ? QString::fromUtf8(hyp).trimmed() : QString();
    // The guess is often the same from block to block; only a changed, non-empty one reaches the
    // handler.
    if (text.isEmpty() || text == m_lastPartial) return;
    m_lastPartial = text;
    if (m_onSegment)
        m_onSegment({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), text,
                     double(m_utteranceStart) / decoderRate, double(m_samples) / decoderRate, 0, false});
}

void PocketSphinxEngine::append(std::span<const float> samples, double sampleRate) {
    if (!m_decoder || samples.empty() || !std::isfinite(sampleRate) || sampleRate <= 0) return;
    std::vector<float> converted;
    std::span<const float> in = samples;
    if (sampleRate != decoderRate) {
        Decoder &d = *m_decoder;
        // The resampler is kept between calls because it carries sound across block borders; a new
        // one for each block would lose that.
        if (!d.resampler || d.resamplerRate != sampleRate) {
            if (d.resampler) soxr_delete(d.resampler);
            soxr_error_t error = nullptr;
            d.resampler = soxr_create(sampleRate, decoderRate, 1, &error, nullptr, nullptr, nullptr);
            d.resamplerRate = sampleRate;
            if (error) {
                // With the pointer null, the next call tries to create it again even at the same
                // rate.
                d.resampler = nullptr;
                return;
            }
        }
        // The length is scaled by the ratio of the rates, with 64 spare places for samples held
        // back from earlier blocks. At half the rate, 1,000 samples get room for 564.
        converted.resize(size_t(double(samples.size()) * decoderRate / sampleRate) + 64);
        size_t done = 0;
        soxr_process(d.resampler, samples.data(), samples.size(), nullptr, converted.data(), converted.size(), &done);
        converted.resize(done);
        in = converted;
    }
    std::vector<qint16> pcm(in.size());
    std::transform(in.begin(), in.end(), pcm.begin(), toSample);
    decode(pcm);
}

void PocketSphinxEngine::append(std::span<const qint16> samples, double sampleRate) {
    // At the decoder's own rate the samples go straight in, without a trip through floats.
    if (sampleRate == decoderRate) {
        if (m_decoder) decode(samples);
        return;
    }
    std::vector<float> floats(samples.size());
    // Dividing by 32768 maps the lowest value, -32768, to exactly -1.
    std::transform(samples.begin(), samples.end(), floats.begin(), [](qint16 s) { return float(s) / 32768.0f; });
    append(std::span<const float>(floats), sampleRate);
}

QCoro::Task<void> PocketSphinxEngine::finish() {
    // Taking the decoder out first makes a second finish() return at once and a later append() do
    // nothing.
    auto decoder = std::exchange(m_decoder, nullptr);
    if (!decoder) co_return;
    auto ending = async::onPool<QString>([decoder] {
        if (decoder->resampler) {
            std::vector<float> tail(4096);
            size_t done = 0;
            // A null input tells soxr that the sound has ended, so it releases the samples it was
            // still holding; without this the end of the last word could be lost.
            soxr_process(decoder->resampler, nullptr, 0, nullptr, tail.data(), tail.size(), &done);
            std::vector<qint16> pcm(done);
            std::transform(tail.begin(), tail.begin() + qsizetype(done), pcm.begin(), toSample);
            if (done) decoder->calls.ps_process_raw(decoder->ps, pcm.data(), pcm.size(), FALSE, FALSE);
        }
        decoder->calls.ps_end_utt(decoder->ps);
        decoder->inUtterance = false;
        int32 score = 0;
        const char *hyp = decoder->calls.ps_get_hyp(decoder->ps, &score);
        return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
    });
    const QString text = co_await std::move(ending);
    if (!text.isEmpty() && m_onSegment)
        m_onSegment({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), text,
                     double(m_utteranceStart) / decoderRate, double(m_samples) / decoderRate, 0, true});
}

}  // namespace pellix::speech
