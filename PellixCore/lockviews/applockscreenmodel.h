#pragma once

#include "lock/applockcontroller.h"
#include "platform/pamauthenticator.h"

#include <QObject>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::lockviews {

using platform::AppAuthAvailability;
using platform::AppAuthResult;

// What every window's gate and lock screen show, over the application's one controller, and the
// PAM conversation those screens hold. Every text and decision is here; QML only lays it out.
// The automatic prompt follows the controller: once when the lock comes on, and again at each
// new unlock request (the controller refuses it while the application is not active).
class AppLockScreenModel final : public QObject, public platform::AuthConversation {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY changed)
    Q_PROPERTY(bool isCovered READ isCovered NOTIFY changed)
    Q_PROPERTY(bool showsCover READ showsCover NOTIFY changed)
    Q_PROPERTY(bool showsContent READ showsContent NOTIFY changed)
    Q_PROPERTY(bool contentAccessible READ contentAccessible NOTIFY changed)
    Q_PROPERTY(bool showsPopups READ showsPopups NOTIFY changed)
    Q_PROPERTY(bool showsScreen READ showsScreen NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString unlockTitle READ unlockTitle NOTIFY changed)
    Q_PROPERTY(QString unlockSymbol READ unlockSymbol NOTIFY changed)
    Q_PROPERTY(bool unlockEnabled READ unlockEnabled NOTIFY changed)
    Q_PROPERTY(bool showsTurnOff READ showsTurnOff NOTIFY changed)
    Q_PROPERTY(bool fieldVisible READ fieldVisible NOTIFY changed)
    Q_PROPERTY(QString fieldPrompt READ fieldPrompt NOTIFY changed)
    Q_PROPERTY(bool fieldEcho READ fieldEcho NOTIFY changed)
    Q_PROPERTY(QString conversationReason READ conversationReason NOTIFY changed)
    Q_PROPERTY(bool showsSheet READ showsSheet NOTIFY changed)
    Q_PROPERTY(QString conversationMessage READ conversationMessage NOTIFY changed)
    // The window with the keyboard: its lock screen holds the question. Not QWindow::isActive,
    // which a window also reports while a dialog of its own has the keyboard.
    Q_PROPERTY(QWindow *focusWindow READ focusWindow NOTIFY focusWindowChanged)

public:
    static std::shared_ptr<AppLockScreenModel> make(std::weak_ptr<lock::AppLockController> controller);
    ~AppLockScreenModel() override;

    // What a window's gate shows of each layer.
    struct Layers {
        bool content;            // drawn and taking input (keyboard included)
        bool contentAccessible;  // in the accessibility tree, which any program of the user reads
        bool popups;             // the window's sheets, menus and tool tips
        bool cover;
        bool screen;
        bool operator==(const Layers &) const = default;
    };
    static Layers layersFor(bool locked, bool covered);

    // The screen's tables.
    static QString messageFor(AppAuthAvailability availability, std::optional<AppAuthResult> lastResult);
    static QString unlockTitleFor(AppAuthAvailability availability);
    static QString unlockSymbolFor(AppAuthAvailability availability);

    bool isLocked() const;
    bool isCovered() const;
    Layers layers() const { return layersFor(isLocked(), isCovered()); }
    bool showsCover() const { return layers().cover; }
    bool showsContent() const { return layers().content; }
    bool contentAccessible() const { return layers().contentAccessible; }
    bool showsPopups() const { return layers().popups; }
    bool showsScreen() const { return layers().screen; }
    QString title() const { return QStringLiteral("Pellix is locked"); }
    QString message() const;
    QString unlockTitle() const;
    QString unlockSymbol() const;
    bool unlockEnabled() const;
    bool showsTurnOff() const;
    bool fieldVisible() const { return bool(m_reply); }
    QString fieldPrompt() const { return m_fieldPrompt; }
    bool fieldEcho() const { return m_fieldEcho; }
    // The reason of the running conversation (the sheet's title when it is not the unlock).
    QString conversationReason() const { return m_reason; }
    // A conversation runs while no lock screen is up (turning the lock on or off): the settings
    // show it in a sheet titled with its reason.
    bool showsSheet() const { return m_conversing && !isLocked(); }
    // The running module's latest info or error line.
    QString conversationMessage() const { return m_conversationMessage; }
    QWindow *focusWindow() const;
    // How many prompts this model raised on its own.
    int automaticRequests() const { return m_automaticRequests; }
    // How many questions were answered in its field (the settings tell a typed wrong password
    // from a module that refused without asking).
    int answers() const { return m_answers; }

    Q_INVOKABLE void unlock();
    Q_INVOKABLE void turnOff();
    // The field's Enter and Escape.
    Q_INVOKABLE void answer(const QString &typed);
    Q_INVOKABLE void cancelField();

    // The PAM conversation, on the main thread.
    void begin(const QString &reason) override;
    void askField(const QString &prompt, bool echo, std::shared_ptr<platform::AuthPromptReply> reply) override;
    void showMessage(const QString &text, bool isError) override;
    void end() override;

Q_SIGNALS:
    void changed();
    // The field wants the keyboard.
    void fieldRequested();
    void focusWindowChanged();

private:
    explicit AppLockScreenModel(std::weak_ptr<lock::AppLockController> controller);
    void follow();
    void requestAutomatically();

    std::weak_ptr<lock::AppLockController> m_controller;
    bool m_wasLocked = false;
    qint64 m_seenRequest = 0;
    int m_automaticRequests = 0;
    int m_answers = 0;
    bool m_automaticPending = false;  // posted, not yet answered
    QString m_reason;
    bool m_conversing = false;
    QString m_conversationMessage;
    QString m_fieldPrompt;
    bool m_fieldEcho = false;
    std::shared_ptr<platform::AuthPromptReply> m_reply;
};

}  // namespace pellix::lockviews
