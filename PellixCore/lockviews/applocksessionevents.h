#pragma once

#include "lock/applockcontroller.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>

namespace pellix::lockviews {

// The desktop's sleep and screen events for the lock: logind's PrepareForSleep and our own
// session's Lock/Unlock on the system bus, the screen saver's ActiveChanged on the session bus.
// Going to sleep or a locked screen counts as leaving; waking counts as returning, but only while
// the application is in front (a prompt must not rise for an application that is not). Each
// signal is matched on its well-known name, so only the name's current owner is heard.
class AppLockSessionEvents final : public QObject {
    Q_OBJECT
public:
    struct Options {
        QDBusConnection systemBus = QDBusConnection::systemBus();
        QDBusConnection sessionBus = QDBusConnection::sessionBus();
        // XDG_SESSION_ID; empty: no session signals.
        QString sessionId;
        std::function<bool()> isApplicationActive;
    };
    AppLockSessionEvents(std::weak_ptr<lock::AppLockController> controller, Options options, QObject *parent = nullptr);

    // logind's object path of a session id (its bus-label escaping).
    static QString sessionPath(const QString &sessionId);

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
    void screenSaverActiveChanged(bool active);
    void sessionLocked();
    void sessionUnlocked();

private:
    void leave();
    void wake();

    std::weak_ptr<lock::AppLockController> m_controller;
    Options m_options;
};

}  // namespace pellix::lockviews
