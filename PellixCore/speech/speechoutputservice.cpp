/*
 * Speaks texts one after the other: a request is stripped of markup, queued, and taken by a single
 * coroutine that synthesises it on a worker and then plays it. The queue is shared between the
 * service and that coroutine, so it outlives the service while a wait is pending. Stopping does
 * not end the coroutine; it raises a generation number, which the coroutine compares after each
 * wait to learn whether its item was cut off. A speaker gets a voice on first use and keeps it
 * until the next round table begins.
 */
#include "speech/speechoutputservice.h"

#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "audio/pulseplayback.h"
#include "platform/defaults.h"

#include <QLocale>
#include <QPointer>
#include <QSet>

#include <espeak-ng/espeak_ng.h>

#include <algorithm>
#include <deque>

namespace pellix::speech {

struct SpeechOutputService::Queue {
    struct Item {
        QString text;
        QString voice;
        int leadingMs = 0;
        std::optional<async::AsyncEvent> done;
    };
    std::deque<Item> items;
    bool running = false;
    quint64 generation = 0;
    std::unique_ptr<audio::PulsePlayback> playback;
    quint32 rate = 0;
    Synthesize synthesize;
    std::function<void(bool)> onSpeaking;

    // Wakes the waiters before dropping the items; an item removed without this would leave
    // speakAndWait() suspended.
    void releaseAll() {
        for (auto &item : items)
            if (item.done) item.done->set();
        items.clear();
    }
};

namespace {

using Queue = SpeechOutputService::Queue;

// Speaks the queue in order; a stop raises the generation and releases the waiters itself, so
// the item it cut off is not released twice. A failed synthesis or playback ends its item too.
QCoro::Task<void> runQueue(std::shared_ptr<Queue> queue) {
    while (!queue->items.empty()) {
        const quint64 generation = queue->generation;
        // A copy, because stop() may clear the deque during the waits below.
        const Queue::Item item = queue->items.front();
        if (queue->onSpeaking) queue->onSpeaking(true);
        auto synth = async::onPool<std::optional<SynthesizedSpeech>>(
            [synthesize = queue->synthesize, text = item.text, voice = item.voice] { return synthesize(text, voice); });
        // A stop does not interrupt synthesis: the result still arrives, is discarded by the check
        // below, and only then does a newly submitted item get its turn.
        auto speech = co_await std::move(synth);
        if (generation == queue->generation && speech && !speech->samples.empty() && speech->sampleRate > 0) {
            // Puts silence in front: 250 ms at 22050 Hz is 5512 zero samples, rounded down.
            if (item.leadingMs > 0)
                speech->samples.insert(speech->samples.begin(), size_t(qint64(speech->sampleRate) * item.leadingMs / 1000), 0);
            // The player is kept between items and replaced only when the sample rate changes, as
            // it is created for one rate.
            if (!queue->playback || queue->rate != speech->sampleRate) {
                queue->playback = std::make_unique<audio::PulsePlayback>(speech->sampleRate);
                queue->rate = speech->sampleRate;
            }
            auto playing = queue->playback->play(std::move(speech->samples));
            co_await std::move(playing);
        }
        // After a stop, the front item, if there is one, belongs to a later request and must stay
        // queued.
        if (generation == queue->generation && !queue->items.empty()) {
            if (queue->items.front().done) queue->items.front().done->set();
            queue->items.pop_front();
            if (queue->onSpeaking) queue->onSpeaking(false);
        }
    }
    queue->running = false;
}

}  // namespace

SpeechOutputService::SpeechOutputService(std::shared_ptr<platform::Defaults> defaults, Platform platform, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_platform(std::move(platform)), m_queue(std::make_shared<Queue>()) {
    if (!m_platform.voices) m_platform.voices = &SpeechOutputService::espeakVoices;
    if (!m_platform.languageCode) m_platform.languageCode = [] { return QLocale::system().bcp47Name(); };
    if (!m_platform.synthesize) m_platform.synthesize = &EspeakSentenceSpeaker::synthesize;
    m_queue->synthesize = m_platform.synthesize;
    m_queue->onSpeaking = [self = QPointer<SpeechOutputService>(this)](bool on) {
        if (self) self->setSpeaking(on);
    };
}

SpeechOutputService::~SpeechOutputService() {
    // Cleared first, so a coroutine that resumes later no longer calls back into this object.
    m_queue->onSpeaking = nullptr;
    stop();
}

QString SpeechOutputService::prepared(const QString &text) {
    QString out = text;
    // Single asterisks and underscores stay, while every number sign goes: "## **Hi**" becomes
    // "Hi", and "C#" becomes "C".
    for (const char *marker : {"```", "**", "__", "`", "#"}) out.remove(QLatin1String(marker));
    return out.trimmed();
}

void SpeechOutputService::setSpeaking(bool on) {
    if (m_isSpeaking == on) return;
    m_isSpeaking = on;
    Q_EMIT isSpeakingChanged();
}

void SpeechOutputService::submit(QString text, QString voice, int leadingMs, std::optional<async::AsyncEvent> done) {
    auto queue = m_queue;
    queue->items.push_back({std::move(text), std::move(voice), leadingMs, std::move(done)});
    if (!queue->running) {
        // Set before the spawn, so another submit() made before the coroutine first runs does not
        // start a second one.
        queue->running = true;
        async::spawnOnMain([queue](std::stop_token) { return runQueue(queue); });
    }
}

void SpeechOutputService::speak(const QString &text) {
    QString spoken = prepared(text);
    // Blank text returns before stop(), so it does not cut off what is being said.
    if (spoken.isEmpty()) return;
    stop();
    submit(std::move(spoken), {}, 0, std::nullopt);
}

void SpeechOutputService::speakIfEnabled(const QString &text) {
    if (voiceModeEnabled()) speak(text);
}

void SpeechOutputService::enqueue(const QString &text, const QString &speaker) {
    QString spoken = prepared(text);
    if (spoken.isEmpty()) return;
    const auto chosen = voice(speaker);
    submit(std::move(spoken), chosen ? chosen->identifier : QString(), leadingPauseMs, std::nullopt);
}

QCoro::Task<bool> SpeechOutputService::speakAndWait(QString text) {
    QString spoken = prepared(text);
    if (spoken.isEmpty()) co_return false;
    stop();
    async::AsyncEvent done;
    // The queue holds a copy of done; setting that copy, at the item's end or in stop(), is what
    // ends the wait below.
    submit(std::move(spoken), {}, 0, done);
    co_await done.wait();
    co_return true;
}

void SpeechOutputService::stop() {
    auto &queue = *m_queue;
    const bool busy = !queue.items.empty();
    // Raised before the flush, so a playback wait that the flush ends finds the new number.
    ++queue.generation;
    if (queue.playback) queue.playback->flush();
    queue.releaseAll();
    if (busy) setSpeaking(false);
}

void SpeechOutputService::beginRoundtable() {
    if (!m_isRoundtableActive) {
        m_isRoundtableActive = true;
        Q_EMIT isRoundtableActiveChanged();
    }
    if (!m_voiceForSpeaker.isEmpty()) {
        m_voiceForSpeaker.clear();
        Q_EMIT voiceForSpeakerChanged();
    }
}

void SpeechOutputService::endRoundtable() {
    if (m_isRoundtableActive) {
        m_isRoundtableActive = false;
        Q_EMIT isRoundtableActiveChanged();
    }
    stop();
}

// The choice depends on the speaker's name and on the voices already given out, so the order in
// which speakers first appear can change it.
std::optional<SpeechVoice> SpeechOutputService::voice(const QString &speaker) {
    if (auto it = m_voiceForSpeaker.constFind(speaker); it != m_voiceForSpeaker.constEnd()) return *it;
    const QString prefix = m_platform.languageCode().left(2);
    const std::vector<SpeechVoice> installed = m_platform.voices();
    std::vector<SpeechVoice> candidates;
    for (const SpeechVoice &v : installed)
        if (v.language.startsWith(prefix) && !v.identifier.contains(QLatin1String("eloquence"))) candidates.push_back(v);
    if (candidates.empty()) candidates = installed;
    // A fixed order makes the index computed below independent of the order in which voices are
    // listed.
    std::sort(candidates.begin(), candidates.end(), [](const SpeechVoice &a, const SpeechVoice &b) {
        if (a.quality != b.quality) return a.quality > b.quality;
        return a.identifier < b.identifier;
    });
    if (candidates.empty()) return std::nullopt;
    const size_t n = candidates.size();
    QSet<QString> used;
    for (const SpeechVoice &v : m_voiceForSpeaker) used.insert(v.identifier);
    // For speaker "A" the hash is 5381 * 33 + 65 = 177638; with 4 candidates the search starts at
    // index 2 and goes on to 3, 0 and 1 while voices are taken.
    qint64 hash = 5381;
    for (char32_t c : speaker.toUcs4())
        hash = qint64(quint64(hash) * 33u + quint64(c));  // wraps
    // Negating as unsigned also handles the smallest qint64, whose magnitude does not fit the
    // signed type.
    const quint64 magnitude = hash < 0 ? quint64(0) - quint64(hash) : quint64(hash);
    const size_t start = size_t(magnitude % n);
    size_t chosen = start;
    // Once there are as many speakers as candidates, voices are shared and the hash alone decides.
    if (size_t(m_voiceForSpeaker.size()) < n) {
        for (size_t i = 0; i < n; ++i) {
            const size_t at = (start + i) % n;
            if (!used.contains(candidates[at].identifier)) {
                chosen = at;
                break;
            }
        }
    }
    m_voiceForSpeaker.insert(speaker, candidates[chosen]);
    Q_EMIT voiceForSpeakerChanged();
    return candidates[chosen];
}

bool SpeechOutputService::voiceModeEnabled() const { return m_defaults && m_defaults->boolValue(voiceModeEnabledKey, false); }

void SpeechOutputService::setVoiceModeEnabled(bool on) {
    if (m_defaults) m_defaults->setValue(voiceModeEnabledKey, on);
}

std::vector<SpeechVoice> SpeechOutputService::espeakVoices() {
    // espeak-ng keeps one state per process; the speaker's synthesis has initialised it.
    (void)EspeakSentenceSpeaker::synthesize(QStringLiteral(" "), QStringLiteral("en"));
    std::vector<SpeechVoice> out;
    std::vector<QString> variants;
    espeak_VOICE variantSpec{};
    variantSpec.languages = "variant";
    if (const espeak_VOICE **list = espeak_ListVoices(&variantSpec))
        for (; *list; ++list)
            if ((*list)->identifier) variants.push_back(QString::fromUtf8((*list)->identifier).section(u'/', -1));
    if (const espeak_VOICE **list = espeak_ListVoices(nullptr)) {
        for (; *list; ++list) {
            const espeak_VOICE *v = *list;
            if (!v->languages || !v->identifier || !v->languages[0]) continue;
            // In espeak-ng's language list a priority byte precedes each name, hence the + 1; the
            // conversion stops at the first terminator, so only the first language is kept.
            const QString language = QString::fromUtf8(v->languages + 1);
            const QString name = QString::fromUtf8(v->identifier).section(u'/', -1);
            out.push_back({name, language, 0});
            // Two language voices and three variants give 2 * (1 + 3) = 8 entries.
            for (const QString &variant : variants) out.push_back({name + u'+' + variant, language, 0});
        }
    }
    return out;
}

}  // namespace pellix::speech
