/*
 * Turns the state of the cloud agents into sentences for the screens. Simple functions return one
 * fixed text, others put values the caller has already formatted into a translated pattern, and
 * the switch functions choose a text from an enum value. Lookups go through tr, which uses the
 * English literal as its key, so rewording a literal also changes the key its translations are
 * found by. No text is cached, so a call made after the translators change already gives the new
 * language.
 */
#include "cloudagents/agentscopy.h"

#include <QCoreApplication>
#include <QLocale>

namespace pellix::cloudagents::AgentsCopy {

namespace {
// Qt returns the English text itself when no translation is installed for the key, so a missing
// entry shows as English and not as an empty label. The context name is part of the lookup and has
// to match the one in the translation files.
QString tr(const char *text) { return QCoreApplication::translate("AgentsCopy", text); }
// Uses the default locale's digits and grouping, so 1200 becomes "1,200" in English and "1.200" in
// German.
QString count(int n) { return QLocale().toString(n); }
}  // namespace

// The notification title and text take no arguments, so no result or job name can get into them.
// The consent and privacy texts below promise exactly this.
QString notificationTitle() { return tr("Pellix"); }
QString notificationText() { return tr("You have new results"); }
QString loading() { return tr("Loading"); }
QString refresh() { return tr("Refresh"); }
QString ok() { return tr("OK"); }
QString back() { return tr("Back"); }
QString cancel() { return tr("Cancel"); }
QString errSave() { return tr("The job could not be saved. Try again."); }
// Tells the user that stored data is on screen, so it suits a failed refresh that leaves the old
// list in place.
QString failureOffline() { return tr("Could not refresh. Showing what is stored on this device."); }
QString failureService() { return tr("Pellix could not be reached right now. Try again in a few minutes."); }
QString failureSignIn() { return tr("Sign in again to continue."); }
QString failureRate() { return tr("Too many requests. Try again in a minute."); }
QString resultsUnavailable() { return tr("Results can't be fetched right now. They are kept for you and will appear when the service is available."); }
QString failureOther() { return tr("Something went wrong. Try again."); }
QString title() { return tr("Always-on agents"); }
QString settingsSubtitle() { return tr("Jobs that run on Pellix's server while your devices sleep"); }
QString intro() { return tr("An always-on agent runs a prompt you wrote on a schedule, on Pellix's server, so it works while your devices are asleep. Each result comes back sealed so that only your own devices can read it."); }
QString signInNeeded() { return tr("Sign in to Pellix Plus to use always-on agents."); }
QString privacyReminder() { return tr("Prompts are readable by Pellix's server so it can run them. Results and approval requests are sealed to your devices. Notifications never show content."); }
QString jobsHeader() { return tr("Your jobs"); }
QString jobsEmpty() { return tr("No jobs yet. Add one to have an agent work for you on a schedule."); }
QString addJob() { return tr("Add a job"); }
// The 5 is written into the literal, and again in limitReached, editorFooter and guideDetails. A
// new limit means changing these four texts and their translations together.
QString limitNote() { return tr("You can have up to 5 jobs."); }
QString limitReached() { return tr("You already have 5 jobs. Delete one to add another."); }
QString approvalsRow() { return tr("Approvals"); }
// Differs from approvalsEmpty only by the full stop, yet the two are separate keys and are
// translated separately.
QString approvalsNone() { return tr("Nothing is waiting for you"); }
QString paused() { return tr("Paused"); }
QString edit() { return tr("Edit"); }
QString runs() { return tr("Runs"); }
QString pause() { return tr("Pause"); }
QString resume() { return tr("Resume"); }
QString deleteText() { return tr("Delete"); }
QString toolSearch() { return tr("Search the web"); }
QString toolFetch() { return tr("Fetch a web page"); }
QString toolsNone() { return tr("No tools"); }
QString deleteTitle() { return tr("Delete this job?"); }
QString deleteBody() { return tr("The job, its saved prompt and its run history are deleted from Pellix's server. Results already on your devices stay there until you delete them."); }
QString deleteConfirm() { return tr("Delete job"); }
// The consent texts state what the user agrees to. A stored acceptance is tied to
// AgentsConsent::currentVersion, so a change of meaning here reaches users who have already
// accepted only if that number is raised too.
QString consentTitle() { return tr("Before you set up an agent"); }
QString consentLead() { return tr("Always-on agents are different from the rest of Pellix. This is the one place where your content is not end-to-end encrypted."); }
QString consent1() { return tr("The prompt you write is sent to Pellix's server in readable form and kept there until you delete the job or your account, because the server has to run it while your devices are asleep."); }
QString consent2() { return tr("While a job runs, the server sees the prompt, the web pages it fetches, the search results and the answer. It sends them to the AI provider (Google Gemini) and, for searches, a web search provider. It keeps none of the answer: the result is sealed so that only your devices can read it."); }
QString consent3() { return tr("The server's run history keeps only the time, the status and the amount of text processed. Server backups can contain job prompts for as long as backups are kept."); }
QString consent4() { return tr("Anything that would act on your behalf is only ever proposed. Nothing runs until you approve it on this device."); }
QString consent5() { return tr("Notifications never show what a result says."); }
QString consent6() { return tr("You can delete a job, with its stored prompt and run history, or your whole account, at any time."); }
QString consentAccept() { return tr("I understand, continue"); }
QString consentDecline() { return tr("Not now"); }
QString deviceRegistered() { return tr("This device can receive results."); }
QString deviceNotRegistered() { return tr("This device is not registered yet, so results can't be sent to it. Open this screen with a connection to register it."); }
QString deviceReset() { return tr("Reset this device's key"); }
QString deviceResetTitle() { return tr("Reset this device's key?"); }
QString deviceResetBody() { return tr("A new key is made on this device and registered. Results sent before the reset stay readable here. Use this if you think the key may have been exposed."); }
QString deviceResetConfirm() { return tr("Reset key"); }
QString devicesOtherHeader() { return tr("Your registered devices"); }
QString deviceThis() { return tr("This device"); }
QString deviceRemove() { return tr("Remove"); }
// The device limit is spelled out as a word in the text and does not follow any constant.
QString devicesLimit() { return tr("Eight devices are registered. Remove one to register this device."); }
QString editorNew() { return tr("New job"); }
QString editorEdit() { return tr("Edit job"); }
// The 80 here and the 4,000 in fieldPrompt are repeated in the messages of problem, so the label
// and the error must change together.
QString fieldName() { return tr("Name (80 characters)"); }
QString fieldPrompt() { return tr("Prompt (4,000 characters)"); }
QString promptReadable() { return tr("Pellix's server can read this prompt."); }
QString sectionSchedule() { return tr("Schedule"); }
QString repeatLabel() { return tr("Repeat"); }
QString repeatDaily() { return tr("Daily"); }
QString repeatWeekly() { return tr("Weekly"); }
QString day() { return tr("Day"); }
QString time() { return tr("Time"); }
QString timeZone() { return tr("Time zone"); }
QString useDeviceZone() { return tr("Use this device's time zone"); }
// Names UTC in words, the same zone as AgentSchedules::fallbackZoneId. Changing that constant
// would make this sentence false.
QString zoneFallback() { return tr("This device's time zone has no region name, so UTC is used. You can type a region such as Europe/London."); }
QString sectionTools() { return tr("Allowed tools"); }
QString editorFooter() { return tr("Runs use your Pellix Included allowance. Anything that would act on your behalf waits for your approval. You can have up to 5 jobs."); }
QString saving() { return tr("Saving"); }
QString saveJob() { return tr("Save job"); }
QString runsTitle() { return tr("Recent runs"); }
QString runsEmpty() { return tr("No runs yet. The first run happens at the next scheduled time."); }
QString resultTitle() { return tr("Result"); }
// Results and approval requests have parallel sets of messages for not for this device, newer
// version and cannot open. The proposal functions below say "request" where these say "result", so
// a wording change usually concerns both sets.
QString resultNotForDevice() { return tr("This result was sent to an earlier install of Pellix, or to another device, so it can't be opened here."); }
QString resultNewer() { return tr("This result needs a newer version of Pellix."); }
QString resultCantOpen() { return tr("This result could not be opened."); }
QString resultMissing() { return tr("This result is not on this device."); }
QString deleteFromDevice() { return tr("Delete from this device"); }
QString resultUntrusted() { return tr("Written by an AI from web pages and searches, so it can be wrong. Nothing in it runs or opens by itself."); }
QString resultSources() { return tr("Sources"); }
QString copied() { return tr("Copied"); }
QString copyText() { return tr("Copy text"); }
QString tabDecided() { return tr("Decided"); }
QString tabExpired() { return tr("Expired"); }
QString approvalsEmpty() { return tr("Nothing is waiting for you."); }
QString approvalsEmptyDecided() { return tr("Nothing has been decided yet."); }
QString approvalsEmptyExpired() { return tr("Nothing has expired."); }
QString approvalsFooter() { return tr("The action is shown from the encrypted request on this device. Notifications never show content. Nothing runs until you approve."); }
QString proposalNotForDevice() { return tr("This request was sent to an earlier install of Pellix, or to another device, so it can't be opened here."); }
QString proposalNewer() { return tr("This request needs a newer version of Pellix."); }
QString proposalCantOpen() { return tr("This request could not be opened."); }
QString fromUnknownJob() { return tr("From a job that is no longer in your list"); }
QString summaryLabel() { return tr("The agent suggests"); }
QString wantsTo() { return tr("Wants to"); }
// Describes the approval flow before the decision, and draftReady describes the same flow after
// it. Both say that approving only prepares a chat the user still has to send.
QString ifApproved() { return tr("If you approve, a new chat opens on this device with this request. Nothing runs until you send it and approve each tool."); }
QString notSent() { return tr("Not sent yet. Try again."); }
QString decidedApproved() { return tr("Approved"); }
QString decidedDenied() { return tr("Denied"); }
QString approve() { return tr("Approve"); }
QString deny() { return tr("Deny"); }
QString expiresSoon() { return tr("Expires in under an hour"); }
QString draftReady() { return tr("Approved. A new chat is ready with this request. Read it, then send it if you want to go ahead."); }
QString linkTitle() { return tr("Open this address?"); }
QString linkNote() { return tr("It opens in your browser. Pellix has not checked it."); }
QString linkOpen() { return tr("Open"); }
QString linkNotOpenable() { return tr("Shown as text. Pellix only opens ordinary web addresses."); }
QString guideTitle() { return tr("Always-on agents (Plus)"); }
QString guideDescription() { return tr("Scheduled agents that run on Pellix's server while your devices sleep. Optional, and part of Pellix Plus."); }
// These four forward to another function instead of repeating its literal, so the two names cannot
// drift apart and share one translation.
QString errLimit() { return limitReached(); }
QString approvalsTitle() { return approvalsRow(); }
QString expiredLabel() { return tabExpired(); }
QString deviceHeader() { return deviceThis(); }

// A switched-off module reads to the user like a service that cannot be reached. The switch has no
// default, so compilers that check enum switches can point out a new value; until it gets a case,
// it ends in the general message after the switch.
QString failure(AgentsFailure failure) {
    switch (failure) {
    case AgentsFailure::offline: return failureOffline();
    case AgentsFailure::service:
    case AgentsFailure::moduleOff: return failureService();
    case AgentsFailure::signIn: return failureSignIn();
    case AgentsFailure::rateLimited: return failureRate();
    case AgentsFailure::resultsUnavailable: return resultsUnavailable();
    case AgentsFailure::other: break;
    }
    return failureOther();
}

QString deviceResetDone() { return tr("The key was reset."); }
QString deviceResetFailed() { return tr("The new key could not be registered yet. It will be tried again."); }
QString jobChangeFailed() { return tr("The job could not be changed. Try again."); }

// One has its own sentence because the noun and verb change with it. Every other number takes the
// plural, so 0 gives "0 requests are waiting" and 3 gives "3 requests are waiting".
QString approvalsWaiting(int n) { return n == 1 ? tr("1 request is waiting") : tr("%1 requests are waiting").arg(count(n)); }
QString nextRun(const QString &when) { return tr("Next run: %1").arg(when); }
QString lastRun(const QString &when) { return tr("Last run: %1").arg(when); }
QString editLabel(const QString &job) { return tr("Edit %1").arg(job); }
QString runsLabel(const QString &job) { return tr("Runs of %1").arg(job); }
QString enabledLabel(const QString &job) { return tr("%1 runs on its schedule").arg(job); }
QString deleteLabel(const QString &job) { return tr("Delete %1").arg(job); }
QString toolsLine(const QString &list) { return tr("Tools: %1").arg(list); }
// The order of this list is the order in which the caller receives the paragraphs. A further
// consent text has to be added here as well, or callers of this list will not get it.
QStringList consentParagraphs() { return {consent1(), consent2(), consent3(), consent4(), consent5(), consent6()}; }
// Both values go into one arg call, which replaces the markers in a single pass. With two chained
// calls, a platform text that itself contained "%2" would be filled with the date.
QString deviceRow(const QString &platform, const QString &added) { return tr("%1, added %2").arg(platform, added); }
QString deviceRemoveLabel(const QString &platform, const QString &added) {
    return tr("Remove the %1 added %2").arg(platform, added);
}

// The comparison is exact and case-sensitive: "macos" becomes "Mac", while "MacOS" or a code not
// listed comes back unchanged and untranslated.
QString platform(const QString &code) {
    if (code == u"android") return tr("Android phone");
    if (code == u"ios") return tr("iPhone or iPad");
    if (code == u"macos") return tr("Mac");
    if (code == u"linux") return tr("Linux computer");
    return code;
}

QString deviceZoneDiffers(const QString &device, const QString &job) {
    return tr("This device is now in %1. The job keeps %2 until you change it.").arg(device, job);
}
// Anything other than webSearch reads as fetching a page, so a third tool would get the wrong
// label here without a compiler warning.
QString tool(AgentTool t) { return t == AgentTool::webSearch ? toolSearch() : toolFetch(); }
// Shows the run in the job's own zone, with the zone in brackets. nextRunDevice gives the same
// kind of line for this device's clock, for use when the two zones differ.
QString nextRunIn(const QString &when, const QString &zone) { return tr("Next run: %1 (%2)").arg(when, zone); }
QString nextRunDevice(const QString &when) { return tr("On this device: %1").arg(when); }

// Sunday leaves the switch and is returned after it, which gives the function a return on every
// path. A value outside the enum would therefore also read as Sunday.
QString weekday(AgentWeekday day) {
    switch (day) {
    case AgentWeekday::mon: return tr("Monday");
    case AgentWeekday::tue: return tr("Tuesday");
    case AgentWeekday::wed: return tr("Wednesday");
    case AgentWeekday::thu: return tr("Thursday");
    case AgentWeekday::fri: return tr("Friday");
    case AgentWeekday::sat: return tr("Saturday");
    case AgentWeekday::sun: break;
    }
    return tr("Sunday");
}

// The reason matters only for name and prompt, where empty and too long need different advice. For
// those two, any reason other than empty is reported as too long. The other fields have one
// sentence each, whatever the reason.
QString problem(const AgentJobProblem &p) {
    const bool empty = p.reason == AgentJobProblem::Reason::empty;
    switch (p.field) {
    case AgentJobField::name: return empty ? tr("Give the job a name.") : tr("The name can be at most 80 characters.");
    case AgentJobField::prompt:
        return empty ? tr("Write what the agent should do.") : tr("The prompt can be at most 4,000 characters.");
    case AgentJobField::time: return tr("Choose a time.");
    case AgentJobField::weekday: return tr("Choose a day.");
    case AgentJobField::timezone: return tr("Enter a time zone such as Europe/London.");
    case AgentJobField::tools: break;
    }
    return tr("Choose each tool at most once.");
}

// The time and zone arrive as finished text: "07:30" and "Europe/London" give "Every day at 07:30
// (Europe/London)". Choosing a 12-hour or 24-hour clock is up to the caller.
QString scheduleDaily(const QString &time, const QString &zone) { return tr("Every day at %1 (%2)").arg(time, zone); }
QString scheduleWeekly(const QString &day, const QString &time, const QString &zone) {
    return tr("Every %1 at %2 (%3)").arg(day, time, zone);
}
// With "30 March", "01:30" and "02:30" this says that 01:30 does not exist on 30 March and that
// day's run happens at 02:30. The last value corresponds to AgentClockNote::runsAt, which comes
// with this kind of note.
QString noteGap(const QString &date, const QString &time, const QString &runsAt) {
    return tr("On %1 the time %2 does not exist because the clocks go forward, so that day's run happens at %3.")
        .arg(date, time, runsAt);
}
// The sentence promises the earlier of the two moments, so it is true only as long as the schedule
// calculation picks that one.
QString noteOverlap(const QString &date, const QString &time) {
    return tr("On %1 the time %2 happens twice because the clocks go back. The first one is used.").arg(date, time);
}

// The title names the outcome, and outcomeSubtitle adds the time or what happens next. A new
// outcome needs a case in both switches, or it shows as unknown with a bare time.
QString outcomeTitle(AgentRunOutcome outcome) {
    switch (outcome) {
    case AgentRunOutcome::delivered: return tr("Delivered");
    case AgentRunOutcome::didNotFinish: return tr("Did not finish");
    case AgentRunOutcome::notConfirmed: return tr("Not confirmed");
    case AgentRunOutcome::skippedAllowance: return tr("Skipped: Pellix Included allowance used");
    case AgentRunOutcome::skippedNoDevice: return tr("Skipped: no device could receive it");
    case AgentRunOutcome::running: return tr("Running now");
    case AgentRunOutcome::unknown: break;
    }
    return tr("Unknown result");
}

// The time is used for delivered and unfinished runs, and returned on its own for running and
// unknown ones. The remaining outcomes leave it out because their second line says what to expect
// or do instead.
QString outcomeSubtitle(AgentRunOutcome outcome, const QString &time, const std::optional<QString> &resumes) {
    switch (outcome) {
    case AgentRunOutcome::delivered: return tr("%1 \u00b7 result is on your devices").arg(time);
    case AgentRunOutcome::didNotFinish: return tr("%1 \u00b7 Pellix will try again next time").arg(time);
    case AgentRunOutcome::notConfirmed: return tr("The server could not confirm this run");
    // Without a resume date the text falls back to "next month", so a caller that has no date can
    // pass nullopt and still get a complete sentence.
    case AgentRunOutcome::skippedAllowance: return resumes ? tr("Resumes on %1").arg(*resumes) : tr("Resumes next month");
    case AgentRunOutcome::skippedNoDevice: return tr("Open Pellix on one of your devices");
    case AgentRunOutcome::running:
    case AgentRunOutcome::unknown: break;
    }
    return time;
}

QString tabWaiting(int n) { return tr("Waiting %1").arg(count(n)); }
// The quotation marks are inside the translated pattern, so a translation can use the marks of its
// own language.
QString fromJob(const QString &job) { return tr("From your job \"%1\"").arg(job); }
QString mentions(const QString &list) { return tr("Web addresses in it: %1").arg(list); }
QString approveLabel(const QString &summary) { return tr("Approve: %1").arg(summary); }
QString denyLabel(const QString &summary) { return tr("Deny: %1").arg(summary); }
// Works in whole hours and has no wording for less than one: 0 would give "Expires in 0 hours".
// The caller has to choose expiresSoon for the last hour.
QString expiresInHours(int hours) { return hours == 1 ? tr("Expires in 1 hour") : tr("Expires in %1 hours").arg(count(hours)); }

// An empty result means there is no message to show, not that something failed. A switched-off
// module leaves the switch and gets the same sentence as an unreachable service.
std::optional<QString> decision(const AgentDecision &d) {
    using K = AgentDecision::Kind;
    switch (d.kind) {
    case K::approved:
    case K::denied: return std::nullopt;
    case K::notSent: return tr("Could not reach Pellix. Nothing was approved or denied.");
    case K::noLongerPending: return tr("This request is no longer waiting.");
    case K::expired: return tr("This request expired.");
    case K::unknownJob:
        return tr("This request comes from a job that is not in your list, so it can't be approved. You can deny it.");
    // The same literal as in proposalCantOpen, and so the same key and translation. Rewording only
    // one of them would split the two.
    case K::couldNotOpen: return tr("This request could not be opened.");
    case K::alreadyDecided: return tr("You already decided this request.");
    case K::moduleOff: break;
    }
    return failureService();
}

// The address is joined on outside the translated text, so the key covers the note alone and the
// address appears exactly as given, on its own line above it.
QString linkBody(const QString &address) { return address + QStringLiteral("\n\n") + linkNote(); }
QString linkLabel(const QString &text) { return tr("Link: %1").arg(text); }

// The paragraph is built from separately translated pieces, and the flag picks the wording in two
// places: the name of the device and how results are fetched.
QString guideDetails(bool desktop) {
    // The pieces are joined without separators. The space after "on this " and the full stop that
    // opens the next piece belong to the literals, and translations have to keep them or words and
    // sentences run together.
    return tr("Settings, Pellix Plus, Always-on agents. Before the first job you read and accept what the server can see: "
              "the prompt is stored and run in readable form, because the server has to run it, and this is the one place "
              "where your content is not end-to-end encrypted. A job is a prompt, a daily or weekly time in your time zone, "
              "and the tools it may use (search the web, fetch a web page); you can have up to 5. Each result is sealed so "
              "only your registered devices can read it, and it is checked and opened on this ") +
           (desktop ? tr("computer") : tr("iPhone or iPad")) +
           tr(". Text in a result is shown as text: links ask before they open and nothing in it runs. If an agent proposes "
              "an action it appears under Approvals with a plain summary and the exact text; approving only opens a new chat "
              "with the request, and nothing runs until you send it and approve each tool. Notifications never show "
              "content: they only say you have new results. ") +
           tr("Results are fetched ") +
           (desktop ? tr("while Pellix is running, about once an hour")
                    : tr("in the background about once an hour when iOS allows it, and whenever you open the app")) +
           tr(". Push notifications are not used yet.");
}

}  // namespace pellix::cloudagents::AgentsCopy
