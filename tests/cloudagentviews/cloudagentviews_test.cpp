/*
 * Drives the view models of the cloud agents screens and checks the values they expose, without
 * drawing a view. Each test fills an AgentsFixtureData, builds a runtime from a copy of it, puts a
 * model on top and reads back strings, flags and QVariantMap rows. Work that the runtime answers
 * later, such as loads, saves, deletes and decisions, is waited for with test::runUntil before its
 * result is read. Time and device zone are passed in as functions where a text depends on them, so
 * results don't shift with the machine. Addresses go to a recording opener, except in the one test
 * that uses the shared test browser.
 */
#include "support/qtprinters.h"

#include "cloudagents/agentscopy.h"
#include "cloudagentviews/agentapprovalsmodel.h"
#include "cloudagentviews/agentjobeditormodel.h"
#include "cloudagentviews/agentmarkdownmodel.h"
#include "cloudagentviews/agentrunsmodel.h"
#include "cloudagentviews/agentshubmodel.h"
#include "cloudagentviews/agentsscreens.h"
#include "support/testbrowser.h"
#include "support/testsupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::cloudagents;
using namespace pellix::cloudagentviews;
namespace C = AgentsCopy;

namespace {

// The hour defaults to noon, so utc(2026, 1, 2) means 12:00 UTC on that day; tests that depend on
// the hour pass it.
QDateTime utc(int y, int mo, int d, int h = 12, int mi = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()); }
QTimeZone zone(const char *id) { return QTimeZone(QByteArray(id)); }

// A job that is valid as it stands: daily at 09:00 in Berlin, one tool, no weekday. Tests change
// only the field they are about, and several rely on these defaults, for example on 09:00 being
// the stored hour.
AgentJob job(const QString &id, bool enabled = true) {
    AgentJob j;
    j.id = id;
    j.name = u"Job "_qs + id;
    j.prompt = u"Do it"_qs;
    j.schedule = {AgentScheduleKind::daily, u"09:00"_qs, std::nullopt, u"Europe/Berlin"_qs};
    j.allowedTools = {AgentTool::webSearch};
    j.enabled = enabled;
    return j;
}

// Opens by recording: the policy's check sits in front of it.
struct Opened {
    // The opener's callback holds a pointer to this object, so an Opened must outlive each opener
    // taken from it and must not be moved or copied in between.
    QStringList urls;
    AgentsURLOpener opener() {
        return AgentsURLOpener([this](const QString &url) {
            urls.append(url);
            return true;
        });
    }
};

// ---- Markdown view and link confirmation

TEST(AgentMarkdownModel, SpansBecomeEscapedMarkupWithTokensForAcceptedLinksOnly) {
    // One text covers six kinds of block in order: heading, paragraph, bullet, numbered item,
    // quote and code. The indexes 0 to 5 used below follow that order, so a block added in the
    // middle shifts all later checks.
    Opened opened;
    AgentMarkdownModel model(opened.opener());
    model.setText(u"# T **b** `c`\n\n<img src=x> [a](https://A.example/1) and [j](javascript:x) https://b.example/2\n"
                  u"- item\n3. three\n> q\n```\nraw <b>\n```"_qs);
    const QVariantList blocks = model.blocks();
    ASSERT_EQ(blocks.size(), 6);
    const auto b = [&](int i, const char *key) { return blocks[i].toMap().value(QString::fromLatin1(key)); };
    EXPECT_EQ(b(0, "kind"), u"heading"_qs);
    // The expected markup is compared whole, so a change to the wrapping span or to the tags
    // chosen for bold and code shows up here.
    EXPECT_EQ(b(0, "markup").toString(),
              u"<span style=\"white-space:pre-wrap\">T <b>b</b> <tt>c</tt></span>"_qs);
    const QString para = b(1, "markup").toString();
    // Raw HTML in the source must come out as visible text. If it were passed through unescaped,
    // the rich text view would interpret it as an image.
    EXPECT_TRUE(para.contains(u"&lt;img src=x&gt; "_qs)) << para.toStdString();
    // The href carries a token, not the address, so a click can only name a link the model already
    // knows. The numbers 1 and 5 fit the position of the piece in the paragraph, counted from 0:
    // text, "a", text, "j" with its address, text, bare address.
    EXPECT_TRUE(para.contains(u"<a href=\"pellix-agentlink://1\"><u>a</u></a>"_qs)) << para.toStdString();
    EXPECT_TRUE(para.contains(u"j (javascript:x)"_qs));
    EXPECT_TRUE(para.contains(u"<a href=\"pellix-agentlink://5\"><u>https://b.example/2</u></a>"_qs)) << para.toStdString();
    // Exactly two anchors: the javascript link was turned into plain text with its target written
    // out, and gets no token.
    EXPECT_EQ(para.count(u"<a "_qs), 2);
    EXPECT_EQ(b(2, "marker"), u"\u2022"_qs);
    EXPECT_FALSE(b(2, "numbered").toBool());
    // The marker keeps the number written in the source, 3, although this is the first numbered
    // item.
    EXPECT_EQ(b(3, "marker"), u"3."_qs);
    EXPECT_EQ(b(4, "kind"), u"quote"_qs);
    // Code is exposed under its own key and unescaped, unlike the markup of the other blocks.
    EXPECT_EQ(b(5, "code"), u"raw <b>"_qs);

    // Two links in one paragraph raise their own addresses; anything else does nothing.
    EXPECT_FALSE(model.activate(1, u"https://a.example/1"_qs));
    // A token counts only together with its block: number 1 is a link in block 1, but names none
    // in the heading, block 0.
    EXPECT_FALSE(model.activate(0, u"pellix-agentlink://1"_qs));
    EXPECT_FALSE(model.hasPending());
    // activate() only makes the link pending. Nothing reaches the opener until openPending(),
    // which is why the list of opened addresses is still empty after the cancel below.
    ASSERT_TRUE(model.activate(1, u"pellix-agentlink://5"_qs));
    EXPECT_EQ(model.pendingUrl(), u"https://b.example/2"_qs);
    model.cancelPending();
    EXPECT_FALSE(model.hasPending());
    EXPECT_TRUE(opened.urls.isEmpty());
    ASSERT_TRUE(model.activate(1, u"pellix-agentlink://1"_qs));
    // The host shown for confirmation is in lower case, while the address keeps the capital A as
    // it was typed, and that spelling is also what gets opened.
    EXPECT_EQ(model.pendingHost(), u"a.example"_qs);
    EXPECT_EQ(model.pendingUrl(), u"https://A.example/1"_qs);
    EXPECT_TRUE(model.openPending());
    EXPECT_FALSE(model.hasPending());
    EXPECT_EQ(opened.urls, QStringList{u"https://A.example/1"_qs});
}

TEST(AgentMarkdownModel, TheOpenerRefusesWhatThePolicyRefuses) {
    Opened opened;
    const AgentsURLOpener opener = opened.opener();
    // Refused here are a script scheme, an address with a user name before the host, a scheme
    // other than https and a space inside the host. The recording callback would accept each of
    // them, so a refusal can only come from the check in front of it.
    for (const char *url : {"javascript:alert(1)", "https://u@x.example/", "ftp://x.example/", "https://x .example/", ""})
        EXPECT_FALSE(opener.open(QString::fromUtf8(url))) << url;
    EXPECT_TRUE(opened.urls.isEmpty());
    // A link accepted when laid out but handed over later is checked again at that moment.
    AgentMarkdownModel model(opener);
    // confirm() makes a link pending directly, without setText() or activate(), so this address
    // reaches openPending() without having passed the check made at layout.
    model.confirm({u"id"_qs, u"https://u@x.example/"_qs, u"x.example"_qs});
    EXPECT_FALSE(model.openPending());
    EXPECT_TRUE(opened.urls.isEmpty());
}

TEST(AgentsURLOpener, GivesTheTestBrowserExactlyTheAddress) {
    test::TestBrowser &browser = test::TestBrowser::shared();
    ASSERT_TRUE(browser.isReady());
    // The browser is shared by the whole process, so launches left by an earlier test have to go
    // before the first one is counted.
    browser.clear();
    const AgentsURLOpener opener;
    ASSERT_TRUE(opener.open(u"https://example.org/a?q=1#f"_qs));
    // The launch is recorded some time after open() returns, hence the wait. The launch must then
    // have a single argument, with query and fragment untouched.
    ASSERT_TRUE(browser.waitForLaunches(1));
    EXPECT_EQ(browser.launches().front(), QStringList{u"https://example.org/a?q=1#f"_qs});
}

// ---- Hub

std::shared_ptr<AgentsRuntime> runtimeWith(AgentsFixtureData data) { return AgentsRuntime::make(std::move(data)); }

TEST(AgentsHubModel, JobsLimitPausedJobsAndTheApprovalsRow) {
    AgentsFixtureData data;
    // Four jobs stay one below the limit, so adding is still possible. The later part of the test
    // appends a fifth and expects the opposite.
    for (int i = 0; i < 4; ++i) data.state.jobs.append(job(QString::number(i)));
    data.state.jobs[1].enabled = false;
    // The paused job has a next run on purpose: its run state must stay blank even so, because a
    // paused job is not going to run then.
    data.state.jobs[1].nextRunAt = utc(2026, 1, 2);
    data.state.jobs[2].allowedTools = {};
    data.state.jobs[2].lastStatus = AgentRunStatus::lost;
    // A weekly schedule without a weekday. The list shows it as "Every day at 07:30 (UTC)", as the
    // check on row 3 expects.
    data.state.jobs[3].schedule = {AgentScheduleKind::weekly, u"07:30"_qs, std::nullopt, u"UTC"_qs};
    auto runtime = runtimeWith(data);
    AgentsHubModel hub(runtime);
    EXPECT_EQ(hub.screen(), u"available"_qs);
    EXPECT_TRUE(hub.addEnabled());
    EXPECT_EQ(hub.limitNote(), C::limitNote());
    const QVariantList jobs = hub.jobs();
    ASSERT_EQ(jobs.size(), 4);
    EXPECT_TRUE(jobs[1].toMap()[u"paused"_qs].toBool());
    EXPECT_EQ(jobs[1].toMap()[u"runState"_qs], QString());
    EXPECT_EQ(jobs[1].toMap()[u"toggleTitle"_qs], u"Resume"_qs);
    EXPECT_EQ(jobs[1].toMap()[u"toggleSymbol"_qs], u"play.circle"_qs);
    // A job that has never run has no last status, and its line is blank instead of naming a
    // result.
    EXPECT_EQ(jobs[0].toMap()[u"lastRun"_qs], QString());
    EXPECT_EQ(jobs[2].toMap()[u"tools"_qs], u"Tools: No tools"_qs);
    EXPECT_EQ(jobs[2].toMap()[u"lastRun"_qs], u"Last run: Not confirmed"_qs);
    EXPECT_EQ(jobs[3].toMap()[u"schedule"_qs], u"Every day at 07:30 (UTC)"_qs);
    EXPECT_EQ(hub.approvalsSubtitle(), u"Nothing is waiting for you"_qs);
    EXPECT_FALSE(hub.approvalsWaiting());

    // The first runtime got its own copy of the data, so this fifth job is seen only by the hubs
    // built below.
    data.state.jobs.append(job(u"4"_qs));
    // One and three requests cover the singular and the plural wording of the subtitle.
    for (int n : {1, 3}) {
        data.inbox.clear();
        for (int i = 0; i < n; ++i) data.inbox.append({QString::number(i), u"0"_qs, {}, u"r"_qs, AgentInboxTab::waiting, {}, 0, 0, false, true});
        AgentsHubModel five(runtimeWith(data));
        EXPECT_FALSE(five.addEnabled());
        EXPECT_EQ(five.limitNote(), C::limitReached());
        EXPECT_EQ(five.approvalsSubtitle(), n == 1 ? u"1 request is waiting"_qs : u"3 requests are waiting"_qs);
        EXPECT_TRUE(five.approvalsWaiting());
    }
}

TEST(AgentsHubModel, DevicesAndTheTwoConfirmations) {
    AgentsFixtureData data;
    data.deviceId = u"self"_qs;
    data.state.jobs = {job(u"a"_qs)};
    data.devices.append({u"self"_qs, u"linux"_qs, {}, false, utc(2026, 3, 1)});
    data.devices.append({u"phone"_qs, u"android"_qs, {}, false, std::nullopt});
    // Five more devices make seven in all, the highest count here that shows no limit notice; the
    // eighth, added after this block, brings it up.
    for (int i = 2; i < 7; ++i) data.devices.append({QString::number(i), u"ios"_qs, {}, false, utc(2026, 3, 1)});
    {
        AgentsHubModel hub(runtimeWith(data));
        const QVariantList devices = hub.devices();
        ASSERT_EQ(devices.size(), 7);
        // The row whose id equals the data's deviceId is named as this device and can't be removed
        // from the list.
        EXPECT_EQ(devices[0].toMap()[u"text"_qs], u"This device"_qs);
        EXPECT_FALSE(devices[0].toMap()[u"removable"_qs].toBool());
        // This device has no date of adding, so the text ends right after "added " with its
        // trailing space.
        EXPECT_EQ(devices[1].toMap()[u"text"_qs], u"Android phone, added "_qs);
        EXPECT_TRUE(devices[1].toMap()[u"removable"_qs].toBool());
        EXPECT_FALSE(hub.devicesLimitShown());
    }
    data.devices.append({u"8"_qs, u"macos"_qs, {}, false, std::nullopt});
    auto runtime = runtimeWith(data);
    AgentsHubModel hub(runtime);
    EXPECT_TRUE(hub.devicesLimitShown());

    // Deleting takes two steps: askDelete() only remembers the id, and the job goes on
    // confirmDelete(). The cancelled round in between must leave the runtime's single job in
    // place.
    hub.askDelete(u"a"_qs);
    EXPECT_EQ(hub.deletingId(), u"a"_qs);
    hub.cancelDelete();
    EXPECT_EQ(hub.deletingId(), QString());
    EXPECT_EQ(runtime->state().jobs.size(), 1);
    hub.askDelete(u"a"_qs);
    hub.confirmDelete();
    EXPECT_TRUE(test::runUntil([&] { return runtime->state().jobs.isEmpty(); }));
    EXPECT_TRUE(hub.jobsEmpty());

    hub.askReset();
    EXPECT_TRUE(hub.confirmingReset());
    hub.cancelReset();
    EXPECT_FALSE(hub.confirmingReset());
    EXPECT_EQ(hub.banner(), QString());
    hub.askReset();
    hub.confirmReset();
    // The reset is answered later, and its success is seen only through the banner. The banner
    // then stays until it is dismissed.
    EXPECT_TRUE(test::runUntil([&] { return hub.banner() == C::deviceResetDone(); }));
    hub.dismissBanner();
    EXPECT_EQ(hub.banner(), QString());

    // Without a registration no device can be removed.
    data.deviceId.clear();
    // The eight devices are still in the data; only the own id is gone. So the former "self" row
    // loses its special place and the others lose their remove action.
    AgentsHubModel unregistered(runtimeWith(data));
    for (const QVariant &d : unregistered.devices()) EXPECT_FALSE(d.toMap()[u"removable"_qs].toBool());
}

TEST(AgentsScreens, TheEntryFollowsVisibilityAndTheWaitingCount) {
    // A null runtime stands for a build without the feature. Its text says "in this build", while
    // a runtime that is merely hidden says "right now", as checked further down.
    AgentsScreens none(nullptr, {});
    EXPECT_FALSE(none.installed());
    EXPECT_EQ(none.unavailableText(), u"Always-on agents are not available in this build"_qs);
    AgentsFixtureData data;
    // Missing consent does not hide the entry. The row still counts waiting requests, and the hub
    // itself shows the consent screen.
    data.availability = AgentsAvailability::needsConsent;
    data.inbox = {{u"1"_qs, u"j"_qs, {}, u"r"_qs, AgentInboxTab::waiting, {}, 0, 0, false, true},
                  {u"2"_qs, u"j"_qs, {}, u"r"_qs, AgentInboxTab::waiting, {}, 0, 0, false, true}};
    auto runtime = runtimeWith(data);
    AgentsScreens screens(runtime, {});
    EXPECT_EQ(screens.visible(), runtime->visible());
    // The screens object is not rebuilt after the change; it has to follow the runtime it was
    // given, in both directions.
    runtime->setVisible(false);
    EXPECT_EQ(screens.unavailableText(), u"Always-on agents are not available right now"_qs);
    runtime->setVisible(true);
    EXPECT_TRUE(screens.visible());
    EXPECT_EQ(screens.unavailableText(), QString());
    EXPECT_EQ(screens.rowSubtitle(), u"2 requests are waiting"_qs);
    // With no request waiting, the row falls back to its general subtitle instead of counting to
    // zero.
    runtime->setInbox({});
    EXPECT_EQ(screens.rowSubtitle(), C::settingsSubtitle());
    EXPECT_EQ(screens.hub()->screen(), u"needsConsent"_qs);
    // Consent is answered by the runtime, so the screen changes only after events have been
    // processed.
    screens.hub()->acceptConsent();
    EXPECT_TRUE(test::runUntil([&] { return screens.hub()->screen() == u"available"_qs; }));
}

// ---- Job editor form

TEST(AgentJobEditorForm, ZonesTimesToolsAndCounts) {
    // A new form takes the device's zone and starts at 08:00.
    AgentJobEditorForm berlin = AgentJobEditorForm::forDeviceZone(zone("Europe/Berlin"));
    EXPECT_EQ(berlin.timezone, u"Europe/Berlin"_qs);
    EXPECT_EQ(berlin.timeText(), u"08:00"_qs);
    berlin.timezone = u"Asia/Tokyo"_qs;
    // The result is the device's zone, offered because the form now names another usable one.
    EXPECT_EQ(berlin.deviceZoneDiffers(zone("Europe/Berlin")), u"Europe/Berlin"_qs);
    // A misspelled zone gives no hint about a difference, because there is nothing valid to
    // compare with. The field reports its own problem instead.
    berlin.timezone = u"Asia/Tokio"_qs;
    EXPECT_EQ(berlin.deviceZoneDiffers(zone("Europe/Berlin")), std::nullopt);
    ASSERT_TRUE(berlin.problem(AgentJobField::timezone));
    EXPECT_EQ(berlin.problem(AgentJobField::timezone)->reason, AgentJobProblem::Reason::notUsableZone);

    // GMT as device zone is not taken over: the form falls back to UTC and says so through
    // usesFallbackZone(). That case must not also count as a differing zone, or the user would get
    // two notes for one cause.
    const AgentJobEditorForm gmt = AgentJobEditorForm::forDeviceZone(zone("GMT"));
    EXPECT_EQ(gmt.timezone, u"UTC"_qs);
    EXPECT_TRUE(gmt.usesFallbackZone(zone("GMT")));
    EXPECT_EQ(gmt.deviceZoneDiffers(zone("GMT")), std::nullopt);

    AgentJob stored = job(u"s"_qs);
    // The time "7:30" lacks its leading zero and is not read as half past seven. The form starts
    // at 08:00 instead, like a new one, while the weekday of the same schedule is kept.
    stored.schedule = {AgentScheduleKind::weekly, u"7:30"_qs, AgentWeekday::fri, u"UTC"_qs};
    stored.allowedTools = {AgentTool::fetchURL, AgentTool::webSearch};
    AgentJobEditorForm form = AgentJobEditorForm::forJob(stored);
    EXPECT_EQ(form.timeText(), u"08:00"_qs);
    EXPECT_EQ(form.weekday, AgentWeekday::fri);
    // The draft lists tools in a fixed order, whatever order the stored job had, here the reverse.
    EXPECT_EQ(form.draft().allowedTools, (QList<AgentTool>{AgentTool::webSearch, AgentTool::fetchURL}));
    // Switching to daily drops the weekday from the draft but not from the form, so switching back
    // to weekly brings Friday back.
    form.kind = AgentScheduleKind::daily;
    EXPECT_EQ(form.draft().schedule.weekday, std::nullopt);
    form.kind = AgentScheduleKind::weekly;
    EXPECT_EQ(form.draft().schedule.weekday, AgentWeekday::fri);
    form.tools.clear();
    // A job without tools is allowed, so an empty set raises no problem.
    EXPECT_TRUE(form.draft().allowedTools.isEmpty());
    EXPECT_TRUE(form.problems().isEmpty());
    // An hour out of range is neither wrapped nor clamped: it is shown as 24:00 and reported as a
    // problem of the time field.
    form.hour = 24;
    EXPECT_EQ(form.timeText(), u"24:00"_qs);
    ASSERT_TRUE(form.problem(AgentJobField::time));
    form.hour = 8;

    // The length is counted without surrounding white space: 2 spaces, 80 letters and a line break
    // are 83 characters, counted as 80, which is the longest name allowed. The draft still carries
    // the name as typed.
    form.name = u"  "_qs + QString(80, u'n') + u"\n"_qs;
    EXPECT_EQ(form.nameCharacters(), 80);
    EXPECT_EQ(form.problem(AgentJobField::name), std::nullopt);
    EXPECT_EQ(form.draft().name, form.name);
    form.name = QString(81, u'n');
    EXPECT_EQ(form.problem(AgentJobField::name)->reason, AgentJobProblem::Reason::tooLong);
    // White space alone trims to nothing and is reported as empty.
    form.name = u" \n "_qs;
    EXPECT_EQ(form.problem(AgentJobField::name)->reason, AgentJobProblem::Reason::empty);
    EXPECT_EQ(form.problem(AgentJobField::weekday), std::nullopt);
    EXPECT_EQ(form.problem(AgentJobField::tools), std::nullopt);
}

TEST(AgentJobEditorForm, BerlinClockNotesSeenInAugustAndInNovember) {
    AgentJobEditorForm form = AgentJobEditorForm::forDeviceZone(zone("Europe/Berlin"));
    // 02:30 lies in the hour that Berlin repeats in autumn, when 03:00 becomes 02:00, and skips in
    // spring, when 02:00 becomes 03:00. Times outside that hour would get no such note.
    form.hour = 2;
    form.minute = 30;
    // The note is about the next change after the given moment: seen from August 2026 that is 25
    // October 2026, seen from November it is 28 March 2027.
    const auto autumn = form.clockNote(utc(2026, 8, 10));
    ASSERT_TRUE(autumn);
    EXPECT_EQ(autumn->kind, AgentClockNote::Kind::timeHappensTwice);
    EXPECT_EQ(QDate(autumn->year, autumn->month, autumn->day), QDate(2026, 10, 25));
    const auto spring = form.clockNote(utc(2026, 11, 10));
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->kind, AgentClockNote::Kind::timeDoesNotExist);
    EXPECT_EQ(QDate(spring->year, spring->month, spring->day), QDate(2027, 3, 28));
    // For a time that does not exist the note must also say when the job runs instead.
    ASSERT_TRUE(spring->runsAt);
    EXPECT_TRUE(clockNoteText(*spring, form).startsWith(u"On "_qs));
    EXPECT_TRUE(clockNoteText(*spring, form).contains(u" the time 02:30 does not exist because the clocks go forward"_qs));
    // UTC has no clock changes, so the same time and the same moment give no note.
    form.timezone = u"UTC"_qs;
    EXPECT_EQ(form.clockNote(utc(2026, 8, 10)), std::nullopt);
}

// ---- Job editor view

TEST(AgentJobEditorModel, NextRunZonesAndSaveOutcomes) {
    AgentsFixtureData data;
    AgentJob tokyo = job(u"t"_qs);
    tokyo.schedule.timezone = u"Asia/Tokyo"_qs;
    tokyo.nextRunAt = utc(2030, 1, 1, 0, 0);  // stored, unlike the computed one
    data.state.jobs = {tokyo};
    auto runtime = runtimeWith(data);
    // The first function gives the current time, the second the device's zone. Both are fixed, so
    // computed runs fall in 2026 and can be told apart from the stored one in 2030.
    const AgentJobEditorModel::Clock clock{[] { return utc(2026, 5, 4, 6, 0); }, [] { return zone("Europe/Berlin"); }};
    AgentJobEditorModel edit(runtime, tokyo, clock);
    EXPECT_TRUE(edit.nextRunText().contains(u"2030"_qs)) << edit.nextRunText().toStdString();
    EXPECT_TRUE(edit.nextRunText().endsWith(u"(Asia/Tokyo)"_qs));
    EXPECT_TRUE(edit.nextRunDeviceText().startsWith(u"On this device: "_qs));
    EXPECT_EQ(edit.zoneDiffersText(), C::deviceZoneDiffers(u"Europe/Berlin"_qs, u"Asia/Tokyo"_qs));
    // Once the schedule differs from the stored one, the stored run no longer applies and the next
    // run is computed from the clock, which gives 2026. Setting the hour back to 9 makes the
    // schedule equal again, and the stored 2030 returns.
    edit.setHour(10);
    EXPECT_TRUE(edit.nextRunText().contains(u"2026"_qs)) << edit.nextRunText().toStdString();
    edit.setHour(9);
    EXPECT_TRUE(edit.nextRunText().contains(u"2030"_qs));
    // With the job in the device's own zone, the second line for local time and the note about
    // differing zones have nothing left to say.
    edit.useDeviceZone();
    EXPECT_EQ(edit.timezone(), u"Europe/Berlin"_qs);
    EXPECT_EQ(edit.zoneDiffersText(), QString());
    EXPECT_EQ(edit.nextRunDeviceText(), QString());
    edit.setTimezone(u"Mars/Olympus"_qs);
    EXPECT_EQ(edit.nextRunText(), QString());
    // Names Qt opens as rules but a job may not name: no next run is shown for them either.
    for (const QString &refused : {u"America"_qs, u"EST5"_qs, u"JST-9"_qs}) {
        edit.setTimezone(refused);
        EXPECT_EQ(edit.nextRunText(), QString()) << refused.toStdString();
        EXPECT_EQ(edit.nextRunDeviceText(), QString()) << refused.toStdString();
    }

    // A new job: problems only after the first tap, and none is sent while there are any.
    AgentJobEditorModel fresh(runtime, std::nullopt, clock);
    EXPECT_EQ(fresh.nameProblem(), QString());
    fresh.save();
    EXPECT_EQ(fresh.nameProblem(), u"Give the job a name."_qs);
    // A save stopped by a problem ends at once, without a request, so saving() is already false
    // when save() returns.
    EXPECT_FALSE(fresh.saving());
    // After the first tap problems follow the input directly: the name's message goes without
    // another save.
    fresh.setName(u"News"_qs);
    EXPECT_EQ(fresh.nameProblem(), QString());
    fresh.setPrompt(u"Read the news"_qs);
    // The spy has to be in place before save(), otherwise a close signal sent early would be
    // missed.
    QSignalSpy closed(&fresh, &AgentJobEditorModel::closeRequested);
    fresh.save();
    EXPECT_TRUE(fresh.saving());
    EXPECT_EQ(fresh.saveTitle(), u"Saving"_qs);
    ASSERT_TRUE(test::runUntil([&] { return closed.count() == 1; }));
    EXPECT_FALSE(fresh.saving());

    // With the Tokyo job this makes six, above the limit. Only a new job is held back by it; a job
    // that exists can still be edited.
    for (int i = 0; i < 5; ++i) data.state.jobs.append(job(QString::number(i)));
    auto full = runtimeWith(data);
    EXPECT_TRUE(AgentJobEditorModel(full, std::nullopt, clock).atLimit());
    EXPECT_FALSE(AgentJobEditorModel(full, tokyo, clock).atLimit());
}

// Each outcome of a save: its line, or the screen closing; the values stay as typed.
TEST(AgentJobEditorModel, EachSaveOutcomesLine) {
    using K = AgentJobSave::Kind;
    // An answer either closes the screen with no line or leaves it open. An invalid field shows no
    // general line, since the field has its own message. Offline, service and rate limit failures
    // have their own wording, while blocked, sign-in and other failures share the general save
    // error.
    const struct {
        AgentJobSave answer;
        QString line;
        bool closes;
    } rows[] = {
        {AgentJobSave::saved(job(u"s"_qs)), QString(), true},
        {AgentJobSave::of(K::moduleOff), QString(), true},
        {AgentJobSave::invalid({{AgentJobField::name, AgentJobProblem::Reason::empty}}), QString(), false},
        {AgentJobSave::blocked(AgentsAvailability::needsConsent), C::errSave(), false},
        {AgentJobSave::failed(AgentsFailure::offline), C::failure(AgentsFailure::offline), false},
        {AgentJobSave::failed(AgentsFailure::service), C::failure(AgentsFailure::service), false},
        {AgentJobSave::failed(AgentsFailure::rateLimited), C::failure(AgentsFailure::rateLimited), false},
        {AgentJobSave::failed(AgentsFailure::signIn), C::errSave(), false},
        {AgentJobSave::failed(AgentsFailure::other), C::errSave(), false},
        {AgentJobSave::of(K::limitReached), C::limitReached(), false},
    };
    const AgentJobEditorModel::Clock clock{[] { return utc(2026, 5, 4, 6, 0); }, [] { return zone("Europe/Berlin"); }};
    for (const auto &row : rows) {
        // Several rows share the kind "failed", so the number in the trace narrows a failure down
        // but doesn't name the row; the expected line does.
        SCOPED_TRACE(int(row.answer.kind));
        AgentsFixtureData data;
        data.saveAnswer = row.answer;
        AgentJobEditorModel edit(runtimeWith(data), std::nullopt, clock);
        // Name and prompt must be filled in, because the form's own check would otherwise stop the
        // save before the prepared answer is used.
        edit.setName(u"News"_qs);
        edit.setPrompt(u"Read the news"_qs);
        QSignalSpy closed(&edit, &AgentJobEditorModel::closeRequested);
        edit.save();
        ASSERT_TRUE(test::runUntil([&] { return !edit.saving(); }));
        EXPECT_EQ(closed.count(), row.closes ? 1 : 0);
        EXPECT_EQ(edit.errorText(), row.line);
        EXPECT_EQ(edit.name(), u"News"_qs);
        EXPECT_EQ(edit.saveTitle(), C::saveJob());
        // The next tap clears the line before anything is answered.
        if (!row.line.isEmpty()) {
            // The data gives the same answer each time, so the line must vanish during the second
            // save and come back after it.
            edit.save();
            EXPECT_EQ(edit.errorText(), QString());
            ASSERT_TRUE(test::runUntil([&] { return !edit.saving(); }));
            EXPECT_EQ(edit.errorText(), row.line);
        }
    }
}

// ---- Runs and results

TEST(AgentRunsModel, EveryOutcomeAndTheResumeDate) {
    AgentsFixtureData data;
    const qint64 at = utc(2026, 5, 4, 9, 0).toMSecsSinceEpoch();
    QList<AgentRunRow> rows;
    int n = 0;
    // The position in this list becomes the row index used below: 0 delivered, 3 skipped for the
    // allowance, 5 running, 6 unknown. A run in progress gets no time, and only the delivered one
    // has a result.
    for (const AgentRunOutcome o : {AgentRunOutcome::delivered, AgentRunOutcome::didNotFinish, AgentRunOutcome::notConfirmed,
                                    AgentRunOutcome::skippedAllowance, AgentRunOutcome::skippedNoDevice, AgentRunOutcome::running,
                                    AgentRunOutcome::unknown})
        rows.append({QString::number(n++), u"j"_qs, o, o == AgentRunOutcome::running ? std::nullopt : std::optional(at), o == AgentRunOutcome::delivered});
    data.runRows.insert(u"j"_qs, rows);
    {
        AgentRunsModel empty(runtimeWith(data), u"none"_qs);
        // No rows before the load does not yet mean empty; empty() turns true only when a finished
        // load has brought nothing.
        EXPECT_FALSE(empty.empty());
        empty.load();
        ASSERT_TRUE(test::runUntil([&] { return empty.loaded(); }));
        EXPECT_TRUE(empty.empty());
    }
    AgentRunsModel runs(runtimeWith(data), u"j"_qs);
    runs.load();
    ASSERT_TRUE(test::runUntil([&] { return runs.loaded(); }));
    const QVariantList shown = runs.rows();
    ASSERT_EQ(shown.size(), 7);
    EXPECT_TRUE(shown[0].toMap()[u"subtitle"_qs].toString().endsWith(u" \u00b7 result is on your devices"_qs));
    EXPECT_TRUE(shown[0].toMap()[u"hasResult"_qs].toBool());
    EXPECT_FALSE(shown[1].toMap()[u"hasResult"_qs].toBool());
    // No resume date is known in this data, so the text stays general. The second model below has
    // a date and must name it.
    EXPECT_EQ(shown[3].toMap()[u"subtitle"_qs], u"Resumes next month"_qs);
    // A running row has no time and nothing else to tell, so its subtitle is blank.
    EXPECT_EQ(shown[5].toMap()[u"subtitle"_qs], QString());
    EXPECT_EQ(shown[6].toMap()[u"title"_qs], u"Unknown result"_qs);

    data.state.allowanceResumesAt = utc(2026, 6, 1);
    AgentRunsModel resumes(runtimeWith(data), u"j"_qs);
    resumes.load();
    ASSERT_TRUE(test::runUntil([&] { return resumes.loaded(); }));
    EXPECT_TRUE(resumes.rows()[3].toMap()[u"subtitle"_qs].toString().startsWith(u"Resumes on "_qs));
}

TEST(AgentResultModel, CleanedTextSourcesAndCopy) {
    AgentsFixtureData data;
    AgentResultContent content;
    content.runId = u"r"_qs;
    // The text holds a right-to-left override, a Windows line ending and a bell character. The
    // copy expected below has lost the two invisible characters and has a plain line break, but
    // keeps the Markdown "#".
    content.text = u"# Head\u202E\r\nline\u0007"_qs;
    // Three cases for a source: no title, so the address serves as label; an address that must not
    // be opened, with an invisible mark in its title; and an ordinary one.
    content.sources = {{u"https://a.example/x"_qs, QString()}, {u"javascript:alert(1)"_qs, u"Bad\u200E"_qs}, {u"https://b.example"_qs, u"B"_qs}};
    data.results.insert(u"r"_qs, {AgentResultOpen::Kind::ok, content});
    Opened opened;
    QString copied;
    AgentResultModel result(runtimeWith(data), u"r"_qs, opened.opener(), [&](const QString &t) { copied = t; });
    EXPECT_EQ(result.state(), u"loading"_qs);
    result.open();
    ASSERT_TRUE(test::runUntil([&] { return result.state() == u"ok"_qs; }));
    const QVariantList sources = result.sources();
    ASSERT_EQ(sources.size(), 3);
    EXPECT_EQ(sources[0].toMap()[u"label"_qs], u"https://a.example/x"_qs);
    EXPECT_EQ(sources[1].toMap()[u"label"_qs], u"Bad"_qs);
    // A source that can't be opened stays in the list, so indexes still match the content, but it
    // can't be tapped and activateSource() refuses it.
    EXPECT_FALSE(sources[1].toMap()[u"tappable"_qs].toBool());
    EXPECT_FALSE(result.activateSource(1));
    // A source uses the same confirmation as links in the text: it becomes pending in the markdown
    // model and is opened only after that.
    ASSERT_TRUE(result.activateSource(2));
    EXPECT_EQ(result.markdown()->pendingHost(), u"b.example"_qs);
    result.markdown()->cancelPending();
    EXPECT_TRUE(opened.urls.isEmpty());

    EXPECT_EQ(result.copyTitle(), u"Copy text"_qs);
    result.copyText();
    EXPECT_EQ(copied, u"# Head\nline"_qs);
    EXPECT_EQ(result.copyTitle(), u"Copied"_qs);

    // This run has no entry in the results, which ends in the state "missing" with its own text
    // rather than in endless loading.
    AgentResultModel missing(runtimeWith(data), u"nope"_qs, opened.opener(), {});
    missing.open();
    ASSERT_TRUE(test::runUntil([&] { return missing.state() == u"missing"_qs; }));
    EXPECT_EQ(missing.stateText(), C::resultMissing());
}

// ---- Approvals

TEST(AgentApprovalsModel, TabsExpiryHostsAndDecisions) {
    // One fixed moment serves both as the clock of the models and as the base of the expiry times,
    // so the remaining times are exact.
    const qint64 now = utc(2026, 5, 4).toMSecsSinceEpoch();
    {
        AgentApprovalsModel empty(runtimeWith({}), [now] { return now; });
        const QStringList texts{u"Nothing is waiting for you."_qs, u"Nothing has been decided yet."_qs, u"Nothing has expired."_qs};
        // Tabs are numbered 0 waiting, 1 decided and 2 expired, the order of the texts above.
        for (int tab = 0; tab < 3; ++tab) {
            empty.setTab(tab);
            EXPECT_EQ(empty.emptyText(), texts[tab]);
            EXPECT_TRUE(empty.cards().isEmpty());
        }
        EXPECT_EQ(empty.tabTitles().front(), u"Waiting 0"_qs);
    }
    AgentsFixtureData data;
    const qint64 minute = 60'000;
    // The parameter left is the time until expiry in milliseconds. Only a decided row carries a
    // decision, here approved, and only a waiting one has the last flag set.
    auto row = [&](const char *id, AgentInboxTab tab, qint64 left) {
        return AgentInboxRow{QString::fromLatin1(id), u"j"_qs, u"Job"_qs, u"r"_qs, tab, tab == AgentInboxTab::decided ? std::optional(true) : std::nullopt,
                             now + left, now, false, tab == AgentInboxTab::waiting};
    };
    data.inbox = {row("a", AgentInboxTab::waiting, 30 * minute), row("b", AgentInboxTab::waiting, 61 * minute),
                  row("c", AgentInboxTab::waiting, 359 * minute), row("d", AgentInboxTab::decided, 0), row("e", AgentInboxTab::expired, 0)};
    // Nine addresses with seven usable hosts: the one with a user name is left out and 1.example
    // counts once though it appears twice. The card lists the first five, 1.example to 5.example,
    // and stops.
    const QString seven = u"https://1.example https://2.example https://u@bad.example https://3.example https://1.example/x "
                          u"https://4.example https://5.example https://6.example https://7.example"_qs;
    auto proposal = [&](const char *id, std::optional<QString> jobName) {
        AgentProposalView v{QString::fromLatin1(id), u"j"_qs, std::move(jobName), u"Book\u202E a table <b>"_qs, seven, 0, AgentInboxTab::waiting, true, false};
        return AgentProposalOpen{AgentProposalOpen::Kind::ok, v};
    };
    data.proposals.insert(u"a"_qs, proposal("a", u"Job"_qs));
    // Without a job name the proposal counts as coming from an unknown job, which changes the
    // origin line and adds a warning text to the card.
    data.proposals.insert(u"b"_qs, proposal("b", std::nullopt));
    data.proposals.insert(u"c"_qs, AgentProposalOpen::of(AgentProposalOpen::Kind::notForThisDevice));
    data.proposals.insert(u"d"_qs, proposal("d", u"Job"_qs));
    auto runtime = runtimeWith(data);
    AgentApprovalsModel model(runtime, [now] { return now; });
    model.appeared();
    // The cards exist as soon as the inbox is read, but their contents arrive one by one. Waiting
    // for the count alone would let the checks below read cards still loading.
    ASSERT_TRUE(test::runUntil([&] {
        const QVariantList cards = model.cards();
        return cards.size() == 3 && std::all_of(cards.begin(), cards.end(), [](const QVariant &c) { return c.toMap()[u"state"_qs] != u"loading"_qs; });
    }));
    QVariantList cards = model.cards();
    const auto card = [&](int i) { return cards[i].toMap(); };
    EXPECT_EQ(model.tabTitles().front(), u"Waiting 3"_qs);
    // Hours are rounded down: 30 minutes is under an hour, 61 minutes is 1 hour.
    EXPECT_EQ(card(0)[u"expiry"_qs], u"Expires in under an hour"_qs);
    EXPECT_EQ(card(1)[u"expiry"_qs], u"Expires in 1 hour"_qs);
    EXPECT_EQ(card(0)[u"summary"_qs], u"Book a table <b>"_qs);
    EXPECT_EQ(card(0)[u"approveLabel"_qs], u"Approve: Book\u202E a table <b>"_qs);
    EXPECT_EQ(card(0)[u"hosts"_qs], u"Web addresses in it: 1.example, 2.example, 3.example, 4.example, 5.example"_qs);
    EXPECT_EQ(card(0)[u"origin"_qs], u"From your job \"Job\""_qs);
    EXPECT_FALSE(card(1)[u"jobKnown"_qs].toBool());
    EXPECT_EQ(card(1)[u"origin"_qs], C::fromUnknownJob());
    EXPECT_FALSE(card(1)[u"unknownJobText"_qs].toString().isEmpty());
    EXPECT_EQ(card(2)[u"state"_qs], u"notForThisDevice"_qs);

    // The card is marked as working at once and leaves the tab when the decision is answered. It
    // then turns up among the decided ones, so tab 1 holds two cards, "d" and "a".
    model.decide(u"a"_qs, true);
    EXPECT_TRUE(model.cards()[0].toMap()[u"working"_qs].toBool());
    ASSERT_TRUE(test::runUntil([&] { return model.cards().size() == 2; }));

    model.setTab(1);
    ASSERT_TRUE(test::runUntil([&] { return model.cards().size() == 2; }));
    model.setTab(2);
    ASSERT_EQ(model.cards().size(), 1);
    EXPECT_EQ(model.cards()[0].toMap()[u"tab"_qs], 2);
}

}  // namespace
