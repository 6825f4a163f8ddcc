#pragma once

#include "account/accountservice.h"
#include "account/plusfeatures.h"
#include "account/plusruntime.h"

#include <QList>
#include <QString>

#include <optional>

namespace pellix::accountviews {

// Every text of the account screens.
namespace PlusCopy {
inline const QString title = QStringLiteral("Pellix Plus");
inline const QString accountTitle = QStringLiteral("Account");
inline const QString accountSignedOut = QStringLiteral(
    "You are not signed in. Everything in Pellix works without an account. Sign in only if you want Plus.");
inline const QString signInApple = QStringLiteral("Sign in with Apple");
inline const QString signInGoogle = QStringLiteral("Continue with Google");
inline const QString signInEmail = QStringLiteral("Email me a sign-in link");
inline const QString emailLabel = QStringLiteral("Email address");
inline const QString emailSend = QStringLiteral("Send link");
inline const QString emailNeeded = QStringLiteral("Enter the email address the link was sent to, then press Sign in.");
inline const QString linkLabel = QStringLiteral("Sign-in link");
inline const QString linkAction = QStringLiteral("Sign in with this link");
inline const QString signOut = QStringLiteral("Sign out");
inline const QString busy = QStringLiteral("Working\u2026");
inline const QString cancel = QStringLiteral("Cancel");
inline const QString deleteTitle = QStringLiteral("Delete my Pellix account");
inline const QString deleteButton = QStringLiteral("Delete account");
inline const QString deleteConfirmTitle = QStringLiteral("Delete account?");
inline const QString deleteDone = QStringLiteral("Your account was deleted.");
inline const QString deleteNeedsLogin = QStringLiteral(
    "Your server data is already deleted. For your security, sign in once more, then press Delete account again to finish.");
inline const QString deleteNeedsApple = QStringLiteral(
    "Your server data is already deleted. Apple requires one more confirmation to remove Sign in with Apple from this "
    "account: press Delete account again and confirm.");
inline const QString deleteFailed = QStringLiteral("The account could not be deleted. Check your connection and try again.");
inline const QString featuresTitle = QStringLiteral("What Plus adds");
inline const QString terms = QStringLiteral("Terms of Service");
inline const QString privacy = QStringLiteral("Privacy Policy");
inline const QString helpTitle = QStringLiteral("Pellix Plus (optional account)");

inline const QString intro = QStringLiteral(
    "Pellix Plus is an optional account. It adds features that need a server, such as end-to-end encrypted sync, "
    "share links and a model included with the account.");
inline const QString notConfigured = QStringLiteral(
    "Accounts are not set up in this build: this installation's deployment names no sign-in service.");
inline const QString settingsSubtitle = QStringLiteral("Optional account: sign in, sign out, delete");
inline const QString signOutNote = QStringLiteral(
    "Signing out removes the account's keys and state from this computer. Your chats stay here.");
inline const QString deleteConfirmBody = QStringLiteral(
    "This deletes your account and everything the server keeps for it. It cannot be undone. Your chats on this "
    "computer stay.");
inline const QString notAvailable = QStringLiteral("Pellix Plus is not available in this build");

QString signedIn(const std::optional<QString> &email);
QString emailSent(const QString &address);
// `googleOffered`: whether a way round a refusal may name Google's sign-in.
QString message(account::AccountError error, bool googleOffered);
// flagsKnown: the server's flags have come, so a feature not on is one the server switched off
// (whatever the user chose), not one still to be heard of.
QString availability(account::FeatureAvailability availability, account::PlusChannel channel, bool flagsKnown);
// The note under the features listed, true of that set: a feature switched off at the server is
// part of this version, and "the others" are named only when some are not.
QString featuresHonest(account::PlusChannel channel, const QList<account::FeatureAvailability> &listed, bool flagsKnown);
QString deleteBody(account::PlusChannel channel);
// The product's name on a channel, as the availability words use it.
QString productName(account::PlusChannel channel);
}  // namespace PlusCopy

}  // namespace pellix::accountviews
