/*
 * Declares what the account screen binds to in QML, and the two bundles of callbacks and links its
 * owner supplies. State flows in through the constructor and setState, user input through the two
 * writable properties and the invokable handlers, and requests flow out through PlusActions and
 * PlusLinks. The view model does no account work itself: an outcome becomes visible when the owner
 * passes in a new state.
 */
#pragma once

#include "account/plusruntime.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix::accountviews {

// What the account screen's controls call; every member does nothing until set.
struct PlusActions {
    // The handlers call these members without testing them, so a replacement must be a callable
    // and not an empty std::function. The do-nothing defaults let an owner set only those it
    // needs.
    std::function<void()> signInWithApple = [] {};
    std::function<void()> signInWithGoogle = [] {};
    std::function<void(const QString &email)> sendEmailLink = [](const QString &) {};
    // typedEmail is nullopt when the email field is empty.
    std::function<void(const QString &link, const std::optional<QString> &typedEmail)> completeEmailLink =
        [](const QString &, const std::optional<QString> &) {};
    std::function<void()> signOut = [] {};
    std::function<void()> deleteAccount = [] {};
    std::function<void()> dismissAccountNotice = [] {};
};

// Where the links section's rows lead, and what opens them.
struct PlusLinks {
    // Without a value the matching open call returns false and nothing is opened.
    std::optional<QUrl> termsURL;
    std::optional<QUrl> privacyURL;
    // Has no default, unlike the members of PlusActions, so it is tested before the call.
    std::function<bool(const QUrl &)> openURL;
};

// The account screen: one account state, the texts the user typed, and every decision of what
// shows and what is enabled. It calls an action only on a press. Main thread.
class PlusContentViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the account screen's binding")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString introText READ introText CONSTANT)
    Q_PROPERTY(bool notConfigured READ notConfigured NOTIFY changed)
    Q_PROPERTY(QString notConfiguredText READ notConfiguredText CONSTANT)
    Q_PROPERTY(QString accountTitle READ accountTitle CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString signedInText READ signedInText NOTIFY changed)
    Q_PROPERTY(QString signedOutText READ signedOutText CONSTANT)
    Q_PROPERTY(QString signOutText READ signOutText CONSTANT)
    Q_PROPERTY(QString signOutNote READ signOutNote CONSTANT)
    Q_PROPERTY(QString googleText READ googleText CONSTANT)
    Q_PROPERTY(bool googleShown READ googleShown NOTIFY changed)
    Q_PROPERTY(bool googleEnabled READ googleEnabled NOTIFY changed)
    Q_PROPERTY(QString emailButtonText READ emailButtonText CONSTANT)
    Q_PROPERTY(bool emailButtonShown READ emailButtonShown NOTIFY changed)
    Q_PROPERTY(bool emailButtonEnabled READ emailButtonEnabled NOTIFY changed)
    Q_PROPERTY(bool emailFormShown READ emailFormShown NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString emailLabel READ emailLabel CONSTANT)
    Q_PROPERTY(QString sendText READ sendText CONSTANT)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(bool noticeShown READ noticeShown NOTIFY changed)
    Q_PROPERTY(QString noticeStatus READ noticeStatus NOTIFY changed)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(QString noticeId READ noticeId NOTIFY changed)
    Q_PROPERTY(bool noticeEmailField READ noticeEmailField NOTIFY changed)
    Q_PROPERTY(bool linkBlockShown READ linkBlockShown NOTIFY changed)
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY changed)
    Q_PROPERTY(QString linkLabel READ linkLabel CONSTANT)
    Q_PROPERTY(QString linkActionText READ linkActionText CONSTANT)
    Q_PROPERTY(bool linkEnabled READ linkEnabled NOTIFY changed)
    Q_PROPERTY(bool busyShown READ busyShown NOTIFY changed)
    Q_PROPERTY(QString busyText READ busyText CONSTANT)
    Q_PROPERTY(QString featuresTitle READ featuresTitle CONSTANT)
    Q_PROPERTY(QVariantList features READ features NOTIFY changed)
    Q_PROPERTY(QString featuresHonest READ featuresHonest NOTIFY changed)
    Q_PROPERTY(QString termsText READ termsText CONSTANT)
    Q_PROPERTY(QString privacyText READ privacyText CONSTANT)
    Q_PROPERTY(bool deleteShown READ deleteShown NOTIFY changed)
    Q_PROPERTY(QString deleteTitle READ deleteTitle CONSTANT)
    Q_PROPERTY(QString deleteBodyText READ deleteBodyText NOTIFY changed)
    Q_PROPERTY(QString deleteButtonText READ deleteButtonText CONSTANT)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
    Q_PROPERTY(bool confirmDelete READ confirmDelete NOTIFY changed)
    Q_PROPERTY(QString deleteConfirmTitle READ deleteConfirmTitle CONSTANT)
    Q_PROPERTY(QString deleteConfirmBody READ deleteConfirmBody CONSTANT)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT)

public:
    // The three bundles are taken by value and moved into the members; a non-null parent owns the
    // object in the usual Qt way.
    PlusContentViewModel(account::PlusUiState state, PlusActions actions, PlusLinks links, QObject *parent = nullptr);

    // Refers to the member itself, so its contents change with the next setState. Copy it to keep
    // an older state.
    const account::PlusUiState &state() const { return m_state; }
    void setState(account::PlusUiState state);

    QString title() const;
    QString introText() const;
    bool notConfigured() const { return !m_state.configured; }
    QString notConfiguredText() const;
    QString accountTitle() const;
    bool signedIn() const { return m_state.isSignedIn(); }
    QString signedInText() const;
    QString signedOutText() const;
    QString signOutText() const;
    QString signOutNote() const;
    QString googleText() const;
    // Offered only where the deployment names a Google sign-in.
    bool googleShown() const { return !signedIn() && m_state.googleConfigured; }
    // Needs both a configured deployment and no account work under way, since a press starts a
    // sign-in at once.
    bool googleEnabled() const { return m_state.configured && !m_state.accountBusy; }
    QString emailButtonText() const;
    // While signed out, exactly one of the email button and the email form shows; when signed in,
    // neither does.
    bool emailButtonShown() const { return !signedIn() && !m_showEmailForm; }
    // Does not look at accountBusy, because the press only opens a form. The sending itself is
    // held back by sendEnabled.
    bool emailButtonEnabled() const { return m_state.configured; }
    bool emailFormShown() const { return !signedIn() && m_showEmailForm; }
    const QString &email() const { return m_email; }
    void setEmail(const QString &email);
    QString emailLabel() const;
    QString sendText() const;
    bool sendEnabled() const;
    bool noticeShown() const { return m_state.accountNotice.has_value(); }
    QString noticeStatus() const;
    QString noticeText() const;
    QString noticeId() const;
    bool noticeEmailField() const;
    bool linkBlockShown() const;
    const QString &link() const { return m_link; }
    void setLink(const QString &link);
    QString linkLabel() const;
    QString linkActionText() const;
    bool linkEnabled() const;
    bool busyShown() const { return m_state.accountBusy; }
    QString busyText() const;
    QString featuresTitle() const;
    // {id, symbol, title, summary, word, available} per listed feature.
    QVariantList features() const;
    QString featuresHonest() const;
    QString termsText() const;
    QString privacyText() const;
    bool deleteShown() const { return signedIn(); }
    QString deleteTitle() const;
    QString deleteBodyText() const;
    QString deleteButtonText() const;
    // Follows deleteBusy, not the accountBusy flag that gates signing in.
    bool deleteEnabled() const { return !m_state.deleteBusy; }
    bool confirmDelete() const { return m_confirmDelete; }
    QString deleteConfirmTitle() const;
    QString deleteConfirmBody() const;
    QString cancelText() const;

    // The sign-in handlers return silently when their control is hidden or disabled, so a stray
    // call from QML has no effect.
    Q_INVOKABLE void signInWithGoogle();
    Q_INVOKABLE void openEmailForm();
    Q_INVOKABLE void sendLink();
    Q_INVOKABLE void signInWithLink();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void askToDelete();
    // Acts only after askToDelete has raised the question; without it the call does nothing.
    Q_INVOKABLE void confirmDeletion();
    Q_INVOKABLE void cancelDeletion();
    // Only https pages open.
    Q_INVOKABLE bool openTerms();
    Q_INVOKABLE bool openPrivacy();

    // Spaces and tabs (not line breaks) off both ends.
    static QString trimmedOfSpaces(const QString &text);

Q_SIGNALS:
    // One signal serves every property that can change, so each emit makes QML read all of them
    // again. A new property that depends on the state or a typed text must name this signal, since
    // QML does not follow one declared CONSTANT.
    void changed();

private:
    // Shared by openTerms and openPrivacy, so both pages pass the same address checks.
    bool open(const std::optional<QUrl> &url) const;

    // Replaced only as a whole, by setState; the handlers never edit it.
    account::PlusUiState m_state;
    PlusActions m_actions;
    PlusLinks m_links;
    // Kept exactly as typed, blanks included. It serves both for asking for a link and for
    // completing one.
    QString m_email;
    QString m_link;
    // Once set by openEmailForm it stays set for the life of the object, so after a sign-out the
    // form shows again instead of the button.
    bool m_showEmailForm = false;
    // True from askToDelete until the question is confirmed or cancelled.
    bool m_confirmDelete = false;
};

}  // namespace pellix::accountviews
