/*
 * Runs one meeting at a time from start to saved record, as a state machine on the UI thread.
 * start() asks for the microphone, starts the engine and then the capture, whose samples feed the
 * engine; the engine's segments come back through the inbox to takeSegments(). stop(), cancel(), a
 * write failure or the destructor end the recording. Because the recorder can be deleted or
 * cancelled during an await, the coroutines recheck a QPointer, and start() also compares the
 * generation number that cancel() raises.
 */
#include "meetings/meetingrecorder.h"

#include "meetings/aacfilewriter.h"
#include "meetings/meetingcapturesession.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>

namespace pellix::meetings {

// Segments come on the engine's threads; they wait here for the UI thread, in order.
struct MeetingRecorder::Inbox {
    std::mutex lock;
    std::vector<TranscriptSegment> segments;
    MeetingRecorder *receiver = nullptr;  // cleared by the recorder's end, under the lock

    void post(const TranscriptSegment &segment) {
        std::lock_guard l(lock);
        segments.push_back(segment);
        // The receiver clears itself under this lock before it goes, so it is alive here.
        if (receiver) QMetaObject::invokeMethod(receiver, &MeetingRecorder::takeSegments, Qt::QueuedConnection);
    }
};

MeetingRecorder::MeetingRecorder(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_inbox(std::make_shared<Inbox>()) {
    m_inbox->receiver = this;
    // Dependencies left empty get working defaults; the default microphone request grants access
    // at once.
    if (!m_deps.now) m_deps.now = [] { return QDateTime::currentDateTime(); };
    if (!m_deps.makeCapture) m_deps.makeCapture = [] { return std::make_unique<MeetingCaptureSession>(); };
    if (!m_deps.makeEngine) m_deps.makeEngine = [] { return speech::TranscriptionEngines::best(); };
    if (!m_deps.requestMicrophoneAccess) m_deps.requestMicrophoneAccess = []() -> QCoro::Task<bool> { co_return true; };
    m_ticker.setInterval(500);
    connect(&m_ticker, &QTimer::timeout, this, &MeetingRecorder::tick);
}

MeetingRecorder::~MeetingRecorder() {
    {
        std::lock_guard l(m_inbox->lock);
        m_inbox->receiver = nullptr;
    }
    // Quitting while recording keeps the meeting: the audio is closed and the record saved
    // with what was transcribed (the engine's unsettled phrase cannot be awaited here).
    if (m_state == State::recording) finishSynchronously();
    if (m_capture) m_capture->stop();
}

void MeetingRecorder::setState(State state, QString message) {
    // A repeat of the same state and message sends no signal, so callers that changed other data
    // emit changed() themselves.
    if (m_state == state && m_message == message) return;
    m_state = state;
    m_message = std::move(message);
    Q_EMIT changed();
}

void MeetingRecorder::takeSegments() {
    std::vector<TranscriptSegment> taken;
    {
        std::lock_guard l(m_inbox->lock);
        // Swapped out under the lock and handled after it, so engine threads are not held up and
        // changed() is emitted unlocked.
        taken.swap(m_inbox->segments);
    }
    // Each post queues its own call, but the first one takes everything waiting; the later ones
    // end here.
    if (taken.empty()) return;
    for (TranscriptSegment &s : taken) {
        if (s.isFinal) {
            m_segments.push_back(std::move(s));
            // A final segment replaces the live phrase it grew from, while an unfinished one
            // overwrites the previous live text.
            m_liveText.clear();
        } else {
            m_liveText = s.text;
        }
    }
    Q_EMIT changed();
}

void MeetingRecorder::tick() {
    if (!m_capture) return;
    const double now = m_capture->elapsed();
    if (now != m_elapsed) {
        m_elapsed = now;
        Q_EMIT changed();
    }
    // The transcript so far reaches the disk now and then, not only at the stop.
    if (m_state == State::recording && m_record && m_elapsed - m_lastSave >= m_deps.saveEverySeconds) {
        m_lastSave = m_elapsed;
        // A copy, so m_record keeps its duration of 0 and the file still reads as unfinished. With
        // saveEverySeconds at 10, a save at 10.2 puts the next at 20.2 or later.
        MeetingRecord snapshot = *m_record;
        snapshot.segments = m_segments;
        (void)m_deps.store.save(snapshot);
    }
}

QCoro::Task<void> MeetingRecorder::start(QString title, MeetingRecord::Source source, QLocale locale) {
    if (m_state == State::preparing || m_state == State::recording || m_state == State::finishing) co_return;
    m_segments.clear();
    m_liveText.clear();
    m_elapsed = 0;
    // Remembered here and compared after the waits: a different number means that cancel() was
    // called meanwhile.
    const qint64 generation = ++m_generation;
    setState(State::preparing);
    Q_EMIT changed();

    QPointer<MeetingRecorder> self(this);
    auto asking = m_deps.requestMicrophoneAccess();
    const bool allowed = co_await std::move(asking);
    // The order matters: m_generation may be read only once the recorder is known to be alive.
    if (!self || generation != m_generation) co_return;
    if (!allowed) {
        setState(State::failed, microphoneRefused);
        co_return;
    }
    m_engine = m_deps.makeEngine();
    m_engineName = m_engine->name();
    Q_EMIT changed();
    std::weak_ptr<Inbox> weakInbox = m_inbox;
    auto onSegment = [weakInbox](const TranscriptSegment &segment) {
        if (auto inbox = weakInbox.lock()) inbox->post(segment);
    };
    // Kept for after the try block, since co_await is not allowed inside a catch handler.
    std::optional<QString> engineError;
    try {
        auto starting = m_engine->start(locale, onSegment);
        co_await std::move(starting);
    } catch (const speech::TranscriptionError &e) {
        engineError = e.errorDescription();
    } catch (const std::exception &e) {
        engineError = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (engineError) {
        if (generation == m_generation) setState(State::failed, *engineError);
        co_return;
    }
    if (generation != m_generation) {
        if (auto engine = std::exchange(m_engine, nullptr)) {
            auto finishing = engine->finish();
            co_await std::move(finishing);
        }
        co_return;
    }

    const QDateTime now = m_deps.now();
    MeetingRecord record;
    // Made before the capture starts, because the audio path is asked for by this id.
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.title = title.isEmpty()
                       ? QStringLiteral("Meeting ") + QLocale().toString(now.date(), QStringLiteral("d MMM yyyy")) +
                             QStringLiteral(", ") + QLocale().toString(now.time(), QLocale::ShortFormat)
                       : title;
    record.createdAt = now;
    record.source = source;
    record.engine = m_engineName;
    record.locale = locale.name();

    auto capture = m_deps.makeCapture();
    speech::TranscriptionEngine *engine = m_engine.get();
    std::optional<QString> captureError;
    try {
        auto starting = capture->start(
            *m_deps.store.audioURL(record.id), source,
            [engine](std::span<const float> samples, double rate) { engine->append(samples, rate); },
            [self](const QString &message) {
                // The failure arrives on a worker thread. It is posted to the application object,
                // and the recorder's pointer is tested only when the call is delivered.
                QMetaObject::invokeMethod(
                    qApp, [self, message] { if (self) self->onWriteFailure(message); }, Qt::QueuedConnection);
            });
        co_await std::move(starting);
    } catch (const CaptureError &e) {
        captureError = e.errorDescription();
    } catch (const std::exception &e) {
        captureError = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (captureError) {
        capture->stop();
        m_deps.store.remove(record.id);  // the folder the capture may have made, empty of a record
        if (auto engine = std::exchange(m_engine, nullptr)) {
            auto finishing = engine->finish();
            co_await std::move(finishing);
        }
        if (generation == m_generation) setState(State::failed, couldNotStartPrefix + *captureError);
        co_return;
    }
    if (generation != m_generation) {  // cancelled while the capture started
        // cancel() has already taken the engine and reset the state, so what remains is the
        // capture and its folder.
        capture->stop();
        m_deps.store.remove(record.id);
        co_return;
    }
    m_capture = std::move(capture);
    (void)m_deps.store.save(record);
    // The record just saved has duration 0, the mark by which closeInterrupted() finds meetings
    // that never reached their end.
    m_record = record;
    m_lastSave = 0;
    setState(State::recording);
    m_ticker.start();
}

// Needs m_record to be set. The duration is written here, which is what marks the meeting as
// finished.
void MeetingRecorder::closeCapture() {
    m_ticker.stop();
    if (m_capture) {
        m_capture->stop();
        m_record->duration = m_capture->elapsed();
        m_capture.reset();
    } else {
        m_record->duration = m_elapsed;
    }
}

// The ending of stop() without waiting for the engine. It leaves m_state alone; that is the
// caller's part.
std::optional<MeetingRecord> MeetingRecorder::finishSynchronously() {
    closeCapture();
    // Called directly, because the queued calls may not have run yet, or never will during
    // destruction.
    takeSegments();
    m_record->segments = TurnSegmenter::assignTurns(m_segments, TurnSegmenter::pauseThreshold);
    (void)m_deps.store.save(*m_record);
    return m_record;
}

QCoro::Task<std::optional<MeetingRecord>> MeetingRecorder::stop() {
    if (m_state != State::recording || !m_record) co_return std::nullopt;
    QPointer<MeetingRecorder> self(this);
    // Set before the wait, so a second stop() or a start() returns at once and cancel() leaves
    // this ending alone.
    setState(State::finishing);
    closeCapture();
    // The capture is closed by now. Its callback holds a plain pointer to the engine, so the
    // engine must not be released earlier.
    if (auto engine = std::exchange(m_engine, nullptr)) {
        auto finishing = engine->finish();
        co_await std::move(finishing);
    }
    if (!self) co_return std::nullopt;
    // The engine's last phrases may still wait to be posted here: take them before the turns.
    takeSegments();
    m_liveText.clear();
    m_record->segments = TurnSegmenter::assignTurns(m_segments, TurnSegmenter::pauseThreshold);
    (void)m_deps.store.save(*m_record);
    setState(State::idle);
    Q_EMIT changed();
    MeetingRecord out = *m_record;
    co_return out;
}

void MeetingRecorder::onWriteFailure(const QString &message) {
    // The message was queued, so the meeting may have ended before it arrived.
    if (m_state != State::recording) return;
    auto engine = std::exchange(m_engine, nullptr);
    auto record = finishSynchronously();
    setState(State::failed, stoppedPrefix + message);
    if (engine) {
        // Its last phrase is not awaited: the meeting is already saved.
        std::shared_ptr<speech::TranscriptionEngine> kept = std::move(engine);
        auto finishing = kept->finish();
        // The continuation holds the engine, so it lives until its finish() has completed.
        QCoro::connect(std::move(finishing), this, [kept] {});
    }
    if (record) Q_EMIT stoppedItself(*record);
}

QCoro::Task<void> MeetingRecorder::cancel() {
    // Raised in any state, so a start() still waiting sees that it was abandoned and cleans up
    // when it resumes.
    ++m_generation;
    if (m_state == State::finishing) co_return;
    QPointer<MeetingRecorder> self(this);
    if (m_state != State::recording) {
        auto engine = std::exchange(m_engine, nullptr);
        setState(State::idle);
        if (engine) {
            auto finishing = engine->finish();
            co_await std::move(finishing);
        }
        co_return;
    }
    m_ticker.stop();
    if (m_capture) {
        m_capture->stop();
        m_capture.reset();
    }
    auto engine = std::exchange(m_engine, nullptr);
    // Copied before the record is dropped, since the folder is removed at the very end.
    const QString id = m_record ? m_record->id : QString();
    m_record.reset();
    m_segments.clear();
    m_liveText.clear();
    setState(State::idle);
    Q_EMIT changed();
    if (engine) {
        auto finishing = engine->finish();
        co_await std::move(finishing);
    }
    if (!self) co_return;
    {
        std::lock_guard l(m_inbox->lock);
        m_inbox->segments.clear();  // the abandoned meeting's last words
    }
    // The capture has been stopped by now, so its audio file is no longer being written.
    if (!id.isEmpty()) m_deps.store.remove(id);
}

int MeetingRecorder::closeInterrupted(const MeetingStore &store) {
    int closed = 0;
    for (MeetingRecord record : store.loadAll()) {
        // A recording in progress also has duration 0 on disk, so call this before one starts.
        if (record.duration != 0) continue;
        const auto audio = store.audioURL(record.id);
        const auto length = audio ? AacFileWriter::durationOf(*audio) : std::nullopt;
        // Without a readable length the record stays as it is, and a later call tries it again.
        if (!length || *length <= 0) continue;
        record.duration = *length;
        // The periodic saves stored segments without pause-based turns, so these are assigned now.
        record.segments = TurnSegmenter::assignTurns(record.segments, TurnSegmenter::pauseThreshold);
        // Counts successful saves: of three unfinished records, one of them without audio, at most
        // 2 are reported.
        if (store.save(record)) ++closed;
    }
    return closed;
}

}  // namespace pellix::meetings
