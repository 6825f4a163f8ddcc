#include "accountviews/pluscopy.h"

namespace pellix::accountviews {

using account::AccountError;
using account::FeatureAvailability;
using account::PlusChannel;

QString PlusCopy::productName(PlusChannel channel) {
    // This desktop build is the Mac channel's counterpart.
    return channel == PlusChannel::mac ? QStringLiteral("Pellix for Linux") : QStringLiteral("Pellix");
}

QString PlusCopy::signedIn(const std::optional<QString> &email) {
    if (!email) return QStringLiteral("Signed in");
    return QStringLiteral("Signed in as ") + *email;
}

QString PlusCopy::emailSent(const QString &address) {
    return QStringLiteral("We sent a sign-in link to ") + address +
           QStringLiteral(". Open it on this device. If it opens in a browser instead, copy the link and paste it below.");
}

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

QString PlusCopy::availability(FeatureAvailability availability, PlusChannel channel) {
    switch (availability) {
    case FeatureAvailability::available: return QStringLiteral("Available");
    case FeatureAvailability::notInThisVersion:
        return QStringLiteral("Not in this version of %1 yet").arg(productName(channel));
    case FeatureAvailability::serverOff: break;
    }
    return QStringLiteral("Not switched on yet");
}

QString PlusCopy::featuresHonest(PlusChannel channel, bool anyAvailable, bool anyServerOff) {
    if (anyAvailable && anyServerOff)
        return QStringLiteral("Features marked Available work in this version. Those not switched on yet are part of it but "
                              "switched off on the server for now; the others are not part of this version.");
    if (anyAvailable)
        return QStringLiteral("Features marked Available work in this version. The others are not part of this version.");
    return QStringLiteral("None of these features is part of this version of %1 yet. Signing in changes nothing here for now.")
        .arg(productName(channel));
}

QString PlusCopy::deleteBody(PlusChannel channel) {
    return QStringLiteral(
               "Deleting your account removes it and everything the server keeps for it. What %1 keeps on this "
               "computer stays.")
        .arg(productName(channel));
}

}  // namespace pellix::accountviews
