/*
 * Drives the intents' D-Bus service with a stub catalog on a private bus and checks what two kinds
 * of caller get back: gdbus as a separate process, and the command line function called in this
 * one. A call travels over the bus to the adaptor and its runner, which reaches the lambdas SetUp
 * put in the catalog; some of these leave traces in the fixture's fields for the tests to read.
 * The test's own thread does the serving, so callers run in a process or on a worker while the
 * test waits in test::runUntil.
 */
#include "Pellix_Mac/intentservice/intentbusadaptor.h"
#include "Pellix_Mac/intentservice/intentcommandline.h"

#include "async/sleep.h"
#include "support/privatesessionbus.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QFuture>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::intentservice;
using intents::IntentError;
using intents::IntentResult;

namespace {

using Outcome = std::expected<IntentResult, IntentError>;

// A fresh fixture is made for each test, so received starts empty and the flags false. The adaptor
// uses the bus's server connection, so bus is declared before it and destroyed after it.
struct Service : ::testing::Test {
    test::PrivateSessionBus bus{QStringLiteral("intentservice")};
    std::unique_ptr<IntentBusAdaptor> adaptor;
    // The arguments of each SaveMemoryIntent run, in order, as the runner passes them on, with
    // defaults already filled in.
    std::vector<intents::IntentArguments> received;
    bool stopSeen = false;
    bool holding = false;

    // The bus must be up before its server connection is used, and the catalog complete before it
    // is moved into the runner. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(bus.start());
        IntentCatalog catalog;
        // Echoes what it was given, as value and, when asked, a dialogue of its own.
        catalog.performs[QStringLiteral("SaveMemoryIntent")] = [this](intents::IntentArguments a,
                                                                       std::stop_token) -> QCoro::Task<Outcome> {
            received.push_back(a);
            const QString content = a.value(QStringLiteral("content")).toString();
            // Value first, then dialogue: content "x" with isPinned true gives "x" and "pinned",
            // otherwise both are "x".
            co_return IntentResult{content, a.value(QStringLiteral("isPinned")).toBool() ? QStringLiteral("pinned") : content};
        };
        // Holds until its caller's stop arrives.
        catalog.performs[QStringLiteral("SearchMemoryIntent")] = [this](intents::IntentArguments,
                                                                         std::stop_token stop) -> QCoro::Task<Outcome> {
            holding = true;
            // Awaiting the sleep gives the thread back between looks at the token. A blocking wait
            // would hold up the thread that has to learn of the caller's end, and the stop would
            // not arrive.
            while (!stop.stop_requested()) {
                const std::chrono::milliseconds pause(20);
                const bool elapsed = co_await async::sleepFor(pause, stop);
                (void)elapsed;
            }
            stopSeen = true;
            co_return IntentResult::same(QStringLiteral("stopped"));
        };
        catalog.performs[QStringLiteral("MemoryStatsIntent")] = [](intents::IntentArguments,
                                                                    std::stop_token) -> QCoro::Task<Outcome> {
            co_return std::unexpected(IntentError{IntentError::Kind::locked, QStringLiteral("Unlock Pellix to use this.\nApp lock is on.")});
        };
        // The first function answers for given ids and refuses, the second suggests and succeeds,
        // so the outcome tells a test which of them a call reached.
        catalog.queries[QStringLiteral("ChatThreadQuery")] = {
            [](QStringList) -> QCoro::Task<std::expected<std::vector<intents::IntentEntityDisplay>, IntentError>> {
                co_return std::unexpected(IntentError{IntentError::Kind::locked, QStringLiteral("locked")});
            },
            []() -> QCoro::Task<std::expected<std::vector<intents::IntentEntityDisplay>, IntentError>> {
                co_return std::vector<intents::IntentEntityDisplay>{{"C1", "Trip", "3 messages", ""}};
            }};
        adaptor = std::make_unique<IntentBusAdaptor>(*bus.server, std::make_shared<IntentRunner>(std::move(catalog)));
        ASSERT_TRUE(adaptor->registerOnBus());
    }

    // gdbus, an outside caller, on the private bus.
    std::pair<int, QString> gdbus(const QString &method, const QStringList &args) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        // Points --session at the private bus instead of the one of the desktop running the test.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("gdbus"), QStringList{"call", "--session", "--dest", serviceName, "--object-path", objectPath,
                                                     "--method", interfaceName + u'.' + method} +
                                             args);
        // Not waitForFinished: the call gdbus waits on is answered by this thread, so blocking
        // here would leave both waiting until a timeout.
        EXPECT_TRUE(test::runUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed()};
    }

    struct Run {
        int exit = -1;
        QString out, err;
    };
    // The command line blocks on its call, so it runs on a thread while this one serves.
    Run commandLine(QStringList arguments, QByteArray input = {}, std::optional<QDBusConnection> through = {}) {
        auto connection = through ? through : std::optional<QDBusConnection>(*bus.client);
        QFuture<Run> future = QtConcurrent::run([arguments, input, connection] {
            Run r;
            QString out, err;
            QTextStream o(&out), e(&err);
            // A copy, since a captured value is const inside the lambda and QBuffer needs an array
            // it may write to. It must outlive the buffer.
            QByteArray bytes = input;
            QBuffer in(&bytes);
            in.open(QIODevice::ReadOnly);
            r.exit = runIntentCommandLine(arguments, connection, o, e, in);
            o.flush();
            e.flush();
            r.out = out;
            r.err = err;
            return r;
        });
        EXPECT_TRUE(test::runUntil([&] { return future.isFinished(); }, std::chrono::seconds(30)));
        // result() blocks until the run has ended, so it comes after the wait that keeps serving
        // the run's calls.
        return future.result();
    }
};

}  // namespace

TEST_F(Service, AnOutsideCallerListsDescribesAndRuns) {
    auto [code, out] = gdbus(QStringLiteral("Intents"), {});
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(u"('SaveMemoryIntent', 'Save to Pellix Memory', false)")) << out.toStdString();
    EXPECT_FALSE(out.contains(u"AskAgentIntent")) << "only what is served is listed";

    // In GVariant text the angle brackets wrap each value as a variant. 0.25 is exact in binary,
    // so it compares equal after the trip.
    std::tie(code, out) = gdbus(QStringLiteral("Perform"), {"SaveMemoryIntent", "{'content': <'hello'>, 'importance': <0.25>}"});
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_EQ(out, u"('hello', 'hello')");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].value("importance").toDouble(), 0.25);
    EXPECT_EQ(received[0].value("category").toString(), u"user") << "an absent parameter takes its default";

    std::tie(code, out) = gdbus(QStringLiteral("Perform"), {"SaveMemoryIntent", "{'content': <'x'>, 'importance': <'high'>}"});
    EXPECT_NE(code, 0);
    EXPECT_TRUE(out.contains(errorInvalidParameter) && out.contains(u"importance")) << out.toStdString();
    EXPECT_EQ(received.size(), 1u) << "a refused parameter never reaches the run";

    // An empty dictionary gives gdbus no types to go by, hence the @a{sv} before it.
    std::tie(code, out) = gdbus(QStringLiteral("Perform"), {"MemoryStatsIntent", "@a{sv} {}"});
    EXPECT_TRUE(out.contains(errorLocked)) << out.toStdString();
    std::tie(code, out) = gdbus(QStringLiteral("Perform"), {"AskAgentIntent", "{'prompt': <'hi'>}"});
    EXPECT_TRUE(out.contains(errorUnknownIntent)) << out.toStdString();
    std::tie(code, out) = gdbus(QStringLiteral("Describe"), {"SaveMemoryIntent"});
    EXPECT_TRUE(out.contains(u"\"version\": 1")) << out.toStdString();
    std::tie(code, out) = gdbus(QStringLiteral("SuggestedEntities"), {"ChatThreadQuery"});
    EXPECT_EQ(out, u"([('C1', 'Trip', '3 messages', '')],)");
    std::tie(code, out) = gdbus(QStringLiteral("Entities"), {"ChatThreadQuery", "['C1']"});
    EXPECT_TRUE(out.contains(errorLocked)) << out.toStdString();
}

TEST_F(Service, AKilledCallerStopsItsRun) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    p.setProcessEnvironment(env);
    // Started here and not through gdbus(), which would wait for a run that ends only when
    // stopped. The 600 seconds put gdbus's own timeout well beyond the 30 second waits, so it is
    // the kill that ends the call.
    p.start(QStringLiteral("gdbus"), {"call", "--session", "--timeout", "600", "--dest", serviceName, "--object-path", objectPath,
                                      "--method", interfaceName + QStringLiteral(".Perform"), "SearchMemoryIntent", "{'query': <'q'>}"});
    ASSERT_TRUE(test::runUntil([&] { return holding; }, std::chrono::seconds(30)));
    EXPECT_FALSE(stopSeen);
    // A killed process cannot cancel its call, so the service has to learn of its end from the
    // bus.
    p.kill();
    EXPECT_TRUE(test::runUntil([&] { return stopSeen; }, std::chrono::seconds(30)));
    p.waitForFinished(5000);
}

TEST_F(Service, TheCommandLine) {
    auto r = commandLine({"--run", "SaveMemoryIntent", "content=-", "isPinned=true", "importance=0.5"}, "from standard input");
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, u"from standard input\n");
    EXPECT_EQ(r.err, u"pinned\n") << "a differing dialogue goes to standard error";
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].value("importance").toDouble(), 0.5);

    r = commandLine({"--run", "SaveMemoryIntent", "content=ends\n"});
    EXPECT_EQ(r.out, u"ends\n") << "no second line feed";
    EXPECT_TRUE(r.err.isEmpty());

    r = commandLine({"--run", "MemoryStatsIntent"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, u"Unlock Pellix to use this.\nApp lock is on.\n");

    // Exit status 2 stands for a wrong command: no intent named, an unknown one, "yes" for a
    // boolean, a decimal comma, an unknown parameter, an argument too many.
    for (const QStringList &wrong : {QStringList{"--run"}, QStringList{"--run", "NoSuchIntent"},
                                     QStringList{"--run", "SaveMemoryIntent", "isPinned=yes"},
                                     QStringList{"--run", "SaveMemoryIntent", "importance=0,5"},
                                     QStringList{"--run", "SaveMemoryIntent", "colour=red"},
                                     QStringList{"--list", "extra"}}) {
        r = commandLine(wrong);
        EXPECT_EQ(r.exit, 2) << wrong.join(u' ').toStdString();
    }
    r = commandLine({"--run", "SaveMemoryIntent"});  // the service names the missing parameter
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(r.err.contains(u"content"));

    // Without ids the suggestions are listed; the function for given ids would have refused. A row
    // has three columns, and the stub's empty last field is not printed.
    r = commandLine({"--entities", "ChatThreadQuery"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, u"C1\tTrip\t3 messages\n");
    r = commandLine({"--list"});
    EXPECT_TRUE(r.out.contains(u"SaveMemoryIntent\tSave to Pellix Memory\n"));
}

TEST_F(Service, TheCommandLineWithoutPellix) {
    QString out, err;
    QTextStream o(&out), e(&err);
    QBuffer in;
    // With no connection at all the status is 3, the same as below on a working bus that has no
    // Pellix on it.
    EXPECT_EQ(runIntentCommandLine({"--list"}, std::nullopt, o, e, in), 3);
    test::PrivateSessionBus empty{QStringLiteral("intentservice-empty")};
    ASSERT_TRUE(empty.start());
    const auto r = commandLine({"--run", "SaveMemoryIntent", "content=x"}, {}, *empty.client);
    EXPECT_EQ(r.exit, 3) << r.err.toStdString();
}

// A bidirectional control in what is printed would let the terminal show the text in another
// order than it is: each one reaches either stream as a mark, the words around it unchanged.
TEST_F(Service, BidirectionalControlsReachTheTerminalAsMarks) {
    for (const char16_t control : {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067',
                                   u'\u2068', u'\u2069', u'\u200E', u'\u200F', u'\u061C'}) {
        const QString c(QChar{control});
        // The control itself would be hard to see in a failure message, so its code is printed.
        const QString hex = QString::number(control, 16);
        auto r = commandLine({"--run", "SaveMemoryIntent", "content=txt." + c + "exe"});
        EXPECT_EQ(r.exit, 0) << hex.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("txt.\uFFFDexe\n")) << hex.toStdString();
        r = commandLine({"--run", "No" + c + "Such"});
        EXPECT_EQ(r.exit, 2) << hex.toStdString();
        // Here the control comes back from the typed name and not from a result, and on standard
        // error. The check after this one covers the rest of that text.
        EXPECT_TRUE(r.err.startsWith(u"Pellix has no intent named \u201CNo\uFFFDSuch\u201D.\n")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(c)) << hex.toStdString();
    }
    // Letters of a right-to-left script are text, not controls.
    const auto r = commandLine({"--run", "SaveMemoryIntent", QStringLiteral("content=\u05E9\u05DC\u05D5\u05DD")});
    EXPECT_EQ(r.out, QStringLiteral("\u05E9\u05DC\u05D5\u05DD\n"));
}
