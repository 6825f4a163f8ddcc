#include "sharing/handoffhttpparser.h"
#include "sharing/handoffhttpresponse.h"

#include <gtest/gtest.h>

using namespace pellix::sharing;
using E = HandoffHTTPParseError;

namespace {

HandoffHTTPParser::HeadResult parse(const QByteArray &bytes, std::int64_t max = 16'777'216) {
    return HandoffHTTPParser::parseHead(bytes, max);
}

HandoffHTTPParser::Head head(const QByteArray &bytes, std::int64_t max = 16'777'216) {
    const auto result = parse(bytes, max);
    EXPECT_TRUE(std::holds_alternative<HandoffHTTPParser::Head>(result)) << bytes.toStdString();
    return std::holds_alternative<HandoffHTTPParser::Head>(result) ? std::get<HandoffHTTPParser::Head>(result) : HandoffHTTPParser::Head{};
}

std::optional<E> errorOf(const QByteArray &bytes, std::int64_t max = 16'777'216) {
    try {
        parse(bytes, max);
    } catch (E e) {
        return e;
    }
    return std::nullopt;
}

QByteArray withHeaders(const QByteArray &headers) { return "GET /v1/models HTTP/1.1\r\n" + headers + "\r\n"; }

}  // namespace

TEST(HandoffHTTPParser, BufferSizesAroundTheHeadLimit) {
    EXPECT_TRUE(std::holds_alternative<HandoffHTTPParser::NeedMore>(parse({})));
    const QByteArray line = "GET / HTTP/1.1\r\n";
    EXPECT_TRUE(std::holds_alternative<HandoffHTTPParser::NeedMore>(parse(line)));
    EXPECT_TRUE(std::holds_alternative<HandoffHTTPParser::NeedMore>(parse(line + QByteArray(16384 - line.size(), 'a'))));
    EXPECT_EQ(errorOf(line + QByteArray(16385 - line.size(), 'a')), E::headersTooLarge);

    // A head of exactly 16384 bytes before the terminator: accepted once the terminator is in.
    const QByteArray exact = "GET / HTTP/1.1\r\nX: " + QByteArray(16384 - 19, 'v');
    ASSERT_EQ(exact.size(), 16384);
    EXPECT_EQ(head(exact + "\r\n\r\n").bodyStart, 16388);
    EXPECT_EQ(errorOf(exact + "v\r\n\r\n"), E::headersTooLarge);
    // Its terminator not yet whole while more than 16384 bytes wait: refused as well.
    EXPECT_EQ(errorOf(exact + "\r\n"), E::headersTooLarge);
}

TEST(HandoffHTTPParser, RequestLineTable) {
    const struct {
        QByteArray bytes;
        std::optional<E> error;
    } cases[] = {
        {"get / HTTP/1.1\r\n", E::malformed},  // refused before any terminator
        {" GET / HTTP/1.1\r\n\r\n", E::malformed},
        {"GET / HTTP/2\r\n\r\n", E::unsupportedVersion},
        {"GET  /v1/models   HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1 extra\r\n\r\n", E::malformed},
        {"GET /\r\n\r\n", E::malformed},
        {"M-SEARCH / HTTP/1.1\r\n\r\n", E::malformed},
        {"GET * HTTP/1.1\r\n\r\n", E::malformed},
        {"GET http://a/b HTTP/1.1\r\n\r\n", E::malformed},
        {QByteArray("GET /a\0b HTTP/1.1\r\n\r\n", 22), E::malformed},
        {"GET /\xff HTTP/1.1\r\n\r\n", E::malformed},
        {"GET / HTTP/1.0\r\n\r\n", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(errorOf(c.bytes), c.error) << c.bytes.toStdString();

    EXPECT_EQ(head("Get / HTTP/1.1\r\n\r\n").head.method, "GET");
    const auto q = head("GET /v1/models?x=1?y HTTP/1.1\r\n\r\n").head;
    EXPECT_EQ(q.path, "/v1/models");
    EXPECT_EQ(q.query, QString("x=1?y"));
    EXPECT_EQ(head("GET /a? HTTP/1.1\r\n\r\n").head.query, QString(""));
    EXPECT_EQ(head("GET /a HTTP/1.1\r\n\r\n").head.query, std::nullopt);
    EXPECT_EQ(head("GET /a%2Fb HTTP/1.1\r\n\r\n").head.path, "/a%2Fb");
}

TEST(HandoffHTTPParser, HeaderFieldTable) {
    EXPECT_EQ(head(withHeaders("X-A: 1\r\nx-a: 2\r\n")).head.headers.value("x-a"), "2");
    EXPECT_EQ(errorOf(withHeaders("Host: a\r\nHOST: b\r\n")), E::malformed);
    EXPECT_EQ(errorOf(withHeaders("Authorization: a\r\nauthorization: a\r\n")), E::malformed);
    EXPECT_EQ(errorOf(withHeaders("Content-Length: 1\r\ncontent-length: 1\r\n")), E::malformed);
    EXPECT_EQ(head(withHeaders(" : value\r\n")).head.headers.value(""), "value");
    EXPECT_EQ(errorOf(withHeaders(": value\r\n")), E::malformed);
    EXPECT_EQ(errorOf(withHeaders("no colon\r\n")), E::malformed);
    EXPECT_EQ(head(withHeaders("X-B:\t  spaced \t\r\n")).head.headers.value("x-b"), "spaced");

    const struct {
        QByteArray length;
        std::optional<E> error;
        std::int64_t value;
    } lengths[] = {
        {"12  ", std::nullopt, 12}, {"+12", E::malformed, 0}, {"1 2", E::malformed, 0}, {"", E::malformed, 0},
        {"12345678901234567890", E::malformed, 0}, {"-1", E::malformed, 0}, {"9223372036854775807", E::bodyTooLarge, 0},
    };
    for (const auto &c : lengths) {
        const QByteArray bytes = withHeaders("Content-Length: " + c.length + "\r\n");
        EXPECT_EQ(errorOf(bytes), c.error) << c.length.toStdString();
        if (!c.error) {
            EXPECT_EQ(head(bytes).head.contentLength, c.value);
        }
    }
    EXPECT_EQ(head(withHeaders({})).head.contentLength, 0);

    EXPECT_EQ(errorOf(withHeaders("Transfer-Encoding: identity\r\n")), E::chunkedBodyNotSupported);
    EXPECT_EQ(errorOf(withHeaders("Transfer-Encoding: chunked\r\nContent-Length: x\r\n")), E::chunkedBodyNotSupported);
    EXPECT_EQ(errorOf(withHeaders("Transfer-Encoding: \r\n")), std::nullopt);

    EXPECT_TRUE(head(withHeaders("Expect: 100-Continue\r\n")).head.expectsContinue);
    EXPECT_FALSE(head(withHeaders("Expect: 100-continue, foo\r\n")).head.expectsContinue);
    EXPECT_FALSE(head(withHeaders({})).head.expectsContinue);

    EXPECT_EQ(errorOf(withHeaders("Content-Length: 100\r\n"), 100), std::nullopt);
    EXPECT_EQ(errorOf(withHeaders("Content-Length: 101\r\n"), 100), E::bodyTooLarge);
}

TEST(HandoffHTTPParser, BodyStartCountsFromTheFirstByteAndIgnoresWhatFollows) {
    const QByteArray bytes = "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef";
    const auto parsed = head(bytes);
    EXPECT_EQ(parsed.bodyStart, bytes.indexOf("abc"));
    EXPECT_EQ(parsed.head.contentLength, 3);
}

TEST(HandoffHTTPRequest, HeaderNamesAreLowerCasedAndFirstWins) {
    QMap<QString, QString> given{{"Authorization", "Bearer x"}, {"authorization", "second"}};
    const HandoffHTTPRequest request("GET", "/", std::nullopt, given, {});
    // QMap walks "Authorization" before "authorization".
    EXPECT_EQ(request.header("AUTHORIZATION"), QString("Bearer x"));
    EXPECT_EQ(request.headers.size(), 1);
    EXPECT_EQ(request.header("missing"), std::nullopt);
}

TEST(HandoffHTTPResponse, The429HeadIsByteForByte) {
    auto reply = HandoffHTTPResponse::error(429, "Too many requests. Try again in 12 seconds.", "invalid_request_error",
                                            {{"Retry-After", "12"}});
    const QByteArray body = std::get<QByteArray>(reply.body);
    EXPECT_EQ(body, R"({"error":{"message":"Too many requests. Try again in 12 seconds.","type":"invalid_request_error"}})");
    EXPECT_EQ(reply.headData(98, false),
              "HTTP/1.1 429 Too Many Requests\r\n"
              "Cache-Control: no-store\r\n"
              "Connection: close\r\n"
              "Content-Length: 98\r\n"
              "Content-Type: application/json\r\n"
              "Retry-After: 12\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "\r\n");
}

TEST(HandoffHTTPResponse, HeadRulesAndJson) {
    HandoffHTTPResponse reply;
    reply.status = 299;
    reply.headers = {{"Connection", "keep-alive"}, {"X-Bad", "a\nb"}, {"a-lower", "1"}};
    const QByteArray head = reply.headData(0, true);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 299 Status\r\n"));
    EXPECT_TRUE(head.contains("Connection: close\r\n"));
    EXPECT_FALSE(head.contains("keep-alive"));
    EXPECT_FALSE(head.contains("X-Bad"));
    EXPECT_TRUE(head.contains("Transfer-Encoding: chunked\r\n"));
    EXPECT_FALSE(head.contains("Content-Length"));
    EXPECT_LT(head.indexOf("X-Content-Type-Options"), head.indexOf("a-lower"));  // upper case sorts first

    const auto json = HandoffHTTPResponse::json(200, {{"b", "x/y"}, {"a", {1, true}}}, {{"Content-Type", "text/plain"}});
    EXPECT_EQ(std::get<QByteArray>(json.body), R"({"a":[1,true],"b":"x\/y"})");
    EXPECT_EQ(json.headers.value("Content-Type"), "application/json");
}

TEST(HandoffHTTPResponse, ReasonPhrasesAndChunkFrames) {
    const std::pair<int, const char *> phrases[] = {
        {100, "Continue"}, {200, "OK"}, {204, "No Content"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"},
        {411, "Length Required"}, {413, "Payload Too Large"}, {421, "Misdirected Request"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {418, "Status"},
    };
    for (const auto &[code, phrase] : phrases) EXPECT_EQ(HandoffHTTPResponse::reasonPhrase(code), phrase) << code;

    EXPECT_EQ(HandoffHTTPResponse::chunkFrame(QByteArray(26, 'x')), "1a\r\n" + QByteArray(26, 'x') + "\r\n");
    EXPECT_TRUE(HandoffHTTPResponse::chunkFrame(QByteArray(4096, 'x')).startsWith("1000\r\n"));
    EXPECT_EQ(HandoffHTTPResponse::lastChunk, QByteArray("0\r\n\r\n"));
}
