/*
 * Turns microphone audio into text in the message field while the user dictates. Starting a
 * recording launches a coroutine that feeds audio frames to the recogniser, whose results are
 * posted back to the main thread and merged into the field by apply(). A generation number ties
 * both paths to one dictation: starting and stopping each raise it, and work carrying an older
 * number is dropped.
 */
#include "Pellix_Mac/chatwindow/voiceinputbutton.h"

#include "async/executor.h"

#include <QLocale>

namespace pellix::chatwindow {

VoiceInputButtonModel::VoiceInputButtonModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

VoiceInputButtonModel::~VoiceInputButtonModel() { stopRecording(); }

QString VoiceInputButtonModel::joined(const QString &base, const QString &dictated) {
    if (base.isEmpty()) return dictated;
    if (base.endsWith(QLatin1Char(' ')) || base.endsWith(QLatin1Char('\n'))) return base + dictated;
    return base + QLatin1Char(' ') + dictated;
}

void VoiceInputButtonModel::toggleRecording() {
    if (m_isRecording)
        stopRecording();
    else
        startRecording();
}

void VoiceInputButtonModel::startRecording() {
    if (m_isRecording || !m_services.makeSource || !m_services.makeEngine) return;
    auto engine = m_services.makeEngine();
    m_source = m_services.makeSource();
    if (!engine || !m_source) return;
    m_base = m_services.readText ? m_services.readText() : QString();
    m_finals.clear();
    m_partial.clear();
    m_written.reset();
    const quint64 generation = ++m_generation;
    m_isRecording = true;
    Q_EMIT changed();
    QPointer<VoiceInputButtonModel> self(this);
    // The coroutine gets its own shares of source and engine, so they outlive the reset in
    // stopRecording().
    m_task = async::spawnOnMain([self, generation, source = m_source, engine](std::stop_token stop) {
        return run(self, generation, source, engine, std::move(stop));
    });
}

QCoro::Task<void> VoiceInputButtonModel::run(QPointer<VoiceInputButtonModel> self, quint64 generation,
                                             std::shared_ptr<voice::VoiceAudioSource> source,
                                             std::shared_ptr<speech::TranscriptionEngine> engine, std::stop_token stop) {
    // Results arrive on the recogniser's thread; they count only for this dictation.
    auto onSegment = [self, generation](const speech::TranscriptSegment &segment) {
        async::postToMain([self, generation, segment] {
            if (self && self->m_generation == generation && self->m_isRecording) self->apply(segment);
        });
    };
    bool failed = false;
    async::AsyncStream<voice::AudioFrame> frames;
    try {
        co_await engine->start(QLocale(), onSegment);
        if (!stop.stop_requested()) frames = co_await source->start();
    } catch (...) {
        failed = true;
    }
    // Stopping may have happened while a start was awaited. The source may then have started after
    // stopRecording() stopped it, so it is stopped again here.
    if (stop.stop_requested() || !self || self->m_generation != generation) {
        source->stop();
        co_return;
    }
    if (failed) {
        self->fail();
        co_return;
    }
    const double rate = source->sampleRate();
    while (true) {
        std::optional<voice::AudioFrame> frame;
        try {
            frame = co_await frames.next(stop);
        } catch (...) {
            failed = true;
        }
        if (stop.stop_requested() || !self || self->m_generation != generation) break;
        // An empty frame means the stream ended. Unlike a failed start, this raises no alert.
        if (failed || !frame) {
            // The microphone went away or failed: dictation ends, the text stays.
            self->stopRecording();
            break;
        }
        engine->append(std::span<const float>(frame->data(), frame->size()), rate);
    }
    // After stopRecording() this is a second stop, so a source has to tolerate repeated calls.
    source->stop();
}

void VoiceInputButtonModel::apply(const speech::TranscriptSegment &segment) {
    // The field should still hold what dictation last wrote, or the starting text if it wrote
    // nothing yet. Anything else is taken as an edit by the user.
    const QString field = m_services.readText ? m_services.readText() : QString();
    // The user edited the field while dictating: keep the edit, dictate on after it.
    if (field != m_written.value_or(m_base)) {
        m_base = field;
        m_finals.clear();
        m_partial.clear();
    }
    if (segment.isFinal) {
        if (!segment.text.trimmed().isEmpty()) m_finals << segment.text.trimmed();
        m_partial.clear();
    } else {
        m_partial = segment.text.trimmed();
    }
    // A partial replaces the one before it, while finals add up. With base "Hi", the final "see
    // you" and the partial "at", the field reads "Hi see you at".
    QStringList pieces = m_finals;
    if (!m_partial.isEmpty()) pieces << m_partial;
    const QString dictated = pieces.join(QLatin1Char(' '));
    // Silence leaves an untouched field alone. Once something was written, an empty result still
    // goes through, to take a withdrawn partial out.
    if (dictated.isEmpty() && !m_written) return;
    const QString text = joined(m_base, dictated);
    m_written = text;
    if (m_services.writeText) m_services.writeText(text);
}

void VoiceInputButtonModel::stopRecording() {
    // Raised first, so results already queued for the main thread no longer match. The method may
    // be called when nothing is recording, and then emits nothing.
    ++m_generation;
    if (m_task) m_task->cancel();
    m_task.reset();
    if (m_source) m_source->stop();
    m_source.reset();
    if (!m_isRecording) return;
    m_isRecording = false;
    Q_EMIT changed();
}

void VoiceInputButtonModel::fail() {
    // Stopping comes first, so the button is already back to idle when the alert appears.
    stopRecording();
    m_showAlert = true;
    Q_EMIT changed();
}

void VoiceInputButtonModel::dismissAlert() {
    if (!m_showAlert) return;
    m_showAlert = false;
    Q_EMIT changed();
}

void VoiceInputButtonModel::disappeared() { stopRecording(); }

}  // namespace pellix::chatwindow
