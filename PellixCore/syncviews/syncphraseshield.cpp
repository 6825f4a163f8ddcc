#include "syncviews/syncphraseshield.h"

#include <QGuiApplication>

namespace pellix::syncviews {

bool phraseCovered(bool windowActive, Qt::ApplicationState state) { return !windowActive || state != Qt::ApplicationActive; }

SyncPhraseShield::SyncPhraseShield(QObject *parent) : QObject(parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &SyncPhraseShield::update);
    // A window counts as active while the focus is in its transient chain, and only the windows
    // losing and taking the focus hear of it: every change of focus is looked at.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &SyncPhraseShield::update);
    update();
}

void SyncPhraseShield::setWindow(QWindow *window) {
    if (window == m_window) return;
    disconnect(m_active);
    m_window = window;
    if (window) m_active = connect(window, &QWindow::activeChanged, this, &SyncPhraseShield::update);
    Q_EMIT windowChanged();
    update();
}

void SyncPhraseShield::update() {
    // Without a window there is nothing known to be in front: covered.
    const bool next = phraseCovered(m_window && m_window->isActive(), QGuiApplication::applicationState());
    if (next == m_covered) return;
    m_covered = next;
    Q_EMIT coveredChanged();
}

}  // namespace pellix::syncviews
