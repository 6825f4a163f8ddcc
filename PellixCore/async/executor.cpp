#include "async/executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace pellix::async {

namespace {
// A thread's own mailbox, closed when the thread ends; suspensions taken on it keep it alive.
struct ThreadMailbox {
    std::shared_ptr<Mailbox> mailbox;
    ~ThreadMailbox() {
        if (mailbox) mailbox->close();
    }
};
thread_local ThreadMailbox tlsMailbox;
std::mutex mainMailboxMutex;
Mailbox *mainMailbox = nullptr;

std::shared_ptr<Mailbox> currentThreadMailbox() {
    if (isMainThread()) return std::shared_ptr<Mailbox>(std::shared_ptr<Mailbox>(), mainThreadContext());
    if (!tlsMailbox.mailbox) tlsMailbox.mailbox = std::make_shared<Mailbox>();
    return tlsMailbox.mailbox;
}
}  // namespace

void Mailbox::post(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_queue.push_back(std::move(fn));
        schedule = !std::exchange(m_scheduled, true);
    }
    if (schedule) QMetaObject::invokeMethod(this, &Mailbox::drain, Qt::QueuedConnection);
}

void Mailbox::close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_queue);
}

void Mailbox::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_queue);
        m_scheduled = false;
    }
    for (auto &fn : batch) fn();
}

Mailbox *mainThreadContext() {
    std::lock_guard lock(mainMailboxMutex);
    if (!mainMailbox) {
        auto *app = QCoreApplication::instance();
        Q_ASSERT_X(app, "mainThreadContext", "needs an application object");
        // Never destroyed: work finishing on another thread after the application object is
        // gone (a transfer ending at exit) still posts here, and must find a live object. What
        // it posts then never runs, which is right for a process that is ending.
        mainMailbox = new Mailbox();
        mainMailbox->moveToThread(app->thread());
    }
    return mainMailbox;
}

Mailbox *currentThreadContext() { return currentThreadMailbox().get(); }

void postToMain(std::function<void()> fn) { mainThreadContext()->post(std::move(fn)); }

void postTo(QObject *context, std::function<void()> fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

bool isMainThread() {
    auto *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

namespace detail {

Suspension Suspension::capture(std::coroutine_handle<> h) {
    return Suspension{h, currentThreadMailbox(), std::make_shared<std::atomic<bool>>(true)};
}

void Suspension::resumeLater() const {
    context->post([h = handle, live = live] {
        if (live->load()) h.resume();
    });
}

void Suspension::invalidate() const {
    if (live) live->store(false);
}

}  // namespace detail
}  // namespace pellix::async
