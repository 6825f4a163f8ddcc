#pragma once

#include "includedai/includedaistate.h"

#include <QString>

#include <optional>

namespace pellix::includedai {

// The provider's texts people read, each a function of the values it is given. British English;
// dates arrive already formatted (IncludedAIService::formatReset).
namespace IncludedAICopy {
inline const QString pickerNameText = QStringLiteral("Pellix Included");
inline const QString title = pickerNameText;
inline const QString settingsSubtitle = QStringLiteral("Use Pellix without an API key");
inline const QString intro = QStringLiteral(
    "Pellix Included answers your chats without an API key from you. It is part of Pellix Plus. It reads text only: no "
    "tools, images or files.");
inline const QString textOnlyNote = QStringLiteral("Text only. No tools. Images and files are not sent.");
inline const QString consentTitle = QStringLiteral("Before you use Pellix Included");
inline const QString consentAgree = QStringLiteral("Agree and continue");
inline const QString consentDecline = QStringLiteral("Not now");
inline const QString consentPrivacyLink = QStringLiteral("Read the privacy policy");
inline const QString consentWithdraw = QStringLiteral("Withdraw my agreement");
inline const QString consentAgreed = QStringLiteral("You agreed to this notice.");
inline const QString consentNotAgreed = QStringLiteral("You have not agreed to this notice yet, so nothing is sent.");
inline const QString consentTextOnly = QStringLiteral("It reads text only. No tools run, and images and files are not sent.");
inline const QString consentChangeNote = QStringLiteral(
    "You can withdraw this any time in Settings. If the company that handles the text ever changes, Pellix asks you "
    "again.");
inline const QString consentNeedsProcessor = QStringLiteral(
    "Pellix could not reach its server to say who handles the text, so there is nothing to agree to yet. Try again when "
    "you are online.");
inline const QString meterTitle = QStringLiteral("This month's allowance");
inline const QString meterUsedUp = QStringLiteral("Allowance used");
inline const QString meterLoading = QStringLiteral("Reading your allowance...");
inline const QString meterOffline = QStringLiteral("Offline. The allowance will show when you are online again.");
inline const QString meterFailed = QStringLiteral("Could not read the allowance just now.");
inline const QString meterNoneForApple = QStringLiteral(
    "No allowance to show. Apple's Private Cloud Compute answers, and Pellix sets no allowance on it.");
inline const QString meterAppleApproaching = QStringLiteral("You are close to Apple's usage limit.");
inline const QString usedTitle = QStringLiteral("Allowance used");
inline const QString actionOwnKey = QStringLiteral("Use my own key");
inline const QString actionLocalModel = QStringLiteral("Use a local model");
inline const QString actionSignIn = QStringLiteral("Sign in");
inline const QString actionTryAgain = QStringLiteral("Try again");
inline const QString actionReviewNotice = QStringLiteral("Review the notice");
inline const QString dismiss = QStringLiteral("Dismiss");
inline const QString privacyFooter = QStringLiteral(
    "Pellix Included is optional. Nothing is sent until you choose it for a chat and agree to its notice.");

// The picker's title for the provider: its share left, or that the allowance is used.
QString pickerName(const IncludedAIState &state);
// The line above a chat; the date does not change it.
QString chatIndicator(const IncludedAIState &state, const std::optional<QString> &resets = std::nullopt);
// The settings row's subtitle under its title "Pellix Included": the line's state without the
// name ("37% left"), or `settingsSubtitle` while the line says no more than the name.
QString settingsRowSubtitle(const IncludedAIState &state);
// Why the provider cannot be used; none while available and in a build without it.
std::optional<QString> unavailable(const IncludedAIAvailability &availability,
                                   const std::optional<PCCUnavailableReason> &pccReason);
QString engineTitle(IncludedAIEngine engine);
QString engineDetail(IncludedAIEngine engine, const std::optional<IncludedAIProcessor> &processor);
QString consentSentence(IncludedAIEngine engine, const std::optional<IncludedAIProcessor> &processor);
QString consentWhatIsSent(IncludedAIEngine engine);
QString consentWhatIsKept(IncludedAIEngine engine, const std::optional<IncludedAIProcessor> &processor);
QString meterUsed(qint64 percent);
QString meterLeft(qint64 percent);
QString meterLow(qint64 percent);
QString meterReplies(qint64 count);
QString meterResets(const QString &date);
QString meterSummary(const AIUsage &usage, const QString &resets);
QString meterAppleReached(const std::optional<QString> &resets);
QString usedBody(IncludedAIEngine engine, const std::optional<QString> &resets);
QString cardTitle(const IncludedAIProblem &problem);
// For the two allowance problems the date given here is used, not the problem's own.
QString cardBody(const IncludedAIProblem &problem, const std::optional<QString> &resets);
bool isSticky(const IncludedAIProblem &problem);
bool offersOtherWays(const IncludedAIProblem &problem);
}  // namespace IncludedAICopy

}  // namespace pellix::includedai
