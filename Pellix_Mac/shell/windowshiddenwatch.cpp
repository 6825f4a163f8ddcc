/*
 * Filters the whole application's events and tells subscribers once when its windows are out of
 * sight. eventFilter posts one deferred check for a burst of window events, check compares the
 * top-level windows with the last report kept in m_told, and the subscribers still alive are then
 * called.
 */
#include "Pellix_Mac/shell/windowshiddenwatch.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace pellix::shell {

WindowsHiddenWatch::WindowsHiddenWatch(QObject *parent) : QObject(parent) {
    if (qGuiApp) qGuiApp->installEventFilter(this);
}

WindowsHiddenWatch::~WindowsHiddenWatch() {
    if (qGuiApp) qGuiApp->removeEventFilter(this);
}

std::shared_ptr<void> WindowsHiddenWatch::subscribe(std::function<void()> onHidden) {
    auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(onHidden)});
    std::lock_guard guard(m_lock);
    m_subscribers.push_back(subscriber);
    return subscriber;
}

bool WindowsHiddenWatch::allHiddenOrMinimised(const std::vector<QWindow *> &windows) {
    // Having no windows at all, as before the first is created, does not count as hidden.
    if (windows.empty()) return false;
    for (QWindow *w : windows)
        if (w->isVisible() && !(w->windowStates() & Qt::WindowMinimized)) return false;
    return true;
}

bool WindowsHiddenWatch::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if ((type == QEvent::Hide || type == QEvent::Show || type == QEvent::WindowStateChange) && watched->isWindowType() &&
        !m_checkPosted) {
        // Looked at once the window has taken its new state.
        m_checkPosted = true;
        QTimer::singleShot(0, this, [this] { check(); });
    }
    return QObject::eventFilter(watched, event);
}

void WindowsHiddenWatch::check() {
    m_checkPosted = false;
    std::vector<QWindow *> windows;
    // Tooltips and popups are left out, so a visible one does not keep the application in sight.
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->type() != Qt::ToolTip && w->type() != Qt::Popup) windows.push_back(w);
    if (!allHiddenOrMinimised(windows)) {
        m_told = false;
        return;
    }
    if (m_told) return;
    m_told = true;
    std::vector<std::shared_ptr<Subscriber>> live;
    {
        std::lock_guard guard(m_lock);
        std::erase_if(m_subscribers, [](const auto &w) { return w.expired(); });
        for (const auto &w : m_subscribers)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    // Called with m_lock released, since onHidden may subscribe again; live holds each subscriber
    // until the calls are done.
    for (const auto &s : live) s->onHidden();
}

}  // namespace pellix::shell
