#include "async/sleep.h"
#include "mcp/loginshellenvironment.h"
#include "mcp/mcperrors.h"
#include "mcp/mcptoolsanitizer.h"
#include "mcp/stdioclient.h"
#include "network/urlerror.h"
#include "peers/mcp/mcppeer.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

using namespace pellix::mcp;
using pellix::test::McpPeers::fixture;
using pellix::text::Json;

namespace {

StdioClientOptions fastOptions() {
    StdioClientOptions o;
    // The search path of the test process; the login-shell probe has tests of its own.
    o.searchPath = []() -> QCoro::Task<QString> { co_return qEnvironmentVariable("PATH"); };
    o.stopGrace = std::chrono::milliseconds(300);
    return o;
}

std::shared_ptr<StdioClient> nodeServer(const QString &script, QStringList args = {}, QHash<QString, QString> env = {},
                                        double timeout = 10, StdioClientOptions options = fastOptions()) {
    return StdioClient::make("srv", pellix::test::McpPeers::node(), QStringList{script} + args, env, timeout, options);
}

template <class E>
E failure(QCoro::Task<JSONObject> task) {
    try {
        pellix::test::await(std::move(task));
    } catch (const E &e) {
        return e;
    }
    throw std::runtime_error("expected a failure");
}

bool processGone(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    // Reparented and killed but not yet reaped by whoever adopted it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
}

}  // namespace

class StdioClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = pellix::test::McpPeers::missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    }
};

TEST_F(StdioClientTest, HandshakeRequestsAndAnswersInAnyOrder) {
    auto client = nodeServer(fixture("scripted-server.mjs"));
    pellix::test::await(client->start());
    pellix::test::await(performInitializeHandshake(*client, "2025-06-18"));
    const auto seen = pellix::test::await(client->sendRequest("seen", std::nullopt));
    EXPECT_EQ(seen.value["result"]["notifications"], Json::array({"notifications/initialized"}));

    JSONObject slow, fast;
    slow.value = {{"order", "slow"}, {"ms", 300}};
    fast.value = {{"order", "fast"}, {"ms", 10}};
    std::optional<JSONObject> first, second;
    // Tasks are named before they are awaited (g++ 12).
    auto a = [&]() -> QCoro::Task<void> {
        auto request = client->sendRequest("delayed", slow);
        first = co_await std::move(request);
    };
    auto b = [&]() -> QCoro::Task<void> {
        auto request = client->sendRequest("delayed", fast);
        second = co_await std::move(request);
    };
    a();
    b();
    ASSERT_TRUE(pellix::test::runUntil([&] { return first && second; }));
    EXPECT_EQ(first->value["result"]["order"], "slow");
    EXPECT_EQ(second->value["result"]["order"], "fast");

    const auto noisy = pellix::test::await(client->sendRequest("noise", std::nullopt));
    EXPECT_EQ(noisy.value["result"]["after"], "noise") << "junk, notifications and server requests are skipped";
    EXPECT_EQ(noisy.value["jsonrpc"], "2.0");
    EXPECT_EQ(pellix::test::await(client->sendRequest("null-error", std::nullopt)).value["result"]["ok"], true);

    JSONObject message;
    message.value = {{"message", "bad key sk-proj-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"}};
    const auto rpc = failure<StdioError>(client->sendRequest("fail", message));
    EXPECT_EQ(rpc.kind(), StdioError::Case::rpcError);
    EXPECT_FALSE(rpc.description().contains("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(failure<StdioError>(client->sendRequest("fail-bare", std::nullopt)).description(), "RPC Error: Unknown RPC error");
    EXPECT_EQ(failure<StdioError>(client->sendRequest("both", std::nullopt)).description(), "RPC Error: error wins");
    client->stop();
}

TEST_F(StdioClientTest, EverythingOverStdio) {
    StdioClientOptions options = fastOptions();
    options.inherited.insert("ANTHROPIC_API_KEY", "sk-ant-never-leaves-this-process");
    auto client = StdioClient::make("everything", pellix::test::McpPeers::node(),
                                    {pellix::test::McpPeers::everythingScript(), "stdio"}, {{"EVERYTHING_OWN", "1"}}, 90, options);
    pellix::test::await(client->start());
    pellix::test::await(performInitializeHandshake(*client, "2025-06-18"));
    const auto listed = pellix::test::await(client->sendRequest("tools/list", std::nullopt));
    QStringList names;
    for (const auto &tool : listed.value["result"]["tools"]) {
        names.append(QString::fromStdString(tool["name"].get<std::string>()));
        EXPECT_EQ(MCPToolSanitizer::schema(tool["inputSchema"]), tool["inputSchema"]) << "plain schemas pass unchanged";
    }
    EXPECT_TRUE(names.contains("echo") && names.contains("get-env")) << names.join(",").toStdString();

    JSONObject echo;
    echo.value = {{"name", "echo"}, {"arguments", {{"message", "over stdio"}}}};
    EXPECT_EQ(pellix::test::await(client->sendRequest("tools/call", echo)).value["result"]["content"][0]["text"], "Echo: over stdio");

    JSONObject getEnv;
    getEnv.value = {{"name", "get-env"}, {"arguments", Json::object()}};
    const auto reply = pellix::test::await(client->sendRequest("tools/call", getEnv));
    const Json env = Json::parse(reply.value["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(env["EVERYTHING_OWN"], "1");
    EXPECT_TRUE(env.contains("PATH"));
    for (const auto &[name, value] : env.items())
        EXPECT_TRUE(StdioClient::isInheritable(QString::fromStdString(name)) || name == "PATH" || name == "EVERYTHING_OWN")
            << name << " reached the server";
    client->stop();
}

TEST_F(StdioClientTest, AFailedInitializeSendsNoInitializedNotice) {
    auto client = nodeServer(fixture("scripted-server.mjs"), {"--fail-initialize"});
    pellix::test::await(client->start());
    try {
        pellix::test::await(performInitializeHandshake(*client, "2025-06-18"));
        ADD_FAILURE() << "handshake passed";
    } catch (const StdioError &e) {
        EXPECT_EQ(e.description(), "RPC Error: no thanks");
    }
    EXPECT_EQ(pellix::test::await(client->sendRequest("seen", std::nullopt)).value["result"]["notifications"], Json::array());
    client->stop();
}

TEST_F(StdioClientTest, TheChildGetsTheAllowListedEnvironmentOnly) {
    StdioClientOptions options = fastOptions();
    options.inherited.insert("OPENAI_API_KEY", "sk-should-never-leave");
    options.inherited.insert("HOME", "/home/tester");
    options.inherited.insert("LC_TIME", "en_GB.UTF-8");
    options.inherited.insert("LC_PAPER", "en_GB.UTF-8");
    options.inherited.insert("LC_API_KEY", "sk-smuggled-under-a-locale-name");
    options.inherited.insert("XDG_CONFIG_HOME", "/home/tester/.config");
    options.inherited.insert("LANG", "C.UTF-8");
    auto client = nodeServer(fixture("scripted-server.mjs"), {}, {{"LANG", "en_GB.UTF-8"}, {"SERVER_TOKEN", "abc"}}, 10, options);
    pellix::test::await(client->start());
    const Json env = pellix::test::await(client->sendRequest("env", std::nullopt)).value["result"]["env"];
    EXPECT_FALSE(env.contains("OPENAI_API_KEY"));
    EXPECT_EQ(env["HOME"], "/home/tester");
    EXPECT_EQ(env["LC_TIME"], "en_GB.UTF-8");
    EXPECT_EQ(env["LC_PAPER"], "en_GB.UTF-8");
    EXPECT_FALSE(env.contains("LC_API_KEY")) << "only the locale categories pass";
    EXPECT_EQ(env["XDG_CONFIG_HOME"], "/home/tester/.config");
    EXPECT_EQ(env["LANG"], "en_GB.UTF-8") << "the server's own pair wins";
    EXPECT_EQ(env["SERVER_TOKEN"], "abc");
    EXPECT_EQ(env["PATH"], qEnvironmentVariable("PATH").toStdString());
    for (const auto &[name, value] : env.items())
        EXPECT_TRUE(StdioClient::isInheritable(QString::fromStdString(name)) || name == "PATH" || name == "SERVER_TOKEN")
            << name;
    client->stop();
}

TEST_F(StdioClientTest, AnOwnPathIsUsedAsItIsAndCommandsAreResolvedOnIt) {
    int probes = 0;
    StdioClientOptions options = fastOptions();
    options.searchPath = [&]() -> QCoro::Task<QString> {
        ++probes;
        co_return QString("/nowhere");
    };
    const QString nodeDir = QFileInfo(pellix::test::McpPeers::node()).absolutePath();
    auto own = StdioClient::make("srv", "node", {fixture("scripted-server.mjs")}, {{"PATH", nodeDir}}, 10, options);
    pellix::test::await(own->start());
    EXPECT_EQ(pellix::test::await(own->sendRequest("env", std::nullopt)).value["result"]["env"]["PATH"], nodeDir.toStdString());
    own->stop();
    EXPECT_EQ(probes, 0);

    auto missing = StdioClient::make("srv", "npx", {}, {}, 10, options);
    try {
        pellix::test::await(missing->start());
        ADD_FAILURE();
    } catch (const StdioError &e) {
        EXPECT_EQ(e.kind(), StdioError::Case::commandNotFound);
        EXPECT_TRUE(e.description().contains("Node.js"));
    }
    EXPECT_EQ(probes, 1);
}

TEST_F(StdioClientTest, AServerThatQuitsStraightAwayReportsItsRedactedError) {
    auto client = StdioClient::make("srv", fixture("exits-early.sh"), {}, {}, 10, fastOptions());
    QElapsedTimer timer;
    timer.start();
    try {
        pellix::test::await(client->start());
        ADD_FAILURE() << "started";
    } catch (const StdioError &e) {
        EXPECT_EQ(e.kind(), StdioError::Case::exitedEarly);
        EXPECT_TRUE(e.description().startsWith("“" + fixture("exits-early.sh") + "” quit straight away (exit code 3). It said: starting up"))
            << e.description().toStdString();
        EXPECT_FALSE(e.description().contains("0123456789abcdefghij")) << e.description().toStdString();
    }
    EXPECT_GE(timer.elapsed(), 450);
    EXPECT_THROW(pellix::test::await(client->sendRequest("x", std::nullopt)), StdioError);
}

TEST_F(StdioClientTest, StandardErrorKeepsOnlyItsLastCharacters) {
    // 60 lines of 50 characters, then silence.
    auto client = StdioClient::make("srv", "sh", {"-c", "i=0; while [ $i -lt 60 ]; do printf '%049d\\n' $i >&2; i=$((i+1)); done; sleep 30"},
                                    {}, 10, fastOptions());
    pellix::test::await(client->start());
    ASSERT_TRUE(pellix::test::runUntil([&] { return client->stderrTail().endsWith(QString("%1\n").arg(59, 49, 10, QChar('0'))); }));
    EXPECT_EQ(client->stderrTail().size(), 2048);
    client->stop();
}

TEST_F(StdioClientTest, TimeOutsNameTheMethodAndWholeSeconds) {
    auto client = nodeServer(fixture("hangs.mjs"), {}, {}, 1.5);
    pellix::test::await(client->start());
    const auto e = failure<StdioError>(client->sendRequest("tools/list", std::nullopt));
    EXPECT_EQ(e.description(), "The server did not answer “tools/list” within 1 seconds.");
    EXPECT_EQ(client->pendingRequestCount(), 0);
    client->stop();
}

TEST_F(StdioClientTest, StopEndsThreePendingRequestsAndTheWholeProcessGroup) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("grandchild.pid");
    auto client = nodeServer(fixture("grandchild.mjs"), {pidFile});
    pellix::test::await(client->start());
    const qint64 serverPid = client->processId();
    QFile file(pidFile);
    ASSERT_TRUE(pellix::test::runUntil([&] { return file.exists() && file.size() > 0; }));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 grandchild = file.readAll().toLongLong();
    ASSERT_GT(grandchild, 0);

    std::vector<std::exception_ptr> errors;
    for (int i = 0; i < 3; ++i) {
        [](std::shared_ptr<StdioClient> c, std::vector<std::exception_ptr> &out) -> QCoro::Task<void> {
            try {
                auto request = c->sendRequest("silent", std::nullopt);
                co_await std::move(request);
            } catch (...) {
                out.push_back(std::current_exception());
            }
        }(client, errors);
    }
    pellix::test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(client->pendingRequestCount(), 3);
    client->stop();
    ASSERT_TRUE(pellix::test::runUntil([&] { return errors.size() == 3; }));
    for (const auto &error : errors) {
        try {
            std::rethrow_exception(error);
        } catch (const pellix::network::URLError &e) {
            EXPECT_EQ(e.kind(), pellix::network::URLErrorKind::cancelled);
        }
    }
    EXPECT_EQ(client->pendingRequestCount(), 0);
    EXPECT_TRUE(pellix::test::runUntil([&] { return processGone(serverPid); }, std::chrono::seconds(5)));
    EXPECT_TRUE(pellix::test::runUntil([&] { return processGone(grandchild); }, std::chrono::seconds(5)))
        << "the grandchild ignores SIGTERM and must still go";
}

TEST_F(StdioClientTest, StopEndsADaemonThatLeftTheServersSession) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("daemon.pid");
    auto client = StdioClient::make("srv", fixture("daemonises.sh"), {pidFile}, {}, 10, fastOptions());
    pellix::test::await(client->start());
    QFile file(pidFile);
    ASSERT_TRUE(pellix::test::runUntil([&] { return file.exists() && file.size() > 0; }));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 daemon = file.readAll().trimmed().toLongLong();
    ASSERT_GT(daemon, 0);
    ASSERT_NE(::getsid(pid_t(daemon)), pid_t(client->processId())) << "the daemon has a session of its own";
    ASSERT_FALSE(processGone(daemon));

    client->stop();
    const bool gone = pellix::test::runUntil([&] { return processGone(daemon); }, std::chrono::seconds(5));
    if (!gone) ::kill(pid_t(daemon), SIGKILL);
    EXPECT_TRUE(gone) << "a daemon the server started outlived stop()";
}

TEST_F(StdioClientTest, AServerThatClosesItsOutputEndsItsRequestsAtOnce) {
    // Reads one request, then closes its standard output and runs on.
    auto client = StdioClient::make("srv", "sh", {"-c", "read line; exec >&-; exec sleep 60"}, {}, 90, fastOptions());
    pellix::test::await(client->start());
    const qint64 pid = client->processId();
    const auto e = failure<StdioError>(client->sendRequest("tools/list", std::nullopt));
    EXPECT_EQ(e.description(), "Subprocess is not running.");
    EXPECT_EQ(client->pendingRequestCount(), 0);
    EXPECT_FALSE(client->isRunning());
    EXPECT_FALSE(processGone(pid)) << "the server itself runs on until stop()";
    EXPECT_EQ(failure<StdioError>(client->sendRequest("again", std::nullopt)).kind(), StdioError::Case::notRunning);
    client->stop();
    EXPECT_TRUE(pellix::test::runUntil([&] { return processGone(pid); }, std::chrono::seconds(5)));
}

TEST_F(StdioClientTest, DroppingTheClientEndsItsCallsAndItsServer) {
    auto client = nodeServer(fixture("scripted-server.mjs"));
    pellix::test::await(client->start());
    const qint64 pid = client->processId();
    std::exception_ptr error;
    bool ended = false;
    [](QCoro::Task<JSONObject> request, std::exception_ptr &out, bool &done) -> QCoro::Task<void> {
        try {
            co_await std::move(request);
        } catch (...) {
            out = std::current_exception();
        }
        done = true;
    }(client->sendRequest("silent", std::nullopt), error, ended);
    client.reset();
    ASSERT_TRUE(pellix::test::runUntil([&] { return ended; }));
    EXPECT_THROW(std::rethrow_exception(error), pellix::network::URLError);
    EXPECT_TRUE(pellix::test::runUntil([&] { return processGone(pid); }, std::chrono::seconds(5)));
}

TEST_F(StdioClientTest, ACancelledCallerEndsOnlyItsOwnRequest) {
    auto client = nodeServer(fixture("scripted-server.mjs"));
    pellix::test::await(client->start());
    std::stop_source stop;
    std::exception_ptr cancelled;
    [](std::shared_ptr<StdioClient> c, std::stop_token t, std::exception_ptr &out) -> QCoro::Task<void> {
        try {
            auto request = c->sendRequest("silent", std::nullopt, t);
            co_await std::move(request);
        } catch (...) {
            out = std::current_exception();
        }
    }(client, stop.get_token(), cancelled);
    stop.request_stop();
    ASSERT_TRUE(pellix::test::runUntil([&] { return cancelled != nullptr; }));
    EXPECT_EQ(pellix::test::await(client->sendRequest("ping", std::nullopt)).value["result"]["echo"], nullptr);
    client->stop();
}

TEST_F(StdioClientTest, MisbehavingOutputIsBounded) {
    auto flood = nodeServer(fixture("flood.mjs"));
    pellix::test::await(flood->start());
    EXPECT_EQ(pellix::test::await(flood->sendRequest("x", std::nullopt)).value["result"]["flooded"], true);
    flood->stop();

    StdioClientOptions small = fastOptions();
    small.maxLineBytes = 1024 * 1024;
    auto oversized = nodeServer(fixture("oversized.mjs"), {}, {}, 10, small);
    pellix::test::await(oversized->start());
    const auto e = failure<StdioError>(oversized->sendRequest("x", std::nullopt));
    EXPECT_EQ(e.kind(), StdioError::Case::lineTooLong);
    EXPECT_FALSE(oversized->isRunning());
}

TEST_F(StdioClientTest, ALastLineWithoutLineFeedStillAnswersBeforeTheEnd) {
    auto client = nodeServer(fixture("scripted-server.mjs"));
    pellix::test::await(client->start());
    EXPECT_EQ(pellix::test::await(client->sendRequest("partial-exit", std::nullopt)).value["result"]["last"], true);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !client->isRunning(); }));
    EXPECT_EQ(failure<StdioError>(client->sendRequest("x", std::nullopt)).kind(), StdioError::Case::notRunning);
}

TEST(LoginShellProbe, AHungShellIsEndedAndDiscoveryStillAnswers) {
    QTemporaryDir dir;
    const QString shell = dir.filePath("hung-shell");
    QFile script(shell);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QElapsedTimer timer;
    timer.start();
    const auto output = pellix::test::await(
        LoginShellEnvironment::runLoginShell(shell, {std::chrono::milliseconds(300), std::chrono::milliseconds(200)}));
    EXPECT_FALSE(output.has_value());
    EXPECT_LT(timer.elapsed(), 3000);

    const auto real = pellix::test::await(LoginShellEnvironment::runLoginShell("/bin/sh"));
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(LoginShellEnvironment::parseMarkedPath(*real).has_value()) << real->toStdString();
}

TEST(LoginShellProbe, ConcurrentCallersShareOneRun) {
    int runs = 0;
    pellix::mcp::LoginShellPathCache cache([&]() -> QCoro::Task<QString> {
        ++runs;
        const std::chrono::milliseconds pause(50);
        co_await pellix::async::sleepFor(pause);
        co_return QString("/a:/b");
    });
    std::vector<QString> answers;
    for (int i = 0; i < 2; ++i)
        [](pellix::mcp::LoginShellPathCache &c, std::vector<QString> &out) -> QCoro::Task<void> {
            auto path = co_await c.path();
            out.push_back(std::move(path));
        }(cache, answers);
    ASSERT_TRUE(pellix::test::runUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<QString>{"/a:/b", "/a:/b"}));
    EXPECT_EQ(pellix::test::await(cache.path()), "/a:/b");
    EXPECT_EQ(runs, 1);
    cache.reset();
    pellix::test::await(cache.path());
    EXPECT_EQ(runs, 2);
}
