// Against a real accessibility bus and a real Qt application on a private X server.
#include "computeruse/macaccessibility.h"
#include "computeruse/x11desktop.h"

#include "desktopsession.h"
#include "support/testsupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix::computeruse;
using namespace std::chrono_literals;

namespace {

const QString appProgram = QStringLiteral(PELLIX_ACCESSIBLE_APP);

class LiveAccessibility : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session = new pellix::test::DesktopSession;
        if (!session->ok()) return;
        MacAccessibility::requestTrust();
        app = session->startApp(appProgram).release();
        desktop = X11Desktop::connect(session->display());
    }
    static void TearDownTestSuite() {
        if (app) {
            app->process->kill();
            app->process->waitForFinished();
        }
        delete app;
        desktop.reset();
        delete session;
    }
    void SetUp() override {
        if (!session->ok()) GTEST_SKIP() << "no desktop session: " << session->error().toStdString();
        ASSERT_TRUE(app && desktop);
        desktop->setActiveWindow(app->window);
        ax = std::make_unique<MacAccessibility>(desktop, [this] { return stopTyping; });
        // The bridge registers the application a moment after its window shows.
        ASSERT_TRUE(pellix::test::runUntil([&] {
            snap = ax->snapshot();
            return snap && find("Press me");
        }, 15s)) << (snap ? snap->compactText().toStdString() : "no snapshot");
    }

    const AXNode *find(const char *label, const char *role = nullptr) const {
        for (const AXNode &n : snap->nodes)
            if (n.label == QString::fromUtf8(label) && (!role || n.role == QLatin1String(role))) return &n;
        return nullptr;
    }
    QString idOf(const char *label, const char *role = nullptr) const {
        const AXNode *n = find(label, role);
        return n ? n->id : QString();
    }
    ActResult<QString> act(const QString &id, const char *action, std::optional<QString> value = std::nullopt) {
        return pellix::test::await(ax->act(snap->snapshotId, id, QString::fromUtf8(action), std::move(value)));
    }

    static inline pellix::test::DesktopSession *session = nullptr;
    static inline pellix::test::DesktopSession::App *app = nullptr;
    static inline std::shared_ptr<X11Desktop> desktop;
    std::unique_ptr<MacAccessibility> ax;
    std::optional<AXSnapshot> snap;
    bool stopTyping = false;
};

}  // namespace

TEST_F(LiveAccessibility, TheSnapshotListsTheControls) {
    EXPECT_TRUE(MacAccessibility::isTrusted());
    const QString text = snap->compactText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("app: Pellix Test App"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("window: Test window\n"))) << text.toStdString();
    for (const char *line : {"AXButton \"Press me\" @", "AXButton \"Unavailable\" @", "AXTextField \"Name\" @",
                             "AXSecureTextField \"Secret\" @", "AXList \"Items\" @"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("AXButton \"Unavailable\" @[^\\n]* \\(disabled\\)"))));
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2"))) << "a password never reaches the outline";
    EXPECT_EQ(snap->nodes.front().role, QStringLiteral("AXApplication"));
    EXPECT_EQ(ax->role(idOf("Secret")), QStringLiteral("AXSecureTextField"));
}

TEST_F(LiveAccessibility, PressSetValueTypeAndScrollActOnTheApplication) {
    const auto pressed = act(idOf("Press me"), "press");
    ASSERT_TRUE(pressed) << pressed.error().description.toStdString();
    EXPECT_EQ(*pressed, QStringLiteral("pressed ") + idOf("Press me"));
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
    EXPECT_EQ(*typed, QStringLiteral("typed 6 characters into ") + idOf("Name"));
    EXPECT_TRUE(app->waitForLine(QStringLiteral("name=hello wörld"))) << app->lines.join(u'|').toStdString();

    const auto scrolled = act(idOf("Items"), "scroll", QStringLiteral("5"));
    ASSERT_TRUE(scrolled) << scrolled.error().description.toStdString();
    EXPECT_EQ(*scrolled, QStringLiteral("scrolled ") + idOf("Items") + QStringLiteral(" by 5"));
    EXPECT_TRUE(app->waitForPrefix(QStringLiteral("scrolled=")));
}

TEST_F(LiveAccessibility, TypingNeverGoesIntoAPasswordFieldAndStopsAtTheKillSwitch) {
    const auto secret = act(idOf("Secret"), "type", QStringLiteral("x"));
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().kind, ActError::Kind::unsupported);
    stopTyping = true;
    const auto stopped = act(idOf("Name"), "type", QStringLiteral("zzz"));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ActError::Kind::failed);
}

TEST_F(LiveAccessibility, StaleSnapshotsUnknownElementsAndAnotherAppInFront) {
    const QString press = idOf("Press me");
    const QString oldId = snap->snapshotId;
    const auto again = ax->snapshot();
    ASSERT_TRUE(again);
    auto stale = pellix::test::await(ax->act(oldId, press, QStringLiteral("press"), std::nullopt));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, ActError::Kind::staleSnapshot);
    snap = again;
    EXPECT_EQ(act(QStringLiteral("n9999"), "press").error().description,
              QStringLiteral("No element n9999 in the current snapshot. Observe the screen again."));
    EXPECT_EQ(act(press, "wiggle").error().kind, ActError::Kind::unsupported);

    // A second application's window opens over the first, at the same place.
    auto other = session->startApp(appProgram, {QStringLiteral("Other App")});
    ASSERT_TRUE(other);
    ASSERT_TRUE(pellix::test::runUntil([&] {
        const auto w = desktop->windowAt(240, 100);
        return w && w->pid == other->process->processId();
    }, 10s));
    const auto covered = act(press, "click");
    ASSERT_FALSE(covered);
    EXPECT_EQ(covered.error().description, QStringLiteral("Another window covers that point. Observe the screen again."));

    desktop->setActiveWindow(other->window);
    const auto changed = act(press, "press");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().description,
              QStringLiteral("The frontmost app is now Other App, not the one observed. Observe again."));
    other->process->kill();
    other->process->waitForFinished();
}

TEST_F(LiveAccessibility, SelectsAMenuItemByItsTitlePath) {
    const auto selected = ax->selectMenuItem({QStringLiteral("file"), QStringLiteral("Save As...")});
    ASSERT_TRUE(selected) << selected.error().description.toStdString();
    EXPECT_EQ(*selected, QStringLiteral("selected file \u203A Save As..."));
    EXPECT_TRUE(app->waitForLine(QStringLiteral("menu save-as")));
    EXPECT_EQ(ax->selectMenuItem({QStringLiteral("Edit")}).error().description,
              QStringLiteral("No menu item \"Edit\" at level 0."));
}
