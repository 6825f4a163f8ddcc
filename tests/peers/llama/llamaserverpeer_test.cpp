/*
 * Checks the llama-server peer against the real binary, over both its OpenAI and its Anthropic
 * endpoints, and then its life cycle. The fixture tests share one server that is started once per
 * suite, so they must leave it running; the life cycle tests create their own peers. Requests go
 * through post(), which runs the event loop until the reply is finished and hands back status,
 * body and parsed events together. The failure tests look at errorString() for the stage that
 * failed, not merely for a false result.
 */
#include "peers/llama/llamaserverpeer.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

using nlohmann::json;
using pellix::test::LlamaServerPeer;

namespace {

// One event of a stream, with its data lines already joined.
struct SseEvent {
    std::string event;  // empty when the server sent no "event:" line
    std::string data;
};

// What post() returns. The raw body is kept beside the events so that a failed check can print
// what the server really sent, and so that plain JSON replies can be read from it.
struct Streamed {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    std::vector<SseEvent> events;
};

// Splits a server-sent-events body into events (blank line ends one; "data:" lines join with \n).
std::vector<SseEvent> parseSse(const QByteArray &body) {
    std::vector<SseEvent> out;
    SseEvent cur;
    // Tells whether the current event has received a field. For "data: a\ndata: b\n\n" the split
    // gives two data lines and two empty ones: the first empty line stores "a\nb", the second
    // finds this false and stores nothing.
    bool any = false;
    for (QByteArray line : body.split('\n')) {
        // Splitting on \n leaves the \r of a CRLF line end in place, and with it a blank line
        // would not be seen as empty.
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) {
            if (any) out.push_back(cur);
            cur = {};
            any = false;
            continue;
        }
        // A line that starts with a colon is a comment in this format, often sent to keep the
        // connection open.
        if (line.startsWith(':')) continue;
        const qsizetype colon = line.indexOf(':');
        // A line without a colon is a field name with an empty value.
        const QByteArray field = colon < 0 ? line : line.left(colon);
        QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
        // Only one space belongs to the separator: "data:  x" keeps the second space and yields "
        // x".
        if (value.startsWith(' ')) value.remove(0, 1);
        if (field == "event") {
            cur.event = value.toStdString();
            any = true;
        } else if (field == "data") {
            if (!cur.data.empty()) cur.data += '\n';
            cur.data += value.toStdString();
            any = true;
        }
    }
    // Keeps a last event that has no blank line after it, so a body that stops right after "data:
    // x" still shows that event.
    if (any) out.push_back(cur);
    return out;
}

// The reply is declared after the manager and the result, so it is destroyed before them. Its
// handler, which refers to the result, goes with it.
Streamed post(const QUrl &url, const json &body, const std::vector<std::pair<QByteArray, QByteArray>> &headers) {
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &[k, v] : headers) request.setRawHeader(k, v);
    request.setTransferTimeout(60'000);

    Streamed result;
    std::unique_ptr<QNetworkReply> reply(nam.post(request, QByteArray::fromStdString(body.dump())));
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        result.body += reply->readAll();
    });
    // EXPECT rather than ASSERT, because the fatal form can only be used in a function returning
    // void. After a timeout the function goes on and returns what has arrived.
    EXPECT_TRUE(pellix::test::runUntil([&] { return reply->isFinished(); }, std::chrono::seconds(60)));
    // Takes what the readyRead handler has not yet read; bytes it already took are not returned
    // again.
    result.body += reply->readAll();
    // Becomes 0 when no HTTP response arrived, so a status check also catches a failed connection.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // A plain JSON body gives no events, since none of its lines has the field name event or data.
    result.events = parseSse(result.body);
    return result;
}

QUrl endpoint(const LlamaServerPeer &peer, const QString &path) {
    QUrl url = peer.baseUrl();
    url.setPath(path);
    return url;
}

// Signal 0 delivers nothing and only tests whether the process exists. One that has exited but has
// not been collected by its parent still counts as existing, so a true result also shows that
// stop() waited for the child.
bool processGone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

// Holds one server for the whole suite, since each start launches a process and loads a model.
// gtest makes a new fixture object for every test, so the shared state has to be static.
class LlamaServerPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_peer = new LlamaServerPeer();
        // Not skipped when missing: the bootstrap installs it, so absence is a broken setup.
        s_started = s_peer->start();
    }
    static void TearDownTestSuite() {
        delete s_peer;
        s_peer = nullptr;
    }
    // The result of the single start is checked before each test, so a failed start fails every
    // one of them with the server's message and no request is sent.
    void SetUp() override { ASSERT_TRUE(s_started) << s_peer->errorString().toStdString(); }

    static inline LlamaServerPeer *s_peer = nullptr;
    static inline bool s_started = false;
};

TEST_F(LlamaServerPeerTest, ListensOnLoopbackAndListsItsModel) {
    EXPECT_TRUE(s_peer->isRunning());
    EXPECT_EQ(s_peer->baseUrl().host(), QStringLiteral("127.0.0.1"));
    EXPECT_GT(s_peer->port(), 0);

    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(endpoint(*s_peer, QStringLiteral("/v1/models")))));
    ASSERT_TRUE(pellix::test::runUntil([&] { return reply->isFinished(); }));
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const json models = json::parse(reply->readAll().toStdString());
    std::vector<std::string> ids;
    for (const auto &m : models.at("data")) ids.push_back(m.at("id").get<std::string>());
    // Comparing the whole list also fails if a second model is offered. The id is the name passed
    // with --alias, not the model's file name.
    EXPECT_EQ(ids, std::vector<std::string>{s_peer->modelName().toStdString()});
}

// Reads a whole stream chunk by chunk, gathering text, finish reason and usage, and judges them
// after the loop because they arrive in different chunks.
TEST_F(LlamaServerPeerTest, OpenAIChatCompletionStreamsDeltasUsageAndDone) {
    const json body = {
        {"model", s_peer->modelName().toStdString()},
        {"stream", true},
        {"stream_options", {{"include_usage", true}}},
        {"max_tokens", 8},
        {"temperature", 0},
        {"seed", 7},
        {"messages", json::array({{{"role", "system"}, {"content", "You are terse."}},
                                  {{"role", "user"}, {"content", "Say hello."}}})},
    };
    // The shared peer is started without an apiKey, so this header is expected to make no
    // difference.
    const Streamed r = post(endpoint(*s_peer, QStringLiteral("/v1/chat/completions")), body,
                                  {{"Authorization", "Bearer test-key"}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_TRUE(r.contentType.startsWith("text/event-stream")) << r.contentType.toStdString();
    // Guards the back() call below, and asks for at least two chunks before the closing marker.
    ASSERT_GE(r.events.size(), 3u) << r.body.toStdString();

    EXPECT_EQ(r.events.back().data, "[DONE]");
    std::string text;
    std::string finishReason;
    json usage;
    // Stops one short of the end because the last event is the text [DONE], which is not JSON.
    // With three events, indexes 0 and 1 are parsed.
    for (size_t i = 0; i + 1 < r.events.size(); ++i) {
        const json chunk = json::parse(r.events[i].data);
        EXPECT_EQ(chunk.at("object"), "chat.completion.chunk");
        // Chunks may carry a null usage, which is_object() passes over. The chunk that does carry
        // the numbers may have an empty choices list, and then the loop below simply does nothing.
        if (chunk.contains("usage") && chunk["usage"].is_object()) usage = chunk["usage"];
        for (const auto &choice : chunk.at("choices")) {
            const auto &delta = choice.at("delta");
            // The type is tested as well as the key, since a delta that only announces the role
            // can have null as its content.
            if (delta.contains("content") && delta["content"].is_string()) text += delta["content"].get<std::string>();
            if (choice.contains("finish_reason") && choice["finish_reason"].is_string())
                finishReason = choice["finish_reason"].get<std::string>();
        }
    }
    EXPECT_FALSE(text.empty());
    // Both are valid ends: the limit of 8 tokens gives length, and an end token chosen before that
    // gives stop.
    EXPECT_TRUE(finishReason == "length" || finishReason == "stop") << finishReason;
    ASSERT_TRUE(usage.is_object()) << r.body.toStdString();
    EXPECT_GT(usage.at("prompt_tokens").get<int>(), 0);
    EXPECT_GT(usage.at("completion_tokens").get<int>(), 0);
    EXPECT_LE(usage.at("completion_tokens").get<int>(), 8);
    EXPECT_EQ(usage.at("total_tokens").get<int>(),
              usage.at("prompt_tokens").get<int>() + usage.at("completion_tokens").get<int>());
}

// This protocol has no [DONE] marker, so every event is parsed as JSON, including the last.
TEST_F(LlamaServerPeerTest, AnthropicMessagesStreamEndsWithMessageStopAndReportsUsage) {
    const json body = {
        {"model", s_peer->modelName().toStdString()},
        {"stream", true},
        {"max_tokens", 8},
        {"temperature", 0},
        {"system", "You are terse."},
        {"messages", json::array({{{"role", "user"}, {"content", "Say hello."}}})},
    };
    const Streamed r = post(endpoint(*s_peer, QStringLiteral("/v1/messages")), body,
                                  {{"x-api-key", "test-key"}, {"anthropic-version", "2023-06-01"}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_TRUE(r.contentType.startsWith("text/event-stream")) << r.contentType.toStdString();
    // The checks below need at least four different events: the start and stop of the message, and
    // the start and stop of a content block.
    ASSERT_GE(r.events.size(), 4u) << r.body.toStdString();

    std::vector<std::string> types;
    std::string text;
    // Starting at -1 makes a count that was never reported fail the checks for more than zero.
    int inputTokens = -1;
    int outputTokens = -1;
    std::string stopReason;
    for (const SseEvent &e : r.events) {
        const json data = json::parse(e.data);
        const std::string type = data.at("type").get<std::string>();
        // The type travels twice, once in the event line and once in the JSON, and clients may
        // dispatch on either.
        EXPECT_EQ(e.event, type) << "event name and data type differ";
        types.push_back(type);
        if (type == "message_start") {
            // Usage is split over the stream: input tokens come with the opening event, output
            // tokens with message_delta. If there are several of the latter, the last one counts.
            inputTokens = data.at("message").at("usage").at("input_tokens").get<int>();
        } else if (type == "content_block_delta" && data.at("delta").at("type") == "text_delta") {
            text += data["delta"].at("text").get<std::string>();
        } else if (type == "message_delta") {
            outputTokens = data.at("usage").at("output_tokens").get<int>();
            stopReason = data.at("delta").at("stop_reason").get<std::string>();
        }
    }
    EXPECT_EQ(types.front(), "message_start");
    EXPECT_EQ(types.back(), "message_stop");
    // Only presence is checked for the block events; the two checks above fix the first and last
    // position.
    EXPECT_NE(std::find(types.begin(), types.end(), "content_block_start"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "content_block_stop"), types.end());
    EXPECT_FALSE(text.empty());
    EXPECT_GT(inputTokens, 0);
    EXPECT_GT(outputTokens, 0);
    EXPECT_LE(outputTokens, 8);
    EXPECT_TRUE(stopReason == "max_tokens" || stopReason == "end_turn") << stopReason;
}

// Both servers run at the same time, so the port comparison is between ports really in use.
TEST(LlamaServerPeerLifecycle, TwoPeersGetTheirOwnPortsAndStopEndsTheProcess) {
    LlamaServerPeer a;
    // Held by pointer so that the destructor can be run in the middle of the test and its effect
    // observed.
    auto b = std::make_unique<LlamaServerPeer>();
    ASSERT_TRUE(a.start()) << a.errorString().toStdString();
    ASSERT_TRUE(b->start()) << b->errorString().toStdString();
    EXPECT_NE(a.port(), b->port());

    // The ids are saved now because processId() answers 0 after the peer has stopped.
    const qint64 pidA = a.processId();
    const qint64 pidB = b->processId();
    ASSERT_GT(pidA, 0);
    ASSERT_GT(pidB, 0);
    // Shows that the probe can also answer no, which gives the later positive checks their
    // meaning.
    EXPECT_FALSE(processGone(pidA));

    a.stop();
    EXPECT_FALSE(a.isRunning());
    EXPECT_TRUE(processGone(pidA));
    a.stop();  // twice is harmless

    b.reset();  // the destructor stops it too
    EXPECT_TRUE(processGone(pidB));
}

// Sends the same request twice with only the key changed, so the differing status can come from
// nothing else in it.
TEST(LlamaServerPeerLifecycle, ApiKeyIsEnforcedWithAnErrorBody) {
    LlamaServerPeer::Options options;
    options.apiKey = QStringLiteral("peer-secret");
    LlamaServerPeer peer(options);
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();

    const json body = {{"model", peer.modelName().toStdString()},
                       {"max_tokens", 2},
                       {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}};
    const QUrl url = endpoint(peer, QStringLiteral("/v1/chat/completions"));

    const Streamed wrong = post(url, body, {{"Authorization", "Bearer not-the-key"}});
    EXPECT_EQ(wrong.status, 401);
    // Parsing throws, and so fails the test, if the refusal has an empty body or one that is not
    // JSON.
    const json error = json::parse(wrong.body.toStdString());
    EXPECT_TRUE(error.at("error").at("message").is_string()) << wrong.body.toStdString();

    const Streamed right = post(url, body, {{"Authorization", "Bearer peer-secret"}});
    EXPECT_EQ(right.status, 200) << right.body.toStdString();
    const json reply = json::parse(right.body.toStdString());
    EXPECT_EQ(reply.at("object"), "chat.completion");
    // An exact count: the reply has to use its full allowance of 2 tokens.
    EXPECT_EQ(reply.at("usage").at("completion_tokens").get<int>(), 2);
}

// Covers both ways to name a server, the option and the environment variable. The first fails on
// the file check in start(), before a model is made or a process exists.
TEST(LlamaServerPeerLifecycle, MissingServerIsReportedNotSkipped) {
    LlamaServerPeer::Options options;
    options.serverPath = QStringLiteral("/nonexistent/llama-server");
    LlamaServerPeer peer(options);
    EXPECT_FALSE(peer.start());
    EXPECT_FALSE(peer.isRunning());
    EXPECT_TRUE(peer.errorString().contains(QStringLiteral("/nonexistent/llama-server")))
        << peer.errorString().toStdString();

    // An explicit setting that points nowhere must not fall back to some other binary.
    const QByteArray saved = qgetenv("PELLIX_LLAMA_SERVER");
    // findServer() reads the environment anew on each call, so the change takes effect at once in
    // this process.
    qputenv("PELLIX_LLAMA_SERVER", "/nonexistent/elsewhere");
    QString why;
    EXPECT_TRUE(LlamaServerPeer::findServer(&why).isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("/nonexistent/elsewhere"))) << why.toStdString();
    // A null array means the variable was not set, which differs from set but empty, so the former
    // state is restored exactly for the tests that follow.
    if (saved.isNull()) qunsetenv("PELLIX_LLAMA_SERVER");
    else qputenv("PELLIX_LLAMA_SERVER", saved);
}

// Lets the process start properly and then fail, so the error has to come from the wait for
// health.
TEST(LlamaServerPeerLifecycle, ServerThatExitsAtOnceIsReportedWithItsOutput) {
    // A model file that is not GGUF: the real server refuses it and exits.
    const QString dataRoot = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());
    QDir().mkpath(dataRoot);
    const QString bogus = dataRoot + QStringLiteral("/not-a-model.gguf");
    {
        // The inner scope closes the file, which writes its buffered content out before the server
        // opens it.
        QFile f(bogus);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("this is not a model");
    }
    LlamaServerPeer::Options options;
    // A given path bypasses the model cache and the generator, so the bogus file reaches the
    // server as it is.
    options.modelPath = bogus;
    options.startTimeout = std::chrono::seconds(30);
    LlamaServerPeer peer(options);
    QString why;
    // Without a binary start() would fail as well, but for another reason, and the checks below
    // would mislead.
    ASSERT_FALSE(LlamaServerPeer::findServer(&why).isEmpty()) << why.toStdString();
    EXPECT_FALSE(peer.start());
    EXPECT_FALSE(peer.isRunning());
    // This word comes from the branch that notices the exit, so a run that merely used up the
    // timeout does not pass.
    EXPECT_TRUE(peer.errorString().contains(QStringLiteral("exited"))) << peer.errorString().toStdString();
    // The output stays readable although the process object is already gone.
    EXPECT_FALSE(peer.serverLog().isEmpty());
}

// The port is picked before the server binds it: under load another process's server can take
// it meanwhile. What answers /health there must not be taken for this server, nor be asked at
// all before this server has said it listens.
TEST(LlamaServerPeerLifecycle, WhatAnswersAtThePortBeforeTheServerSaysItListensIsNotTheServer) {
    const QString dataRoot = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());
    QDir().mkpath(dataRoot);
    QTemporaryDir dir(dataRoot + QStringLiteral("/other-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // The script creates this file on its first GET, so its mere existence proves that a request
    // was made.
    const QString asked = dir.filePath(QStringLiteral("asked"));
    const QString script = dir.filePath(QStringLiteral("other-server"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Answers 200 to everything on the port it is given, notes each request, says nothing.
        f.write("#!/usr/bin/python3\n"
                "import sys, http.server\n"
                "port = int(sys.argv[sys.argv.index('--port') + 1])\n"
                "class H(http.server.BaseHTTPRequestHandler):\n"
                "    def do_GET(self):\n"
                "        open(" + ("'" + asked + "'").toUtf8() + ", 'a').write(self.path + '\\n')\n"
                "        self.send_response(200); self.send_header('Content-Length', '2'); self.end_headers()\n"
                "        self.wfile.write(b'{}')\n"
                "    def log_message(self, *a): pass\n"
                "http.server.HTTPServer(('127.0.0.1', port), H).serve_forever()\n");
        // Needed twice: start() rejects a file that is not executable, and the system needs the
        // bit to run the script through its first line.
        ASSERT_TRUE(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
    }
    LlamaServerPeer::Options options;
    options.serverPath = script;
    // It only has to be non-empty, so that start() does not look for or generate the tiny model.
    options.modelPath = script;  // never read
    // Kept short because the script never prints a listening line, so the wait is expected to run
    // to its end.
    options.startTimeout = std::chrono::seconds(3);
    LlamaServerPeer peer(options);
    EXPECT_FALSE(peer.start());
    EXPECT_FALSE(QFile::exists(asked)) << "the other server was asked for /health";
    // Separates the timeout without a listening line from an early exit of the script, which would
    // also leave the asked file absent.
    EXPECT_TRUE(peer.errorString().contains(QStringLiteral("listening"))) << peer.errorString().toStdString();
}

}  // namespace
