// The built pellix executable on a private session bus whose configuration names a service
// folder: a call to com.pellix.Pellix with no owner starts `pellix --background`, and the same
// executable's command line talks to it as any program of the user would.
#include "lock/applockpolicy.h"
#include "platform/defaults.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/markedprocesses.h"
#include "support/privatexserver.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace pellix;

namespace {

struct Ran {
    int exitCode = -1;
    QString out, err;
};

struct IntentsProcess : ::testing::Test {
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // The bus, with the service file pointing at the built executable (or at exec; none when it
    // is empty); the daemon hands its own environment to what it starts.
    void startBus(const QByteArray &exec = "\"" PELLIX_EXECUTABLE "\" --background") {
        const QString services = dir.filePath(QStringLiteral("services"));
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(services) && QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile service(QDir(services).filePath(QStringLiteral("com.pellix.Pellix.service")));
        service.remove();
        if (!exec.isEmpty()) {
            ASSERT_TRUE(service.open(QIODevice::WriteOnly));
            service.write("[D-BUS Service]\nName=com.pellix.Pellix\nExec=" + exec + "\n");
            service.close();
        }
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                         "<listen>unix:dir=%1</listen><servicedir>%2</servicedir><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                         "</policy></busconfig>\n")
                         .arg(runtime, services)
                         .toUtf8());
        config.close();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("PELLIX_DATA_ROOT"), dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        daemon.setProcessEnvironment(environment);
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(test::runUntil([&] { return daemon.canReadLine(); }, std::chrono::seconds(5)));
        address = QString::fromUtf8(daemon.readLine().trimmed());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    }
    void TearDown() override {
        // The background Pellix the bus started: ended by its own process id.
        const auto pid = gdbus({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                                QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"), QStringLiteral("com.pellix.Pellix")});
        const qint64 id = pid.out.section(u' ', 1).remove(u',').remove(u')').trimmed().toLongLong();
        if (pid.exitCode == 0 && id > 0) {
            ::kill(pid_t(id), SIGTERM);
            test::runUntil([&] { return ::kill(pid_t(id), 0) != 0; }, std::chrono::seconds(10));
        }
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    Ran process(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                std::optional<QProcessEnvironment> env = std::nullopt) {
        QProcess p;
        p.setProcessEnvironment(env.value_or(environment));
        p.start(program, arguments);
        EXPECT_TRUE(p.waitForStarted(5000));
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(test::runUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    Ran pellix(const QStringList &arguments, const QByteArray &input = {}) {
        return process(QStringLiteral(PELLIX_EXECUTABLE), arguments, input);
    }
    Ran gdbus(QStringList arguments) {
        arguments.prepend(QStringLiteral("call"));
        arguments.insert(1, QStringLiteral("--address"));
        arguments.insert(2, address);
        return process(QStringLiteral("gdbus"), arguments);
    }
    // The settings the background Pellix reads at its launch.
    std::shared_ptr<platform::Defaults> settings() {
        qputenv("PELLIX_DATA_ROOT", dir.filePath(QStringLiteral("data")).toUtf8());
        auto d = platform::makeUserDefaults();
        qunsetenv("PELLIX_DATA_ROOT");
        return d;
    }
};

}  // namespace

TEST_F(IntentsProcess, ACallWithNoOwnerStartsPellixInTheBackgroundAndTheCommandLineAsksIt) {
    startBus();
    // Nobody owns the name yet: the bus starts the service file's program.
    const auto listed = gdbus({QStringLiteral("--dest"), QStringLiteral("com.pellix.Pellix"), QStringLiteral("--object-path"),
                               QStringLiteral("/com/pellix/Pellix/Intents"), QStringLiteral("--method"),
                               QStringLiteral("com.pellix.Pellix.Intents1.Intents")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains(u"'AskAgentIntent', 'Ask Pellix', false")) << listed.out.toStdString();

    // The desktop search's provider on the same name, answering from the fixed phrases.
    const auto found = gdbus({QStringLiteral("--dest"), QStringLiteral("com.pellix.Pellix"), QStringLiteral("--object-path"),
                              QStringLiteral("/com/pellix/Pellix/SearchProvider"), QStringLiteral("--method"),
                              QStringLiteral("org.gnome.Shell.SearchProvider2.GetInitialResultSet"), QStringLiteral("['summarize']")});
    EXPECT_EQ(found.out.trimmed(), u"(['SummarizeTextIntent'],)") << found.err.toStdString();
    // Ollama's address is its keychain item, and no Secret Service runs on this bus: the ask
    // reaches the adapter, whose failure notice is the intent's failure: a refusal's exit
    // status, and its Markdown read as one plain line on standard error.
    const auto asked = pellix({QStringLiteral("--ask"), QStringLiteral("The answer?"), QStringLiteral("provider=ollama"),
                               QStringLiteral("modelName=m")});
    EXPECT_EQ(asked.exitCode, 1) << asked.err.toStdString();
    EXPECT_EQ(asked.out, u"");
    EXPECT_TRUE(asked.err.startsWith(u"AI request failed: Cannot Connect to Ollama. Unable to reach Ollama at "))
        << asked.err.toStdString();
    EXPECT_TRUE(asked.err.contains(u"To fix: 1. Make sure Ollama is running (ollama serve). 2. Check the host URL in"))
        << asked.err.toStdString();
    EXPECT_EQ(asked.err.count(u'\n'), 1) << asked.err.toStdString();
    EXPECT_TRUE(asked.err.endsWith(u'\n'));
    for (const char16_t *markup : {u"**", u"`", u"\u26A0"}) EXPECT_FALSE(asked.err.contains(markup)) << asked.err.toStdString();

    // Standard input as "-", and the dialogue on standard error when it differs from the value.
    const auto saved = pellix({QStringLiteral("--run"), QStringLiteral("SaveMemoryIntent"), QStringLiteral("content=-")},
                              QByteArrayLiteral("The cat is called Miso"));
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_TRUE(saved.out.startsWith(u"\u2705 Saved to memory")) << saved.out.toStdString();
    const auto none = pellix({QStringLiteral("--run"), QStringLiteral("ExportChatIntent")});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, u"No chat found.\n");
    EXPECT_EQ(none.err, u"") << "the same dialogue is not written twice";
    // A chat written to the running Pellix's store from outside: the export's value on standard
    // output, its dialogue on standard error.
    QString storePath;
    QDirIterator files(dir.filePath(QStringLiteral("data")), {QStringLiteral("default.store")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (files.hasNext()) storePath = files.next();
    ASSERT_FALSE(storePath.isEmpty());
    {
        auto container = *store::ModelContainer::open(storePath);
        auto context = std::move(*container->makeContext());
        auto thread = store::ChatThread::make();
        thread->setTitle(QStringLiteral("Trip plans"));
        context->insert(thread);
        auto m = store::ChatMessage::make();
        m->setContent(QStringLiteral("Where to?"));
        context->insert(m);
        m->setThread(thread);
        ASSERT_TRUE(context->save());
    }
    const auto exported = pellix({QStringLiteral("--run"), QStringLiteral("ExportChatIntent"), QStringLiteral("format=text")});
    EXPECT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    EXPECT_TRUE(exported.out.contains(u"Where to?")) << exported.out.toStdString();
    EXPECT_EQ(exported.err, u"Exported 'Trip plans' (1 message, text)\n");

    // The voice intent answers nothing on either stream.
    const auto voice = pellix({QStringLiteral("--run"), QStringLiteral("StartVoiceConversationIntent")});
    EXPECT_EQ(voice.exitCode, 0) << voice.err.toStdString();
    EXPECT_EQ(voice.out + voice.err, u"");
    // The background Pellix's main window takes the request: a new chat, the newest now.
    EXPECT_TRUE(test::runUntil([&] {
        return pellix({QStringLiteral("--run"), QStringLiteral("ExportChatIntent")}).err.startsWith(u"Exported 'New Chat'");
    }));

    const auto usage = pellix({QStringLiteral("--run"), QStringLiteral("SearchMemoryIntent"), QStringLiteral("maxResults=many")});
    EXPECT_EQ(usage.exitCode, 2) << usage.err.toStdString();

    auto noBus = environment;
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("nobus")));
    const auto unreachable = process(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--list")}, {}, noBus);
    EXPECT_EQ(unreachable.exitCode, 3) << unreachable.err.toStdString();
}

TEST_F(IntentsProcess, StartedLockedItRefusesARevealingRunWithBothTexts) {
    {
        auto d = settings();
        d->setValue(lock::AppLockSettings::enabledKey, true);
    }
    startBus();
    const auto refused = pellix({QStringLiteral("--run"), QStringLiteral("SearchMemoryIntent"), QStringLiteral("query=cat")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(u"Unlock Pellix to use this.")) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u"Open Pellix and unlock it")) << refused.err.toStdString();
    EXPECT_EQ(refused.out, u"");
    // A run that reveals nothing still answers.
    const auto listed = pellix({QStringLiteral("--entities"), QStringLiteral("AIProviderQuery")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains(u"openai")) << listed.out.toStdString();
}

// Stored text can hold what a terminal obeys (an imported chat's title, a model's answer): the
// command line's bytes carry none of it, on either stream, while the words around it stay.
TEST_F(IntentsProcess, TerminalControlsInStoredTextReachTheTerminalAsMarks) {
    startBus();
    const auto saved = pellix({QStringLiteral("--run"), QStringLiteral("SaveMemoryIntent"), QStringLiteral("content=hello")});
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    QString storePath;
    QDirIterator files(dir.filePath(QStringLiteral("data")), {QStringLiteral("default.store")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (files.hasNext()) storePath = files.next();
    ASSERT_FALSE(storePath.isEmpty());
    // A clipboard write (OSC 52 ended by BEL), a screen clear, a bare CR, C1 controls (CSI and
    // NEL), DEL and bidirectional controls (an override, an isolate); a CR before a LF is a line end.
    const QString title = QStringLiteral("Trip\x1B]52;c;aGk=\x07 plans\u202Etxt.exe\u2066");
    const QString content = QStringLiteral("Where\x1B[2J\rto?\u009B31m\u0085 ok\x7F\r\nnext\tline\x08!");
    {
        auto container = *store::ModelContainer::open(storePath);
        auto context = std::move(*container->makeContext());
        auto thread = store::ChatThread::make();
        thread->setTitle(title);
        context->insert(thread);
        auto m = store::ChatMessage::make();
        m->setContent(content);
        context->insert(m);
        m->setThread(thread);
        ASSERT_TRUE(context->save());
    }
    const auto raw = [&](const QStringList &arguments) {
        QProcess p;
        p.setProcessEnvironment(environment);
        p.start(QStringLiteral(PELLIX_EXECUTABLE), arguments);
        EXPECT_TRUE(p.waitForStarted(5000));
        p.closeWriteChannel();
        EXPECT_TRUE(test::runUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
        return std::tuple{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    };
    // Nothing below the blank but the line feed and the tab, no DEL, no C1 control (UTF-8 C2 80 to
    // C2 9F), no bidirectional control.
    const auto clean = [](const QByteArray &bytes) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto b = uchar(bytes[i]);
            if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) return false;
            if (b == 0xC2 && i + 1 < bytes.size() && uchar(bytes[i + 1]) >= 0x80 && uchar(bytes[i + 1]) <= 0x9F) return false;
        }
        for (const QChar q : QString::fromUtf8(bytes))
            if (const char16_t c = q.unicode(); (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C)
                return false;
        return true;
    };
    const QString shownTitle = QStringLiteral("Trip\uFFFD]52;c;aGk=\uFFFD plans\uFFFDtxt.exe\uFFFD");
    const QString shownContent = QStringLiteral("Where\uFFFD[2J\uFFFDto?\uFFFD31m\uFFFD ok\uFFFD\nnext\tline\uFFFD!");

    const auto [exportCode, exportOut, exportErr] =
        raw({QStringLiteral("--run"), QStringLiteral("ExportChatIntent"), QStringLiteral("format=text")});
    EXPECT_EQ(exportCode, 0) << exportErr.toStdString();
    EXPECT_TRUE(clean(exportOut)) << exportOut.toHex(' ').toStdString();
    EXPECT_TRUE(clean(exportErr)) << exportErr.toHex(' ').toStdString();
    EXPECT_TRUE(QString::fromUtf8(exportOut).contains(shownContent)) << exportOut.toStdString();
    EXPECT_TRUE(QString::fromUtf8(exportOut).contains(shownTitle)) << exportOut.toStdString();
    EXPECT_EQ(QString::fromUtf8(exportErr), QStringLiteral("Exported '") + shownTitle + QStringLiteral("' (1 message, text)\n"));

    const auto [listCode, listOut, listErr] = raw({QStringLiteral("--entities"), QStringLiteral("ChatThreadQuery")});
    EXPECT_EQ(listCode, 0) << listErr.toStdString();
    EXPECT_TRUE(clean(listOut)) << listOut.toHex(' ').toStdString();
    EXPECT_TRUE(QString::fromUtf8(listOut).contains(QString(u'\t') + shownTitle + u'\t')) << listOut.toStdString();

    // A name typed with a control in it comes back in the refusal as a mark too.
    const auto [usageCode, usageOut, usageErr] = raw({QStringLiteral("--run"), QStringLiteral("No\x1B[2JSuch")});
    EXPECT_EQ(usageCode, 2);
    EXPECT_TRUE(clean(usageErr)) << usageErr.toHex(' ').toStdString();
    EXPECT_TRUE(QString::fromUtf8(usageErr).contains(u"No\uFFFD[2JSuch")) << usageErr.toStdString();
}

// A title's line feeds and tabs print as marks in the entity rows, so a chat's title can start no
// row and no column of its own: one line per chat, three columns each.
TEST_F(IntentsProcess, LineFeedsAndTabsInATitlePrintAsMarksInTheEntityRows) {
    startBus();
    const auto saved = pellix({QStringLiteral("--run"), QStringLiteral("SaveMemoryIntent"), QStringLiteral("content=hello")});
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    QDirIterator files(dir.filePath(QStringLiteral("data")), {QStringLiteral("default.store")}, QDir::Files,
                       QDirIterator::Subdirectories);
    ASSERT_TRUE(files.hasNext());
    const QString storePath = files.next();
    const std::pair<QString, QString> titles[] = {
        {QStringLiteral("Trip\nFORGED-ID\tForged chat\t9 messages"), QStringLiteral("Trip\u240AFORGED-ID\u2409Forged chat\u24099 messages")},
        {QStringLiteral("\tLeading\r\nand trailing\n"), QStringLiteral("\u2409Leading\u240Aand trailing\u240A")}};
    {
        auto container = *store::ModelContainer::open(storePath);
        auto context = std::move(*container->makeContext());
        for (const auto &[title, shown] : titles) {
            auto thread = store::ChatThread::make();
            thread->setTitle(title);
            context->insert(thread);
            auto m = store::ChatMessage::make();
            m->setContent(QStringLiteral("hello"));
            context->insert(m);
            m->setThread(thread);
        }
        ASSERT_TRUE(context->save());
    }
    const auto listed = pellix({QStringLiteral("--entities"), QStringLiteral("ChatThreadQuery")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = listed.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    QStringList shownTitles;
    for (const QString &line : lines) {
        const QStringList cells = line.split(u'\t');
        ASSERT_EQ(cells.size(), 3) << line.toStdString();
        shownTitles << cells[1];
    }
    for (const auto &[title, shown] : titles) EXPECT_TRUE(shownTitles.contains(shown)) << shownTitles.join(u'|').toStdString();
}

// The usage and an unknown option are answered by the program itself: no display is opened
// (none is set), and a Pellix already running is not handed the arguments.
TEST_F(IntentsProcess, TheUsageAndUnknownOptionsNeedNoDisplayNorARunningPellix) {
    startBus();
    const auto listed = pellix({QStringLiteral("--list")});  // the bus starts a Pellix
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // After the intents, the queries --entities takes, each with what it lists.
    EXPECT_TRUE(listed.out.contains(u"AskAgentIntent\tAsk Pellix\n")) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.endsWith(u"AIProviderQuery\tAI providers (pellix --entities AIProviderQuery)\n"
                                    u"AgentQuery\tAgents (pellix --entities AgentQuery)\n"
                                    u"ChatThreadQuery\tChats (pellix --entities ChatThreadQuery)\n"))
        << listed.out.toStdString();
    // Each query the list names answers --entities.
    for (const char *query : {"AIProviderQuery", "AgentQuery", "ChatThreadQuery"}) {
        const auto listing = pellix({QStringLiteral("--entities"), QString::fromLatin1(query)});
        EXPECT_EQ(listing.exitCode, 0) << query << ": " << listing.err.toStdString();
    }
    auto headless = environment;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) headless.remove(QString::fromLatin1(name));
    for (const char *help : {"--help", "-h"}) {
        const auto r = process(QStringLiteral(PELLIX_EXECUTABLE), {QString::fromLatin1(help)}, {}, headless);
        EXPECT_EQ(r.exitCode, 0) << help << ": " << r.err.toStdString();
        for (const char16_t *named : {u"--list", u"--run <IntentType>", u"--ask <prompt>", u"--action <IntentType>",
                                      u"--background", u"--entities", u"pellix:"})
            EXPECT_TRUE(r.out.contains(named)) << help << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(u"\n  AIProviderQuery   AI providers (provider)\n"
                                   u"  AgentQuery        Agents (agent)\n"
                                   u"  ChatThreadQuery   Chats (thread, chat)\n"))
            << help << ": " << r.out.toStdString();
        EXPECT_EQ(r.err, u"") << help;
    }
    const auto unknown = process(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--frobnicate")}, {}, headless);
    EXPECT_EQ(unknown.exitCode, 2) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.startsWith(u"pellix: unknown option \u201C--frobnicate\u201D\n")) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains(u"--run <IntentType>"));
    EXPECT_EQ(unknown.out, u"");
    // The intents' command line refuses its own wrong arguments the same way.
    const auto wrong = process(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--list"), QStringLiteral("extra")}, {}, headless);
    EXPECT_EQ(wrong.exitCode, 2);
}

// With no Pellix on the bus, and nothing to start one or a program that exits at once, every
// command says so in its own words and what to do, never the bus's message about service files.
TEST_F(IntentsProcess, WithNoPellixOnTheBusTheCommandLineSaysPellixIsNotRunning) {
    for (const QByteArray exec : {QByteArray(), QByteArray("/bin/false")}) {
        startBus(exec);
        for (const QStringList &arguments : {QStringList{"--list"}, QStringList{"--ask", "Hello?"},
                                             QStringList{"--entities", "AgentQuery"}, QStringList{"--run", "MemoryStatsIntent"}}) {
            const auto r = pellix(arguments);
            const std::string what = exec.toStdString() + ": " + arguments.join(u' ').toStdString();
            EXPECT_EQ(r.exitCode, 3) << what << ": " << r.err.toStdString();
            EXPECT_EQ(r.out.toStdString(), "") << what;
            EXPECT_EQ(r.err.toStdString(), "Pellix is not running, and the session bus could not start it. Open Pellix, or "
                                           "start it with \u201Cpellix --background\u201D, then try again.\n")
                << what;
        }
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
}

// With no display and no platform that needs none, a launch of the window, of the background
// service or of an action's form says in a sentence that Pellix needs a desktop session and ends
// with the code the usage names for it; the command line's advice, when the bus could not start
// Pellix, names only what works where it runs.
TEST_F(IntentsProcess, WithNoDisplayALaunchSaysPellixNeedsADesktopSession) {
    const QString needsDesktop = QStringLiteral("Pellix needs a desktop session, and there is none here (no DISPLAY or "
                                                "WAYLAND_DISPLAY is set). Start Pellix from your desktop.\n");
    auto headless = environment;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        headless.remove(QString::fromLatin1(name));
    const QString runtime = dir.filePath(QStringLiteral("headless-runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    headless.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    headless.insert(QStringLiteral("PELLIX_DATA_ROOT"), dir.filePath(QStringLiteral("headless")));
    struct Launch {
        QStringList arguments;
        const char *platform;  // QT_QPA_PLATFORM; nullptr for unset
    };
    const Launch launches[] = {
        {{}, nullptr},
        {{QStringLiteral("--background")}, nullptr},
        {{QStringLiteral("--action"), QStringLiteral("SummarizeTextIntent")}, nullptr},
        {{QStringLiteral("pellix://nothing-to-open")}, nullptr},
        {{}, "xcb"},
        {{QStringLiteral("-platform"), QStringLiteral("xcb")}, nullptr},
    };
    for (const Launch &l : launches) {
        const std::string what = l.arguments.join(u' ').toStdString() + (l.platform ? std::string(" on ") + l.platform : "");
        auto env = headless;
        if (l.platform) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(l.platform));
        const auto r = process(QStringLiteral(PELLIX_EXECUTABLE), l.arguments, {}, env);
        EXPECT_EQ(r.exitCode, 4) << what << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(), needsDesktop.toStdString()) << what;
        EXPECT_EQ(r.out.toStdString(), "") << what;
    }
    const auto usage = process(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--help")}, {}, headless);
    EXPECT_TRUE(usage.out.contains(u"4 no desktop session")) << usage.out.toStdString();

    // The bus starts Pellix where there is no display either: the caller is told what works for it.
    startBus("/usr/bin/env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \"" PELLIX_EXECUTABLE "\" --background");
    auto caller = environment;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) caller.remove(QString::fromLatin1(name));
    auto callerWithDisplay = caller;
    callerWithDisplay.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    const std::pair<QProcessEnvironment, QString> advice[] = {
        {caller, QStringLiteral("Pellix is not running, and the session bus could not start it. Pellix needs a desktop "
                                "session, and there is none here: start Pellix from your desktop, then try again.\n")},
        {callerWithDisplay, QStringLiteral("Pellix is not running, and the session bus could not start it. Open Pellix, or "
                                           "start it with \u201Cpellix --background\u201D, then try again.\n")},
    };
    for (const auto &[env, said] : advice) {
        const std::string what = env.contains(QStringLiteral("DISPLAY")) ? "a caller with a display" : "a caller with none";
        const auto r = process(QStringLiteral(PELLIX_EXECUTABLE), {QStringLiteral("--list")}, {}, env);
        EXPECT_EQ(r.exitCode, 3) << what << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(), said.toStdString()) << what;
    }
}

// A display that is set but cannot be reached (a stale DISPLAY once an ssh session ended, a
// compositor that is gone) is said as plainly as a missing one, with the display named, before
// Qt would abort: for the window, the background service and a link alike.
TEST_F(IntentsProcess, WithADisplayThatCannotBeReachedALaunchSaysSoAndEnds4) {
    // An X display number nobody serves: no socket and no lock file of a server.
    int free = 9900;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(free)))
        ++free;
    const QString gone = QStringLiteral(":%1").arg(free);
    auto base = environment;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
        base.remove(QString::fromLatin1(name));
    const QString runtime = dir.filePath(QStringLiteral("stale-runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    base.insert(QStringLiteral("PELLIX_DATA_ROOT"), dir.filePath(QStringLiteral("stale")));
    const QString x = QStringLiteral("DISPLAY is \u201C") + gone + QStringLiteral("\u201D");
    struct Launch {
        const char *what;
        QStringList arguments;
        std::vector<std::pair<const char *, QString>> set;
        QString named;
    };
    const Launch launches[] = {
        {"the window", {}, {{"DISPLAY", gone}}, x},
        {"the background service", {QStringLiteral("--background")}, {{"DISPLAY", gone}}, x},
        {"a link", {QStringLiteral("pellix://nothing-to-open")}, {{"DISPLAY", gone}}, x},
        {"X11 asked for", {}, {{"DISPLAY", gone}, {"QT_QPA_PLATFORM", QStringLiteral("xcb")}}, x},
        {"Qt's -display", {QStringLiteral("-display"), gone}, {}, QStringLiteral("-display is \u201C") + gone + QStringLiteral("\u201D")},
        {"a Wayland session whose compositor is gone, and X11 after it",
         {},
         {{"DISPLAY", gone}, {"WAYLAND_DISPLAY", QStringLiteral("wayland-gone")}, {"XDG_SESSION_TYPE", QStringLiteral("wayland")}},
         QStringLiteral("WAYLAND_DISPLAY is \u201Cwayland-gone\u201D and ") + x},
        {"Wayland asked for", {}, {{"WAYLAND_DISPLAY", QStringLiteral("wayland-gone")}, {"QT_QPA_PLATFORM", QStringLiteral("wayland")}},
         QStringLiteral("WAYLAND_DISPLAY is \u201Cwayland-gone\u201D")},
    };
    for (const Launch &l : launches) {
        auto env = base;
        for (const auto &[name, value] : l.set) env.insert(QString::fromLatin1(name), value);
        const auto r = process(QStringLiteral(PELLIX_EXECUTABLE), l.arguments, {}, env);
        EXPECT_EQ(r.exitCode, 4) << l.what << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(), ("Pellix needs a desktop session, and the display named here cannot be reached (" + l.named +
                                        "). Start Pellix from your desktop.\n")
                                           .toStdString())
            << l.what;
        EXPECT_EQ(r.out.toStdString(), "") << l.what;
    }
}

// A bare X session (a display, no session bus: ssh -X, a plain X server): a launch says in one
// line what it goes without, and nothing it started outlives it. libdbus would otherwise start
// a bus for the display, with the accessibility bus, its registry and a keyring, all of which
// stay once Pellix ends.
TEST_F(IntentsProcess, InABareXSessionALaunchLeavesNoProcessBehind) {
    test::PrivateXServer x;
    ASSERT_FALSE(x.start().isEmpty());
    // What this launch started, however deep: the processes whose environment carries its mark.
    const QString mark = QStringLiteral("PELLIX_BARE_X_MARK=") + dir.path();
    const auto marked = [&] { return test::processesMarked(mark); };
    const auto endMarked = qScopeGuard([&] {
        for (const pid_t pid : marked()) ::kill(pid, SIGTERM);
    });
    const QString home = dir.filePath(QStringLiteral("bare-home")), runtime = dir.filePath(QStringLiteral("bare-runtime"));
    ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto env = environment;
    for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS", "QT_ACCESSIBILITY",
                             "NO_AT_BRIDGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("HOME"), home);  // where an autolaunched bus would note its address
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("PELLIX_DATA_ROOT"), dir.filePath(QStringLiteral("bare")));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(mark.section(u'=', 0, 0), mark.section(u'=', 1));

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(PELLIX_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    // Up once the window's instance listens in the runtime folder; a moment more for the window,
    // the keychain and the accessibility bridge, which reach for the bus as they come.
    ASSERT_TRUE(test::runUntil([&] { return !QDir(runtime).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty() || app.state() != QProcess::Running; },
                               std::chrono::seconds(60)));
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    test::spinFor(std::chrono::seconds(5));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    const QString said = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(said.count(QStringLiteral("No session bus: API keys cannot be saved this run")), 1) << said.toStdString();
    // That line and nothing more (beside the account tier's own note that it is off): the
    // keychain is known absent, so nothing reads it and fails.
    for (const QString &line : said.trimmed().split(u'\n'))
        EXPECT_TRUE(line.contains(QStringLiteral("No session bus: API keys cannot be saved this run")) ||
                    line == u"[Pellix] pellix.account: account tier off: no deployment file")
            << line.toStdString();

    // Nothing stays: looked at for a while, as what was started may be on its way out.
    std::vector<pid_t> left;
    test::runUntil([&] { return (left = marked()).empty(); }, std::chrono::seconds(3));
    QStringList named;
    for (const pid_t pid : left) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        named << QString::number(pid) + u' ' + (command.open(QIODevice::ReadOnly) ? QString::fromUtf8(command.readAll().replace('\0', ' ')) : QString());
    }
    EXPECT_TRUE(left.empty()) << "still running after Pellix ended: " << named.join(QStringLiteral("; ")).toStdString();
}
