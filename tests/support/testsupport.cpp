#include "support/testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace pellix::test {

bool runUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout.count()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

namespace detail {
void waitOrAbort(const bool &done, std::chrono::milliseconds limit) {
    if (!runUntil([&] { return done; }, limit)) qFatal("a test task did not finish in time");
}
}  // namespace detail

void spinFor(std::chrono::milliseconds d) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < d.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace pellix::test
