// Against a real accessibility bus and a real Qt application on a private X server.
#include "computeruse/computerusetools.h"
#include "computeruse/macaccessibility.h"
#include "computeruse/x11desktop.h"

#include "desktopsession.h"
#include "support/testsupport.h"

#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix::computeruse;
using pellix::toolapproval::ComputerUsePolicy;
using namespace std::chrono_literals;

namespace {

const QString appProgram = QStringLiteral(PELLIX_ACCESSIBLE_APP);

// One desktop for the whole process: the accessibility library keeps the bus it first reached.
class LiveDesktop : public ::testing::Environment {
public:
    // The session comes first because it sets the environment that the accessibility calls and the
    // program rely on. If it fails, app and desktop stay null and nothing is reported here; the
    // fixture skips its tests instead.
    void SetUp() override {
        session = new pellix::test::DesktopSession;
        if (!session->ok()) return;
        MacAccessibility::requestTrust();
        // Ownership passes to the static pointer until TearDown deletes it. A failed start leaves
        // null, which the fixture's SetUp turns into a failure.
        app = session->startApp(appProgram).release();
        desktop = X11Desktop::connect(session->display());
    }
    // The program and this reference to the X connection go before the session, whose destructor
    // stops the X server they use.
    void TearDown() override {
        if (app) {
            app->process->kill();
            app->process->waitForFinished();
        }
        delete app;
        desktop.reset();
        delete session;
    }
    static inline pellix::test::DesktopSession *session = nullptr;
    static inline pellix::test::DesktopSession::App *app = nullptr;
    static inline std::shared_ptr<X11Desktop> desktop;
};
// Registered during static initialization, so it is in place before the tests run without a main
// of its own. GoogleTest takes ownership of the environment object and deletes it.
const auto *const liveDesktop = ::testing::AddGlobalTestEnvironment(new LiveDesktop);

// Gives each test a fresh MacAccessibility and a first snapshot of the shared program. The program
// itself is not restarted, so field contents and printed lines carry over from one test to the
// next. The helpers work on snap: a test that takes another snapshot must store it there before
// using them again.
class LiveAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session->ok()) GTEST_SKIP() << "no desktop session: " << session->error().toStdString();
        ASSERT_TRUE(app && desktop);
        // An earlier test may have left another window active, and actions are refused when the
        // observed app is no longer in front.
        desktop->setActiveWindow(app->window);
        // The callback reads the flag when it is called, so a test can raise it after this object
        // is built.
        ax = std::make_unique<MacAccessibility>(desktop, [this] { return stopTyping; });
        // The bridge registers the application a moment after its window shows.
        ASSERT_TRUE(pellix::test::runUntil([&] {
            snap = ax->snapshot();
            return snap && find("Press me");
        }, 15s)) << (snap ? snap->compactText().toStdString() : "no snapshot");
    }

    // Returns the first node with that label, narrowed by role if one is given. The pointer goes
    // into snap and is invalid once snap is replaced.
    const AXNode *find(const char *label, const char *role = nullptr) const {
        for (const AXNode &n : snap->nodes)
            if (n.label == QString::fromUtf8(label) && (!role || n.role == QLatin1String(role))) return &n;
        return nullptr;
    }
    // Returns a copy of the id, which outlives a change of snap, unlike the pointer from find.
    QString idOf(const char *label, const char *role = nullptr) const {
        const AXNode *n = find(label, role);
        return n ? n->id : QString();
    }
    ActResult<QString> act(const QString &id, const char *action, std::optional<QString> value = std::nullopt) {
        return pellix::test::await(ax->act(snap->snapshotId, id, QString::fromUtf8(action), std::move(value)));
    }

    // References to the static pointers, so the tests see what the environment set up without
    // naming LiveDesktop each time.
    pellix::test::DesktopSession *&session = LiveDesktop::session;
    pellix::test::DesktopSession::App *&app = LiveDesktop::app;
    std::shared_ptr<X11Desktop> &desktop = LiveDesktop::desktop;
    std::shared_ptr<MacAccessibility> ax;
    std::optional<AXSnapshot> snap;
    bool stopTyping = false;
};

}  // namespace

TEST_F(LiveAccessibility, TheSnapshotListsTheControls) {
    EXPECT_TRUE(MacAccessibility::isTrusted());
    const QString text = snap->compactText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("app: Pellix Test App"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("window: Test window\n"))) << text.toStdString();
    // Each text stops at the "@", since what follows depends on the layout.
    for (const char *line : {"AXButton \"Press me\" @", "AXButton \"Unavailable\" @", "AXTextField \"Name\" @",
                             "AXSecureTextField \"Secret\" @", "AXList \"Items\" @"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    // The pattern cannot cross a newline, so the "(disabled)" mark has to be on this button's own
    // line.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("AXButton \"Unavailable\" @[^\\n]* \\(disabled\\)"))));
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2"))) << "a password never reaches the outline";
    EXPECT_EQ(snap->nodes.front().role, QStringLiteral("AXApplication"));
    EXPECT_EQ(ax->role(idOf("Secret")), QStringLiteral("AXSecureTextField"));
}

TEST_F(LiveAccessibility, PressSetValueTypeAndScrollActOnTheApplication) {
    const auto pressed = act(idOf("Press me"), "press");
    ASSERT_TRUE(pressed) << pressed.error().description.toStdString();
    EXPECT_EQ(*pressed, QStringLiteral("pressed ") + idOf("Press me"));
    // The returned text is only the caller's view; the line printed by the program proves that the
    // press arrived.
    EXPECT_TRUE(app->waitForLine(QStringLiteral("pressed")));

    const auto set = act(idOf("Name"), "setValue", QStringLiteral("hello"));
    ASSERT_TRUE(set) << set.error().description.toStdString();
    EXPECT_EQ(*set, QStringLiteral("set ") + idOf("Name") + QStringLiteral(" to \"hello\""));
    EXPECT_TRUE(app->waitForLine(QStringLiteral("name=hello")));
    const auto count = act(idOf("Count"), "setValue", QStringLiteral("42"));
    ASSERT_TRUE(count) << count.error().description.toStdString();
    EXPECT_TRUE(app->waitForLine(QStringLiteral("count=42")));

    const auto typed = act(idOf("Name"), "type", QStringLiteral(" wörld"));
    ASSERT_TRUE(typed) << typed.error().description.toStdString();
    // A space and five letters make six: the count is in characters, where the "ö" is one, not in
    // UTF-8 bytes.
    EXPECT_EQ(*typed, QStringLiteral("typed 6 characters into ") + idOf("Name"));
    // Typing adds to the "hello" set above instead of replacing it, which is how it differs from
    // setValue.
    EXPECT_TRUE(app->waitForLine(QStringLiteral("name=hello wörld"))) << app->lines.join(u'|').toStdString();

    const auto scrolled = act(idOf("Items"), "scroll", QStringLiteral("5"));
    ASSERT_TRUE(scrolled) << scrolled.error().description.toStdString();
    EXPECT_EQ(*scrolled, QStringLiteral("scrolled ") + idOf("Items") + QStringLiteral(" by 5"));
    // Only the prefix is checked, so the test does not depend on the position the list ends up at.
    EXPECT_TRUE(app->waitForPrefix(QStringLiteral("scrolled=")));
}

TEST_F(LiveAccessibility, TypingNeverGoesIntoAPasswordFieldAndStopsAtTheKillSwitch) {
    const auto secret = act(idOf("Secret"), "type", QStringLiteral("x"));
    ASSERT_FALSE(secret);
    // The two refusals differ in kind: a password field is unsupported for typing, while typing
    // halted by the switch has failed.
    EXPECT_EQ(secret.error().kind, ActError::Kind::unsupported);
    stopTyping = true;
    const auto stopped = act(idOf("Name"), "type", QStringLiteral("zzz"));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ActError::Kind::failed);
}

TEST_F(LiveAccessibility, StaleSnapshotsUnknownElementsAndAnotherAppInFront) {
    const QString press = idOf("Press me");
    const QString oldId = snap->snapshotId;
    // Taking a new snapshot is enough to make the old id stale, even though nothing on the screen
    // has changed.
    const auto again = ax->snapshot();
    ASSERT_TRUE(again);
    auto stale = pellix::test::await(ax->act(oldId, press, QStringLiteral("press"), std::nullopt));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, ActError::Kind::staleSnapshot);
    // act sends the id stored in snap, so without this the next calls would be refused as stale
    // before their own errors could show.
    snap = again;
    EXPECT_EQ(act(QStringLiteral("n9999"), "press").error().description,
              QStringLiteral("No element n9999 in the current snapshot. Observe the screen again."));
    EXPECT_EQ(act(press, "wiggle").error().kind, ActError::Kind::unsupported);

    // A second application's window opens over the first, at the same place.
    auto other = session->startApp(appProgram, {QStringLiteral("Other App")});
    ASSERT_TRUE(other);
    // Both windows come from the same program, so the pid tells which one is on top. Clicking
    // before the second window is there would reach the first one.
    ASSERT_TRUE(pellix::test::runUntil([&] {
        const auto w = desktop->windowAt(240, 100);
        return w && w->pid == other->process->processId();
    }, 10s));
    // The first app is still the active one here, so the refusal comes from the covering window
    // alone. Activating the other window below brings out the frontmost-app refusal instead.
    const auto covered = act(press, "click");
    ASSERT_FALSE(covered);
    EXPECT_EQ(covered.error().description, QStringLiteral("Another window covers that point. Observe the screen again."));

    desktop->setActiveWindow(other->window);
    const auto changed = act(press, "press");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().description,
              QStringLiteral("The frontmost app is now Other App, not the one observed. Observe again."));
    // Takes the second window away so that later tests find the first one uncovered.
    other->process->kill();
    other->process->waitForFinished();
}

TEST_F(LiveAccessibility, SelectsAMenuItemByItsTitlePath) {
    const auto selected = ax->selectMenuItem({QStringLiteral("file"), QStringLiteral("Save As...")});
    ASSERT_TRUE(selected) << selected.error().description.toStdString();
    EXPECT_EQ(*selected, QStringLiteral("selected file \u203A Save As..."));
    EXPECT_TRUE(app->waitForLine(QStringLiteral("menu save-as")));
    // Levels count from 0, so a first title that is not found is reported at level 0.
    EXPECT_EQ(ax->selectMenuItem({QStringLiteral("Edit")}).error().description,
              QStringLiteral("No menu item \"Edit\" at level 0."));
}

namespace {

// Puts ComputerUseTools on top of the live program, with the policy, the trust answer and the
// image description under the test's control.
class LiveComputerUseTools : public LiveAccessibility {
protected:
    void SetUp() override {
        LiveAccessibility::SetUp();
        // A skip or a failed ASSERT in the base only returns from the base function. Without this
        // check the set-up would go on with no usable ax.
        if (IsSkipped() || HasFatalFailure()) return;
        policy->setEnabled(true);
        ComputerUseTools::Config config;
        config.isTrusted = [this] { return trusted; };
        // Stands in for an image reader: it keeps the decoded picture in described for the test to
        // inspect and answers with a fixed text.
        config.describeImage = [this](QString base64) -> QCoro::Task<QString> {
            described = QByteArray::fromBase64(base64.toLatin1());
            co_return QStringLiteral("{\"text\":\"Press me\"}");
        };
        tools = std::make_unique<ComputerUseTools>(policy, ax, config);
    }
    // Runs a tool and parses its reply. A reply that is not a JSON object is recorded as a failure
    // and replaced by an empty object, so that lookups with a default still work in the caller.
    pellix::text::Json run(const QString &name, const char *arguments) {
        const QString text = pellix::test::await(tools->execute(name, QString::fromUtf8(arguments)));
        auto json = pellix::text::parseJson(text.toUtf8());
        EXPECT_TRUE(json && json->is_object()) << text.toStdString();
        return json.value_or(pellix::text::Json::object());
    }
    static QString error(const pellix::text::Json &j) { return j.value("error", QString()); }

    // Declared before policy, which is built from it: members are initialized in the order of
    // declaration.
    std::shared_ptr<pellix::platform::InMemoryDefaults> defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    std::shared_ptr<ComputerUsePolicy> policy = std::make_shared<ComputerUsePolicy>(defaults);
    std::unique_ptr<ComputerUseTools> tools;
    bool trusted = true;
    QByteArray described;
};

}  // namespace

TEST_F(LiveComputerUseTools, RefusalsBeforeAnythingIsTouched) {
    // Arguments that are not JSON are treated like missing ones, so the complaint is about the
    // first thing needed, the snapshotId.
    EXPECT_EQ(error(run(QStringLiteral("mac_act"), "not json")),
              QStringLiteral("mac_act needs the snapshotId from mac_observe_screen."));
    // No snapshotId is given here either, yet the complaint is about the path: choosing a menu
    // item does not ask for a snapshot.
    EXPECT_EQ(error(run(QStringLiteral("mac_act"), R"({"action":"selectMenuItem","menuPath":[]})")),
              QStringLiteral("selectMenuItem needs menuPath."));
    EXPECT_EQ(error(run(QStringLiteral("mac_wave"), "{}")), QStringLiteral("Unknown tool mac_wave"));
    trusted = false;
    EXPECT_EQ(error(run(QStringLiteral("mac_observe_screen"), "{}")), MacAccessibility::notTrustedText);
    EXPECT_FALSE(tools->isAvailable());
    // Trust is still off at this point and mac_wave is no known tool, yet the answer is about the
    // setting. The policy is therefore checked before both.
    policy->setEnabled(false);
    for (const char *name : {"mac_observe_screen", "mac_act", "mac_wave"})
        EXPECT_EQ(error(run(QString::fromUtf8(name), "{}")), QStringLiteral("Computer Use is turned off in Settings."));
    EXPECT_EQ(policy->actionsUsed(), 0);
}

TEST_F(LiveComputerUseTools, ObserveThenActCountsOnlyActions) {
    EXPECT_TRUE(tools->isAvailable());
    // The string "true" is not the boolean true, so no screenshot is taken. The call further down
    // passes a real boolean and gets one.
    auto observed = run(QStringLiteral("mac_observe_screen"), R"({"screenshot":"true"})");
    const QString text = observed.value("snapshot", QString());
    EXPECT_TRUE(text.contains(QStringLiteral("AXButton \"Press me\""))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("screenshot:")));
    // The default of -1 keeps a missing field from passing as a count of 0.
    EXPECT_EQ(observed.value("actionsUsed", -1), 0);
    EXPECT_EQ(observed.value("actionBudget", -1), 40);
    // Cuts out the rest of the line after "snapshot: ", so "snapshot: s7" followed by a newline
    // gives "s7".
    const QString snapshotId = text.section(QStringLiteral("snapshot: "), 1).section(u'\n', 0, 0);
    // The tool took its own snapshot through ax, which made the one from SetUp stale. The helpers
    // need the latest.
    snap = ax->lastSnapshot();
    const QString press = idOf("Press me");
    const QString args = QStringLiteral(R"({"action":"press","elementId":"%1","snapshotId":"%2","why":"To test."})").arg(press, snapshotId);
    // The description is meant for reading: the role loses its "AX" prefix, the label replaces the
    // id, and the reason follows on a second line.
    EXPECT_EQ(tools->describe(QStringLiteral("mac_act"), args), QStringLiteral("press Button \"Press me\" in Pellix Test App\nTo test."));
    EXPECT_EQ(tools->targetBundleId(QStringLiteral("mac_act"), args), snap->bundleId);

    const auto acted = run(QStringLiteral("mac_act"), args.toUtf8().constData());
    EXPECT_EQ(acted.value("result", QString()), QStringLiteral("pressed ") + press);
    EXPECT_EQ(acted.value("actionsUsed", -1), 1);
    EXPECT_EQ(acted.value("next", QString()), QStringLiteral("Call mac_observe_screen to see the effect."));
    const auto withShot = run(QStringLiteral("mac_observe_screen"), R"({"screenshot":true})");
    // Still 1 after the press: looking at the screen does not use up the budget.
    EXPECT_EQ(withShot.value("actionsUsed", -1), 1);
    EXPECT_TRUE(withShot.value("snapshot", QString()).endsWith(QStringLiteral("\nscreenshot: {\"text\":\"Press me\"}\n")));
    // The private display is 1,280 wide: captured at full size, as JPEG.
    const QImage shot = QImage::fromData(described, "JPEG");
    EXPECT_EQ(shot.size(), QSize(1280, 800));

    // A refusal is not counted.
    policy->setMaxActionsPerRun(1);
    // A current id, so that the refusal can only be due to the budget and not to a stale snapshot.
    const QString fresh = ax->lastSnapshot()->snapshotId;
    EXPECT_EQ(error(run(QStringLiteral("mac_act"),
                        QStringLiteral(R"({"action":"press","elementId":"%1","snapshotId":"%2"})").arg(press, fresh).toUtf8().constData())),
              QStringLiteral("The action budget for this run (1) is used up."));
    EXPECT_EQ(policy->actionsUsed(), 1);
}

TEST_F(LiveComputerUseTools, ThePolicyKeepsTypingOutOfPasswordFields) {
    // Called only for its effect: it takes the snapshot that the next line picks up.
    run(QStringLiteral("mac_observe_screen"), "{}");
    snap = ax->lastSnapshot();
    const auto refused = run(QStringLiteral("mac_act"), QStringLiteral(R"({"action":"type","value":"x","elementId":"%1","snapshotId":"%2"})")
                                                            .arg(idOf("Secret"), snap->snapshotId).toUtf8().constData());
    EXPECT_EQ(error(refused), QStringLiteral("That is a secure (password) field. Pellix never types into secure fields."));
    // An element that is not in the snapshot has no role or label to show, so its id stands in.
    EXPECT_EQ(tools->describe(QStringLiteral("mac_act"), R"({"action":"press","elementId":"n999"})"), QStringLiteral("press n999"));
    // For a menu action the path is shown and the elementId is ignored, even though one is given.
    EXPECT_EQ(tools->describe(QStringLiteral("mac_act"), R"({"action":"selectMenuItem","elementId":"n1","menuPath":["File","Save"]})"),
              QStringLiteral("selectMenuItem menu File \u203A Save"));
}

// A plain TEST, as the definitions are static and need neither the fixture nor a working desktop
// session.
TEST(ComputerUseToolDefinitions, FourToolsInOrder) {
    const auto defs = ComputerUseTools::definitions();
    ASSERT_EQ(defs.size(), 4u);
    QStringList names;
    for (const auto &d : defs) names << d.function.name;
    EXPECT_EQ(names, (QStringList{"mac_observe_screen", "mac_act", "mac_open_app", "mac_run_shortcut"}));
    EXPECT_EQ((*defs[1].function.parameters)["required"], (pellix::llm::AnyValue{"action", "why"}));
    EXPECT_FALSE(defs[0].function.parameters->contains("required"));
    // Described as they work on this desktop: no other system's apps, ids or keys.
    const QRegularExpression otherSystem(QStringLiteral("\\b(Mac|macOS|Apple|Finder|Numbers)\\b|com\\.apple|\u2318|\u2325"));
    for (const auto &d : defs) {
        // The parameter schema is searched along with the description, since it too is part of
        // what the tool definition says.
        const QString told = d.function.description.value_or(QString()) + QString::fromStdString(d.function.parameters->dump());
        EXPECT_FALSE(otherSystem.match(told).hasMatch()) << told.toStdString();
    }
}
