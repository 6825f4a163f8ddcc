#include "audio/microphoneaudiosource.h"

#include "async/poolwork.h"
#include "audio/pulseconnection.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace pellix::audio {

using voice::AudioFrame;
using voice::InterruptionCause;
using voice::VoiceSystemEvent;

MicrophoneError MicrophoneError::denied() {
    return MicrophoneError(Kind::denied,
                           QStringLiteral("Microphone access is off. Turn it on in Settings > Privacy & Security > Microphone."));
}

namespace {

// One running capture. Its callbacks run on the connection's thread and touch only this.
struct Capture {
    std::unique_ptr<PulseConnection> connection;
    pa_stream *stream = nullptr;
    async::AsyncSender<AudioFrame> frames;
    async::AsyncSender<VoiceSystemEvent> events;
    std::atomic<bool> closing{false};
    std::atomic<bool> lost{false};
    bool ready = false;
    QByteArray defaultSource;  // the connection's thread, or under its lock
    std::vector<float> pending;

    ~Capture() { close(); }

    void close() {
        if (closing.exchange(true)) return;
        if (connection) {
            {
                PulseConnection::Lock lock(*connection);
                pa_context_set_subscribe_callback(connection->context(), nullptr, nullptr);
                if (stream) {
                    pa_stream_set_state_callback(stream, nullptr, nullptr);
                    pa_stream_set_read_callback(stream, nullptr, nullptr);
                    pa_stream_set_moved_callback(stream, nullptr, nullptr);
                    pa_stream_set_event_callback(stream, nullptr, nullptr);
                    pa_stream_disconnect(stream);
                    pa_stream_unref(stream);
                    stream = nullptr;
                }
            }
            connection.reset();
        }
        if (frames) frames.finish();
    }

    void report(const VoiceSystemEvent &event) {
        if (!closing.load()) events.send(event);
    }
    void reportLost() {
        if (!lost.exchange(true)) report(VoiceSystemEvent::interruptionBegan(InterruptionCause::routeLost));
    }
};

void onStreamState(pa_stream *s, void *userdata) {
    auto *c = static_cast<Capture *>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) c->ready = true;
    if (state == PA_STREAM_FAILED && c->ready) c->reportLost();
    c->connection->signal();
}

void onRead(pa_stream *s, size_t, void *userdata) {
    auto *c = static_cast<Capture *>(userdata);
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        if (data) {  // no data with a length is a hole: nothing to hear there
            const size_t count = bytes / sizeof(float);
            const size_t at = c->pending.size();
            c->pending.resize(at + count);
            std::memcpy(c->pending.data() + at, data, count * sizeof(float));
        }
        pa_stream_drop(s);
    }
    const size_t n = MicrophoneAudioSource::samplesPerFrame;
    size_t used = 0;
    for (; used + n <= c->pending.size(); used += n)
        c->frames.sendKeepingNewest(AudioFrame(c->pending.begin() + qsizetype(used), c->pending.begin() + qsizetype(used + n)),
                                    MicrophoneAudioSource::framesKept);
    c->pending.erase(c->pending.begin(), c->pending.begin() + qsizetype(used));
}

void onMoved(pa_stream *, void *userdata) {
    static_cast<Capture *>(userdata)->report(VoiceSystemEvent::configurationChanged());
}

void onStreamEvent(pa_stream *, const char *name, pa_proplist *, void *userdata) {
    auto *c = static_cast<Capture *>(userdata);
    if (std::strcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0)
        c->report(VoiceSystemEvent::interruptionBegan(InterruptionCause::systemTransient));
    else if (std::strcmp(name, PA_STREAM_EVENT_REQUEST_UNCORK) == 0)
        c->report(VoiceSystemEvent::interruptionEnded(InterruptionCause::systemTransient, true));
}

// A change of the default source that did not move our stream (a move reports itself).
void onServerInfo(pa_context *, const pa_server_info *info, void *userdata) {
    auto *c = static_cast<Capture *>(userdata);
    if (!info || c->closing.load() || c->lost.load()) return;  // a lost stream has no route to change
    const QByteArray name = info->default_source_name ? QByteArray(info->default_source_name) : QByteArray();
    if (name == c->defaultSource) return;
    c->defaultSource = name;
    const char *device = c->stream ? pa_stream_get_device_name(c->stream) : nullptr;
    if (!device || name != device) c->report(VoiceSystemEvent::configurationChanged());
}

void onSubscription(pa_context *ctx, pa_subscription_event_type_t type, uint32_t, void *userdata) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (pa_operation *op = pa_context_get_server_info(ctx, onServerInfo, userdata)) pa_operation_unref(op);
}

struct Opened {
    std::shared_ptr<Capture> capture;
    async::AsyncStream<AudioFrame> frames;
    std::optional<MicrophoneError> error;
};

// Blocking: connects, checks there is a source, and starts the record stream.
Opened open(async::AsyncSender<VoiceSystemEvent> events) {
    Opened out;
    auto connection = PulseConnection::connect(QStringLiteral("Pellix"));
    if (!connection) {
        out.error = MicrophoneError::unavailable(MicrophoneError::couldNotStartPrefix + connection.error());
        return out;
    }
    auto capture = std::make_shared<Capture>();
    capture->connection = std::move(*connection);
    capture->events = std::move(events);
    auto [sender, stream] = async::AsyncChannel<AudioFrame>::make();
    capture->frames = sender;
    PulseConnection &conn = *capture->connection;
    pa_context *ctx = conn.context();
    const QByteArray defaultSource = conn.defaultSource();
    {
        PulseConnection::Lock lock(conn);
        if (defaultSource.isEmpty()) {
            out.error = MicrophoneError::unavailable(MicrophoneError::noMicrophone);
        } else {
            capture->defaultSource = defaultSource;
            const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
            pa_proplist *props = pa_proplist_new();
            pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Voice conversation");
            // Answered by an echo-cancel filter where the server has one; ignored elsewhere.
            pa_proplist_sets(props, PA_PROP_FILTER_WANT, "echo-cancel");
            capture->stream = pa_stream_new_with_proplist(ctx, "Voice capture", &spec, nullptr, props);
            pa_proplist_free(props);
            if (!capture->stream) {
                out.error = MicrophoneError::unavailable(MicrophoneError::unsupportedFormat);
            } else {
                Capture *c = capture.get();
                pa_stream_set_state_callback(c->stream, onStreamState, c);
                pa_stream_set_read_callback(c->stream, onRead, c);
                pa_stream_set_moved_callback(c->stream, onMoved, c);
                pa_stream_set_event_callback(c->stream, onStreamEvent, c);
                pa_buffer_attr attr;
                attr.maxlength = uint32_t(-1);
                attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
                attr.fragsize = uint32_t(MicrophoneAudioSource::samplesPerFrame * sizeof(float));
                if (pa_stream_connect_record(c->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
                    out.error = MicrophoneError::unavailable(MicrophoneError::couldNotStartPrefix + conn.lastError());
                } else {
                    for (;;) {
                        const pa_stream_state_t state = pa_stream_get_state(c->stream);
                        if (state == PA_STREAM_READY) break;
                        if (!PA_STREAM_IS_GOOD(state)) {
                            out.error =
                                MicrophoneError::unavailable(MicrophoneError::couldNotStartPrefix + conn.lastError());
                            break;
                        }
                        conn.wait();
                    }
                }
                if (!out.error) {
                    pa_context_set_subscribe_callback(ctx, onSubscription, c);
                    if (pa_operation *op = pa_context_subscribe(ctx, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
                        pa_operation_unref(op);
                }
            }
        }
    }
    if (out.error) {
        capture->close();
        return out;
    }
    out.capture = std::move(capture);
    out.frames = std::move(stream);
    return out;
}

}  // namespace

struct MicrophoneAudioSource::Shared {
    std::mutex mutex;
    quint64 generation = 0;
    std::shared_ptr<Capture> capture;
    async::AsyncSender<VoiceSystemEvent> events;

    // Takes the running capture, if any, and makes every start() under way stale.
    std::shared_ptr<Capture> takeCapture() {
        std::lock_guard lock(mutex);
        ++generation;
        return std::exchange(capture, nullptr);
    }
};

MicrophoneAudioSource::MicrophoneAudioSource() : m_shared(std::make_shared<Shared>()) {
    auto [sender, stream] = async::AsyncChannel<VoiceSystemEvent>::make();
    m_shared->events = std::move(sender);
    m_eventStream = std::move(stream);
}

MicrophoneAudioSource::~MicrophoneAudioSource() { stop(); }

void MicrophoneAudioSource::stop() {
    if (auto capture = m_shared->takeCapture()) capture->close();
}

QCoro::Task<async::AsyncStream<AudioFrame>> MicrophoneAudioSource::start() {
    // Only the shared state is held across the wait: the source may go meanwhile.
    auto shared = m_shared;
    auto running = shared->takeCapture();
    if (running) running->close();  // the earlier frame stream ends first
    quint64 generation = 0;
    {
        std::lock_guard lock(shared->mutex);
        generation = shared->generation;
    }
    auto events = shared->events;
    auto opening = async::onPool<Opened>([events] { return open(events); });
    Opened opened = co_await std::move(opening);
    if (opened.error) throw *opened.error;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->generation == generation) {
            shared->capture = opened.capture;
            co_return std::move(opened.frames);
        }
    }
    // Stopped (or started again) while this one was opening: close it at once.
    opened.capture->close();
    co_return std::move(opened.frames);
}

}  // namespace pellix::audio
