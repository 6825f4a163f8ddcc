#pragma once

#include "lock/applockcontroller.h"
#include "lockviews/applockscreenmodel.h"

#include <QPointer>

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::lockviews {

// The settings section of the app lock: the switch, and while the lock is on the delay, the
// cover switch and "Lock now". Holds one state of its own: a switch request under way, so a
// second quick turn starts no second prompt. A wrong password while turning the lock on in the
// sheet is said there and asked again. Without a controller it shows nothing.
class AppLockSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool isShown READ isShown CONSTANT)
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(QString toggleLabel READ toggleLabel NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(bool toggleEnabled READ toggleEnabled NOTIFY changed)
    Q_PROPERTY(bool showsOptions READ showsOptions NOTIFY changed)
    Q_PROPERTY(QStringList delayTitles READ delayTitles CONSTANT)
    Q_PROPERTY(int delayIndex READ delayIndex NOTIFY changed)
    Q_PROPERTY(bool privacyBlur READ privacyBlur NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(pellix::lockviews::AppLockScreenModel *conversation READ conversation CONSTANT)
    Q_PROPERTY(bool sheetShown READ sheetShown NOTIFY changed)
    Q_PROPERTY(QString sheetRetryMessage READ sheetRetryMessage NOTIFY changed)
    Q_PROPERTY(QString sheetTitle READ sheetTitle NOTIFY changed)

public:
    // conversation: where a PAM conversation for turning the lock on or off is shown; none with polkit.
    AppLockSettingsModel(std::weak_ptr<lock::AppLockController> controller, QString footer,
                         AppLockScreenModel *conversation = nullptr, QObject *parent = nullptr);

    bool isShown() const { return bool(m_controller.lock()); }
    QString header() const { return QStringLiteral("App lock"); }
    QString footer() const { return m_footer; }
    QString toggleLabel() const;
    bool isEnabled() const;
    bool toggleEnabled() const;
    bool showsOptions() const { return isEnabled(); }
    QStringList delayTitles() const;
    int delayIndex() const;
    bool privacyBlur() const;
    QString note() const;
    bool working() const { return m_working; }
    AppLockScreenModel *conversation() const { return m_conversation; }
    // The sheet is up while its conversation runs and, after a wrong password while turning the
    // lock on, until the next question comes; the line above that question says it was wrong.
    bool sheetShown() const;
    // The running conversation's reason; between the questions of a turn-on, its reason.
    QString sheetTitle() const;
    QString sheetRetryMessage() const { return m_retrying ? wrongPasswordMessage() : QString(); }
    static QString wrongPasswordMessage() { return QStringLiteral("That password did not work. Try again."); }

    // The switch turned: one request at a time; the switch shows the controller's state only.
    Q_INVOKABLE void toggle(bool on);
    Q_INVOKABLE void chooseDelay(int index);
    Q_INVOKABLE void setPrivacyBlur(bool on);
    Q_INVOKABLE void lockNow();

Q_SIGNALS:
    void changed();

private:
    std::weak_ptr<lock::AppLockController> m_controller;
    QString m_footer;
    bool m_working = false;
    bool m_retrying = false;  // a turn-on asks again after a wrong password
    std::optional<int> m_turnOnAnswers;  // the conversation's answers when the running turn-on began
    QPointer<AppLockScreenModel> m_conversation;
};

}  // namespace pellix::lockviews
