#include "adapters/adaptererrorbody.h"
#include "adapters/adapterurl.h"
#include "adapters/sselinereader.h"
#include "network/curltransport.h"
#include "testserver/scriptedserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::adapters;
using pellix::test::Reply;
using pellix::test::ScriptedServer;

namespace {

QCoro::Task<QList<QByteArray>> readAllData(network::HttpTransport &transport, network::HttpRequest request) {
    auto body = co_await transport.bytes(request);
    SSELineReader reader(body);
    QList<QByteArray> out;
    while (true) {
        auto payload = co_await reader.nextData();
        if (!payload) break;
        out.append(*payload);
    }
    co_return out;
}

network::HttpRequest get(const ScriptedServer &server, qint64 maxLine = 32 * 1024 * 1024) {
    network::HttpRequest r;
    r.url = QUrl(server.url(QStringLiteral("/events")));
    r.maxLineBytes = maxLine;
    return r;
}

TEST(SSELineReader, KeepsOnlyDataLinesWithOneSpaceAcrossSplitChunks) {
    ScriptedServer server;
    server.enqueue(Reply::chunkedHead(200)
                       .chunk(": keep-alive\r\n\r\nevent: message\r\ndata: {\"a\":1}\r\n\r\n")
                       .chunk("data:[DONE]\ndata:  two spaces \nda")
                       .chunk("ta: split line\r")
                       .chunk("\ndata: \n\rdata: last without end")
                       .endChunks());
    network::CurlTransport transport;
    const auto data = test::await(readAllData(transport, get(server)));
    EXPECT_EQ(data, (QList<QByteArray>{"{\"a\":1}", " two spaces ", "split line", "", "last without end"}));
}

TEST(SSELineReader, DataPayloadTable) {
    struct Case { QByteArray line; std::optional<QByteArray> payload; };
    const Case cases[] = {
        {"data: x", QByteArray("x")},
        {"data: ", QByteArray("")},
        {"data:x", std::nullopt},
        {"data:", std::nullopt},
        {" data: x", std::nullopt},
        {"Data: x", std::nullopt},
        {": comment", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        auto got = SSELineReader::dataPayload(c.line);
        ASSERT_EQ(got.has_value(), c.payload.has_value()) << c.line.constData();
        if (got) EXPECT_EQ(got->toByteArray(), *c.payload) << c.line.constData();
    }
}

TEST(SSELineReader, LineAboveTheCapEndsWithAnErrorInsteadOfGrowing) {
    ScriptedServer server;
    server.enqueue(Reply::chunkedHead(200)
                       .chunk("data: ok\n")
                       .chunk("data: " + QByteArray(8192, 'x'))
                       .chunk(QByteArray(8192, 'y'))
                       .silence());
    network::CurlTransport transport;
    try {
        test::await(readAllData(transport, get(server, 4096)));
        FAIL() << "a line above the cap was accepted";
    } catch (const network::URLError &e) {
        EXPECT_EQ(e.kind(), network::URLErrorKind::badServerResponse);
        EXPECT_EQ(e.cause(), network::URLErrorCause::lineTooLong);
    }
}

TEST(AdapterErrorBody, ShownTextTable) {
    const QString key = QStringLiteral("sk-live-abcdefghijklmnop");
    struct Case { QByteArray body; qsizetype limit; QString expected; };
    const Case cases[] = {
        {"{\"error\":\n  \"bad\"}\r\n", 500, QStringLiteral("{\"error\":  \"bad\"}")},
        {QByteArray(600, 'a'), 500, QString(500, QLatin1Char('a')) + QStringLiteral("…")},
        {QByteArray(500, 'a'), 500, QString(500, QLatin1Char('a'))},
        // Characters, not bytes or UTF-16 units: "é" and an emoji count one each.
        {QByteArray("é😀é😀"), 3, QStringLiteral("é😀é…")},
    };
    for (const auto &c : cases) EXPECT_EQ(AdapterErrorBody::shown(c.body, {key}, c.limit), c.expected);

    const QString redacted =
        AdapterErrorBody::shown("{\"message\":\"Incorrect API key: " + key.toUtf8() + "\"}", {key});
    EXPECT_FALSE(redacted.contains(key)) << redacted.toStdString();
    EXPECT_FALSE(redacted.contains(QStringLiteral("abcdefghijklmnop")));
    EXPECT_TRUE(redacted.startsWith(QStringLiteral("{\"message\":\"Incorrect API key: ")));

    // A proxy that wraps the provider's body in its own JSON escapes the key's escapes again.
    for (const QByteArray &echo : {QByteArray(R"(sk\u002dlive-abcdefghijklmnop)"), QByteArray(R"(sk\\u002dlive-abcdefghijklmnop)")}) {
        const QByteArray body = R"({"error":"{\"message\":\"Incorrect API key: )" + echo + R"(\"}"})";
        for (const QStringList &known : {QStringList{key}, QStringList{}}) {
            const QString shown = AdapterErrorBody::shown(body, known);
            EXPECT_FALSE(shown.contains(QStringLiteral("abcdefghijklmnop"))) << shown.toStdString();
            EXPECT_TRUE(shown.contains(QStringLiteral("Incorrect API key: [redacted]"))) << shown.toStdString();
        }
    }
}

TEST(AdapterErrorBody, ReadsAtMostTheCapOfAHugeBody) {
    ScriptedServer server;
    Reply reply = Reply::chunkedHead(500);
    for (int i = 0; i < 64; ++i) reply.chunk(QByteArray(16 * 1024, 'z'));  // 1 MiB, no line end
    server.enqueue(reply.silence());
    network::CurlTransport transport;
    auto read = [&]() -> QCoro::Task<QString> {
        auto body = co_await transport.bytes(get(server));
        const QStringList knownSecrets;
        co_return co_await AdapterErrorBody::read(body, knownSecrets);
    };
    const QString shown = test::await(read());
    EXPECT_EQ(shown, QString(500, QLatin1Char('z')) + QStringLiteral("…"));
}

TEST(FailureDisplayURL, DropsUserInfoQueryAndFragment) {
    struct Case { QString in, out; };
    const Case cases[] = {
        {"http://localhost:1234/v1", "http://localhost:1234/v1"},
        {"http://localhost:1234/v1/", "http://localhost:1234/v1/"},
        {"https://bob:hunter2@example.com/v1", "https://example.com/v1"},
        {"https://token@example.com", "https://example.com"},
        {"https://example.com/v1?key=secret", "https://example.com/v1"},
        {"https://u:p@example.com/v1?api_key=s#frag", "https://example.com/v1"},
        {"https://example.com/a@b/v1", "https://example.com/a@b/v1"},
        {"not a url", "not a url"},
    };
    for (const auto &c : cases) EXPECT_EQ(failureDisplayURL(c.in), c.out) << c.in.toStdString();
}

}  // namespace
