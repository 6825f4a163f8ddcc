// The included provider's texts as goldens: every constant, the texts of a state, the notice's
// paragraphs, the meter's pieces and the problem table.
#include "chatviews/policycopy.h"
#include "includedai/includedaicopy.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix::includedai;
namespace Copy = IncludedAICopy;

namespace {

// Midnight UTC on 1 November 2026, carried by the usage fixtures and by the allowance problem. The
// expected texts never come from formatting it here: the functions that print a date are handed
// the ready string "1 Nov", so these tests do not depend on locale or time zone.
const QDateTime reset = QDateTime(QDate(2026, 11, 1), QTime(0, 0), Qt::UTC);

// A state answered by the credits proxy. Usage and usedUpUntil are set apart from each other so
// that a test can make them disagree, as with half the allowance left but a used-up date present.
// An empty usage stands for an allowance that has no figures.
IncludedAIState server(std::optional<AIUsage> usage, std::optional<QDateTime> usedUpUntil = std::nullopt) {
    IncludedAIState state;
    state.availability = IncludedAIAvailability::available(IncludedAIEngine::creditsProxy);
    state.usage = std::move(usage);
    state.usedUpUntil = usedUpUntil;
    return state;
}
// Used is derived, so the three amounts agree: 1000000 and 370000 give 630000 used and 37% left.
// Nothing is clamped, which lets the tests build odd inputs: a remaining of -20 puts used above
// the allowance, and an allowance of 0 with 5 remaining makes used -5.
AIUsage usage(qint64 allowance, qint64 remaining) {
    AIUsage u;
    u.allowanceMicroUsd = allowance;
    u.remainingMicroUsd = remaining;
    u.usedMicroUsd = allowance - remaining;
    u.resetsAt = reset;
    return u;
}
// A state answered by Private Cloud Compute. Its usage stays unset, so any limit text for it has
// to come from the quota.
IncludedAIState apple(std::optional<PCCQuota> quota) {
    IncludedAIState state;
    state.availability = IncludedAIAvailability::available(IncludedAIEngine::privateCloudCompute);
    state.pccQuota = quota;
    return state;
}

TEST(IncludedAICopyTexts, EveryConstant) {
    // Each wording is spelled out a second time here, so a change to a constant has to be made in
    // both places. A constant added to the copy is not checked until it gets a row.
    const std::vector<std::pair<QString, const char *>> table{
        {Copy::pickerNameText, "Pellix Included"},
        {Copy::title, "Pellix Included"},
        {Copy::settingsSubtitle, "Use Pellix without an API key"},
        {Copy::intro, "Pellix Included answers your chats without an API key from you. It is part of Pellix Plus. It reads text only: no tools, images or files."},
        {Copy::textOnlyNote, "Text only. No tools. Images and files are not sent."},
        {Copy::consentTitle, "Before you use Pellix Included"},
        {Copy::consentAgree, "Agree and continue"},
        {Copy::consentDecline, "Not now"},
        {Copy::consentPrivacyLink, "Read the privacy policy"},
        {Copy::consentWithdraw, "Withdraw my agreement"},
        {Copy::consentAgreed, "You agreed to this notice."},
        {Copy::consentNotAgreed, "You have not agreed to this notice yet, so nothing is sent."},
        {Copy::consentTextOnly, "It reads text only. No tools run, and images and files are not sent."},
        {Copy::consentChangeNote, "You can withdraw this any time in Settings. If the company that handles the text ever changes, Pellix asks you again."},
        {Copy::consentNeedsProcessor, "Pellix could not reach its server to say who handles the text, so there is nothing to agree to yet. Try again when you are online."},
        {Copy::meterTitle, "This month's allowance"},
        {Copy::meterUsedUp, "Allowance used"},
        {Copy::meterLoading, "Reading your allowance..."},
        {Copy::meterOffline, "Offline. The allowance will show when you are online again."},
        {Copy::meterFailed, "Could not read the allowance just now."},
        {Copy::meterNoneForApple, "No allowance to show. Apple's Private Cloud Compute answers, and Pellix sets no allowance on it."},
        {Copy::meterAppleApproaching, "You are close to Apple's usage limit."},
        {Copy::usedTitle, "Allowance used"},
        {Copy::actionOwnKey, "Use my own key"},
        {Copy::actionLocalModel, "Use a local model"},
        {Copy::actionSignIn, "Sign in"},
        {Copy::actionTryAgain, "Try again"},
        {Copy::actionReviewNotice, "Review the notice"},
        {Copy::dismiss, "Dismiss"},
        {Copy::privacyFooter, "Pellix Included is optional. Nothing is sent until you choose it for a chat and agree to its notice."},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows every text
    // that changed. The goldens are decoded as UTF-8 before the comparison.
    for (const auto &[text, golden] : table) EXPECT_EQ(text, QString::fromUtf8(golden));
}

TEST(IncludedAICopyTexts, TheTitleAndLineOfAState) {
    // The first two flags decide the text. With both set the limit counts as reached, so the first
    // outranks the second; with the second alone the text only says that the limit is close.
    PCCQuota both{true, true, std::nullopt};
    PCCQuota close{false, true, std::nullopt};
    IncludedAIState signedOut;
    signedOut.availability = IncludedAIAvailability::signedOut();
    // Usage with 37% left is set on purpose. The expected texts show the plain name and no
    // percentage, which proves that being signed out is decided before the figures are looked at.
    signedOut.usage = usage(1000000, 370000);
    // The picker's title, the chat's line, and the settings row's subtitle (under the title
    // "Pellix Included", so never the name again).
    const char *use = "Use Pellix without an API key";
    // The percentage is remaining over allowance: 370000 of 1000000 gives 37%. The low wording
    // starts at 10% and is absent at 11%, so those two rows pin the boundary. The picker never
    // says "running low" or "close to Apple's limit"; it changes only for a percentage or for a
    // used-up allowance. An Apple limit that is reached shares the picker's "allowance used" but
    // gets its own words in the other two places.
    const std::vector<std::tuple<IncludedAIState, const char *, const char *, const char *>> table{
        {server(usage(1000000, 370000)), "Pellix Included (37% left)", "Pellix Included: 37% left", "37% left"},
        {server(usage(1000000, 0)), "Pellix Included (allowance used)", "Pellix Included: Allowance used", "Allowance used"},
        // Used up by a reply's hold while the percentages still show some left.
        {server(usage(1000000, 500000), reset), "Pellix Included (allowance used)", "Pellix Included: Allowance used", "Allowance used"},
        {server(std::nullopt), "Pellix Included", "Pellix Included", use},
        {server(usage(1000000, 100000)), "Pellix Included (10% left)", "Pellix Included: 10% left, running low", "10% left, running low"},
        {server(usage(1000000, 110000)), "Pellix Included (11% left)", "Pellix Included: 11% left", "11% left"},
        // No allowance, something remaining: low.
        {server(usage(0, 5)), "Pellix Included (0% left)", "Pellix Included: 0% left, running low", "0% left, running low"},
        {signedOut, "Pellix Included", "Pellix Included", use},
        {apple(std::nullopt), "Pellix Included", "Pellix Included with Apple", use},
        {apple(both), "Pellix Included (allowance used)", "Pellix Included: Apple's limit reached", "Apple's limit reached"},
        {apple(close), "Pellix Included", "Pellix Included with Apple: close to Apple's limit", "Close to Apple's limit"},
    };
    for (const auto &[state, picker, line, row] : table) {
        EXPECT_EQ(Copy::pickerName(state), QString::fromUtf8(picker)) << picker;
        // A reset date is passed for every state, yet no expected line contains it, not even the
        // used-up ones.
        EXPECT_EQ(Copy::chatIndicator(state, QStringLiteral("1 Nov")), QString::fromUtf8(line)) << line;
        EXPECT_EQ(Copy::settingsRowSubtitle(state), QString::fromUtf8(row)) << line;
    }
}

TEST(IncludedAICopyTexts, WhyItIsNotAvailable) {
    using A = IncludedAIAvailability;
    // The result is optional: an engine that can answer has no reason to give, so the value is
    // absent rather than an empty text.
    EXPECT_FALSE(Copy::unavailable(A::available(IncludedAIEngine::creditsProxy), std::nullopt));
    // A build without the feature gives no reason here either, although the problem card for the
    // same case does have a title.
    EXPECT_FALSE(Copy::unavailable(A::buildOff(), std::nullopt));
    EXPECT_EQ(Copy::unavailable(A::signedOut(), std::nullopt), u"Sign in to Pellix Plus to use Pellix Included.");
    // Not knowing the switch is kept apart from the switch being off: this text asks the reader to
    // connect and look again, while the next ones send them to another provider.
    EXPECT_EQ(Copy::unavailable(A::flagsUnknown(), std::nullopt),
              u"Pellix could not check whether Pellix Included is switched on. Connect to the internet and open this screen again.");
    const QString off = QStringLiteral("Pellix Included is switched off for now. Use your own key or a local model.");
    EXPECT_EQ(Copy::unavailable(A::notAvailable(), std::nullopt), off);
    // The second argument adds to the text only for some reasons. An OS that is too old reads the
    // same as no reason at all, while an ineligible device adds the sentence about Apple.
    EXPECT_EQ(Copy::unavailable(A::notAvailable(), PCCUnavailableReason::osTooOld), off);
    EXPECT_EQ(Copy::unavailable(A::notAvailable(), PCCUnavailableReason::deviceNotEligible),
              u"Pellix Included is switched off on the server for now, and Apple's Private Cloud Compute is not available on this device. Use your own key or a local model.");
}

TEST(IncludedAICopyTexts, TheEngineAndTheNotice) {
    // The two processors differ only in the last field, the retention text, so any difference
    // between their results comes from that field.
    const IncludedAIProcessor kept{QStringLiteral("acme"), QStringLiteral("Acme AI"), QStringLiteral("Kept 30 days.")};
    const IncludedAIProcessor plain{QStringLiteral("acme"), QStringLiteral("Acme AI"), std::nullopt};
    const auto S = IncludedAIEngine::creditsProxy;
    const auto P = IncludedAIEngine::privateCloudCompute;
    EXPECT_EQ(Copy::engineTitle(S), u"Answered through Pellix's server");
    EXPECT_EQ(Copy::engineTitle(P), u"Answered by Apple Private Cloud Compute");
    EXPECT_EQ(Copy::engineDetail(S, plain),
              u"Your messages go to Pellix's server, which passes them to Acme AI. The server does not store your messages or the replies; it keeps only usage counts to apply your monthly allowance.");
    // Without a processor the sentence still has to read well, so a general phrase takes the place
    // of the name. The consent sentence below uses a different phrase for the same gap, so the two
    // cannot share one fallback.
    EXPECT_EQ(Copy::engineDetail(S, std::nullopt),
              u"Your messages go to Pellix's server, which passes them to the company that writes the replies. The server does not store your messages or the replies; it keeps only usage counts to apply your monthly allowance.");
    // The Apple engine ignores the processor: passing Acme AI gives the same text as passing none.
    // That keeps a company that plays no part in the reply out of the text.
    EXPECT_EQ(Copy::engineDetail(P, kept), Copy::engineDetail(P, std::nullopt));
    EXPECT_TRUE(Copy::engineDetail(P, kept).startsWith(u"Your messages go straight from this device to Apple's Private Cloud Compute."));

    EXPECT_EQ(Copy::consentSentence(S, kept),
              u"To write a reply, Pellix Included sends the text of this conversation to Acme AI. Its privacy terms apply to it.");
    EXPECT_EQ(Copy::consentSentence(S, std::nullopt),
              u"To write a reply, Pellix Included sends the text of this conversation to the company named by Pellix's server. Its privacy terms apply to it.");
    EXPECT_EQ(Copy::consentSentence(P, std::nullopt),
              u"To write a reply, Pellix Included sends the text of this conversation to Apple's Private Cloud Compute, the servers behind Apple Intelligence. Apple's own privacy terms apply to it.");
    // Both engines share this first sentence and differ only in what follows, so the expected
    // texts are built from it.
    const QString opening = QStringLiteral("Only the conversation text is sent: no files, photos, contacts or location, and no other chats.");
    EXPECT_EQ(Copy::consentWhatIsSent(P),
              opening + QStringLiteral(" It goes straight from this device to Apple. Pellix's servers are not involved and Pellix keeps nothing."));
    EXPECT_EQ(Copy::consentWhatIsSent(S),
              opening + QStringLiteral(" Your account sign-in goes with it to Pellix's server, which needs it to apply your allowance."));
    // Left without its final stop because the text goes on in two ways: a bare stop when no
    // retention is stated, or a stop and a further sentence when there is one. Inside this test
    // the name hides the helper function of the same name.
    const QString server = QStringLiteral(
        "Pellix's server does not store your messages or the replies. It keeps only usage counts for 90 days (token counts, the model and the cost) to apply your monthly allowance and to stop abuse");
    EXPECT_EQ(Copy::consentWhatIsKept(S, plain), server + u'.');
    EXPECT_EQ(Copy::consentWhatIsKept(S, std::nullopt), server + u'.');
    // The processor's own retention is said as its own, in a sentence of its own with one stop.
    const struct {
        // The raw retention text as a processor might give it, with stray spaces or its own
        // closing mark.
        const char *retention;
        // What must follow the shared text. " 30 days " is trimmed and gains a stop, "Kept 30
        // days." keeps the one it has, and "Deleted at once!" gets none because the exclamation
        // mark already ends it. Two spaces trim to nothing and count as no retention, so no
        // sentence about Acme AI appears.
        const char *ending;
    } retentions[] = {
        {"Kept 30 days.", ". Acme AI, which writes the replies, states its own retention: Kept 30 days."},
        {" 30 days ", ". Acme AI, which writes the replies, states its own retention: 30 days."},
        {"Deleted at once!", ". Acme AI, which writes the replies, states its own retention: Deleted at once!"},
        {"  ", "."},
    };
    for (const auto &r : retentions) {
        const IncludedAIProcessor p{QStringLiteral("acme"), QStringLiteral("Acme AI"), QString::fromLatin1(r.retention)};
        EXPECT_EQ(Copy::consentWhatIsKept(S, p), server + QString::fromLatin1(r.ending)) << r.retention;
    }
    // Acme AI's 30 days are passed in but must not show up, since the Apple engine's text does not
    // draw on the processor.
    EXPECT_EQ(Copy::consentWhatIsKept(P, kept),
              u"Pellix uses no allowance for this. Apple limits how much each person can use, and Pellix shows a message when you reach it.");
}

TEST(IncludedAICopyTexts, TheMeterPiecesAndSummary) {
    EXPECT_EQ(Copy::meterUsed(90), u"90% used");
    // The pieces print the number they are given, without clamping to 0 to 100. Callers have to
    // deal with an overdrawn allowance first, as the summary does below.
    EXPECT_EQ(Copy::meterLeft(-3), u"-3% left");
    EXPECT_EQ(Copy::meterLow(10), u"Running low: 10% left");
    // The count is printed as plain digits, with no thousands separator.
    EXPECT_EQ(Copy::meterReplies(12345), u"Replies this month: 12345");
    EXPECT_EQ(Copy::meterResets(QStringLiteral("1 Nov")), u"Resets on 1 Nov");
    // 900000 of 1000000 used gives 90%, and the 10% left is at the low boundary, so the low piece
    // is added after the reset date. With 25% left, in the next check, the summary stops at the
    // date.
    EXPECT_EQ(Copy::meterSummary(usage(1000000, 100000), QStringLiteral("1 Nov")),
              u"90% used, 10% left. Resets on 1 Nov. Running low: 10% left");
    EXPECT_EQ(Copy::meterSummary(usage(1000000, 250000), QStringLiteral("1 Nov")), u"75% used, 25% left. Resets on 1 Nov");
    // Nothing remaining: the percentages are not read.
    EXPECT_EQ(Copy::meterSummary(usage(1000000, 0), QStringLiteral("1 Nov")), u"Allowance used. Resets on 1 Nov");
    // A remaining amount below zero takes the same path as exactly zero, so no negative percentage
    // reaches the reader.
    EXPECT_EQ(Copy::meterSummary(usage(1000000, -20), QStringLiteral("1 Nov")), u"Allowance used. Resets on 1 Nov");
    EXPECT_EQ(Copy::meterAppleReached(QStringLiteral("1 Nov")), u"Apple's usage limit is reached. It resets on 1 Nov.");
    // Without a date the second sentence turns into advice to try later, so no gap is left where
    // the date would be.
    EXPECT_EQ(Copy::meterAppleReached(std::nullopt), u"Apple's usage limit is reached. Try again later.");
    EXPECT_EQ(Copy::usedBody(IncludedAIEngine::creditsProxy, QStringLiteral("1 Nov")),
              u"This month's Pellix Included allowance is used up. It resets on 1 Nov. Until then you can use your own key or a local model.");
    // Dropping the date also changes the sentence after it: "Until then" would have nothing to
    // refer to, so it becomes "Until it resets". The Apple wording follows the same rule.
    EXPECT_EQ(Copy::usedBody(IncludedAIEngine::creditsProxy, std::nullopt),
              u"This month's Pellix Included allowance is used up. Until it resets you can use your own key or a local model.");
    EXPECT_EQ(Copy::usedBody(IncludedAIEngine::privateCloudCompute, QStringLiteral("1 Nov")),
              u"Apple's usage limit for Pellix Included is reached. It resets on 1 Nov. Until then you can use your own key or a local model.");
    EXPECT_EQ(Copy::usedBody(IncludedAIEngine::privateCloudCompute, std::nullopt),
              u"Apple's usage limit for Pellix Included is reached. Until it resets you can use your own key or a local model.");
}

TEST(IncludedAICopyTexts, TheProblemTable) {
    using P = IncludedAIProblem;
    // One problem with everything its card shows. The booleans are the expected answers of
    // isSticky and offersOtherWays, in that order.
    struct Row {
        IncludedAIProblem problem;
        const char *title;
        const char *body;  // none: the problem's English message
        bool sticky, otherWays;
    };
    // Waits under 60 are given in seconds and longer ones in whole minutes, rounded down: 59 stays
    // 59 seconds, 60 and 90 both give 1 minute, and 150 gives 2. In this table a problem that
    // offers other ways is also sticky, but not the reverse: a build without the feature and a
    // missing agreement are sticky and offer none.
    const std::vector<Row> table{
        {P::allowanceUsed(reset), "Allowance used",
         "This month's Pellix Included allowance is used up. It resets on 1 Nov. Until then you can use your own key or a local model.", true, true},
        {P::pccQuotaReached(), "Allowance used",
         "Apple's usage limit for Pellix Included is reached. It resets on 1 Nov. Until then you can use your own key or a local model.", true, true},
        {P::slowDown(1), "Slow down for a moment", "Too many requests. Wait about 1 seconds and try again.", false, false},
        {P::slowDown(59), "Slow down for a moment", "Too many requests. Wait about 59 seconds and try again.", false, false},
        {P::slowDown(60), "Slow down for a moment", "Too many requests. Wait about 1 minutes and try again.", false, false},
        {P::slowDown(90), "Slow down for a moment", "Too many requests. Wait about 1 minutes and try again.", false, false},
        {P::slowDown(150), "Slow down for a moment", "Too many requests. Wait about 2 minutes and try again.", false, false},
        {P::buildOff, "Pellix Included is not available", nullptr, true, false},
        {P::signedOut, "Sign in to use Pellix Included", nullptr, true, true},
        {P::moduleOff, "Pellix Included is not available", nullptr, true, true},
        {P::notAvailable, "Pellix Included is not available", nullptr, true, true},
        {P::consentNeeded, "Agreement needed", nullptr, true, false},
        {P::tooLarge, "Conversation too long", nullptr, false, false},
        {P::deviceNotVerified, "Device not verified", nullptr, true, true},
        {P::modelUnknown, "Update the app", nullptr, true, true},
        {P::offline, "You are offline", nullptr, false, false},
        {P::unavailable, "Pellix Included is having trouble", nullptr, false, false},
        {P::interrupted, "The reply was cut off", nullptr, false, false},
        {P::rejected, "Request not accepted", nullptr, false, false},
    };
    for (const Row &row : table) {
        // The four checks below print no row of their own, so the trace names the problem that
        // failed.
        SCOPED_TRACE(row.problem.description().toStdString());
        EXPECT_EQ(Copy::cardTitle(row.problem), QString::fromUtf8(row.title));
        // The allowance cards take the caller's date, not the problem's own.
        const QString body = Copy::cardBody(row.problem, QStringLiteral("1 Nov"));
        // For a row without a body this proves only that the card passes the problem's English
        // message through unchanged. The wording of that message is not pinned here.
        EXPECT_EQ(body, row.body ? QString::fromUtf8(row.body) : IncludedAIMessages::english(row.problem));
        EXPECT_EQ(Copy::isSticky(row.problem), row.sticky);
        EXPECT_EQ(Copy::offersOtherWays(row.problem), row.otherWays);
    }
    // The problem carries a reset date, yet the text leaves it out when the caller passes none.
    EXPECT_EQ(Copy::cardBody(P::allowanceUsed(reset), std::nullopt),
              u"This month's Pellix Included allowance is used up. Until it resets you can use your own key or a local model.");
}

TEST(IncludedAICopyTexts, TheHelpEntries) {
    using pellix::chatviews::PolicyCopy;
    EXPECT_EQ(PolicyCopy::includedAIHelpTitle, u"Pellix Included");
    const QString tip = QStringLiteral(
        "Settings › Pellix Included: replies without an API key, part of Plus. Text only. Your allowance is shown in words, and when it is used up you can switch to your own key or a local model.");
    EXPECT_EQ(PolicyCopy::tipIncludedAI(PolicyCopy::Platform::mac), tip);
    EXPECT_EQ(PolicyCopy::tipIncludedAI(PolicyCopy::Platform::iPhone), tip);
    const QString here = PolicyCopy::plusIncludedAI(PolicyCopy::Platform::mac);
    const QString phone = PolicyCopy::plusIncludedAI(PolicyCopy::Platform::iPhone);
    // Ends with the blank line that closes the paragraph, so cutting off its length leaves a text
    // that starts at the next one.
    const QString intro = QStringLiteral(
        "Pellix Included (optional, part of Pellix Plus)\nSettings › Pellix Included. Choose \"Pellix Included\" as the provider of a chat and Pellix writes the replies without an API key from you. It reads text only: no tools run, and images and files are not sent. It is off unless you choose it, and Pellix asks you to agree to a short notice before the first message.\n\n");
    EXPECT_TRUE(here.startsWith(intro));
    EXPECT_TRUE(phone.startsWith(intro + QStringLiteral("Two ways it can answer;")));
    // This computer has the server's way only, and its text names no other engine.
    EXPECT_EQ(here.mid(intro.size()).section(u' ', 0, 8), u"On this computer Pellix Included answers through Pellix's server.");
    EXPECT_FALSE(here.contains(u"Apple"));
    // The server's paragraph and the closing lines are the same on both.
    const qsizetype from = here.indexOf(u"Your messages go to Pellix's account server");
    // ASSERT stops the test here, because a phrase that is not found gives -1 and the cuts below
    // would then work from a meaningless position.
    ASSERT_GT(from, 0);
    // Runs from the phrase to the next blank line, with the length taken as end minus start.
    const QString server = here.mid(from, here.indexOf(u"\n\n", from) - from);
    // On the phone the same paragraph is the second of two numbered ways, so only the prefix may
    // differ.
    EXPECT_TRUE(phone.contains(QStringLiteral("2. Pellix's server. ") + server));
    // The last blank line marks the start of the closing paragraph; adding 2 steps over its two
    // newline characters.
    const QString tail = here.mid(here.lastIndexOf(u"\n\n") + 2);
    EXPECT_TRUE(tail.startsWith(u"Suggested replies"));
    EXPECT_TRUE(phone.endsWith(tail));
    // These facts have to stand in the server's own paragraph, not just somewhere in the help.
    // They match the consent notice, which also names the 90 days and what is counted.
    for (const char *said : {"90 days", "token counts, the model and the cost", "own key", "local model"})
        EXPECT_TRUE(server.contains(QString::fromUtf8(said))) << said;
    EXPECT_TRUE(tail.contains(u"withdraw"));
}

}  // namespace
