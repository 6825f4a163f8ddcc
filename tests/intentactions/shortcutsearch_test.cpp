/*
 * Drives the two desktop search adaptors from a separate gdbus process on a private session bus,
 * then checks the desktop entry against the same shortcuts. The fixture registers both adaptors
 * and claims the service name before a test body runs. Requests go out through call(), and what a
 * user picked comes back through the ShortcutChoice callbacks into opened and pellixOpened. The
 * desktop entry test uses no bus: it fills in the Exec placeholder, has desktop-file-validate read
 * the result, and compares the action groups with PellixShortcuts::appShortcuts() by position.
 */
#include "Pellix_Mac/intentactions/shortcutsearchadaptors.h"

#include "support/privatesessionbus.h"
#include "intents/pellixshortcuts.h"
#include "support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <QProcess>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::intentactions;

namespace {

struct ShortcutSearch : ::testing::Test {
    // Declared before the adaptors, so it is destroyed after them; both are built on *bus.server.
    test::PrivateSessionBus bus{QStringLiteral("shortcutsearch")};
    // Intent names passed to the first callback, in the order they came. Both adaptors share it,
    // so a test can also see that nothing was opened.
    QStringList opened;
    int pellixOpened = 0;
    std::unique_ptr<GnomeSearchProvider> provider;
    std::unique_ptr<KRunnerRunner> runner;

    void SetUp() override {
        ASSERT_TRUE(bus.start());
        ShortcutChoice choice{[this](const QString &intent) { opened << intent; }, [this] { ++pellixOpened; }};
        provider = std::make_unique<GnomeSearchProvider>(*bus.server, choice);
        runner = std::make_unique<KRunnerRunner>(*bus.server, choice);
        // The adaptors register before the name is claimed, so a caller who sees the name on the
        // bus can already reach them.
        ASSERT_TRUE(provider->registerOnBus() && runner->registerOnBus());
        ASSERT_TRUE(bus.server->registerService(QStringLiteral("com.pellix.Pellix")));
    }
    // gdbus as the desktop shell would call.
    QString call(const QString &path, const QString &method, const QStringList &args) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        // Set in the child's environment alone: --session then means the private bus for gdbus,
        // and this process's own environment stays as it was.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("gdbus"), QStringList{"call", "--session", "--dest", "com.pellix.Pellix", "--object-path", path,
                                                     "--method", method} + args);
        EXPECT_TRUE(p.waitForStarted(5000));
        // The adaptors answer from this same process, so the wait has to keep its event loop
        // turning. A blocking waitForFinished() here would leave gdbus without its reply.
        EXPECT_TRUE(test::runUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        // gdbus exits non-zero on a D-Bus error reply, so each call also checks that the method
        // returned normally.
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString shell(const QString &method, const QStringList &args) {
        return call(searchProviderPath, QStringLiteral("org.gnome.Shell.SearchProvider2.") + method, args);
    }
};

}  // namespace

TEST_F(ShortcutSearch, GnomeShellFindsShortcutsByTheirPhrases) {
    EXPECT_EQ(shell("GetInitialResultSet", {"['summarize']"}), u"(['SummarizeTextIntent'],)");
    // Arguments are GVariant text, hence the inner quotes. The order of the ids is part of the
    // expectation, as the shell gets them ranked.
    EXPECT_EQ(shell("GetInitialResultSet", {"['ask', 'pellix']"}), u"(['AskAgentIntent', 'AskSpecificAgentIntent'],)");
    EXPECT_EQ(shell("GetInitialResultSet", {"['translate', 'this']"}), u"(['TranslateTextIntent'],)");
    EXPECT_EQ(shell("GetInitialResultSet", {"['Pellix', 'remember']"}), u"(['SearchMemoryIntent', 'SaveMemoryIntent'],)");
    // An empty array has no element to show its type, so gdbus prints it with the annotation @as.
    EXPECT_EQ(shell("GetInitialResultSet", {"['zebra']"}), u"(@as [],)");
    // Narrows the two earlier hits. The unfinished word 'ag' keeps AskSpecificAgentIntent and
    // drops AskAgentIntent.
    EXPECT_EQ(shell("GetSubsearchResultSet", {"['AskAgentIntent', 'AskSpecificAgentIntent']", "['ask', 'pellix', 'ag']"}),
              u"(['AskSpecificAgentIntent'],)");
    const QString metas = shell("GetResultMetas", {"['SummarizeTextIntent']"});
    EXPECT_TRUE(metas.contains(u"'name': <'Summarize'>")) << metas.toStdString();
    EXPECT_TRUE(metas.contains(u"'description': <'Summarize with Pellix'>")) << metas.toStdString();
    EXPECT_TRUE(metas.contains(u"'gicon': <'pellix'>")) << metas.toStdString();
    EXPECT_TRUE(opened.isEmpty()) << "typing opens nothing";

    shell("ActivateResult", {"SummarizeTextIntent", "['summarize']", "0"});
    // An unknown id gets a normal reply, or call() would fail on the exit code, and it must leave
    // opened with its single entry.
    shell("ActivateResult", {"NoSuchIntent", "['x']", "0"});
    EXPECT_EQ(opened, (QStringList{"SummarizeTextIntent"}));
    shell("LaunchSearch", {"['summarize']", "0"});
    EXPECT_EQ(pellixOpened, 1);
}

TEST_F(ShortcutSearch, KRunnerMatchesAndRuns) {
    const QString matches = call(runnerPath, QStringLiteral("org.kde.krunner1.Match"), {"ask pellix"});
    // The compared text breaks off at 0.9, so further digits of the second relevance don't matter,
    // but it has to rank below the first one's 1.0.
    EXPECT_TRUE(matches.startsWith(u"([('AskAgentIntent', 'Ask AI', 'pellix', 100, 1.0, @a{sv} {}), "
                                   u"('AskSpecificAgentIntent', 'Ask Agent', 'pellix', 100, 0.9"))
        << matches.toStdString();
    EXPECT_EQ(call(runnerPath, QStringLiteral("org.kde.krunner1.Match"), {"zebra"}), u"(@a(sssida{sv}) [],)");
    // Run takes the match id and an action id; the empty action means the match itself was chosen.
    call(runnerPath, QStringLiteral("org.kde.krunner1.Run"), {"TranslateTextIntent", ""});
    EXPECT_EQ(opened, (QStringList{"TranslateTextIntent"}));
}

// The launcher's actions are the shortcuts, in their order, each opening its form (the voice
// one starts at once); the entry as run.sh writes it passes desktop-file-validate.
TEST(DesktopEntry, TheLaunchersActionsAreTheShortcutsAndTheEntryValidates) {
    QFile in(QStringLiteral(PELLIX_DESKTOP_ENTRY));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // run.sh's Exec: the launcher and the program, each quoted, a path with a space.
    QString entry = QString::fromUtf8(in.readAll());
    entry.replace(QStringLiteral("@EXEC@"), QStringLiteral("\"/opt/my apps/pellix-launch.sh\" \"/opt/my apps/pellix\""));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile out(dir.filePath(QStringLiteral("pellix.desktop")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(entry.toUtf8());
    // Closed before the validator starts, so that the buffered text is in the file when the other
    // process reads it.
    out.close();

    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {out.fileName()});
    ASSERT_TRUE(validate.waitForFinished(30000));
    const QString said = QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    EXPECT_EQ(validate.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains(u"error:")) << said.toStdString();

    // The groups in order, each with its Name and Exec.
    QStringList actionIds, names, execs;
    QString listed;
    for (const auto &line : entry.split(u'\n')) {
        if (line.startsWith(u"Actions=")) listed = line.mid(8);
        // "[Desktop Action " is 16 characters and chopped(1) drops the closing bracket, so
        // "[Desktop Action voice-conversation]" gives "voice-conversation".
        if (line.startsWith(u"[Desktop Action ")) actionIds << line.mid(16).chopped(1);
        // Name and Exec lines before the first action group belong to the launcher itself; the
        // check on actionIds leaves them out.
        if (!actionIds.isEmpty() && line.startsWith(u"Name=")) names << line.mid(5);
        if (!actionIds.isEmpty() && line.startsWith(u"Exec=")) execs << line.mid(5);
    }
    // Desktop entry lists end each item with a semicolon, the last one too, hence the extra one
    // after the join.
    EXPECT_EQ(listed, actionIds.join(u';') + u';');
    const auto shortcuts = intents::PellixShortcuts::appShortcuts();
    // The three sizes are asserted, not just expected, because the loop below indexes names and
    // execs by the shortcut's position.
    ASSERT_EQ(actionIds.size(), qsizetype(shortcuts.size()));
    ASSERT_EQ(names.size(), actionIds.size());
    ASSERT_EQ(execs.size(), actionIds.size());
    for (size_t i = 0; i < shortcuts.size(); ++i) {
        EXPECT_EQ(names[i], shortcuts[i].shortTitle);
        const QString tail = shortcuts[i].intent == u"StartVoiceConversationIntent"
                                 ? QStringLiteral(" --voice-conversation")
                                 : QStringLiteral(" --action ") + shortcuts[i].intent;
        EXPECT_TRUE(execs[i].endsWith(tail)) << execs[i].toStdString();
        EXPECT_TRUE(execs[i].startsWith(u"\"/opt/my apps/pellix-launch.sh\" \"/opt/my apps/pellix\" "));
    }
    // The loop compares names and command lines but no ids, so the voice action's id is pinned
    // here by its place, the ninth.
    EXPECT_EQ(actionIds[8], u"voice-conversation");
}
