#include "Pellix_Mac/desktopintegration/computerusekillswitch.h"
#include "Pellix_Mac/desktopintegration/globalhotkeys.h"

#include "computeruse/desktopsession.h"
#include "support/testsupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace pellix::desktop;
using namespace std::chrono_literals;

namespace {

// The hot-key log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (QLatin1String(context.category) == QLatin1String("pellix.hotkeys")) lines() << message;
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList &lines() {
        static QStringList l;
        return l;
    }

private:
    QtMessageHandler m_previous;
};

struct RecordingSystem : GlobalHotKeys::System {
    std::vector<std::pair<quint32, quint32>> *grabs;
    int status = 0;
    int grab(quint32 keyCode, quint32 modifiers) override {
        grabs->push_back({keyCode, modifiers});
        return status;
    }
};

}  // namespace

TEST(HotKeys, TheFirstCombinationStaysAndTheLatestActionRuns) {
    HotKeyRouter router;
    std::vector<std::pair<quint32, quint32>> grabs;
    auto system = std::make_unique<RecordingSystem>();
    system->grabs = &grabs;
    GlobalHotKeys keys(router, std::move(system));
    int first = 0, second = 0;
    EXPECT_EQ(keys.registerHotKey(HotKeyID::killSwitch, 47, 2304, [&] { ++first; }), 0);
    EXPECT_EQ(keys.registerHotKey(HotKeyID::killSwitch, 49, 768, [&] { ++second; }), 0);
    EXPECT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0], (std::pair<quint32, quint32>{47, 2304}));
    EXPECT_EQ(keys.handle(HotKeyEvent{GlobalHotKeys::signature, 2}), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(HotKeys, AFailedGrabIsTriedAgainOnTheNextRegistration) {
    HotKeyRouter router;
    std::vector<std::pair<quint32, quint32>> grabs;
    auto system = std::make_unique<RecordingSystem>();
    system->grabs = &grabs;
    system->status = 10;
    RecordingSystem *raw = system.get();
    GlobalHotKeys keys(router, std::move(system));
    int fired = 0;
    EXPECT_EQ(keys.registerHotKey(HotKeyID::askPanel, 49, 768, [&] { ++fired; }), 10);
    EXPECT_FALSE(keys.isRegistered(HotKeyID::askPanel));
    // The action is in the table all the same.
    EXPECT_EQ(keys.handle(HotKeyEvent{GlobalHotKeys::signature, 1}), 0);
    raw->status = 0;
    EXPECT_EQ(keys.registerHotKey(HotKeyID::askPanel, 49, 768, [&] { ++fired; }), 0);
    EXPECT_EQ(grabs.size(), 2u);
    EXPECT_TRUE(keys.isRegistered(HotKeyID::askPanel));
    EXPECT_EQ(fired, 1);
}

TEST(HotKeys, EventsWithoutAnOwnerAreNotHandled) {
    HotKeyRouter router;
    GlobalHotKeys keys(router, std::unique_ptr<GlobalHotKeys::System>());
    LogCapture log;
    EXPECT_EQ(keys.handle(HotKeyEvent{GlobalHotKeys::signature, 3}), GlobalHotKeys::eventNotHandled);
    EXPECT_EQ(LogCapture::lines(), QStringList{QStringLiteral("hot key id 3 has no owner; reported as not handled")});
    EXPECT_EQ(keys.handle(HotKeyEvent{0x41424344, 1}), GlobalHotKeys::eventNotHandled);
    EXPECT_EQ(keys.handle(std::nullopt), GlobalHotKeys::eventNotHandled);
    EXPECT_EQ(LogCapture::lines().size(), 1);
    EXPECT_EQ(keys.registerHotKey(HotKeyID::askPanel, 49, 768, [] {}), GlobalHotKeys::noDisplay);
}

TEST(HotKeys, ADispatchFromAnotherThreadRunsTheActionLaterOnTheMainThread) {
    HotKeyRouter router;
    QThread *ranOn = nullptr;
    std::atomic<bool> ran = false;
    router.setAction(2, [&] {
        ranOn = QThread::currentThread();
        ran = true;
    });
    bool answered = false, ranBeforeAnswer = true;
    std::thread([&] {
        answered = router.dispatch(2);
        ranBeforeAnswer = ran;
    }).join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(ranBeforeAnswer);
    ASSERT_TRUE(test::runUntil([&] { return ran.load(); }));
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(HotKeys, AnActionMayRegisterHotKeys) {
    HotKeyRouter router;
    GlobalHotKeys keys(router, std::unique_ptr<GlobalHotKeys::System>());
    bool inner = false;
    keys.registerHotKey(HotKeyID::askPanel, 49, 768, [&] { keys.registerHotKey(HotKeyID::killSwitch, 47, 2304, [&] { inner = true; }); });
    EXPECT_TRUE(router.dispatch(1));
    EXPECT_TRUE(router.dispatch(2));
    EXPECT_TRUE(inner);
}

TEST(HotKeys, KeysPressedThroughXTestReachTheRouter) {
    test::DesktopSession session(test::DesktopSession::Bus::none);
    if (!session.ok()) GTEST_SKIP() << session.error().toStdString();
    HotKeyRouter router;
    GlobalHotKeys keys(router, session.display());
    ASSERT_TRUE(keys.hasDisplay());
    int kills = 0, panels = 0;
    ASSERT_EQ(keys.registerHotKey(HotKeyID::killSwitch, 47, 2304, [&] { ++kills; }), 0);
    ASSERT_EQ(keys.registerHotKey(HotKeyID::askPanel, 49, 768, [&] { ++panels; }), 0);
    // A second client cannot take a combination that is held.
    {
        HotKeyRouter otherRouter;
        GlobalHotKeys other(otherRouter, session.display());
        EXPECT_EQ(other.registerHotKey(HotKeyID::killSwitch, 47, 2304, [] {}), 10);
    }

    xcb_connection_t *c = xcb_connect(session.display().toUtf8().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_setup_t *setup = xcb_get_setup(c);
    auto keycode = [&](uint32_t keysym) -> xcb_keycode_t {
        auto *reply = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        for (int k = 0; k <= setup->max_keycode - setup->min_keycode && !found; ++k)
            if (syms[k * reply->keysyms_per_keycode] == keysym) found = xcb_keycode_t(setup->min_keycode + k);
        free(reply);
        return found;
    };
    auto press = [&](std::initializer_list<uint32_t> keysyms) {
        std::vector<xcb_keycode_t> codes;
        for (uint32_t s : keysyms) codes.push_back(keycode(s));
        for (xcb_keycode_t k : codes) xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    };
    constexpr uint32_t control = 0xffe3, alt = 0xffe9, shift = 0xffe1, period = 0x2e, space = 0x20;
    press({control, alt, period});
    EXPECT_TRUE(test::runUntil([&] { return kills == 1; }, 5s));
    press({control, shift, space});
    EXPECT_TRUE(test::runUntil([&] { return panels == 1; }, 5s));
    press({alt, period});  // not a combination of ours
    test::spinFor(200ms);
    EXPECT_EQ(kills, 1);
    xcb_disconnect(c);
}

namespace {

QCoro::Task<void> reviewInto(toolapproval::ChatToolApprovalGate &gate, std::optional<std::optional<QString>> &out) {
    QString name = QStringLiteral("mac_act");
    QString arguments = QStringLiteral("{}");
    out = co_await gate.review(std::move(name), std::move(arguments));
}

}  // namespace

TEST(ComputerUseKillSwitch, FiringHasItsSixEffects) {
    auto clock = std::make_shared<platform::TestClock>(1'000'000);
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    auto policy = std::make_shared<toolapproval::ComputerUsePolicy>(defaults);
    policy->setEnabled(true);
    toolapproval::ComputerUseActivity activity;
    toolapproval::ChatToolApprovalGate gate(clock, policy, &activity);
    gate.setEnabled(true);
    std::optional<std::optional<QString>> denial;
    auto waiting = reviewInto(gate, denial);
    ASSERT_TRUE(test::runUntil([&] { return gate.pending().has_value(); }));
    activity.touch(clock->nowMs());
    ASSERT_TRUE(activity.isActive());

    int hooks = 0, beeps = 0;
    ComputerUseKillSwitch killSwitch(policy, &gate, &activity, [&] { ++beeps; });
    killSwitch.setOnKill([&] { ++hooks; });
    LogCapture log;
    killSwitch.fire();
    EXPECT_EQ(LogCapture::lines(), QStringList{QStringLiteral("computer-use kill switch fired")});
    EXPECT_TRUE(policy->isKilled());
    EXPECT_EQ(policy->check(QStringLiteral("press"), std::nullopt, std::nullopt),
              QStringLiteral("Stopped by the kill switch (Ctrl+Alt+.). Observe the screen again to continue."));
    EXPECT_FALSE(gate.pending().has_value());
    ASSERT_TRUE(test::runUntil([&] { return denial.has_value(); }));
    EXPECT_EQ(*denial, toolapproval::ChatToolApprovalGate::refusalJSON(QStringLiteral("Stopped by the kill switch (Ctrl+Alt+.).")));
    EXPECT_FALSE(activity.isActive());
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(beeps, 1);

    // With nothing running it still logs, runs its hook and beeps.
    killSwitch.fire();
    EXPECT_EQ(LogCapture::lines().size(), 2);
    EXPECT_EQ(hooks, 2);
    EXPECT_EQ(beeps, 2);
}
