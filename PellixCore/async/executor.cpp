#include "async/executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace pellix::async {

namespace {
thread_local std::unique_ptr<QObject> tlsContext;
}

QObject *currentThreadContext() {
    auto *app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) return app;
    if (!tlsContext) tlsContext = std::make_unique<QObject>();
    return tlsContext.get();
}

void postTo(QObject *context, std::function<void()> fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void postToMain(std::function<void()> fn) {
    auto *app = QCoreApplication::instance();
    Q_ASSERT_X(app, "postToMain", "needs an application object");
    postTo(app, std::move(fn));
}

bool isMainThread() {
    auto *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

namespace detail {

Suspension Suspension::capture(std::coroutine_handle<> h) {
    return Suspension{h, currentThreadContext(), std::make_shared<std::atomic<bool>>(true)};
}

void Suspension::resumeLater() const {
    postTo(context, [h = handle, live = live] {
        if (live->load()) h.resume();
    });
}

void Suspension::invalidate() const {
    if (live) live->store(false);
}

}  // namespace detail
}  // namespace pellix::async
