#pragma once

#include <QObject>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>

namespace pellix::async {

// The object whose thread's event loop runs work posted "to this thread". The main thread uses
// the application object; any other thread with an event loop gets one of its own.
QObject *currentThreadContext();

// Runs fn on a later turn of context's event loop. Posts from one thread keep their order.
void postTo(QObject *context, std::function<void()> fn);

// The FIFO that deferred saves and task starts share.
void postToMain(std::function<void()> fn);

bool isMainThread();

namespace detail {

// A suspended coroutine and the thread it resumes on. `live` is cleared when the awaiter that
// suspended it is destroyed, so a resume posted earlier never touches a dead frame.
struct Suspension {
    std::coroutine_handle<> handle;
    QObject *context = nullptr;
    std::shared_ptr<std::atomic<bool>> live;

    static Suspension capture(std::coroutine_handle<> h);
    void resumeLater() const;  // posted to the suspending thread, never inline
    void invalidate() const;
};

}  // namespace detail
}  // namespace pellix::async
