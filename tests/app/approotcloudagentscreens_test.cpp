// The always-on agents' screens through the assembled root, against the reference account
// server: the settings window lists the category once the server's flag is on, the hub's New
// job saves a job on the peer, a result's link reaches the test browser only after its
// confirmation, and approving from the approvals screen opens a draft chat.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotcloudagents.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/help/helpscreens.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "emaillinksignin.h"
#include "cloudagents/agentscopy.h"
#include "cloudagentviews/agentapprovalsmodel.h"
#include "cloudagentviews/agentjobeditormodel.h"
#include "cloudagentviews/agentmarkdownmodel.h"
#include "cloudagentviews/agentrunsmodel.h"
#include "cloudagentviews/agentshubmodel.h"
#include "cloudagentviews/agentsscreens.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "support/contrast.h"
#include "support/testbrowser.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::cloudagentviews;

namespace {

const QString address = QStringLiteral("screens@example.test");

// Completes at once without awaiting or showing anything, so the background polls that start() and
// runAJob() await cannot put a notification on the desktop of the machine running the tests.
struct SilentNotifier final : cloudagents::AgentsNotifying {
    QCoro::Task<void> somethingNew() override { co_return; }
};

// Each test calls start() first and then, where it needs a finished run, runAJob(). Both use fatal
// assertions, which return from the helper alone, so callers wrap them in ASSERT_NO_FATAL_FAILURE
// to stop the test as well. The accessors below dereference what they get without a check and so
// hold only once start() has succeeded.
class AppRootCloudAgentScreens : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(browser.isReady()); }
    void TearDown() override {
        // The QML engine goes first, because its items are bound to objects the root owns. The
        // root then has to stay alive until its launch work is idle; the fixture's destruction
        // frees it afterwards.
        engine.reset();
        // Null when start() failed before building the root, for example because the peer did not
        // start; TearDown still runs then.
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    cloudagents::AgentsHost &host() const { return *root->cloudAgents()->host; }
    cloudagents::AgentsRuntime &agents() const { return *host().runtime(); }
    AgentsScreens &screens() const { return *root->cloudAgentScreens(); }
    std::shared_ptr<account::PlusRuntime> account() const { return root->plusHost()->runtime(); }

    // The root over the peer's deployment, signed in, the flags fetched and consent accepted.
    void start() {
        // The flag is part of the configuration the peer starts with, so the root's first fetch of
        // the flags can already find the agents turned on.
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"agentsEnabled", true}}}}}})) << peer.errorString().toStdString();
        auto environment = test::privateEnvironment();
        // The backend lives in memory and is held by the fixture, so the sign-in leaves nothing in
        // the user's real keychain.
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        environment.agentsNotifier = std::make_shared<SilentNotifier>();
        root = test::makeRoot(environment);
        ASSERT_NE(root->cloudAgents(), nullptr);
        ASSERT_TRUE(root->cloudAgentScreens()->installed());
        ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address));
        // Sign-in is followed in two places: first the account state has a user, then the agents'
        // host has that user's uid in its snapshot. The poll below is started after both, as it
        // works on behalf of that uid.
        ASSERT_TRUE(test::runUntil([&] { return account()->state().user.has_value(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(test::runUntil([&] { return host().snapshot()->uid().has_value(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(test::await(host().runBackgroundPoll()));
        // Consent has to be asked for before it can be accepted, so reaching this screen is part
        // of the check: a new account must not land on "available" by itself.
        ASSERT_TRUE(test::runUntil([&] { return screens().hub()->screen() == u"needsConsent"_qs; }, std::chrono::seconds(10)));
        screens().hub()->acceptConsent();
        // The screen name alone is not enough. Accepting also leaves the runtime busy for a while,
        // and a test that went on then would share the runtime with that work.
        ASSERT_TRUE(test::runUntil([&] { return screens().hub()->screen() == u"available"_qs && !agents().busy(); },
                                   std::chrono::seconds(20)));
        // A recorded refresh that is no longer loading means the job list has been fetched, so an
        // empty hub afterwards stands for an account without jobs and not for a list still on its
        // way.
        ASSERT_TRUE(test::runUntil([&] { return agents().state().lastRefreshMs && !agents().state().loading; }, std::chrono::seconds(20)));
    }
    // A job saved through the runtime and run by the peer with this result text and a proposal.
    void runAJob(const QString &text) {
        // A daily schedule needs no weekday, hence the nullopt between the time and the zone. The
        // name "Digest" matters beyond this helper: the approvals test expects it in the card's
        // origin and in the draft chat's text.
        const cloudagents::AgentJobDraft draft{u"Digest"_qs, u"Summarise the news"_qs,
                                               {cloudagents::AgentScheduleKind::daily, u"09:00"_qs, std::nullopt, u"UTC"_qs},
                                               {cloudagents::AgentTool::webSearch}, true};
        const cloudagents::AgentJobSave saved = test::await(agents().saveJob(std::nullopt, draft));
        ASSERT_EQ(saved.kind, cloudagents::AgentJobSave::Kind::saved);
        // Read after the kind has been asserted, since a save that did not succeed need not carry
        // a job. The copy in the fixture gives the tests the id the peer assigned.
        job = *saved.job;
        // The peer is told to run the job now, so nothing waits for 09:00. The proposal's title
        // later shows as the approval card's summary, and the address inside its detail is what
        // the card's list of hosts is made from.
        ASSERT_TRUE(peer.control(u"agents/run"_qs, {{"uid", account()->state().user->uid.toStdString()},
                                                     {"jobId", job.id.toStdString()},
                                                     {"text", text.toStdString()},
                                                     {"proposal", {{"title", "Book a table"}, {"detail", "At nine at https://table.example/"}}}}));
        // Awaited to its end, because the approvals test reads waitingCount() straight after this
        // helper without waiting for it.
        EXPECT_TRUE(test::await(host().runBackgroundPoll()));
    }
    // Waits for the item to exist and be visible, since pages and dialogs are created some time
    // after the click or property change that opens them. The outcome of the wait is dropped and
    // the pointer carries the answer, so callers assert on it.
    QQuickItem *find(QQuickItem *in, const QString &name) {
        QQuickItem *item = nullptr;
        (void)test::runUntil([&] { return (item = test::findItem(in, name)) && item->isVisible(); });
        return item;
    }
    // Shot once the pane's pages have stopped sliding.
    void shoot(QQuickWindow *window, const QString &name) {
        // Windows without the agents' stack are shot straight away. With it, a picture taken while
        // "busy" is true would show two pages halfway through their slide.
        if (QQuickItem *stack = test::findItem(window->contentItem(), u"agents.stack"_qs))
            EXPECT_TRUE(test::runUntil([&] { return !stack->property("busy").toBool(); }));
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        // Each call leaves two files: the name "editor" gives agents-editor-light.png and
        // agents-editor-dark.png. The short spin after a theme change lets the scene repaint
        // before the window is grabbed.
        for (const char *theme : {"light", "dark"}) {
            root->setAppTheme(QString::fromLatin1(theme));
            test::spinFor(std::chrono::milliseconds(150));
            const QString file = QDir(folder).filePath(u"agents-"_qs + name + u'-' + QLatin1String(theme) + u".png"_qs);
            EXPECT_TRUE(window->grabWindow().save(file)) << file.toStdString();
        }
        // Put back so that the steps after a picture run under the same theme as those before it.
        root->setAppTheme(QStringLiteral("system"));
    }

    // Taken before anything asks GIO for a handler.
    test::TestBrowser &browser = test::TestBrowser::shared();
    // Declared before the root, and members are destroyed in reverse order, so the server is still
    // there while the root that talks to it is taken down.
    test::AccountServerPeer peer;
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;
    std::unique_ptr<QQmlApplicationEngine> engine;
    // Default-constructed until runAJob() fills it in, so job.id means something only after that
    // call.
    cloudagents::AgentJob job;
};

TEST_F(AppRootCloudAgentScreens, TheAlwaysOnAgentsCategoryOpensTheHubAndSavesAJob) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Rebuilt on each call, because the category turns up when the window's model has taken in the
    // server's flag; a list read once could miss it.
    const auto raws = [&] {
        QStringList out;
        for (const QVariant &row : root->mainWindow()->settingsCategoriesList()) out.append(row.toMap().value(u"raw"_qs).toString());
        return out;
    };
    ASSERT_TRUE(test::runUntil([&] { return raws().contains(u"Always-on agents"_qs); }));
    // The guide describes the feature while it is shown.
    bool guide = false;
    for (const QVariant &topic : root->helpScreens()->guideTopics())
        guide = guide || topic.toMap().value(u"title"_qs) == cloudagents::AgentsCopy::guideTitle();
    EXPECT_TRUE(guide);

    engine = std::make_unique<QQmlApplicationEngine>();
    test::loadAppWindow(*engine, *root);
    QQuickItem *panes = test::openSettingsPanes(*engine);
    ASSERT_TRUE(panes);
    // The pane is chosen by the same raw value that was found in the category list above, and not
    // by a translated title.
    panes->setProperty("selected", u"Always-on agents"_qs);
    QQuickItem *hub = find(panes, u"agents.screen"_qs);
    ASSERT_TRUE(hub);
    QQuickItem *add = find(hub, u"agents.add"_qs);
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isEnabled());
    // The settings window is a window of its own below the main one, so pictures and pixel checks
    // have to grab this one.
    auto *settingsWindow = engine->rootObjects().front()->findChild<QQuickWindow *>(u"settings-window"_qs);
    ASSERT_TRUE(settingsWindow);
    shoot(settingsWindow, u"hub-empty"_qs);

    // New job: the editor over the hub, typed into, saved.
    ASSERT_TRUE(QMetaObject::invokeMethod(add, "clicked"));
    QQuickItem *editor = find(panes, u"agents.editor"_qs);
    ASSERT_TRUE(editor);
    // The test types through the model behind the editor's fields, so what Save sends is what the
    // form itself holds.
    auto *form = qvariant_cast<AgentJobEditorModel *>(editor->property("model"));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->title(), u"New job"_qs);
    form->setName(u"Morning news"_qs);
    form->setPrompt(u"Summarise the morning's news"_qs);
    // No day is chosen here on purpose; the stored job is expected to come out with Monday, the
    // form's own default for a weekly schedule.
    form->setWeekly(true);
    QQuickItem *save = find(editor, u"agents.editor.save"_qs);
    ASSERT_TRUE(save);
    // Each tool's switch has its knob beside the words of its label, never over them; a ":"
    // stands between the hour and the minute boxes.
    const QVariantList tools = form->tools();
    ASSERT_EQ(tools.size(), 2);
    for (const QVariant &tool : tools) {
        const QString raw = tool.toMap().value(u"raw"_qs).toString(), title = tool.toMap().value(u"title"_qs).toString();
        QQuickItem *toggle = test::findItem(editor, u"agents.editor.tool."_qs + raw);
        ASSERT_TRUE(toggle) << raw.toStdString();
        auto *knob = toggle->property("indicator").value<QQuickItem *>();
        // The label is looked up by the tool's title, because the words are a separate text item
        // inside the editor and carry no name to search for.
        QQuickItem *label = test::findShownItem(editor, [&](QQuickItem *item) {
            return item->inherits("QQuickText") && item->property("text").toString() == title;
        });
        ASSERT_TRUE(knob && label) << raw.toStdString();
        // Both rectangles must be in scene coordinates to be compared, as the knob and the label
        // have different parents. Touching edges do not count as overlap: a switch from 10 to 50
        // beside words starting at 50 passes.
        const QRectF k = knob->mapRectToScene(QRectF(0, 0, knob->width(), knob->height()));
        const QRectF words = test::paintedTextRect(label);
        EXPECT_FALSE(k.intersects(words)) << raw.toStdString() << ": the switch at " << k.left() << "-" << k.right()
                                          << " covers its label's words at " << words.left() << "-" << words.right();
    }
    QQuickItem *hour = test::findItem(editor, u"agents.editor.hour"_qs);
    QQuickItem *minute = test::findItem(editor, u"agents.editor.minute"_qs);
    ASSERT_TRUE(hour && minute);
    // The gap to search, in scene coordinates. With the hour box ending at 120 and the minute box
    // starting at 132, the colon's painted text has to lie within 120 to 132, so a colon elsewhere
    // in the editor is not taken for it.
    const qreal hourRight = hour->mapToScene(QPointF(hour->width(), 0)).x(), minuteLeft = minute->mapToScene(QPointF(0, 0)).x();
    QQuickItem *colon = test::findShownItem(editor, [&](QQuickItem *item) {
        if (!item->inherits("QQuickText") || item->property("text").toString().trimmed() != u":") return false;
        const QRectF at = test::paintedTextRect(item);
        return at.left() >= hourRight && at.right() <= minuteLeft;
    });
    EXPECT_TRUE(colon) << "nothing stands between the hour (ending at " << hourRight << ") and the minute (from " << minuteLeft << ")";
    shoot(settingsWindow, u"editor"_qs);

    // On the dark page an off switch and the fields' edges stand out (at least 3:1): the track's
    // edge from the page, the knob from its track, each field's edge from the page.
    const QString offTool = tools.front().toMap().value(u"raw"_qs).toString();
    form->setTool(offTool, false);
    root->setAppTheme(u"dark"_qs);
    test::spinFor(std::chrono::milliseconds(150));
    // The colours are read from this stored picture, so the theme can be restored at once, before
    // an assertion below might end the test and leave it dark.
    const QImage dark = settingsWindow->grabWindow();
    root->setAppTheme(u"system"_qs);
    const qreal dpr = dark.devicePixelRatio();
    // The grab is in device pixels while items use logical ones, so points are scaled by the
    // ratio: at 2.0, the scene point (10.5, 20) is read at pixel (21, 40).
    const auto pixel = [&](QQuickItem *item, QPointF at) {
        const QPointF p = item->mapToScene(at);
        return dark.pixelColor(int(std::floor(p.x() * dpr)), int(std::floor(p.y() * dpr)));
    };
    // The top edge, wherever its line falls within a pixel, against the page just above it.
    const auto edgeContrast = [&](QQuickItem *item, qreal x) {
        // A thin line that falls between two pixel rows is blended into both, so three rows are
        // tried and the strongest counts: 1.2, 3.4 and 2.0 give 3.4, which passes. Contrast ratios
        // are at least 1, so starting from 0 cannot hide a result.
        double best = 0;
        for (const qreal y : {-1.0, 0.0, 1.0}) best = std::max(best, test::contrastRatio(pixel(item, {x, y}), pixel(item, {x, -4})));
        return best;
    };
    auto *track = test::findItem(editor, u"agents.editor.tool."_qs + offTool)->property("indicator").value<QQuickItem *>();
    ASSERT_TRUE(track);
    EXPECT_GE(edgeContrast(track, track->width() / 2), 3.0) << "the off switch's track";
    // For a track of 40 by 20 the knob of a switch that is off is sampled at x 10, the centre of
    // the left end, and the bare track at x 32, near the right end, both at half height.
    const qreal knobX = track->height() / 2, insideX = track->width() - track->height() / 2 + 2;
    EXPECT_GE(test::contrastRatio(pixel(track, {knobX, track->height() / 2}), pixel(track, {insideX, track->height() / 2})), 3.0)
        << "the off switch's knob on its track";
    for (const char *name : {"agents.editor.name", "agents.editor.prompt", "agents.editor.zone", "agents.editor.hour",
                             "agents.editor.minute"}) {
        QQuickItem *field = test::findItem(editor, QString::fromLatin1(name));
        ASSERT_TRUE(field) << name;
        EXPECT_GE(edgeContrast(field, field->width() * 3 / 4), 3.0) << name;
    }
    // Clicked last, since a successful save closes the editor that the checks above look at.
    ASSERT_TRUE(QMetaObject::invokeMethod(save, "clicked"));
    ASSERT_TRUE(test::runUntil([&] { return peer.requests(u"POST /v1/agents/jobs"_qs).size() == 1u; }, test::untilTestTimeout()));
    // Saved: the editor closes, and the hub lists the job the peer stored.
    ASSERT_TRUE(test::runUntil([&] { return agents().state().jobs.size() == 1; }, std::chrono::seconds(20)));
    // A copy, so the checks below do not depend on the runtime's state staying as it is.
    const cloudagents::AgentJob stored = agents().state().jobs.front();
    EXPECT_EQ(stored.name, u"Morning news"_qs);
    EXPECT_EQ(stored.schedule.kind, cloudagents::AgentScheduleKind::weekly);
    // The weekday comes from the form's default, as the test switched to weekly without picking a
    // day.
    EXPECT_EQ(stored.schedule.weekday, cloudagents::AgentWeekday::mon);
    EXPECT_TRUE(find(hub, u"agents.job."_qs + stored.id));
    // Gone from the scene and still there but hidden both count as closed.
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(panes, u"agents.editor"_qs) == nullptr || !test::findItem(panes, u"agents.editor"_qs)->isVisible(); }));
    shoot(settingsWindow, u"hub-job"_qs);
}

TEST_F(AppRootCloudAgentScreens, AResultLinkOpensOnlyAfterConfirmation) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The browser is shared between tests, and the launch count below has to start from nothing.
    browser.clear();
    ASSERT_NO_FATAL_FAILURE(runAJob(u"# Today\n\nRead [the docs](https://docs.example/A?b=1) or [this](javascript:alert(1))."_qs));

    // The screens object hands out a new model per call and the test owns it, here and for the
    // results and approvals, so no window is needed to drive them.
    std::unique_ptr<AgentRunsModel> runs(screens().runs(job.id));
    runs->load();
    ASSERT_TRUE(test::runUntil([&] { return runs->loaded() && !runs->rows().isEmpty(); }, std::chrono::seconds(10)));
    const QVariantMap row = runs->rows().front().toMap();
    ASSERT_TRUE(row.value(u"hasResult"_qs).toBool());
    std::unique_ptr<AgentResultModel> result(screens().result(row.value(u"runId"_qs).toString()));
    result->open();
    ASSERT_TRUE(test::runUntil([&] { return result->state() == u"ok"_qs; }, std::chrono::seconds(10)));
    AgentMarkdownModel &text = *result->markdown();
    const QVariantList blocks = text.blocks();
    // The text makes two blocks: the heading at index 0 and the paragraph with the links at index
    // 1.
    ASSERT_EQ(blocks.size(), 2);
    const QString markup = blocks[1].toMap().value(u"markup"_qs).toString();
    // The script address is not made into a link: it stays as words after its label, so the reader
    // sees it but cannot follow it. Of the two links in the text, one is left to carry the app's
    // own link scheme.
    EXPECT_TRUE(markup.contains(u"this (javascript:alert(1)"_qs)) << markup.toStdString();
    ASSERT_EQ(markup.count(u"pellix-agentlink://"_qs), 1);

    // The click shows the host and the address; Cancel gives the browser nothing.
    ASSERT_TRUE(text.activate(1, u"pellix-agentlink://1"_qs));
    EXPECT_EQ(text.pendingHost(), u"docs.example"_qs);
    EXPECT_EQ(text.pendingUrl(), u"https://docs.example/A?b=1"_qs);
    text.cancelPending();
    // Nothing signals that a launch did not happen, so the test lets 1.5 seconds pass in which one
    // would have shown up.
    EXPECT_FALSE(browser.waitForLaunches(1, 1500));
    // Open gives it exactly that address.
    ASSERT_TRUE(text.activate(1, u"pellix-agentlink://1"_qs));
    EXPECT_TRUE(text.openPending());
    ASSERT_TRUE(browser.waitForLaunches(1));
    ASSERT_EQ(browser.launches().size(), 1);
    // Compared as a whole: the capital A in the path and the query have to arrive unchanged, as
    // the browser's single argument.
    EXPECT_EQ(browser.launches().front(), QStringList{u"https://docs.example/A?b=1"_qs});
}

TEST_F(AppRootCloudAgentScreens, DeletingAResultFromThisDeviceReloadsTheRuns) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(runAJob(u"Done"_qs));
    std::unique_ptr<AgentRunsModel> runs(screens().runs(job.id));
    runs->load();
    // False also for an empty list, which keeps front() from being called while the runs are not
    // there yet.
    const auto firstHasResult = [&] {
        const QVariantList rows = runs->rows();
        return !rows.isEmpty() && rows.front().toMap().value(u"hasResult"_qs).toBool();
    };
    ASSERT_TRUE(test::runUntil([&] { return runs->loaded() && firstHasResult(); }, std::chrono::seconds(10)));
    const QString runId = runs->rows().front().toMap().value(u"runId"_qs).toString();
    std::unique_ptr<AgentResultModel> result(screens().result(runId));
    result->open();
    ASSERT_TRUE(test::runUntil([&] { return result->state() == u"ok"_qs; }, std::chrono::seconds(10)));

    // Cancelled, nothing goes; confirmed, the page closes and the runs list shows the run without it.
    result->askDelete();
    EXPECT_TRUE(result->confirmingDelete());
    result->cancelDelete();
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(firstHasResult());
    // Attached before the confirmation because the page asks to close within confirmDelete()
    // itself; the count is read right after it, with no event loop in between.
    QSignalSpy closed(result.get(), &AgentResultModel::closeRequested);
    result->askDelete();
    result->confirmDelete();
    EXPECT_EQ(closed.count(), 1);
    // The test does not call load() again, so the runs model has to learn of the deletion by
    // itself. The run stays as one row and loses just its result.
    ASSERT_TRUE(test::runUntil([&] { return runs->rows().size() == 1 && !firstHasResult(); }, std::chrono::seconds(10)));
    EXPECT_EQ(runs->rows().front().toMap().value(u"runId"_qs).toString(), runId);
    // A new model for the same run has to read the stored state afresh, which shows that the
    // result is gone and not merely hidden by the page that was closed.
    std::unique_ptr<AgentResultModel> again(screens().result(runId));
    again->open();
    EXPECT_TRUE(test::runUntil([&] { return again->state() == u"missing"_qs; }, std::chrono::seconds(10)));
}

TEST_F(AppRootCloudAgentScreens, ApprovingFromTheApprovalsScreenOpensADraftChat) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(runAJob(u"Done"_qs));
    ASSERT_EQ(agents().waitingCount(), 1);
    EXPECT_EQ(screens().hub()->approvalsSubtitle(), u"1 request is waiting"_qs);

    std::unique_ptr<AgentApprovalsModel> approvals(screens().approvals());
    // Called by hand, as this test loads no window that would show the screen.
    approvals->appeared();
    ASSERT_TRUE(test::runUntil([&] {
        const QVariantList cards = approvals->cards();
        return cards.size() == 1 && cards.front().toMap().value(u"state"_qs) == u"ok"_qs;
    }, std::chrono::seconds(10)));
    const QVariantMap card = approvals->cards().front().toMap();
    EXPECT_EQ(card.value(u"summary"_qs), u"Book a table"_qs);
    EXPECT_EQ(card.value(u"hosts"_qs), u"Web addresses in it: table.example"_qs);
    EXPECT_EQ(card.value(u"origin"_qs), u"From your job \"Digest\""_qs);

    approvals->decide(card.value(u"itemId"_qs).toString(), true);
    ASSERT_TRUE(test::runUntil([&] {
        // The decision can move the card to the other tab, so each pass looks through both. The
        // loop leaves the model on whichever tab matched, which is why the tab is set again before
        // the last checks.
        for (int tab : {0, 1}) {
            approvals->setTab(tab);
            for (const QVariant &c : approvals->cards())
                if (c.toMap().value(u"message"_qs) == cloudagents::AgentsCopy::draftReady()) return true;
        }
        return false;
    }, std::chrono::seconds(20)));
    // Built with the product's own function from the job's name and the proposal's title and
    // detail, so the check is about the right three values reaching the chat and not about the
    // wording.
    const QString expected = cloudagents::agentApprovedDraftText(u"Digest"_qs, u"Book a table"_qs, u"At nine at https://table.example/"_qs);
    chatwindow::MacChatView *chat = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (chat = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen())); }));
    ASSERT_TRUE(root->mainWindow()->selectedThread());
    EXPECT_EQ(root->mainWindow()->selectedThread()->title(), u"New Chat"_qs);
    // The draft waits as a pending hand-off until the chat takes it. It then sits in the input
    // field, unsent, for the user to read first.
    chat->handlers()->applyPendingHandOffs();
    EXPECT_EQ(chat->inputText(), expected);
    EXPECT_EQ(agents().waitingCount(), 0);
    // After the decision tab 1 holds the one decided card, marked as approved, while the waiting
    // count has gone to zero.
    approvals->setTab(1);
    ASSERT_EQ(approvals->cards().size(), 1);
    EXPECT_TRUE(approvals->cards().front().toMap().value(u"approved"_qs).toBool());
}

}  // namespace
