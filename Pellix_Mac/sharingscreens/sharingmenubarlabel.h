#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>

namespace pellix::sharingscreens {

class HandoffSharingModel;

// The tray item's icon and tooltip while models are shared or not; the first time the tray is
// shown it applies the stored launch preference of sharing.
class SharingMenuBarLabel : public QObject {
    Q_OBJECT
public:
    using Apply = std::function<void(const QIcon &icon, const QString &toolTip)>;

    SharingMenuBarLabel(HandoffSharingModel *sharing, Apply apply, QObject *parent = nullptr);

    QString symbolName() const;
    QString toolTip() const;
    // The tray is on screen: the first call starts sharing when the user left it on.
    void firstDisplayed();

    // A symbol of the design's font drawn as a tray icon; the application's icon without the font.
    static QIcon symbolIcon(const QString &systemName);

private:
    void refresh();

    QPointer<HandoffSharingModel> m_sharing;
    Apply m_apply;
    bool m_displayed = false;
    bool m_shownOn = false;
    bool m_appliedOnce = false;
};

}  // namespace pellix::sharingscreens
