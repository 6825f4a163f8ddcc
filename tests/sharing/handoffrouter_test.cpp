/*
 * Sends requests to a HandoffRouter in memory, with no socket between, and checks the status, the
 * body, the log and what reached the scripted back ends. A test builds its own Fixture, whose
 * stopped clock, in-memory keychain and predictable pairing codes allow exact comparisons.
 * Requests mostly go through handle(); the admission test calls admit() and serve() separately.
 * Tokens, rate counts, log entries and chat slots carry over between the requests of one test, so
 * the order of its lines matters.
 */
#include "sharing/handoffrouter.h"

#include "scriptedbackend.h"

#include "platform/keychainbackend.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace pellix;
using namespace pellix::sharing;

using pellix::sharing::fakes::ScriptedBackend;
using pellix::sharing::fakes::drain;

namespace {

// The router's callbacks and the code generator hold a pointer to this object, so a Fixture has to
// stay where it was built. The router is declared last and so destroyed first, while what its
// callbacks read still exists.
struct Fixture {
    std::shared_ptr<std::atomic<qint64>> ms = std::make_shared<std::atomic<qint64>>(1'700'000'000'000);
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::shared_ptr<HandoffTokenStore> tokens;
    std::shared_ptr<HandoffPairingCodes> codes;
    std::shared_ptr<HandoffRequestLog> log = std::make_shared<HandoffRequestLog>(200);
    std::shared_ptr<ScriptedBackend> ollama = std::make_shared<ScriptedBackend>(HandoffModelSource::ollama, QStringList{"model-a", "model-b"});
    std::shared_ptr<ScriptedBackend> lmStudio = std::make_shared<ScriptedBackend>(HandoffModelSource::lmStudio, QStringList{"model-b", "model-c"});
    // Entries read "source|model". Both back ends share model-b, which sets up the name clash;
    // model-c is offered but not shared, so three models are served.
    QSet<QString> shared{"ollama|model-a", "ollama|model-b", "lmStudio|model-b"};
    // The first code is 12345678, the next 12345679. A successful pairing draws a further number
    // for the code that replaces the used one, so pairDevice() uses up two.
    std::uint32_t nextCode = 12345678;
    int events = 0;
    std::unique_ptr<HandoffRouter> router;

    Fixture() {
        const HandoffClock clock = [ms = ms] { return ms->load(); };
        tokens = std::make_shared<HandoffTokenStore>(keychain, "svc", clock);
        codes = std::make_shared<HandoffPairingCodes>(300'000, 5, clock, [this] { return nextCode++; });
        // Back ends and shared models are read through callbacks, so a test can change them after
        // the router exists. The tests below run into the three limits: 120 requests per address,
        // 20 pairing tries, 2 chats at once.
        router = std::make_unique<HandoffRouter>(
            [] { return HandoffRouter::Identity{"Desk", "INSTALL-1"}; }, tokens, codes, log,
            [this] { return QList<std::shared_ptr<HandoffBackend>>{ollama, lmStudio}; }, [this] { return shared; },
            [] { return HandoffRouter::TransportInfo{true, QString("fp-text")}; }, 120, 20, 2, clock);
        router->setOnEvent([this] { ++events; });
    }

    HandoffHTTPResponse send(const QString &method, const QString &path, QMap<QString, QString> headers = {},
                             const QByteArray &body = {}, const QString &remote = "192.168.1.9") {
        // Host is filled in only when the caller gave none, so a test can pass a bad one. The key
        // is compared with its case: "host" would not count as given.
        if (!headers.contains("Host")) headers.insert("Host", "192.168.1.20:11500");
        return test::await(router->handle(HandoffHTTPRequest(method, path, std::nullopt, headers, body), remote));
    }
    HandoffHTTPResponse authed(const QString &method, const QString &path, const QString &token, const QByteArray &body = {}) {
        return send(method, path, {{"Authorization", "Bearer " + token}}, body);
    }
    QString pairDevice(const QString &name = "Phone") {
        // This takes the real pairing route, so it also leaves a log entry, a pairing hit for the
        // address and one event behind. The name is pasted into the JSON as it is and must not
        // need escaping.
        const QString code = codes->regenerate();
        const auto reply = send("POST", "/pellix/v1/pair", {}, R"({"code":")" + code.toUtf8() + R"(","device":")" + name.toUtf8() + R"("})");
        return QString::fromStdString(json(reply)["token"].get<std::string>());
    }
    static text::Json json(const HandoffHTTPResponse &reply) {
        // The reply must have a byte body that parses: std::get throws for a streamed or an empty
        // one.
        return *text::parseJson(std::get<QByteArray>(reply.body));
    }
    static QString message(const HandoffHTTPResponse &reply) {
        return QString::fromStdString(json(reply)["error"]["message"].get<std::string>());
    }
};

QByteArray chatBody(const QString &model, bool stream = false) {
    // "x" is an extra field that a later test looks for, to see that the rest of the body survives
    // when the model name is replaced.
    return R"({"model":")" + model.toUtf8() + R"(","messages":[{"role":"user","content":"hi"}],"stream":)"
           + (stream ? "true" : "false") + R"(,"x":"a/b"})";
}


}  // namespace

TEST(HandoffRouter, HostRuleTable) {
    const std::pair<const char *, bool> hosts[] = {
        {"192.168.1.20:11500", true}, {"office.local", true}, {"[fe80::1%en0]:11500", true}, {"localhost", true},
        {"[::1]", true}, {"[%%fe80::1]", true}, {" Office.LOCAL ", true}, {"fe80::1", true},
        {"example.com", false}, {".local", false}, {"192.168.1.20:80a", false}, {"office.local.", false},
        {"[fe80::1", false}, {"", false}, {"[]", false},
        // A bracketed address takes an optional port and nothing more.
        {"[::1]:11500", true}, {"[::1]evil.example", false}, {"[::1]:11500.evil.example", false},
        {"[::1]]", false}, {"[::1]:80:80", false}, {"[::1] :80", false}, {"[::1]:80a", false},
        {"office.local:11500.evil.example", false},
    };
    for (const auto &[host, accepted] : hosts) EXPECT_EQ(HandoffRouter::isAcceptableHost(host), accepted) << host;
    EXPECT_FALSE(HandoffRouter::isAcceptableHost(QString(250, 'a') + ".local"));
    // A port is 0 to 65535 written with at least one digit; a NUL is in no host name.
    const QString nul(QChar(0));
    // A port is judged by its value, not its length: "065535" has six digits and passes, 65536 is
    // one too many, and the twenty-digit number exceeds 64 bits, so it must not wrap round into
    // the range.
    const std::pair<QString, bool> edges[] = {
        {"127.0.0.1" + nul + ".evil.example", false}, {"[::1" + nul + "]", false}, {"office" + nul + ".local", false},
        {"localhost" + nul, false}, {"127.0.0.1:" + nul, false},
        {"127.0.0.1:", false}, {"office.local:", false}, {"[::1]:", false},
        {"127.0.0.1:65536", false}, {"[::1]:65536", false}, {"office.local:99999999999999999999", false},
        {"127.0.0.1:65535", true}, {"[::1]:065535", true}, {"office.local:0", true}};
    for (const auto &[host, accepted] : edges)
        EXPECT_EQ(HandoffRouter::isAcceptableHost(host), accepted) << QString(host).replace(nul, "<NUL>").toStdString();

    Fixture f;
    const auto refused = f.send("GET", "/pellix/v1/info", {{"Host", "example.com"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Fixture::message(refused), "This address is not accepted. Use the computer's IP address or its .local name.");
    const auto entry = f.log->snapshot().last();
    EXPECT_EQ(entry.status, 400);
    EXPECT_EQ(entry.device, std::nullopt);
    EXPECT_EQ(entry.model, std::nullopt);
}

// Only a host name ends in ".local" here: a list, an address, a path or an escape that merely
// ends so names another host to whatever reads the value next.
TEST(HandoffRouter, HostRuleServesOnlyValidLocalNames) {
    const QString label63(63, u'a');
    const std::pair<QString, bool> hosts[] = {
        {"evil.example,desk.local", false}, {"evil.example desk.local", false}, {"evil.example@desk.local", false},
        {"evil.example/.local", false}, {"evil.example%00.local", false}, {"evil.example%2e.local", false},
        {"evil.example\\.local", false}, {"desk_1.local", false}, {"-desk.local", false}, {"desk-.local", false},
        {"desk..local", false}, {"..local", false}, {label63 + "a.local", false}, {"desk.local.", false},
        {"desk.local", true}, {"Desk-2.LOCAL", true}, {"desk.office.local", true}, {"123.local", true},
        {label63 + ".local", true}, {"desk.local:11500", true}, {"localhost:11500", true}, {"10.0.0.2:11500", true},
        {"[fe80::1%en0]:11500", true}, {"::1", true},
    };
    for (const auto &[host, accepted] : hosts) EXPECT_EQ(HandoffRouter::isAcceptableHost(host), accepted) << host.toStdString();

    Fixture f;
    EXPECT_EQ(f.send("GET", "/pellix/v1/info", {{"Host", "evil.example,desk.local"}}).status, 400);
    EXPECT_EQ(f.send("GET", "/pellix/v1/info", {{"Host", "desk.local"}}).status, 200);
}

TEST(HandoffRouter, OriginRoutesAndInfo) {
    Fixture f;
    EXPECT_EQ(f.send("GET", "/pellix/v1/info", {{"Origin", "http://192.168.1.20"}}).status, 403);
    // No token is sent, so a wrong method on a known path and an unknown path are told apart
    // before a token is asked for.
    EXPECT_EQ(f.send("DELETE", "/v1/models").status, 405);
    EXPECT_EQ(f.send("GET", "/v1/models/x").status, 404);

    const auto info = test::await(f.router->handle(
        HandoffHTTPRequest("GET", "/pellix/v1/info", QString("a=1"), {{"Host", "desk.local"}}, {}), "10.0.0.2"));
    EXPECT_EQ(info.status, 200);
    // Compared byte for byte, so key order counts too. The three models are two from ollama and
    // one from lmStudio; pairing is false because no code has been made yet.
    EXPECT_EQ(std::get<QByteArray>(info.body), R"({"fp":"fp-text","id":"INSTALL-1","modelCount":3,"name":"Desk","pairing":false,"tls":true,"v":1})");

    f.shared.clear();
    f.ollama->listings = 0;
    EXPECT_EQ(Fixture::json(f.send("GET", "/pellix/v1/info"))["modelCount"], 0);
    const QString token = f.pairDevice();
    EXPECT_EQ(std::get<QByteArray>(f.authed("GET", "/v1/models", token).body), R"({"data":[],"object":"list"})");
    EXPECT_EQ(f.ollama->listings, 0);  // nobody asked with nothing shared
    // Three refusals, two infos, one pairing and one model list: refused and served requests each
    // leave one entry.
    EXPECT_EQ(f.log->snapshot().size(), 7);
}

TEST(HandoffRouter, RateLimitsPerAddressAndRoute) {
    Fixture f;
    // 120 requests fill the address's allowance and the 121st is refused. The clock stands still,
    // so the wait is the full 60 seconds; another address has its own count.
    for (int i = 0; i < 120; ++i) ASSERT_EQ(f.send("GET", "/pellix/v1/info").status, 200) << i;
    const auto limited = f.send("GET", "/pellix/v1/info");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.headers.value("Retry-After"), "60");
    EXPECT_EQ(Fixture::message(limited), "Too many requests. Try again in 60 seconds.");
    EXPECT_EQ(f.send("GET", "/pellix/v1/info", {}, {}, "192.168.1.10").status, 200);

    const QString code = f.codes->regenerate();
    // Pairing has a smaller allowance of its own. After twenty tries with a wrong code even the
    // right one gets 429, not 200.
    for (int i = 0; i < 20; ++i) f.send("POST", "/pellix/v1/pair", {}, R"({"code":"1"})");
    const auto limitedPair = f.send("POST", "/pellix/v1/pair", {}, R"({"code":")" + code.toUtf8() + R"("})");
    EXPECT_EQ(limitedPair.status, 429);
    EXPECT_EQ(Fixture::message(limitedPair), "Too many requests. Try again in 60 seconds.");
    *f.ms += 60'000;
    EXPECT_EQ(f.send("GET", "/pellix/v1/info").status, 200);
}

TEST(HandoffRouter, PairingAndUnpairing) {
    Fixture f;
    EXPECT_EQ(f.send("POST", "/pellix/v1/pair", {}, R"({"code":"12345678"})").status, 404);
    EXPECT_EQ(f.codes->regenerate(), "12345678");
    // The code has to be a JSON string, so the same digits as a number are malformed, as is the
    // broken array. Neither uses the code up: the pairing below still succeeds with it.
    EXPECT_EQ(f.send("POST", "/pellix/v1/pair", {}, R"({"code":12345678})").status, 400);
    EXPECT_EQ(f.send("POST", "/pellix/v1/pair", {}, R"([)").status, 400);
    // The hyphen does not count in the comparison. The request names no device, hence the default
    // name and platform below.
    const auto paired = f.send("POST", "/pellix/v1/pair", {}, R"({"code":"1234-5678"})");
    ASSERT_EQ(paired.status, 200);
    const auto body = Fixture::json(paired);
    EXPECT_EQ(body["serverName"], "Desk");
    const QString token = QString::fromStdString(body["token"].get<std::string>());
    EXPECT_EQ(f.tokens->devices().size(), 1);
    EXPECT_EQ(f.tokens->devices()[0].name, "Device");
    EXPECT_EQ(f.tokens->devices()[0].platform, "unknown");
    EXPECT_EQ(f.events, 1);
    EXPECT_EQ(f.log->snapshot().last().device, QString("Device"));
    EXPECT_FALSE(paired.logDevice);  // cleared before it leaves the router
    // The code was replaced: the same digits no longer pair.
    EXPECT_EQ(f.send("POST", "/pellix/v1/pair", {}, R"({"code":"12345678"})").status, 401);
    EXPECT_EQ(f.codes->current()->digits, "12345679");

    EXPECT_EQ(f.send("POST", "/pellix/v1/unpair", {{"Authorization", "Bearer"}}).status, 401);
    // Unpairing removes the device, so its token is unknown afterwards and gets 401. A revoked
    // device is still recognised and gets 403, as BearerVariants shows.
    const auto unpaired = f.authed("POST", "/pellix/v1/unpair", token);
    EXPECT_EQ(unpaired.status, 204);
    EXPECT_TRUE(std::holds_alternative<HandoffHTTPResponse::Empty>(unpaired.body));
    EXPECT_TRUE(f.tokens->devices().isEmpty());
    EXPECT_EQ(f.events, 2);
    const auto again = f.authed("POST", "/pellix/v1/unpair", token);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(Fixture::message(again), "A valid token is required.");
    EXPECT_EQ(f.authed("GET", "/v1/models", token).status, 401);
}

TEST(HandoffRouter, PairingThatCannotBeSavedKeepsTheOldDevices) {
    Fixture f;
    const QString first = f.pairDevice("First");
    // The codes have no link to the keychain, so a code can still be made while storing the new
    // device fails. The client is told 500, and the first device's token must go on working.
    f.keychain->setAvailable(false);
    const QString code = f.codes->regenerate();
    const auto failed = f.send("POST", "/pellix/v1/pair", {}, R"({"code":")" + code.toUtf8() + R"("})");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(Fixture::json(failed)["error"]["type"], "server_error");
    f.keychain->setAvailable(true);
    EXPECT_EQ(f.authed("GET", "/v1/models", first).status, 200);
}

TEST(HandoffRouter, BearerVariants) {
    Fixture f;
    const QString token = f.pairDevice();
    // The scheme is matched without regard to case and several spaces may follow it, but one is
    // required: "Bearer" run together with a valid token is refused. A null message marks the row
    // that succeeds.
    const struct {
        QString value;
        int status;
        const char *message;
    } cases[] = {
        {"bearer  " + token, 200, nullptr},
        {"Token " + token, 401, "A bearer token is required."},
        {"Bearer" + token, 401, "A bearer token is required."},
        {"Bearer ", 401, "A bearer token is required."},
        {"Bearer px_unknown", 401, "That token is not recognised. Pair this device again."},
    };
    for (const auto &c : cases) {
        const auto reply = f.send("GET", "/v1/models", {{"Authorization", c.value}});
        EXPECT_EQ(reply.status, c.status) << c.value.toStdString();
        if (c.message) {
            EXPECT_EQ(Fixture::message(reply), c.message);
        }
        EXPECT_FALSE(reply.headers.contains("WWW-Authenticate"));
    }
    EXPECT_EQ(Fixture::message(f.send("GET", "/v1/models")), "A token is required.");
    f.tokens->revoke(f.tokens->devices()[0].id);
    const auto revoked = f.authed("GET", "/v1/models", token);
    EXPECT_EQ(revoked.status, 403);
    EXPECT_EQ(f.log->snapshot().last().device, QString("Phone"));
}

TEST(HandoffRouter, ServedNamesAndTheRewrittenModel) {
    Fixture f;
    const QString token = f.pairDevice();
    const auto list = Fixture::json(f.authed("GET", "/v1/models", token));
    ASSERT_EQ(list["data"].size(), 3u);
    // Back ends are listed in order. The first to offer model-b keeps the bare name; the later one
    // gets its source in front, so a client can tell the two apart.
    EXPECT_EQ(list["data"][0]["id"], "model-a");
    EXPECT_EQ(list["data"][1]["id"], "model-b");
    EXPECT_EQ(list["data"][2]["id"], "lmStudio/model-b");
    EXPECT_EQ(list["data"][2]["owned_by"], "Desk");

    // The prefix picks lmStudio and is taken off again: the back end receives its own name,
    // "model-b", while the log keeps the name the client used.
    const auto reply = f.authed("POST", "/v1/chat/completions", token, chatBody("lmStudio/model-b"));
    EXPECT_EQ(reply.status, 200) << std::get<QByteArray>(reply.body).toStdString();
    EXPECT_EQ(std::get<QByteArray>(reply.body), R"({"ok":true})");
    ASSERT_EQ(f.lmStudio->bodies.size(), 1);
    EXPECT_TRUE(f.ollama->bodies.isEmpty());
    const auto forwarded = *text::parseJson(f.lmStudio->bodies[0]);
    EXPECT_EQ(forwarded["model"], "model-b");
    EXPECT_EQ(forwarded["x"], "a/b");
    EXPECT_FALSE(f.lmStudio->streamed[0]);
    const auto entry = f.log->snapshot().last();
    EXPECT_EQ(entry.model, QString("lmStudio/model-b"));
    EXPECT_EQ(entry.device, QString("Phone"));
    EXPECT_EQ(f.router->inFlight(), 0);

    // A back end that cannot list hides only its own models.
    f.ollama->failListing = true;
    // With ollama's list gone nothing clashes, so lmStudio's model-b comes first and loses its
    // prefix. A served name thus depends on which back ends answer.
    EXPECT_EQ(Fixture::json(f.authed("GET", "/v1/models", token))["data"][0]["id"], "model-b");
}

TEST(HandoffRouter, ChatRefusals) {
    Fixture f;
    const QString token = f.pairDevice();
    EXPECT_EQ(f.authed("POST", "/v1/chat/completions", token, R"({"model":"model-a"})").status, 400);
    // About a million open brackets must end as a plain 400; a parser that went one call deeper
    // for each could run out of stack.
    EXPECT_EQ(f.authed("POST", "/v1/chat/completions", token, QByteArray(1 << 20, '[')).status, 400);
    const auto unknown = f.authed("POST", "/v1/chat/completions", token, chatBody(QString(200, 'm')));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(Fixture::message(unknown), "The model '" + QString(80, 'm') + "' is not shared by this computer.");

    // A back end's error becomes 502 and must give the slot back: with two slots, a leak would
    // soon block further chats.
    f.ollama->mode = ScriptedBackend::Mode::fail;
    const auto failed = f.authed("POST", "/v1/chat/completions", token, chatBody("model-a"));
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(f.router->inFlight(), 0);
    f.ollama->mode = ScriptedBackend::Mode::complete;
    EXPECT_EQ(f.authed("POST", "/v1/chat/completions", token, chatBody("model-a")).status, 200);
}

TEST(HandoffRouter, GateAndStreamedRelays) {
    Fixture f;
    const QString token = f.pairDevice();
    f.ollama->mode = ScriptedBackend::Mode::stream;
    // Neither stream has ended, so these replies hold both slots. What happens to their bodies
    // below decides when the slots come back.
    auto first = f.authed("POST", "/v1/chat/completions", token, chatBody("model-a", true));
    auto second = f.authed("POST", "/v1/chat/completions", token, chatBody("model-a", true));
    EXPECT_EQ(first.headers.value("X-Accel-Buffering"), "no");
    EXPECT_EQ(first.headers.value("Content-Type"), "text/event-stream");
    EXPECT_TRUE(f.ollama->streamed[0]);
    const auto third = f.authed("POST", "/v1/chat/completions", token, chatBody("model-a", true));
    EXPECT_EQ(third.status, 429);
    EXPECT_EQ(third.headers.value("Retry-After"), "5");
    EXPECT_EQ(f.router->inFlight(), 2);

    // The first stream ends: its chunks arrive in order and its slot comes back.
    f.ollama->senders[0].send("data: a\n");
    f.ollama->senders[0].send("data: b\n");
    f.ollama->senders[0].finish();
    EXPECT_EQ(test::await(drain(std::get<HandoffHTTPResponse::Stream>(first.body))), "data: a\ndata: b\n");
    EXPECT_TRUE(test::runUntil([&] { return f.router->inFlight() == 1; }));

    // The second's reader goes away: the relay stops reading its back end and frees the slot.
    second.body = HandoffHTTPResponse::Empty{};
    EXPECT_TRUE(test::runUntil([&] { return f.router->inFlight() == 0; }));
    EXPECT_TRUE(test::runUntil([&] { return f.ollama->senders[1].consumerGone(); }));

    auto fourth = f.authed("POST", "/v1/chat/completions", token, chatBody("model-a", true));
    EXPECT_EQ(fourth.status, 200);
    // The third chat was refused before it reached the back end, so the fourth has sender 2. Its
    // status is 200 before the back end breaks, so the error can show only while the body is read.
    f.ollama->senders[2].fail(HandoffBackendError("broke"));
    EXPECT_THROW(test::await(drain(std::get<HandoffHTTPResponse::Stream>(fourth.body))), HandoffBackendError);
    EXPECT_TRUE(test::runUntil([&] { return f.router->inFlight() == 0; }));
}

TEST(HandoffRouter, AdmissionLooksOnlyAtTheHead) {
    Fixture f;
    const auto head = [](QString method, QString path, QMap<QString, QString> headers, qint64 length) {
        headers.insert("host", "192.168.1.20");
        return HandoffHTTPHead{method, path, std::nullopt, headers, length, false};
    };
    // A token-less chat announcing 16 MiB is refused before its body is read.
    const auto chat = f.router->admit(head("POST", "/v1/chat/completions", {}, 16 << 20), "192.168.1.9");
    ASSERT_TRUE(chat.refusal);
    EXPECT_EQ(chat.refusal->status, 401);
    // A pairing body may announce 4096 bytes and no more; a GET may not announce even one.
    EXPECT_EQ(f.router->admit(head("POST", "/pellix/v1/pair", {}, 4097), "192.168.1.9").refusal->status, 413);
    EXPECT_FALSE(f.router->admit(head("POST", "/pellix/v1/pair", {}, 4096), "192.168.1.9").refusal);
    EXPECT_EQ(f.router->admit(head("GET", "/pellix/v1/info", {}, 1), "192.168.1.9").refusal->status, 413);
    EXPECT_EQ(f.log->snapshot().size(), 3);  // refusals are recorded; an admitted head is not yet

    // One hit per request: admission then serving counts once (two API hits above).
    for (int i = 0; i < 117; ++i) {
        auto admitted = f.router->admit(head("GET", "/pellix/v1/info", {}, 0), "192.168.1.9");
        ASSERT_FALSE(admitted.refusal) << i;
        test::await(f.router->serve(HandoffHTTPRequest("GET", "/pellix/v1/info", std::nullopt, {{"host", "a.local"}}, {}),
                                    "192.168.1.9", std::move(admitted)));
    }
    EXPECT_FALSE(f.router->admit(head("GET", "/pellix/v1/info", {}, 0), "192.168.1.9").refusal);
    EXPECT_EQ(f.router->admit(head("GET", "/pellix/v1/info", {}, 0), "192.168.1.9").refusal->status, 429);
}
