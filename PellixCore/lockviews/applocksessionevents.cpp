/*
 * Listens on D-Bus for sleep, session lock and screen saver signals and reports them to the lock
 * controller as the application leaving or returning. The constructor makes the subscriptions, and
 * each slot ends in leave() or wake(). Leaving is passed on unconditionally, while returning can
 * be held back by the options' activity check. The controller is held weakly, so signals that
 * arrive after it is gone do nothing.
 */
#include "lockviews/applocksessionevents.h"

namespace pellix::lockviews {

AppLockSessionEvents::AppLockSessionEvents(std::weak_ptr<lock::AppLockController> controller, Options options,
                                           QObject *parent)
    : QObject(parent), m_controller(std::move(controller)), m_options(std::move(options)) {
    const QString login1 = QStringLiteral("org.freedesktop.login1");
    m_options.systemBus.connect(login1, QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                this, SLOT(prepareForSleep(bool)));
    // Lock and Unlock are sent on the session's own object, so without an id there is no path to
    // subscribe to; sleep and the screen savers still work.
    if (!m_options.sessionId.isEmpty()) {
        const QString path = sessionPath(m_options.sessionId);
        const QString session = QStringLiteral("org.freedesktop.login1.Session");
        m_options.systemBus.connect(login1, path, session, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
        m_options.systemBus.connect(login1, path, session, QStringLiteral("Unlock"), this, SLOT(sessionUnlocked()));
    }
    m_options.sessionBus.connect(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                 QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                                 SLOT(screenSaverActiveChanged(bool)));
    // Both screen saver names lead to the same slot, so a desktop that announces on both reports
    // one change twice.
    m_options.sessionBus.connect(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                                 QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                                 SLOT(screenSaverActiveChanged(bool)));
}

// Examples: "c1" stays "c1", "2" becomes "_32" and "a-b" becomes "a_2db". An unescaped id would
// name a different object, and its signals would not arrive.
QString AppLockSessionEvents::sessionPath(const QString &sessionId) {
    // Every byte but [A-Za-z0-9] (and a leading digit) becomes _ and two hex digits.
    QString label;
    const QByteArray bytes = sessionId.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (alpha || (digit && i > 0)) label += QLatin1Char(c);
        else label += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
    }
    // A D-Bus path may not end in an empty element, so an empty id is written as a lone
    // underscore.
    if (label.isEmpty()) label = QStringLiteral("_");
    return QStringLiteral("/org/freedesktop/login1/session/") + label;
}

// The signal carries true before the system sleeps and false after it resumes.
void AppLockSessionEvents::prepareForSleep(bool sleeping) {
    if (sleeping) leave();
    else wake();
}

void AppLockSessionEvents::screenSaverActiveChanged(bool active) {
    if (active) leave();
    else wake();
}

void AppLockSessionEvents::sessionLocked() { leave(); }
void AppLockSessionEvents::sessionUnlocked() { wake(); }

void AppLockSessionEvents::leave() {
    if (auto c = m_controller.lock()) c->appResignedActive();
}

void AppLockSessionEvents::wake() {
    auto c = m_controller.lock();
    if (!c) return;
    // Waking or unlocking the session does not mean the application is in front, so its own answer
    // decides. With no check supplied every wake is passed on.
    if (m_options.isApplicationActive && !m_options.isApplicationActive()) return;
    c->appBecameActive();
}

}  // namespace pellix::lockviews
