/*
 * Takes the registered windows off screen while the controller reports locked or covered, and
 * brings back the same ones afterwards. The controller's signal drives follow(), which acts on
 * windows already visible, while an application-wide event filter catches those that show in
 * between. Both share m_hidden and m_wasHiding.
 */
#include "lockviews/applockwindowhider.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>

namespace pellix::lockviews {

AppLockWindowHider::AppLockWindowHider(std::weak_ptr<lock::AppLockController> controller,
                                       std::vector<WindowOf> windows, QObject *parent)
    : QObject(parent), m_controller(std::move(controller)), m_windows(std::move(windows)) {
    if (auto c = m_controller.lock())
        connect(c.get(), &lock::AppLockController::stateChanged, this, &AppLockWindowHider::follow);
    m_wasHiding = hiding();
    // A panel that opens while locked is caught as it shows.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

AppLockWindowHider::~AppLockWindowHider() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool AppLockWindowHider::hiding() const {
    auto c = m_controller.lock();
    return c && (c->isLocked() || c->isCovered());
}

// Each function is asked anew, so a window created or replaced after construction is still
// recognised.
bool AppLockWindowHider::isHeld(QObject *object) const {
    return std::ranges::any_of(m_windows, [object](const WindowOf &of) { return of && of() == object; });
}

void AppLockWindowHider::follow() {
    const bool now = hiding();
    if (now == m_wasHiding) return;
    // Set before any show() below: the filter sees those Show events too, and with the old value
    // would hide the windows again.
    m_wasHiding = now;
    if (now) {
        for (const auto &of : m_windows) {
            QWindow *w = of ? of() : nullptr;
            // A window already closed is not recorded, so unlocking does not open it.
            if (!w || !w->isVisible()) continue;
            m_hidden.emplace_back(w);
            w->hide();
        }
        return;
    }
    auto hidden = std::move(m_hidden);
    m_hidden.clear();
    for (const auto &w : hidden)
        if (w) w->show();
}

bool AppLockWindowHider::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Show && m_wasHiding && watched->isWindowType() && isHeld(watched)) {
        QPointer<QWindow> w(static_cast<QWindow *>(watched));
        if (std::ranges::find(m_hidden, w) == m_hidden.end()) m_hidden.push_back(w);
        // Hidden on the next turn: the show in progress finishes first.
        QTimer::singleShot(0, this, [this, w] {
            // Checked again because the unlock may have come, or the window gone, before this
            // turn.
            if (w && m_wasHiding) w->hide();
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace pellix::lockviews
