/*
 * Gives share links one place for their wording: fixed texts as constants, variable ones as
 * functions that return a finished phrase. Being inline, each constant is a single object shared
 * by all source files that include this header. byKey() offers the constants under their own
 * names, so a rename reaches beyond C++ callers. Several texts promise a behaviour or quote
 * another text, and those have to change together with what they describe.
 */
#pragma once

#include "share/sharerecords.h"
#include "share/sharereview.h"
#include "share/shareservice.h"

#include <QHash>
#include <QString>

#include <optional>

namespace pellix::shareviews {

// Every user-facing text of share links, and the pure functions that format the variable ones.
// The settings, menus and help take these as well as the share screens.
namespace ShareCopy {
// Entry points and help.
inline const QString settingsTitle = QStringLiteral("Share links");
inline const QString settingsSubtitle = QStringLiteral("Create, manage and open encrypted links");
inline const QString openRowTitle = QStringLiteral("Open a share link");
inline const QString openRowSubtitle = QStringLiteral("Paste a link someone sent you");
inline const QString settingsUnavailable = QStringLiteral("Share links are not available in this build");
// The escape is the single ellipsis character, written this way so that the source stays plain
// ASCII.
inline const QString menuItem = QStringLiteral("Share link\u2026");
inline const QString menuItemPack = QStringLiteral("Share agents as a link\u2026");
inline const QString helpTitle = QStringLiteral("Share links (Plus)");
// Neighbouring literals are joined without anything between them, so each piece that continues
// needs its space at the end.
inline const QString helpDescription = QStringLiteral(
    "Share a conversation, a decision record or a pack of agents as an encrypted link that expires. Optional, and "
    "part of Pellix Plus.");

// The review sheet.
inline const QString reviewTitle = QStringLiteral("Review before sharing");
inline const QString back = QStringLiteral("Back");
inline const QString loading = QStringLiteral("Loading\u2026");
inline const QString missing = QStringLiteral("This is no longer available to share.");
// This text makes promises about the program: encryption before upload, and a local copy kept
// until the link expires. Any change to either must be reflected here.
inline const QString intro = QStringLiteral(
    "Anyone with the link can read exactly what is shown here. It is encrypted on this device before it is uploaded. "
    "Pellix cannot read it and cannot recover the link for you (this device keeps a copy in its secure storage until "
    "the link expires). Revoking a link stops new views, not copies people already made.");
// The restriction "in a conversation" matters, because an agent pack does carry prompts: problem()
// has a text for one that is too long, and packPrompt is a label for showing them.
inline const QString neverIncluded = QStringLiteral(
    "Never included: tool results, reasoning text, attachments, memory, API keys, and the system prompts of agents in "
    "a conversation.");
inline const QString titleLabel = QStringLiteral("Title");
inline const QString noteLabel = QStringLiteral("Note (optional)");
inline const QString contentHeading = QStringLiteral("What will be shared");
// The short form, without an object. includeLabel() adds the object but has its own copy of the
// word, so a new wording has to be made in both places.
inline const QString include = QStringLiteral("Include");
inline const QString redact = QStringLiteral("Redact message");
// The reverse of redact: it brings the message's text back into the link.
inline const QString unredact = QStringLiteral("Show message");
// Differs from redactedNote in what remains: a message that is left out does not appear at all,
// while a redacted one still shows who spoke.
inline const QString leftOut = QStringLiteral("Left out: not shared");
inline const QString redactedNote = QStringLiteral("Redacted: only the speaker is shared");
inline const QString speakerUser = QStringLiteral("You");
inline const QString speakerAssistant = QStringLiteral("Assistant");
inline const QString speakerSystem = QStringLiteral("System");
inline const QString titleAndNote = QStringLiteral("Title and note");
inline const QString decisionRow = QStringLiteral("Decision record");
inline const QString expand = QStringLiteral("Show all");
inline const QString collapse = QStringLiteral("Show less");
inline const QString suggestModels = QStringLiteral("Suggest the models I use");
// The recipient's side of this promise is packUseModels, which offers the suggested models as a
// choice.
inline const QString suggestModelsBody = QStringLiteral(
    "Recipients see your model choices as a suggestion. Nothing changes on their side unless they agree.");
inline const QString create = QStringLiteral("Create link");
inline const QString creating = QStringLiteral("Creating the link\u2026");
// failUnconfirmed and pendingBody() quote this label within their sentences, so they must follow
// if it is reworded.
inline const QString retry = QStringLiteral("Try again");
inline const QString startOver = QStringLiteral("Start over");

// Availability banners.
inline const QString bannerUnavailable = QStringLiteral("Share links are not available in this version.");
// blocked() returns this banner for serverOff. The same sentence appears again as manageModuleOff,
// under its own key, so that either can be reworded alone.
inline const QString bannerServerOff = QStringLiteral("Share links are switched off on the server right now.");
// This is about creating links; manageSignedOut is the matching text for the list.
inline const QString bannerSignIn = QStringLiteral("Sign in to Pellix Plus to create share links.");
inline const QString openPlus = QStringLiteral("Open Pellix Plus");

// Private-detail findings.
inline const QString findingsHeading = QStringLiteral("Possible private details");
// Finding nothing is not presented as proof that nothing is there, because the search covers only
// common patterns, as findingsDisclaimer says.
inline const QString findingsNone = QStringLiteral("No common private details were found. Read the content anyway.");
inline const QString findingsDisclaimer = QStringLiteral(
    "We look for common patterns (e-mail addresses, phone numbers, keys, tokens, card numbers, addresses). Names and "
    "anything unusual are not detected: read the content.");
inline const QString findingMasked = QStringLiteral("masked");
// The short state of an unmasked finding. findingSpoken() is more precise and words it differently
// depending on whether the finding is a secret.
inline const QString findingKept = QStringLiteral("will be shared");
inline const QString mask = QStringLiteral("Mask");
// The short form beside mask; maskLabel() and keepLabel() build the versions that name the kind of
// detail.
inline const QString keep = QStringLiteral("Keep");

// Size meter and expiry.
inline const QString meterHeading = QStringLiteral("Size");
// Only the words are here: where "close" begins is decided by the code that shows the meter.
inline const QString meterNear = QStringLiteral("Getting close to the limit.");
inline const QString meterOver = QStringLiteral("Too large: leave out messages or shorten them.");
// Written to be completed by an expiryOption() text, as in "The link stops working after" followed
// by "30 days".
inline const QString expiryHeading = QStringLiteral("The link stops working after");

// Confirmation and the created link.
inline const QString confirmTitle = QStringLiteral("Share private details?");
// Pairs with confirmBody(), which lists the details that are still unmasked and would go into the
// link.
inline const QString confirmGo = QStringLiteral("Share anyway");
inline const QString confirmBack = QStringLiteral("Go back");
inline const QString createdTitle = QStringLiteral("Your link is ready");
inline const QString linkLabel = QStringLiteral("Share link");
// Same words as linkLabel, but this one is an action and the other names a field, so each has its
// own key for separate rewording.
inline const QString send = QStringLiteral("Share link");
inline const QString copy = QStringLiteral("Copy link");
inline const QString done = QStringLiteral("Done");
// Nothing here clears the clipboard. Code that shows this text must also arrange the clearing
// after a minute, or the message is untrue.
inline const QString copied = QStringLiteral("Link copied. It is cleared from the clipboard after a minute.");
// The key comes after the # sign, and browsers do not send that part of an address to the server.
inline const QString linkNeverLeaves = QStringLiteral("The key in this link never reaches our servers.");

// Failures of creating a link.
inline const QString failSignIn = QStringLiteral("Please sign in again.");
// The number is part of the text and is not read from the limit that the server applies.
inline const QString failLimit = QStringLiteral("You already have 50 active links. Revoke one to create another.");
inline const QString failTooLarge = QStringLiteral("This is too large to share. Leave out some messages and try again.");
// Stands in for failRate() when wait() has no time to give.
inline const QString failRateUnknown = QStringLiteral("You have created many links. Try again later.");
inline const QString failModuleOff = QStringLiteral("Share links are switched off right now.");
// Covers the case where the outcome is unknown, so it claims neither success nor failure. It
// points out that the request key stays the same because a retry with a new key could produce a
// second link.
inline const QString failUnconfirmed = QStringLiteral(
    "We could not confirm the link. It may have been created without being shown to you. Try again sends the same "
    "request again with the same request key, which the server uses to avoid making a second link. If a duplicate "
    "ever shows in your list you can revoke it. Or check your share links first.");
// Says that nothing was sent, so it fits only failures that happen before the request goes out;
// after that point the honest text is failUnconfirmed.
inline const QString failInternal = QStringLiteral("Something went wrong while preparing the link. Nothing was sent.");
// Also promises that nothing was sent: the request has to be saved before it is sent, and here the
// saving failed.
inline const QString failCouldNotSave = QStringLiteral("This device could not save the request first, so nothing was sent.");
// Reports the link as already removed, so it may be shown only once that removal has been done.
inline const QString failViewer = QStringLiteral(
    "The server sent an unexpected address. The link was removed and nothing was shared.");
// The general text for a failure that has no more specific one; it names no cause.
inline const QString failOther = QStringLiteral("The link could not be created.");
inline const QString failOpenLinks = QStringLiteral("Open share links");

// The unconfirmed create.
inline const QString pendingTitle = QStringLiteral("A link was not confirmed");
// Forgets the request on this device only; pendingDiscarded explains what may still exist on the
// server.
inline const QString pendingDiscard = QStringLiteral("Forget it");
inline const QString pendingDone = QStringLiteral("The link was created. It is in your list.");
// The outcome is still open at this point, so the text avoids saying that the link was not
// created.
inline const QString pendingFailed = QStringLiteral(
    "Still not confirmed. Your connection or the server may be down. You can try again later.");
// A link that the server did create can be revoked from the list, but with the local request gone
// there is no key left to copy it with.
inline const QString pendingDiscarded = QStringLiteral(
    "Forgotten. If the server did create that link it stays in your list and can be revoked, but it cannot be copied.");

// The list of the user's links.
inline const QString manageTitle = QStringLiteral("Share links");
inline const QString manageIntro = QStringLiteral(
    "Links you created. Anyone with a link can read it until it expires or you revoke it.");
inline const QString copyDeviceNote = QStringLiteral(
    "The link can only be copied on the device that created it: the key never reaches our servers.");
// Meant for a list that was loaded and is empty. A failed load has its own texts, manageOffline
// and manageFailed, so that a user with active links is not told there are none.
inline const QString manageEmpty = QStringLiteral("You have not created any share links.");
inline const QString manageSignedOut = QStringLiteral("Sign in to Pellix Plus to see your links.");
inline const QString manageOffline = QStringLiteral("Could not load your links. Check your connection.");
inline const QString manageFailed = QStringLiteral("Your links could not be loaded.");
inline const QString manageModuleOff = QStringLiteral("Share links are switched off on the server right now.");
// openRate and revokeRate have the same words under separate keys, one for each action that can be
// refused.
inline const QString manageRate = QStringLiteral("Too many requests. Try again later.");
inline const QString refresh = QStringLiteral("Refresh");
inline const QString manageOpenLink = QStringLiteral("Open a link you received");

// Rows of the list.
inline const QString rowOtherDevice = QStringLiteral("Link created on another device");
// Copying needs the key, which is stored only where the link was made, while revoking works from
// any device that shows the row.
inline const QString rowOtherDeviceHint = QStringLiteral(
    "Its link cannot be copied here, only on the device that created it: the key never reaches our servers. You can "
    "still revoke it.");
inline const QString rowRevoked = QStringLiteral("Revoked");
inline const QString rowHidden = QStringLiteral("Hidden pending review. E-mail support if you think this is a mistake.");
// A status that is not recognised is shown as such, not as active or revoked, since either could
// mislead the user about who can still read the link.
inline const QString rowUnknown = QStringLiteral("Status unknown");
inline const QString rowActive = QStringLiteral("Active");
// Explains the number shown by rowViews(), which counts openings and not people.
inline const QString viewsNote = QStringLiteral(
    "Counts every time the link was opened, including by you and when a page is reloaded. It does not say who opened "
    "it.");

// Revoking.
inline const QString revoke = QStringLiteral("Revoke");
inline const QString revokeTitle = QStringLiteral("Revoke this link?");
// Says what revoking cannot do: it stops further opening, but has no effect on copies. intro tells
// the user the same before the link is made.
inline const QString revokeBody = QStringLiteral(
    "People with the link will no longer be able to open it. Copies they already made stay with them.");
inline const QString cancel = QStringLiteral("Cancel");
inline const QString revokeDone = QStringLiteral("Link revoked.");
// Tells the user that the link is already gone, so there is nothing left to revoke.
inline const QString revokeGone = QStringLiteral("That link no longer exists.");
// The link may or may not still work here, so unlike revokeFailed this text does not say that the
// revoke failed.
inline const QString revokeUnconfirmed = QStringLiteral("Could not confirm the revoke. Check your connection and try again.");
inline const QString revokeSignIn = QStringLiteral("Sign in to revoke this link.");
inline const QString revokeRate = QStringLiteral("Too many requests. Try again later.");
inline const QString revokeFailed = QStringLiteral("The link could not be revoked.");
// Several short names in this namespace, such as remove, send, open and wait, are also C library
// functions. Code inside the namespace gets the text or helper declared here and needs a leading
// :: to reach the library's function.
inline const QString remove = QStringLiteral("Remove");

// Opening a received link.
inline const QString openTitle = QStringLiteral("Open a share link");
inline const QString openPasteLabel = QStringLiteral("Share link");
inline const QString openPastePrompt = QStringLiteral("Paste the link you received");
inline const QString paste = QStringLiteral("Paste");
inline const QString open = QStringLiteral("Open");
// A promise that the import has to keep; packIntro and packAdded() repeat the part about tools.
inline const QString openIntro = QStringLiteral(
    "Content in a share link is read on this device. Nothing in it can turn on tools, change settings or add a "
    "provider.");
inline const QString openLoading = QStringLiteral("Opening\u2026");
// For text that is not recognised as a share link at all. A link that is recognised but cannot be
// read gets openCannot, and one that no longer exists gets openNotAvailable.
inline const QString openBadLink = QStringLiteral("This is not a Pellix share link.");
// Leaves open whether the link expired or was removed, so the two cases share one text.
inline const QString openNotAvailable = QStringLiteral("This link has expired or was removed.");
inline const QString openCannot = QStringLiteral("This link could not be opened. It may be incomplete or have been changed.");
inline const QString openOffline = QStringLiteral("Could not reach the server. Check your connection.");
inline const QString openRate = QStringLiteral("Too many requests. Try again later.");
inline const QString openModuleOff = QStringLiteral("Sharing is switched off right now.");
// Offers the browser as the way out, which is the action that openInBrowser labels.
inline const QString openUnsupported = QStringLiteral("This version cannot open share links. Open it in your browser instead.");
inline const QString openFailed = QStringLiteral("The link could not be opened.");
inline const QString openConversation = QStringLiteral("Shared conversation");
inline const QString openDecision = QStringLiteral("Shared decision record");
// Agent packs are left out of this sentence because they are reviewed and added inside the
// program.
inline const QString openBrowserHint = QStringLiteral(
    "Conversations and decision records open in your browser. The key stays in your browser.");
inline const QString openInBrowser = QStringLiteral("Open in browser");

// Importing an agent pack.
inline const QString packIntro = QStringLiteral("Review everything before adding it. Imported agents start with tools off.");
inline const QString packRiskHeading = QStringLiteral("Before you add this");
inline const QString packAgents = QStringLiteral("Agents");
inline const QString packPersonas = QStringLiteral("Personas");
inline const QString packUseModels = QStringLiteral("Use the suggested models");
// Limits what packUseModels does: a suggestion for a provider that is not set up has no effect and
// does not add that provider.
inline const QString packUseModelsBody = QStringLiteral("Only for providers you have already set up.");
inline const QString packAdd = QStringLiteral("Add to Pellix");
inline const QString packNothing = QStringLiteral("Tick at least one agent or persona.");
// A notice, not a refusal: adding is still possible, and a second import creates new copies
// without replacing the earlier ones.
inline const QString packImportedBefore = QStringLiteral("You added this pack before. Adding it again makes copies.");
// Promises that nothing was changed, so an import that fails halfway must undo what it has already
// added before this is shown.
inline const QString packFailed = QStringLiteral("The pack could not be added. Nothing was changed.");
// Ends in a colon because the goal itself follows; the words in brackets make clear that adding
// the pack does not set the team to work.
inline const QString packTeamGoal = QStringLiteral("Suggested team goal (not started):");
inline const QString packPrompt = QStringLiteral("Instructions");

// Reporting a link.
inline const QString report = QStringLiteral("Report this link");
// Holds only if the report is sent with the address without its key, the same form that
// takedownHint() expects.
inline const QString reportBody = QStringLiteral("Reports are anonymous. The key is never sent.");
// The limit is only stated here; the input field or the sender has to enforce it, and the number
// must be kept equal to theirs.
inline const QString reportDetails = QStringLiteral("Details (optional, up to 500 characters)");
inline const QString reportSend = QStringLiteral("Send report");
inline const QString reportDone = QStringLiteral("Thank you. Your report was received.");
inline const QString reportGone = QStringLiteral("This content is no longer available.");
inline const QString reportRate = QStringLiteral("Too many reports from this network. Try again later.");
inline const QString reportOffline = QStringLiteral("Could not send the report. Check your connection.");
inline const QString reportFailed = QStringLiteral("Could not send the report.");

// Every static text by its key (the QML screens read them through ShareTexts).
const QHash<QString, QString> &byKey();

QString includeLabel(const QString &what);
QString maskLabel(const QString &kindName);
QString keepLabel(const QString &kindName);
// A count of 0 still gives a sentence, "0 attachments are not shared", so the caller decides
// whether to show it.
QString attachmentsNotShared(qint64 count);
QString findingsCount(qint64 found, qint64 masked);
QString findingSpoken(const QString &kind, bool masked, bool secret);
QString kindName(const QString &rawKind);
QString meterText(const QString &first, const QString &second);
QString meterMessages(qint64 counted, qint64 limit);
QString expiryOption(qint64 days);
// For display only: the result is rounded and must not be used to decide whether a size is within
// a limit.
QString bytes(qint64 size);
QString problem(share::ShareReviewProblem problem);
QString confirmBody(const QString &kept);
QString createdBody(const QString &expiry);
// No text for no value or a wait of zero or less: the caller shows failRateUnknown.
std::optional<QString> wait(std::optional<qint64> seconds);
// Takes the finished text from wait(), not a number of seconds.
QString failRate(const QString &wait);
// Returns an empty text when sharing is available.
QString blocked(share::ShareAvailability availability);
QString pendingBody(const QString &title);
QString rowKind(const std::optional<QString> &rawKind);
QString rowExpires(const QString &date);
QString rowExpired(const QString &date);
QString rowViews(qint64 views);
QString copyLabel(const QString &title);
QString sendLabel(const QString &title);
QString revokeLabel(const QString &title);
// For a plain count; meterMessages() is the form that also shows the limit.
QString messageCount(qint64 count);
QString packHeading(const QString &name);
QString packAddItem(const QString &name);
QString packSuggestedModel(const QString &provider, const QString &model);
QString packSuggestedTools(const QString &tools);
QString packAdded(qint64 agents, qint64 personas);
QString reportReason(share::ShareReportReason reason);
// The support address is the deployment's "supportEmail".
QString takedownHint(const QString &linkWithoutKey, const QString &supportEmail);
}  // namespace ShareCopy

}  // namespace pellix::shareviews
