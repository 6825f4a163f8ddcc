/*
 * Records a meeting's sound through PulseAudio. open() runs on a pool thread, where it may block:
 * it finds the microphone's rate and the output's monitor, opens the AAC file and connects the
 * streams. From then on the microphone callback drives everything: it reads its samples, mixes in
 * what the monitor callback has queued, writes the result and hands it on. The connection's lock
 * guards the lookups, the connecting and the closing of streams, and closing takes the streams
 * down before the file is finished.
 */
#include "meetings/meetingcapturesession.h"

#include "async/poolwork.h"
#include "audio/pulseconnection.h"
#include "meetings/aacfilewriter.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pellix::meetings {

using audio::PulseConnection;

void SystemAudioQueue::append(std::span<const float> samples) {
    std::lock_guard lock(m_lock);
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    // Drops from the front, so the newest sound stays. At 48000 Hz the cap is 96000: 95000 pending
    // plus 4800 new makes 99800, and the oldest 3800 go.
    if (m_pending.size() > m_cap) m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(m_pending.size() - m_cap));
}

void SystemAudioQueue::mix(std::span<float> buffer) {
    std::lock_guard lock(m_lock);
    // With less pending than the buffer holds, the rest of the buffer stays plain microphone
    // sound; with more, the surplus waits for the next call.
    const size_t n = std::min(m_pending.size(), buffer.size());
    for (size_t i = 0; i < n; ++i) buffer[i] = std::clamp(buffer[i] + m_pending[i], -1.0f, 1.0f);
    m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(n));
}

size_t SystemAudioQueue::pending() const {
    std::lock_guard lock(m_lock);
    return m_pending.size();
}

namespace {

constexpr uint32_t framesPerRead = 4096;
// System sound is asked for in small pieces: an output nobody else listens to closely would
// otherwise render its monitor in blocks of seconds, late for the mix.

struct Lookup {
    // The answer to one server query, filled by a callback while runToEnd() waits. It lives on the
    // caller's stack, so the caller must not return before the operation has ended.
    const PulseConnection *connection = nullptr;
    bool done = false;
    QByteArray name;
    uint32_t rate = 0;
};

void onServer(pa_context *, const pa_server_info *info, void *userdata) {
    auto *l = static_cast<Lookup *>(userdata);
    if (info && info->default_sink_name) l->name = info->default_sink_name;
    // Set even when info is null, so a failed query still wakes the waiter and simply leaves the
    // name empty.
    l->done = true;
    l->connection->signal();
}

void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata) {
    auto *l = static_cast<Lookup *>(userdata);
    if (info) l->rate = info->sample_spec.rate;
    // List queries call back once per entry with eol 0 and a last time with a nonzero eol and no
    // info, so the waiter is woken on that last call.
    if (eol != 0) {
        l->done = true;
        l->connection->signal();
    }
}

void onSink(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
    auto *l = static_cast<Lookup *>(userdata);
    if (info && info->monitor_source_name) l->name = info->monitor_source_name;
    if (eol != 0) {
        l->done = true;
        l->connection->signal();
    }
}

// With the lock held.
void runToEnd(Lookup &lookup, pa_operation *op) {
    // A request that could not be made leaves the lookup at its defaults, which open() then sees
    // as rate 0 or an empty name.
    if (!op) return;
    // Cleared here so that one Lookup can serve two queries in a row, as the sink's does.
    lookup.done = false;
    while (!lookup.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) lookup.connection->wait();
    pa_operation_unref(op);
}

}  // namespace

struct MeetingCaptureSession::Running {
    std::unique_ptr<PulseConnection> connection;
    pa_stream *microphone = nullptr;
    pa_stream *monitor = nullptr;
    double rate = 0;
    bool silenceMicrophone = false;
    std::unique_ptr<SystemAudioQueue> system;
    std::unique_ptr<AacFileWriter> writer;
    BufferHandler onBuffer;
    std::atomic<bool> closed{false};
    std::vector<float> buffer;  // the connection's thread

    ~Running() { close(); }

    void disconnect(pa_stream *&s) {
        if (!s) return;
        // Callbacks go first, so the state change caused by disconnecting no longer reaches this
        // object.
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
        s = nullptr;
    }

    void close() {
        // stop() and the destructor both come here; the exchange lets one of them do the work.
        if (closed.exchange(true)) return;
        if (connection) {
            {
                PulseConnection::Lock lock(*connection);
                disconnect(microphone);
                disconnect(monitor);
            }
            // Outside the lock's scope, because the lock refers to the connection destroyed here.
            connection.reset();
        }
        // Last, when no microphone callback can append to the file any more.
        if (writer) writer->finish();
    }

    static void read(pa_stream *s, std::vector<float> &into) {
        while (pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            // An empty peek must not be followed by a drop, hence the break; a hole (no data but a
            // size) must be dropped like real data.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            if (data) {
                const size_t count = bytes / sizeof(float);
                const size_t at = into.size();
                into.resize(at + count);
                std::memcpy(into.data() + at, data, count * sizeof(float));
            } else {
                into.resize(into.size() + bytes / sizeof(float), 0.0f);  // a hole is silence
            }
            pa_stream_drop(s);
        }
    }

    static void onMicrophone(pa_stream *s, size_t, void *userdata) {
        auto *r = static_cast<Running *>(userdata);
        r->buffer.clear();
        read(s, r->buffer);
        if (r->buffer.empty() || r->closed.load()) return;
        // The microphone is still read when only system sound is wanted, because its buffers time
        // the mix. Silencing must come before mix(), or it would wipe the system sound too.
        if (r->silenceMicrophone) std::fill(r->buffer.begin(), r->buffer.end(), 0.0f);
        if (r->system) r->system->mix(r->buffer);
        if (r->writer) r->writer->append(r->buffer);
        if (r->onBuffer) r->onBuffer(r->buffer, r->rate);
    }

    static void onMonitor(pa_stream *s, size_t, void *userdata) {
        auto *r = static_cast<Running *>(userdata);
        std::vector<float> samples;
        read(s, samples);
        if (r->system && !samples.empty()) r->system->append(samples);
    }

    static void onState(pa_stream *, void *userdata) { static_cast<Running *>(userdata)->connection->signal(); }

    // With the lock held; the error is a sentence.
    std::optional<QString> connect(pa_stream *&stream, const QByteArray &device, const char *name, pa_stream_request_cb_t cb,
                                   uint32_t frames) {
        // Both streams ask for mono float at the microphone's rate, and the server converts. That
        // is why mix() can add samples one to one.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(rate), 1};
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Meeting recording");
        stream = pa_stream_new_with_proplist(connection->context(), name, &spec, nullptr, props);
        pa_proplist_free(props);
        if (!stream) return QStringLiteral("Unsupported microphone format.");
        // Set before connecting, so that no state change is missed by the wait below.
        pa_stream_set_state_callback(stream, onState, this);
        pa_stream_set_read_callback(stream, cb, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // In bytes. At 48000 Hz the monitor asks for 960 frames, 3840 bytes or 20 ms; the
        // microphone's 4096 frames are 16384 bytes, about 85 ms.
        attr.fragsize = frames * sizeof(float);
        if (pa_stream_connect_record(stream, device.constData(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return connection->lastError();
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) return std::nullopt;
            // The stream stays in its member on failure; close() releases it.
            if (!PA_STREAM_IS_GOOD(state)) return connection->lastError();
            connection->wait();
        }
    }
};

namespace {

// Holds the running capture on success and the error otherwise.
struct Opened {
    std::shared_ptr<MeetingCaptureSession::Running> running;
    std::optional<QString> error;
};

Opened open(QString path, MeetingRecord::Source source, MeetingCaptureSession::BufferHandler onBuffer,
            MeetingCaptureSession::FailureHandler onFailure) {
    Opened out;
    auto connection = PulseConnection::connect(QStringLiteral("Pellix"));
    if (!connection) {
        out.error = connection.error();
        return out;
    }
    // Each early return below drops this last reference, and ~Running() then closes whatever was
    // opened so far.
    auto r = std::make_shared<MeetingCaptureSession::Running>();
    r->connection = std::move(*connection);
    r->onBuffer = std::move(onBuffer);
    r->silenceMicrophone = source == MeetingRecord::Source::systemAudio;
    const PulseConnection &conn = *r->connection;
    const QByteArray microphone = conn.defaultSource();
    if (microphone.isEmpty()) {
        out.error = QStringLiteral("No microphone is available.");
        return out;
    }
    QByteArray monitor;
    {
        PulseConnection::Lock lock(conn);
        Lookup lookup{&conn};
        runToEnd(lookup, pa_context_get_source_info_by_name(conn.context(), microphone.constData(), onSource, &lookup));
        r->rate = lookup.rate;
        if (source != MeetingRecord::Source::microphone) {
            Lookup sink{&conn};
            runToEnd(sink, pa_context_get_server_info(conn.context(), onServer, &sink));
            if (!sink.name.isEmpty()) {
                const QByteArray sinkName = sink.name;
                // Cleared before the name is reused: if the sink has no monitor, the sink's own
                // name would otherwise pass for one.
                sink.name.clear();
                runToEnd(sink, pa_context_get_sink_info_by_name(conn.context(), sinkName.constData(), onSink, &sink));
                monitor = sink.name;
            }
        }
    }
    // Rate 0 means that the source lookup brought no answer.
    if (r->rate == 0 || r->rate > 384000) {
        out.error = QStringLiteral("Unsupported microphone format.");
        return out;
    }
    if (source != MeetingRecord::Source::microphone && monitor.isEmpty()) {
        out.error = CaptureError::noSystemAudio;
        return out;
    }
    if (!platform::DataFolders::ensurePrivateFolder(QFileInfo(path).absolutePath())) {
        out.error = QStringLiteral("Couldn't create the meeting's folder.");
        return out;
    }
    auto writer = AacFileWriter::open(path, int(r->rate), std::move(onFailure));
    if (!writer) {
        out.error = writer.error();
        return out;
    }
    // Writer and queue must be in place before the streams connect, since callbacks may run while
    // connect() still waits.
    r->writer = std::move(*writer);
    if (!monitor.isEmpty()) r->system = std::make_unique<SystemAudioQueue>(r->rate);
    {
        PulseConnection::Lock lock(conn);
        if (!monitor.isEmpty()) out.error = r->connect(r->monitor, monitor, "System audio", &MeetingCaptureSession::Running::onMonitor,
                                                   uint32_t(r->rate / 50));
        if (!out.error) out.error = r->connect(r->microphone, microphone, "Microphone", &MeetingCaptureSession::Running::onMicrophone,
                                       framesPerRead);
    }
    if (out.error) return out;
    out.running = std::move(r);
    return out;
}

}  // namespace

MeetingCaptureSession::MeetingCaptureSession() = default;
MeetingCaptureSession::~MeetingCaptureSession() { stop(); }

// The session must outlive this task, because its members are written after the wait. On an error
// they stay untouched.
QCoro::Task<void> MeetingCaptureSession::start(QString audioPath, MeetingRecord::Source source, BufferHandler onBuffer,
                                               FailureHandler onFailure) {
    auto opening = async::onPool<Opened>([audioPath, source, onBuffer = std::move(onBuffer),
                                          onFailure = std::move(onFailure)]() mutable {
        return open(audioPath, source, std::move(onBuffer), std::move(onFailure));
    });
    Opened opened = co_await std::move(opening);
    if (opened.error) throw CaptureError(*opened.error);
    m_running = std::move(opened.running);
    m_rate = m_running->rate;
    m_startedAt = std::chrono::steady_clock::now();
}

void MeetingCaptureSession::stop() {
    if (auto running = std::exchange(m_running, nullptr)) running->close();
}

// Time by the steady clock since the streams were ready, not a count of samples written; 0 until a
// start has succeeded.
double MeetingCaptureSession::elapsed() const {
    if (!m_startedAt) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_startedAt).count();
}

double MeetingCaptureSession::sampleRate() const { return m_rate; }

}  // namespace pellix::meetings
