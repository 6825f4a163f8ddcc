/*
 * Drives the sheet that shows an agent pack before it is imported. A preview is filled by hand and
 * given to the model together with two callbacks that only count. The model turns the preview into
 * lines with a symbol, a tint and a spoken name, the QML sheet draws them, and clicks on its
 * buttons come back through the callbacks. The tests compare what the model offers with what the
 * sheet shows and how often it answers.
 */
#include "viewfixture.h"

#include "sharedviews/agentpackimportsheet.h"
#include "testserver/scriptedserver.h"

#include <QTest>

using namespace pellix;
using sharedviews::AgentPackImportSheetModel;
using share::AgentPackPreview;

namespace {

// The counters belong to the fixture, so the callbacks can capture them by reference and each test
// starts from zero.
class AgentPackSheetTest : public sharedviewstest::ViewFixture {
protected:
    // A preview as an inspection fills it; its lines follow from the fields.
    AgentPackPreview preview(QString prompt) {
        // With only these fields set, the preview gives a single note line; a test adds fields to
        // get held or caution lines.
        AgentPackPreview p;
        p.name = QStringLiteral("Travel Planner");
        p.providerId = QStringLiteral("openai");
        p.model = QStringLiteral("gpt-4o");
        p.systemPrompt = std::move(prompt);
        return p;
    }
    // The QML text names its model "sheet", which must match the key of the property passed along.
    QQuickItem *showSheet(AgentPackImportSheetModel &model, int height = 560) {
        return show(QStringLiteral("AgentPackImportSheet { width: 420; height: %1; model: sheet }").arg(height).toUtf8(),
                    {{"sheet", QVariant::fromValue<QObject *>(&model)}});
    }
    // Sends a real click to the window at the item's centre, so a disabled button swallows it as
    // it would for a user. The item has to be inside the visible window.
    void click(QQuickItem *item) {
        QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }
    int imports = 0, cancels = 0;
};

TEST_F(AgentPackSheetTest, EachSeverityHasItsSymbolTintAndSpokenPrefix) {
    // The preview is built by a lambda called on the spot, because the model takes it whole at
    // construction.
    auto &model = keep<AgentPackImportSheetModel>(
        [&] {
            AgentPackPreview p = preview(QStringLiteral("Plan trips."));
            p.toolsRequested = true;  // a held line
            p.webAddressCount = 2;    // a caution line
            return p;
        }(),
        [&] { ++imports; }, [&] { ++cancels; });
    // One note that is there for any preview, then the held line, then the caution; the checks
    // below rely on this order.
    const auto lines = model.lines();
    ASSERT_EQ(lines.size(), 3);
    struct Expected {
        const char *symbol, *tint, *prefix;
    };
    // Held and caution have the same tint, so only the symbol and the prefix tell them apart.
    const Expected expected[] = {{"info.circle", "textSecondary", "Note"},
                                 {"hand.raised.fill", "statusWarning", "Held back"},
                                 {"exclamationmark.triangle.fill", "statusWarning", "Look at this"}};
    for (int i = 0; i < 3; ++i) {
        const auto line = lines[i].toMap();
        EXPECT_EQ(line["symbol"], expected[i].symbol);
        EXPECT_EQ(line["tint"], expected[i].tint);
        // The spoken name is the prefix, a colon and the visible text, so the severity is heard as
        // well as seen.
        EXPECT_EQ(line["accessibleName"].toString(),
                  QLatin1String(expected[i].prefix) + ": " + model.lines()[i].toMap()["text"].toString());
    }
    EXPECT_EQ(model.startsOn(), QStringLiteral("Starts on openai \u00B7 gpt-4o"));

    ASSERT_TRUE(showSheet(model));
    auto *rows = find("agent-pack-risk-summary");
    ASSERT_TRUE(rows);
    // Rows are named by their index, so row 1 is the held line of model.lines().
    auto *held = find("agent-pack-risk-summary-row-1");
    auto *info = find("agent-pack-risk-summary-row-0");
    ASSERT_TRUE(held && info);
    // The painted colours are compared with each other and not with fixed values, so a change of
    // theme does not break this.
    EXPECT_EQ(find("agent-pack-risk-summary-row-1-symbol")->property("color"),
              find("agent-pack-risk-summary-row-2-symbol")->property("color"))
        << "held and caution share the warning tint";
    EXPECT_NE(find("agent-pack-risk-summary-row-0-symbol")->property("color"),
              find("agent-pack-risk-summary-row-1-symbol")->property("color"));
    shoot("agent-pack-import-sheet");
}

TEST_F(AgentPackSheetTest, LongInstructionsScrollUnderButtonsThatStayAndOnePressAnswers) {
    QString prompt;
    // 120 lines are far taller than the sheet of 560, which forces it to scroll.
    for (int i = 0; i < 120; ++i) prompt += QStringLiteral("Step %1: keep the plan short and ask before booking.\n").arg(i);
    auto &model = keep<AgentPackImportSheetModel>(preview(prompt), [&] { ++imports; }, [&] { ++cancels; });
    auto *sheet = showSheet(model);
    ASSERT_TRUE(sheet);
    auto *box = find("agent-pack-prompt");
    auto *scroll = find("agent-pack-scroll");
    auto *bar = find("agent-pack-buttons");
    EXPECT_GT(box->height(), sheet->height()) << "the box is as tall as its text";
    EXPECT_EQ(find("agent-pack-prompt-text")->property("text").toString(), prompt);
    EXPECT_EQ(bar->y() + bar->height(), sheet->height());
    // Content height less the visible height is the furthest scroll position, the end of the text.
    scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
    test::spinFor(std::chrono::milliseconds(20));
    // Measured against the sheet: a negative y is above its top edge. The button bar must still
    // end at the bottom edge.
    EXPECT_LT(find("agent-pack-name")->mapToItem(sheet, {0, 0}).y(), 0) << "the header scrolled away";
    EXPECT_EQ(bar->mapToItem(sheet, {0, 0}).y() + bar->height(), sheet->height()) << "the buttons did not";
    shoot("agent-pack-import-sheet-scrolled");

    auto *importButton = find("agent-pack-import");
    auto *cancelButton = find("agent-pack-cancel");
    EXPECT_TRUE(importButton->isEnabled());
    // The first click gives the answer. The second click and the one on Cancel must do nothing,
    // and both buttons end up disabled.
    click(importButton);
    click(importButton);
    click(cancelButton);
    EXPECT_EQ(imports, 1) << "a double press imports one agent";
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(importButton->isEnabled());
    EXPECT_FALSE(cancelButton->isEnabled());
}

TEST_F(AgentPackSheetTest, EveryTextOfThePackIsShownAsWritten) {
    // Records the requests it receives. An image tag pointing at it is put into the name, the
    // prompt and the suggested model, so a text drawn as rich text would give itself away by
    // fetching it.
    test::ScriptedServer images;
    const QString img = QStringLiteral("<img src=\"%1\">").arg(images.url("/pack"));
    AgentPackPreview r = preview(QStringLiteral("**bold** ") + img);
    r.name = QStringLiteral("<b>Bold</b> ") + img;
    r.model = QStringLiteral("Import Agent");  // looks like one of the sheet's own texts
    r.suggestedModel = QStringLiteral("<i>held</i> ") + img;  // a held line quoting it
    auto &model = keep<AgentPackImportSheetModel>(r, [&] { ++imports; }, [&] { ++cancels; });
    ASSERT_TRUE(showSheet(model));
    EXPECT_EQ(find("agent-pack-name")->property("text").toString(), r.name);
    EXPECT_EQ(find("agent-pack-starts-on")->property("text").toString(), "Starts on openai \u00B7 Import Agent");
    // A QML Text left at its default format guesses from the content and would treat these tags as
    // markup, so plain text has to be set explicitly.
    for (const char *name : {"agent-pack-name", "agent-pack-starts-on", "agent-pack-prompt-text"})
        EXPECT_EQ(find(name)->property("textFormat").toInt(), int(Qt::PlainText)) << name;
    shoot("agent-pack-import-sheet-literal");
    // Leaves time for a request to arrive; checked at once, an empty list would prove little.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(images.requests().empty()) << "no address in the pack is fetched";
    click(find("agent-pack-cancel"));
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(imports, 0);
}

}  // namespace
