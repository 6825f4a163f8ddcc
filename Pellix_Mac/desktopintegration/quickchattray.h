#pragma once

#include "Pellix_Mac/desktopintegration/quickchatviewmodel.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>

class QIcon;
class QQmlEngine;
class QMenu;
class QQuickView;
class QSystemTrayIcon;

namespace pellix::desktop {

// The tray item (the desktop's status-notifier area) and its quick chat in a small frameless
// window beside it. Needs a QApplication; without a tray on this desktop nothing is shown.
class QuickChatTray : public QObject {
    Q_OBJECT
public:
    QuickChatTray(QQmlEngine *engine, std::unique_ptr<QuickChatViewModel> content, QObject *parent = nullptr);
    ~QuickChatTray() override;

    bool isAvailable() const;
    // The tray item's icon and tooltip (model sharing's state).
    void setLabel(const QIcon &icon, const QString &toolTip);
    void toggleWindow();
    // The item's right-click menu (the desktop draws it); left-click keeps the quick chat.
    void setContextMenu(QMenu *menu);
    QQuickView *window() const { return m_window.get(); }
    // The lock gate's model: the popup opens on the lock screen while the app is locked.
    void setAppLockScreen(QObject *lock) { m_lock = lock; }

    // Whether a click on the item opens the quick chat: left-click always, right-click only
    // while no menu is set (the desktop opens the menu then).
    static bool opensQuickChat(int activationReason, bool hasMenu);

    // Where the window goes: under (or over) the tray item, kept inside the screen's area.
    static QPoint placement(const QRect &item, const QSize &window, const QRect &available);

private:
    QQmlEngine *m_engine;
    QObject *m_lock = nullptr;
    std::unique_ptr<QuickChatViewModel> m_content;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QQuickView> m_window;
};

}  // namespace pellix::desktop
