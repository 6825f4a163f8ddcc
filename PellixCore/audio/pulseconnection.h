#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <memory>

struct pa_threaded_mainloop;
struct pa_context;

namespace pellix::audio {

// One connection to the sound server (PulseAudio, or PipeWire through pipewire-pulse) on a
// threaded main loop of its own. Its callbacks run on the loop's thread; everything else takes
// the loop's lock first. Never destroyed on the loop's own thread.
class PulseConnection {
public:
    // Blocks until the server accepts or refuses; never starts a server of its own. The server
    // is the one PULSE_SERVER names, else the session's.
    static std::expected<std::unique_ptr<PulseConnection>, QString> connect(const QString &clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }
    // The name of the default source when the server has one that exists; empty otherwise.
    // Blocking; takes the lock itself.
    QByteArray defaultSource() const;
    // The server's last error, as text.
    QString lastError() const;
    // Wakes a thread blocked in wait() (from a callback on the loop's thread).
    void signal() const;
    // With the lock held: releases it until signal() is called.
    void wait() const;

    class Lock {
    public:
        explicit Lock(const PulseConnection &c);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

private:
    PulseConnection() = default;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_started = false;
};

}  // namespace pellix::audio
