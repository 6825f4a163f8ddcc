/*
 * Captures the microphone and plays reply audio over one PulseAudio connection per run. start()
 * opens both streams on a pool thread and publishes the finished Run into Shared, where play(),
 * flushPlayback() and stop() find it. Captured bytes reach onRead() on the connection's thread,
 * are cut into fixed blocks, measured for the level and handed to the caller's handler. A
 * generation counter in Shared decides whether a run that took time to open is still wanted: a
 * later start() or stop() raises it, and the late run is closed instead of published. Streams are
 * touched under the connection's lock, while Shared's own mutex guards only the run pointer and
 * the counter.
 */
#include "voicesession/voiceaudioio.h"

#include "async/poolwork.h"
#include "audio/microphoneaudiosource.h"
#include "audio/pulseconnection.h"
#include "speech/transcriptionengine.h"

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace pellix::voicesession {

using audio::MicrophoneError;
using audio::PulseConnection;

// Held by shared_ptr so that a start() still waiting on the pool finds a valid mutex and counter
// after the VoiceAudioIO is destroyed. The destructor's stop() has raised the generation by then,
// so that start() closes its run.
struct VoiceAudioIO::Shared {
    std::mutex mutex;
    quint64 generation = 0;
    std::shared_ptr<Run> run;
    std::atomic<float> level{0};
};

// One started run. Its callbacks run on the connection's thread and touch only this.
struct VoiceAudioIO::Run {
    std::unique_ptr<PulseConnection> connection;
    pa_stream *record = nullptr;
    pa_stream *playback = nullptr;
    PCMHandler onPCM;
    // Points into Shared, which must outlive the streams: start() keeps Shared alive while
    // opening, and afterwards Shared itself owns the run.
    std::atomic<float> *level = nullptr;
    QByteArray pending;
    std::atomic<bool> closing{false};

    ~Run() { close(); }

    // Needs the connection's lock. The callbacks are cleared before disconnecting because they
    // hold a raw Run pointer and must not fire for a run being torn down. The reference sets the
    // caller's pointer to null, so a second call does nothing.
    static void drop(pa_stream *&s) {
        if (!s) return;
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
        s = nullptr;
    }

    void close() {
        // The exchange lets one caller through, so stop(), a failed open() and the destructor can
        // each call this and the teardown happens once.
        if (closing.exchange(true)) return;
        if (!connection) return;
        {
            PulseConnection::Lock lock(*connection);
            drop(record);
            drop(playback);
        }
        // Comes after the block above because the lock refers to this connection and has to be
        // released before the connection goes away.
        connection.reset();
    }

    void updateLevel(const qint16 *samples, size_t count) {
        if (count == 0) return;
        double sum = 0;
        for (size_t i = 0; i < count; ++i) {
            // Dividing by 32768 maps the 16-bit range to -1 up to just below 1.
            const double v = samples[i] / 32768.0;
            sum += v * v;
        }
        const float rms = float(std::sqrt(sum / double(count)));
        // Speech sits far below full scale, so the RMS is multiplied by 8 and capped: an RMS of
        // 0.05 gives 0.4, and 0.125 or more gives 1.
        const float next = std::min(rms * 8.0f, 1.0f);
        // Each block moves the level 30% of the way to the new value. Starting at 0 with full
        // input it reads 0.3, then 0.51. The load and store are separate steps, which relies on a
        // single writing thread.
        level->store(level->load() * 0.7f + next * 0.3f);
    }
};

namespace {

using Run = VoiceAudioIO::Run;

void onState(pa_stream *, void *userdata) { static_cast<Run *>(userdata)->connection->signal(); }

void onRead(pa_stream *s, size_t, void *userdata) {
    auto *run = static_cast<Run *>(userdata);
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        // A size of zero means the buffer is empty, and such a peek must not be followed by a
        // drop.
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        // Null data with a nonzero size is a hole in the recording. Nothing is appended, but the
        // fragment must still be dropped or the loop would see it again.
        if (data) run->pending.append(static_cast<const char *>(data), qsizetype(bytes));
        pa_stream_drop(s);
    }
    const qsizetype block = VoiceAudioIO::blockFrames * 2;
    // The server's fragments need not match the block size. With 5000 bytes pending, one block of
    // 4096 goes out and 904 wait for the next read.
    while (run->pending.size() >= block) {
        QByteArray out = run->pending.left(block);
        run->pending.remove(0, block);
        run->updateLevel(reinterpret_cast<const qint16 *>(out.constData()), size_t(out.size() / 2));
        if (run->onPCM && !run->closing.load()) run->onPCM(std::move(out));
    }
}

// With the lock held: the stream ready, or false.
bool waitReady(PulseConnection &conn, pa_stream *s) {
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) return true;
        // Good covers a stream still being created as well as a ready one, so only a failed or
        // terminated stream ends the wait here. The state is read again after each wake-up because
        // both streams signal the same connection.
        if (!PA_STREAM_IS_GOOD(state)) return false;
        conn.wait();
    }
}

pa_stream *newStream(pa_context *ctx, const char *name, quint32 rate, const char *role) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Voice conversation");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, role);
    // Answered by an echo-cancel filter where the server has one; ignored elsewhere.
    pa_proplist_sets(props, PA_PROP_FILTER_WANT, "echo-cancel");
    pa_stream *s = pa_stream_new_with_proplist(ctx, name, &spec, nullptr, props);
    // The stream has taken its own copy of the properties, so the list is freed whether or not
    // creation succeeded.
    pa_proplist_free(props);
    return s;
}

struct Opened {
    std::shared_ptr<Run> run;
    std::optional<MicrophoneError> error;
};

// Blocking: both streams up, or the reason why not.
Opened open(quint32 inputRate, quint32 outputRate, VoiceAudioIO::PCMHandler onPCM, std::atomic<float> *level) {
    Opened out;
    auto connection = PulseConnection::connect(QStringLiteral("Pellix"));
    if (!connection) {
        out.error = MicrophoneError::unavailable(MicrophoneError::couldNotStartPrefix + connection.error());
        return out;
    }
    auto run = std::make_shared<Run>();
    run->connection = std::move(*connection);
    // Set before the record stream connects, since blocks can arrive while playback is still being
    // set up, that is, before start() has resumed in the caller.
    run->onPCM = std::move(onPCM);
    run->level = level;
    PulseConnection &conn = *run->connection;
    const QByteArray source = conn.defaultSource();
    {
        PulseConnection::Lock lock(conn);
        if (source.isEmpty()) {
            out.error = MicrophoneError::unavailable(MicrophoneError::noMicrophone);
        } else if (!(run->record = newStream(conn.context(), "Voice capture", inputRate, "phone"))) {
            out.error = MicrophoneError::unavailable(MicrophoneError::unsupportedFormat);
        } else {
            // Registered before connecting, so that the state changes waitReady() sleeps on are
            // signalled.
            pa_stream_set_state_callback(run->record, onState, run.get());
            pa_stream_set_read_callback(run->record, onRead, run.get());
            pa_buffer_attr attr;
            attr.maxlength = uint32_t(-1);
            attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
            attr.fragsize = uint32_t(VoiceAudioIO::blockFrames * 2);
            if (pa_stream_connect_record(run->record, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0 ||
                !waitReady(conn, run->record))
                out.error = MicrophoneError::unavailable(MicrophoneError::couldNotStartPrefix + conn.lastError());
        }
        if (!out.error && outputRate > 0) {
            run->playback = newStream(conn.context(), "Voice reply", outputRate, "phone");
            // A stream that could not be created leaves playback null without an error: capture
            // goes on and isPlaybackConfigured() returns false. A stream that was created but
            // fails to connect fails the whole start.
            if (run->playback) {
                pa_stream_set_state_callback(run->playback, onState, run.get());
                // Sizes are in bytes, two per mono frame, and uint32_t(-1) leaves a value to the
                // server. At 24000 Hz tlength is 2400 frames or 4800 bytes (100 ms), and prebuf is
                // 480 frames or 960 bytes (20 ms).
                pa_buffer_attr attr;
                attr.maxlength = uint32_t(-1);
                // About 100 ms ahead of the speaker: a barge-in is heard to cut in at once.
                attr.tlength = outputRate / 10 * 2;
                attr.minreq = uint32_t(-1);
                // A short start threshold: a pause between chunks waits for more instead of
                // skipping what comes late.
                attr.prebuf = outputRate / 50 * 2;
                if (pa_stream_connect_playback(run->playback, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0 ||
                    !waitReady(conn, run->playback))
                    out.error = MicrophoneError::unavailable(QStringLiteral("Couldn't start playback: ") + conn.lastError());
            }
        }
    }
    if (out.error) {
        // close() takes the connection's lock itself, so it is called only after the block above
        // has released it.
        run->close();
        return out;
    }
    out.run = std::move(run);
    return out;
}

std::optional<quint32> validRate(double rate) {
    // Written as !(rate > 0) so that NaN is refused too. Fractions such as 44100.5 and rates above
    // the maximum are refused before the cast, because converting an out-of-range double to
    // quint32 is undefined.
    if (!(rate > 0) || rate != std::floor(rate) || rate > PA_RATE_MAX) return std::nullopt;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, quint32(rate), 1};
    if (!pa_sample_spec_valid(&spec)) return std::nullopt;
    return quint32(rate);
}

}  // namespace

VoiceAudioIO::VoiceAudioIO() : m_shared(std::make_shared<Shared>()) {}

VoiceAudioIO::~VoiceAudioIO() { stop(); }

std::shared_ptr<VoiceAudioIO::Run> VoiceAudioIO::current() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->run;
}

QCoro::Task<void> VoiceAudioIO::start(double inputSampleRate, double outputSampleRate, PCMHandler onPCM) {
    auto shared = m_shared;
    const auto input = validRate(inputSampleRate);
    if (!input) throw speech::TranscriptionError::unavailable(MicrophoneError::unsupportedFormat);
    // A rate no stream takes leaves playback off; capture goes on.
    const quint32 output = validRate(outputSampleRate).value_or(0);
    quint64 generation = 0;
    std::shared_ptr<Run> earlier;
    {
        std::lock_guard lock(shared->mutex);
        // Taking a new number also invalidates an earlier start() that is still opening its
        // streams.
        generation = ++shared->generation;
        earlier = std::exchange(shared->run, nullptr);
    }
    // Closed outside the mutex, because close() waits for the connection's lock and current()
    // would be held up meanwhile.
    if (earlier) earlier->close();
    auto opening = async::onPool<Opened>([input = *input, output, onPCM = std::move(onPCM), shared] {
        return open(input, output, onPCM, &shared->level);
    });
    Opened opened = co_await std::move(opening);
    if (opened.error) throw *opened.error;
    {
        std::lock_guard lock(shared->mutex);
        // If this start() took number 1 and stop() has since made it 2, the run is not published
        // and gets closed below.
        if (generation == shared->generation) {
            shared->run = opened.run;
            co_return;
        }
    }
    opened.run->close();  // stopped meanwhile
}

void VoiceAudioIO::play(const QByteArray &pcm) {
    auto run = current();
    if (!run || !run->playback || pcm.size() < 2) return;
    // Clears the lowest bit to keep whole 16-bit samples: 5 bytes become 4.
    const qsizetype bytes = pcm.size() & ~qsizetype(1);
    PulseConnection::Lock lock(*run->connection);
    if (run->closing.load() || pa_stream_get_state(run->playback) != PA_STREAM_READY) return;
    // With no free callback the server library copies the bytes, so pcm may go away as soon as
    // this returns.
    pa_stream_write(run->playback, pcm.constData(), size_t(bytes), nullptr, 0, PA_SEEK_RELATIVE);
    // Below the start threshold a short reply would wait for more: start it now.
    if (pa_operation *op = pa_stream_trigger(run->playback, nullptr, nullptr)) pa_operation_unref(op);
}

void VoiceAudioIO::flushPlayback() {
    auto run = current();
    if (!run || !run->playback) return;
    PulseConnection::Lock lock(*run->connection);
    if (run->closing.load() || pa_stream_get_state(run->playback) != PA_STREAM_READY) return;
    if (pa_operation *op = pa_stream_flush(run->playback, nullptr, nullptr)) pa_operation_unref(op);
}

void VoiceAudioIO::stop() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(m_shared->mutex);
        // Raised even when no run is published, because a start() may be in flight and this is
        // what tells it to give up.
        ++m_shared->generation;
        run = std::exchange(m_shared->run, nullptr);
    }
    if (run) run->close();
}

float VoiceAudioIO::inputLevel() const { return m_shared->level.load(); }

bool VoiceAudioIO::isPlaybackConfigured() const {
    auto run = current();
    return run && run->playback;
}

}  // namespace pellix::voicesession
