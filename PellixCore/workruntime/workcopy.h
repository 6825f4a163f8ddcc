/*
 * Holds the wording of Work mode as static members of one struct that is used without making an
 * object. Texts that never vary are constants; those that depend on a run, a platform or a count
 * come from the static functions. The two kinds lean on each other: stateLine returns
 * approvalNeeded for a waiting run, sharingParagraph quotes shareToggle, and unknownState is the
 * shared fallback of the lookups. Some constants also repeat, in their own words, what other texts
 * say, so a change of wording may need making in more than one place.
 */
#pragma once

#include "chatviews/policycopy.h"
#include "work/workrecord.h"

#include <QString>

#include <optional>

namespace pellix::workruntime {

// Every text Work mode shows, in one place; fixed English, never localised.
struct WorkCopy {
    // As inline statics these constants are one object each for the whole program, initialised at
    // start-up. A static object defined in a source file after it includes this header can rely on
    // them being ready.
    static inline const QString guideTitle = QStringLiteral("Work Mode");
    static inline const QString guideDescription =
        QStringLiteral("An agent that works on folders you choose on this computer, and shows you every step.");
    // Has the same words as guideTitle but is a separate member, so changing one leaves the other
    // as it was.
    static inline const QString title = QStringLiteral("Work Mode");
    static inline const QString projects = QStringLiteral("Work projects");
    static inline const QString newProject = QStringLiteral("New project");
    static inline const QString newRun = QStringLiteral("New run");
    static inline const QString goalLabel = QStringLiteral("Goal");
    static inline const QString goalPlaceholder = QStringLiteral("Say what you want done, in your own words");
    static inline const QString makePlan = QStringLiteral("Make a plan");
    static inline const QString planTitle = QStringLiteral("Plan");
    static inline const QString runPlan = QStringLiteral("Run this plan");
    static inline const QString discard = QStringLiteral("Discard");
    static inline const QString pause = QStringLiteral("Pause");
    static inline const QString resume = QStringLiteral("Resume");
    static inline const QString stop = QStringLiteral("Stop");
    // The guide for phones and tablets spells out "Approve or Deny" in its own text instead of
    // reading these two labels, so new labels need a matching edit in guideDetails.
    static inline const QString approve = QStringLiteral("Approve");
    static inline const QString deny = QStringLiteral("Deny");
    static inline const QString changes = QStringLiteral("Changes");
    static inline const QString history = QStringLiteral("Run history");
    static inline const QString noRuns = QStringLiteral("No runs yet.");
    static inline const QString undo = QStringLiteral("Undo this change");
    static inline const QString undone = QStringLiteral("Put back the way it was.");
    // The button's name is written into this sentence and not taken from restoreAnyway, so the two
    // must be changed together.
    static inline const QString undoRefused = QStringLiteral(
        "That file changed after the run touched it, so it was left alone. Use Restore anyway to put the old copy "
        "back (your current version is kept aside).");
    static inline const QString restoreAnyway = QStringLiteral("Restore anyway");
    static inline const QString snapshotNote =
        QStringLiteral("A copy is saved before every write. Undo puts the file back.");
    static inline const QString needsSync =
        QStringLiteral("Turn on Sync in Settings to follow Work runs from this device.");
    // The second sentence is a promise to the user, so this text fits only a failure that is known
    // to have left everything as it was.
    static inline const QString genericFailure = QStringLiteral("Something went wrong. Nothing was changed.");
    static inline const QString macOnly =
        QStringLiteral("These runs are on your other computers. Here you follow them and answer their approvals.");
    static inline const QString waitingForMac = QStringLiteral("Waiting for the computer that runs it.");
    static inline const QString alreadyAnswered = QStringLiteral("Already answered on another device.");
    // Tells the user the answer is kept and will go out later, unlike sent, which says it has
    // gone, and notAllowed, which says it has not.
    static inline const QString queued = QStringLiteral("Saved. It will be sent when you are online.");
    static inline const QString sent = QStringLiteral("Sent. The computer that runs it will carry on shortly.");
    static inline const QString notWaiting = QStringLiteral("That is no longer waiting for an answer.");
    static inline const QString refreshing = QStringLiteral("Waiting for the computer that runs it to refresh this run.");
    // An answer that could not go out: no channel, nobody signed in, or Sync off here.
    static inline const QString notAllowed =
        QStringLiteral("Not sent. Check that you are signed in and Sync is on for this computer.");
    static inline const QString needsNewerVersion = QStringLiteral("Needs a newer version of Pellix for details.");
    // An ordinary return value of stateLine, stepStatus and changeKind, not an error: a caller
    // cannot tell from it whether the input was absent or merely unrecognised.
    static inline const QString unknownState = QStringLiteral("Unknown");
    static inline const QString folders = QStringLiteral("Folders");
    static inline const QString addFolder = QStringLiteral("Add a folder");
    static inline const QString removeFolder = QStringLiteral("Remove folder");
    // The limits named here, on links and on version-control or secret files, also stand in the
    // opening paragraph of the guide, so the two texts have to agree.
    static inline const QString foldersExplain = QStringLiteral(
        "The agent can read and change files only inside these folders. It cannot follow links out of them, and it "
        "never touches version-control or secret files.");
    static inline const QString chooseAssistant = QStringLiteral("Assistant");
    // sharingParagraph sets this label between quotation marks in the middle of a sentence, so it
    // should stay a short phrase without a full stop.
    static inline const QString shareToggle = QStringLiteral("Show Work runs on my other devices");
    // Names the same four things as sharingParagraph: the goal, the plan, the file names and the
    // final summary. Neither text is built from the other, so a change to what is shared means
    // editing both.
    static inline const QString shareExplain = QStringLiteral(
        "Sends the goal, the plan, the names of files, and the final summary, end-to-end encrypted, so your other "
        "computers can show a run and answer an approval. File contents are never sent.");
    // For the computer that would share its runs; needsSync is the counterpart for a device that
    // wants to follow them.
    static inline const QString shareNeedsSync =
        QStringLiteral("Turn on Sync in Settings first; until then nothing is shown on your other computers.");
    static inline const QString privacyLine =
        QStringLiteral("Everything stays on this computer except what you choose to show on your other devices.");
    static inline const QString removeFromList = QStringLiteral("Remove from this list");
    static inline const QString deleteRun = QStringLiteral("Delete this run");
    static inline const QString deleteProject = QStringLiteral("Delete project");
    static inline const QString inputs = QStringLiteral("Inputs");
    static inline const QString actions = QStringLiteral("Actions");
    static inline const QString steps = QStringLiteral("Steps");
    static inline const QString noProjectSelected = QStringLiteral("Choose or create a work project.");
    static inline const QString noRunSelected = QStringLiteral("Choose a run to see it here.");
    // Also the line stateLine gives for a run in waitingApproval, so rewording it changes that
    // state's text too.
    static inline const QString approvalNeeded = QStringLiteral("Needs your approval");

    // Paragraphs joined by one empty line; no trailing line feed.
    static QString guideDetails(bool mac);
    // The guide's paragraph on showing runs on the user's other computers.
    static QString sharingParagraph();
    // An empty optional is accepted and gives unknownState, so a caller without a state needs no
    // check of its own.
    static QString stateLine(std::optional<work::WorkRunState> state);
    // Exact, case-sensitive matches on the strings run records carry.
    static QString stepStatus(const QString &status);
    // Knows "create", "modify", "delete" and "move"; anything else, the empty text included, gives
    // unknownState.
    static QString changeKind(const QString &kind);
    // Takes the number of folders first and of runs second; both are plain ints, so swapped
    // arguments compile and show the wrong counts.
    static QString projectSubtitle(int folders, int runs);
    // The word "Plan" comes from the function's own literal, not from planTitle, so renaming that
    // constant does not reach this header.
    static QString planHeader(int steps);
};

// The Work mode topic of the help texts.
QString dazaZado(chatviews::PolicyCopy::Platform platform);

}  // namespace pellix::workruntime
