/*
 * Shows a tray icon and toggles a small popup with the quick chat when the icon is activated. The
 * chat is handed over once and kept for this object's life, while the window is made on the first
 * toggle and from then on only hidden and shown. Its position is worked out anew each time it
 * opens.
 */
#include "Pellix_Mac/desktopintegration/quickchattray.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace pellix::desktop {

QuickChatTray::QuickChatTray(QQmlEngine *engine, std::unique_ptr<QuickChatViewModel> content, QObject *parent)
    : QObject(parent), m_engine(engine), m_content(std::move(content)) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_icon = std::make_unique<QSystemTrayIcon>(QGuiApplication::windowIcon());
    m_icon->setToolTip(QStringLiteral("Pellix"));
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The menu is looked up at click time, so one set later changes what a right-click does.
        if (opensQuickChat(reason, m_icon->contextMenu() != nullptr)) toggleWindow();
    });
    m_icon->show();
}

// The window and its view go while the chat they show still exists: emptied first, the view's
// bindings would read a chat that is no longer there.
QuickChatTray::~QuickChatTray() { m_window.reset(); }

bool QuickChatTray::isAvailable() const { return m_icon != nullptr; }

void QuickChatTray::setContextMenu(QMenu *menu) {
    if (m_icon) m_icon->setContextMenu(menu);
}

bool QuickChatTray::opensQuickChat(int reason, bool hasMenu) {
    return reason == QSystemTrayIcon::Trigger || (reason == QSystemTrayIcon::Context && !hasMenu);
}

void QuickChatTray::setLabel(const QIcon &icon, const QString &toolTip) {
    if (!m_icon) return;
    m_icon->setIcon(icon);
    m_icon->setToolTip(toolTip);
}

QPoint QuickChatTray::placement(const QRect &item, const QSize &window, const QRect &available) {
    // Below a tray at the top, above one at the bottom; centred on the item, inside the screen.
    int x = item.center().x() - window.width() / 2;
    // On a 1920x1080 area at the origin, a 24x24 item at (1800, 0) has its centre at (1811, 11). A
    // 400x500 window gets y = 23 + 4 = 27, and x = 1611 is then pulled back to 1520.
    int y = item.center().y() < available.center().y() ? item.bottom() + 4 : item.top() - 4 - window.height();
    // QRect's right() is left + width - 1, hence the + 1. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow; a window wider than the area
    // starts at its left edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() - window.width() + 1));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() - window.height() + 1));
    return {x, y};
}

void QuickChatTray::toggleWindow() {
    if (m_window && m_window->isVisible()) {
        m_window->hide();
        return;
    }
    if (!m_window) {
        m_window = std::make_unique<QQuickView>(m_engine, nullptr);
        m_window->setFlags(Qt::Popup | Qt::FramelessWindowHint);
        m_window->setResizeMode(QQuickView::SizeViewToRootObject);
        // Initial properties have to be set before setSource creates the root object. m_lock is
        // read only here, so setAppLockScreen must come before the first toggle to take effect.
        m_window->setInitialProperties({{QStringLiteral("chat"), QVariant::fromValue<QObject *>(m_content.get())},
                                        {QStringLiteral("lock"), QVariant::fromValue(m_lock)}});
        m_window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Desktop/qml/QuickChat.qml")));
        connect(m_window.get(), &QWindow::activeChanged, this, [this] {
            if (m_window && !m_window->isActive() && m_window->isVisible()) m_window->hide();
        });
    }
    // Without a valid icon geometry, a single pixel in the area's top right corner takes its
    // place.
    const QRect item = m_icon ? m_icon->geometry() : QRect();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        m_window->setPosition(placement(item.isValid() ? item : QRect(screen->availableGeometry().topRight(), QSize(1, 1)),
                                        m_window->size(), screen->availableGeometry()));
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

}  // namespace pellix::desktop
