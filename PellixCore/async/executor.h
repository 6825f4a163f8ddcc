#pragma once

#include <QObject>

#include <atomic>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pellix::async {

// The queue of work posted to one thread. Work is handed over under our own lock (so thread
// sanitizers see the hand-over) and run in posting order on a later turn of that thread's
// event loop; work posted while a batch runs waits for the next turn.
class Mailbox : public QObject {
    Q_OBJECT
public:
    void post(std::function<void()> fn);
    // Its thread has ended: what is posted later is dropped, never run.
    void close();

private:
    void drain();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_scheduled = false;
    bool m_closed = false;
};

// The mailbox of the calling thread (which must run an event loop).
Mailbox *currentThreadContext();
Mailbox *mainThreadContext();

// Runs fn on a later turn of the main loop. Posts from one thread keep their order; saves and
// task starts share this one FIFO.
void postToMain(std::function<void()> fn);

// Runs fn on a later turn of context's thread (any QObject), through Qt's queued call.
void postTo(QObject *context, std::function<void()> fn);

bool isMainThread();

namespace detail {

// A suspended coroutine and the thread it resumes on. `live` is cleared when the awaiter that
// suspended it is destroyed, so a resume posted earlier never touches a dead frame. The mailbox
// is shared: work finishing after the suspending thread ended still finds it, closed.
struct Suspension {
    std::coroutine_handle<> handle;
    std::shared_ptr<Mailbox> context;
    std::shared_ptr<std::atomic<bool>> live;

    static Suspension capture(std::coroutine_handle<> h);
    void resumeLater() const;  // posted to the suspending thread, never inline
    void invalidate() const;
};

}  // namespace detail
}  // namespace pellix::async
