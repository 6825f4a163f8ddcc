/*
 * Checks how raw state, step and diff strings become the words, symbols and colour names on
 * screen, first in WorkViewText and then in the QML views. The WorkViewText tests call its
 * functions directly and need no QML engine. The WorkViewsQml tests load one component at a time
 * from the resources, set its properties and read the result from child items found by object
 * name. Engine and window are made afresh for each test, and the window is never shown, since
 * properties and item visibility can be read without it.
 */
#include "design/peldesignmodule.h"
#include "workviews/workviewtext.h"

#include "support/qtprinters.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>

// Pulls in a statically linked QML plugin. Without a reference like this the linker can drop the
// plugin, and its module would then fail to import at run time.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_WorkPlugin)

using namespace pellix;
using namespace pellix::workviews;

namespace {

// A row without the key gives an empty text, so a missing tint and an empty one look the same
// here.
QStringList rowTexts(const QVariantList &rows, const char *key) {
    QStringList out;
    for (const auto &r : rows) out << r.toMap().value(QString::fromLatin1(key)).toString();
    return out;
}

class WorkViewsQml : public ::testing::Test {
protected:
    void SetUp() override { design::installDesign(engine); }
    // Loads one view and hands it to the caller, who owns it; the window's content item is just
    // its visual parent. The result is null when loading fails or the root is not a QQuickItem, so
    // callers assert on it first. EXPECT is used because ASSERT cannot return from a function that
    // has a result.
    std::unique_ptr<QQuickItem> make(const char *file, const QVariantMap &properties) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Work/qml/") + QString::fromLatin1(file)));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        EXPECT_TRUE(item) << component.errorString().toStdString();
        if (item) item->setParentItem(window.contentItem());
        return std::unique_ptr<QQuickItem>(item);
    }
    // Searches the QObject tree below the root, not the root itself, and gives null when no child
    // has both the name and the type.
    template <class T = QQuickItem>
    T *find(QObject *root, const char *name) { return root->findChild<T *>(QString::fromLatin1(name)); }

    QQmlEngine engine;
    QQuickWindow window;
};

}  // namespace

TEST(WorkViewText, StatesTonesAndStepSymbolsFollowTheExactStrings) {
    // The last two rows cover the fallback: matching is exact, so an empty state and Completed
    // with a capital both give Unknown with the info tone.
    const std::tuple<const char *, const char *, const char *> states[] = {
        {"planning", "Making a plan", "info"},     {"planReady", "Plan ready", "info"},
        {"running", "Running", "info"},            {"waitingApproval", "Needs your approval", "warning"},
        {"paused", "Paused", "info"},              {"completed", "Finished", "success"},
        {"failed", "Stopped with a problem", "danger"}, {"stopped", "Stopped", "info"},
        {"interrupted", "Interrupted", "danger"},  {"", "Unknown", "info"}, {"Completed", "Unknown", "info"}};
    for (const auto &[raw, text, tone] : states) {
        EXPECT_EQ(WorkViewText::stateText(QString::fromLatin1(raw)), QString::fromLatin1(text)) << raw;
        EXPECT_EQ(WorkViewText::stateTone(QString::fromLatin1(raw)), QString::fromLatin1(tone)) << raw;
    }
    // An unknown status shares its symbol and colour with skipped, so the text alone tells them
    // apart.
    const std::tuple<const char *, const char *, const char *, const char *> steps[] = {
        {"done", "checkmark.circle.fill", "statusSuccess", "Done"},
        {"running", "arrow.triangle.2.circlepath", "textSecondary", "Running"},
        {"pending", "lock.fill", "statusWarning", "Waiting"},
        {"failed", "xmark.octagon.fill", "statusDanger", "Failed"},
        {"denied", "hand.raised.fill", "statusWarning", "Not allowed"},
        {"skipped", "minus.circle", "textSecondary", "Skipped"},
        {"Done", "minus.circle", "textSecondary", "Unknown"},
        {"", "minus.circle", "textSecondary", "Unknown"}};
    for (const auto &[status, symbol, colour, text] : steps) {
        EXPECT_EQ(WorkViewText::stepSymbol(QString::fromLatin1(status)), QString::fromLatin1(symbol)) << status;
        EXPECT_EQ(WorkViewText::stepColor(QString::fromLatin1(status)), QString::fromLatin1(colour)) << status;
        EXPECT_EQ(WorkViewText::stepStatusText(QString::fromLatin1(status)), QString::fromLatin1(text)) << status;
    }
    EXPECT_EQ(WorkViewText::stepAccessibleName(QStringLiteral("Read notes"), QStringLiteral("pending")),
              QStringLiteral("Read notes, Waiting"));
}

TEST(WorkViewText, DiffRowsSplitAtEveryLineFeedAndTintOnlyRealChanges) {
    // Eight line feeds make nine rows. The empty line before end and the empty piece after the
    // last feed each become a single space.
    const auto rows = WorkViewText::diffRows(
        QStringLiteral("--- A/n.txt\n+++ A/n.txt\n@@ -1 +1 @@\n-old\n+new\n +space\n\nend\n"));
    EXPECT_EQ(rowTexts(rows, "text"), (QStringList{"--- A/n.txt", "+++ A/n.txt", "@@ -1 +1 @@", "-old", "+new", " +space", " ", "end", " "}));
    // The --- and +++ headers stay untinted although they begin with a sign, and so does the line
    // whose plus follows a space.
    EXPECT_EQ(rowTexts(rows, "tint"), (QStringList{"", "", "", "statusDangerSoft", "statusSuccessSoft", "", "", "", ""}));
    // A file with CR LF line ends: one row per line, each tinted by its own sign.
    const auto crlf = WorkViewText::diffRows(QStringLiteral("@@ -1,2 +1,1 @@\r\n-a\r\n-b\r\n+a\r\n"));
    EXPECT_EQ(rowTexts(crlf, "text"), (QStringList{"@@ -1,2 +1,1 @@", "-a", "-b", "+a", " "}));
    EXPECT_EQ(rowTexts(crlf, "tint"), (QStringList{"", "statusDangerSoft", "statusDangerSoft", "statusSuccessSoft", ""}));
    // A carriage return without a line feed does not end a row and stays in the text.
    EXPECT_EQ(rowTexts(WorkViewText::diffRows(QStringLiteral("+a\rb")), "text"), QStringList{QStringLiteral("+a\rb")});
    // Empty input still gives one blank row, while its accessible name says there are no changes.
    EXPECT_EQ(rowTexts(WorkViewText::diffRows(QString()), "text"), QStringList{" "});
    EXPECT_EQ(WorkViewText::diffAccessibleName(QString()), QStringLiteral("No text changes"));
    EXPECT_EQ(WorkViewText::diffAccessibleName(QStringLiteral("+x")), QStringLiteral("Diff: +x"));
}

TEST_F(WorkViewsQml, TheCardsButtonsActUnlessBusyAndTheNoteShowsOnlyWhenGiven) {
    auto card = make("WorkApprovalCardView.qml", {{"title", QStringLiteral("Write <b>A/notes.txt</b>")},
                                                  {"detail", QStringLiteral("second line")},
                                                  {"width", 600}});
    ASSERT_TRUE(card);
    auto *approve = find(card.get(), "work-approve");
    auto *deny = find(card.get(), "work-deny");
    ASSERT_TRUE(approve && deny);
    // Count presses through QML's own signal handlers.
    QQmlComponent counter(&engine);
    counter.setData("import QtQml\nQtObject { property int approves: 0; property int denies: 0;"
                    " function onA() { approves++ } function onD() { denies++ } }",
                    QUrl());
    std::unique_ptr<QObject> tally(counter.create());
    ASSERT_TRUE(tally);
    // The signals are declared in QML, so they are connected by name at run time. A wrong name
    // gives just a warning, and the tally would stay at 0.
    QObject::connect(card.get(), SIGNAL(approve()), tally.get(), SLOT(onA()));
    QObject::connect(card.get(), SIGNAL(deny()), tally.get(), SLOT(onD()));

    // This emits the signal without asking whether the button is enabled. That is why the busy
    // case below checks isEnabled() and does not press again.
    QMetaObject::invokeMethod(approve, "clicked");
    QMetaObject::invokeMethod(deny, "clicked");
    EXPECT_EQ(tally->property("approves").toInt(), 1);
    EXPECT_EQ(tally->property("denies").toInt(), 1);
    EXPECT_FALSE(find(card.get(), "work.approval.note")->isVisible());
    EXPECT_EQ(find(card.get(), "work.approval.title")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(card->property("sideBySide").toBool(), true);

    card->setProperty("busy", true);
    EXPECT_FALSE(approve->isEnabled());
    EXPECT_FALSE(deny->isEnabled());
    card->setProperty("note", QStringLiteral("Only the first 2,000 characters are shown."));
    EXPECT_TRUE(find(card.get(), "work.approval.note")->isVisible());
    // The layout follows the width while the card is alive: side by side at 600, no longer so at
    // 120.
    card->setProperty("width", 120);
    EXPECT_EQ(card->property("sideBySide").toBool(), false);
}

TEST_F(WorkViewsQml, TheBadgeStepRowAndDiffRenderTheirTexts) {
    auto badge = make("WorkStateBadge.qml", {{"rawState", QStringLiteral("waitingApproval")}});
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->property("text").toString(), QStringLiteral("Needs your approval"));
    EXPECT_EQ(badge->property("status").toString(), QStringLiteral("warning"));

    // The capital in Done makes the status unknown, so the row must show the fallback symbol and
    // text.
    auto row = make("WorkStepRowView.qml", {{"title", QStringLiteral("Read <i>notes</i>")}, {"status", QStringLiteral("Done")}});
    ASSERT_TRUE(row);
    EXPECT_EQ(find(row.get(), "work.step.symbol")->property("name").toString(), QStringLiteral("minus.circle"));
    EXPECT_EQ(find(row.get(), "work.step.status")->property("text").toString(), QStringLiteral("Unknown"));
    EXPECT_EQ(find(row.get(), "work.step.title")->property("textFormat").toInt(), int(Qt::PlainText));

    auto diff = make("WorkDiffView.qml", {{"text", QStringLiteral("-old\n\n+new")}, {"width", 400}});
    ASSERT_TRUE(diff);
    auto *lines = find(diff.get(), "work.diff.lines");
    ASSERT_TRUE(lines);
    QList<QQuickItem *> rows;
    // Filters by name because the container may hold children that are not rows. The text has two
    // line feeds, so 3 rows are due, the middle one blank and without a tint.
    for (auto *child : lines->childItems())
        if (child->objectName() == QStringLiteral("work.diff.row")) rows.append(child);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->property("tint").toString(), QStringLiteral("statusDangerSoft"));
    EXPECT_EQ(rows[1]->property("tint").toString(), QString());
    EXPECT_EQ(rows[2]->property("tint").toString(), QStringLiteral("statusSuccessSoft"));
}
