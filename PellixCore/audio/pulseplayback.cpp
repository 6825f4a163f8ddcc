/*
 * Plays blocks of samples through one PulseAudio stream that stays open between calls. play()
 * opens the stream on a pool thread when there is none, writes the samples, asks for a drain and
 * suspends; onDrained(), onState(), flush() or close() ends the play through State::resolve(),
 * which records the outcome and sets the event. The mutex is taken before the connection's lock.
 * The callbacks run with the loop's lock already held and so must not take the mutex.
 */
#include "audio/pulseplayback.h"

#include "async/asyncevent.h"
#include "async/poolwork.h"
#include "audio/pulseconnection.h"

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <mutex>

namespace pellix::audio {

struct PulsePlayback::State {
    quint32 sampleRate = 0;
    std::mutex mutex;  // guards connection and stream against flush() from another thread
    std::unique_ptr<PulseConnection> connection;
    pa_stream *stream = nullptr;
    bool broken = false;

    // The play under way; touched under the connection's lock.
    std::optional<async::AsyncEvent> pending;
    bool played = false;
    pa_operation *drain = nullptr;

    // Ends the play under way, if there is one; the caller holds the loop's lock. The drain is
    // cancelled so that a late onDrained() cannot end the next play, and played is stored before
    // the event wakes its reader.
    void resolve(bool ok) {
        if (drain) {
            pa_operation_cancel(drain);
            pa_operation_unref(drain);
            drain = nullptr;
        }
        if (!pending) return;
        played = ok;
        pending->set();
        pending.reset();
    }

    void close() {
        if (!connection) return;
        {
            PulseConnection::Lock lock(*connection);
            resolve(false);
            if (stream) {
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
                stream = nullptr;
            }
        }
        // Outside the braces above, because destroying the connection stops and frees the loop
        // that the lock belongs to.
        connection.reset();
        broken = false;
    }
};

namespace {

using State = PulsePlayback::State;

void onState(pa_stream *s, void *userdata) {
    auto *state = static_cast<State *>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
        state->broken = true;
        state->resolve(false);  // the server or the device went away mid-sentence
    }
    state->connection->signal();
}

void onDrained(pa_stream *, int success, void *userdata) {
    auto *state = static_cast<State *>(userdata);
    // The drain is over: dropped here so that resolve() does not cancel it.
    if (state->drain) {
        pa_operation_unref(state->drain);
        state->drain = nullptr;
    }
    state->resolve(success != 0);
}

// Blocking: a connected stream, or false.
bool open(State &state) {
    auto connection = PulseConnection::connect(QStringLiteral("Pellix"));
    if (!connection) return false;
    // Stored before the stream exists, since onState() signals through state.connection. After a
    // failure the caller clears up with close().
    state.connection = std::move(*connection);
    PulseConnection &conn = *state.connection;
    PulseConnection::Lock lock(conn);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, state.sampleRate, 1};
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "a11y");
    state.stream = pa_stream_new_with_proplist(conn.context(), "Voice reply", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!state.stream) return false;
    pa_stream_set_state_callback(state.stream, onState, &state);
    if (pa_stream_connect_playback(state.stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) return false;
    for (;;) {
        const pa_stream_state_t s = pa_stream_get_state(state.stream);
        if (s == PA_STREAM_READY) return true;
        if (!PA_STREAM_IS_GOOD(s)) return false;
        conn.wait();
    }
}

}  // namespace

PulsePlayback::PulsePlayback(quint32 sampleRate) : m_state(std::make_shared<State>()) { m_state->sampleRate = sampleRate; }

PulsePlayback::~PulsePlayback() {
    std::lock_guard lock(m_state->mutex);
    m_state->close();
}

QCoro::Task<bool> PulsePlayback::play(std::vector<qint16> samples) {
    // This copy of the pointer keeps the State alive across the suspensions, even when the
    // PulsePlayback is destroyed meanwhile.
    auto state = m_state;
    if (samples.empty()) co_return true;
    bool ready = false;
    {
        std::lock_guard lock(state->mutex);
        if (state->broken) state->close();
        ready = state->stream != nullptr;
    }
    if (!ready) {
        auto opening = async::onPool<bool>([state] {
            std::lock_guard lock(state->mutex);
            if (state->stream) return true;
            const bool ok = open(*state);
            if (!ok) state->close();
            return ok;
        });
        const bool opened = co_await std::move(opening);
        if (!opened) co_return false;
    }
    async::AsyncEvent done;
    {
        std::lock_guard lock(state->mutex);
        // Checked again, since the destructor may have closed the stream after the pool work
        // ended.
        if (!state->connection || !state->stream) co_return false;
        PulseConnection::Lock loopLock(*state->connection);
        if (state->broken) co_return false;
        state->resolve(false);
        state->pending = done;
        state->played = false;
        // The length is in bytes: 1000 samples make 2000. With no free callback, PulseAudio copies
        // the data during the call.
        pa_stream_write(state->stream, samples.data(), samples.size() * sizeof(qint16), nullptr, 0, PA_SEEK_RELATIVE);
        state->drain = pa_stream_drain(state->stream, onDrained, state.get());
        // Without a drain no callback would come, so the wait below is ended here.
        if (!state->drain) state->resolve(false);
    }
    co_await done.wait();
    std::lock_guard lock(state->mutex);
    if (!state->connection) co_return false;
    PulseConnection::Lock loopLock(*state->connection);
    co_return bool(state->played);
}

void PulsePlayback::flush() {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->connection || !m_state->stream) return;
    PulseConnection::Lock loopLock(*m_state->connection);
    if (pa_operation *op = pa_stream_flush(m_state->stream, nullptr, nullptr)) pa_operation_unref(op);
    // Also cancels the drain, so play() resumes with false.
    m_state->resolve(false);
}

}  // namespace pellix::audio
