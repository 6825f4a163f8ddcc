#include "lockviews/applocksettingsmodel.h"

#include "lockviews/askweakly.h"

#include "async/taskhandle.h"

#include <QPointer>

namespace pellix::lockviews {

using platform::AppAuthAvailability;
using platform::AppAuthResult;

AppLockSettingsModel::AppLockSettingsModel(std::weak_ptr<lock::AppLockController> controller, QString footer,
                                           AppLockScreenModel *conversation, QObject *parent)
    : QObject(parent), m_controller(std::move(controller)), m_footer(std::move(footer)), m_conversation(conversation) {
    if (auto c = m_controller.lock())
        connect(c.get(), &lock::AppLockController::stateChanged, this, &AppLockSettingsModel::changed);
    if (m_conversation) connect(m_conversation, &AppLockScreenModel::changed, this, &AppLockSettingsModel::changed);
}

bool AppLockSettingsModel::sheetShown() const {
    if (!m_conversation) return false;
    if (m_conversation->showsSheet()) return true;
    // Once a password was typed for turning the lock on, the sheet stays up until that turn-on
    // ends: between a wrong answer and the next question it does not close and open again.
    return m_turnOnAnswers && m_conversation->answers() != *m_turnOnAnswers;
}

QString AppLockSettingsModel::sheetTitle() const {
    if (!m_conversation) return {};
    if (!m_conversation->conversationReason().isEmpty()) return m_conversation->conversationReason();
    return sheetShown() ? lock::AppLockController::enableReason : QString();
}

QString AppLockSettingsModel::toggleLabel() const {
    auto c = m_controller.lock();
    const auto a = c ? c->availability() : AppAuthAvailability::none;
    // Where nothing is available the sentence still names the password the lock would ask for.
    const QString method = platform::isAvailable(a) ? platform::methodName(a)
                                                    : platform::methodName(AppAuthAvailability::credentialOnly);
    return QStringLiteral("Require %1 to open Pellix").arg(method);
}

bool AppLockSettingsModel::isEnabled() const {
    auto c = m_controller.lock();
    return c && c->isEnabled();
}

bool AppLockSettingsModel::toggleEnabled() const {
    auto c = m_controller.lock();
    return c && !(c->availability() == AppAuthAvailability::none && !c->isEnabled());
}

QStringList AppLockSettingsModel::delayTitles() const {
    QStringList titles;
    for (auto d : lock::AppLockPolicy::allDelays) titles << lock::AppLockPolicy::title(d);
    return titles;
}

int AppLockSettingsModel::delayIndex() const {
    auto c = m_controller.lock();
    if (!c) return 0;
    const auto &all = lock::AppLockPolicy::allDelays;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == c->delay()) return int(i);
    return 0;
}

bool AppLockSettingsModel::privacyBlur() const {
    auto c = m_controller.lock();
    return c && c->privacyBlur();
}

QString AppLockSettingsModel::note() const {
    auto c = m_controller.lock();
    if (!c || c->isEnabled() || m_retrying) return {};
    if (c->lastResult() == AppAuthResult::unavailable)
        return QStringLiteral("App lock needs a passcode or password on this device.");
    if (c->lastResult() == AppAuthResult::failed) return QStringLiteral("App lock was not turned on.");
    return {};
}

void AppLockSettingsModel::toggle(bool on) {
    if (m_working) {
        Q_EMIT changed();  // the switch goes back to the controller's state
        return;
    }
    if (!m_controller.lock()) return;
    m_working = true;
    Q_EMIT changed();
    async::spawnOnMain([self = QPointer(this), weak = m_controller, on](std::stop_token) -> QCoro::Task<void> {
        if (on) {
            // A wrong password typed into the sheet is asked again, as the lock screen does,
            // until it is right or cancelled. A module that refused without asking anything
            // is not asked again: the note says the lock stayed off.
            if (self && self->m_conversation) self->m_turnOnAnswers = self->m_conversation->answers();
            for (;;) {
                const int answered = self && self->m_conversation ? self->m_conversation->answers() : 0;
                auto asking = askWeakly<bool>(weak, [](lock::AppLockController &c) { return c.enable(); });
                const std::optional<bool> done = co_await std::move(asking);
                if (!self) co_return;
                const auto controller = weak.lock();
                const bool askedAgain = done && !*done && controller && controller->lastResult() == AppAuthResult::failed &&
                                        self->m_conversation && self->m_conversation->answers() != answered;
                if (!askedAgain) break;
                if (!self->m_retrying) {
                    self->m_retrying = true;
                    Q_EMIT self->changed();
                }
            }
            self->m_retrying = false;
            self->m_turnOnAnswers.reset();
        } else {
            // Switches off unasked only where no method is left, asked afresh.
            auto asking = askWeakly<bool>(weak, [](lock::AppLockController &c) { return c.disableAfterAuthenticating(); });
            const auto outcome = co_await std::move(asking);
            (void)outcome;
        }
        if (!self) co_return;
        self->m_working = false;
        Q_EMIT self->changed();
    });
}

void AppLockSettingsModel::chooseDelay(int index) {
    auto c = m_controller.lock();
    const auto &all = lock::AppLockPolicy::allDelays;
    if (!c || index < 0 || index >= int(all.size())) return;
    c->setDelay(all[size_t(index)]);
}

void AppLockSettingsModel::setPrivacyBlur(bool on) {
    if (auto c = m_controller.lock()) c->setPrivacyBlur(on);
}

void AppLockSettingsModel::lockNow() {
    if (auto c = m_controller.lock()) c->lockNow();
}

}  // namespace pellix::lockviews
