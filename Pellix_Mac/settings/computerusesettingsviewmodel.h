#pragma once

#include "toolapproval/computerusestate.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::settings {

// The computer-use pane: a working copy of the four settings, read when the pane is made and
// written through the policy on every change; the accessibility state is checked every 2 s.
class ComputerUseSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool trusted READ trusted NOTIFY changed)
    Q_PROPERTY(QString trustLabel READ trustLabel NOTIFY changed)
    Q_PROPERTY(QStringList allowed READ allowed NOTIFY changed)
    Q_PROPERTY(QStringList blocked READ blocked NOTIFY changed)
    Q_PROPERTY(int budget READ budget WRITE setBudget NOTIFY changed)
    Q_PROPERTY(QString budgetLabel READ budgetLabel NOTIFY changed)
    Q_PROPERTY(QString newAllowed MEMBER m_newAllowed NOTIFY changed)
    Q_PROPERTY(QString newBlocked MEMBER m_newBlocked NOTIFY changed)
    Q_PROPERTY(QString lastAppTitle READ lastAppTitle NOTIFY changed)
    Q_PROPERTY(bool hasLastApp READ hasLastApp NOTIFY changed)
    Q_PROPERTY(QString shortcutNote READ shortcutNote NOTIFY changed)
    Q_PROPERTY(QString killSwitchHint READ killSwitchHint CONSTANT)
public:
    static constexpr int minimumBudget = 5;
    static constexpr int maximumBudget = 200;
    static constexpr int budgetStep = 5;

    struct App {
        QString bundleId;
        QString name;
    };
    struct Hooks {
        std::function<bool()> isTrusted;
        std::function<void()> requestTrust;
        // The application in front now (polled with the trust check), when there is one.
        std::function<std::optional<App>()> frontApp;
        QString ownBundleId;
    };

    ComputerUseSettingsViewModel(std::shared_ptr<toolapproval::ComputerUsePolicy> policy, Hooks hooks,
                                 QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool trusted() const { return m_trusted; }
    QString trustLabel() const;
    QStringList allowed() const { return m_allowed; }
    QStringList blocked() const { return m_blocked; }
    int budget() const { return m_budget; }
    void setBudget(int budget);
    QString budgetLabel() const;
    QString lastAppTitle() const;
    bool hasLastApp() const { return m_lastOtherApp.has_value(); }
    // What this desktop cannot do: no X11 session, or a kill-switch key another client holds.
    QString shortcutNote() const { return m_shortcutNote; }
    // What stopping does, naming the key this build binds.
    static QString killSwitchHint();
    void setShortcutState(bool hasDisplay, bool killSwitchRegistered);

    Q_INVOKABLE void addAllowed() { add(m_allowed, m_newAllowed, true); }
    Q_INVOKABLE void addBlocked() { add(m_blocked, m_newBlocked, false); }
    Q_INVOKABLE void removeAllowed(const QString &id) { remove(m_allowed, id, true); }
    Q_INVOKABLE void removeBlocked(const QString &id) { remove(m_blocked, id, false); }
    Q_INVOKABLE void addLastAppToAllowed() { addLastApp(m_allowed, true); }
    Q_INVOKABLE void addLastAppToBlocked() { addLastApp(m_blocked, false); }
    Q_INVOKABLE void requestTrust();
    // The 2-second refresh: the trust state and the application last in front.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    void add(QStringList &list, QString &entry, bool allowedList);
    void remove(QStringList &list, const QString &id, bool allowedList);
    void addLastApp(QStringList &list, bool allowedList);
    void store(bool allowedList);

    std::shared_ptr<toolapproval::ComputerUsePolicy> m_policy;
    Hooks m_hooks;
    bool m_enabled;
    bool m_trusted = false;
    QStringList m_allowed, m_blocked;
    int m_budget;
    QString m_newAllowed, m_newBlocked;
    std::optional<App> m_lastOtherApp;
    QString m_shortcutNote;
    QTimer m_timer;
};

}  // namespace pellix::settings
