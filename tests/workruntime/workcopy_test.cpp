/*
 * Pins the exact English texts of Work: state and status names, counted headers, the guide and the
 * sharing texts. The tests call static functions and constants of WorkCopy and compare whole
 * strings or their structure, so a change of wording there needs the same change here. No test
 * keeps state for another, and each can run alone.
 */
#include "workruntime/workcopy.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace pellix;
using namespace pellix::workruntime;
using S = work::WorkRunState;

TEST(WorkCopy, StatesStatusesAndKindsMatchExactlyAndFallBackToUnknown) {
    // A state is an optional: nullopt stands for no known state and must still give a text.
    const std::pair<std::optional<S>, const char *> states[] = {
        {S::planning, "Making a plan"}, {S::planReady, "Plan ready"},  {S::running, "Running"},
        {S::waitingApproval, "Needs your approval"}, {S::paused, "Paused"}, {S::completed, "Finished"},
        {S::failed, "Stopped with a problem"}, {S::stopped, "Stopped"}, {S::interrupted, "Interrupted"},
        {std::nullopt, "Unknown"}};
    for (const auto &[state, text] : states) EXPECT_EQ(WorkCopy::stateLine(state), QString::fromUtf8(text));

    // The raw strings are matched whole, with case and spaces: "done" gives "Done", but "Done" and
    // "done " both give "Unknown". Nothing is trimmed or folded first.
    const std::pair<const char *, const char *> statuses[] = {
        {"pending", "Waiting"}, {"running", "Running"}, {"done", "Done"}, {"failed", "Failed"},
        {"denied", "Not allowed"}, {"skipped", "Skipped"}, {"Done", "Unknown"}, {"", "Unknown"}, {"done ", "Unknown"}};
    for (const auto &[raw, text] : statuses) EXPECT_EQ(WorkCopy::stepStatus(QString::fromUtf8(raw)), QString::fromUtf8(text)) << raw;

    const std::pair<const char *, const char *> kinds[] = {
        {"create", "Created"}, {"modify", "Changed"}, {"delete", "Deleted"}, {"move", "Moved"},
        {"Move", "Unknown"}, {"", "Unknown"}, {"delete_", "Unknown"}};
    for (const auto &[raw, text] : kinds) EXPECT_EQ(WorkCopy::changeKind(QString::fromUtf8(raw)), QString::fromUtf8(text)) << raw;
}

TEST(WorkCopy, CountsArePlainDecimalWithThePluralUnlessExactlyOne) {
    EXPECT_EQ(WorkCopy::projectSubtitle(0, 0), QStringLiteral("0 folders \u00B7 0 runs"));
    EXPECT_EQ(WorkCopy::projectSubtitle(1, 1), QStringLiteral("1 folder \u00B7 1 run"));
    EXPECT_EQ(WorkCopy::projectSubtitle(1, 3), QStringLiteral("1 folder \u00B7 3 runs"));
    // No digit grouping: 12345 stays "12345", not "12,345".
    EXPECT_EQ(WorkCopy::projectSubtitle(12345, 2), QStringLiteral("12345 folders \u00B7 2 runs"));
    EXPECT_EQ(WorkCopy::planHeader(0), QStringLiteral("Plan \u00B7 0 steps"));
    EXPECT_EQ(WorkCopy::planHeader(1), QStringLiteral("Plan \u00B7 1 step"));
    // Only exactly 1 is singular, so a negative count takes the plural and is shown as it is, not
    // clamped to 0.
    EXPECT_EQ(WorkCopy::planHeader(-1), QStringLiteral("Plan \u00B7 -1 steps"));
}

TEST(WorkCopy, TheGuideHasTwoParagraphsForAPhoneAndThreeForTheMacAndTheTopicLeadsWithItsTitle) {
    const QString phone = WorkCopy::guideDetails(false);
    const QString mac = WorkCopy::guideDetails(true);
    EXPECT_EQ(phone.split(QStringLiteral("\n\n")).size(), 2);
    EXPECT_EQ(mac.split(QStringLiteral("\n\n")).size(), 3);
    // The two guides share their first paragraph; they part after it.
    EXPECT_EQ(phone.split(QStringLiteral("\n\n")).first(), mac.split(QStringLiteral("\n\n")).first());
    for (const QString &g : {phone, mac}) {
        EXPECT_FALSE(g.endsWith(QLatin1Char('\n')));
        // Three paragraphs have two breaks, so 4 newlines against 2 pairs. A lone newline adds one
        // to the left side only. Three in a row make 3 against 2 overlapping pairs, or 4, so that
        // fails too.
        EXPECT_EQ(g.count(QLatin1Char('\n')), g.count(QStringLiteral("\n\n")) * 2) << "only empty lines between paragraphs";
    }
    EXPECT_TRUE(mac.contains(QStringLiteral("If you switch on \"Show Work runs on my other devices\" (it is off")));
    EXPECT_TRUE(mac.contains(QStringLiteral("your folders' real locations are never sent. Backups never contain")));
    EXPECT_TRUE(phone.endsWith(QStringLiteral("for up to a day. Nothing runs on this device.")));

    // The topic is the title, one newline, then the same guide text, so the two places cannot
    // drift apart.
    EXPECT_EQ(dazaZado(chatviews::PolicyCopy::Platform::mac), QStringLiteral("Work Mode\n") + mac);
    EXPECT_EQ(dazaZado(chatviews::PolicyCopy::Platform::iPhone), QStringLiteral("Work Mode\n") + phone);
    EXPECT_EQ(WorkCopy::title, WorkCopy::guideTitle);
}

// What this desktop shows of Work names no other kind of device: the follower's texts speak of
// "the computer that runs it", the sharing texts of "your other computers".
TEST(WorkCopy, TheTextsShownHereNameNoPhoneOrMac) {
    // The word boundaries belong to "Mac" alone, so "machine" passes. "phone" and "iPad" match
    // inside longer words too, which catches "iPhone".
    const QRegularExpression device(QStringLiteral(R"(\bMac\b|phone|iPad)"), QRegularExpression::CaseInsensitiveOption);
    const QString shown[] = {WorkCopy::guideDescription, WorkCopy::needsSync, WorkCopy::macOnly, WorkCopy::waitingForMac,
                             WorkCopy::alreadyAnswered, WorkCopy::queued, WorkCopy::sent, WorkCopy::notWaiting,
                             WorkCopy::refreshing, WorkCopy::notAllowed, WorkCopy::shareToggle, WorkCopy::shareExplain,
                             WorkCopy::shareNeedsSync, WorkCopy::privacyLine, WorkCopy::guideDetails(true),
                             dazaZado(chatviews::PolicyCopy::Platform::mac)};
    for (const QString &text : shown) EXPECT_FALSE(device.match(text).hasMatch()) << text.toStdString();
    // The sharing paragraph closes the long guide, so the device check above has covered it as
    // well.
    EXPECT_TRUE(WorkCopy::guideDetails(true).endsWith(WorkCopy::sharingParagraph()));
    EXPECT_TRUE(WorkCopy::sharingParagraph().contains(u"your other computers can follow the run"));
}
