// The two widgets as rows of the tray item's menu, through the real root over a private data
// root: each row follows the store after the application's reload, applies the lock itself and
// engages it at the delay's end.
#include "approottest.h"

#include "PellixWidgets_Mac/widgettraymenu.h"
#include "lock/applockpolicy.h"
#include "memory/memorydigest.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/appauthenticating.h"
#include "store/standingagent.h"
#include "widgetdata/widgetreloadtrigger.h"

#include <QSignalSpy>

namespace {

using Menu = widgetshost::WidgetTrayMenu;

// Answers success while `answers` holds, else as a user who dismissed the prompt. A process
// that showed a window earlier is active, so a locked root asks at once: the test decides.
class AnswersSuccess final : public platform::AppAuthenticating {
public:
    std::atomic<bool> answers{true};
    platform::AppAuthAvailability availability() override { return platform::AppAuthAvailability::credentialOnly; }
    QCoro::Task<platform::AppAuthResult> authenticate(QString, std::stop_token) override {
        co_return answers ? platform::AppAuthResult::success : platform::AppAuthResult::cancelled;
    }
};

class AppRootWidgetsTest : public AppRootTest {
protected:
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::shared_ptr<AnswersSuccess> authenticator = std::make_shared<AnswersSuccess>();

    void startOnTestClock() {
        app::AppRoot::Environment environment;
        environment.clock = clock;
        environment.defaults = defaults;
        environment.keychain = keychain;
        environment.authenticator = authenticator;
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    }
    Menu &menu() { return *root->widgetTrayMenu(); }
    Menu::MenuRow row(int i) { return menu().rows().at(i); }
    // Waits for a timeline after the given count.
    void waitForTimelines(int after, int count = 1) {
        ASSERT_TRUE(test::runUntil([&] { return menu().timelinesApplied() >= after + count; }));
    }
};

}  // namespace

// A digest generated through the root's model call: its reload reaches the menu and the row
// shows the stored record (its summary). A long digest with an "&" shows plain ("&" doubled), as
// four lines of at most 60 characters, the last cut.
TEST_F(AppRootWidgetsTest, TheDigestRowFollowsAGeneratedDigest) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &request) {
        const QByteArray reply = request.body.contains("personal digests") ? QByteArray("- You sail a boat called Otter")
                                                                            : QByteArray("ok");
        return test::Reply::text(200, anthropicStream(reply), {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    readyToSend(QStringLiteral("anthropic"));
    ASSERT_TRUE(root->widgetTrayMenu());
    waitForTimelines(0, 2);
    EXPECT_EQ(row(0).title, "Memory Digest");
    EXPECT_EQ(row(0).lines, QStringList{"No digest yet — open Pellix to generate one."});
    EXPECT_EQ(row(0).accessibleName, "Memory Digest");
    EXPECT_EQ(row(0).accessibleDescription, "Shows your most recent weekly memory digest.");
    EXPECT_EQ(row(0).iconName, QString());  // no theme icon stands for the brain
    EXPECT_EQ(row(1).title, "Standing Agent");
    EXPECT_EQ(row(1).lines, QStringList{"No Standing Agents configured."});
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));

    for (const char *note : {"Sails on Sundays", "Boat is called Otter", "Moored at the north pier"}) {
        auto e = store::MemoryEntry::make();
        e->setContent(QString::fromLatin1(note));
        root->context().insert(e);
    }
    ASSERT_TRUE(root->context().save().has_value());
    const auto outcome = test::await(root->memory().digest->generateAndStore(&root->context(), true));
    ASSERT_EQ(outcome.kind, memory::MemoryDigestService::Outcome::Kind::generated);
    auto stored = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>(
        store::Predicate::equal(QStringLiteral("category"), QStringLiteral("summary"))));
    ASSERT_TRUE(stored && stored->size() == 1);
    const QString shown = stored->front()->summary().value_or(stored->front()->content());
    ASSERT_TRUE(test::runUntil([&] { return row(0).lines == QStringList{Menu::menuText(shown)}; }))
        << row(0).lines.join('|').toStdString();

    // A longer one, saved as the application saves it, then announced as the digest does.
    QString digest = QStringLiteral("- Tom & Jerry sail a boat called Otter");
    while (digest.size() < 500) digest += QStringLiteral(" and they moor it at the north pier");
    auto e = store::MemoryEntry::make();
    e->setContent(digest);
    e->setCategory(QStringLiteral("summary"));
    e->setCreatedAt(stored->front()->createdAt() + std::chrono::seconds(1));
    root->context().insert(e);
    ASSERT_TRUE(root->context().save().has_value());
    widgetdata::WidgetReloadTrigger::reload(QStringLiteral("MemoryDigestWidget"));
    ASSERT_TRUE(test::runUntil([&] { return row(0).lines.size() == 4; })) << row(0).lines.join('|').toStdString();
    const QStringList lines = row(0).lines;
    EXPECT_EQ(lines[0], "- Tom && Jerry sail a boat called Otter and they moor it at");
    for (const QString &line : lines) EXPECT_LE(line.size(), 61) << line.toStdString();  // 60 and the doubled "&"
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("…")));
}

// A standing agent's run on llama-server: its save is followed by the reload, and the row takes
// the agent's name and the conversation's newest message.
TEST_F(AppRootWidgetsTest, TheStandingAgentRowFollowsARunOnLlamaServer) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    readyOnLlama(peer);
    waitForTimelines(0, 2);
    auto agent = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Poet & Co"), QStringLiteral("Write one line."),
                                            QStringLiteral("my-llama"), peer.modelName(), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QStringLiteral("pencil"), QStringLiteral("#FF9500"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());
    const bool delivered = test::await(root->agents()->standing->run(agent->id(), &root->context(),
                                                                     agents::StandingAgentRunner::Trigger::manual),
                                       test::localRunLimit);
    if (!delivered) {  // the tiny model's words are random; an empty reply is the other honest outcome
        ASSERT_EQ(agent->lastFailureReason(), agents::StandingAgentRunner::emptyReplyFailure);
        return;
    }
    ASSERT_TRUE(test::runUntil([&] { return row(1).title == QStringLiteral("Poet && Co"); }));
    auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
        store::Predicate::equal(QStringLiteral("id"), store::StoreValue(*agent->targetThreadId()))));
    ASSERT_TRUE(threads && threads->size() == 1);
    const QString reply = threads->front()->messages().back()->content();
    EXPECT_EQ(row(1).lines, Menu::bodyLines(widgetdata::PelWidgetBody{reply, false}));
    EXPECT_EQ(row(1).iconName, "appointment-soon");
}

// With the lock on both rows are locked; unlocked they show content; left, the lock engages at
// the delay's end by the timeline's own refresh time, with nothing published in between.
TEST_F(AppRootWidgetsTest, TheRowsApplyTheLockAndItEngagesAtTheDelay) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    defaults->setValue(lock::AppLockSettings::delayKey, 60);
    authenticator->answers = false;
    startOnTestClock();
    {
        auto e = store::MemoryEntry::make();
        e->setContent(QStringLiteral("held back"));
        e->setCategory(QStringLiteral("summary"));
        root->context().insert(e);
        ASSERT_TRUE(root->context().save().has_value());
    }
    ASSERT_TRUE(root->appLock()->isLocked());
    ASSERT_TRUE(test::runUntil([&] {
        return row(0).lines == QStringList{"Locked. Unlock Pellix to see your digest."} &&
               row(1).lines == QStringList{"Locked. Unlock Pellix to see the latest run."};
    }));
    EXPECT_EQ(row(0).iconName, "system-lock-screen");
    EXPECT_EQ(row(1).title, "Standing Agent");

    root->appLock()->appBecameActive();
    authenticator->answers = true;
    EXPECT_EQ(test::await(root->appLock()->unlock(true)), platform::AppAuthResult::success);
    // The unlock's publication reloads both rows; the digest saved above shows now.
    ASSERT_TRUE(test::runUntil([&] { return row(0).lines == QStringList{"held back"}; }));

    const qint64 leftAt = clock->nowMs();
    root->appLock()->appResignedActive();
    ASSERT_FALSE(root->appLock()->isLocked());
    ASSERT_TRUE(test::runUntil([&] {
        return menu().refreshAfter(QStringLiteral("MemoryDigestWidget")) == leftAt + 60'000 &&
               menu().refreshAfter(QStringLiteral("StandingAgentWidget")) == leftAt + 60'000;
    }));
    EXPECT_EQ(row(0).lines, QStringList{"held back"});
    // The delay runs out; the timers come due (as they do after a wake or a clock jump).
    const int before = menu().timelinesApplied();
    clock->advance(std::chrono::seconds(60));
    menu().rearm();
    waitForTimelines(before, 2);
    EXPECT_EQ(row(0).lines, QStringList{"Locked. Unlock Pellix to see your digest."});
    EXPECT_EQ(row(1).lines, QStringList{"Locked. Unlock Pellix to see the latest run."});
}

// "Open Pellix" in either row raises the main window, as a widget's tap opens its application.
TEST_F(AppRootWidgetsTest, OpenPellixRaisesTheWindow) {
    start();
    QSignalSpy raised(root.get(), &app::AppRoot::raiseRequested);
    root->widgetTrayMenu()->openApp();
    EXPECT_EQ(raised.count(), 1);
}
