// The agents' screens' QML loaded offscreen over a runtime of fixed data: the consent while busy
// and declined, the runs with every outcome, a result's blocks and the link sheet's Open and
// Cancel pressed, and the approvals' buttons while deciding; pictures light and dark.
#include "cloudagents/agentscopy.h"
#include "cloudagentviews/agentapprovalsmodel.h"
#include "cloudagentviews/agentmarkdownmodel.h"
#include "cloudagentviews/agentrunsmodel.h"
#include "cloudagentviews/agentshubmodel.h"
#include "cloudagentviews/agentsscreens.h"
#include "design/peldesignmodule.h"
#include "design/pelsymbols.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Drives the agents' screens as a user would and checks what the QML makes of known data. Each
// test fills an AgentsFixtureData, makes a runtime from it, puts a model over that runtime and
// hands the model to one screen as an initial property. The fixture class holds the window and the
// theme, finds items by object name or by their text, clicks them and saves pictures. Results that
// arrive through the event loop are waited for with runUntil, while checks placed directly after a
// call rely on the change reaching QML at once.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_CloudAgentViewsPlugin)

using namespace pellix;
using namespace pellix::cloudagents;
using namespace pellix::cloudagentviews;

namespace {

// A fixed UTC instant, so that run times, expiry and the approvals model's clock agree whatever
// the machine's date or time zone.
const qint64 now = QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();

class AgentsQml : public ::testing::Test {
protected:
    // Theme and design go onto the view's engine before any source is set, because the screens and
    // the small components the tests build on this engine use them. The root follows the window's
    // 520 by 900 unless a test changes the resize mode.
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(520, 900);
    }
    // Initial properties have to be set before the source: QQuickView applies them while it
    // creates the root. The status check is EXPECT because a fatal gtest assertion can't be used
    // in a function that returns a value, so callers assert on the returned root, which is null
    // when loading failed.
    QQuickItem *load(const QString &file, const QVariantMap &properties) {
        view.setInitialProperties(properties);
        view.setSource(QUrl(u"qrc:/qt/qml/Pellix/CloudAgentViews/qml/"_qs + file));
        EXPECT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
        view.show();
        return view.rootObject();
    }
    // Looks once, without waiting, and gives null when nothing has that name.
    QQuickItem *item(const QString &name) const { return test::findItem(view.contentItem(), name); }  // the overlay too
    QQuickItem *shown(const QString &name) const {
        // The lookup is repeated on every poll, so an item created late or made again is still
        // found.
        QQuickItem *found = nullptr;
        (void)test::runUntil([&] { return (found = item(name)) && found->isVisible(); });
        // After a timeout `found` may be null or an item that exists but is hidden; both become
        // null, so one ASSERT_TRUE in the caller covers them.
        return found && found->isVisible() ? found : nullptr;
    }
    // Sends a real mouse click to the button's centre, (50, 20) within a 100 by 40 button, so an
    // item lying over it would take the click. The ASSERT leaves only this function: on a null
    // button the failure is recorded and the test carries on.
    void press(QQuickItem *button) {
        ASSERT_TRUE(button);
        QTest::mouseClick(&view, Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    }
    void shoot(const QString &name) {
        // PELLIX_SCREENSHOTS wins, then PELLIX_DATA_ROOT, then the temporary folder. A default is
        // used only when its variable is unset, not when it is empty.
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        for (const QString scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(scheme);
            // The window's own background doesn't follow the theme, so it is set by hand for each
            // scheme.
            view.setColor(scheme == u"dark" ? QColor(0x1c, 0x1c, 0x1e) : QColor(Qt::white));
            // Lets the event loop run so that the new colours are drawn before the window is
            // grabbed.
            QTest::qWait(120);
            // For example, shoot("runs") writes agents-runs-light.png and agents-runs-dark.png.
            EXPECT_TRUE(view.grabWindow().save(QDir(folder).filePath(u"agents-"_qs + name + u'-' + scheme + u".png"_qs)));
        }
        // Without this, the checks after a picture would run in the dark scheme.
        theme.setColorSchemeSetting(QStringLiteral("system"));
    }
    // The visible text items below `in` whose text holds `part`.
    static QList<QQuickItem *> textsWith(QQuickItem *in, const QString &part) {
        QList<QQuickItem *> out;
        // Walks depth first, a parent before its children; `in` itself is not tested. isVisible()
        // already takes hidden ancestors into account, so nothing below a hidden item is reported.
        for (QQuickItem *child : in->childItems()) {
            // The text item's class is private to Qt Quick, hence the check by class name and the
            // read through the property. For rich text the property holds the markup, not the
            // characters as drawn.
            if (child->isVisible() && child->inherits("QQuickText") && child->property("text").toString().contains(part)) out.append(child);
            out.append(textsWith(child, part));
        }
        return out;
    }

    // Declared before the view because members are destroyed in reverse order: the view and its
    // engine go first, while the theme they were given still exists.
    design::PelTheme theme{nullptr, nullptr};
    QQuickView view;
};

TEST_F(AgentsQml, TheConsentWhileBusyAndDeclined) {
    AgentsFixtureData data;
    data.availability = AgentsAvailability::needsConsent;
    auto runtime = AgentsRuntime::make(data);
    AgentsHubModel hub(runtime);
    ASSERT_EQ(hub.screen(), u"needsConsent"_qs);
    QQuickItem *consent = load(u"AgentsConsentView.qml"_qs, {{u"hub"_qs, QVariant::fromValue(&hub)}, {u"width"_qs, 480}});
    ASSERT_TRUE(consent);
    // From here the window takes the size of the root, the reverse of SetUp, so the picture is cut
    // to the consent view.
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    QQuickItem *accept = shown(u"agents.consent.accept"_qs);
    QQuickItem *decline = shown(u"agents.consent.decline"_qs);
    ASSERT_TRUE(accept && decline);
    EXPECT_TRUE(accept->isEnabled());
    EXPECT_EQ(textsWith(consent, cloudagents::AgentsCopy::consentLead()).size(), 1);
    shoot(u"consent"_qs);

    // Busy: Accept waits, Decline stays; a banner shows under the buttons.
    runtime->setBusy(true);
    // Read with no wait: setBusy must reach the button's binding before it returns.
    EXPECT_FALSE(accept->isEnabled());
    EXPECT_TRUE(decline->isEnabled());
    runtime->setBannerText(u"Could not reach the server"_qs);
    EXPECT_EQ(textsWith(consent, u"Could not reach the server"_qs).size(), 1);
    runtime->setBusy(false);
    EXPECT_TRUE(accept->isEnabled());

    // Declining only says so: nothing is accepted.
    QSignalSpy declined(consent, SIGNAL(declined()));
    press(decline);
    EXPECT_EQ(declined.count(), 1);
    // That something does not happen can't be polled for, so a wrongly started acceptance gets 50
    // ms to show itself before the state is checked.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(hub.screen(), u"needsConsent"_qs);
    EXPECT_EQ(runtime->availability(), AgentsAvailability::needsConsent);
}

TEST_F(AgentsQml, TheRunsWithEveryOutcome) {
    AgentsFixtureData data;
    QList<AgentRunRow> rows;
    // Numbers the runs in list order, so "0" is the delivered run and "1" the one that did not
    // finish; the clicks below depend on this. Only the running row has no time, and only the
    // delivered one is flagged as having a result.
    int n = 0;
    for (const AgentRunOutcome o : {AgentRunOutcome::delivered, AgentRunOutcome::didNotFinish, AgentRunOutcome::notConfirmed,
                                    AgentRunOutcome::skippedAllowance, AgentRunOutcome::skippedNoDevice, AgentRunOutcome::running,
                                    AgentRunOutcome::unknown})
        rows.append({QString::number(n++), u"j"_qs, o, o == AgentRunOutcome::running ? std::nullopt : std::optional(now), o == AgentRunOutcome::delivered});
    data.runRows.insert(u"j"_qs, rows);
    auto runtime = AgentsRuntime::make(data);
    AgentRunsModel runs(runtime, u"j"_qs);
    ASSERT_TRUE(load(u"AgentRunsView.qml"_qs, {{u"model"_qs, QVariant::fromValue(&runs)}}));
    // The 7 has to match the number of outcomes in the list above.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(shown(u"agents.run."_qs + QString::number(i))) << i;
    EXPECT_FALSE(item(u"agents.runs.empty"_qs)->isVisible());
    EXPECT_EQ(textsWith(view.rootObject(), u"Unknown result"_qs).size(), 1);
    // Each outcome's symbol, named by the model rather than the view, has a glyph.
    for (const QVariant &row : runs.rows())
        EXPECT_TRUE(design::PelSymbols::contains(row.toMap().value(u"symbol"_qs).toString())) << row.toMap().value(u"symbol"_qs).toString().toStdString();
    // A real click on a run with a stored result opens it; one without does nothing.
    AgentsScreens screens(runtime, {AgentsURLOpener([](const QString &) { return true; }), {}});
    // The runs view is loaded on its own here, so the stack it pushes onto is made separately and
    // given to it afterwards, together with the screens.
    QQmlComponent stackView(view.engine());
    stackView.setData("import QtQuick.Controls\nStackView {}", QUrl());
    std::unique_ptr<QObject> stack(stackView.create());
    ASSERT_TRUE(stack) << stackView.errorString().toStdString();
    view.rootObject()->setProperty("screens", QVariant::fromValue(&screens));
    view.rootObject()->setProperty("stack", QVariant::fromValue(stack.get()));
    press(shown(u"agents.run.1"_qs));
    EXPECT_EQ(stack->property("depth").toInt(), 0);
    press(shown(u"agents.run.0"_qs));
    // The click on run 1 must leave the stack at 0 and the one on run 0 must bring it to exactly
    // 1.
    EXPECT_TRUE(test::runUntil([&] { return stack->property("depth").toInt() == 1; }));
    // So has a job's Pause or Resume.
    AgentsFixtureData hubData;
    // One job in each state, so that both the Pause and the Resume symbol are looked up.
    for (const bool enabled : {true, false}) {
        AgentJob j;
        j.id = enabled ? u"on"_qs : u"off"_qs;
        j.name = j.id;
        j.schedule = {AgentScheduleKind::daily, u"09:00"_qs, std::nullopt, u"UTC"_qs};
        j.enabled = enabled;
        hubData.state.jobs.append(j);
    }
    AgentsHubModel hub(AgentsRuntime::make(hubData));
    ASSERT_EQ(hub.jobs().size(), 2);
    for (const QVariant &j : hub.jobs())
        EXPECT_TRUE(design::PelSymbols::contains(j.toMap().value(u"toggleSymbol"_qs).toString())) << j.toMap().value(u"toggleSymbol"_qs).toString().toStdString();
    shoot(u"runs"_qs);
}

TEST_F(AgentsQml, AResultsBlocksAndTheLinkSheet) {
    AgentsFixtureData data;
    AgentResultContent content;
    content.runId = u"r"_qs;
    content.text = u"# Level one\n\n## Level two\n\n### Level three\n\n#### Level four\n\nRead [the docs](https://docs.example/a?b=1) "
                   u"or [this](javascript:alert(1)).\n\n- first\n- second\n\n1. numbered\n\n> quoted <b>not bold</b>\n\n```\nlet x = 1\n```\n"_qs;
    // A source with no title, one with a refused address and a plain one, in that order; the third
    // is looked for below by its index, 2.
    content.sources = {{u"https://a.example/x"_qs, QString()}, {u"javascript:alert(1)"_qs, u"Refused"_qs}, {u"https://b.example"_qs, u"B"_qs}};
    data.results.insert(u"r"_qs, {AgentResultOpen::Kind::ok, content});
    auto runtime = AgentsRuntime::make(data);
    QStringList opened;
    AgentsScreens screens(runtime, {AgentsURLOpener([&](const QString &url) {
                                         opened.append(url);
                                         return true;
                                     }),
                                     {}});
    AgentResultModel *result = screens.result(u"r"_qs);
    // The unique_ptr deletes this model. Marking it as owned by C++ keeps the QML engine from
    // deleting it as well.
    QQmlEngine::setObjectOwnership(result, QQmlEngine::CppOwnership);
    std::unique_ptr<AgentResultModel> owner(result);
    QQuickItem *page = load(u"AgentResultView.qml"_qs, {{u"model"_qs, QVariant::fromValue(result)}});
    ASSERT_TRUE(page);
    ASSERT_TRUE(test::runUntil([&] { return result->state() == u"ok"_qs; }));
    QQuickItem *text = shown(u"agents.result.text"_qs);
    ASSERT_TRUE(text);
    ASSERT_TRUE(test::runUntil([&] { return !textsWith(text, u"Level four"_qs).isEmpty(); }));

    // Each heading level's font, against the tokens the view names.
    QQmlComponent tokens(view.engine());
    // The fonts are read through QML, from the same names the view uses, so the test holds no
    // sizes of its own.
    tokens.setData("import QtQuick\nimport Pel\nQtObject { property var fonts: [PelFont.title2, PelFont.title3, PelFont.headline, PelFont.body] }", {});
    std::unique_ptr<QObject> fonts(tokens.create());
    ASSERT_TRUE(fonts) << tokens.errorString().toStdString();
    const QVariantList expected = fonts->property("fonts").toList();
    // Demands exactly one match. None or several give a default QFont, which is meant to differ
    // from the token and fail the comparison.
    const auto fontOf = [&](const QString &part) {
        const auto found = textsWith(text, part);
        return found.size() == 1 ? found.front()->property("font").value<QFont>() : QFont();
    };
    EXPECT_EQ(fontOf(u"Level one"_qs), expected[0].value<QFont>());
    EXPECT_EQ(fontOf(u"Level two"_qs), expected[1].value<QFont>());
    EXPECT_EQ(fontOf(u"Level three"_qs), expected[2].value<QFont>());
    // Level four shares the headline font with level three.
    EXPECT_EQ(fontOf(u"Level four"_qs), expected[2].value<QFont>());
    EXPECT_EQ(fontOf(u"quoted"_qs), expected[3].value<QFont>());
    // If the tokens were all missing or equal, the comparisons above would prove nothing.
    EXPECT_NE(expected[0].value<QFont>(), expected[1].value<QFont>());
    // The raw tag is its characters; the refused link is text with its address.
    EXPECT_EQ(textsWith(text, u"&lt;b&gt;not bold&lt;/b&gt;"_qs).size(), 1);
    EXPECT_EQ(textsWith(text, u"this (javascript:alert(1))"_qs).size(), 1);
    EXPECT_TRUE(shown(u"agents.result.source.2"_qs));
    // Links take the theme's link colour, in dark as in light.
    QQmlComponent link(view.engine());
    // A live binding, so each change of scheme below also changes the colour read from it.
    link.setData("import QtQuick\nimport Pel\nQtObject { property color colour: PelColor.textLink }", {});
    std::unique_ptr<QObject> linkColour(link.create());
    ASSERT_TRUE(linkColour) << link.errorString().toStdString();
    for (const QString scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(scheme);
        const QString colour = linkColour->property("colour").value<QColor>().name(QColor::HexRgb);
        // Exactly one text may carry the colour, since the document has one accepted link; the
        // refused one must not be styled as a link.
        EXPECT_EQ(textsWith(text, u"color:"_qs + colour).size(), 1) << scheme.toStdString() << ' ' << colour.toStdString();
    }
    shoot(u"result"_qs);

    // The link sheet: Cancel opens nothing, Open gives exactly the address.
    AgentMarkdownModel &markdown = *result->markdown();
    // Finds the block by its link markup rather than by a fixed index; it stays -1 when no block
    // has a link.
    int paragraph = -1;
    const QVariantList blocks = markdown.blocks();
    for (int i = 0; i < blocks.size(); ++i)
        if (blocks[i].toMap().value(u"markup"_qs).toString().contains(u"pellix-agentlink://"_qs)) paragraph = i;
    ASSERT_GE(paragraph, 0);
    // The markup carries only a number, not the real address. Activating it must leave the link
    // pending and bring up the sheet, not open anything yet.
    ASSERT_TRUE(markdown.activate(paragraph, u"pellix-agentlink://1"_qs));
    QQuickItem *host = shown(u"agents.link.host"_qs);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->property("text").toString(), u"docs.example"_qs);
    EXPECT_EQ(item(u"agents.link.url"_qs)->property("text").toString(), u"https://docs.example/a?b=1"_qs);
    shoot(u"link-confirmation"_qs);
    press(shown(u"agents.link.cancel"_qs));
    ASSERT_TRUE(test::runUntil([&] { return !markdown.hasPending(); }));
    EXPECT_TRUE(opened.isEmpty());
    // The closed sheet must be gone or hidden before the second round, or shown() could return the
    // old sheet's button while it is closing.
    ASSERT_TRUE(test::runUntil([&] { return !item(u"agents.link.open"_qs) || !item(u"agents.link.open"_qs)->isVisible(); }));

    ASSERT_TRUE(markdown.activate(paragraph, u"pellix-agentlink://1"_qs));
    press(shown(u"agents.link.open"_qs));
    ASSERT_TRUE(test::runUntil([&] { return !markdown.hasPending(); }));
    // Comparing the whole list also proves that the address was opened once, with its query
    // intact.
    EXPECT_EQ(opened, QStringList{u"https://docs.example/a?b=1"_qs});
}

TEST_F(AgentsQml, TheApprovalsCardsAndTheirButtonsWhileDeciding) {
    AgentsFixtureData data;
    const qint64 minute = 60'000;
    // Builds an inbox row that expires 90 minutes after `now`. Only a decided row carries a
    // decision, here true, and only a waiting one has its last flag set.
    auto row = [&](const char *id, AgentInboxTab tab) {
        return AgentInboxRow{QString::fromLatin1(id), u"j"_qs, u"Digest"_qs, u"r"_qs, tab, tab == AgentInboxTab::decided ? std::optional(true) : std::nullopt,
                             now + 90 * minute, now, false, tab == AgentInboxTab::waiting};
    };
    data.inbox = {row("w", AgentInboxTab::waiting), row("d", AgentInboxTab::decided), row("e", AgentInboxTab::expired)};
    // Two addresses, one with a path and one without: the card must show this text unchanged and,
    // apart from it, list just the hosts in the same order.
    const QString literal = u"Send \"Table for two at nine\" to https://table.example/book and https://mail.example"_qs;
    for (const auto &[id, tab] : {std::pair{"w", AgentInboxTab::waiting}, std::pair{"d", AgentInboxTab::decided}, std::pair{"e", AgentInboxTab::expired}}) {
        AgentProposalView v{QString::fromLatin1(id), u"j"_qs, u"Digest"_qs, u"Book a table"_qs, literal, 0, tab, tab == AgentInboxTab::waiting, false};
        data.proposals.insert(QString::fromLatin1(id), AgentProposalOpen{AgentProposalOpen::Kind::ok, v});
    }
    auto runtime = AgentsRuntime::make(data);
    // The model takes its time from this function, so the waiting row can't expire during the
    // test.
    AgentApprovalsModel approvals(runtime, [] { return now; });
    ASSERT_TRUE(load(u"AgentApprovalsView.qml"_qs, {{u"model"_qs, QVariant::fromValue(&approvals)}}));
    // Looked up afresh each time: the cards are made again whenever one changes.
    const auto in = [&](const char *card, const char *name) -> QQuickItem * {
        // The names inside a card repeat from card to card, so the card is found by its id first
        // and the part searched for within it.
        QQuickItem *found = item(u"agents.proposal."_qs + QLatin1String(card));
        return found ? test::findItem(found, QLatin1String(name)) : nullptr;
    };
    // Waits for the full text, not just the card, because the card can be there before its
    // proposal has been opened.
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *text = in("w", "agents.proposal.literal");
        return text && text->isVisible() && text->property("text").toString() == literal;
    }));
    ASSERT_TRUE(in("w", "agents.proposal.hosts") && in("w", "agents.proposal.hosts")->isVisible());
    EXPECT_EQ(in("w", "agents.proposal.hosts")->property("text").toString(), u"Web addresses in it: table.example, mail.example"_qs);
    ASSERT_TRUE(in("w", "agents.proposal.approve") && in("w", "agents.proposal.deny"));
    EXPECT_TRUE(in("w", "agents.proposal.approve")->isEnabled());
    EXPECT_TRUE(in("w", "agents.proposal.deny")->isEnabled());
    shoot(u"approvals-waiting"_qs);

    // Clicked: both wait until the decision is answered (the signal itself, so that no event
    // turn lets the fixture's answer in first).
    ASSERT_TRUE(QMetaObject::invokeMethod(in("w", "agents.proposal.approve"), "clicked"));
    // Nothing between the signal and these checks runs the event loop, so the working state is
    // still there to be seen.
    const QVariantList deciding = approvals.cards();
    ASSERT_FALSE(deciding.isEmpty());
    EXPECT_TRUE(deciding.front().toMap().value(u"working"_qs).toBool());
    ASSERT_TRUE(in("w", "agents.proposal.approve"));
    EXPECT_FALSE(in("w", "agents.proposal.approve")->isEnabled());
    EXPECT_FALSE(in("w", "agents.proposal.deny")->isEnabled());
    // Once answered, the proposal leaves the waiting tab, and it was the only one there.
    ASSERT_TRUE(test::runUntil([&] { return approvals.cards().isEmpty(); }));

    // Tab 1 holds the decided rows and tab 2 the expired ones.
    approvals.setTab(1);
    ASSERT_TRUE(test::runUntil([&] { return in("d", "agents.proposal.decided") && in("d", "agents.proposal.decided")->isVisible(); }));
    // A decided card still contains the Approve button, but hidden.
    EXPECT_FALSE(in("d", "agents.proposal.approve")->isVisible());
    shoot(u"approvals-decided"_qs);

    approvals.setTab(2);
    ASSERT_TRUE(test::runUntil([&] { return in("e", "agents.proposal.expired") && in("e", "agents.proposal.expired")->isVisible(); }));
    shoot(u"approvals-expired"_qs);
}

}  // namespace
