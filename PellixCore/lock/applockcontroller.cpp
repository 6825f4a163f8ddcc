/*
 * Keeps the application lock's state and moves it on activation changes, settings changes and
 * authentication outcomes. Operations that change state open a Change first, update the policy and
 * the mirrored members, then publish, so the shared state goes out before stateChanged fires at
 * the end of the scope. The unlock, enable and disable coroutines share one prompt slot: ask()
 * fills it and hands back the outcome, and the caller applies that outcome and frees the slot
 * through finishPrompt. Coroutines hold only a weak reference while suspended, so a prompt does
 * not keep the controller alive.
 */
#include "lock/applockcontroller.h"

namespace pellix::lock {

QString rawValue(AppAuthResult r) {
    switch (r) {
    case AppAuthResult::success: return QStringLiteral("success");
    case AppAuthResult::cancelled: return QStringLiteral("cancelled");
    case AppAuthResult::failed: return QStringLiteral("failed");
    case AppAuthResult::unavailable: break;
    }
    return QStringLiteral("unavailable");
}

// Emits one stateChanged for everything an operation changed, and none when nothing did.
class AppLockController::Change {
public:
    // The snapshot is taken here, so a Change has to be declared before the first write it should
    // notice.
    explicit Change(AppLockController &c) : m_c(c), m_before(snapshot(c)) {}

    // Sets a prompt's outcome, applies it on success, and ends the running prompt; whoever
    // waits for that prompt resumes on a later turn, with the outcome applied.
    static void finishPrompt(AppLockController &c, AppAuthResult outcome, const std::function<void()> &onSuccess) {
        // Keeps the prompt alive past the reset below, since its event is set only after the slot
        // is empty.
        auto prompt = c.m_prompt;
        {
            // The inner block ends this Change before the event is set, so stateChanged has been
            // emitted by the time waiters are released.
            Change change(c);
            c.m_lastResult = outcome;
            if (outcome == AppAuthResult::success) onSuccess();
            c.m_isAuthenticating = false;
            c.m_prompt.reset();
        }
        if (prompt) prompt->done.set();
    }
    ~Change() {
        if (snapshot(m_c) != m_before) Q_EMIT m_c.stateChanged();
    }

private:
    // Whether the application is in front belongs to the state: what the media controls may show
    // follows it.
    using Snapshot = std::tuple<bool, bool, std::optional<AppAuthResult>, bool, AppAuthAvailability, qint64, bool,
                                AppLockPolicy::Delay, bool, bool>;
    // Only what is listed here can trigger stateChanged; a new property that notifies through it
    // needs its value added to the tuple.
    static Snapshot snapshot(const AppLockController &c) {
        return {c.m_isLocked,     c.m_isCovered,     c.m_lastResult,     c.m_isAuthenticating, c.m_availability,
                c.m_unlockRequest, c.m_isEnabled,     c.m_policy.delay(), c.m_settings.privacyBlur(), c.m_isAppActive};
    }
    AppLockController &m_c;
    Snapshot m_before;
};

std::shared_ptr<AppLockController> AppLockController::make(std::shared_ptr<AppAuthenticating> authenticator,
                                                           AppLockSettings settings, Now now, Publish publishShared) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required
    // because the coroutines call weak_from_this().
    return std::shared_ptr<AppLockController>(
        new AppLockController(std::move(authenticator), std::move(settings), std::move(now), std::move(publishShared)));
}

// The policy is built from m_settings, so m_settings must stay declared before m_policy in the
// class.
AppLockController::AppLockController(std::shared_ptr<AppAuthenticating> authenticator, AppLockSettings settings,
                                     Now now, Publish publishShared)
    : m_settings(std::move(settings)),
      // The switch is read here once; afterwards only this controller changes it.
      m_policy(m_settings.isEnabled(), m_settings.delay()),
      m_authenticator(std::move(authenticator)),
      m_now(std::move(now)),
      m_publishShared(std::move(publishShared)) {
    // With the switch on, a new controller starts locked, whatever the delay.
    m_isLocked = m_policy.isEnabled();
    m_isEnabled = m_policy.isEnabled();
    m_availability = m_authenticator->availability();
    publish();
}

// Reaches a prompt still on screen through the stop token that ask() passed to the authenticator.
AppLockController::~AppLockController() { m_ending.request_stop(); }

AppLockController::Publish AppLockController::liveShared(std::shared_ptr<AppLockSharedStateWriter> writer) {
    return [writer = std::move(writer)](const AppLockSharedState &state) { writer->publish(state); };
}

QString AppLockController::lastResultText() const { return m_lastResult ? rawValue(*m_lastResult) : QString(); }

AppLockSharedState AppLockController::sharedState() const {
    return AppLockSharedState{m_policy.isEnabled(), m_isLocked, AppLockPolicy::rawValue(m_policy.delay()),
                              m_policy.awaySince()};
}

// Skips the callback when nothing shared has changed. The first call goes through because
// m_lastPublished is still empty. The state is recorded before the callback, so a publisher that
// calls back in with the same state does not publish twice.
void AppLockController::publish() {
    const AppLockSharedState state = sharedState();
    if (m_lastPublished == state) return;
    m_lastPublished = state;
    if (m_publishShared) m_publishShared(state);
}

// Background and inactive both cover the content, but only background tells the policy that the
// application left; a passing inactive phase does not.
void AppLockController::scenePhaseChanged(ScenePhase phase) {
    switch (phase) {
    case ScenePhase::background: {
        Change change(*this);
        m_isAppActive = false;
        m_isCovered = m_settings.privacyBlur() && m_policy.isEnabled();
        m_policy.didLeaveForeground(m_now());
        publish();
        return;
    }
    case ScenePhase::inactive: {
        Change change(*this);
        m_isAppActive = false;
        m_isCovered = m_settings.privacyBlur() && m_policy.isEnabled();
        return;
    }
    case ScenePhase::active: appBecameActive(); return;
    }
}

// The policy must hear of the return before it is asked whether the lock applies, as m_isLocked is
// copied from its answer.
void AppLockController::appBecameActive() {
    Change change(*this);
    m_isAppActive = true;
    m_isCovered = false;
    m_policy.didReturnToForeground(m_now());
    m_isLocked = m_policy.isLocked();
    // Counts up on each activation that finds the lock on, for example 1 and then 2, so
    // stateChanged fires even when the application was already locked before.
    if (m_isLocked) ++m_unlockRequest;
    publish();
}

void AppLockController::appResignedActive() {
    Change change(*this);
    m_isCovered = m_settings.privacyBlur() && m_policy.isEnabled();
    m_isAppActive = false;
    m_policy.didLeaveForeground(m_now());
    publish();
}

// Unlike appResignedActive(), this leaves the cover as it was.
void AppLockController::appLeftForeground() {
    Change change(*this);
    m_isAppActive = false;
    m_policy.didLeaveForeground(m_now());
    publish();
}

// Returns nothing when the controller is gone. Otherwise the slot stays taken on return, and the
// caller must call finishPrompt with the outcome or later requests keep waiting.
QCoro::Task<std::optional<AppAuthResult>> AppLockController::ask(std::weak_ptr<AppLockController> self,
                                                                  QString reason) {
    // One authentication at a time in the process: a later request waits for the running one.
    while (true) {
        auto s = self.lock();
        if (!s) co_return std::nullopt;
        auto running = s->m_prompt;
        if (!running) break;
        // Drops the strong reference before suspending; held across the wait, it would keep the
        // controller alive. After waking, the loop checks again because another waiter may have
        // taken the slot first.
        s.reset();
        auto waiting = running->done.wait();
        co_await std::move(waiting);
    }
    auto prompt = std::make_shared<Prompt>();
    std::shared_ptr<AppAuthenticating> authenticator;
    std::stop_token ending;
    {
        auto s = self.lock();
        Change change(*s);
        s->m_prompt = prompt;
        s->m_isAuthenticating = true;
        // Own copies of the authenticator and token let the prompt finish even if the controller
        // ends meanwhile.
        authenticator = s->m_authenticator;
        ending = s->m_ending.get_token();
    }
    auto asking = authenticator->authenticate(reason, ending);
    const AppAuthResult result = co_await std::move(asking);
    // Stored before finishPrompt sets the event, because unlock() callers waiting on this prompt
    // read it as soon as they wake.
    prompt->result = result;
    co_return result;  // the caller applies it and ends the prompt (Change::finishPrompt)
}

QCoro::Task<AppAuthResult> AppLockController::unlock(bool automatic) {
    std::weak_ptr<AppLockController> self = weak_from_this();
    if (!m_isLocked) co_return AppAuthResult::success;
    if (auto running = m_prompt) {
        // The prompt already up decides; this request answers its outcome, with no second prompt.
        auto waiting = running->done.wait();
        co_await std::move(waiting);
        // The running prompt may come from enable or disable as well; success in either also
        // clears the lock, so its answer holds for this request.
        co_return AppAuthResult(running->result);
    }
    // An automatic request made while the application is not in front ends without a prompt and
    // leaves lastResult alone.
    if (automatic && !m_isAppActive) co_return AppAuthResult::cancelled;
    {
        Change change(*this);
        m_availability = m_authenticator->availability();
    }
    auto asking = ask(self, unlockReason);
    const std::optional<AppAuthResult> outcome = co_await std::move(asking);
    // The controller may have ended during the wait, so from here on members are reached through s
    // and not through this.
    auto s = self.lock();
    if (!s || !outcome) co_return AppAuthResult::cancelled;
    Change::finishPrompt(*s, *outcome, [&s] {
        s->m_policy.unlocked();
        s->m_isLocked = false;
        s->m_isCovered = false;
        s->publish();
    });
    co_return *outcome;
}

// The policy decides whether the lock takes hold, and the old outcome is cleared so it does not
// linger on the new lock.
void AppLockController::lockNow() {
    Change change(*this);
    m_policy.lockNow();
    m_isLocked = m_policy.isLocked();
    m_lastResult.reset();
    publish();
}

QCoro::Task<bool> AppLockController::enable() {
    std::weak_ptr<AppLockController> self = weak_from_this();
    {
        Change change(*this);
        m_availability = m_authenticator->availability();
        // Without any way to authenticate, the lock is refused before a prompt, and the reason is
        // left in lastResult.
        if (m_availability == AppAuthAvailability::none) {
            m_lastResult = AppAuthResult::unavailable;
            co_return false;
        }
    }
    auto asking = ask(self, enableReason);
    const std::optional<AppAuthResult> outcome = co_await std::move(asking);
    auto s = self.lock();
    if (!s || !outcome) co_return false;
    Change::finishPrompt(*s, *outcome, [&s] {
        s->m_settings.setEnabled(true);
        s->m_policy.setEnabled(true);
        s->m_isEnabled = true;
        // The owner has just authenticated, so switching the lock on does not lock at once.
        s->m_isLocked = false;
        s->publish();
    });
    co_return *outcome == AppAuthResult::success;
}

QCoro::Task<bool> AppLockController::disableAfterAuthenticating() {
    std::weak_ptr<AppLockController> self = weak_from_this();
    {
        Change change(*this);
        // Asked afresh: a stale "none" never switches off a lock that can authenticate.
        m_availability = m_authenticator->availability();
    }
    // With no method there is nothing to ask, so the switch goes off without a prompt.
    if (m_availability == AppAuthAvailability::none) {
        disable();
        co_return true;
    }
    auto asking = ask(self, disableReason);
    const std::optional<AppAuthResult> outcome = co_await std::move(asking);
    auto s = self.lock();
    if (!s || !outcome) co_return false;
    // disable() clears lastResult, so after a successful switch-off it is empty instead of
    // "success".
    Change::finishPrompt(*s, *outcome, [&s] { s->disable(); });
    co_return *outcome == AppAuthResult::success;
}

// Switches off without asking; disableAfterAuthenticating() is the path that asks the owner first.
void AppLockController::disable() {
    Change change(*this);
    m_settings.setEnabled(false);
    m_policy.setEnabled(false);
    m_isEnabled = false;
    m_isLocked = false;
    m_isCovered = false;
    m_lastResult.reset();
    publish();
}

void AppLockController::setDelay(AppLockPolicy::Delay delay) {
    Change change(*this);
    m_settings.setDelay(delay);
    m_policy.setDelay(delay);
    publish();
}

// Nothing is published because the blur setting is not part of the shared state. An existing cover
// also stays as it is until the next activation change.
void AppLockController::setPrivacyBlur(bool on) {
    Change change(*this);
    m_settings.setPrivacyBlur(on);
}

}  // namespace pellix::lock
