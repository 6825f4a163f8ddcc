#include "support/testsupport.h"

#include "support/dataroot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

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
