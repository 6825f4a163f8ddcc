// The built pellix executable on a private session bus whose configuration names a service
// folder: a call to com.pellix.Pellix with no owner starts `pellix --background`, and the same
// executable's command line talks to it as any program of the user would.
#include "lock/applockpolicy.h"
#include "platform/defaults.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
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

    // The bus, with the service file pointing at the built executable; the daemon hands its
    // own environment to what it starts.
    void startBus() {
        const QString services = dir.filePath(QStringLiteral("services"));
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(services) && QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile service(QDir(services).filePath(QStringLiteral("com.pellix.Pellix.service")));
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.write("[D-BUS Service]\nName=com.pellix.Pellix\nExec=\"" PELLIX_EXECUTABLE "\" --background\n");
        service.close();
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
    // reaches the adapter, whose failure notice comes back as the intent's failure text.
    const auto asked = pellix({QStringLiteral("--ask"), QStringLiteral("The answer?"), QStringLiteral("provider=ollama"),
                               QStringLiteral("modelName=m")});
    EXPECT_EQ(asked.exitCode, 0) << asked.err.toStdString();
    EXPECT_TRUE(asked.out.startsWith(u"AI request failed: ") && asked.out.contains(u"Cannot Connect to Ollama"))
        << asked.out.toStdString();
    EXPECT_TRUE(asked.out.endsWith(u'\n'));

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
    EXPECT_EQ(exported.err, u"Exported 'Trip plans' (1 messages, text)\n");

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
