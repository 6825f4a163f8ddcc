/*
 * Pins the user-visible texts that AgentsCopy returns, so a changed word, a swapped argument or a
 * lost plural rule fails a test. Several tests hold a table with each call's result beside the
 * expected text. The calls run while the table is built, and the loop after it only compares.
 * Other tests compare two functions with each other, or check how a platform, decision, run
 * outcome or form problem selects its text. The tests share no state and can run in any order.
 */
#include "support/qtprinters.h"

#include "cloudagents/agentscopy.h"

#include <gtest/gtest.h>

using namespace pellix::cloudagents;
namespace C = AgentsCopy;

namespace {

// Zero takes the plural, as in "0 requests are waiting", and only 1 switches the form. For
// approvals both noun and verb change, for hours just the noun. The tab label puts a bare number
// after its word, so 3 gives "Waiting 3" with no such choice.
TEST(AgentsCopyComposed, CountsTakeTheSingularOnlyForOne) {
    const std::vector<std::pair<QString, QString>> cases = {
        {C::approvalsWaiting(0), u"0 requests are waiting"_qs},
        {C::approvalsWaiting(1), u"1 request is waiting"_qs},
        {C::approvalsWaiting(2), u"2 requests are waiting"_qs},
        {C::expiresInHours(0), u"Expires in 0 hours"_qs},
        {C::expiresInHours(1), u"Expires in 1 hour"_qs},
        {C::expiresInHours(2), u"Expires in 2 hours"_qs},
        {C::tabWaiting(3), u"Waiting 3"_qs},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row. Rows
    // carry no name; the printed texts tell which one failed.
    for (const auto &[got, want] : cases) EXPECT_EQ(got, want);
}

// Rows with several values use different ones, so a swap shows. In noteGap the missing time 02:30
// must come before the time of the run, 03:30; in deviceZoneDiffers the device's zone comes first
// and the job's zone second.
TEST(AgentsCopyComposed, ValuesGoWhereTheTextsSay) {
    const std::vector<std::pair<QString, QString>> cases = {
        {C::nextRun(u"Mon 09:00"_qs), u"Next run: Mon 09:00"_qs},
        {C::lastRun(u"x"_qs), u"Last run: x"_qs},
        {C::editLabel(u"News"_qs), u"Edit News"_qs},
        {C::runsLabel(u"News"_qs), u"Runs of News"_qs},
        {C::enabledLabel(u"News"_qs), u"News runs on its schedule"_qs},
        {C::deleteLabel(u"News"_qs), u"Delete News"_qs},
        {C::toolsLine(u"a, b"_qs), u"Tools: a, b"_qs},
        {C::deviceRow(u"Mac"_qs, u"1 May"_qs), u"Mac, added 1 May"_qs},
        {C::deviceRemoveLabel(u"Mac"_qs, u"1 May"_qs), u"Remove the Mac added 1 May"_qs},
        {C::deviceZoneDiffers(u"Asia/Tokyo"_qs, u"Europe/Berlin"_qs),
         u"This device is now in Asia/Tokyo. The job keeps Europe/Berlin until you change it."_qs},
        {C::nextRunIn(u"08:00"_qs, u"UTC"_qs), u"Next run: 08:00 (UTC)"_qs},
        {C::nextRunDevice(u"09:00"_qs), u"On this device: 09:00"_qs},
        {C::scheduleDaily(u"07:30"_qs, u"UTC"_qs), u"Every day at 07:30 (UTC)"_qs},
        {C::scheduleWeekly(u"Monday"_qs, u"07:30"_qs, u"UTC"_qs), u"Every Monday at 07:30 (UTC)"_qs},
        {C::noteGap(u"30 Mar"_qs, u"02:30"_qs, u"03:30"_qs),
         u"On 30 Mar the time 02:30 does not exist because the clocks go forward, so that day's run happens at 03:30."_qs},
        {C::noteOverlap(u"26 Oct"_qs, u"02:30"_qs),
         u"On 26 Oct the time 02:30 happens twice because the clocks go back. The first one is used."_qs},
        {C::fromJob(u"News"_qs), u"From your job \"News\""_qs},
        {C::mentions(u"a.example"_qs), u"Web addresses in it: a.example"_qs},
        {C::approveLabel(u"s"_qs), u"Approve: s"_qs},
        {C::denyLabel(u"s"_qs), u"Deny: s"_qs},
        {C::linkLabel(u"Docs"_qs), u"Link: Docs"_qs},
        {C::linkBody(u"https://a.example"_qs), u"https://a.example\n\n"_qs + C::linkNote()},
        {C::editorFooter(), u"Runs use your Pellix Included allowance. Anything that would act on your behalf waits for your "
                            u"approval. You can have up to 5 jobs."_qs},
    };
    for (const auto &[got, want] : cases) EXPECT_EQ(got, want);
    // This text and approvalsEmpty() below differ only in the final full stop, so one cannot stand
    // in for the other.
    EXPECT_EQ(C::approvalsNone(), u"Nothing is waiting for you"_qs);
    EXPECT_EQ(C::approvalsEmpty(), u"Nothing is waiting for you."_qs);
    // List equality compares item by item, so a missing, extra or reordered consent paragraph
    // fails even when each text is unchanged.
    EXPECT_EQ(C::consentParagraphs(), (QStringList{C::consent1(), C::consent2(), C::consent3(), C::consent4(), C::consent5(), C::consent6()}));
}

// Both sides of most checks come from the code under test. Rewording the two together passes;
// rewording just one fails.
TEST(AgentsCopyComposed, SharedTextsAreTheSame) {
    EXPECT_EQ(C::errLimit(), C::limitReached());
    EXPECT_EQ(C::approvalsTitle(), C::approvalsRow());
    EXPECT_EQ(C::expiredLabel(), C::tabExpired());
    EXPECT_EQ(C::deviceHeader(), C::deviceThis());
    EXPECT_EQ(C::failure(AgentsFailure::moduleOff), C::failure(AgentsFailure::service));
    // decision() returns an optional because some decisions have no message. moduleOff has one,
    // and it must equal the general service failure.
    EXPECT_EQ(*C::decision(AgentDecision::of(AgentDecision::Kind::moduleOff)), C::failureService());
}

// Matching is case-sensitive, and a value without a match comes back as it was given: "ios"
// becomes "iPhone or iPad", while "iOS" and "windows" stay as they are.
TEST(AgentsCopyComposed, PlatformsAreComparedExactly) {
    EXPECT_EQ(C::platform(u"ios"_qs), u"iPhone or iPad"_qs);
    EXPECT_EQ(C::platform(u"iOS"_qs), u"iOS"_qs);
    EXPECT_EQ(C::platform(u"android"_qs), u"Android phone"_qs);
    EXPECT_EQ(C::platform(u"macos"_qs), u"Mac"_qs);
    EXPECT_EQ(C::platform(u"linux"_qs), u"Linux computer"_qs);
    EXPECT_EQ(C::platform(u"windows"_qs), u"windows"_qs);
}

// A request that was approved or denied as asked yields nullopt, meaning there is nothing to tell
// the user. The other kinds checked here yield a sentence.
TEST(AgentsCopyComposed, DecisionsAndOutcomes) {
    using K = AgentDecision::Kind;
    EXPECT_EQ(C::decision(AgentDecision::approved(u"d"_qs)), std::nullopt);
    EXPECT_EQ(C::decision(AgentDecision::of(K::denied)), std::nullopt);
    EXPECT_EQ(C::decision(AgentDecision::of(K::notSent)), u"Could not reach Pellix. Nothing was approved or denied."_qs);
    EXPECT_EQ(C::decision(AgentDecision::of(K::alreadyDecided)), u"You already decided this request."_qs);

    using O = AgentRunOutcome;
    // An already formatted text, not a time. Delivered and didNotFinish put it before the middle
    // dot, running and unknown show it alone, and the remaining outcomes leave it out.
    const QString at = u"1 May 09:00"_qs;
    // Each row holds the outcome, the optional resume date, the title and the subtitle.
    // skippedAllowance appears twice because the date changes its subtitle: "1 June" gives
    // "Resumes on 1 June", and nullopt falls back to "Resumes next month".
    const std::vector<std::tuple<O, std::optional<QString>, QString, QString>> cases = {
        {O::delivered, std::nullopt, u"Delivered"_qs, u"1 May 09:00 \u00b7 result is on your devices"_qs},
        {O::didNotFinish, std::nullopt, u"Did not finish"_qs, u"1 May 09:00 \u00b7 Pellix will try again next time"_qs},
        {O::notConfirmed, std::nullopt, u"Not confirmed"_qs, u"The server could not confirm this run"_qs},
        {O::skippedAllowance, u"1 June"_qs, u"Skipped: Pellix Included allowance used"_qs, u"Resumes on 1 June"_qs},
        {O::skippedAllowance, std::nullopt, u"Skipped: Pellix Included allowance used"_qs, u"Resumes next month"_qs},
        {O::skippedNoDevice, std::nullopt, u"Skipped: no device could receive it"_qs, u"Open Pellix on one of your devices"_qs},
        {O::running, std::nullopt, u"Running now"_qs, at},
        {O::unknown, std::nullopt, u"Unknown result"_qs, at},
    };
    for (const auto &[outcome, resumes, title, subtitle] : cases) {
        EXPECT_EQ(C::outcomeTitle(outcome), title);
        EXPECT_EQ(C::outcomeSubtitle(outcome, at, resumes), subtitle);
    }
}

// Field and reason select the text together. The reason "invalid" speaks of length for the prompt
// but of repeated choices for the tools, so neither value is enough alone.
TEST(AgentsCopyComposed, ProblemsWeekdaysToolsAndTheGuide) {
    using F = AgentJobField;
    using R = AgentJobProblem::Reason;
    EXPECT_EQ(C::problem({F::name, R::empty}), u"Give the job a name."_qs);
    EXPECT_EQ(C::problem({F::name, R::tooLong}), u"The name can be at most 80 characters."_qs);
    EXPECT_EQ(C::problem({F::prompt, R::invalid}), u"The prompt can be at most 4,000 characters."_qs);
    EXPECT_EQ(C::problem({F::timezone, R::notUsableZone}), u"Enter a time zone such as Europe/London."_qs);
    EXPECT_EQ(C::problem({F::tools, R::invalid}), u"Choose each tool at most once."_qs);
    EXPECT_EQ(C::weekday(AgentWeekday::mon), u"Monday"_qs);
    EXPECT_EQ(C::weekday(AgentWeekday::sun), u"Sunday"_qs);
    EXPECT_EQ(C::tool(AgentTool::fetchURL), u"Fetch a web page"_qs);
    // The guide is long, so only a piece from its middle and its ending are pinned. With true it
    // must speak of "this computer", and the word "Mac" must not occur anywhere in it.
    const QString guide = C::guideDetails(true);
    EXPECT_TRUE(guide.contains(u"it is checked and opened on this computer. Text in a result"_qs));
    EXPECT_TRUE(guide.endsWith(u"Results are fetched while Pellix is running, about once an hour. Push notifications are not used yet."_qs));
    EXPECT_FALSE(guide.contains(u"Mac"_qs));
}

}  // namespace
