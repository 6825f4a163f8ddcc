// The account server client against the reference account server: real tokens, request ids and
// scripted bodies for the framing; llama-server as the proxy's upstream once.
#include "account/accountfixture.h"
#include "includedaifixture.h"
#include "async/exceptions.h"
#include "includedai/plusaiclient.h"
#include "peers/llama/llamaserverpeer.h"
#include "scriptedserver.h"
#include "support/streamcollect.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::includedai;
using account::PlusAPIError;
using account::PlusErrorCode;
using namespace Qt::StringLiterals;

namespace {

using Events = std::vector<AIStreamEvent>;

std::optional<IncludedAIError> includedErrorOf(const std::exception_ptr &e) { return async::exceptionAs<IncludedAIError>(e); }

// Events other than deltas are passed over, so this also gives the text that came before a
// failure.
QString deltasOf(const Events &events) {
    QString text;
    for (const auto &e : events)
        if (const auto *d = std::get_if<AIStreamDelta>(&e)) text += d->text;
    return text;
}

// Looks at the last event only. A done with anything after it is not found, so a check that passes
// also shows that the done closed the reply.
std::optional<AIStreamDone> doneOf(const Events &events) {
    if (events.empty()) return std::nullopt;
    if (const auto *d = std::get_if<AIStreamDone>(&events.back())) return *d;
    return std::nullopt;
}

AIChatRequest hello() { return AIChatRequest{{{"user", "Hello"}}, 64, std::nullopt}; }

// Builds its own client in place of the fixture's api(), so that a test sees the retry bounds and
// waits and can change the limits, the idle time and the sleep. The peer's log and the records in
// `slept` and `bounds` run on through a whole test, so the counts below add up over several chats.
class AIClient : public test::IncludedAIPeerTest {
protected:
    // Makes the peer answer chats with these bytes as they stand, framing included, so a test can
    // send a body that a proper server would not.
    void script(const QByteArray &raw) { config({{"ai", {{"script", text::Json::array({{{"raw", raw.toStdString()}}})}}}}); }

    std::shared_ptr<PlusAIClient> client(QUrl base = {}, double idle = 30) {
        streamer = std::make_shared<URLSessionStreamingTransport>(idle, http);
        // `limits` is read through a callback and can still be changed once the client exists.
        // `sleep` is copied in here, so it has to be set before the client is built. The callbacks
        // hold the fixture, which has to outlive the client.
        return std::make_shared<PlusAIClient>(PlusAIClient::Dependencies{
            account::PlusEndpoint(base.isEmpty() ? peer.baseUrl() : base, false), tokens, transport, streamer,
            AIRetryPolicy{2, 0.6, 2.5, 5.0}, QStringLiteral("mac"), [this] { return limits; },
            [this](double bound) {
                // Half the bound in place of a random share makes the waits exact: a bound of 0.6
                // seconds gives 300 ms.
                bounds.push_back(bound);
                return bound / 2;
            },
            sleep ? sleep : [this](std::chrono::milliseconds d, std::stop_token) -> QCoro::Task<bool> {
                // Records the wait and returns true at once, so a retry goes on without real time
                // passing. With a test's own `sleep` in place nothing is recorded here.
                slept.push_back(d);
                co_return true;
            }});
    }

    // Each chat gets a new client, so nothing can carry over from one to the next except the
    // fixture's tokens and limits and the peer's state. The client stays in a local until the
    // reply has been read to its end.
    test::Collected<AIStreamEvent> chat(AIChatRequest request = hello(), QUrl base = {}, double idle = 30) {
        auto c = client(base, idle);
        return test::await(test::collectStream(c->streamChat(std::move(request))), std::chrono::seconds(90));
    }

    text::Json chatRequests() { return peer.requests(QStringLiteral("POST /v1/ai/chat")); }

    AILimits limits;
    std::vector<double> bounds;
    async::SleepFunction sleep;
    std::shared_ptr<URLSessionStreamingTransport> streamer;
};

TEST_F(AIClient, ARepliesDeltasAndItsUsage) {
    const auto got = chat();
    ASSERT_FALSE(got.error) << includedErrorOf(got.error).value_or(IncludedAIError(IncludedAIProblem::rejected, "?")).description().toStdString();
    EXPECT_EQ(deltasOf(got.values), u"Hello from the peer.");
    const auto done = doneOf(got.values);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->finishReason, u"stop");
    ASSERT_TRUE(done->usage);
    EXPECT_EQ(done->usage->completionTokens, 3);
    // The peer prices a token at one micro-USD, so the cost has to equal the total of the tokens.
    EXPECT_EQ(done->usage->costMicroUsd, done->usage->totalTokens);

    const auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto id = header(requests[0], "X-Request-Id");
    ASSERT_TRUE(id);
    // The id is the client's name from its dependencies, a hyphen and a lower-case UUID in groups
    // of 8, 4, 4, 4 and 12 digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^mac-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")).match(*id).hasMatch()) << id->toStdString();
    EXPECT_EQ(header(requests[0], "Accept"), u"text/event-stream");
    EXPECT_EQ(header(requests[0], "Content-Type"), u"application/json; charset=utf-8");
    EXPECT_EQ(header(requests[0], "Cache-Control"), u"no-store");
    EXPECT_EQ(header(requests[0], "Authorization"), QStringLiteral("Bearer ") + tokens->current);

    auto c = client();
    const AIUsage usage = test::await(c->getUsage({}));
    // The reading has to agree with what the reply itself said: one request, the same cost and the
    // same amount remaining.
    EXPECT_EQ(usage.requests, 1);
    EXPECT_EQ(usage.usedMicroUsd, done->usage->costMicroUsd);
    EXPECT_EQ(usage.remainingMicroUsd, done->usage->allowanceRemainingMicroUsd);
    EXPECT_EQ(usage.processor, (IncludedAIProcessor{"peer-processor", "Peer Processor", QStringLiteral("Kept 30 days.")}));
    EXPECT_EQ(usage.limits, AILimits::defaults());
    const auto usageRequests = peer.requests(QStringLiteral("GET /v1/ai/usage"));
    ASSERT_EQ(usageRequests.size(), 1u);
    EXPECT_EQ(header(usageRequests[0], "Cache-Control"), u"no-store");

    // Exactly one header beyond those the account layer sends on a signed-in GET of its own.
    (void)test::await(caller().send(account::PlusHTTPCaller::Call{"GET", {QStringLiteral("v1"), QStringLiteral("account")}, {}, {}, std::nullopt, true}, {}));
    const auto plain = peer.requests(QStringLiteral("GET /v1/account"));
    ASSERT_EQ(plain.size(), 1u);
    QStringList plainNames, usageNames;
    // Header names have no case in HTTP and their order is not the point, so both lists are put in
    // lower case and sorted before they are compared.
    for (const auto &pair : plain[0].at("headers")) plainNames << QString::fromStdString(pair[0].get<std::string>()).toLower();
    for (const auto &pair : usageRequests[0].at("headers")) usageNames << QString::fromStdString(pair[0].get<std::string>()).toLower();
    // Adding the one expected name to the plain list turns the comparison into an exact one: a
    // further header in the usage request, or a missing one, fails it.
    plainNames << QStringLiteral("cache-control");
    plainNames.sort();
    usageNames.sort();
    EXPECT_EQ(usageNames, plainNames);
}

TEST_F(AIClient, FramingOfTheReply) {
    // The raw string keeps the JSON's quotes unescaped, while the line ends sit in an ordinary
    // string, since \n inside a raw one would be two characters. The empty line is what closes an
    // event.
    const QByteArray hi = R"(data: {"choices":[{"index":0,"delta":{"content":"Hi"}}]})" "\n\n";
    struct Row {
        const char *name;
        QByteArray body;
        QString text;
        std::optional<QString> finish;  // a done with this reason, else an error
        // A row without a finish reason has to name a problem, because the failing branch below
        // reads it unchecked.
        std::optional<IncludedAIProblem> problem;
        std::optional<AIUsageInfo> usage = std::nullopt;
    };
    // Spaces between the colon and the end marker are dropped, but one after it makes the payload
    // something other than the marker, and it then fails as JSON. Data lines of one event are
    // joined before parsing, and comments or other fields between them do not split it. A body
    // that stops without the marker is interrupted, even after a finish reason, while content that
    // cannot be read is unavailable. At the end of the body an event still open counts as closed.
    const std::vector<Row> rows = {
        {"a delta and the end marker", hi + "data: [DONE]\n\n", "Hi", "stop", {}},
        {"a finish reason and partial usage",
         hi + R"(data: {"choices":[{"finish_reason":"length"}],"usage":{"prompt_tokens":5}})" "\n\ndata: [DONE]\n\n", "Hi", "length", {},
         AIUsageInfo{5, 0, 0, 0, 0}},
        {"the end marker right after the colon", hi + "data:[DONE]\n\n", "Hi", "stop", {}},
        {"the end marker after several spaces", hi + "data:    [DONE]\n\n", "Hi", "stop", {}},
        {"the end marker with a space after it", hi + "data: [DONE] \n\n", "Hi", {}, IncludedAIProblem::unavailable},
        {"a JSON object over two data lines", "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"Hi\"}}]}\n\ndata: [DONE]\n\n", "Hi", "stop", {}},
        {"comments and event lines change nothing",
         ": keep-alive\nevent: message\ndata: {\"choices\":[{\"delta\":\n: inside\nevent: x\nid: 3\nretry: 10\ndata: {\"content\":\"Hi\"}}]}\n\ndata: [DONE]\n\n",
         "Hi", "stop", {}},
        {"an empty payload", "data:\n\n", "", {}, IncludedAIProblem::unavailable},
        {"no end marker", hi, "Hi", {}, IncludedAIProblem::interrupted},
        {"no end marker after a finish reason", hi + R"(data: {"choices":[{"finish_reason":"stop"}]})" "\n\n", "Hi", {},
         IncludedAIProblem::interrupted},
        {"a last event without its empty line", hi + "data: [DONE]", "Hi", "stop", {}},
        {"a last chunk without its empty line", "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}", "Hi", {},
         IncludedAIProblem::interrupted},
        {"lines after the end marker are not read", hi + "data: [DONE]\n\ndata: not json\n\n", "Hi", "stop", {}},
        {"an empty content sends no delta", "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\ndata: [DONE]\n\n", "", "stop", {}},
        {"the finish reason error", hi + R"(data: {"choices":[{"finish_reason":"error"}]})" "\n\ndata: [DONE]\n\n", "Hi", {},
         IncludedAIProblem::unavailable},
        {"a chunk of the wrong shape", "data: {\"choices\":5}\n\n", "", {}, IncludedAIProblem::unavailable},
        {"a payload that is no object", "data: [1]\n\n", "", {}, IncludedAIProblem::unavailable},
        {"module switched off mid-reply", hi + R"(data: {"error":{"code":"module_disabled"}})" "\n\n", "Hi", {}, IncludedAIProblem::moduleOff},
        {"another error code", R"(data: {"error":{"code":"internal_error"}})" "\n\n", "", {}, IncludedAIProblem::unavailable},
        {"a line over 65536 bytes", "data: " + QByteArray(70000, 'x') + "\n\n", "", {}, IncludedAIProblem::unavailable},
    };
    for (const Row &row : rows) {
        script(row.body);
        const auto got = chat();
        EXPECT_EQ(deltasOf(got.values), row.text) << row.name;
        // A failed row still has its text checked above: deltas that came before the failure stay
        // delivered, as "Hi" does when the module is switched off mid-reply.
        if (row.finish) {
            EXPECT_FALSE(got.error) << row.name;
            const auto done = doneOf(got.values);
            ASSERT_TRUE(done) << row.name;
            // A reply that gives no finish reason ends with "stop".
            EXPECT_EQ(done->finishReason, *row.finish) << row.name;
            // Without a usage object the done has no usage at all. With a partial one the missing
            // counts are 0, so prompt_tokens of 5 alone gives 5 and four zeros.
            EXPECT_EQ(done->usage, row.usage) << row.name;
        } else {
            const auto error = includedErrorOf(got.error);
            ASSERT_TRUE(error) << row.name;
            EXPECT_EQ(error->problem(), *row.problem) << row.name;
            EXPECT_TRUE(error->requestId() && error->requestId()->startsWith(u"mac-")) << row.name;  // the peer echoes the id
            // A failure takes the place of the done; a reply does not end with both.
            EXPECT_FALSE(doneOf(got.values)) << row.name;
        }
    }
}

TEST_F(AIClient, ErrorEventsCarryTheirDateAndRequestId) {
    script(R"(data: {"error":{"code":"allowance_exhausted","requestId":"r9","details":{"resetsAt":"2026-03-01T00:00:00Z"}}})" "\n\n");
    const auto got = chat();
    const auto error = includedErrorOf(got.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::allowanceUsed(QDateTime::fromString("2026-03-01T00:00:00Z", Qt::ISODate)));
    // The id inside the event wins over the "mac-" id the client sent and the peer echoes.
    EXPECT_EQ(error->requestId(), u"r9");
}

TEST_F(AIClient, TheOutputCap) {
    // Builds a reply of `pieces` deltas of 10,000 characters each. Twenty make 200,000, exactly
    // the cap, and `extra` adds the single character that passes it.
    const auto events = [](int pieces, bool extra) {
        QByteArray body;
        const std::string piece(10000, 'a');
        for (int i = 0; i < pieces; ++i)
            body += "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray::fromStdString(piece) + "\"}}]}\n\n";
        if (extra) body += "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n";
        return body + "data: [DONE]\n\n";
    };
    script(events(20, false));
    const auto whole = chat();
    EXPECT_FALSE(whole.error);
    // Reaching the cap is allowed; only going beyond it fails.
    EXPECT_EQ(deltasOf(whole.values).size(), 200000);
    script(events(20, true));
    const auto over = chat();
    EXPECT_EQ(deltasOf(over.values).size(), 200000);  // the piece that passes the cap is not sent
    const auto error = includedErrorOf(over.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::unavailable);

    // Texts with escapes count their clusters, a CR LF pair one wherever it falls: 3,333 of "a",
    // CR, LF and one "a" make 10,000 units and 6,667 clusters, 29 of them come under the cap and
    // 30 pass it by ten.
    const auto lines = [](int pieces) {
        QByteArray body;
        // The backslashes are doubled so that the JSON escapes reach the parser. Real CR and LF
        // bytes would end the data line instead of standing in the text.
        const QByteArray piece = QByteArray("a\\r\\n").repeated(3333) + "a";
        for (int i = 0; i < pieces; ++i) body += "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
        return body + "data: [DONE]\n\n";
    };
    script(lines(29));
    const auto under = chat();
    EXPECT_FALSE(under.error);
    // 290,000 units are well over 200,000, so only a count by clusters lets this reply through: 29
    // times 6,667 is 193,343.
    EXPECT_EQ(deltasOf(under.values).size(), 290000);
    script(lines(30));
    const auto past = chat();
    // The thirtieth piece would bring the count to 200,010. It is dropped whole, not cut at the
    // cap, so the text is as long as with 29 pieces.
    EXPECT_EQ(deltasOf(past.values).size(), 290000);
    const auto pastError = includedErrorOf(past.error);
    ASSERT_TRUE(pastError);
    EXPECT_EQ(pastError->problem(), IncludedAIProblem::unavailable);
}

TEST_F(AIClient, ARefusedTokenIsRefreshedOnceWithTheSameRequestId) {
    ASSERT_TRUE(peer.control(QStringLiteral("tokens/expire"), {{"uid", uid.toStdString()}}));
    // The fresh token is issued after the expiry. Issued before it, this token would be expired
    // along with the user's others.
    tokens->fresh = issueToken();
    const auto got = chat();
    EXPECT_FALSE(got.error);
    // Each entry says whether a forced refresh was asked for: first the token in hand, then, after
    // the refusal, a new one.
    EXPECT_EQ(tokens->asked, (std::vector<bool>{false, true}));
    auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Both attempts belong to one chat, so they share an id and only the token differs.
    EXPECT_EQ(header(requests[0], "X-Request-Id"), header(requests[1], "X-Request-Id"));
    EXPECT_EQ(header(requests[1], "Authorization"), QStringLiteral("Bearer ") + tokens->fresh);

    // Both tokens expired: one refresh, then signed out with the server's request id.
    ASSERT_TRUE(peer.control(QStringLiteral("tokens/expire"), {{"uid", uid.toStdString()}}));
    // The records add up over the test, so they are emptied before the next chat is judged.
    tokens->asked.clear();
    const auto again = chat();
    const auto error = includedErrorOf(again.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::signedOut);
    requests = chatRequests();
    // Two requests from the first chat and two from this one: after the second refusal there is no
    // third attempt.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(error->requestId(), header(requests[3], "X-Request-Id"));
    EXPECT_EQ(tokens->asked, (std::vector<bool>{false, true}));
    EXPECT_EQ(tokens->refused, std::vector<QString>{tokens->fresh}) << "the fresh token's refusal ends the sign-in";

    // A token the server does not know (signed under a key it no longer has) is refreshed the same
    // way, and the fresh one answers.
    tokens->current = QStringLiteral("a token the server no longer knows");
    tokens->fresh = issueToken();
    tokens->asked.clear();
    tokens->refused.clear();
    const auto unknownKey = chat();
    EXPECT_FALSE(unknownKey.error);
    EXPECT_EQ(tokens->asked, (std::vector<bool>{false, true}));
    // Two more requests again, the refused one and the one that the fresh token carried.
    EXPECT_EQ(chatRequests().size(), 6u);
    EXPECT_TRUE(tokens->refused.empty());
}

TEST_F(AIClient, RateLimitsWithinAndBeyondTheLongestWait) {
    test::ManualSleep manual;
    // Set before client() is called, since the client copies the function when it is built.
    sleep = manual.function();
    fault({{"route", "POST /v1/ai/chat"}, {"status", 429}, {"code", "rate_limited"}, {"retryAfter", "3"}});
    auto c = client();
    std::optional<test::Collected<AIStreamEvent>> got;
    auto stream = c->streamChat(hello());
    // A named lambda: the coroutine reads its captures through it.
    const auto collect = [&]() -> QCoro::Task<void> { got = co_await test::collectStream(std::move(stream)); };
    // The coroutine runs up to the client's wait and stays there until the test fires the sleep.
    // `stream` and `got` are used through references and have to outlive it.
    auto collecting = collect();
    ASSERT_TRUE(manual.waitForCalls(1, std::chrono::seconds(20)));
    // A delay the server names is waited out as it is. The jitter that halves the client's own
    // bounds would have made it 1,500 ms.
    EXPECT_EQ(manual.calls[0]->duration, std::chrono::milliseconds(3000));
    // While the sleep is held, no second request may have gone out.
    EXPECT_EQ(chatRequests().size(), 1u);
    manual.fire(0);
    ASSERT_TRUE(test::runUntil([&] { return got.has_value(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(got->error);
    EXPECT_EQ(chatRequests().size(), 2u);

    fault({{"route", "POST /v1/ai/chat"}, {"status", 429}, {"code", "rate_limited"}, {"details", {{"retryAfterSeconds", 10}}}});
    const auto slow = chat();
    const auto error = includedErrorOf(slow.error);
    ASSERT_TRUE(error);
    // The ten seconds come from the envelope's details this time and reach the caller unchanged,
    // so the delay can be passed on.
    EXPECT_EQ(error->problem(), IncludedAIProblem::slowDown(10));
    EXPECT_EQ(manual.calls.size(), 1u);  // no wait for the refused retry
}

TEST_F(AIClient, ServerErrorsAndTheirRetries) {
    // The two faults match the two attempts the policy allows. Were one left over, the next chat
    // would meet it instead of its own fault.
    fault({{"route", "POST /v1/ai/chat"}, {"status", 502}, {"count", 2}});
    const auto twice = chat();
    auto error = includedErrorOf(twice.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::unavailable);
    EXPECT_EQ(chatRequests().size(), 2u);
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_EQ(bounds, (std::vector<double>{0.6}));
    // No delay came from the server, so the wait is the client's own: half of the first bound, 0.6
    // seconds.
    EXPECT_EQ(slept[0], std::chrono::milliseconds(300));

    fault({{"route", "POST /v1/ai/chat"}, {"status", 503}, {"code", "module_disabled"}});
    const auto off = chat();
    error = includedErrorOf(off.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::moduleOff);
    // One request more than before: a switched-off module is final and is not tried again.
    EXPECT_EQ(chatRequests().size(), 3u);

    // A server delay past the longest wait ends the failure at once, for a 503 as for a 429.
    fault({{"route", "POST /v1/ai/chat"}, {"status", 503}, {"code", "upstream_error"}, {"retryAfter", "3600"}, {"requestId", "srv-5"}});
    const auto longWait = chat();
    error = includedErrorOf(longWait.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::unavailable);
    EXPECT_EQ(error->requestId(), u"srv-5");
    // Again one request more and no new sleep. The wait is refused, not shortened to the longest
    // one allowed.
    EXPECT_EQ(chatRequests().size(), 4u);
    EXPECT_EQ(slept.size(), 1u);

    // The peer's own refusals.
    config({{"account", {{"flags", {{"creditsEnabled", false}}}}}});
    // No fault is set here. The peer refuses by its own flags, so this checks that its real
    // answers are read the same way as the scripted ones.
    error = includedErrorOf(chat().error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::moduleOff);
    config({{"account", {{"flags", {{"creditsEnabled", true}}}}}, {"ai", {{"attestation", true}}}});
    error = includedErrorOf(chat().error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::deviceNotVerified);
    config({{"ai", {{"attestation", false}}}});
}

TEST_F(AIClient, OfflineTimedOutAndRefusedBeforeSending) {
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort()));
    const auto offline = chat(hello(), closed);
    auto error = includedErrorOf(offline.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::offline);
    // No server answered, so the id is the client's own.
    ASSERT_TRUE(error->requestId());
    EXPECT_TRUE(error->requestId()->startsWith(u"mac-"));
    // Two attempts have one wait between them, so one sleep shows that the failed connection was
    // tried again.
    EXPECT_EQ(slept.size(), 1u);  // two attempts

    fault({{"route", "POST /v1/ai/chat"}, {"status", 200}, {"delayMs", 3000}});
    // The idle limit is 1 second and the answer is held for 3, so the client gives up first.
    const auto timedOut = chat(hello(), {}, 1);
    error = includedErrorOf(timedOut.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::unavailable);
    EXPECT_EQ(slept.size(), 1u);  // not retried

    // Body caps: nothing is sent and no token asked for.
    const auto overBy = [](qint64 cap) {
        AIChatRequest r = hello();
        r.messages[0].content = QString();
        const qint64 base = encodeChatRequest(r).size();
        // With empty content the body is `base` bytes, and each "a" adds one byte to the JSON. So
        // cap - base + 1 letters give a body of exactly cap + 1 bytes.
        r.messages[0].content = QString(cap - base + 1, u'a');
        return r;
    };
    const auto before = chatRequests().size();
    tokens->asked.clear();
    struct Row {
        qint64 serverCap;
        qint64 effective;
    };
    // The server can lower the cap but not raise it past 256,000: 1,000 holds as it is, while
    // 500,000 still gives 256,000.
    for (const Row row : {Row{256000, 256000}, Row{1000, 1000}, Row{500000, 256000}}) {
        limits.maxBodyBytes = row.serverCap;
        error = includedErrorOf(chat(overBy(row.effective)).error);
        ASSERT_TRUE(error);
        // There is no request id, unlike the offline failure above, because the body is refused
        // before a request is made.
        EXPECT_EQ(*error, IncludedAIError(IncludedAIProblem::tooLarge, std::nullopt)) << row.serverCap;
        AIChatRequest fits = overBy(row.effective);
        fits.messages[0].content.chop(1);
        // With one letter less the body is exactly at the cap, which shows that the refused one
        // was a single byte over.
        EXPECT_EQ(encodeChatRequest(fits).size(), row.effective);
        limits.maxBodyBytes = 256000;
    }
    EXPECT_EQ(chatRequests().size(), before);
    EXPECT_TRUE(tokens->asked.empty());
}

TEST_F(AIClient, ContentTypes) {
    fault({{"route", "POST /v1/ai/chat"}, {"status", 200}, {"body", "{}"},
           {"headers", {{"Content-Type", "application/json"}, {"X-Request-Id", "srv-json"}}}});
    auto error = includedErrorOf(chat().error);
    ASSERT_TRUE(error);
    // A status of 200 is not enough: a body that is not an event stream fails, with the id from
    // the answer's header.
    EXPECT_EQ(*error, IncludedAIError(IncludedAIProblem::unavailable, QStringLiteral("srv-json")));
    fault({{"route", "POST /v1/ai/chat"}, {"status", 200}, {"body", "data: [DONE]\n\n"},
           {"headers", {{"Content-Type", "Text/Event-Stream; charset=utf-8"}}}});
    const auto upper = chat();
    // The media type is compared without regard to case, and its charset parameter is ignored.
    EXPECT_FALSE(upper.error);
    EXPECT_TRUE(doneOf(upper.values));
}

TEST_F(AIClient, AStopWhileTheReplyArrivesEndsTheTransfer) {
    // Six pieces with 300 ms between them keep the reply going for well over a second, so the stop
    // after the first piece falls in the middle of it.
    config({{"ai", {{"reply", text::Json::array({"one", "two", "three", "four", "five", "six"})}, {"deltaPauseMs", 300}}}});
    auto c = client();
    {
        auto stream = c->streamChat(hello());
        std::optional<AIStreamEvent> first;
        // The lambda has a name because the coroutine reaches its captures through the closure,
        // which has to live until the read is done.
        const auto read = [&]() -> QCoro::Task<void> { first = co_await stream.next(); };
        auto reading = read();
        ASSERT_TRUE(test::runUntil([&] { return first.has_value(); }, std::chrono::seconds(20)));
        EXPECT_EQ(*first, AIStreamEvent(AIStreamDelta{"one"}));
    }
    std::optional<text::Json> streams;
    // The stream was destroyed at the end of the block above, and that is the stop. The server
    // learns of it a little later, so its counters are polled.
    EXPECT_TRUE(test::runUntil([&] {
        streams = peer.controlGet(QStringLiteral("ai/streams"));
        return streams && streams->at("closedEarly").get<int>() == 1;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(streams->at("completed").get<int>(), 0);
    EXPECT_EQ(streams->at("active").get<int>(), 0);
}

TEST_F(AIClient, UsageFailures) {
    tokens->fail = [] { throw PlusAPIError::notSignedIn(); };
    auto c = client();
    auto error = includedErrorOf(test::failureOf(c->getUsage({})));
    ASSERT_TRUE(error);
    // The token source fails before anything is sent, so there is no request id to report.
    EXPECT_EQ(*error, IncludedAIError(IncludedAIProblem::signedOut, std::nullopt));

    auto closed = client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort())));
    error = includedErrorOf(test::failureOf(closed->getUsage({})));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::offline);

    fault({{"route", "GET /v1/ai/usage"}, {"status", 200},
           {"body", R"({"month":"2026-02","allowanceMicroUsd":1,"usedMicroUsd":0,"remainingMicroUsd":1,"resetsAt":"soon"})"},
           {"headers", {{"Content-Type", "application/json"}, {"X-Request-Id", "srv-u"}}}});
    error = includedErrorOf(test::failureOf(c->getUsage({})));
    ASSERT_TRUE(error);
    // One unreadable date fails the whole reading, although the status is 200 and the amounts are
    // good, so no usage with a missing reset date gets through.
    EXPECT_EQ(*error, IncludedAIError(IncludedAIProblem::unavailable, QStringLiteral("srv-u")));

    fault({{"route", "GET /v1/ai/usage"}, {"status", 429}, {"code", "allowance_exhausted"}, {"requestId", "srv-a"}, {"count", 2},
           {"details", {{"resetsAt", "2026-04-01T00:00:00Z"}}}});
    error = includedErrorOf(test::failureOf(c->getUsage({})));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, IncludedAIError(IncludedAIProblem::allowanceUsed(), QStringLiteral("srv-a")));  // this way carries no date
}

TEST_F(AIClient, OneReplyFromLlamaServerThroughTheProxy) {
    test::LlamaServerPeer llama;
    ASSERT_TRUE(llama.start()) << llama.errorString().toStdString();
    config({{"ai", {{"upstream", llama.baseUrl().toString().toStdString()}, {"upstreamModel", llama.modelName().toStdString()}}}});
    // The reply is capped at 8 tokens to keep the run short; the text itself is not checked, only
    // the shape of the events and the counts.
    const auto got = chat(AIChatRequest{{{"user", "Say hello."}}, 8, 0.0});
    ASSERT_FALSE(got.error) << peer.serverLog().toStdString();
    ASSERT_GE(got.values.size(), 2u);
    // Everything before the last event has to be a delta. Written as i + 1 < size, the bound
    // cannot wrap round, as size - 1 would on an empty list.
    for (size_t i = 0; i + 1 < got.values.size(); ++i) EXPECT_TRUE(std::holds_alternative<AIStreamDelta>(got.values[i]));
    const auto done = doneOf(got.values);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->usage);
    // The upstream sends one delta for each token it counts, so the events without the done equal
    // the completion tokens: nine events would mean eight tokens.
    EXPECT_EQ(done->usage->completionTokens, qint64(got.values.size() - 1));
    EXPECT_GT(done->usage->costMicroUsd, 0);
}

// The reader takes the body's bytes as they came: text that is not UTF-8 reads with a
// replacement character for each bad piece, as a decoder of the whole line gives it.
TEST(PlusAIReplyReader, BytesThatAreNotUTF8ReadAsADecoderMakesThem) {
    struct Row {
        const char *name;
        std::vector<QByteArray> lines;
        QString text;
    };
    // The byte 0xFF has no place in UTF-8 and becomes U+FFFD. In that row the literal is split
    // before "b" because the letter is a hex digit and would be taken into the escape. A lone lead
    // byte 0xC3 gives one replacement character and must not swallow the quote after it, or the
    // JSON would lose the end of its string.
    const std::vector<Row> rows = {
        {"UTF-8 beyond ASCII", {"data: {\"choices\":[{\"delta\":{\"content\":\"\xc3\xa9\xf0\x9f\x91\x8d\"}}]}"}, u"\u00e9\U0001F44D"_s},
        {"a bad byte", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xff" "b\"}}]}"}, u"a\uFFFDb"_s},
        {"a lead byte before the quote", {"data: {\"choices\":[{\"delta\":{\"content\":\"\xc3\"}}]}"}, u"\uFFFD"_s},
        {"over two data lines", {"data: {\"choices\":[{\"delta\":", "data: {\"content\":\"\xe4\xbd\xa0\xff\"}}]}"}, u"\u4F60\uFFFD"_s},
    };
    for (const Row &row : rows) {
        Events events;
        PlusAIReplyReader reader(QStringLiteral("r"), [&events](AIStreamEvent event) { events.push_back(std::move(event)); });
        // Lines come without their line ends. line() returns true while the reader wants more.
        for (const QByteArray &line : row.lines) EXPECT_TRUE(reader.line(line)) << row.name;
        // The empty line closes the event, and only then are its data lines joined and parsed.
        EXPECT_TRUE(reader.line(QByteArrayView())) << row.name;
        EXPECT_TRUE(reader.line("data: [DONE]")) << row.name;
        // False means that the reader is finished, not that it failed: the end marker was taken up
        // when its event closed. failure() on the next line tells the two apart.
        EXPECT_FALSE(reader.line(QByteArrayView())) << row.name;
        EXPECT_FALSE(reader.failure()) << row.name;
        EXPECT_EQ(deltasOf(events), row.text) << row.name;
        EXPECT_TRUE(doneOf(events)) << row.name;
    }
}

// The output cap counts clusters whichever way the text came: an escaped CR LF is one, a plain
// ASCII character one, an emoji with its modifier one.
TEST(PlusAIReplyReader, TheOutputCapCountsClustersOfPlainAndEscapedText) {
    struct Row {
        const char *name;
        std::vector<QByteArray> contents;  // as they stand between the quotes
        bool passes;
    };
    // Two contents of 100,000 make the cap of 200,000. Such lines are longer than the 65,536 bytes
    // a chat accepts, but the reader, fed by hand here, does not apply that limit.
    const QByteArray ascii(100000, 'x');
    QByteArray pairs;
    for (int i = 0; i < 100000; ++i) pairs += "\\r\\n";
    QByteArray thumbs;
    // One thumb with its skin tone is eight bytes and four UTF-16 units but a single cluster.
    // Counted by units, 100,000 of them would be twice the cap on their own.
    for (int i = 0; i < 100000; ++i) thumbs += "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";
    // The parts of a row differ in kind, so the count has to carry on from plain text to escaped
    // text and back. One more character then decides between passing and failing.
    const std::vector<Row> rows = {
        {"plain ASCII at the cap", {ascii, ascii}, true},
        {"plain ASCII one past it", {ascii, ascii, "y"}, false},
        {"escaped CR LF pairs at the cap", {pairs, ascii}, true},
        {"escaped CR LF pairs one past it", {ascii, pairs, "y"}, false},
        {"emoji with modifiers at the cap", {thumbs, ascii}, true},
        {"emoji with modifiers one past it", {thumbs, ascii, "\\u00e9"}, false},
    };
    for (const Row &row : rows) {
        Events events;
        PlusAIReplyReader reader(QStringLiteral("r"), [&events](AIStreamEvent event) { events.push_back(std::move(event)); });
        bool open = true;
        for (const QByteArray &content : row.contents) {
            // Once the reader has returned false it is given no more lines.
            open = open && reader.line("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + content + "\"}}]}");
            open = open && reader.line(QByteArrayView());
        }
        // The last call returns false for a finished reply as well, so `open` does not give the
        // verdict. The failure and the done below do.
        if (open) open = reader.line("data: [DONE]") && reader.line(QByteArrayView());
        EXPECT_EQ(bool(reader.failure()), !row.passes) << row.name;
        EXPECT_EQ(bool(doneOf(events)), row.passes) << row.name;
    }
}

// A lasting line is read where it stands; keepLines() copies what the event still needs before
// its bytes go, however the event's data lines were handed.
TEST(PlusAIReplyReader, LastingLinesAreKeptBeforeTheirBytesGo) {
    struct Row {
        const char *name;
        // A lasting line promises that its bytes stay in place after line() returns, so the reader
        // may point at them instead of copying. A passing line makes no such promise.
        std::vector<std::pair<QByteArray, bool>> lines;  // a line and whether it lasts
        QString text;
    };
    const QByteArray one = "data: {\"choices\":[{\"delta\":{\"content\":\"abc\"}}]}";
    const std::vector<Row> rows = {
        {"one lasting line", {{one, true}}, u"abc"_s},
        {"two lasting lines", {{"data: {\"choices\":[{\"delta\":", true}, {"data: {\"content\":\"de\"}}]}", true}}, u"de"_s},
        {"a lasting line then a passing one", {{"data:{\"choices\":[{\"delta\":", true}, {"data: {\"content\":\"fg\"}}]}", false}}, u"fg"_s},
        {"a passing line then a lasting one", {{"data: {\"choices\":[{\"delta\":", false}, {"data: {\"content\":\"hi\"}}]}", true}}, u"hi"_s},
    };
    for (const Row &row : rows) {
        Events events;
        PlusAIReplyReader reader(QStringLiteral("r"), [&events](AIStreamEvent event) { events.push_back(std::move(event)); });
        // Each line lives in a buffer of its own that is spoilt once the reader has been told.
        std::vector<QByteArray> buffers;
        buffers.reserve(row.lines.size());
        for (const auto &[line, lasting] : row.lines) {
            buffers.emplace_back(line.constData(), line.size());  // not shared, so spoilt in place
            EXPECT_TRUE(reader.line(buffers.back(), lasting)) << row.name;
            // This has to come before the bytes are spoilt. A reader still pointing into the
            // buffer would parse a run of "z" and fail.
            reader.keepLines();
            buffers.back().fill('z');
        }
        EXPECT_TRUE(reader.line(QByteArrayView())) << row.name;
        EXPECT_TRUE(reader.line("data: [DONE]")) << row.name;
        EXPECT_FALSE(reader.line(QByteArrayView())) << row.name;
        EXPECT_FALSE(reader.failure()) << row.name;
        EXPECT_EQ(deltasOf(events), row.text) << row.name;
    }
    // Without a keepLines() the event reads the lasting bytes where they stand.
    Events events;
    PlusAIReplyReader reader(QStringLiteral("r"), [&events](AIStreamEvent event) { events.push_back(std::move(event)); });
    // Built from a pointer and a size, so the buffer has bytes of its own and changing them leaves
    // `one` as it was.
    QByteArray buffer(one.constData(), one.size());
    EXPECT_TRUE(reader.line(buffer, true));
    // The text is changed after the reader was told of the line but before the event closes. Had
    // line() made a copy, the delta would still read "abc". The new text has the same length, so
    // the JSON stays whole.
    std::memcpy(buffer.data() + buffer.indexOf("abc"), "xyz", 3);
    EXPECT_TRUE(reader.line(QByteArrayView()));
    EXPECT_EQ(deltasOf(events), u"xyz"_s);
    // A body ending inside a lasting event still delivers it.
    reader.line(buffer, true);
    reader.keepLines();
    buffer.fill('z');
    reader.end();
    // The buffer held "xyz" when it was handed in the second time, so the kept copy adds a second
    // "xyz" even though the bytes were spoilt before end().
    EXPECT_EQ(deltasOf(events), u"xyzxyz"_s);
}

// ---- The failure builder and the account-error mapping.

TEST(PlusAIFailures, FromAnswers) {
    // The id the client sent with its request. It is the last choice, for answers that name none
    // themselves.
    const QString client = QStringLiteral("mac-1");
    struct Row {
        const char *name;
        int status;
        account::PlusHeaders headers;
        QByteArray body;
        IncludedAIProblem problem;
        std::optional<QString> requestId;
    };
    // Wraps the inner object in the server's error envelope, so a row shows only what matters to
    // it.
    const auto envelope = [](const char *inner) { return QByteArray(R"({"error":)") + inner + "}"; };
    const QDateTime april = QDateTime::fromString("2026-04-01T00:00:00Z", Qt::ISODate);
    // A delay is kept between 1 and 3,600 seconds, so 0 gives 1 and 7,200 gives 3,600; with none
    // readable it is 30. The details come before the Retry-After header, which counts only as a
    // whole number, so "1.5", "-3" and a date are passed over. A 422 means an unknown model when
    // the last part of a field's path is "model" in any case, so "request.model" counts and
    // "remodel" does not. A wrongly typed field voids the whole envelope, which leaves the status
    // to decide.
    const std::vector<Row> rows = {
        {"429 with a delay of 0", 429, {}, envelope(R"({"code":"rate_limited","details":{"retryAfterSeconds":0}})"), IncludedAIProblem::slowDown(1), client},
        {"429 with 7200", 429, {}, envelope(R"({"code":"rate_limited","details":{"retryAfterSeconds":7200}})"), IncludedAIProblem::slowDown(3600), client},
        {"429 with no delay", 429, {}, envelope(R"({"code":"rate_limited"})"), IncludedAIProblem::slowDown(30), client},
        {"Retry-After with spaces", 429, {{"retry-after", " 12\t"}}, {}, IncludedAIProblem::slowDown(12), client},
        {"Retry-After 1.5", 429, {{"retry-after", "1.5"}}, {}, IncludedAIProblem::slowDown(30), client},
        {"Retry-After -3", 429, {{"retry-after", "-3"}}, {}, IncludedAIProblem::slowDown(30), client},
        {"Retry-After a date", 429, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, {}, IncludedAIProblem::slowDown(30), client},
        {"details win over the header", 429, {{"retry-after", "5"}}, envelope(R"({"code":"too_many_streams","details":{"retryAfterSeconds":20}})"),
         IncludedAIProblem::slowDown(20), client},
        {"an empty request id gives the header's", 500, {{"x-request-id", "abc"}}, envelope(R"({"code":"internal_error","requestId":""})"),
         IncludedAIProblem::unavailable, QStringLiteral("abc")},
        {"the envelope's id first", 500, {{"x-request-id", "abc"}}, envelope(R"({"requestId":"env"})"), IncludedAIProblem::unavailable,
         QStringLiteral("env")},
        {"422 naming the model", 422, {}, envelope(R"({"details":{"fields":[{"path":"messages.0.content"},{"path":"Model"}]}})"),
         IncludedAIProblem::modelUnknown, client},
        {"422 naming request.model", 422, {}, envelope(R"({"details":{"fields":[{"message":"x"},{"path":"request.model"}]}})"),
         IncludedAIProblem::modelUnknown, client},
        {"422 naming only messages", 422, {}, envelope(R"({"details":{"fields":[{"path":"messages"}]}})"), IncludedAIProblem::rejected, client},
        {"422 naming remodel", 422, {}, envelope(R"({"details":{"fields":[{"path":"remodel"}]}})"), IncludedAIProblem::rejected, client},
        {"401 with no body", 401, {}, {}, IncludedAIProblem::signedOut, client},
        {"401 with any body", 401, {}, "<html>", IncludedAIProblem::signedOut, client},
        {"403 attestation", 403, {}, envelope(R"({"code":"attestation_required"})"), IncludedAIProblem::deviceNotVerified, client},
        {"403 forbidden", 403, {}, envelope(R"({"code":"forbidden"})"), IncludedAIProblem::rejected, client},
        {"413", 413, {}, {}, IncludedAIProblem::tooLarge, client},
        {"allowance with a date", 429, {}, envelope(R"({"code":"allowance_exhausted","details":{"resetsAt":"2026-04-01T00:00:00Z"}})"),
         IncludedAIProblem::allowanceUsed(april), client},
        {"allowance with an unreadable date", 429, {}, envelope(R"({"code":"allowance_exhausted","details":{"resetsAt":"April"}})"),
         IncludedAIProblem::allowanceUsed(), client},
        {"500 with HTML", 500, {{"x-request-id", "srv"}}, "<html>oops</html>", IncludedAIProblem::unavailable, QStringLiteral("srv")},
        {"500 with HTML and no id", 500, {}, "<html>oops</html>", IncludedAIProblem::unavailable, client},
        {"418", 418, {}, {}, IncludedAIProblem::rejected, client},
        {"599", 599, {}, {}, IncludedAIProblem::unavailable, client},
        {"503 module off", 503, {}, envelope(R"({"code":"module_disabled"})"), IncludedAIProblem::moduleOff, client},
        {"503 other", 503, {}, envelope(R"({"code":"upstream_error"})"), IncludedAIProblem::unavailable, client},
        {"an unknown code", 403, {}, envelope(R"({"code":"attestation_required_v2"})"), IncludedAIProblem::rejected, client},
        {"a wrongly typed envelope counts as none", 503, {}, envelope(R"({"code":"module_disabled","requestId":5})"),
         IncludedAIProblem::unavailable, client},
        {"wrongly typed details too", 429, {}, envelope(R"({"code":"rate_limited","details":{"retryAfterSeconds":"20"}})"),
         IncludedAIProblem::slowDown(30), client},
    };
    for (const Row &row : rows) {
        // The mapping has two steps: fromAnswer() gathers what the answer says, and problem()
        // turns that into what the user is told. The request id is settled in the first step: the
        // envelope's if not empty, then the header's, then the client's.
        const PlusAIFailure failure = PlusAIFailures::fromAnswer(row.status, row.headers, row.body, client);
        EXPECT_EQ(PlusAIFailures::problem(failure), row.problem) << row.name;
        EXPECT_EQ(failure.requestId, row.requestId) << row.name;
    }
    const auto negative = PlusAIFailures::fromAnswer(429, {}, envelope(R"({"details":{"retryAfterSeconds":-4}})"), client);
    EXPECT_EQ(negative.retryAfterSeconds, -4);  // kept; the mapping raises it
    EXPECT_EQ(PlusAIFailures::problem(negative), IncludedAIProblem::slowDown(1));
    // An empty client id counts as none, so the result is no id at all and not an empty one.
    EXPECT_EQ(PlusAIFailures::fromAnswer(500, {}, {}, QString()).requestId, std::nullopt);
}

TEST(PlusAIFailures, AccountErrors) {
    account::PlusServerError server;
    server.status = 429;
    server.code = PlusErrorCode::allowanceExhausted;
    server.requestId = QStringLiteral("s1");
    // Copied before the changes, so it keeps the status 429 and the id "s1", and only the code and
    // the delay differ.
    account::PlusServerError slow = server;
    slow.code = PlusErrorCode::rateLimited;
    slow.retryAfterSeconds = 9;
    account::PlusServerError model;
    model.status = 422;
    // No code is set, so the field's path alone has to point to the model, and its capitals must
    // not matter.
    model.fieldPaths = {QStringLiteral("x.MODEL")};
    struct Row {
        const char *name;
        PlusAPIError error;
        IncludedAIError expected;
    };
    using K = network::URLErrorKind;
    // Offline is kept for failures where no connection came about: no route, no host, no DNS. A
    // time-out or a lost connection may have reached the server and is unavailable. The tooLarge
    // error is unavailable in both directions here, unlike a 413 answer to a chat, which tells the
    // user that the request was too large.
    const std::vector<Row> rows = {
        {"allowance without a date", PlusAPIError::server(server), {IncludedAIProblem::allowanceUsed(), "s1"}},
        {"slow down", PlusAPIError::server(slow), {IncludedAIProblem::slowDown(9), "s1"}},
        {"model", PlusAPIError::server(model), {IncludedAIProblem::modelUnknown, std::nullopt}},
        {"cannot connect", PlusAPIError::network(K::cannotConnectToHost), {IncludedAIProblem::offline, std::nullopt}},
        {"cannot find host", PlusAPIError::network(K::cannotFindHost), {IncludedAIProblem::offline, std::nullopt}},
        {"DNS", PlusAPIError::network(K::dnsLookupFailed), {IncludedAIProblem::offline, std::nullopt}},
        {"not connected", PlusAPIError::network(K::notConnectedToInternet), {IncludedAIProblem::offline, std::nullopt}},
        {"timed out", PlusAPIError::network(K::timedOut), {IncludedAIProblem::unavailable, std::nullopt}},
        {"connection lost", PlusAPIError::network(K::networkConnectionLost), {IncludedAIProblem::unavailable, std::nullopt}},
        {"not a URL error", PlusAPIError::network(std::nullopt), {IncludedAIProblem::unavailable, std::nullopt}},
        {"malformed", PlusAPIError::malformedResponse(QStringLiteral("m1")), {IncludedAIProblem::unavailable, "m1"}},
        {"too large out", PlusAPIError::tooLarge(true), {IncludedAIProblem::unavailable, std::nullopt}},
        {"too large in", PlusAPIError::tooLarge(false), {IncludedAIProblem::unavailable, std::nullopt}},
        {"signed out", PlusAPIError::notSignedIn(), {IncludedAIProblem::signedOut, std::nullopt}},
        {"endpoint refused", PlusAPIError::endpointRefused(), {IncludedAIProblem::rejected, std::nullopt}},
    };
    for (const Row &row : rows) EXPECT_EQ(PlusAIFailures::error(row.error), row.expected) << row.name;
}

}  // namespace
