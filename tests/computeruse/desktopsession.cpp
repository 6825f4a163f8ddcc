/*
 * Brings up a virtual X server and, if asked, the accessibility bus launcher, then starts test
 * programs on that display. The constructor works in steps and stops at the first failure with
 * m_error set and m_ok still false, so callers check ok() before anything else. It changes DISPLAY
 * and XDG_RUNTIME_DIR for the whole test process, which later children inherit. An App's lines
 * grow only while the event loop runs, which is why its waits go through runUntil.
 */
#include "desktopsession.h"

#include "support/testsupport.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <chrono>

namespace pellix::test {

using namespace std::chrono_literals;

DesktopSession::DesktopSession(Bus bus) {
    if (bus == Bus::accessibility && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        m_error = QStringLiteral("no private D-Bus session (run under dbus-run-session)");
        return;
    }
    // -displayfd picks a free display and writes its number to that descriptor (here, stdout).
    m_xvfb.setProgram(QStringLiteral("Xvfb"));
    m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    m_xvfb.start();
    // The wait also ends when Xvfb exits, so a failed start does not cost the full 10 s. The last
    // check then tells a printed number from an early exit.
    if (!m_xvfb.waitForStarted(5000) ||
        !runUntil([this] { return m_xvfb.canReadLine() || m_xvfb.state() != QProcess::Running; }, 10s) ||
        !m_xvfb.canReadLine()) {
        m_error = QStringLiteral("Xvfb did not start");
        return;
    }
    // Xvfb prints a bare number: "99\n" becomes ":99".
    m_display = QLatin1Char(':') + QString::fromUtf8(m_xvfb.readLine().trimmed());
    qputenv("DISPLAY", m_display.toUtf8());
    if (bus == Bus::none) {
        m_ok = true;
        return;
    }
    // The XDG base directory rules want the runtime folder accessible to its owner only.
    if (!m_runtime.isValid() || !QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        m_error = QStringLiteral("no private runtime folder");
        return;
    }
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    m_bus.setProgram(QStringLiteral("/usr/libexec/at-spi-bus-launcher"));
    m_bus.setArguments({QStringLiteral("--launch-immediately")});
    m_bus.start();
    if (!m_bus.waitForStarted(5000)) {
        m_error = QStringLiteral("at-spi-bus-launcher did not start");
        return;
    }
    // waitForStarted reports only that the program was launched. This pause catches a launcher
    // that exits right afterwards.
    spinFor(300ms);
    m_ok = m_bus.state() == QProcess::Running;
    if (!m_ok) m_error = QStringLiteral("at-spi-bus-launcher ended");
}

DesktopSession::~DesktopSession() {
    // The bus launcher goes before the X server it was started on. For a process that never
    // started the waits return at once.
    for (QProcess *p : {&m_bus, &m_xvfb}) {
        p->terminate();
        if (!p->waitForFinished(3000)) p->kill();
        p->waitForFinished(3000);
    }
}

std::unique_ptr<DesktopSession::App> DesktopSession::startApp(const QString &program, const QStringList &arguments) {
    auto app = std::make_unique<App>();
    app->process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    app->process->setProcessEnvironment(env);
    app->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The lambda keeps a plain pointer because the unique_ptr is moved to the caller, while the
    // App itself stays at the same address.
    App *raw = app.get();
    QObject::connect(raw->process.get(), &QProcess::readyReadStandardOutput, [raw] {
        while (raw->process->canReadLine()) raw->lines << QString::fromUtf8(raw->process->readLine()).trimmed();
    });
    app->process->start(program, arguments);
    // The program must announce itself with a line such as "window 4194310"; without it the App is
    // dropped and the caller gets null. The number starts after the seven characters of "window ".
    if (!app->process->waitForStarted(5000) || !app->waitForPrefix(QStringLiteral("window "))) return nullptr;
    for (const QString &l : app->lines)
        if (l.startsWith(QStringLiteral("window "))) app->window = l.mid(7).toUInt();
    return app;
}

// Looks through all lines kept so far, so a matching line printed before the call counts as well.
bool DesktopSession::App::waitForLine(const QString &line, int ms) {
    return runUntil([&] { return lines.contains(line); }, std::chrono::milliseconds(ms));
}

bool DesktopSession::App::waitForPrefix(const QString &prefix, int ms) {
    return runUntil([&] {
        for (const QString &l : lines)
            if (l.startsWith(prefix)) return true;
        return false;
    }, std::chrono::milliseconds(ms));
}

}  // namespace pellix::test
