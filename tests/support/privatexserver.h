// An X server of the test's own (Xvfb), ended with the test.
#pragma once

#include "support/testsupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

namespace pellix::test {

class PrivateXServer {
public:
    // Starts it; its display (":N"), empty when none could start. A display number of this
    // process's own, far above the ones servers started beside it take first: one of those
    // ending unlinks its socket by number, and could take this one's. It does not reset as its
    // last client leaves: a client that connects while it resets is refused.
    QString start() {
        for (int n = 300 + int(QCoreApplication::applicationPid() % 500), tries = 0; tries < 20; ++n, ++tries) {
            m_process.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                     QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
            if (!m_process.waitForStarted(5000)) return {};
            (void)runUntil([&] { return m_process.canReadLine() || m_process.state() != QProcess::Running; }, std::chrono::seconds(10));
            if (m_process.canReadLine()) return m_display = u':' + QString::fromUtf8(m_process.readLine().trimmed());
            m_process.waitForFinished(5000);  // that number is taken: the next one
        }
        return {};
    }
    QString display() const { return m_display; }
    // Ends it, and waits for its end; true once it has ended.
    bool stop() {
        if (m_process.state() == QProcess::NotRunning) return true;
        m_process.terminate();
        return m_process.waitForFinished(5000);
    }
    ~PrivateXServer() { stop(); }

private:
    QProcess m_process;
    QString m_display;
};

}  // namespace pellix::test
