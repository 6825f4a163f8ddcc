#pragma once

#include "async/asyncevent.h"
#include "lock/applockpolicy.h"
#include "lock/applocksharedstate.h"
#include "platform/appauthenticating.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::lock {

using platform::AppAuthAvailability;
using platform::AppAuthenticating;
using platform::AppAuthResult;

// The application's one lock: owns the policy and the settings, follows activation, asks the
// owner to authenticate and publishes the shared state whenever it changes. UI thread only.
class AppLockController : public QObject, public std::enable_shared_from_this<AppLockController> {
    Q_OBJECT
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY stateChanged)
    Q_PROPERTY(bool isCovered READ isCovered NOTIFY stateChanged)
    Q_PROPERTY(QString lastResult READ lastResultText NOTIFY stateChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY stateChanged)
    Q_PROPERTY(QString methodName READ methodName NOTIFY stateChanged)
    Q_PROPERTY(bool isAvailable READ isAvailable NOTIFY stateChanged)
    Q_PROPERTY(qint64 unlockRequest READ unlockRequest NOTIFY stateChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY stateChanged)
    Q_PROPERTY(qint64 delaySeconds READ delaySeconds NOTIFY stateChanged)
    Q_PROPERTY(bool privacyBlur READ privacyBlur NOTIFY stateChanged)

public:
    enum class ScenePhase { active, inactive, background };
    using Publish = std::function<void(const AppLockSharedState &)>;
    using Now = std::function<Instant()>;

    ~AppLockController() override;
    static std::shared_ptr<AppLockController> make(std::shared_ptr<AppAuthenticating> authenticator,
                                                   AppLockSettings settings, Now now, Publish publishShared);
    // The application's publisher: the writer's suite, then both widget kinds' reload.
    static Publish liveShared(std::shared_ptr<AppLockSharedStateWriter> writer);

    bool isLocked() const { return m_isLocked; }
    bool isCovered() const { return m_isCovered; }
    std::optional<AppAuthResult> lastResult() const { return m_lastResult; }
    QString lastResultText() const;
    bool isAuthenticating() const { return m_isAuthenticating; }
    AppAuthAvailability availability() const { return m_availability; }
    QString methodName() const { return platform::methodName(m_availability); }
    bool isAvailable() const { return platform::isAvailable(m_availability); }
    qint64 unlockRequest() const { return m_unlockRequest; }
    bool isEnabled() const { return m_isEnabled; }
    bool isAppActive() const { return m_isAppActive; }
    AppLockPolicy::Delay delay() const { return m_policy.delay(); }
    qint64 delaySeconds() const { return AppLockPolicy::rawValue(m_policy.delay()); }
    bool privacyBlur() const { return m_settings.privacyBlur(); }
    const AppLockSettings &settings() const { return m_settings; }
    bool isContentLocked(Instant at) const { return m_policy.isContentLocked(at); }
    bool isContentLockedNow() const { return m_policy.isContentLocked(m_now()); }
    // The state as last published (what the widgets were told).
    AppLockSharedState sharedState() const;

    void scenePhaseChanged(ScenePhase phase);
    void appBecameActive();
    void appResignedActive();
    void appLeftForeground();
    // `automatic`: the lock screen asks on its own, not from a tap.
    QCoro::Task<AppAuthResult> unlock(bool automatic);
    void lockNow();
    QCoro::Task<bool> enable();
    QCoro::Task<bool> disableAfterAuthenticating();
    void disable();
    void setDelay(AppLockPolicy::Delay delay);
    void setPrivacyBlur(bool on);

    static inline const QString unlockReason = QStringLiteral("Unlock Pellix");
    static inline const QString enableReason = QStringLiteral("Turn on app lock for Pellix");
    static inline const QString disableReason = QStringLiteral("Turn off app lock for Pellix");

Q_SIGNALS:
    void stateChanged();

private:
    struct Prompt {
        async::AsyncEvent done;
        AppAuthResult result = AppAuthResult::cancelled;
    };
    class Change;

    AppLockController(std::shared_ptr<AppAuthenticating> authenticator, AppLockSettings settings, Now now,
                      Publish publishShared);
    void publish();
    // One prompt at a time: waits for a running one, then asks.
    static QCoro::Task<std::optional<AppAuthResult>> ask(std::weak_ptr<AppLockController> self, QString reason);

    bool m_isLocked = false;
    bool m_isCovered = false;
    std::optional<AppAuthResult> m_lastResult;
    bool m_isAuthenticating = false;
    AppAuthAvailability m_availability = AppAuthAvailability::none;
    qint64 m_unlockRequest = 0;
    bool m_isAppActive = false;
    AppLockSettings m_settings;
    AppLockPolicy m_policy;
    std::shared_ptr<AppAuthenticating> m_authenticator;
    Now m_now;
    Publish m_publishShared;
    std::optional<AppLockSharedState> m_lastPublished;
    bool m_isEnabled = false;
    std::shared_ptr<Prompt> m_prompt;  // the prompt running now
    // Stopped when the controller ends: a prompt still asking then ends too, rather than waiting
    // for an answer from screens that are gone.
    std::stop_source m_ending;
};

// Where the gate's users find the controller: a weak reference the root hands out.
struct AppLockRegistry {
    std::weak_ptr<AppLockController> controller;
};

QString rawValue(AppAuthResult r);

}  // namespace pellix::lock
