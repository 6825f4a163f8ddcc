/*
 * Drives the approval panels and the computer-use indicator as real windows, and checks that a
 * click or a close reaches the code that waits for the answer. The request and batch tests start a
 * controller, launch a coroutine that suspends until somebody answers, and spin the event loop
 * until the panel is visible. They then act on the panel and wait for the optional that the
 * coroutine fills in. The indicator test has no coroutine: it moves the test clock by hand and
 * calls tick() after each change. The tests share a fixture that owns the theme, the QML engine,
 * in-memory defaults and the gate.
 */
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/fieldface.h"
#include "support/testsupport.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "toolapprovalviews/approvalpanels.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Static QML plugins are registered only when something refers to them. Without these two macros
// the linker may drop the plugins, and the engine would not find their modules.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ToolApprovalPlugin)

using namespace pellix;
using namespace pellix::toolapproval;
using namespace pellix::toolapprovalviews;
using namespace std::chrono_literals;

namespace {

// Searches depth first and returns the first match. It walks childItems(), the visual tree, so it
// also finds delegates that are not QObject children of the item they appear in.
QQuickItem *findIn(QQuickItem *item, const QString &name) {
    // A null root gives null, so callers can pass rootObject() unchecked and test the result
    // alone.
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name)) return found;
    return nullptr;
}

// The panels over a real policy, coordinator and gate, shown offscreen; pictures go to the
// test's data folder, or to PELLIX_SHOTS_DIR when that is set.
class PanelsTest : public ::testing::Test {
protected:
    // The members below are already built when this runs, so computerUse holds the same defaults
    // object in which the switch is turned on here.
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(engine);
        defaults->setValue(ComputerUsePolicy::enabledKey, true);
    }
    // The folder is PELLIX_SHOTS_DIR, else PELLIX_DATA_ROOT, else the temp path. A failed ASSERT
    // in here leaves only this helper; the calling test goes on.
    void save(QQuickView *view, const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        // The grab is asynchronous: the image exists only after ready fires, so the loop must spin
        // before it is saved. Holding grab keeps the result alive until then.
        auto grab = view->rootObject()->grabToImage();
        ASSERT_TRUE(grab);
        bool ready = false;
        QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        ASSERT_TRUE(test::runUntil([&] { return ready; }));
        ASSERT_TRUE(grab->image().save(QDir(folder).filePath(name)));
    }
    // Clicks the middle of the item in window coordinates. A 100 by 40 item at (20, 300) is hit at
    // (70, 320).
    static void click(QQuickView *view, QQuickItem *item) {
        ASSERT_TRUE(item);
        QTest::mouseClick(view, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    // Members are destroyed in reverse order, so the gate goes before the activity it points to
    // and the engine goes before the theme. Keep that order when adding members.
    design::PelTheme theme{nullptr, nullptr};
    QQmlEngine engine;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(1'000'000);
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<ComputerUsePolicy> computerUse = std::make_shared<ComputerUsePolicy>(defaults);
    ComputerUseActivity activity;
    ChatToolApprovalGate gate{clock, computerUse, &activity};
};

// A free coroutine: its arguments live in its frame, unlike the captures of a lambda called in place.
QCoro::Task<void> runInto(ToolApprovalPolicy &policy, QString name, QString args, PromptGuard guard, QString answer,
                          std::optional<QString> &out) {
    // The last argument plays the tool: it returns the scripted answer at once, so what holds up
    // the result is the approval. policy and out are references and must outlive the coroutine.
    auto running = policy.run(std::move(name), std::move(args), std::nullopt, nullptr, "Chat",
                              ToolApprovalPolicy::Interaction::interactive, guard,
                              [answer](QString, QString, std::stop_token) -> QCoro::Task<QString> { co_return answer; });
    out = co_await std::move(running);
}

// out stays empty until the whole batch is answered. The map then holds an error text under the
// index of each refused call, so an empty map means that everything may run.
QCoro::Task<void> reviewInto(ChatToolApprovalGate &g, std::vector<ToolReviewCall> calls, std::optional<QMap<int, QString>> &out) {
    out = co_await g.review(std::move(calls), 1'000'000);
}

}  // namespace

TEST_F(PanelsTest, TheRequestPanelShowsTheSheetAndAnswersTheCoordinator) {
    // Ties a tool to its server by the name's prefix. Having a server is what lets the sheet offer
    // the "always allow this server" button and the maintainer label.
    auto policy = std::make_shared<ToolApprovalPolicy>(defaults, [](const QString &name) -> std::optional<ToolServerInfo> {
        if (name.startsWith("GitHub_")) return ToolServerInfo{"SRV-1", "GitHub", QStringLiteral("Community server")};
        return std::nullopt;
    });
    auto coordinator = ToolApprovalCoordinator::install(*policy);
    ToolRequestPanelController panel(coordinator, &engine);
    panel.start();

    const PromptGuard guard{PromptGuard::makeBoundary()};
    // A long body with a right-to-left override near its end: the sheet must keep its width of 420
    // and show the override as an escape instead of obeying it.
    const QString args = QStringLiteral(R"({"title":"Fix the build","body":"Steps:\n1. run\n2. see )") + QString(400, 'x') +
                         QStringLiteral("\u202E\",\"repo\":\"pellix\",\"labels\":[\"bug\"]}");
    std::optional<QString> result;
    auto run = runInto(*policy, "GitHub_create_issue", args, guard, QStringLiteral("{\"ok\":1}"), result);
    ASSERT_TRUE(test::runUntil([&] { return panel.panel() && panel.panel()->isVisible(); }));
    QQuickItem *root = panel.panel()->rootObject();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->width(), 420);
    for (const char *id : {"tool-approval-allow-once", "tool-approval-always-tool", "tool-approval-always-server", "tool-approval-deny",
                           "tool-approval-maintainer-label", "tool-approval-arguments"})
        EXPECT_TRUE(findIn(root, id) && findIn(root, id)->isVisible()) << id;
    EXPECT_TRUE(panel.model().arguments().contains("\\u{202E}"));
    // The policy is a set of bits. TabFocus is 1 and StrongFocus is 11, so a button with either
    // value fails here, because Tab could reach it.
    for (const char *id : {"tool-approval-allow-once", "tool-approval-deny"})
        EXPECT_FALSE(findIn(root, id)->property("focusPolicy").toInt() & Qt::TabFocus) << id << " takes no keyboard focus";
    save(panel.panel(), "tool-approval-sheet.png");

    QTest::keyClick(panel.panel(), Qt::Key_Return);
    QTest::keyClick(panel.panel(), Qt::Key_Space);
    // There is no event to wait for when nothing should happen, so the loop gets 50 ms in which a
    // wrong approval could show up.
    test::spinFor(50ms);
    EXPECT_TRUE(coordinator->current()) << "no key approves";

    click(panel.panel(), findIn(root, "tool-approval-always-server"));
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    // The tool's answer comes back wrapped by the same guard that was passed to the run, not as
    // the bare JSON.
    EXPECT_EQ(*result, guard.wrapToolResult("GitHub_create_issue", "{\"ok\":1}"));
    EXPECT_EQ(policy->alwaysAllowedServers().value("SRV-1"), "GitHub");
    EXPECT_FALSE(panel.panel()->isVisible());

    // Closing the panel while a request is shown answers deny.
    policy->revokeAll();
    // The click above allowed the whole server, so without revokeAll() this run would not ask.
    // result still holds the first answer and must be emptied, or the wait below would end at
    // once.
    result.reset();
    auto second = runInto(*policy, "GitHub_create_issue", "{}", guard, QString(), result);
    ASSERT_TRUE(test::runUntil([&] { return panel.panel()->isVisible(); }));
    panel.panel()->close();
    ASSERT_TRUE(test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, "{\"error\": \"The user declined to run 'GitHub_create_issue'.\"}");
}

TEST_F(PanelsTest, TheBatchPanelFollowsTheGateAndOnlyAClickApproves) {
    gate.setEnabled(true);
    ToolApprovalPanelController panel(&gate, &engine);
    panel.start();
    std::optional<QMap<int, QString>> first, second;
    // The calculator at index 1 needs no approval, which leaves two rows in the panel, numbered 0
    // and 1. The answers keep the indexes of the calls, hence the keys 0 and 2 further down.
    auto a = reviewInto(gate, {{"mac_act", R"({"action":"press","elementId":"send-button","why":"to send the draft"})"},
                               {"mcp_calculator", "{}"},
                               {"mac_open_app", R"({"name":"Files"})"}}, first);
    // Waits behind the first review: the panel shows one batch at a time.
    auto b = reviewInto(gate, {{"mcp_write_file", R"({"path":"notes.txt","content":"hello"})"}}, second);
    ASSERT_TRUE(test::runUntil([&] { return panel.panel() && panel.panel()->isVisible(); }));
    QQuickItem *root = panel.panel()->rootObject();
    EXPECT_EQ(root->width(), 460);
    EXPECT_TRUE(findIn(root, "tool-call-0"));
    EXPECT_TRUE(findIn(root, "tool-call-1"));
    EXPECT_FALSE(findIn(root, "tool-call-2")) << "the calculator needs nobody";
    QQuickItem *reason = findIn(root, "tool-approval-reason");
    ASSERT_TRUE(reason);
    ASSERT_TRUE(test::runUntil([&] { return reason->hasActiveFocus(); })) << "the reason field has the focus";
    save(panel.panel(), "tool-approval-batch.png");

    // The keys go to the window, not to the field, so they end up in the reason only because the
    // field has the focus. The typed words return in the refusal text below.
    for (char ch : std::string("no thanks")) QTest::keyClick(panel.panel(), ch);
    QTest::keyClick(panel.panel(), Qt::Key_Return);
    test::spinFor(50ms);
    EXPECT_FALSE(first) << "Return does not approve";
    click(panel.panel(), findIn(root, "tool-approval-batch-deny"));
    ASSERT_TRUE(test::runUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first->value(0), "{\"error\":\"The user declined this action: no thanks\"}");
    EXPECT_EQ(first->keys(), (QList<int>{0, 2}));

    // The second batch has no mac_ call, and that tells it apart from the first one, which may
    // still be in the model for a moment.
    ASSERT_TRUE(test::runUntil([&] { return panel.model().hasBatch() && !panel.model().includesComputerUse(); }));
    EXPECT_EQ(panel.model().reason(), "");
    click(panel.panel(), findIn(root, "tool-approval-batch-approve"));
    ASSERT_TRUE(test::runUntil([&] { return second.has_value(); }));
    EXPECT_TRUE(second->isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return !panel.panel()->isVisible(); }));

    std::optional<QMap<int, QString>> third;
    auto c = reviewInto(gate, {{"mcp_write_file", "{}"}}, third);
    ASSERT_TRUE(test::runUntil([&] { return panel.panel()->isVisible(); }));
    // Closing counts as a refusal with a fixed reason, so the review ends instead of waiting
    // forever.
    panel.panel()->close();
    ASSERT_TRUE(test::runUntil([&] { return third.has_value(); }));
    EXPECT_EQ(third->value(0), "{\"error\":\"The user declined this action: Closed without approving.\"}");
}

// In the dark the reason field is dark too, and what is typed into it reads.
TEST_F(PanelsTest, InTheDarkTheBatchPanelsReasonFieldIsDarkAndReads) {
    theme.setColorSchemeSetting(QStringLiteral("dark"));
    gate.setEnabled(true);
    ToolApprovalPanelController panel(&gate, &engine);
    panel.start();
    std::optional<QMap<int, QString>> answer;
    auto review = reviewInto(gate, {{"mcp_write_file", R"({"path":"notes.txt","content":"hello"})"}}, answer);
    ASSERT_TRUE(test::runUntil([&] { return panel.panel() && panel.panel()->isVisible(); }));
    QQuickItem *reason = findIn(panel.panel()->rootObject(), "tool-approval-reason");
    ASSERT_TRUE(reason);
    reason->setProperty("text", QStringLiteral("not now"));
    test::spinFor(50ms);
    // Grabs the whole window, so the field's rectangle has to be mapped to scene coordinates
    // before it is measured.
    const QImage shot = panel.panel()->grabWindow();
    const auto face = test::fieldFace(shot, reason->mapRectToScene(QRectF(0, 0, reason->width(), reason->height())));
    // Greys run from 0 (black) to 255 (white). A face of 30 with ink 170 greys away passes; a
    // light face of 240 fails.
    EXPECT_LT(face.face, 100) << "a face of grey " << face.face;
    EXPECT_GT(face.ink, 90) << "text only " << face.ink << " greys off the face";
    // The coroutine holds a reference to answer, so the review is brought to its end before the
    // locals go away.
    panel.panel()->close();
    ASSERT_TRUE(test::runUntil([&] { return answer.has_value(); }));
}

TEST_F(PanelsTest, TheIndicatorShowsWhileComputerUseIsActiveAndStopFiresTheKillSwitch) {
    int fired = 0;
    // The callback is what the stop button runs: it refuses pending reviews, ends the activity and
    // marks the policy as killed.
    ComputerUseIndicatorController indicator(clock, computerUse, &activity, &gate, [&] {
        ++fired;
        gate.cancelAll(QStringLiteral("Stopped by the kill switch (\u2325\u2318.)."));
        activity.stop();
        computerUse->kill();
    }, &engine);
    // Ticks are made by hand, so visibility depends on the test clock and not on real time. No
    // panel exists until the first tick that finds some activity.
    indicator.tick();
    EXPECT_FALSE(indicator.panel()) << "nothing happened yet";
    activity.touch(clock->nowMs());
    indicator.tick();
    ASSERT_TRUE(indicator.panel());
    ASSERT_TRUE(test::runUntil([&] { return indicator.panel()->isVisible(); }));
    QQuickItem *root = indicator.panel()->rootObject();
    save(indicator.panel(), "computer-use-indicator.png");

    // The last touch is now 21 s old, one second past the limit, so the next tick hides the panel.
    // Another touch brings it back.
    clock->advance(21s);
    indicator.tick();
    EXPECT_FALSE(indicator.panel()->isVisible()) << "more than 20 s without activity";
    activity.touch(clock->nowMs());
    indicator.tick();
    ASSERT_TRUE(indicator.panel()->isVisible());
    click(indicator.panel(), findIn(root, "computer-use-stop"));
    ASSERT_TRUE(test::runUntil([&] { return fired == 1; }));
    indicator.tick();
    EXPECT_FALSE(indicator.panel()->isVisible());
    EXPECT_TRUE(computerUse->isKilled());
}
