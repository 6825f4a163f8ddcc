/*
 * Speaks sentences in the order they are handed in. speak() queues a job and waits on its event,
 * while a single runQueue() coroutine synthesises each text on a pool thread, plays it and sets
 * the event. Both share a State that the coroutine also owns, so it can outlive the speaker. The
 * queue has no lock and relies on the main thread; synthesis is guarded by a mutex for the whole
 * process.
 */
#include "speech/espeaksentencespeaker.h"

#include "async/asyncevent.h"
#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "audio/pulseplayback.h"

#include <QLocale>

#include <espeak-ng/espeak_ng.h>

#include <deque>
#include <mutex>

namespace pellix::speech {

namespace {

std::mutex &synthMutex() {
    static std::mutex m;
    return m;
}

// espeak-ng calls this for each block of sound, and user_data is the vector given by synthesize(),
// so the blocks add up in order. The closing call has a null wav and adds nothing; returning 0
// lets synthesis go on.
int onSynth(short *wav, int count, espeak_EVENT *events) {
    if (wav && count > 0 && events && events->user_data) {
        auto *out = static_cast<std::vector<qint16> *>(events->user_data);
        out->insert(out->end(), wav, wav + count);
    }
    return 0;
}

// With synthMutex held: the rate, or 0 when espeak-ng cannot start.
int initialised() {
    // The static runs the set-up once and keeps its result, so after a failure later calls return
    // 0 without a new attempt.
    static const int rate = [] {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        if (espeak_ng_Initialize(&context) != ENS_OK) {
            espeak_ng_ClearErrorContext(&context);
            return 0;
        }
        // Synchronous mode makes espeak_ng_Synthesize return after the last callback, which lets
        // synthesize() collect into a local vector.
        if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) return 0;
        espeak_SetSynthCallback(onSynth);
        return espeak_ng_GetSampleRate();
    }();
    return rate;
}

QString systemVoice() { return QLocale::system().bcp47Name().toLower(); }

}  // namespace

std::optional<SynthesizedSpeech> EspeakSentenceSpeaker::synthesize(const QString &text, const QString &voiceName) {
    std::lock_guard lock(synthMutex());
    const int rate = initialised();
    if (rate <= 0) return std::nullopt;
    // For "de-at" the voices tried are "de-at", then "de", then "en".
    const QString wanted = voiceName.isEmpty() ? systemVoice() : voiceName;
    // The voice of the language, else of its base language, else the default one.
    if (espeak_ng_SetVoiceByName(wanted.toUtf8().constData()) != ENS_OK &&
        espeak_ng_SetVoiceByName(wanted.section(u'-', 0, 0).toUtf8().constData()) != ENS_OK)
        espeak_ng_SetVoiceByName("en");
    SynthesizedSpeech out;
    out.sampleRate = quint32(rate);
    const QByteArray utf8 = text.toUtf8();
    // The size includes the terminating zero that QByteArray keeps behind its data.
    if (espeak_ng_Synthesize(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                             nullptr, &out.samples) != ENS_OK)
        return std::nullopt;
    return out;
}

struct EspeakSentenceSpeaker::State {
    struct Job {
        QString text;
        async::AsyncEvent done;
    };
    QString voiceName;
    std::deque<Job> queue;
    bool running = false;
    quint64 generation = 0;
    std::unique_ptr<audio::PulsePlayback> playback;

    void releaseAll() {
        for (auto &job : queue) job.done.set();
        queue.clear();
    }
};

namespace {

// Speaks the queue in order on the UI thread; stop() bumps the generation and releases what
// waits, so a job it was working on is not released twice.
QCoro::Task<void> runQueue(std::shared_ptr<EspeakSentenceSpeaker::State> state) {
    while (!state->queue.empty()) {
        const quint64 generation = state->generation;
        // Text and voice are copied because stop() may clear the queue while the synthesis is
        // awaited.
        const QString text = state->queue.front().text;
        const QString voice = state->voiceName;
        auto synth = async::onPool<std::optional<SynthesizedSpeech>>(
            [text, voice] { return EspeakSentenceSpeaker::synthesize(text, voice); });
        auto speech = co_await std::move(synth);
        if (generation == state->generation && speech && !speech->samples.empty()) {
            if (!state->playback) state->playback = std::make_unique<audio::PulsePlayback>(speech->sampleRate);
            auto playing = state->playback->play(std::move(speech->samples));
            co_await std::move(playing);
        }
        // If generation was 4 at the start and stop() made it 5, the job has already been
        // released. The front of the queue may by then be a newer sentence, which must stay for
        // the next round.
        if (generation == state->generation && !state->queue.empty()) {
            state->queue.front().done.set();
            state->queue.pop_front();
        }
    }
    // No suspension lies between finding the queue empty and this line, so a speak() on the same
    // thread cannot add a job that nobody runs.
    state->running = false;
}

}  // namespace

EspeakSentenceSpeaker::EspeakSentenceSpeaker(QString voiceName) : m_state(std::make_shared<State>()) {
    m_state->voiceName = std::move(voiceName);
}

EspeakSentenceSpeaker::~EspeakSentenceSpeaker() { stop(); }

QCoro::Task<void> EspeakSentenceSpeaker::speak(QString sentence) {
    if (sentence.trimmed().isEmpty()) co_return;
    auto state = m_state;
    async::AsyncEvent done;
    state->queue.push_back({sentence, done});
    if (!state->running) {
        state->running = true;
        async::spawnOnMain([state](std::stop_token) { return runQueue(state); });
    }
    co_await done.wait();
}

void EspeakSentenceSpeaker::stop() {
    // The count moves first, so when the coroutine resumes it sees that its job is gone.
    ++m_state->generation;
    if (m_state->playback) m_state->playback->flush();
    m_state->releaseAll();
}

}  // namespace pellix::speech
