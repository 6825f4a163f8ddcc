// The embedding service: its policy and texts, the settings, the OpenAI-compatible exchange
// against scripted servers (Ollama's forms among them) and the contextual fallback.
#include "embeddingfixture.h"

#include "embedding/hashingembedder.h"
#include "local/ggufcheck.h"
#include "testserver/scriptedserver.h"

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::embedding;
using namespace pellix::embedding::test;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using Kind = EmbeddingError::Kind;

namespace {

// The tests compare the whole message, so a change of wording in the service has to be repeated
// here. %1 takes the provider's name, which for the custom provider is "your custom embedding
// endpoint".
const QString consentText = QStringLiteral(
    "Embedding with %1 sends your text off this device. Allow cloud AI first (Settings › Privacy & Data); until then "
    "Pellix embeds on-device.");
// This is the message when cloud AI is allowed but the background switch is off. Without consent,
// background work gets consentText instead.
const QString backgroundText = QStringLiteral(
    "This runs in the background, so it uses on-device embeddings. Turn on “Use cloud models for background tasks” "
    "(Settings › Privacy & Data) to let it use %1.");

// The numbers are taken as double so that a case can send a value such as 1e39, which is valid
// JSON but does not fit in a float.
QByteArray item(int index, const std::vector<double> &vector) {
    return QByteArray::fromStdString(nlohmann::json{{"object", "embedding"}, {"index", index}, {"embedding", vector}}.dump());
}
// The items are joined as raw text and not built as JSON values, so a case can slip in an entry
// that item() would not write, such as one without an embedding or one holding 1e999.
QByteArray dataOf(const QList<QByteArray> &items) {
    return "{\"object\":\"list\",\"data\":[" + items.join(',') + "],\"model\":\"m\"}";
}

}  // namespace

using EmbeddingServiceTest = EmbeddingFixture;

// The decision for every provider, policy and origin, and the explanation under each policy.
TEST_F(EmbeddingServiceTest, DecidesAndExplainsByConsentAndTheBackgroundSwitch) {
    const QString intro = QStringLiteral(
        "Cloud embeddings: text you search for, save or import is sent to %1 to be turned into vectors. This needs cloud "
        "AI to be allowed (Settings › Privacy & Data). Work the app does on its own, such as saving memories after a chat "
        "or indexing watched folders, keeps using on-device embeddings unless “Use cloud models for background tasks” is "
        "on.");
    // An empty interactive or background value means the call is allowed; a text means it is
    // refused with exactly that reason. The fields are optionals so that they compare directly
    // with what the service returns.
    struct Row {
        EmbeddingProvider provider;
        CloudPolicy policy;
        std::optional<QString> interactive, background, explanation;
    };
    // The custom provider goes by two names: this one in refusals, and the one below in the
    // explanation. A row without consent contains both, since its explanation ends with the
    // refusal.
    const QString openai = QStringLiteral("OpenAI"), custom = QStringLiteral("your custom embedding endpoint");
    const QString chosen = QStringLiteral("the custom endpoint you chose");
    // Consent is decided before the background switch. With {false, true} both origins still get
    // the consent text; with {true, false} the interactive call passes and the background call
    // gets backgroundText; with {true, true} neither is refused.
    const std::vector<Row> rows = {
        {EmbeddingProvider::openai, {false, false}, consentText.arg(openai), consentText.arg(openai),
         intro.arg(openai) + " Right now: " + consentText.arg(openai)},
        {EmbeddingProvider::openai, {false, true}, consentText.arg(openai), consentText.arg(openai),
         intro.arg(openai) + " Right now: " + consentText.arg(openai)},
        {EmbeddingProvider::openai, {true, false}, std::nullopt, backgroundText.arg(openai),
         intro.arg(openai) + " Right now: your own searches and saves use OpenAI; automatic background work stays on-device."},
        {EmbeddingProvider::openai, {true, true}, std::nullopt, std::nullopt,
         intro.arg(openai) + " Right now: both are allowed."},
        {EmbeddingProvider::custom, {false, false}, consentText.arg(custom), consentText.arg(custom),
         intro.arg(chosen) + " Right now: " + consentText.arg(custom)},
        {EmbeddingProvider::custom, {true, false}, std::nullopt, backgroundText.arg(custom),
         intro.arg(chosen) + " Right now: your own searches and saves use the custom endpoint you chose; automatic "
                             "background work stays on-device."},
        {EmbeddingProvider::custom, {true, true}, std::nullopt, std::nullopt, intro.arg(chosen) + " Right now: both are allowed."},
    };
    auto service = makeService();
    for (const Row &row : rows) {
        SCOPED_TRACE(rawValue(row.provider).toStdString() + " consented " + std::to_string(row.policy.consented) +
                     " background " + std::to_string(row.policy.allowBackgroundCloud));
        // The static denialReason gets its policy as an argument, while the service's own methods
        // use the fixture's policy. Setting it here makes both answer for the same row.
        policy = row.policy;
        EXPECT_EQ(EmbeddingService::denialReason(row.provider, Origin::interactive, row.policy), row.interactive);
        EXPECT_EQ(EmbeddingService::denialReason(row.provider, Origin::background, row.policy), row.background);
        EXPECT_EQ(service->denialReason(row.provider, std::nullopt), row.background);  // no origin is background
        EXPECT_EQ(service->cloudExplanation(row.provider), row.explanation);
        // A refusal does not make effective() fail: it turns the provider into the local one. For
        // OpenAI with {true, false}, the interactive call keeps OpenAI and the call without an
        // origin gets local.
        EXPECT_EQ(service->effective(row.provider, Origin::interactive), row.interactive ? EmbeddingProvider::local : row.provider);
        EXPECT_EQ(service->effective(row.provider, std::nullopt), row.background ? EmbeddingProvider::local : row.provider);
    }
    for (const EmbeddingProvider onDevice : {EmbeddingProvider::local, EmbeddingProvider::contextual}) {
        // The on-device providers are allowed under each of these policies, even in the background
        // without consent, as no text leaves the device.
        for (const CloudPolicy p : {CloudPolicy{false, false}, CloudPolicy{true, false}, CloudPolicy{true, true}}) {
            EXPECT_FALSE(EmbeddingService::denialReason(onDevice, Origin::background, p));
            EXPECT_FALSE(EmbeddingService::denialReason(onDevice, Origin::interactive, p));
        }
        EXPECT_FALSE(service->cloudExplanation(onDevice));
    }
}

TEST_F(EmbeddingServiceTest, ReadsItsSettingsAtEachUse) {
    auto service = makeService();
    EXPECT_EQ(service->selectedProvider(), EmbeddingProvider::local);
    // Stored names must match exactly, including case. "Contextual" with a capital letter, an
    // empty string and an unknown name all read as local and not as an error.
    for (const QString &stored : {QStringLiteral("Contextual"), QString(), QStringLiteral("nomic")}) {
        defaults->setValue(EmbeddingService::providerKey, stored);
        EXPECT_EQ(service->selectedProvider(), EmbeddingProvider::local) << stored.toStdString();
    }
    defaults->setValue(EmbeddingService::providerKey, QStringLiteral("custom"));
    EXPECT_EQ(service->selectedProvider(), EmbeddingProvider::custom);
    policy = {false, false};
    // The stored choice stays custom; only the provider used for this call becomes local. The
    // choice therefore takes effect again once the policy allows it.
    EXPECT_EQ(service->effectiveProvider(Origin::interactive), EmbeddingProvider::local);
    EXPECT_EQ(service->selectedOpenAIModel(), QStringLiteral("text-embedding-3-small"));
    service->setSelectedCustomProviderId(QStringLiteral("box"));
    EXPECT_EQ(service->selectedCustomProviderId(), QStringLiteral("box"));
    service->setSelectedCustomProviderId(std::nullopt);
    // Passing nullopt removes the key altogether and does not store an empty id.
    EXPECT_FALSE(defaults->contains(EmbeddingService::customProviderIdKey));
    // "contextual" is offered only with an embedding model installed.
    EXPECT_FALSE(service->availableProviders().contains(EmbeddingProvider::contextual));
}

// The origin travels with each call: a background call that runs while an interactive one
// waits for its reply is still background.
TEST_F(EmbeddingServiceTest, InterleavedCallsKeepTheirOwnOrigins) {
    ScriptedServer server;
    server.setHandler([](const pellix::test::ReceivedRequest &) {
        return Reply::text(200, dataOf({item(0, {0.6, 0.8})}));
    });
    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-test");
    // With consent given and the background switch off, the origin alone decides which of the two
    // calls may go out.
    policy = {true, false};
    openAIBase = QUrl(server.url(QStringLiteral("/v1")));
    auto service = makeService();

    std::optional<Embedding> interactive;
    std::exception_ptr background;
    bool interactiveDone = false, backgroundDone = false;
    // Both lambdas are named because a coroutine lambda reads its captures from the closure, which
    // must live until the task has finished. Calling a temporary lambda would leave the captures
    // dangling after the first suspension.
    auto first = [&]() -> QCoro::Task<void> {
        auto call = service->embed(QStringLiteral("mine"), EmbeddingProvider::openai, Origin::interactive);
        interactive = co_await std::move(call);
        interactiveDone = true;
    };
    auto second = [&]() -> QCoro::Task<void> {
        try {
            // No origin is passed, so the call counts as background.
            auto call = service->embed(QStringLiteral("later"), EmbeddingProvider::openai);
            co_await std::move(call);
        } catch (...) {
            // The exception is stored and examined after the wait. If it left the coroutine here,
            // backgroundDone would stay false and the wait below could not succeed.
            background = std::current_exception();
        }
        backgroundDone = true;
    };
    auto a = first();   // suspended in its request
    auto b = second();  // runs while the first waits
    ASSERT_TRUE(pellix::test::runUntil([&] { return interactiveDone && backgroundDone; }));
    ASSERT_TRUE(interactive.has_value());
    EXPECT_EQ(interactive->provider, EmbeddingProvider::openai);
    ASSERT_TRUE(background);
    try {
        // Rethrowing is the way to get back to the typed error from an exception_ptr. The last
        // handler turns an unexpected type into a readable failure.
        std::rethrow_exception(background);
    } catch (const EmbeddingError &e) {
        EXPECT_EQ(e.kind(), Kind::cloudNotPermitted);
        EXPECT_EQ(e.errorDescription(), backgroundText.arg(QStringLiteral("OpenAI")));
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    // The single request belongs to the interactive call; the background one is refused before
    // anything is sent.
    EXPECT_EQ(server.requests().size(), 1u);
}

// Replies of OpenAI-compatible servers (Ollama's among them) and what each becomes.
TEST_F(EmbeddingServiceTest, TurnsEachReplyIntoVectorsOrTheRightError) {
    // Each case has one of three outcomes: vectors are set for success, kind is set for an
    // EmbeddingError, and with neither the JSON parser's exception is expected.
    struct Case {
        const char *name;
        std::vector<Reply> replies;
        std::optional<std::vector<std::vector<float>>> vectors;  // success
        std::optional<Kind> kind;                                 // else this error (none: the JSON reader's)
        std::size_t requests;
        // These are the pauses expected between attempts, in seconds. An empty list means the
        // first reply settles the matter.
        std::vector<double> waits = {};
        QString textContains = {};
        QString basePath = QStringLiteral("/v1");
    };
    // The first number of each vector is the item's index, so the vector shows which item it came
    // from. Sent as 2, 0, 1, the items must come back as {0,1}, {1,1}, {2,1}, which happens only
    // if they are placed by index and not by arrival.
    const auto three = [](const QList<int> &indices) {
        QList<QByteArray> items;
        for (const int i : indices) items.append(item(i, {double(i), 1.0}));
        return Reply::text(200, dataOf(items));
    };
    const std::vector<std::vector<float>> ordered = {{0, 1}, {1, 1}, {2, 1}};
    const QByteArray ollamaMissing =
        R"({"error":{"message":"model \"nomic-embed-text\" not found, try pulling it first","type":"api_error","param":null,"code":null}})";
    // Every case sends three texts, so a valid reply holds the indices 0, 1 and 2 once each. {0,
    // 2} has too few, {0, 0, 1} has the right count but no 2, and {0, 1, 3} goes past the end;
    // none of these is asked for again. The value 1e39 is a finite double but exceeds the largest
    // float, about 3.4e38. A 201 counts as a failure even with a good body, as only the 200
    // replies here give vectors.
    const std::vector<Case> cases = {
        {"indices 2, 0, 1", {three({2, 0, 1})}, ordered, std::nullopt, 1},
        {"a missing middle item", {three({0, 2})}, std::nullopt, Kind::invalidResponse, 1},
        {"a repeated index", {three({0, 0, 1})}, std::nullopt, Kind::invalidResponse, 1},
        {"an index out of range", {three({0, 1, 3})}, std::nullopt, Kind::invalidResponse, 1},
        {"an item without a vector",
         {Reply::text(200, dataOf({item(0, {1}), item(1, {1}), R"({"index":2})"}))}, std::nullopt, Kind::invalidResponse, 1},
        {"1e999", {Reply::text(200, dataOf({item(0, {1}), item(1, {1}), R"({"index":2,"embedding":[1e999]})"}))},
         std::nullopt, Kind::invalidResponse, 1},
        {"a value beyond a float", {Reply::text(200, dataOf({item(0, {1}), item(1, {1}), item(2, {1e39})}))},
         std::nullopt, Kind::invalidResponse, 1},
        {"integers", {Reply::text(200, R"({"data":[{"index":0,"embedding":[1,2]},{"index":1,"embedding":[3,4]},{"index":2,"embedding":[5,6]}]})")},
         std::vector<std::vector<float>>{{1, 2}, {3, 4}, {5, 6}}, std::nullopt, 1},
        {"201", {Reply::text(201, dataOf({item(0, {1}), item(1, {1}), item(2, {1})}))}, std::nullopt, Kind::apiError, 1},
        {"400", {Reply::text(400, R"({"error":"bad input"})")}, std::nullopt, Kind::apiError, 1, {}, QStringLiteral("bad input")},
        {"429 asking for 2 seconds", {Reply::text(429, "slow down", {{"Retry-After", "2"}}), three({0, 1, 2})}, ordered,
         std::nullopt, 2, {2.0}},
        {"429 asking for 30 seconds", {Reply::text(429, "come back later", {{"Retry-After", "30"}})}, std::nullopt,
         Kind::apiError, 1, {}, QStringLiteral("the custom provider: come back later")},
        {"three 503", {Reply::text(503, "busy"), Reply::text(503, "busy"), Reply::text(503, "busy")}, std::nullopt,
         Kind::apiError, 3, {0.5, 1.0}, QStringLiteral("busy")},
        {"Ollama's reply",
         {Reply::text(200, R"({"object":"list","data":[{"object":"embedding","embedding":[0,1],"index":0},{"object":"embedding","embedding":[1,1],"index":1},{"object":"embedding","embedding":[2,1],"index":2}],"model":"nomic-embed-text","usage":{"prompt_tokens":6,"total_tokens":6}})")},
         ordered, std::nullopt, 1},
        {"Ollama without the model", {Reply::text(404, ollamaMissing)}, std::nullopt, Kind::apiError, 1, {},
         QStringLiteral("not found, try pulling it first")},
        {"Ollama without /v1", {Reply::text(404, "404 page not found", {{"Content-Type", "text/plain"}})}, std::nullopt,
         Kind::apiError, 1, {}, QStringLiteral("404 page not found"), QString()},
        {"a top-level array", {Reply::text(200, "[]")}, std::nullopt, Kind::invalidResponse, 1},
        {"not JSON", {Reply::text(200, "<html>oops</html>")}, std::nullopt, std::nullopt, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        for (const Reply &r : c.replies) server.enqueue(r);
        // Each case has a server of its own, so the address has to be set again before the service
        // is used.
        useCustom(server.url(c.basePath));
        waits.clear();
        auto service = makeService();
        const QStringList texts = {QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two")};
        if (c.vectors) {
            const std::vector<Embedding> got = pellix::test::await(service->embedBatch(texts, EmbeddingProvider::custom));
            ASSERT_EQ(got.size(), c.vectors->size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                // Exact comparison works because the expected numbers are small whole ones, which
                // a float holds without rounding.
                EXPECT_EQ(got[i].vector, (*c.vectors)[i]);
                EXPECT_EQ(got[i].provider, EmbeddingProvider::custom);
            }
        } else if (c.kind) {
            const auto error = embeddingError(service->embedBatch(texts, EmbeddingProvider::custom));
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind(), *c.kind) << error->errorDescription().toStdString();
            EXPECT_TRUE(error->errorDescription().contains(c.textContains)) << error->errorDescription().toStdString();
        } else {
            // Text that is not JSON surfaces as the parser's own exception, not wrapped in an
            // EmbeddingError, so a caller that catches only EmbeddingError would not see it.
            const auto error = failure(service->embedBatch(texts, EmbeddingProvider::custom));
            ASSERT_TRUE(error);
            EXPECT_THROW(std::rethrow_exception(error), nlohmann::json::parse_error);
        }
        EXPECT_EQ(server.requests().size(), c.requests);
        // The waits show the retry rule. Three 503 replies give pauses of 0.5 and 1 second and
        // none after the last. A Retry-After of 2 seconds is followed exactly, while one of 30
        // seconds ends the call at once with no second request.
        EXPECT_EQ(waits, c.waits);
        // The path is the base path plus "/embeddings" and nothing more. With an empty base path
        // the request goes to "/embeddings"; no "/v1" is put in.
        for (const auto &r : server.requests()) EXPECT_EQ(r.target, (c.basePath + "/embeddings").toUtf8());
    }
}

TEST_F(EmbeddingServiceTest, SendsOneRequestWithTheModelTheTextsAndTheKey) {
    ScriptedServer server;
    // A handler is used because two calls follow, and both need the same two-item answer.
    server.setHandler([](const pellix::test::ReceivedRequest &) {
        return Reply::text(200, dataOf({item(0, {1}), item(1, {1})}));
    });
    // The address ends in a slash, blanks and a line break, as pasted text may. The target checked
    // below is still "/v1/embeddings", so the blanks are dropped and the slash is not doubled.
    useCustom(server.url(QStringLiteral("/v1/")) + QStringLiteral("  \n"));
    auto service = makeService();
    // Without a stored key no Authorization header goes.
    (void)pellix::test::await(service->embedBatch({QStringLiteral("a"), QStringLiteral("b")}, EmbeddingProvider::custom));
    // The same service is used again: the key is looked up for each request, so the second one
    // already carries it.
    secrets->values[QStringLiteral("box")] = QStringLiteral("box-key-123");
    (void)pellix::test::await(service->embedBatch({QStringLiteral("a"), QStringLiteral("b")}, EmbeddingProvider::custom));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/embeddings");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_EQ(requests[1].header("Authorization"), QByteArray("Bearer box-key-123"));
    EXPECT_EQ(requests[1].header("Content-Type"), QByteArray("application/json"));
    const auto body = nlohmann::json::parse(requests[1].body.toStdString());
    // The whole body is compared as JSON, so the order of keys does not matter but an extra field
    // would fail. In this notation {"a", "b"} becomes an array of two strings.
    EXPECT_EQ(body, (nlohmann::json{{"model", "embed-model"}, {"input", {"a", "b"}}}));
}

// The endpoint's checks, each before any request.
TEST_F(EmbeddingServiceTest, RefusesAnEndpointThatIsMissingTurnedOffOrUnsafe) {
    ScriptedServer server;  // answers nothing but 404: no case may reach it
    const QString turnedOff = QStringLiteral(
        "The provider chosen for embedding is turned off. Turn it on in Settings > Providers, or choose another embedding "
        "provider.");
    struct Case {
        const char *name;
        // These lambdas are created before the loop replaces the stores. They reach secrets and
        // defaults through the fixture object, so when run they write into the new stores of their
        // own case.
        std::function<void()> setUp;
        EmbeddingProvider provider;
        Kind kind;
        QString text = {};
    };
    // Some cases also fix the order of the checks. The turned-off marker comes without a model and
    // must still report cloudNotPermitted, so that check precedes the one for the model. An id the
    // address book does not know is refused even though an address and a model are stored. A model
    // name of one blank counts as none.
    const std::vector<Case> cases = {
        {"no OpenAI key", [] {}, EmbeddingProvider::openai, Kind::missingAPIKey,
         QStringLiteral("API key for OpenAI is required for embedding generation.")},
        {"an empty OpenAI key", [&] { secrets->values[QStringLiteral("openai")] = QString(); }, EmbeddingProvider::openai,
         Kind::missingAPIKey},
        {"an OpenAI key with a line break", [&] { secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-a\r\nX-Evil: 1"); },
         EmbeddingProvider::openai, Kind::invalidAPIKey},
        {"a custom key with a tab",
         [&] {
             useCustom(server.url(QStringLiteral("/v1")));
             secrets->values[QStringLiteral("box")] = QStringLiteral("key\tmore");
         },
         EmbeddingProvider::custom, Kind::invalidAPIKey},
        {"blanks for the address, no provider id",
         [&] {
             defaults->setValue(EmbeddingService::customBaseURLKey, QStringLiteral("   "));
             defaults->setValue(EmbeddingService::customModelKey, QString());
         },
         EmbeddingProvider::custom, Kind::missingCustomProvider},
        {"a provider id the address book no longer has",
         [&] {
             defaults->setValue(EmbeddingService::customProviderIdKey, QStringLiteral("gone"));
             defaults->setValue(EmbeddingService::customBaseURLKey, server.url(QStringLiteral("/v1")));
             defaults->setValue(EmbeddingService::customModelKey, QStringLiteral("m"));
         },
         EmbeddingProvider::custom, Kind::missingCustomProvider},
        {"the turned-off marker, with no model either",
         [&] { defaults->setValue(EmbeddingService::customBaseURLKey, QStringLiteral("pellix-disabled://provider.invalid/")); },
         EmbeddingProvider::custom, Kind::cloudNotPermitted, turnedOff},
        {"a provider turned off in the address book",
         [&] { useCustom(server.url(QStringLiteral("/v1")), QStringLiteral("m"), {QStringLiteral("box")}); },
         EmbeddingProvider::custom, Kind::cloudNotPermitted, turnedOff},
        {"no model", [&] { useCustom(server.url(QStringLiteral("/v1")), QStringLiteral(" ")); }, EmbeddingProvider::custom,
         Kind::missingCustomModel},
        {"not an address", [&] { useCustom(QStringLiteral("localhost:11434/v1")); }, EmbeddingProvider::custom,
         Kind::invalidResponse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty stores, so no key or address carries over. The address book
        // is built on the new defaults and must therefore follow them, and setUp must run after
        // all three are replaced.
        defaults = std::make_shared<platform::InMemoryDefaults>();
        secrets = std::make_shared<pellix::test::MemorySecrets>();
        addressBook = std::make_shared<lan::ProviderAddressBook>(defaults);
        c.setUp();
        auto service = makeService();
        const auto error = embeddingError(service->embed(QStringLiteral("text"), c.provider, Origin::interactive));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), c.kind) << error->errorDescription().toStdString();
        // A refusal by policy has the kind cloudNotPermitted too, so for the turned-off cases only
        // the text tells which rule refused the call.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(error->errorDescription(), c.text);
        }
    }
    // One server is shared by all the cases, so this single check covers every case that points to
    // it.
    EXPECT_TRUE(server.requests().empty());
}

// The address book decides where the custom provider's key goes, not the address recorded
// when it was chosen.
TEST_F(EmbeddingServiceTest, SendsTheCustomKeyOnlyToTheProvidersAddressOfNow) {
    ScriptedServer old, now;
    // Only this server has a vector to give. The old one has no reply prepared, so a call that
    // went there would fail and also show in its request list.
    now.setHandler([](const pellix::test::ReceivedRequest &) { return Reply::text(200, dataOf({item(0, {1})})); });
    defaults->setValue(EmbeddingService::customBaseURLKey, old.url(QStringLiteral("/v1")));
    useCustom(now.url(QStringLiteral("/v1")));
    secrets->values[QStringLiteral("box")] = QStringLiteral("box-key-123");
    auto service = makeService();
    (void)pellix::test::await(service->embed(QStringLiteral("a"), EmbeddingProvider::custom, Origin::interactive));
    EXPECT_TRUE(old.requests().empty());
    ASSERT_EQ(now.requests().size(), 1u);
}

// A server that echoes the request cannot put the key on screen, nor a page of text.
TEST_F(EmbeddingServiceTest, ShowsAShortBodyWithoutTheKey) {
    ScriptedServer server;
    const QByteArray key = "sk-proj-abcdefghijklmnop1234567890";
    // The key stands near the start of the body and the body runs to more than 3000 characters, so
    // one reply tests both that the key is taken out and that the text is cut short.
    server.enqueue(Reply::text(401, "{\"error\":\"bad key " + key + "\",\"echo\":\"" + QByteArray(3000, 'x') + "\"}"));
    secrets->values[QStringLiteral("openai")] = QString::fromLatin1(key);
    openAIBase = QUrl(server.url(QStringLiteral("/v1")));
    auto service = makeService();
    const auto error = embeddingError(service->embed(QStringLiteral("a"), EmbeddingProvider::openai, Origin::interactive));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::apiError);
    EXPECT_FALSE(error->errorDescription().contains(QString::fromLatin1(key)));
    // The text before the key is kept as the server sent it, so the user still sees the reason for
    // the refusal.
    EXPECT_TRUE(error->errorDescription().startsWith(QStringLiteral("Embedding API error: OpenAI: {\"error\":\"bad key ")));
    // The limit covers the whole message, with the prefix and the provider's name included.
    EXPECT_LE(error->errorDescription().size(), 560);
}

TEST_F(EmbeddingServiceTest, AnEmptyBatchSendsNothing) {
    ScriptedServer server;
    useCustom(server.url(QStringLiteral("/v1")));
    // The custom endpoint and this key are set up so that a missing setting cannot be the reason
    // why a provider sends nothing.
    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-test");
    auto service = makeService();
    for (const EmbeddingProvider p : allEmbeddingProviders())
        EXPECT_TRUE(pellix::test::await(service->embedBatch({}, p, Origin::interactive)).empty()) << rawValue(p).toStdString();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(EmbeddingServiceTest, LocalBatchesFailOnTheFirstTextWithoutAFeature) {
    auto service = makeService();
    // A local batch is all or nothing: the blank second text fails it, and the vectors of the two
    // good texts are not returned. This differs from a text the contextual model cannot embed,
    // which falls back alone.
    const auto error = embeddingError(
        service->embedBatch({QStringLiteral("fine"), QStringLiteral("  "), QStringLiteral("also fine")}, EmbeddingProvider::local));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::noEmbeddingForText);
    // With no provider given the selected one is used, which is local when nothing is stored. The
    // service still works after the failed batch.
    const auto one = pellix::test::await(service->embed(QStringLiteral("fine")));
    EXPECT_EQ(one.provider, EmbeddingProvider::local);
    EXPECT_EQ(one.vector, *HashingEmbedder::embed(QStringLiteral("fine")));
}

namespace {

// Gives a fixed vector for every text but "skip", counting loads.
struct FakeModel final : local::EmbeddingModel {
    int dimension() const override { return 2; }
    std::vector<std::optional<std::vector<float>>> embed(const QStringList &texts) override {
        std::vector<std::optional<std::vector<float>>> out;
        // There is one entry for each text, in order, and an empty optional for the one without a
        // vector. Leaving that entry out would shift the vectors after it to the wrong texts.
        for (const QString &t : texts) out.push_back(t == QLatin1String("skip") ? std::nullopt : std::optional(std::vector<float>{0.6f, 0.8f}));
        return out;
    }
};

void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    // The assertion returns from this helper only, not from the calling test, and it needs a
    // function that returns void. The file is closed when f goes out of scope, so the caller can
    // read it straight away.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The smallest GGUF file: version 3, no tensors, the given metadata.
QByteArray gguf(const QByteArray &metadata = {}, quint64 entries = 0) {
    QByteArray b("GGUF");
    // The header is 24 bytes: 4 for the magic, 4 for the version, 8 for the tensor count and 8 for
    // the entry count. The numbers are copied in the machine's byte order. The caller has to keep
    // entries equal to the number of entries in metadata, as nothing here checks it.
    const quint32 version = 3;
    const quint64 tensors = 0;
    b.append(reinterpret_cast<const char *>(&version), 4);
    b.append(reinterpret_cast<const char *>(&tensors), 8);
    b.append(reinterpret_cast<const char *>(&entries), 8);
    return b + metadata;
}

QByteArray u32Entry(const QByteArray &key, quint32 value) {
    // The key is written with an 8-byte length before it and no terminator after it.
    // "general.alignment" has 17 characters, so its entry takes 8 + 17 + 4 + 4 = 33 bytes.
    const quint64 length = quint64(key.size());
    const quint32 type = 4;
    QByteArray b(reinterpret_cast<const char *>(&length), 8);
    b += key;
    b.append(reinterpret_cast<const char *>(&type), 4);
    b.append(reinterpret_cast<const char *>(&value), 4);
    return b;
}

}  // namespace

// Without a usable model every text is embedded locally and says so; a model that is there
// loads once and answers, and the text it gives nothing for falls back alone.
TEST_F(EmbeddingServiceTest, ContextualFallsBackToLocalAndSaysWhoAnswered) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.gguf"));
    const QString truncated = dir.filePath(QStringLiteral("truncated.gguf"));
    const QString foreign = dir.filePath(QStringLiteral("notes.gguf"));
    const QString good = dir.filePath(QStringLiteral("model.gguf"));
    // Ten bytes hold the magic, the version and two bytes of the tensor count, so the file begins
    // like a real model and breaks off inside the header.
    write(truncated, gguf().left(10));
    write(foreign, "just some notes, not a model");
    // The bare header is enough, because the fake loader below ignores the path and reads nothing
    // from the file.
    write(good, gguf());
    int loads = 0;
    std::optional<QString> file;
    // The path is read through the reference at each call, so the loop can change the model under
    // a service that already exists.
    contextual.modelFile = [&] { return file; };
    contextual.loader = [&](const QString &, const local::EmbeddingLoadConfiguration &)
        -> std::expected<std::shared_ptr<local::EmbeddingModel>, QString> {
        ++loads;
        return std::make_shared<FakeModel>();
    };
    auto service = makeService();
    const QStringList texts = {QStringLiteral("first text"), QStringLiteral("skip")};
    // The four cases are no model at all, a path with no file, a file that breaks off, and a file
    // of another kind under a model's name.
    for (const std::optional<QString> &f : {std::optional<QString>(), std::optional(missing), std::optional(truncated),
                                            std::optional(foreign)}) {
        SCOPED_TRACE(f.value_or(QStringLiteral("none")).toStdString());
        file = f;
        const auto got = pellix::test::await(service->embedBatch(texts, EmbeddingProvider::contextual));
        ASSERT_EQ(got.size(), 2u);
        for (qsizetype i = 0; i < 2; ++i) {
            EXPECT_EQ(got[std::size_t(i)].provider, EmbeddingProvider::local);
            // The fallback must equal the hashing embedder's own result, for "skip" as well, since
            // that text is special only to the fake model.
            EXPECT_EQ(got[std::size_t(i)].vector, *HashingEmbedder::embed(texts[i]));
        }
        EXPECT_EQ(pellix::test::await(service->embed(QStringLiteral("one"), EmbeddingProvider::contextual)).provider,
                  EmbeddingProvider::local);
        // This fails only if the contextual provider is offered with no path or with a missing
        // file. For the truncated and the foreign file the condition is false either way, so the
        // listing is not tested for them.
        EXPECT_FALSE(service->availableProviders().contains(EmbeddingProvider::contextual) && f != truncated && f != foreign);
    }
    // None of the four reached the loader: the fallback was decided before a load was tried.
    EXPECT_EQ(loads, 0);

    file = good;
    EXPECT_TRUE(service->availableProviders().contains(EmbeddingProvider::contextual));
    for (int round = 0; round < 2; ++round) {
        const auto got = pellix::test::await(service->embedBatch(texts, EmbeddingProvider::contextual));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], (Embedding{{0.6f, 0.8f}, EmbeddingProvider::contextual}));
        // One batch can mix providers, so a caller has to look at the provider of each result.
        // Vectors from the two are not comparable; here they come from different embedders.
        EXPECT_EQ(got[1], (Embedding{*HashingEmbedder::embed(QStringLiteral("skip")), EmbeddingProvider::local}));
    }
    EXPECT_EQ(loads, 1);  // kept between batches
}

TEST(GGUFPoolingTest, TellsEmbeddingModelsByTheirPoolingType) {
    QTemporaryDir dir;
    const QString embedder = dir.filePath(QStringLiteral("e.gguf")), chat = dir.filePath(QStringLiteral("c.gguf"));
    // The pooling entry comes second, so the reader has to step over the alignment entry correctly
    // to find it. The 2 is the number of entries and must match what is joined here.
    write(embedder, gguf(u32Entry("general.alignment", 32) + u32Entry("bert.pooling_type", 1), 2));
    write(chat, gguf(u32Entry("general.alignment", 32), 1));
    EXPECT_TRUE(local::GGUFCheck::declaresPooling(embedder));
    EXPECT_FALSE(local::GGUFCheck::declaresPooling(chat));
    // A file that does not exist gives a plain false and not an error.
    EXPECT_FALSE(local::GGUFCheck::declaresPooling(dir.filePath(QStringLiteral("none.gguf"))));
    // A file with metadata and no tensors passes the check, which is what lets these tests use
    // such small files.
    EXPECT_FALSE(local::GGUFCheck::problem(embedder).has_value());
}
