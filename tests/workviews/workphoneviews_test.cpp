// The screens that follow another computer's runs, the settings row and the share card, through
// their view models: over preview runtimes for the shown states, and over a live runtime whose
// channel cannot reach its server for the answers and refreshes that need one.
#include "workphonefixture.h"

#include "account/pluskeyvaluestore.h"
#include "chatviews/rowsmodel.h"
#include "network/curltransport.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "sync/syncapi.h"
#include "sync/synckeyring.h"
#include "sync/urlsessionbulktransport.h"
#include "workruntime/workcopy.h"
#include "workviews/workphonerunview.h"
#include "workviews/workphoneview.h"
#include "workviews/workprojectscolumn.h"
#include "workviews/worksettingsentries.h"
#include "worksync/workviewstore.h"

#include "support/freeport.h"
#include "support/manualsleep.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace pellix;
using namespace pellix::workviews;
using namespace pellix::workviews::test;
using workruntime::WorkAvailability;
using workruntime::WorkCopy;
using worksync::WorkDecisionSendResult;
using S = work::WorkRunState;

namespace {

// Collects one role from the rows in their order, as strings. A bool becomes "true" or "false",
// which is how the expected lists below are written.
QStringList column(const chatviews::RowsModel &rows, const char *role) {
    QStringList out;
    for (const auto &r : rows.rows()) out << r.value(QString::fromLatin1(role)).toString();
    return out;
}

// Gives a fixed string at once, whatever it is asked, so no sign-in stands between a request and
// the refused connection.
struct NoToken final : account::PlusIdTokenProvider {
    QCoro::Task<QString> idToken(bool, std::stop_token) override { co_return QStringLiteral("token"); }
};

// A follower whose channel has the views it kept and a server that refuses every connection.
struct Offline {
    // Leaving the key ring out makes a follower on which Sync is off. The lambdas passed on below
    // capture this, so an Offline must stay where it was built and not be copied or moved.
    explicit Offline(std::vector<worksync::WorkRunView> kept, bool withKeyring = true) {
        // Below the ephemeral range: no other test's server bound to port 0 can be listening there.
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(pellix::test::freeLocalPort()));
        auto api = std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(nowhere, false), std::make_shared<NoToken>(),
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("linux"));
        auto views = std::make_shared<worksync::MemoryWorkViewStore>();
        // The store is filled before the channel is built over it, as if the views had been kept
        // from an earlier run.
        views->save(kept);
        if (withKeyring) keyring = sync::SyncKeyring::create();
        // The key ring is given as a function, so the channel asks for the current value, and an
        // empty optional stands for having none. The three functions that return true keep their
        // conditions met, so the results depend on the key ring and the server.
        channel = std::make_shared<worksync::WorkSyncChannel>(
            api, [this] { return keyring; }, [] { return true; }, [] { return true; }, [] { return true; },
            std::make_shared<account::MemoryPlusStore>(), views, worksync::WorkSyncChannel::platformTag,
            std::make_shared<platform::SystemClock>());
        workruntime::WorkRuntime::Services s;
        s.role = workruntime::WorkRuntime::Role::viewer;
        s.defaults = std::make_shared<platform::InMemoryDefaults>();
        s.channel = channel;
        // The runtime takes its time from clockMs, so a test moves time by assignment and can
        // check the throttle to the millisecond.
        s.monotonicMs = [this] { return clockMs; };
        runtime = std::make_shared<workruntime::WorkRuntime>(std::move(s));
        runtime->setGate([] { return WorkAvailability::available; });
        // Waited for here so that the availability is worked out before a test reads the runtime.
        pellix::test::await(runtime->recompute());
    }
    std::optional<sync::SyncKeyring> keyring;
    std::shared_ptr<worksync::WorkSyncChannel> channel;
    std::shared_ptr<workruntime::WorkRuntime> runtime;
    // A refresh made before the test moves the clock is recorded as 1'000'000 in lastCycleMs.
    std::int64_t clockMs = 1'000'000;
};

// Gives false when the page is still busy after 20 s, so callers assert on it before they read the
// note.
bool answered(WorkPhoneRunViewModel &page) {
    return pellix::test::runUntil([&] { return !page.busy(); }, std::chrono::seconds(20));
}

}  // namespace

TEST(WorkSettingsRow, ShowsOnlyWithTheTierARuntimeThatReachesOtherComputersAndWorkNotHidden) {
    workruntime::WorkRuntime::Services local;
    local.defaults = std::make_shared<platform::InMemoryDefaults>();
    auto withoutChannel = std::make_shared<workruntime::WorkRuntime>(std::move(local));
    // The gate is open, so the missing channel is the one thing that can keep the row away in the
    // "no channel" case.
    withoutChannel->setGate([] { return WorkAvailability::available; });
    withoutChannel->applyGate();
    struct Case {
        const char *name;
        std::shared_ptr<workruntime::WorkRuntime> runtime;
        bool tier;
        bool shows;
        // Null where no row shows, since makeList must then return null too.
        const char *listContent;
    } cases[] = {
        {"tier off", preview({}), false, false, nullptr},
        {"no runtime", nullptr, true, false, nullptr},
        {"no channel", withoutChannel, true, false, nullptr},
        {"hidden", preview({}, WorkAvailability::hidden), true, false, nullptr},
        {"needs sync", preview({}, WorkAvailability::needsSync), true, true, "needsSync"},
        {"available", preview({}), true, true, "list"},
    };
    for (const auto &c : cases) {
        WorkSettingsEntries row(c.runtime, c.tier);
        EXPECT_EQ(row.showsRow(), c.shows) << c.name;
        QObject owner;
        auto *list = qobject_cast<WorkPhoneViewModel *>(row.makeList(&owner));
        EXPECT_EQ(list != nullptr, c.shows) << c.name;
        if (list) EXPECT_EQ(list->content(), QString::fromLatin1(c.listContent)) << c.name;
    }
}

TEST(WorkSettingsRow, CountsTheRunsWaitingWithAnApprovalAndFollowsTheRuntime) {
    // In the waiting state but without an approval, so there is nothing to answer and it is not
    // counted: the last case has three waiting runs and expects 2.
    auto noApproval = runView(QStringLiteral("r3"), S::waitingApproval);
    struct Case {
        std::vector<worksync::WorkRunView> remote;
        QString subtitle;
        QString tint;
    } cases[] = {
        {{}, QStringLiteral("Follow runs from your other computers"), QStringLiteral("accentFill")},
        {{waitingView(QStringLiteral("r1")), completedView(QStringLiteral("r2"))}, QStringLiteral("1 waiting for you"), QStringLiteral("statusWarning")},
        {{noApproval}, QStringLiteral("Follow runs from your other computers"), QStringLiteral("accentFill")},
        {{waitingView(QStringLiteral("r1")), waitingView(QStringLiteral("r2")), noApproval}, QStringLiteral("2 waiting for you"), QStringLiteral("statusWarning")},
    };
    for (const auto &c : cases) {
        WorkSettingsEntries row(preview(c.remote), true);
        EXPECT_EQ(row.rowTitle(), QStringLiteral("Work Mode"));
        EXPECT_EQ(row.rowSubtitle(), c.subtitle);
        EXPECT_EQ(row.rowTint(), c.tint);
    }
    auto runtime = preview({waitingView(QStringLiteral("r1")), placeholderView(QStringLiteral("r2"))});
    WorkSettingsEntries row(runtime, true);
    QSignalSpy changed(&row, &WorkSettingsEntries::changed);
    // Hiding r1 takes the count from 1 to 0, because the placeholder left behind asks for nothing,
    // and the row falls back to its follow text.
    runtime->hideRemote(QStringLiteral("r1"));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(row.rowSubtitle(), WorkSettingsEntries::followSubtitle());
}

TEST(WorkPhoneList, WhatShowsForEachAvailabilityAndTheRowsInTheRuntimesOrder) {
    for (const auto &[availability, content] : {std::pair{WorkAvailability::hidden, "hidden"},
                                                std::pair{WorkAvailability::needsSync, "needsSync"},
                                                std::pair{WorkAvailability::available, "list"}}) {
        WorkPhoneViewModel list(preview({}, availability));
        EXPECT_EQ(list.content(), QString::fromLatin1(content));
        EXPECT_TRUE(list.empty());
    }

    // With neither project nor goal this run shares the title Work Mode with the placeholder; the
    // refreshing and status columns then tell the two apart.
    auto noProject = completedView(QStringLiteral("r3"));
    noProject.project.clear();
    noProject.goal.clear();
    auto runtime = preview({waitingView(QStringLiteral("r1")), placeholderView(QStringLiteral("r2")), noProject});
    WorkPhoneViewModel list(runtime);
    // Watches the model for the rest of the test and aborts when its row signals and contents
    // disagree, so the hideRemote calls below also check how rows are removed.
    QAbstractItemModelTester tester(&list.runs(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(column(list.runs(), "runId"), (QStringList{"r1", "r2", "r3"}));
    EXPECT_EQ(column(list.runs(), "title"), (QStringList{"Docs", "Work Mode", "Work Mode"}));
    EXPECT_EQ(column(list.runs(), "goal"), (QStringList{"Tidy the notes folder", "", ""}));
    EXPECT_EQ(column(list.runs(), "refreshing"), (QStringList{"false", "true", "false"}));
    EXPECT_EQ(column(list.runs(), "status"),
              (QStringList{WorkCopy::approvalNeeded, WorkCopy::refreshing, WorkCopy::stateLine(S::completed)}));
    runtime->hideRemote(QStringLiteral("r2"));
    EXPECT_EQ(column(list.runs(), "runId"), (QStringList{"r1", "r3"}));
    runtime->hideRemote(QStringLiteral("r1"));
    runtime->hideRemote(QStringLiteral("r3"));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.content(), QStringLiteral("list")) << "an empty list still shows its note and empty state";
}

TEST(WorkPhoneRun, TheSectionsFollowTheRunView) {
    // Starts as a completed view, then trades the summary for an error and clears the names, so
    // that one page shows the fallback title, the error and the newer-version notice.
    auto newer = completedView(QStringLiteral("r4"));
    newer.needsNewerVersion = true;
    newer.project.clear();
    newer.goal.clear();
    newer.summary.reset();
    newer.error = QStringLiteral("The model stopped answering.");
    newer.plan = {QStringLiteral("Only step")};
    auto runtime = preview({waitingView(QStringLiteral("r1")), placeholderView(QStringLiteral("r2")), completedView(QStringLiteral("r3")), newer});

    WorkPhoneRunViewModel waiting(runtime, QStringLiteral("r1"));
    QAbstractItemModelTester steps(&waiting.steps(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(waiting.exists());
    EXPECT_EQ(waiting.navigationTitle(), QStringLiteral("Docs"));
    EXPECT_TRUE(waiting.showsApproval());
    EXPECT_FALSE(waiting.approvalSent());
    EXPECT_EQ(waiting.approvalTitle(), QStringLiteral("Write summary.md"));
    EXPECT_EQ(waiting.approvalDetail(), QStringLiteral("Docs/summary.md (1.2 KB)"));
    EXPECT_EQ(waiting.cardNote(), QStringLiteral("Waiting for the computer that runs it."));
    EXPECT_EQ(waiting.planHeader(), WorkCopy::planHeader(2));
    // The page numbers the lines from 1 in the plan's order; the view's own strings carry no
    // numbers.
    EXPECT_EQ(column(waiting.plan(), "line"), (QStringList{"1. Read the notes", "2. Write a summary file"}));
    EXPECT_EQ(column(waiting.steps(), "title"), (QStringList{"List the notes", "Write summary.md"}));
    EXPECT_FALSE(waiting.hasSummary() || waiting.hasError() || waiting.needsNewerVersion());

    WorkPhoneRunViewModel placeholder(runtime, QStringLiteral("r2"));
    EXPECT_TRUE(placeholder.refreshing());
    EXPECT_FALSE(placeholder.showsApproval());
    EXPECT_EQ(placeholder.navigationTitle(), QStringLiteral("Work Mode"));

    WorkPhoneRunViewModel done(runtime, QStringLiteral("r3"));
    QAbstractItemModelTester changes(&done.changes(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(done.showsApproval());
    EXPECT_EQ(column(done.changes(), "path"), (QStringList{"Reports/draft.md", "Reports/old.md"}));
    // The line joins the kind and the undone mark: the delete was undone and says so, while the
    // move reads plainly Moved.
    EXPECT_EQ(column(done.changes(), "kindLine"), (QStringList{"Moved", QStringLiteral("Deleted \u00B7 undone")}));
    EXPECT_TRUE(done.hasSummary());
    EXPECT_EQ(done.summary(), QStringLiteral("Renamed one draft and put the deleted file back."));

    WorkPhoneRunViewModel other(runtime, QStringLiteral("r4"));
    EXPECT_EQ(other.navigationTitle(), QStringLiteral("Work Mode"));
    EXPECT_TRUE(other.goal().isEmpty());
    EXPECT_TRUE(other.needsNewerVersion());
    EXPECT_EQ(other.planHeader(), WorkCopy::planHeader(1));
    EXPECT_EQ(column(other.plan(), "line"), QStringList{"1. Only step"});
    EXPECT_TRUE(other.hasError());
    EXPECT_EQ(other.error(), QStringLiteral("The model stopped answering."));
    EXPECT_FALSE(other.hasSummary());

    // R1 differs from r1 by case alone. A page whose id matches no run must still be usable and
    // give a title.
    WorkPhoneRunViewModel gone(runtime, QStringLiteral("R1"));
    EXPECT_FALSE(gone.exists()) << "ids compare exactly";
    EXPECT_EQ(gone.navigationTitle(), QStringLiteral("Work Mode"));
    // The page named done was made earlier and must follow the runtime: its run goes, exists()
    // turns false and its change rows are emptied, under the tester attached above.
    runtime->hideRemote(QStringLiteral("r3"));
    EXPECT_FALSE(done.exists()) << "a run that leaves the list leaves its page";
    EXPECT_TRUE(done.changes().rows().isEmpty());
}

TEST(WorkPhoneRun, ApprovingBusiesTheCardThenTheSentLineTakesItsPlace) {
    auto runtime = preview({waitingView(QStringLiteral("r1"))});
    WorkPhoneRunViewModel page(runtime, QStringLiteral("r1"));
    page.approve();
    // busy must be set before approve() returns, or the deny() below would start a second answer.
    EXPECT_TRUE(page.busy());
    page.deny();  // a second press while busy sends nothing more
    ASSERT_TRUE(answered(page));
    EXPECT_EQ(page.note(), WorkCopy::sent);
    EXPECT_TRUE(page.approvalSent());
    EXPECT_EQ(page.sentText(), QStringLiteral("Sent. The computer that runs it will carry on shortly."));
    EXPECT_EQ(page.sentTone(), QStringLiteral("success"));
    // The runtime records the approval's id, which waitingView made from the run's id: r1 plus
    // -a2.
    EXPECT_TRUE(runtime->answered().contains(QStringLiteral("r1-a2")));
    EXPECT_FALSE(runtime->answered().contains(QStringLiteral("r1"))) << "approval ids, never run ids";

    // A newly made page of an answered run shows the line, whatever its note.
    WorkPhoneRunViewModel again(runtime, QStringLiteral("r1"));
    // A note belongs to the page that sent the answer, while approvalSent follows what the runtime
    // has recorded.
    EXPECT_FALSE(again.note().has_value());
    EXPECT_TRUE(again.approvalSent());
}

TEST(WorkPhoneRun, EachOutcomeHasItsNoteAndNoShownTextNamesAnotherKindOfDevice) {
    const std::pair<WorkDecisionSendResult, QString> table[] = {
        {WorkDecisionSendResult::sent, QStringLiteral("Sent. The computer that runs it will carry on shortly.")},
        {WorkDecisionSendResult::alreadyAnswered, QStringLiteral("Already answered on another device.")},
        {WorkDecisionSendResult::queued, QStringLiteral("Saved. It will be sent when you are online.")},
        {WorkDecisionSendResult::notWaiting, QStringLiteral("That is no longer waiting for an answer.")},
        {WorkDecisionSendResult::notAllowed, QStringLiteral("Not sent. Check that you are signed in and Sync is on for this computer.")},
    };
    // The fixed texts, and the card note of a page whose id matches no run. The outcome notes and
    // the values of copy() are added below before the whole list is checked.
    QStringList shown{WorkPhoneViewModel::title(), WorkPhoneViewModel::note(), WorkPhoneViewModel::noRunsTitle(),
                      WorkPhoneViewModel::needsSyncMessage(), WorkSettingsEntries::followSubtitle(),
                      WorkSettingsEntries::waitingSubtitle(2), WorkProjectsColumnModel::shareToggleTitle(),
                      WorkProjectsColumnModel::shareExplain(), WorkProjectsColumnModel::shareNeedsSyncText(),
                      WorkPhoneRunViewModel(preview({}), QStringLiteral("x")).cardNote()};
    for (const auto &[result, note] : table) {
        EXPECT_EQ(WorkPhoneRunViewModel::noteFor(result), note);
        shown << note;
    }
    for (const auto &v : WorkPhoneRunViewModel::copy()) shown << v.toString();
    // Mac counts as a whole word, so "machine" passes, while phone is found anywhere, as in
    // "smartphone". Case is ignored in both.
    const QRegularExpression device(QStringLiteral(R"(\bMac\b|phone|iPad)"), QRegularExpression::CaseInsensitiveOption);
    for (const auto &text : shown) EXPECT_FALSE(device.match(text).hasMatch()) << text.toStdString();
}

TEST(WorkShareCard, ShowsWithAChannelOrAPreviewFollowsTheSwitchAndSaysWhenSyncIsOff) {
    workruntime::WorkRuntime::Services local;
    local.defaults = std::make_shared<platform::InMemoryDefaults>();
    auto withoutChannel = std::make_shared<workruntime::WorkRuntime>(std::move(local));
    // This runtime has neither a channel nor preview data, so there is no card, and setShareOn
    // must leave the runtime's switch alone.
    WorkProjectsColumnModel bare(withoutChannel);
    EXPECT_FALSE(bare.showsShareCard());
    bare.setShareOn(true);
    EXPECT_FALSE(withoutChannel->shareOn()) << "no card, no switch";

    auto runtime = preview({});
    WorkProjectsColumnModel card(runtime);
    EXPECT_TRUE(card.showsShareCard());
    EXPECT_FALSE(card.shareOn());
    EXPECT_FALSE(card.shareNeedsSync());
    // Attached before the first switch: one change comes from the card and one from the runtime,
    // which gives the 2 expected below.
    QSignalSpy changed(&card, &WorkProjectsColumnModel::shareChanged);
    card.setShareOn(true);
    EXPECT_TRUE(card.shareOn()) << "the switch moves at once";
    EXPECT_TRUE(runtime->shareSwitchOn());
    runtime->setShare(false);
    EXPECT_FALSE(card.shareOn()) << "it has no state of its own";
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(WorkProjectsColumnModel(preview({}, WorkAvailability::needsSync)).shareNeedsSync());

    // The gate says available here, so the need for Sync comes from the missing key ring and not
    // from the availability, as it does in the preview above.
    Offline noKeys({}, false);
    WorkProjectsColumnModel live(noKeys.runtime);
    EXPECT_TRUE(live.showsShareCard());
    EXPECT_TRUE(live.shareNeedsSync()) << "Sync is off here: no key ring";
}

TEST(WorkPhoneLive, WithoutSyncHereTheListAsksForItAndAnAnswerIsNotSent) {
    Offline follower({waitingView(QStringLiteral("r1"))}, false);
    ASSERT_TRUE(follower.runtime->followNeedsSync());
    WorkPhoneViewModel list(follower.runtime);
    EXPECT_EQ(list.content(), QStringLiteral("needsSync"));
    WorkPhoneRunViewModel page(follower.runtime, QStringLiteral("r1"));
    page.approve();
    ASSERT_TRUE(answered(page));
    // The failed answer leaves its reason as the page's note. approvalSent stays false, so the run
    // still counts as unanswered, and the card shows the reason in place of its waiting line.
    EXPECT_EQ(page.note(), WorkCopy::notAllowed);
    EXPECT_FALSE(page.approvalSent());
    EXPECT_EQ(page.cardNote(), WorkCopy::notAllowed);
}

TEST(WorkPhoneLive, OfflineAnAnswerIsKeptForLaterThenCountsAsAnsweredAndAFinishedRunIsNotWaiting) {
    Offline follower({waitingView(QStringLiteral("r1")), completedView(QStringLiteral("r2"))});
    ASSERT_FALSE(follower.runtime->followNeedsSync());
    WorkPhoneViewModel list(follower.runtime);
    EXPECT_EQ(list.content(), QStringLiteral("list"));
    EXPECT_EQ(list.runs().count(), 2);

    WorkPhoneRunViewModel page(follower.runtime, QStringLiteral("r1"));
    // With a key ring the answer is accepted, but the server refuses the connection, so the
    // decision is kept and the result is queued rather than sent.
    page.approve();
    ASSERT_TRUE(answered(page));
    EXPECT_EQ(page.note(), WorkCopy::queued);
    EXPECT_TRUE(page.approvalSent()) << "the decision waits in the channel";
    EXPECT_EQ(page.sentText(), WorkCopy::queued) << "not called sent while it is not";
    EXPECT_EQ(page.sentTone(), QStringLiteral("info"));

    // This page has no note of its own, so it gives the general sent text although the first page
    // reports the same decision as queued.
    WorkPhoneRunViewModel second(follower.runtime, QStringLiteral("r1"));
    EXPECT_EQ(second.sentText(), WorkCopy::sent);
    // The first decision stands, even while it is still queued: a contrary answer from another
    // page of the same run comes back as alreadyAnswered.
    second.deny();
    ASSERT_TRUE(answered(second));
    EXPECT_EQ(second.note(), WorkCopy::alreadyAnswered);

    // A completed view carries no approval, so there is nothing to decide and the result is
    // notWaiting rather than queued.
    WorkPhoneRunViewModel finished(follower.runtime, QStringLiteral("r2"));
    finished.approve();
    ASSERT_TRUE(answered(finished));
    EXPECT_EQ(finished.note(), WorkCopy::notWaiting);
}

TEST(WorkPhoneLive, TheListRefreshesOnShowingAndTheRunPageEvery15SecondsThroughTheThrottleAndOnceOnLeaving) {
    Offline follower({waitingView(QStringLiteral("r1"))});
    auto &rt = *follower.runtime;
    pellix::test::ManualSleep sleep;
    // The list hands this sleep on to the page it makes, so the page's 15 s waits land in
    // sleep.calls and last until the test fires them.
    WorkPhoneViewModel list(follower.runtime, sleep.function());
    list.setOnScreen(true);
    ASSERT_TRUE(pellix::test::runUntil([&] { return rt.lastCycleMs() == 1'000'000; }));
    list.setOnScreen(false);
    // 9 s after the first refresh at 1'000'000, one second short of the throttle. The 50 ms spin
    // below gives an unwanted refresh time to show itself.
    follower.clockMs += 9'000;
    list.setOnScreen(true);
    pellix::test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(rt.lastCycleMs(), 1'000'000) << "not again within 10 s";
    // The result is read without waiting, so refresh() has to record its cycle before it returns.
    list.refresh();
    EXPECT_EQ(rt.lastCycleMs(), 1'009'000) << "the Refresh button does not wait";

    std::unique_ptr<WorkPhoneRunViewModel> page(qobject_cast<WorkPhoneRunViewModel *>(list.makeRun(QStringLiteral("r1"), nullptr)));
    ASSERT_TRUE(page);
    // The assignment also yields the new time, 1'029'000. That is 20 s after the last refresh, so
    // the throttle would allow one; that none comes shows the page waiting out its first 15 s.
    const std::int64_t shown = follower.clockMs += 20'000;
    page->setOnScreen(true);
    ASSERT_TRUE(sleep.waitForCalls(1));
    EXPECT_EQ(sleep.calls[0]->duration, std::chrono::milliseconds(15'000));
    EXPECT_EQ(rt.lastCycleMs(), 1'009'000) << "nothing before the first 15 s";
    // The clock is moved before the sleep ends, because the refresh that follows reads it:
    // 1'044'000.
    follower.clockMs = shown + 15'000;
    sleep.fire(0);
    // The loop sleeps again after its refresh step, so a second call means the first round is over
    // and lastCycleMs can be read.
    ASSERT_TRUE(sleep.waitForCalls(2));
    EXPECT_EQ(rt.lastCycleMs(), shown + 15'000);
    // 9'999 ms after the last refresh is one short of the 10'000 needed, so the woken loop goes
    // back to sleep without a refresh.
    follower.clockMs = shown + 15'000 + 9'999;  // a refresh came from elsewhere meanwhile
    sleep.fire(1);
    ASSERT_TRUE(sleep.waitForCalls(3));
    EXPECT_EQ(rt.lastCycleMs(), shown + 15'000) << "never oftener than the throttle";
    // 25 s after the refresh at shown + 15'000, so the throttle lets the last request through.
    follower.clockMs = shown + 40'000;
    page->setOnScreen(false);
    // The loop must end during its third sleep, which the test never fires; the counts below show
    // that this sleep was ended and no fourth began.
    ASSERT_TRUE(pellix::test::runUntil([&] { return !page->isRefreshLoopRunning(); }));
    EXPECT_EQ(rt.lastCycleMs(), shown + 40'000) << "one last request on leaving";
    EXPECT_EQ(sleep.calls.size(), 3u);
    EXPECT_EQ(sleep.pending(), 0u);
}
