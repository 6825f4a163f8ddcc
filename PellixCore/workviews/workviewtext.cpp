/*
 * Turns the raw strings of run records into display texts, symbol names and colour tokens, and
 * splits a diff into tinted rows. The functions are static and keep no state, so equal input gives
 * equal output. Wording comes largely from WorkCopy, while the choice of symbols and colours is
 * made here. Unrecognised strings fall through to a neutral result instead of failing.
 */
#include "workviews/workviewtext.h"

#include "work/workrecord.h"
#include "workruntime/workcopy.h"
#include "workviews/workchanges.h"
#include "workviews/workdetail.h"

#include <QVariantMap>

namespace pellix::workviews {

using workruntime::WorkCopy;

// The parse result is passed on unchecked, so the wording for an unknown state is left to
// stateLine; stateTone below has to test for it itself.
QString WorkViewText::stateText(const QString &rawState) { return WorkCopy::stateLine(work::workRunStateFrom(rawState)); }

QString WorkViewText::stateTone(const QString &rawState) {
    const auto state = work::workRunStateFrom(rawState);
    if (!state) return QStringLiteral("info");
    using S = work::WorkRunState;
    switch (*state) {
    case S::waitingApproval: return QStringLiteral("warning");
    case S::completed: return QStringLiteral("success");
    case S::failed:
    case S::interrupted: return QStringLiteral("danger");
    // Planning and the other states not named above share the tone of an unknown state, so a newly
    // added state reads as neutral until it gets a case.
    default: return QStringLiteral("info");
    }
}

QString WorkViewText::stepStatusText(const QString &status) { return WorkCopy::stepStatus(status); }

// Matching is exact and case-sensitive: "done" gets the check mark, but "Done" ends at the minus
// sign like any unknown status.
QString WorkViewText::stepSymbol(const QString &status) {
    if (status == u"done") return QStringLiteral("checkmark.circle.fill");
    if (status == u"running") return QStringLiteral("arrow.triangle.2.circlepath");
    if (status == u"pending") return QStringLiteral("lock.fill");
    if (status == u"failed") return QStringLiteral("xmark.octagon.fill");
    if (status == u"denied") return QStringLiteral("hand.raised.fill");
    return QStringLiteral("minus.circle");
}

// Not parallel to stepSymbol: "running" has a symbol of its own but takes the neutral colour here,
// and "denied" is a warning, not a danger. A new status has to be added to both functions.
QString WorkViewText::stepColor(const QString &status) {
    if (status == u"done") return QStringLiteral("statusSuccess");
    if (status == u"pending" || status == u"denied") return QStringLiteral("statusWarning");
    if (status == u"failed") return QStringLiteral("statusDanger");
    return QStringLiteral("textSecondary");
}

// Joins both parts because the status is otherwise shown by symbol and colour, which a screen
// reader cannot convey.
QString WorkViewText::stepAccessibleName(const QString &title, const QString &status) {
    return title + QStringLiteral(", ") + stepStatusText(status);
}

// For "+a\r\n-b" the pieces are "+a\r" and "-b"; the rows become "+a" in statusSuccessSoft and
// "-b" in statusDangerSoft. Splitting keeps empty pieces, so a text ending in a line feed gives
// one more blank row, and an empty text gives a single blank row.
QVariantList WorkViewText::diffRows(const QString &text) {
    QVariantList rows;
    // Every line feed ends a row, the one of a CR LF pair too: a file with CR LF line ends
    // shows one row per line, each tinted by its own first character. The CR is not shown.
    QStringList lines = text.split(u'\n');
    // Stops before the last piece, which no line feed follows: a CR at its end is not part of a
    // line end and stays in the text.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].endsWith(u'\r')) lines[i].chop(1);
    for (const QString &line : lines) {
        QString tint;
        // The "+++" and "---" lines of a unified diff name the files and are not changed lines, so
        // they keep the empty tint.
        if (line.startsWith(u'+') && !line.startsWith(QStringLiteral("+++"))) tint = QStringLiteral("statusSuccessSoft");
        else if (line.startsWith(u'-') && !line.startsWith(QStringLiteral("---"))) tint = QStringLiteral("statusDangerSoft");
        // A blank line is sent as one space, so no row carries an empty text.
        rows.append(QVariantMap{{QStringLiteral("text"), line.isEmpty() ? QStringLiteral(" ") : line},
                                {QStringLiteral("tint"), tint}});
    }
    return rows;
}

QString WorkViewText::diffAccessibleName(const QString &text) {
    return text.isEmpty() ? QStringLiteral("No text changes") : QStringLiteral("Diff: ") + text;
}

QString WorkViewText::approvalNeeded() { return WorkCopy::approvalNeeded; }
QString WorkViewText::approveTitle() { return WorkCopy::approve; }
QString WorkViewText::denyTitle() { return WorkCopy::deny; }

// QML looks these texts up by key, and a key that is absent reads as undefined there without a
// compile error. Renaming a key therefore means changing its users in the same step. The property
// is CONSTANT, so bindings do not read the map again.
QVariantMap WorkViewText::copy() {
    using C = WorkChangesColumnModel;
    return {
        {QStringLiteral("noProjectSelected"), WorkCopy::noProjectSelected},
        {QStringLiteral("goalLabel"), WorkCopy::goalLabel},
        {QStringLiteral("goalPlaceholder"), WorkCopy::goalPlaceholder},
        {QStringLiteral("chooseAssistant"), WorkCopy::chooseAssistant},
        {QStringLiteral("makePlan"), WorkCopy::makePlan},
        {QStringLiteral("noAgent"), WorkDetailModel::noAgentNote},
        {QStringLiteral("planning"), WorkCopy::stateLine(work::WorkRunState::planning)},
        {QStringLiteral("runPlan"), WorkCopy::runPlan},
        {QStringLiteral("discard"), WorkCopy::discard},
        {QStringLiteral("summary"), QStringLiteral("Summary")},
        {QStringLiteral("pause"), WorkCopy::pause},
        {QStringLiteral("resume"), WorkCopy::resume},
        {QStringLiteral("stop"), WorkCopy::stop},
        {QStringLiteral("newRun"), WorkCopy::newRun},
        {QStringLiteral("phone"), WorkDetailModel::phoneNote},
        {QStringLiteral("ok"), QStringLiteral("OK")},
        {QStringLiteral("addFolder"), WorkCopy::addFolder},
        {QStringLiteral("removeFolder"), WorkCopy::removeFolder},
        {QStringLiteral("foldersExplain"), WorkCopy::foldersExplain},
        {QStringLiteral("changes"), WorkCopy::changes},
        {QStringLiteral("snapshotNote"), WorkCopy::snapshotNote},
        {QStringLiteral("showChanges"), C::showChanges},
        {QStringLiteral("hideChanges"), C::hideChanges},
        {QStringLiteral("undo"), WorkCopy::undo},
        {QStringLiteral("restoreAnyway"), WorkCopy::restoreAnyway},
        {QStringLiteral("saveMine"), C::saveMine},
        {QStringLiteral("history"), WorkCopy::history},
        {QStringLiteral("noRuns"), WorkCopy::noRuns},
        {QStringLiteral("deleteRun"), WorkCopy::deleteRun},
        {QStringLiteral("confirmDeleteRun"), C::confirmDeleteTitle},
        {QStringLiteral("inputs"), WorkCopy::inputs},
    };
}

}  // namespace pellix::workviews
