/*
 * Declares the texts that the cloud agents' screens show, as free functions without shared state.
 * Screens pass enum values, counts or strings they have already formatted, and get back a sentence
 * ready to display. The functions do not format dates, times or zones, so the caller must do that,
 * and do it in the same way for texts shown side by side. Several functions take two or three
 * strings of the same type, so the compiler cannot notice swapped arguments.
 */
#pragma once

#include "cloudagents/agentschedules.h"
#include "cloudagents/agentsoutcomes.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::cloudagents {

// Every user text of the cloud agents, British English, looked up through Qt's translations
// with the English text as the key; composed texts are translated whole, counts localised.
namespace AgentsCopy {
QString notificationTitle();
QString notificationText();
QString loading();
QString refresh();
QString ok();
QString back();
QString cancel();
QString errSave();
QString failureOffline();
// Also the answer of failure for a switched-off module and of decision for the same case, so its
// wording has to suit both.
QString failureService();
QString failureSignIn();
QString failureRate();
QString resultsUnavailable();
QString failureOther();
QString title();
QString settingsSubtitle();
QString intro();
QString signInNeeded();
QString privacyReminder();
QString jobsHeader();
QString jobsEmpty();
QString addJob();
QString limitNote();
QString limitReached();
QString approvalsRow();
QString approvalsNone();
QString paused();
QString edit();
QString runs();
QString pause();
QString resume();
QString deleteText();
QString toolSearch();
QString toolFetch();
QString toolsNone();
QString deleteTitle();
QString deleteBody();
QString deleteConfirm();
QString consentTitle();
QString consentLead();
// Use consentParagraphs to show the terms, since it returns all six in order.
QString consent1();
QString consent2();
QString consent3();
QString consent4();
QString consent5();
QString consent6();
QString consentAccept();
QString consentDecline();
QString deviceRegistered();
QString deviceNotRegistered();
QString deviceReset();
QString deviceResetTitle();
QString deviceResetBody();
QString deviceResetConfirm();
QString devicesOtherHeader();
QString deviceThis();
QString deviceRemove();
QString devicesLimit();
QString editorNew();
QString editorEdit();
QString fieldName();
QString fieldPrompt();
QString promptReadable();
QString sectionSchedule();
QString repeatLabel();
QString repeatDaily();
QString repeatWeekly();
QString day();
QString time();
QString timeZone();
QString useDeviceZone();
QString zoneFallback();
QString sectionTools();
QString editorFooter();
QString saving();
QString saveJob();
QString runsTitle();
QString runsEmpty();
QString resultTitle();
QString resultNotForDevice();
QString resultNewer();
QString resultCantOpen();
QString resultMissing();
QString deleteFromDevice();
QString resultUntrusted();
QString resultSources();
QString copied();
QString copyText();
QString tabDecided();
QString tabExpired();
QString approvalsEmpty();
QString approvalsEmptyDecided();
QString approvalsEmptyExpired();
QString approvalsFooter();
QString proposalNotForDevice();
QString proposalNewer();
QString proposalCantOpen();
QString fromUnknownJob();
QString summaryLabel();
QString wantsTo();
QString ifApproved();
QString notSent();
QString decidedApproved();
QString decidedDenied();
QString approve();
QString deny();
// For the last hour before expiry, where expiresInHours has no fitting text.
QString expiresSoon();
QString draftReady();
QString linkTitle();
QString linkNote();
QString linkOpen();
QString linkNotOpenable();
QString guideTitle();
QString guideDescription();
QString errLimit();  // the same text as limitReached
QString approvalsTitle();  // the same text as approvalsRow
QString expiredLabel();  // the same text as tabExpired
QString deviceHeader();  // the same text as deviceThis

QString failure(AgentsFailure failure);
QString deviceResetDone();
QString deviceResetFailed();
QString jobChangeFailed();

// Takes the plain number, not a formatted one, because the function picks singular or plural from
// it and then formats it for the locale.
QString approvalsWaiting(int count);
// The argument is put in as it stands, so it must already be a localised date and time.
QString nextRun(const QString &when);
QString lastRun(const QString &when);
QString editLabel(const QString &job);
QString runsLabel(const QString &job);
QString enabledLabel(const QString &job);
QString deleteLabel(const QString &job);
QString toolsLine(const QString &list);
QStringList consentParagraphs();
// Pass the name returned by platform here and to deviceRemoveLabel. A raw code would appear as it
// is, for example "macos, added 3 May".
QString deviceRow(const QString &platform, const QString &added);
QString deviceRemoveLabel(const QString &platform, const QString &added);
// A device's platform code as its name; unknown codes stay as they are.
QString platform(const QString &code);
// The device's current zone comes first and the job's zone second. Swapped, the sentence would
// still read well but say the opposite.
QString deviceZoneDiffers(const QString &device, const QString &job);
QString tool(AgentTool tool);
QString nextRunIn(const QString &when, const QString &zone);
QString nextRunDevice(const QString &when);
QString weekday(AgentWeekday day);
// Gives one sentence for one problem. A job with several problems needs a call for each.
QString problem(const AgentJobProblem &problem);
QString scheduleDaily(const QString &time, const QString &zone);
QString scheduleWeekly(const QString &day, const QString &time, const QString &zone);
// Here runsAt is the time of the moved run as display text, not the QDateTime held by
// AgentClockNote.
QString noteGap(const QString &date, const QString &time, const QString &runsAt);
QString noteOverlap(const QString &date, const QString &time);
QString outcomeTitle(AgentRunOutcome outcome);
// resumes is read only for skippedAllowance, and other outcomes ignore it.
QString outcomeSubtitle(AgentRunOutcome outcome, const QString &time, const std::optional<QString> &resumes);
QString tabWaiting(int count);
QString fromJob(const QString &job);
QString mentions(const QString &list);
QString approveLabel(const QString &summary);
QString denyLabel(const QString &summary);
QString expiresInHours(int hours);
// None for approved and denied, whose outcome the screen shows itself.
std::optional<QString> decision(const AgentDecision &decision);
// The body for the dialog titled by linkTitle. It contains the full address, so the user sees
// where the link leads before opening it.
QString linkBody(const QString &address);
QString linkLabel(const QString &text);
// The help guide's paragraph; `desktop` names this computer and the desktop's fetching.
QString guideDetails(bool desktop);
}  // namespace AgentsCopy

}  // namespace pellix::cloudagents
