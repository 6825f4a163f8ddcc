/*
 * Turns the controller's state into what the windows draw and say, raises the automatic unlock
 * prompt, and passes PAM questions to a typed field. The controller is held weakly, and the
 * getters that need it fall back to a neutral answer once it is gone. Each stateChanged runs
 * follow(), which decides whether to prompt and then announces changed(). A conversation goes from
 * begin() through questions and messages to end(), with at most one reply held at a time.
 */
#include "lockviews/applockscreenmodel.h"

#include "lockviews/askweakly.h"

#include "async/taskhandle.h"

#include <QGuiApplication>
#include <QPointer>

namespace pellix::lockviews {

std::shared_ptr<AppLockScreenModel> AppLockScreenModel::make(std::weak_ptr<lock::AppLockController> controller) {
    return std::shared_ptr<AppLockScreenModel>(new AppLockScreenModel(std::move(controller)));
}

AppLockScreenModel::AppLockScreenModel(std::weak_ptr<lock::AppLockController> controller)
    : m_controller(std::move(controller)) {
    if (qGuiApp) connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &AppLockScreenModel::focusWindowChanged);
    if (auto c = m_controller.lock()) {
        connect(c.get(), &lock::AppLockController::stateChanged, this, &AppLockScreenModel::follow);
        // These are the baseline for follow(): without them its first run would take the launch
        // lock for a new one and ask again.
        m_seenRequest = c->unlockRequest();
        m_wasLocked = c->isLocked();
        // Launched locked: the screen is up from the first frame and asks once.
        if (m_wasLocked) requestAutomatically();
    }
}

QWindow *AppLockScreenModel::focusWindow() const { return qGuiApp ? qGuiApp->focusWindow() : nullptr; }

AppLockScreenModel::~AppLockScreenModel() {
    // A question still open is cancelled, so the side that asked is not left without an answer.
    if (m_reply) m_reply->cancel();
}

// Locked wins over covered: with both true only the screen layer is on, so the cover does not hide
// the unlock button.
AppLockScreenModel::Layers AppLockScreenModel::layersFor(bool locked, bool covered) {
    // Covered, the content stays drawn under the opaque cover (it comes back at once), but leaves
    // the accessibility tree; locked, it is gone. Popups would lie above either surface.
    return Layers{.content = !locked,
                  .contentAccessible = !locked && !covered,
                  .popups = !locked && !covered,
                  .cover = covered && !locked,
                  .screen = locked};
}

// The last result is looked at before the availability, so a failed attempt shows its own line
// even where a method exists. Any other result, or none yet, falls through to the availability
// text.
QString AppLockScreenModel::messageFor(AppAuthAvailability availability, std::optional<AppAuthResult> lastResult) {
    if (lastResult == AppAuthResult::unavailable)
        return QStringLiteral("This device has no passcode or password set, so it cannot unlock Pellix. Set one in "
                              "the system Settings, or turn app lock off.");
    if (lastResult == AppAuthResult::failed) return QStringLiteral("That did not work. Try again.");
    if (availability != AppAuthAvailability::none)
        return QStringLiteral("Use %1 to open your chats.").arg(platform::methodName(availability));
    return QStringLiteral("Set a passcode or password in the system Settings, or turn app lock off.");
}

QString AppLockScreenModel::unlockTitleFor(AppAuthAvailability availability) {
    switch (availability) {
    case AppAuthAvailability::faceID: return QStringLiteral("Unlock with Face ID");
    case AppAuthAvailability::touchID: return QStringLiteral("Unlock with Touch ID");
    case AppAuthAvailability::opticID: return QStringLiteral("Unlock with Optical ID");
    // Without a biometric method the button keeps its plain title; unlockSymbolFor() makes the
    // same split with the key symbol.
    case AppAuthAvailability::credentialOnly:
    case AppAuthAvailability::none: break;
    }
    return QStringLiteral("Unlock");
}

QString AppLockScreenModel::unlockSymbolFor(AppAuthAvailability availability) {
    switch (availability) {
    case AppAuthAvailability::faceID: return QStringLiteral("faceid");
    case AppAuthAvailability::touchID: return QStringLiteral("touchid");
    case AppAuthAvailability::opticID: return QStringLiteral("opticid");
    case AppAuthAvailability::credentialOnly:
    case AppAuthAvailability::none: break;
    }
    return QStringLiteral("key.fill");
}

bool AppLockScreenModel::isLocked() const {
    auto c = m_controller.lock();
    return c && c->isLocked();
}

bool AppLockScreenModel::isCovered() const {
    auto c = m_controller.lock();
    return c && c->isCovered();
}

QString AppLockScreenModel::message() const {
    // A module's info or error line stands in for the table while its conversation runs.
    if (!m_conversationMessage.isEmpty()) return m_conversationMessage;
    auto c = m_controller.lock();
    if (!c) return {};
    return messageFor(c->availability(), c->lastResult());
}

QString AppLockScreenModel::unlockTitle() const {
    auto c = m_controller.lock();
    // With the controller gone the availability reads as none, which gives the plain title.
    return unlockTitleFor(c ? c->availability() : AppAuthAvailability::none);
}

QString AppLockScreenModel::unlockSymbol() const {
    auto c = m_controller.lock();
    return unlockSymbolFor(c ? c->availability() : AppAuthAvailability::none);
}

bool AppLockScreenModel::unlockEnabled() const {
    auto c = m_controller.lock();
    return c && !c->isAuthenticating();
}

bool AppLockScreenModel::showsTurnOff() const {
    auto c = m_controller.lock();
    return c && c->availability() == AppAuthAvailability::none;
}

void AppLockScreenModel::follow() {
    auto c = m_controller.lock();
    if (!c) return;
    const bool locked = c->isLocked();
    const qint64 request = c->unlockRequest();
    // The screen comes up (launch, "Lock now") or the application returned while locked.
    const bool ask = locked && (!m_wasLocked || request != m_seenRequest);
    // Both are stored before asking, so a nested follow() compares with current values. A request
    // counts as seen even when requestAutomatically() declines it; the next prompt then needs a
    // new number or a new lock.
    m_wasLocked = locked;
    m_seenRequest = request;
    if (ask) requestAutomatically();
    // Sent even when no prompt was raised, because the availability, the last result or the cover
    // may be what changed.
    Q_EMIT changed();
}

void AppLockScreenModel::requestAutomatically() {
    auto c = m_controller.lock();
    // The controller would refuse it anyway; counting only real requests keeps the figure honest.
    // A request posted and not yet started counts as running: two returns in one turn ask once.
    if (!c || !c->isAppActive() || c->isAuthenticating() || m_automaticPending) return;
    ++m_automaticRequests;
    // Set before the task is posted: the controller may not report authentication until the task
    // has started, and a second call in between must be turned away.
    m_automaticPending = true;
    // The task can outlive this model, so it holds the model through a QPointer and the controller
    // weakly.
    async::spawnOnMain([self = QPointer(this), weak = m_controller](std::stop_token) -> QCoro::Task<void> {
        auto asking = askWeakly<AppAuthResult>(weak, [](lock::AppLockController &c) { return c.unlock(true); });
        const auto outcome = co_await std::move(asking);
        (void)outcome;
        // Reset whatever the outcome was; left set, it would block every later automatic prompt.
        if (self) self->m_automaticPending = false;
    });
}

void AppLockScreenModel::unlock() {
    // Not bound to the screen: the task runs to its end even if the window goes away.
    async::spawnOnMain([weak = m_controller](std::stop_token) -> QCoro::Task<void> {
        // The flag is false for a press of the button, true for the prompt the model raises
        // itself.
        auto asking = askWeakly<AppAuthResult>(weak, [](lock::AppLockController &c) { return c.unlock(false); });
        const auto outcome = co_await std::move(asking);
        (void)outcome;
    });
}

void AppLockScreenModel::turnOff() {
    // Switches off unasked only where availability, asked afresh, is none; otherwise it asks.
    async::spawnOnMain([weak = m_controller](std::stop_token) -> QCoro::Task<void> {
        auto asking = askWeakly<bool>(weak, [](lock::AppLockController &c) { return c.disableAfterAuthenticating(); });
        const auto outcome = co_await std::move(asking);
        (void)outcome;
    });
}

void AppLockScreenModel::answer(const QString &typed) {
    if (!m_reply) return;
    // The reply is moved out before it is used, which also hides the field. If answering brings
    // the next question at once through askField(), the new reply lands in an empty member and is
    // neither cancelled nor overwritten here.
    auto reply = std::move(m_reply);
    m_fieldPrompt.clear();
    // Only a typed answer counts; cancelField() leaves the figure alone.
    ++m_answers;
    reply->answer(QStringView(typed));
    Q_EMIT changed();
}

void AppLockScreenModel::cancelField() {
    if (!m_reply) return;
    // Moved out first for the same reason as in answer().
    auto reply = std::move(m_reply);
    m_fieldPrompt.clear();
    reply->cancel();
    Q_EMIT changed();
}

void AppLockScreenModel::begin(const QString &reason) {
    m_reason = reason;
    m_conversing = true;
    // A line left by an earlier conversation must not appear under the new reason.
    m_conversationMessage.clear();
    Q_EMIT changed();
}

void AppLockScreenModel::askField(const QString &prompt, bool echo, std::shared_ptr<platform::AuthPromptReply> reply) {
    // A new question replaces an open one, whose reply is cancelled before it is let go.
    if (m_reply) m_reply->cancel();
    m_reply = std::move(reply);
    m_fieldPrompt = prompt;
    m_fieldEcho = echo;
    Q_EMIT changed();
    // Comes after changed(), so bindings have already seen the field as visible when it is asked
    // to take the keyboard.
    Q_EMIT fieldRequested();
}

// Info and error lines are treated alike, each replacing the one before.
void AppLockScreenModel::showMessage(const QString &text, bool) {
    m_conversationMessage = text;
    Q_EMIT changed();
}

// Cancels a question nobody answered and returns message() to its table. The answer count is kept,
// so it runs on across conversations.
void AppLockScreenModel::end() {
    if (m_reply) m_reply->cancel();
    m_reply.reset();
    m_fieldPrompt.clear();
    m_reason.clear();
    m_conversing = false;
    m_conversationMessage.clear();
    Q_EMIT changed();
}

}  // namespace pellix::lockviews
