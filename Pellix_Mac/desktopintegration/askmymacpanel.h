#pragma once

#include "Pellix_Mac/desktopintegration/quickchatviewmodel.h"

#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace pellix::desktop {

// The floating ask panel: the quick chat over whatever application is in front, toggled by
// the ask-panel hot key. The window is made on its first show and kept; its content is made
// anew on every show and dropped on hide, so unsent text goes with it. Escape and losing the
// focus hide it. Main thread only.
class AskMyMacPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int width = 560;
    static constexpr int height = 420;
    using MakeContent = std::function<std::unique_ptr<QuickChatViewModel>()>;

    explicit AskMyMacPanel(QQmlEngine *engine, QObject *parent = nullptr);
    ~AskMyMacPanel() override;
    // The lock gate's model: the panel opens on the lock screen while the app is locked.
    void setAppLockScreen(QObject *lock) { m_lock = lock; }

    void setMakeContent(MakeContent make) { m_makeContent = std::move(make); }
    void toggle();
    void show();
    void hide();
    bool isVisible() const;
    QQuickView *window() const { return m_window.get(); }
    QuickChatViewModel *content() const { return m_content.get(); }

    // The top-left corner on a screen's available area: centred across, its lower edge 60
    // above the middle.
    static QPoint placement(const QRect &available);

private:
    QQmlEngine *m_engine;
    QObject *m_lock = nullptr;
    MakeContent m_makeContent;
    std::unique_ptr<QQuickView> m_window;
    std::unique_ptr<QuickChatViewModel> m_content;
};

}  // namespace pellix::desktop
