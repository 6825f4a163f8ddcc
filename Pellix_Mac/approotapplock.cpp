#include "Pellix_Mac/approot.h"

#include "platform/appauthenticating.h"
#include "platform/clock.h"
#include "platform/defaults.h"

#include <QGuiApplication>

namespace pellix::app {

namespace {

// Where no authenticator was handed in: nobody can answer, so the lock cannot be turned on.
class NoAuthenticator final : public platform::AppAuthenticating {
public:
    platform::AppAuthAvailability availability() override { return platform::AppAuthAvailability::none; }
    QCoro::Task<platform::AppAuthResult> authenticate(QString, std::stop_token) override {
        co_return platform::AppAuthResult::unavailable;
    }
};

}  // namespace

void AppRoot::installAppLock(const Environment &environment) {
    // The published copy goes to the app-group suite, opened anew for each write off the UI thread.
    m_appLockWriter = std::make_shared<lock::AppLockSharedStateWriter>([] { return platform::makeAppGroupDefaults(); });
    std::shared_ptr<platform::AppAuthenticating> authenticator = environment.authenticator;
    if (!authenticator) authenticator = std::make_shared<NoAuthenticator>();
    m_appLock = lock::AppLockController::make(std::move(authenticator), lock::AppLockSettings(m_defaults),
                                              [clock = m_clock] { return clock->nowMs(); },
                                              lock::AppLockController::liveShared(m_appLockWriter));
    // Activation: the delay runs from the moment another application comes to the front (moving
    // between our own windows keeps the application active).
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, m_appLock.get(),
                         [lock = m_appLock.get()](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) lock->appBecameActive();
                             else lock->appResignedActive();
                         });
        if (app->applicationState() == Qt::ApplicationActive) m_appLock->appBecameActive();
    }
}

}  // namespace pellix::app
