#include "support/testsupport.h"

#include "support/dataroot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>

namespace pellix::test {

namespace {
class FreshDataRootPerTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override { m_root.startFresh(); }

private:
    DataRoot m_root;
};
}  // namespace

DecimalCommaLocale::DecimalCommaLocale() {
    if (const char *current = std::setlocale(LC_ALL, nullptr)) m_previous = current;
    m_ok = std::setlocale(LC_ALL, name) != nullptr && decimalPointIsComma();
}

DecimalCommaLocale::~DecimalCommaLocale() { std::setlocale(LC_ALL, m_previous.empty() ? "C" : m_previous.c_str()); }

bool decimalPointIsComma() {
    const lconv *conv = std::localeconv();
    return conv && conv->decimal_point && std::string(conv->decimal_point) == ",";
}

bool setUpTestProcess() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDataRootPerTest);
    if (qEnvironmentVariableIsSet("PELLIX_EXPECT_DECIMAL_COMMA") && !decimalPointIsComma()) {
        std::fprintf(stderr, "the locale %s is missing: run scripts/bootstrap.sh\n", DecimalCommaLocale::name);
        return false;
    }
    return true;
}

namespace {
// Sleeps in the event loop until something arrives. The tick bounds the wait for a predicate that
// another thread flips without posting anything; the loop never spins, so a bench beside it
// measures the product and not a busy main thread.
void waitForEvents(QElapsedTimer &elapsed, qint64 limitMs) {
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(int(std::clamp<qint64>(limitMs - elapsed.elapsed(), 0, 2)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Then whatever that woke, as a burst (for up to 10 ms), before the caller looks again.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
}  // namespace

bool runUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout.count()) return pred();
        waitForEvents(t, timeout.count() + 1);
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
    while (t.elapsed() < d.count()) waitForEvents(t, d.count());
}

std::chrono::milliseconds untilTestTimeout() {
    constexpr qint64 givenMs = 600'000;
    constexpr qint64 marginMs = 60'000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const qint64 started = info ? qint64(info->result()->start_timestamp()) : now;
    // Past the budget: still a short wait, so a last look is taken rather than none.
    return std::chrono::milliseconds(std::max<qint64>(started + givenMs - marginMs - now, 1000));
}

}  // namespace pellix::test
