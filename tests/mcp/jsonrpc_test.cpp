#include "mcp/mcpclientprotocol.h"
#include "mcp/mcperrors.h"
#include "mcp/pendingrequests.h"
#include "mcp/sseeventparser.h"
#include "network/urlerror.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <QCoreApplication>
#include <QObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix::mcp;
using pellix::text::Json;

TEST(JsonRpc, RequestsCarryAFreshUpperCaseIdAndParamsOnlyWhenGiven) {
    const QString id = jsonrpc::newRequestId();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch());
    EXPECT_NE(id, jsonrpc::newRequestId());

    const auto request = Json::parse(jsonrpc::encode("tools/list", std::nullopt, id).toStdString());
    EXPECT_EQ(request, (Json{{"jsonrpc", "2.0"}, {"id", id.toStdString()}, {"method", "tools/list"}}));
    JSONObject params;
    params.value["path"] = "/a/b";
    const QByteArray note = jsonrpc::encode("notifications/x", params, std::nullopt);
    EXPECT_FALSE(note.contains('\n'));
    EXPECT_EQ(Json::parse(note.toStdString()),
              (Json{{"jsonrpc", "2.0"}, {"method", "notifications/x"}, {"params", {{"path", "/a/b"}}}}));
}

TEST(JsonRpc, ClientInfoFallsBackToVersionZero) {
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(jsonrpc::initializeParams("2025-06-18").value,
              (Json{{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                    {"clientInfo", {{"name", "Pellix"}, {"version", "0"}}}}));
    QCoreApplication::setApplicationVersion("3.1.4");
    EXPECT_EQ(jsonrpc::clientInfo().value["version"], "3.1.4");
    QCoreApplication::setApplicationVersion(saved);
}

TEST(JsonRpc, IdsMatchAsTextAndOtherIdsAreNotAnswers) {
    EXPECT_EQ(jsonrpc::responseId(Json{{"id", 7}}), QString("7"));
    EXPECT_EQ(jsonrpc::responseId(Json{{"id", "7"}}), QString("7"));
    EXPECT_EQ(jsonrpc::responseId(Json{{"id", 7.5}}), std::nullopt);
    EXPECT_EQ(jsonrpc::responseId(Json{{"id", nullptr}}), std::nullopt);
    EXPECT_EQ(jsonrpc::responseId(Json{{"method", "notifications/message"}}), std::nullopt);
    EXPECT_EQ(jsonrpc::responseId(Json::array({1})), std::nullopt);
}

TEST(JsonRpc, AnErrorObjectWinsAndAnyOtherErrorIsIgnored) {
    struct Case {
        Json message;
        std::optional<QString> error;
    } cases[] = {
        {{{"id", "1"}, {"result", {{"a", 1}}}}, std::nullopt},
        {{{"id", "1"}, {"result", {}}, {"error", {{"message", "boom"}}}}, QString("boom")},
        {{{"id", "1"}, {"result", {}}, {"error", nullptr}}, std::nullopt},
        {{{"id", "1"}, {"error", "a string"}}, std::nullopt},
        {{{"id", "1"}, {"error", {{"code", 3}}}}, QString("Unknown RPC error")},
        {{{"id", "1"}, {"error", {{"message", 12}}}}, QString("Unknown RPC error")},
    };
    for (const auto &c : cases) {
        const auto outcome = jsonrpc::outcome(c.message);
        EXPECT_EQ(outcome.errorMessage, c.error) << c.message.dump();
        if (!c.error) {
            EXPECT_EQ(outcome.response->value, c.message) << "the whole message is the response";
        }
    }
}

TEST(JsonRpc, RpcErrorTextsAreRedacted) {
    const QString text = StdioError::rpcError("token sk-ant-api03-abcdefghijklmnopqrstuvwxyz012345 refused").description();
    EXPECT_TRUE(text.startsWith("RPC Error: token "));
    EXPECT_FALSE(text.contains("abcdefghijklmnop"));
    EXPECT_EQ(SSEError::rpcError("").description(), "RPC Error: ");
}

TEST(PendingRequestsTest, TheFirstEndingWinsAndLaterOnesFindNothing) {
    QObject context;
    auto pending = std::make_shared<PendingRequests>([](const QString &m) { return std::make_exception_ptr(StdioError::rpcError(m)); });
    auto answered = pending->add("7", std::chrono::seconds(60), &context, [] { return std::make_exception_ptr(SSEError::timeout()); });
    auto timedOut = pending->add("8", std::chrono::milliseconds(20), &context, [] { return std::make_exception_ptr(SSEError::timeout()); });
    EXPECT_EQ(pending->size(), 2);

    pending->answer(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"ok", true}}}});
    pending->answer(Json{{"jsonrpc", "2.0"}, {"id", "7"}, {"error", {{"message", "late"}}}});
    EXPECT_EQ(pellix::test::await(PendingRequests::result(answered)).value["result"]["ok"], true);

    try {
        pellix::test::await(PendingRequests::result(timedOut));
        ADD_FAILURE() << "no time-out";
    } catch (const SSEError &e) {
        EXPECT_EQ(e.kind(), SSEError::Case::timeout);
    }
    pending->answer(Json{{"id", "8"}, {"result", {}}});  // after its time-out: dropped
    EXPECT_EQ(pending->size(), 0);
}

TEST(SSEEventParserTest, FramesEventsAsTheFormatSays) {
    SSEEventParser parser;
    std::vector<SSEEvent> events;
    parser.feed(": keep-alive\n\nevent: endpoint\r\ndata: /messages?session=1\r\n\r\n", events);
    parser.feed("data:a\ndata:  b\n", events);
    parser.feed("\nid: 41\nretry: 1500\nevent: ignored-type\n\ndata: lone\rcr\n\n", events);
    parser.feed("data: cut off", events);
    parser.finish(events);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].event, "endpoint");
    EXPECT_EQ(events[0].data, "/messages?session=1");
    EXPECT_EQ(events[1].event, "message");
    EXPECT_EQ(events[1].data, "a\n b") << "one space dropped after the colon, a second one kept";
    EXPECT_EQ(events[2].data, "lone\rcr") << "an event without data dispatches nothing and its type is cleared";
    EXPECT_EQ(events[2].event, "message");
    EXPECT_EQ(events[2].id, QString("41"));
    EXPECT_EQ(events[3].data, "cut off");
    EXPECT_EQ(parser.retryMilliseconds(), 1500);
}

TEST(SSEEventParserTest, LimitsHoldWhateverTheServerSends) {
    struct Case {
        QByteArray bytes;
        qint64 streamLimit;
        SSELimitExceeded::Kind kind;
    } cases[] = {
        {QByteArray(200, 'x'), 0, SSELimitExceeded::Kind::line},
        {"data: " + QByteArray(90, 'a') + "\ndata: " + QByteArray(90, 'b') + "\n", 0, SSELimitExceeded::Kind::event},
        {QByteArray(120, '\n'), 110, SSELimitExceeded::Kind::stream},
    };
    for (const auto &c : cases) {
        SSEEventParser parser({.maxLineBytes = 100, .maxEventBytes = 150, .maxStreamBytes = c.streamLimit});
        std::vector<SSEEvent> events;
        try {
            for (qsizetype i = 0; i < c.bytes.size(); i += 10) parser.feed(QByteArrayView(c.bytes).sliced(i, std::min<qsizetype>(10, c.bytes.size() - i)), events);
            ADD_FAILURE() << "no limit for " << c.bytes.left(20).toStdString();
        } catch (const SSELimitExceeded &e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
    }
}
