/*
 * Runs LoopbackOpenAIBackend over real curl against small TCP servers that answer with fixed
 * bytes. Each test builds a server with its answer, points a backend at the server's port, awaits
 * a model list or a chat reply, and may then inspect the request bytes the server kept. The cases
 * cover which addresses are accepted, how odd model lists are read, and how whole and streamed
 * answers are passed on within size limits.
 */
#include "sharing/loopbackopenaibackend.h"

#include "network/curltransport.h"
#include "support/testsupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::sharing;
namespace ptest = pellix::test;

namespace {

// A few-line loopback server: reads one request, sends the scripted bytes, closes.
class ScriptedLoopback {
public:
    explicit ScriptedLoopback(QByteArray answer) : m_answer(std::move(answer)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            // readyRead may fire with only part of a request, so bytes are gathered over several
            // calls and nothing is sent until the headers and the full body have arrived.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                const qsizetype end = m_received.indexOf("\r\n\r\n");
                if (end < 0) return;
                // Header names may come in any case, hence toLower(); 15 is the length of
                // "content-length:". When the header is absent, indexOf gives -1 and the text from
                // offset 14 is read: for "GET /v1/models HTTP/1.1" that is "HTTP/1.1", which
                // converts to 0, so no body is awaited.
                const auto length = m_received.mid(m_received.toLower().indexOf("content-length:") + 15).split('\r').first().trimmed().toLongLong();
                if (m_received.size() < end + 4 + length) return;
                socket->write(m_answer);
                // Qt closes the socket only after the pending bytes are written, so large answers
                // still go out in full. For an answer without a length, this close is what ends
                // the body.
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    const QByteArray &received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_answer;
    // Never cleared, so one object serves one request; a second would be appended to the first.
    QByteArray m_received;
};

// Content-Length is taken from the body itself, so the framing matches whatever a test passes in.
QByteArray http(int status, const QByteArray &body, const QByteArray &type = "application/json") {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type + "\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Without a Content-Length the client must read until the connection closes, as with a live event
// stream whose size is not known in advance.
QByteArray httpUnframed(const QByteArray &body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + body;
}

// Keeps the chunks apart instead of joining them, since the tests check where the backend cuts the
// stream.
QCoro::Task<QList<QByteArray>> chunksOf(std::shared_ptr<ChunkStream> stream) {
    QList<QByteArray> all;
    for (;;) {
        auto chunk = co_await stream->next();
        if (!chunk) break;
        all.append(*chunk);
    }
    co_return all;
}

// One transport, built on first use, serves all the tests here.
std::shared_ptr<network::HttpTransport> curl() {
    static auto transport = std::make_shared<network::CurlTransport>();
    return transport;
}

}  // namespace

TEST(LoopbackOpenAIBackend, OnlyPlainHttpToThisMachine) {
    // Both the scheme and the host must fit: https is refused even to loopback, and so are a LAN
    // address, a user name in the URL, an empty host and an outside name.
    const std::pair<const char *, bool> urls[] = {
        {"http://localhost:11434/v1", true}, {"http://[::1]:1234/v1", true}, {"http://127.0.0.1:1/v1", true},
        {"https://127.0.0.1:11434/v1", false}, {"http://192.168.1.5:11434/v1", false}, {"http://user@127.0.0.1:11434/v1", false},
        {"http:///v1", false}, {"http://example.com/v1", false},
    };
    for (const auto &[url, accepted] : urls)
        EXPECT_EQ(LoopbackOpenAIBackend::make(HandoffModelSource::ollama, QUrl(url), curl()) != nullptr, accepted) << url;
    EXPECT_EQ(LoopbackOpenAIBackend::ollama(11434, curl())->baseURL(), QUrl("http://127.0.0.1:11434/v1"));
    EXPECT_EQ(LoopbackOpenAIBackend::lmStudio(1234, curl())->source(), HandoffModelSource::lmStudio);
}

TEST(LoopbackOpenAIBackend, ModelListShapes) {
    // Entries with an empty id, an id containing "*", or no id are skipped one by one, and the
    // rest keep their order.
    ScriptedLoopback good(http(200, R"({"data":[{"id":"a"},{"id":""},{"id":"b*"},{"id":"d"},{"name":"x"}]})"));
    auto backend = LoopbackOpenAIBackend::ollama(good.port(), curl());
    EXPECT_EQ(ptest::await(backend->listModels()), (QStringList{"a", "d"}));
    EXPECT_TRUE(good.received().startsWith("GET /v1/models HTTP/1.1\r\n"));

    // Unlike a skipped entry, these fail the whole list: an error status, no "data" array, an
    // entry that is not an object, and a body that is not JSON. All give the same message.
    for (const QByteArray &answer : {http(404, "{}"), http(200, R"({"object":"list"})"), http(200, R"({"data":[1]})"), http(200, "nope")}) {
        ScriptedLoopback bad(answer);
        try {
            ptest::await(LoopbackOpenAIBackend::ollama(bad.port(), curl())->listModels());
            ADD_FAILURE() << answer.toStdString();
        } catch (const HandoffBackendError &e) {
            EXPECT_EQ(e.message(), "Ollama did not list its models.");
        }
    }
}

TEST(LoopbackOpenAIBackend, WholeAnswersPassThroughAndAreBounded) {
    // An error status is not turned into an exception: status, content type and body reach the
    // caller as the server sent them.
    ScriptedLoopback server(http(418, R"({"error":"teapot"})", "application/problem+json"));
    auto reply = ptest::await(LoopbackOpenAIBackend::ollama(server.port(), curl())->chat(R"({"model":"m"})", false));
    EXPECT_EQ(reply.status, 418);
    EXPECT_EQ(reply.contentType, "application/problem+json");
    EXPECT_EQ(reply.body, R"({"error":"teapot"})");
    EXPECT_TRUE(server.received().startsWith("POST /v1/chat/completions HTTP/1.1\r\n"));
    EXPECT_TRUE(server.received().endsWith("\r\n\r\n{\"model\":\"m\"}"));

    // An answer over the size bound must throw, not come back cut short.
    ScriptedLoopback huge(http(200, QByteArray(70'000'000, 'x')));
    EXPECT_ANY_THROW(ptest::await(LoopbackOpenAIBackend::ollama(huge.port(), curl())->chat("{}", false)));
}

TEST(LoopbackOpenAIBackend, StreamsLineByLineWithinTheLineCap) {
    ScriptedLoopback server(httpUnframed("data: x\n\ndata: y"));
    auto reply = ptest::await(LoopbackOpenAIBackend::lmStudio(server.port(), curl())->chat("{}", true));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "text/event-stream");
    ASSERT_TRUE(reply.isStream());
    // Each newline stays with its line, and the blank line is a chunk of its own because it
    // separates events. The last line has no newline and is delivered when the connection closes.
    EXPECT_EQ(ptest::await(chunksOf(reply.chunks)), (QList<QByteArray>{"data: x\n", "\n", "data: y"}));

    // With no newline to cut at, the line cap has to do the cutting: these 3,145,733 bytes must
    // arrive as four pieces, none above maxLineBytes, and join to the same data.
    const QByteArray lineless(3 * 1024 * 1024 + 5, 'z');
    ScriptedLoopback endless(httpUnframed(lineless));
    auto long_ = ptest::await(LoopbackOpenAIBackend::lmStudio(endless.port(), curl())->chat("{}", true));
    const auto chunks = ptest::await(chunksOf(long_.chunks));
    QByteArray joined;
    for (const auto &chunk : chunks) {
        EXPECT_LE(chunk.size(), LoopbackOpenAIBackend::maxLineBytes);
        joined += chunk;
    }
    EXPECT_EQ(chunks.size(), 4);
    EXPECT_EQ(joined, lineless);
}
