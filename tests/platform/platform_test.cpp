/*
 * Checks the small services the rest of the program stands on: private folders and files, stored
 * settings, the test clock and the log filter. The file tests work in temporary folders and look
 * at modes, links and leftovers as well as contents. The logging tests put their own message
 * handler in place before calling installLogging, so they collect what the filter lets through.
 * They change process-wide state and put it back at the end.
 */
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/logging.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace pellix::platform;

// Run twice, in one process by hand or in two beside each other under ctest: neither run may
// see what the other left behind.
class PrivateDataRoot : public ::testing::TestWithParam<int> {};

TEST_P(PrivateDataRoot, EachTestStartsInAnEmptyRootOfItsOwn) {
    EXPECT_TRUE(QStandardPaths::isTestModeEnabled());
    const QString root = qEnvironmentVariable(DataFolders::overrideVariable);
    ASSERT_FALSE(root.isEmpty());
    // Hidden entries count too, so a dot file left by another run would also show.
    EXPECT_TRUE(QDir(root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) << root.toStdString();
    // This is the evidence for the other run: if both shared a root, the second would find this
    // file and fail its emptiness check.
    QFile trace(QDir(DataFolders::sharedData()).filePath(QStringLiteral("trace")));
    ASSERT_TRUE(trace.open(QIODevice::WriteOnly));
}

// The values only produce two instances of the same test; the body does not read them.
INSTANTIATE_TEST_SUITE_P(TwoRuns, PrivateDataRoot, ::testing::Values(1, 2));

TEST(DataFolders, LiveUnderTheOverrideAndArePrivate) {
    QTemporaryDir root;
    // Points the folders at this test's own directory, so the checks below do not depend on the
    // root it started with.
    qputenv(DataFolders::overrideVariable, root.path().toUtf8());
    for (const QString &folder : {DataFolders::sharedData(), DataFolders::applicationSupport(), DataFolders::exportTemp()}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_TRUE(folder.startsWith(root.path()));
        QFileInfo info(folder);
        ASSERT_TRUE(info.isDir());
        EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                  QFileDevice::Permissions());
    }
    EXPECT_NE(DataFolders::sharedData(), DataFolders::applicationSupport());
}

namespace {
// A file that cannot be opened gives a marker text, so it cannot be mistaken for an empty one in a
// comparison.
QByteArray contents(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
constexpr QFileDevice::Permissions ownerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
}  // namespace

TEST(DataFolders, APrivateFileReplacesWhatStandsAtItsNameAndNeverWritesThroughALink) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("made/private"));  // made by the first write
    const QString outside = root.filePath(QStringLiteral("outside.txt"));
    // Is never created by the test. A write that followed the dangling link would bring it into
    // being.
    const QString notYet = root.filePath(QStringLiteral("not-yet.txt"));
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    struct Case {
        QString name;
        // Puts something at the target name before the write: nothing, an ordinary file, a link to
        // a file or a link to nowhere.
        std::function<void(const QString &)> plant;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("fresh.json"), [](const QString &) {}},
        {QStringLiteral("older.json"),
         [](const QString &at) {
             QFile f(at);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("an older and longer file");
             // The old file is both longer and readable by others. Writing into it in place would
             // keep the wide mode, and without truncation it would leave a tail of old text after
             // "new bytes".
             f.setPermissions(f.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
         }},
        {QStringLiteral("linked.json"), [&](const QString &at) { ASSERT_TRUE(QFile::link(outside, at)); }},
        {QStringLiteral("dangling.json"), [&](const QString &at) { ASSERT_TRUE(QFile::link(notYet, at)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString target = QDir(folder).filePath(c.name);
        // In the first row the folder does not exist yet and the write itself has to make it, so
        // "fresh.json" must stay first. The later rows need the folder in order to plant anything.
        if (QFileInfo(folder).isDir()) c.plant(target);
        ASSERT_TRUE(DataFolders::writePrivateFile(target, "new bytes"));
        const QFileInfo info(target);
        EXPECT_FALSE(info.isSymLink());
        EXPECT_EQ(contents(target), "new bytes");
        // Qt also reports what the current user may do in separate flags. The mask leaves those
        // out and compares only the owner, group and other bits, which have to come to exactly
        // read and write for the owner.
        EXPECT_EQ(info.permissions() & (ownerReadWrite | others), ownerReadWrite);
    }
    // Both links were replaced by real files. Had a write gone through them, this file would read
    // "new bytes" and the missing one would exist.
    EXPECT_EQ(contents(outside), "keep me");
    EXPECT_FALSE(QFileInfo::exists(notYet));
    EXPECT_EQ(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
    // The parent folder was also made by the first write, so it has to be closed to others as
    // well, not just the innermost one.
    EXPECT_EQ(QFileInfo(root.filePath(QStringLiteral("made"))).permissions() & others, QFileDevice::Permissions());

    // A folder at the name fails, and nothing is left beside it.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("taken")));
    const auto refused = DataFolders::writePrivateFile(QDir(folder).filePath(QStringLiteral("taken")), "x");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().isEmpty());
    // The full listing, hidden and system entries included, would show a temporary file left
    // behind by the refused write.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"dangling.json", "fresh.json", "linked.json", "older.json", "taken"}));
}

TEST(DataFolders, MakingAFolderPrivateLeavesTheModeOfAFolderALinkNames) {
    QTemporaryDir root;
    const QString shared = root.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    // Full access for the owner, read and enter for others. The read bit for others is the one
    // that a tightened mode would remove.
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                      QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(shared, open));
    const QString link = root.filePath(QStringLiteral("planted"));
    ASSERT_TRUE(QFile::link(shared, link));
    EXPECT_TRUE(DataFolders::ensurePrivateFolder(link));  // still usable through the link
    // Changing a mode through a link acts on the folder it points to. Without a check for links, a
    // planted one could make the call close a folder that others rely on.
    EXPECT_EQ(QFileInfo(shared).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
}

TEST(Defaults, SettingsFileKeepsDottedAndSlashedKeysAcrossReopen) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.ini"));
    {
        // The inner scope ends this object before the file is opened again, so the values below
        // come from disk and not from memory.
        SettingsDefaults d(file);
        d.setValue(QStringLiteral("lan.savedServers.v1"), QStringLiteral("[]"));
        d.setValue(QStringLiteral("odd/key%"), true);
        d.setValue(QStringLiteral("budget.cap"), 12.5);
        d.sync();
    }
    SettingsDefaults again(file);
    EXPECT_EQ(again.stringValue(QStringLiteral("lan.savedServers.v1")), QStringLiteral("[]"));
    EXPECT_TRUE(again.boolValue(QStringLiteral("odd/key%")));
    EXPECT_DOUBLE_EQ(again.doubleValue(QStringLiteral("budget.cap")), 12.5);
    // In an INI file a slash can split a key into a group and a name. The whole key has to survive
    // as one, so its first part must not appear as a key.
    EXPECT_FALSE(again.contains(QStringLiteral("odd")));
    again.remove(QStringLiteral("budget.cap"));
    EXPECT_FALSE(again.contains(QStringLiteral("budget.cap")));
    EXPECT_EQ(again.intValue(QStringLiteral("missing"), 7), 7);
}

TEST(Defaults, InMemoryFallbacks) {
    InMemoryDefaults d;
    EXPECT_TRUE(d.boolValue(QStringLiteral("x"), true));
    d.setValue(QStringLiteral("x"), false);
    // A stored false has to win over the fallback of true; the fallback is for a missing key only.
    EXPECT_FALSE(d.boolValue(QStringLiteral("x"), true));
    d.setValue(QStringLiteral("n"), QStringLiteral("not a number"));
    // Text that is no number gives the fallback of 3 and not 0, which a plain failed conversion
    // would return.
    EXPECT_EQ(d.intValue(QStringLiteral("n"), 3), 3);
}

TEST(Clock, TestClockMovesOnlyWhenTold) {
    TestClock clock(1000);
    EXPECT_EQ(clock.nowMs(), 1000);
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(clock.nowMs(), 3000);
    // Both views come from the same instant: 1000 ms plus 2 s is 3000 ms in either form.
    EXPECT_EQ(clock.now().toMSecsSinceEpoch(), 3000);
}

namespace {
// A handler is a plain function and cannot carry state, so what it hears goes into this shared
// list. Each test has to clear it before it starts to listen.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext &, const QString &message) { captured << message; }
}  // namespace

TEST(Logging, QtsFontFallbackAndRuntimeFolderNotesAreDroppedAndOtherMessagesPass) {
    const QtMessageHandler before = qInstallMessageHandler(capture);
    // Comes after the capture handler is in place, so that messages which pass the filter end up
    // in the captured list.
    pellix::platform::installLogging();
    captured.clear();
    // Qt's own wording, with an empty and a named family.
    qWarning("  OpenType support missing for \"%s\", script %d", "", 11);
    qWarning("  OpenType support missing for \"%s\", script %d", "Noto Sans", 24);
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '%s'", "/tmp/runtime-root");
    qWarning("Could not open the store");
    // The text alone is not enough to be dropped: this one resembles Qt's note but has its own
    // wording and an application category.
    qCWarning(lcPlatform) << "OpenType support missing elsewhere";
    // Same wording as the dropped warning but at info level, so it has to pass.
    qInfo("  OpenType support missing for \"\", script 11");
    // A runtime folder that is there but wrong is the user's to mend.
    qWarning("QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of 0700");
    qInstallMessageHandler(before);
    EXPECT_EQ(captured.join(u'|').toStdString(),
              "Could not open the store|OpenType support missing elsewhere|  OpenType support missing for \"\", script 11|"
              "QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of 0700")
        << "only the font-fallback warning and the missing runtime folder's note are dropped";
}

QStringList lines;
// The line as the console shows it, under the pattern in force.
void captureLine(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    // The prefix and category are added by the message pattern, not by the message itself.
    // Formatting here is the only way to see the line as a whole.
    lines << qFormatLogMessage(type, context, message);
}

// Every line starts with the prefix once, whether a message carries it itself (once or more,
// through any of the logging calls) or not, and a prefix later in the text stays.
TEST(Logging, EveryLineSaysThePrefixOnce) {
    const QtMessageHandler before = qInstallMessageHandler(captureLine);
    installLogging();
    lines.clear();
    qCInfo(lcPlatform).noquote() << "[Pellix] account tier off:" << "no deployment file";
    // Two copies in the text and one from the pattern have to come out as a single prefix.
    qCWarning(lcPlatform, "[Pellix] [Pellix] inotify is not available: %s", "No such file");
    // A message without a category of its own shows no category name, so the text follows the
    // prefix directly.
    qWarning("[Pellix] The data root cannot be locked");
    qCWarning(lcPlatform) << "account tier off";
    qInfo("a name like [Pellix] stays");
    qInstallMessageHandler(before);
    EXPECT_EQ(lines.join(u'|').toStdString(),
              "[Pellix] pellix.platform: account tier off: no deployment file|"
              "[Pellix] pellix.platform: inotify is not available: No such file|"
              "[Pellix] The data root cannot be locked|"
              "[Pellix] pellix.platform: account tier off|"
              "[Pellix] a name like [Pellix] stays");
}

// The application's own debug lines stay off the console unless the user's rules ask for them;
// what is above debug always passes.
TEST(Logging, DebugLinesOnlyWhenTheUsersRulesAskForThem) {
    struct Case {
        // Unset and empty are separate rows, and both have to keep debug lines quiet.
        const char *rules;  // QT_LOGGING_RULES; nullptr for unset
        QStringList heard;
    };
    // A rule for another category, as in the last row, does not open this one. Warning and info
    // are heard in each row, in the order they are sent.
    const Case cases[] = {
        {nullptr, {"refused", "noted"}},
        {"", {"refused", "noted"}},
        {"pellix.*.debug=true", {"not reading", "refused", "noted"}},
        {"pellix.platform.debug=true;qt.*=false", {"not reading", "refused", "noted"}},
        {"pellix.other.debug=true", {"refused", "noted"}},
    };
    const QByteArray before = qgetenv("QT_LOGGING_RULES");
    // qgetenv gives an empty array for an unset variable as well, so this flag is needed to
    // restore "unset" and "set but empty" correctly.
    const bool hadRules = qEnvironmentVariableIsSet("QT_LOGGING_RULES");
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules ? c.rules : "unset");
        if (c.rules) qputenv("QT_LOGGING_RULES", c.rules);
        else qunsetenv("QT_LOGGING_RULES");
        // Has to follow the change to the variable, since this call is what puts the row's rules
        // into force. Qt reads the variable by itself only once.
        installLogging();
        captured.clear();
        qCDebug(lcPlatform) << "not reading";
        qCWarning(lcPlatform) << "refused";
        qCInfo(lcPlatform) << "noted";
        EXPECT_EQ(captured.join(u'|').toStdString(), c.heard.join(u'|').toStdString());
    }
    if (hadRules) qputenv("QT_LOGGING_RULES", before);
    else qunsetenv("QT_LOGGING_RULES");
    // Runs after the variable is restored, so the rules return to what they were. The previous
    // handler goes back last, so that it replaces whatever handler is in force by then.
    installLogging();
    qInstallMessageHandler(previous);
}
