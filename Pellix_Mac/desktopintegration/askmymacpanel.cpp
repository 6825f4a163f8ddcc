#include "Pellix_Mac/desktopintegration/askmymacpanel.h"

#include "Pellix_Mac/desktopintegration/globalhotkeys.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

namespace pellix::desktop {

AskMyMacPanel::AskMyMacPanel(QQmlEngine *engine, QObject *parent) : QObject(parent), m_engine(engine) {}

// The window and its view go while the chat they show still exists: emptied first, the view's
// bindings would read a chat that is no longer there.
AskMyMacPanel::~AskMyMacPanel() { m_window.reset(); }

QPoint AskMyMacPanel::placement(const QRect &available) {
    const QPoint middle = available.center();
    // A screen too short for that keeps the panel's top on it.
    return {middle.x() - width / 2, std::max(available.top(), middle.y() - 60 - height)};
}

bool AskMyMacPanel::isVisible() const { return m_window && m_window->isVisible(); }

void AskMyMacPanel::toggle() {
    qCInfo(lcHotKeys, "ask-my-mac panel toggled");
    if (isVisible()) hide();
    else show();
}

void AskMyMacPanel::hide() {
    if (!m_window) return;
    m_window->hide();
    if (m_window->rootObject()) m_window->rootObject()->setProperty("chat", QVariant::fromValue<QObject *>(nullptr));
    // Later: hide may come from the content itself (Escape).
    if (m_content) m_content.release()->deleteLater();
}

void AskMyMacPanel::show() {
    if (!m_makeContent) return;
    auto content = m_makeContent();
    if (!content) return;
    if (!m_window) {
        m_window = std::make_unique<QQuickView>(m_engine, nullptr);
        m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_window->setResizeMode(QQuickView::SizeRootObjectToView);
        m_window->resize(width, height);
        m_window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Desktop/qml/AskPanel.qml")));
        // Clicking into another window hides it, as Escape does.
        connect(m_window.get(), &QWindow::activeChanged, this, [this] {
            if (m_window && !m_window->isActive() && m_window->isVisible()) hide();
        });
    }
    if (m_content) m_content.release()->deleteLater();
    m_content = std::move(content);
    if (m_window->rootObject()) {
        m_window->rootObject()->setProperty("lock", QVariant::fromValue(m_lock));
        m_window->rootObject()->setProperty("chat", QVariant::fromValue<QObject *>(m_content.get()));
    }
    if (QScreen *screen = QGuiApplication::primaryScreen()) m_window->setPosition(placement(screen->availableGeometry()));
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

}  // namespace pellix::desktop
