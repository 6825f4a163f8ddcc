#include "support/testsupport.h"

#include "support/dataroot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace pellix::test {

namespace {
class FreshDataRootPerTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override { m_root.startFresh(); }

private:
    DataRoot m_root;
};
}  // namespace

void installPrivateDataRoots() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDataRootPerTest);
}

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
