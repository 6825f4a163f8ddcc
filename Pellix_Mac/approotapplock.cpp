#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "chatviews/policycopy.h"
#include "lockviews/applockscreenmodel.h"
#include "lockviews/applocksessionevents.h"
#include "lockviews/applocksettingsmodel.h"
#include "platform/appauthenticating.h"
#include "platform/pamauthenticator.h"
#include "platform/polkitauthenticator.h"
#include "platform/clock.h"
#include "platform/defaults.h"

#include <QGuiApplication>

#include <utility>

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
    auto pam = std::dynamic_pointer_cast<platform::PamAuthenticator>(authenticator);
    if (auto local = std::dynamic_pointer_cast<platform::LocalAuthenticator>(authenticator))
        pam = std::dynamic_pointer_cast<platform::PamAuthenticator>(local->pam());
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
    // Sleep, the screen saver and our own session's lock count as leaving and returning.
    lockviews::AppLockSessionEvents::Options events;
    events.sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    events.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    new lockviews::AppLockSessionEvents(m_appLock, std::move(events), this);
    // Hand-offs that came while locked (a voice request, links) are taken up once the lock lets go.
    QObject::connect(m_appLock.get(), &lock::AppLockController::stateChanged, this,
                     [this, wasLocked = m_appLock->isLocked()]() mutable {
                         const bool locked = m_appLock->isLocked();
                         if (wasLocked && !locked) {
                             if (m_mainWindow) m_mainWindow->handleVoiceConversationRequest();
                             for (const QUrl &link : std::exchange(m_linksHeldByLock, {})) handleIncomingURL(link);
                         }
                         wasLocked = locked;
                     });
    // The screens' model; with PAM asking, its conversation is shown in the lock screen.
    auto screen = lockviews::AppLockScreenModel::make(m_appLock);
    if (pam) pam->setConversation(std::weak_ptr<platform::AuthConversation>(screen));
    lockviews::AppLockScreenModel *conversation = pam ? screen.get() : nullptr;
    m_appLockScreen = std::move(screen);
    // Turning the lock on or off asks in the same conversation, shown by the section in a sheet.
    m_appLockSettings = new lockviews::AppLockSettingsModel(
        m_appLock, chatviews::PolicyCopy::appLockFooter(chatviews::PolicyCopy::Platform::mac),
        conversation, this);
}

QObject *AppRoot::appLockScreenObject() const { return m_appLockScreen.get(); }

}  // namespace pellix::app
