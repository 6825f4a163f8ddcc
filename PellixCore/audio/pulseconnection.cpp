/*
 * Runs a PulseAudio context on a main loop thread and turns the library's callbacks into blocking
 * calls. A caller takes the loop's lock, starts a request and sleeps in wait(); the callback on
 * the loop's thread records its result and calls signal(), and the caller checks again. Teardown
 * has a fixed order: disconnect under the lock, stop the thread without it, then free.
 */
#include "audio/pulseconnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>

namespace pellix::audio {

namespace {

struct Lookup {
    const PulseConnection *connection;
    bool done = false;
    QByteArray defaultSource;
    bool sourceFound = false;
};

void onServerInfo(pa_context *, const pa_server_info *info, void *userdata) {
    auto *l = static_cast<Lookup *>(userdata);
    if (info && info->default_source_name) l->defaultSource = info->default_source_name;
    l->done = true;
    l->connection->signal();
}

void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata) {
    auto *l = static_cast<Lookup *>(userdata);
    // Called for a match and once more at the end, where info is null and eol is positive, or
    // negative on an error. An unknown name therefore leaves sourceFound false.
    if (info) l->sourceFound = true;
    if (eol != 0) {
        l->done = true;
        l->connection->signal();
    }
}

// With the lock held: waits for op to end.
void runToEnd(Lookup &lookup, pa_operation *op) {
    if (!op) return;
    // Reset here so that one Lookup can serve two requests in turn. The state check below ends the
    // wait when the request is cancelled without its callback, as on a lost connection.
    lookup.done = false;
    while (!lookup.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) lookup.connection->wait();
    pa_operation_unref(op);
}

void onContextState(pa_context *, void *userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}
}  // namespace

std::expected<std::unique_ptr<PulseConnection>, QString> PulseConnection::connect(const QString &clientName) {
    std::unique_ptr<PulseConnection> c(new PulseConnection);
    c->m_loop = pa_threaded_mainloop_new();
    if (!c->m_loop) return std::unexpected(QStringLiteral("out of memory"));
    c->m_context = pa_context_new(pa_threaded_mainloop_get_api(c->m_loop), clientName.toUtf8().constData());
    if (!c->m_context) return std::unexpected(QStringLiteral("out of memory"));
    pa_context_set_state_callback(c->m_context, onContextState, c->m_loop);
    if (pa_threaded_mainloop_start(c->m_loop) < 0) return std::unexpected(QStringLiteral("no sound server thread"));
    c->m_started = true;

    // Declared after c, so an early return unlocks the loop before c is destroyed; the destructor
    // stops the thread, which would hang with the lock still held.
    Lock lock(*c);
    if (pa_context_connect(c->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(c->lastError());
    // wait() also wakes for states in between, such as authorising, so the state is read afresh
    // each time.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c->m_context);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(c->lastError());
        c->wait();
    }
    return c;
}

PulseConnection::~PulseConnection() {
    if (m_context && m_started) {
        Lock lock(*this);
        // Cleared first, so that the disconnect does not call onContextState() again.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
    }
    // The loop's thread ends before the context goes, so no callback sees it half freed.
    if (m_started) pa_threaded_mainloop_stop(m_loop);
    if (m_context) pa_context_unref(m_context);
    if (m_loop) pa_threaded_mainloop_free(m_loop);
}

QString PulseConnection::lastError() const {
    return QString::fromUtf8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN));
}

QByteArray PulseConnection::defaultSource() const {
    Lock lock(*this);
    Lookup lookup{this};
    runToEnd(lookup, pa_context_get_server_info(m_context, onServerInfo, &lookup));
    if (lookup.defaultSource.isEmpty()) return {};
    runToEnd(lookup, pa_context_get_source_info_by_name(m_context, lookup.defaultSource.constData(), onSource, &lookup));
    return lookup.sourceFound ? lookup.defaultSource : QByteArray();
}

void PulseConnection::signal() const { pa_threaded_mainloop_signal(m_loop, 0); }
void PulseConnection::wait() const { pa_threaded_mainloop_wait(m_loop); }

PulseConnection::Lock::Lock(const PulseConnection &c) : m_loop(c.m_loop) { pa_threaded_mainloop_lock(m_loop); }
PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(m_loop); }

}  // namespace pellix::audio
