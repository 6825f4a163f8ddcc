// A standing agent's result announced to dunst, a real notification server that reads markup in
// bodies, on a private display and session bus (run-with-session-bus.sh): the result shows as
// the text it is, never as markup.
#include "Pellix_Mac/digestnotificationposter.h"
#include "agents/standingagentrunner.h"
#include "budget/aiconsentmanager.h"
#include "budget/includedconsentgate.h"
#include "computeruse/desktopsession.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "store/standingagent.h"
#include "store/storefixture.h"
#include "support/testsupport.h"
#include "text/json.h"
#include "tools/builtintimertool.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// The bodies dunst was handed, newest first: closed, the shown ones move to its history.
QStringList historyBodies() {
    QProcess close;
    close.start(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
    close.waitForFinished(5000);
    QProcess ctl;
    ctl.start(QStringLiteral("dunstctl"), {QStringLiteral("history")});
    // A history command that fails to finish in five seconds gives the same empty list as an empty
    // history, so a polling caller simply asks again.
    if (!ctl.waitForFinished(5000)) return {};
    const auto json = text::parseJson(ctl.readAllStandardOutput());
    QStringList bodies;
    // The reply nests its entries as a list inside the "data" list, and the first inner list is
    // the one read. The checks come before the indexing because [0] needs a non-empty array. A
    // body is itself wrapped, as {"data": "text"}, hence the second "data" below.
    if (json && json->contains("data") && (*json)["data"].is_array() && !(*json)["data"].empty())
        for (const auto &n : (*json)["data"][0])
            if (n.contains("body")) bodies << QString::fromStdString(n["body"]["data"].get<std::string>());
    return bodies;
}

}  // namespace

class StandingNotificationTest : public store::test::StoreFixture {};

TEST_F(StandingNotificationTest, AResultReachesDunstEscapedForItsMarkup) {
    // The bus has to exist before the test starts, since dunst, the name check below and the
    // notification must meet on the same one. Stopping here gives a clear message instead of a
    // timeout later.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under run-with-session-bus.sh";
    test::DesktopSession session(test::DesktopSession::Bus::none);
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("dunstrc"));
    QFile rc(config);
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    // With markup set to full, dunst interprets tags in a body, so an unescaped <b> would turn
    // into formatting instead of showing as text.
    rc.write("[global]\n    markup = full\n");
    // Closing flushes the buffered text to disk, so it has to come before dunst starts and reads
    // the file.
    rc.close();
    QProcess dunst;
    dunst.start(QStringLiteral("dunst"), {QStringLiteral("-conf"), config});
    ASSERT_TRUE(dunst.waitForStarted(5000));
    // A started process has not yet claimed its bus name. Waiting for the name ensures that a
    // server is there when the notification is sent.
    ASSERT_TRUE(test::runUntil([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    }));

    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    auto clock = std::make_shared<platform::TestClock>();
    auto consent = std::make_shared<budget::AIConsentManager>(defaults, [](const QString &) { return false; },
                                                              std::make_shared<budget::NoIncludedConsentGate>(), clock);
    consent->grantConsent();
    agents::StandingAgentRunner::Services s;
    // The stubbed model answers with both a tag and a bare ampersand, so the body check covers
    // both kinds of escaping.
    s.completion = [](QString, QString, QString, QString, std::shared_ptr<llm::TokenCounts>,
                      std::stop_token) -> QCoro::Task<QString> { co_return QStringLiteral("Sales <b>up</b> & rising"); };
    s.consent = consent;
    s.notify = app::digestNotificationPoster(std::make_shared<tools::FreedesktopNotificationScheduler>());
    s.clock = clock;
    auto runner = agents::StandingAgentRunner::make(std::move(s));
    auto agent = store::StandingAgent::make(QStringLiteral("A1"), QStringLiteral("Sales & <i>friends</i>"), QStringLiteral("Report"),
                                            QStringLiteral("openai"), QStringLiteral("gpt-4o"), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QString(), QString());
    context->insert(agent);
    // The agent is saved first because the run is given just the id "A1" and this context to find
    // it with.
    ASSERT_TRUE(context->save().has_value());

    EXPECT_TRUE(test::await(runner->run(QStringLiteral("A1"), context.get(), agents::StandingAgentRunner::Trigger::manual)));
    QStringList bodies;
    // The predicate stores what it polled, so the list checked below is the very one that ended
    // the wait.
    ASSERT_TRUE(test::runUntil([&] { return !(bodies = historyBodies()).isEmpty(); }, 10s)) << "dunst showed nothing";
    // The history gives the body back as it was sent, entities included: < became &lt;, > became
    // &gt; and & became &amp;. Dunst turns these back into the plain characters when it draws the
    // text.
    EXPECT_EQ(bodies.front(), QStringLiteral("Sales &lt;b&gt;up&lt;/b&gt; &amp; rising"));
    // Dunst gets three seconds to leave by itself before it is killed, so that it does not outlive
    // the test and keep the notification name on the bus.
    dunst.terminate();
    if (!dunst.waitForFinished(3000)) dunst.kill();
}
