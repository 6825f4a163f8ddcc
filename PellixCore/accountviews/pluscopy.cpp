/*
 * Composes the account screen's sentences that depend on a value: an address, an error, a channel
 * or the availability of features. The functions keep no state and return a new string on each
 * call. Those that name the product get the name from productName, so the wording stays alike
 * across them.
 */
#include "accountviews/pluscopy.h"

#include <QStringList>

namespace pellix::accountviews {

using account::AccountError;
using account::FeatureAvailability;
using account::PlusChannel;

QString PlusCopy::productName(PlusChannel channel) {
    // This desktop build is the Mac channel's counterpart.
    return channel == PlusChannel::mac ? QStringLiteral("Pellix for Linux") : QStringLiteral("Pellix");
}

// Without an email the sentence stops at "Signed in" rather than ending in a dangling "as".
QString PlusCopy::signedIn(const std::optional<QString> &email) {
    if (!email) return QStringLiteral("Signed in");
    return QStringLiteral("Signed in as ") + *email;
}

// The words "paste it below" count on the link field that PlusContentViewModel::linkBlockShown
// shows together with this notice.
QString PlusCopy::emailSent(const QString &address) {
    return QStringLiteral("We sent a sign-in link to ") + address +
           QStringLiteral(". Open it on this device. If it opens in a browser instead, copy the link and paste it below.");
}

// googleOffered changes only the text for too many requests. An unknown error, or a value outside
// the enumerators, gets the general sentence at the end.
QString PlusCopy::message(AccountError error, bool googleOffered) {
    switch (error) {
    case AccountError::network: return QStringLiteral("Could not reach the internet. Check your connection and try again.");
    case AccountError::tooManyRequests:
        return googleOffered ? QStringLiteral("Too many attempts for now. Wait a while, or continue with Google instead.")
                             : QStringLiteral("Too many attempts for now. Wait a while and try again.");
    case AccountError::invalidEmail: return QStringLiteral("That does not look like an email address.");
    case AccountError::invalidLink: return QStringLiteral("That is not a valid Pellix sign-in link.");
    case AccountError::expiredLink: return QStringLiteral("That sign-in link has expired or was already used. Ask for a new one.");
    case AccountError::userDisabled: return QStringLiteral("This account has been disabled. Contact support.");
    case AccountError::notConfigured: return QStringLiteral("Accounts are not set up in this build.");
    case AccountError::signInRequired: return QStringLiteral("Please sign in again.");
    case AccountError::credentialUnavailable: return QStringLiteral("Sign-in did not return what Pellix needs. Please try again.");
    case AccountError::accountExistsWithOtherMethod:
        return QStringLiteral(
            "An account with this email already exists with a different sign-in method. Use the method you used first.");
    case AccountError::unknown: break;
    }
    return QStringLiteral("Something went wrong. Please try again.");
}

QString PlusCopy::availability(FeatureAvailability availability, PlusChannel channel, bool flagsKnown) {
    switch (availability) {
    case FeatureAvailability::available: return QStringLiteral("Available");
    case FeatureAvailability::notInThisVersion:
        return QStringLiteral("Not in this version of %1 yet").arg(productName(channel));
    case FeatureAvailability::serverOff: break;
    }
    // Only serverOff gets here, and flagsKnown separates a known refusal from an answer still
    // awaited.
    return flagsKnown ? QStringLiteral("Switched off on the server for now") : QStringLiteral("Waiting for the server");
}

// Reduces the list to three yes-or-no facts, so order and repeats do not matter. With one feature
// available, one serverOff and the flags known, it gives "Features marked Available work in this
// version. Those switched off on the server for now are part of it too."
QString PlusCopy::featuresHonest(PlusChannel channel, const QList<FeatureAvailability> &listed, bool flagsKnown) {
    const bool anyAvailable = listed.contains(FeatureAvailability::available);
    const bool anyServerOff = listed.contains(FeatureAvailability::serverOff);
    const bool anyOther = listed.contains(FeatureAvailability::notInThisVersion);
    // An empty list also ends here, as all three facts are then false.
    if (!anyAvailable && !anyServerOff)
        return QStringLiteral("None of these features is part of this version of %1 yet. Signing in changes nothing here for now.")
            .arg(productName(channel));
    // Something is surely available at this point, because the test above has already taken the
    // case with neither available nor serverOff.
    if (!anyServerOff && !anyOther) return QStringLiteral("All of these features work in this version.");
    QStringList sentences;
    if (anyAvailable) sentences << QStringLiteral("Features marked Available work in this version.");
    // "It" points back to "this version" in the sentence before, so the full words are used when
    // that sentence is absent.
    if (anyServerOff)
        sentences << (flagsKnown ? QStringLiteral("Those switched off on the server for now")
                                 : QStringLiteral("Those waiting for the server")) +
                         (anyAvailable ? QStringLiteral(" are part of it too.") : QStringLiteral(" are part of this version."));
    if (anyOther) sentences << QStringLiteral("The others are not part of this version.");
    // At least one sentence is present, since available or serverOff holds by now.
    return sentences.join(u' ');
}

QString PlusCopy::deleteBody(PlusChannel channel) {
    return QStringLiteral(
               "Deleting your account removes it and everything the server keeps for it. What %1 keeps on this "
               "computer stays.")
        .arg(productName(channel));
}

}  // namespace pellix::accountviews
