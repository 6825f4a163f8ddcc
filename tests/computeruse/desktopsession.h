#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace pellix::test {

// A private X server (Xvfb) and accessibility bus for tests that drive real applications.
// The test binary runs inside its own D-Bus session (dbus-run-session), so nothing reaches the
// user's desktop.
class DesktopSession {
public:
    enum class Bus { accessibility, none };
    explicit DesktopSession(Bus bus = Bus::accessibility);
    ~DesktopSession();
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString display() const { return m_display; }

    // A program started on the private display with accessibility on; its standard output is
    // kept line by line.
    struct App {
        std::unique_ptr<QProcess> process;
        QStringList lines;
        quint32 window = 0;
        bool waitForLine(const QString &line, int ms = 10'000);
        bool waitForPrefix(const QString &prefix, int ms = 10'000);
    };
    std::unique_ptr<App> startApp(const QString &program, const QStringList &arguments = {});

private:
    QTemporaryDir m_runtime;  // the bus launcher's sockets, never in the user's folders
    QProcess m_xvfb, m_bus;
    QString m_display, m_error;
    bool m_ok = false;
};

}  // namespace pellix::test
