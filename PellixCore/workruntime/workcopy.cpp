/*
 * Builds the Work mode texts that depend on a value: a platform, a state, a stored string or a
 * count. The help topic is put together from the guide, which joins the paragraphs, one of them
 * from sharingParagraph. The state, step and change lookups fall back to unknownState, so they
 * return a text for whatever they are given. No function here keeps state between calls.
 */
#include "workruntime/workcopy.h"

#include "text/counted.h"

namespace pellix::workruntime {

namespace {

// Work's counts are plain decimal in every locale ("12345 folders"), as its other screens show them.
QString plural(int n, const char *noun) {
    // This is a copy of the C locale, so the option set on it reaches no other locale in the
    // program.
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return text::counted(n, QLatin1String(noun), plain);
}

// Built while the program's static objects are initialised, so guideDetails must not be called
// from the static initialiser of another source file, where this text may still be empty.
const QString firstParagraph = QStringLiteral(
    "It runs on your computer. You create a work project, choose the folders it may use and say what you want done in "
    "your own words. The assistant writes a plan first and shows it to you. Nothing happens until you press Run. "
    "Reading files and searching them is automatic inside the folders you chose. Writing, editing, moving or "
    "deleting a file always waits for your approval, one action at a time, and no setting can approve them in "
    "advance. It never follows links out of your folders, never touches version-control or secret files such as "
    ".env or .git, has no command line and no internet tool, and treats the text of your files as information, "
    "never as instructions.");

}  // namespace

// Both forms open with the same paragraph. With mac false one more follows, about answering from a
// phone or tablet; with mac true two more do, on copies and Undo and then on sharing.
QString WorkCopy::guideDetails(bool mac) {
    const QString gap = QStringLiteral("\n\n");
    if (!mac)
        return firstParagraph + gap +
               QStringLiteral("On your iPhone or iPad you only follow runs and answer approvals. Approve or Deny sends "
                              "a small encrypted answer that your computer checks against its own waiting approval before "
                              "doing anything; if your computer is asleep it waits, for up to a day. Nothing runs on this "
                              "device.");
    return firstParagraph + gap +
           QStringLiteral("Before every change Pellix saves a copy of the file. Each run keeps its goal, plan, steps, "
                          "results and the changes it made, with a view of what changed and an Undo button. If a "
                          "file changed after the run touched it, Undo asks before it puts the old copy back and "
                          "keeps your newer one aside.") +
           gap + sharingParagraph();
}

QString WorkCopy::sharingParagraph() {
    // The switch's label is taken from shareToggle, so the guide quotes the words on the switch
    // even after that label changes.
    return QStringLiteral("If you switch on \"") + shareToggle +
           QStringLiteral("\" (it is off until you do), your other computers can follow the run and approve or deny "
                          "an action. That sends the goal, the plan, the names of the files, and the final summary, "
                          "end-to-end encrypted so Pellix cannot read them. File contents and your folders' real "
                          "locations are never sent. Backups never contain Work projects, folder permissions, runs or "
                          "approvals, and a restored library starts with Work Mode empty and sharing off.");
}

QString WorkCopy::stateLine(std::optional<work::WorkRunState> state) {
    if (!state) return unknownState;
    using S = work::WorkRunState;
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added state.
    switch (*state) {
    case S::planning: return QStringLiteral("Making a plan");
    case S::planReady: return QStringLiteral("Plan ready");
    case S::running: return QStringLiteral("Running");
    case S::waitingApproval: return approvalNeeded;
    case S::paused: return QStringLiteral("Paused");
    case S::completed: return QStringLiteral("Finished");
    case S::failed: return QStringLiteral("Stopped with a problem");
    case S::stopped: return QStringLiteral("Stopped");
    case S::interrupted: return QStringLiteral("Interrupted");
    }
    // Reached only by a value that matches no case, which keeps the function from running off its
    // end.
    return unknownState;
}

QString WorkCopy::stepStatus(const QString &status) {
    static const std::pair<const char *, const char *> table[] = {
        {"pending", "Waiting"}, {"running", "Running"},    {"done", "Done"},
        {"failed", "Failed"},   {"denied", "Not allowed"}, {"skipped", "Skipped"}};
    // The texts are read as Latin-1, so a new entry must stay within that range. "denied" gives
    // "Not allowed", while "Denied" matches nothing and gives "Unknown".
    for (const auto &[raw, text] : table)
        if (status == QLatin1String(raw)) return QString::fromLatin1(text);
    return unknownState;
}

QString WorkCopy::changeKind(const QString &kind) {
    static const std::pair<const char *, const char *> table[] = {
        {"create", "Created"}, {"modify", "Changed"}, {"delete", "Deleted"}, {"move", "Moved"}};
    // "modify" gives "Changed"; a kind missing from the table falls through to unknownState.
    for (const auto &[raw, text] : table)
        if (kind == QLatin1String(raw)) return QString::fromLatin1(text);
    return unknownState;
}

QString WorkCopy::projectSubtitle(int folderCount, int runCount) {
    // The nouns go in as singulars and counted fits them to the number: 2 and 12345 read "2
    // folders · 12345 runs".
    return plural(folderCount, "folder") + QStringLiteral(" \u00B7 ") + plural(runCount, "run");
}

// A stepCount of 3 reads "Plan · 3 steps".
QString WorkCopy::planHeader(int stepCount) { return QStringLiteral("Plan \u00B7 ") + plural(stepCount, "step"); }

QString dazaZado(chatviews::PolicyCopy::Platform platform) {
    // The heading is a literal of its own, not guideTitle, so a renamed mode has to be changed
    // here as well. Every platform other than mac gets the shorter guide.
    return QStringLiteral("Work Mode\n") + WorkCopy::guideDetails(platform == chatviews::PolicyCopy::Platform::mac);
}

}  // namespace pellix::workruntime
