/*
 * Runs the image providers against a local scripted HTTP server and checks what they send, what
 * the user reads for each reply and which picture links are followed. The fixture hands its
 * transport, secrets and address book to the providers as shared pointers, so a test can change a
 * key or an address after building a provider and see the next call use it. A queued reply answers
 * the next request, and a handler serves what the queue does not, such as the picture behind a
 * link. Generation results are flattened to one string so that tables of cases can compare them.
 * The last tests cover links to the local machine, download limits and the reply reader by itself.
 */
#include "imagegen/customimagegenprovider.h"
#include "imagegen/geminiimagegenprovider.h"
#include "imagegen/imagegenproviderregistry.h"
#include "imagegen/ollamaimagegenprovider.h"
#include "imagegen/openaiimagegenprovider.h"

#include "lan/provideraddressbook.h"
#include "network/curltransport.h"
#include "platform/defaults.h"
#include "providers/modelfetchservice.h"
#include "store/customprovider.h"
#include "text/json.h"
#include "support/memorysecrets.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::imagegen;
using Json = nlohmann::json;
using test::Reply;
using test::ScriptedServer;

namespace {

// Encodes a real picture, because a reply with arbitrary bytes is refused as carrying no image
// data. Tests pass different colours where they want to tell pictures apart.
QByteArray pngBytes(QColor colour = Qt::red) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds {"data":[{"b64_json":"..."}]}. The array is spelt out because nlohmann reads a braced
// list of pairs that start with a string as an object.
QByteArray b64Reply(const QByteArray &image) {
    return QByteArray::fromStdString(Json{{"data", Json::array({{{"b64_json", image.toBase64().toStdString()}}})}}.dump());
}

// The description of what generating threw, or "ok".
template <class Provider>
QString outcome(Provider &provider, const QString &model, ImageGenOptions options = {}, QByteArray *bytes = nullptr) {
    // A provider error comes out as its bare text, while other exceptions get the prefix "other: "
    // and so cannot pass for an expected message. The bytes are written on success only; after a
    // failure the caller's array is as it was.
    try {
        QByteArray got = test::await(provider.generate(QStringLiteral("a cat"), model, options));
        if (bytes) *bytes = got;
        return QStringLiteral("ok");
    } catch (const ImageGenProviderError &e) {
        return e.errorDescription();
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

// GoogleTest builds a new fixture for each test, so requests, keys and addresses never carry over
// from one test to the next.
class ImageProvidersTest : public ::testing::Test {
protected:
    // The struct is returned by value but its pointers are shared, so later changes to the secrets
    // or the book reach providers already built from it. The endpoints, in contrast, are plain
    // values set here.
    ImageGenNetwork network() {
        ImageGenNetwork n;
        n.transport = transport;
        n.secrets = secrets;
        n.endpoints.openAI = server.url(QStringLiteral("/v1"));
        n.endpoints.gemini = server.url(QStringLiteral("/")).chopped(1);
        n.endpoints.ollama = server.url(QStringLiteral("/")).chopped(1);
        // Takes the endpoints as an argument, so it has to be built after they are set; otherwise
        // model lists would not be asked of the scripted server.
        n.modelFetch = std::make_shared<providers::ModelFetchService>(transport, n.endpoints);
        n.addressBook = book;
        return n;
    }
    // Needs at least one recorded request, as back() on an empty list is undefined. A body that is
    // not JSON throws and fails the test.
    Json lastBody() const { return Json::parse(server.requests().back().body.toStdString()); }

    // Declared first and therefore destroyed last, after the transport that talks to it.
    ScriptedServer server;
    std::shared_ptr<network::HttpTransport> transport = std::make_shared<network::CurlTransport>();
    std::shared_ptr<test::MemorySecrets> secrets = std::make_shared<test::MemorySecrets>();
    std::shared_ptr<lan::ProviderAddressBook> book =
        std::make_shared<lan::ProviderAddressBook>(std::make_shared<platform::InMemoryDefaults>());
};

TEST(ImageGenValuesTest, ErrorsAndOptionsReadAsTheUserSeesThem) {
    EXPECT_EQ(ImageGenProviderError::missingAPIKey(QStringLiteral("Gemini")).errorDescription(),
              QStringLiteral("Add your Gemini API key in Settings → Providers to use this provider."));
    EXPECT_EQ(ImageGenProviderError::requestFailed(QStringLiteral("As is.")).errorDescription(), QStringLiteral("As is."));
    // A missing subtitle and an empty one are different values, for equality as well as for the
    // hash.
    const ImageGenModelOption absent{QStringLiteral("a"), QStringLiteral("A"), std::nullopt};
    const ImageGenModelOption empty{QStringLiteral("a"), QStringLiteral("A"), QString()};
    EXPECT_NE(absent, empty);
    EXPECT_NE(qHash(absent), qHash(empty));
}

TEST_F(ImageProvidersTest, OpenAISendsOnlyItsFourFieldsWithTheKey) {
    // Keys are stored under the provider's id.
    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-test");
    OpenAIImageGenProvider openai(network());
    EXPECT_TRUE(openai.isConfigured());
    EXPECT_FALSE(openai.supportsAdvancedParameters());
    const QByteArray image = pngBytes();
    server.enqueue(Reply::text(200, b64Reply(image)));
    // These three are set although the provider takes no advanced parameters; the body check below
    // shows that they are left out.
    ImageGenOptions options;
    options.negativePrompt = QStringLiteral("dogs");
    options.steps = 12;
    options.seed = 7;
    QByteArray got;
    // Fatal, because the lines below read the request that a successful call has left on the
    // server.
    ASSERT_EQ(outcome(openai, QStringLiteral("gpt-image-1"), options, &got), QStringLiteral("ok"));
    EXPECT_EQ(got, image);
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/images/generations");
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-test"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    // Compares the whole object, so a stray negative prompt, step count or seed would fail here,
    // not just a wrong value.
    EXPECT_EQ(lastBody(), (Json{{"model", "gpt-image-1"}, {"prompt", "a cat"}, {"n", 1}, {"size", "1024x1024"}}));

    // The provider is the same object as before: the key is looked up at each call, so removing it
    // takes effect at once.
    secrets->values.erase(QStringLiteral("openai"));
    EXPECT_FALSE(openai.isConfigured());
    EXPECT_EQ(outcome(openai, QStringLiteral("gpt-image-1")),
              QStringLiteral("Add your OpenAI API key in Settings → Providers to use this provider."));
}

TEST_F(ImageProvidersTest, OllamaNormalisesTheStoredAddressAndPassesItsOptions) {
    const struct {
        const char *stored;
        const char *expected;
    } addresses[] = {{"  192.168.1.20:11434///  ", "http://192.168.1.20:11434"},
                     {"", "DEFAULT"},
                     {"https://host.example/", "https://host.example"},
                     {"HTTP://127.0.0.1:11434/", "http://127.0.0.1:11434"},
                     {"hTTpS://x", "https://x"}};
    for (const auto &a : addresses) {
        // DEFAULT is this table's mark for rows that should give the fallback address passed as
        // the second argument.
        const QString want = QString::fromLatin1(a.expected) == QLatin1String("DEFAULT") ? QStringLiteral("http://localhost:11434")
                                                                                        : QString::fromLatin1(a.expected);
        EXPECT_EQ(OllamaImageGenProvider::normalisedAddress(QString::fromLatin1(a.stored), QStringLiteral("http://localhost:11434")),
                  want)
            << a.stored;
    }

    secrets->values[QStringLiteral("ollama")] = QStringLiteral("  ") + server.url(QStringLiteral("///")).mid(7) + QStringLiteral(" ");
    OllamaImageGenProvider ollama(network());
    EXPECT_TRUE(ollama.isConfigured());
    EXPECT_TRUE(ollama.supportsAdvancedParameters());
    server.enqueue(Reply::text(200, b64Reply(pngBytes())));
    ImageGenOptions options;
    // An empty negative prompt is left out of the body, but zero steps and a negative seed are
    // real values and must be sent, as the exact body below shows.
    options.negativePrompt = QString();
    options.steps = 0;
    options.seed = -3;
    ASSERT_EQ(outcome(ollama, QStringLiteral("sd"), options), QStringLiteral("ok"));
    EXPECT_EQ(server.requests().back().target, "/v1/images/generations");
    // The stored secret is an address, so it must not go out as a bearer token.
    EXPECT_FALSE(server.requests().back().header("Authorization"));
    EXPECT_EQ(lastBody(), (Json{{"model", "sd"}, {"prompt", "a cat"}, {"n", 1}, {"size", "1024x1024"}, {"steps", 0}, {"seed", -3}}));

    options.negativePrompt = QStringLiteral("blur");
    server.enqueue(Reply::text(200, b64Reply(pngBytes())));
    ASSERT_EQ(outcome(ollama, QStringLiteral("sd"), options), QStringLiteral("ok"));
    EXPECT_EQ(lastBody()["negative_prompt"], "blur");

    // Models are listed from a path of Ollama's own, unlike generation. They come back sorted,
    // with the name serving as id and no subtitle.
    server.enqueue(Reply::text(200, R"({"models":[{"name":"zeta"},{"name":"alpha"}]})"));
    const auto models = test::await(ollama.availableModels());
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0], (ImageGenModelOption{QStringLiteral("alpha"), QStringLiteral("alpha"), std::nullopt}));
    EXPECT_EQ(server.requests().back().target, "/api/tags");
}

// The replies a server may give, and what the user reads for each.
TEST_F(ImageProvidersTest, TheSharedRequestReadsEveryKindOfReply) {
    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-secret-123456789");
    OpenAIImageGenProvider openai(network());
    const QByteArray image = pngBytes(Qt::blue);
    const QByteArray linked = server.url(QStringLiteral("/files/cat.png")).toUtf8();
    // The queued reply answers the generation request; this handler then answers the provider's
    // second request, for the linked picture. Any other path gets a 500, so a wrong link cannot
    // succeed by accident.
    server.setHandler([&](const test::ReceivedRequest &r) {
        if (r.target == "/files/cat.png") return Reply::text(200, image, {{"Content-Type", "image/png"}});
        if (r.target == "/files/missing.png")
            return Reply::text(404, "<html>Not Found</html>", {{"Content-Type", "text/html"}});
        return Reply::text(500, "unscripted");
    });
    // Only status 200 counts as success, so even a 201 with a good picture is an error. An error
    // body that is not valid UTF-8 reads as "Unknown error". When the base64 is unusable, as with
    // "%%%", the url beside it is tried, and a link that ends in a 404 counts as no image data.
    const struct {
        int status;
        QByteArray body;
        const char *expected;
    } cases[] = {
        {201, b64Reply(image), "OpenAI error 201: "},
        {500, "boom", "OpenAI error 500: boom"},
        {401, "bad key sk-secret-123456789 given", "KEY"},
        {400, QByteArray("\xff\xfe bad"), "OpenAI error 400: Unknown error"},
        {200, R"({"data":[]})", "OpenAI's response didn't include image data."},
        {200, "not json", "OpenAI's response didn't include image data."},
        {200, R"({"data":[{"b64_json":"bm90IGFuIGltYWdl"}]})", "OpenAI's response didn't include image data."},
        {200, R"({"data":[{"b64_json":"%%%","url":")" + linked + R"("}]})", "ok"},
        {200, R"({"data":[{"url":")" + server.url(QStringLiteral("/files/missing.png")).toUtf8() + R"("}]})",
         "OpenAI's response didn't include image data."},
        {200, R"({"data":[{"url":"http://198.51.100.7/cat.png"}]})", "OpenAI's response didn't include image data."},
    };
    for (const auto &c : cases) {
        const auto before = server.requests().size();
        server.enqueue(Reply::text(c.status, c.body));
        QByteArray got;
        const QString said = outcome(openai, QStringLiteral("dall-e-3"), {}, &got);
        const std::string label = c.body.toStdString();
        // The server echoes the key in its error. The user's message must keep the text before the
        // key but not the key itself; what replaces it is left open.
        if (QByteArray(c.expected) == "KEY") {
            EXPECT_TRUE(said.startsWith(QLatin1String("OpenAI error 401: bad key "))) << said.toStdString();
            EXPECT_FALSE(said.contains(QLatin1String("sk-secret-123456789"))) << said.toStdString();
        } else if (c.status == 201) {
            // The error repeats the reply's body after the status, so the start of the JSON is
            // enough to recognise it.
            EXPECT_TRUE(said.startsWith(QStringLiteral("OpenAI error 201: {\"data\""))) << said.toStdString();
        } else {
            EXPECT_EQ(said, QString::fromUtf8(c.expected)) << label;
        }
        if (said == QLatin1String("ok")) EXPECT_EQ(got, image) << label;
        // A link to a foreign plain-HTTP host is never fetched.
        if (QByteArray(c.body).contains("198.51.100.7")) EXPECT_EQ(server.requests().size(), before + 1);
    }
}

TEST_F(ImageProvidersTest, OpenAIListsItsImageModelsOrTheBuiltInOnes) {
    OpenAIImageGenProvider openai(network());
    // Joins id and name, so that one comparison covers both, and the order as well.
    auto names = [](const QList<ImageGenModelOption> &options) {
        QStringList out;
        for (const auto &o : options) out << o.id + QLatin1Char('=') + o.name;
        return out;
    };
    const QStringList builtIn = {QStringLiteral("dall-e-3=DALL·E 3"), QStringLiteral("gpt-image-1=GPT Image 1"),
                                 QStringLiteral("gpt-image-1.5=GPT Image 1.5")};
    EXPECT_EQ(names(test::await(openai.availableModels())), builtIn);
    EXPECT_TRUE(server.requests().empty()) << "no key, no request";

    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-1");
    // The reply has chat and speech models but none for images, so after filtering nothing is left
    // and the built-in list is used.
    server.enqueue(Reply::text(200, R"({"data":[{"id":"gpt-4o"},{"id":"tts-1"}]})"));
    EXPECT_EQ(names(test::await(openai.availableModels())), builtIn);

    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-2");  // another key: not the cached list
    // Now two entries survive the filter: they come back sorted, the known id gets its display
    // name and the unknown one shows its id.
    server.enqueue(Reply::text(200, R"({"data":[{"id":"gpt-image-9"},{"id":"gpt-4o"},{"id":"dall-e-2"}]})"));
    EXPECT_EQ(names(test::await(openai.availableModels())),
              (QStringList{QStringLiteral("dall-e-2=DALL·E 2"), QStringLiteral("gpt-image-9=gpt-image-9")}));
}

// Wraps the parts as the content of a single candidate, the place where the provider looks for
// text and pictures.
Json geminiReply(Json parts) { return {{"candidates", Json::array({{{"content", {{"parts", parts}}}}})}}; }

TEST_F(ImageProvidersTest, GeminiTakesTheFirstInlinePictureAndNamesEveryFailure) {
    // Built before a key exists; the same object counts as configured as soon as the secret is
    // set.
    GeminiImageGenProvider gemini(network());
    EXPECT_FALSE(gemini.isConfigured());
    EXPECT_EQ(outcome(gemini, QStringLiteral("gemini-2.5-flash-image")),
              QStringLiteral("Add your Gemini API key in Settings → Providers to use this provider."));
    secrets->values[QStringLiteral("gemini")] = QStringLiteral("g-key-abcdefgh");
    EXPECT_TRUE(gemini.isConfigured());

    const QByteArray image = pngBytes(Qt::green);
    const std::string b64 = image.toBase64().toStdString();
    // A text part ahead of the picture is skipped. A block reason is reported when the reply has
    // no candidates; with a candidate present, even one without parts, the message is about
    // missing image data. An empty candidate list and a reply that is not an object have messages
    // of their own.
    const struct {
        int status;
        Json body;
        const char *expected;
    } cases[] = {
        {200, geminiReply(Json::array({{{"text", "here"}}, {{"inlineData", {{"mimeType", "image/png"}, {"data", b64}}}}})), "ok"},
        {200, Json{{"promptFeedback", {{"blockReason", "SAFETY"}}}}, "Gemini blocked this prompt: SAFETY"},
        {200, Json{{"candidates", Json::array({{{"content", {{"parts", Json::array()}}}}})}, {"promptFeedback", {{"blockReason", "SAFETY"}}}},
         "Gemini's response didn't include image data."},
        {200, geminiReply(Json::array({{{"inlineData", {{"data", "bm90IGFuIGltYWdl"}}}}})),
         "Gemini's response didn't include image data."},
        {200, Json{{"candidates", Json::array()}}, "Gemini returned no image."},
        {200, Json::array(), "Couldn't parse Gemini's response."},
        {429, Json{{"error", "slow down g-key-abcdefgh"}}, "Gemini error 429: "},
    };
    for (const auto &c : cases) {
        server.enqueue(Reply::text(c.status, QByteArray::fromStdString(c.body.dump())));
        QByteArray got;
        ImageGenOptions options;
        // Gemini's request has no place for these options; the exact body comparison after the
        // loop proves that they are dropped.
        options.negativePrompt = QStringLiteral("x");
        options.seed = 1;
        const QString said = outcome(gemini, QStringLiteral("gemini-2.5-flash-image"), options, &got);
        // Only the start is compared, since the echoed key has to be gone from the rest.
        if (c.status == 429) {
            EXPECT_TRUE(said.startsWith(QLatin1String(c.expected))) << said.toStdString();
            EXPECT_FALSE(said.contains(QLatin1String("g-key-abcdefgh")));
        } else {
            EXPECT_EQ(said, QString::fromUtf8(c.expected)) << c.body.dump();
        }
        if (said == QLatin1String("ok")) EXPECT_EQ(got, image);
    }
    // The front is the first row's request, because the call without a key at the top of the test
    // sent nothing.
    const auto request = server.requests().front();
    EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-flash-image:generateContent");
    // The key travels in a header; the exact target above shows that it is not in the URL, where
    // logs could pick it up.
    EXPECT_EQ(request.header("x-goog-api-key"), QByteArray("g-key-abcdefgh"));
    EXPECT_EQ(Json::parse(request.body.toStdString()),
              (Json{{"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", "a cat"}}})}}})},
                    {"generationConfig", {{"responseModalities", Json::array({"TEXT", "IMAGE"})}}}}));

    // The model name becomes part of the URL path. An empty name, or one with a slash, question
    // mark or colon, could lead to another path or query, so it is refused before anything is
    // sent, and the request count stays the same.
    const auto sent = server.requests().size();
    for (const QString bad : {"../../v1/files", "a?key=x", "a/b", "", "a:b"})
        EXPECT_EQ(outcome(gemini, bad), QStringLiteral("Invalid Gemini URL.")) << bad.toStdString();
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(ImageProvidersTest, GeminiListsImageModelsWithTheirDisplayNames) {
    // The display name is made from the id: hyphens separate the words, each word is capitalised
    // and a final "preview" goes into brackets.
    EXPECT_EQ(GeminiImageGenProvider::modelDisplayName(QStringLiteral("gemini-2.5-flash-image-preview")),
              QStringLiteral("Gemini 2.5 Flash Image (Preview)"));
    // There is no key yet, so this is the built-in list of three.
    GeminiImageGenProvider gemini(network());
    QStringList names;
    for (const auto &o : test::await(gemini.availableModels())) names << o.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("Gemini 2.5 Flash Image"), QStringLiteral("Gemini 3 Pro Image"),
                                  QStringLiteral("Gemini 3.1 Flash Image")}));
    secrets->values[QStringLiteral("gemini")] = QStringLiteral("g1");
    // Only the model with "image" in its name is kept, and its "models/" prefix is cut so that the
    // id can be used in a generation URL.
    server.enqueue(Reply::text(200, R"({"models":[{"name":"models/gemini-pro"},{"name":"models/my-image-model"}]})"));
    const auto fetched = test::await(gemini.availableModels());
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched[0].id, QStringLiteral("my-image-model"));
    // Another key, so the list fetched for the first one is not reused. This reply has no image
    // model, and the three built-in ones return.
    secrets->values[QStringLiteral("gemini")] = QStringLiteral("g2");
    server.enqueue(Reply::text(200, R"({"models":[{"name":"models/gemini-pro"}]})"));
    EXPECT_EQ(test::await(gemini.availableModels()).size(), 3);
}

// The server's address is looked up at each call: after the user points the provider
// elsewhere or turns it off, its key is not sent to the old address.
TEST_F(ImageProvidersTest, CustomProvidersFollowTheAddressBookAtEveryCall) {
    // A second server for the earlier address, so that requests to each address can be counted
    // apart.
    ScriptedServer old;
    // The first argument maps provider ids to addresses and the second lists the ids that are
    // turned off. The spaces and extra slashes are cleaned up on use, as the target
    // "/v1/images/generations" shows.
    book->replaceAll({{QStringLiteral("abc"), QStringLiteral("  ") + old.url(QStringLiteral("/v1//")) + QStringLiteral(" ")}}, {});
    secrets->values[QStringLiteral("abc")] = QStringLiteral("custom-key");
    // The constructor also gets an address, but the book's entry decides: after the move below,
    // requests go to the new server although this argument still names the old one.
    CustomImageGenProvider custom(network(), QStringLiteral("abc"), old.url(QStringLiteral("/v1")), QStringLiteral("My Box"));
    EXPECT_EQ(custom.id(), QStringLiteral("custom-abc"));
    EXPECT_EQ(custom.displayName(), QStringLiteral("My Box"));
    EXPECT_EQ(custom.iconSystemName(), QStringLiteral("server.rack"));
    EXPECT_TRUE(custom.isConfigured());
    EXPECT_TRUE(custom.supportsAdvancedParameters());

    old.enqueue(Reply::text(200, b64Reply(pngBytes())));
    ImageGenOptions options;
    options.steps = 5;
    ASSERT_EQ(outcome(custom, QStringLiteral("m"), options), QStringLiteral("ok"));
    EXPECT_EQ(old.requests().back().target, "/v1/images/generations");
    EXPECT_EQ(old.requests().back().header("Authorization"), QByteArray("Bearer custom-key"));

    // Moves the provider while the object stays alive; the next call must already go to the new
    // address.
    book->replaceAll({{QStringLiteral("abc"), server.url(QStringLiteral("/api"))}}, {});
    // The key is present but empty, which differs from erasing it, and still no Authorization
    // header may be sent.
    secrets->values[QStringLiteral("abc")] = QString();
    server.enqueue(Reply::text(404, "no such model"));
    EXPECT_EQ(outcome(custom, QStringLiteral("m")), QStringLiteral("My Box error 404: no such model"));
    EXPECT_EQ(server.requests().back().target, "/api/images/generations");
    EXPECT_FALSE(server.requests().back().header("Authorization")) << "an empty key sends no header";
    // Still just the request from before the move.
    EXPECT_EQ(old.requests().size(), 1u);

    // The address is still in the book, but the id is turned off as well. Generation then fails as
    // an invalid URL and the model list is empty, both without a request.
    book->replaceAll({{QStringLiteral("abc"), server.url(QStringLiteral("/api"))}}, {QStringLiteral("abc")});
    const auto sent = server.requests().size();
    EXPECT_EQ(outcome(custom, QStringLiteral("m")), QStringLiteral("Invalid My Box URL."));
    EXPECT_TRUE(test::await(custom.availableModels()).isEmpty());
    EXPECT_EQ(server.requests().size(), sent);

    // Turned on again, the provider asks the server for its models: the empty list from before was
    // not kept.
    book->replaceAll({{QStringLiteral("abc"), server.url(QStringLiteral("/api"))}}, {});
    server.enqueue(Reply::text(200, R"({"data":[{"id":"zz"},{"id":"aa"}]})"));
    const auto models = test::await(custom.availableModels());
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0], (ImageGenModelOption{QStringLiteral("aa"), QStringLiteral("aa"), std::nullopt}));
}

TEST_F(ImageProvidersTest, TheRegistryListsTheFourBuiltInsInOrder) {
    // The registry accepts a null runner and still lists the on-device provider.
    ImageGenProviderRegistry registry(network(), nullptr);
    QStringList ids;
    for (const auto &p : registry.allProviders()) ids << p->id() + QLatin1Char('|') + p->displayName() + QLatin1Char('|') + p->iconSystemName();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("local|On-Device|iphone.gen3"), QStringLiteral("gemini|Gemini|sparkles"),
                                QStringLiteral("openai|OpenAI|wand.and.stars"),
                                QStringLiteral("ollama|Ollama|server.rack")}));
    // Of these two only the enabled one becomes a provider, with "custom-" put before its id.
    auto on = store::CustomProvider::make(QStringLiteral("p1"), QStringLiteral("One"), QStringLiteral("http://a"), true, store::Date{});
    auto off = store::CustomProvider::make(QStringLiteral("p2"), QStringLiteral("Two"), QStringLiteral("http://b"), false, store::Date{});
    const auto custom = registry.customProviders({on, off});
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0]->id(), QStringLiteral("custom-p1"));
    // Custom providers are handed back to the caller and not added to the registry's own list.
    EXPECT_EQ(registry.allProviders().size(), 4u);
}

}  // namespace

namespace {

// Counts the connections made to one port on several loopback addresses; accepts and closes.
class CountingListener {
public:
    // The sockets and the port are complete before the thread starts and do not change until it
    // has ended, so they need no lock. Only the stop flag and the counter are shared while it
    // runs, and both are atomic.
    CountingListener() {
        for (const char *address : {"127.0.0.1", "127.0.0.2", "::1"}) {
            const bool v6 = std::strchr(address, ':') != nullptr;
            // Non-blocking, so that accept() cannot hang when a connection has gone away between
            // poll() and accept().
            const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // A machine may lack one of the address families, IPv6 for example; the listener then
            // goes on with the others.
            if (fd < 0) continue;
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // Large enough for either family and zeroed, so the fields not set below hold no
            // leftover values.
            sockaddr_storage storage{};
            socklen_t length = 0;
            if (v6) {
                auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
                a->sin6_family = AF_INET6;
                a->sin6_port = htons(quint16(m_port));
                ::inet_pton(AF_INET6, address, &a->sin6_addr);
                length = sizeof *a;
            } else {
                auto *a = reinterpret_cast<sockaddr_in *>(&storage);
                a->sin_family = AF_INET;
                a->sin_port = htons(quint16(m_port));
                ::inet_pton(AF_INET, address, &a->sin_addr);
                length = sizeof *a;
            }
            // The chosen port can be in use on another address. That address is then skipped and
            // its socket closed at once, so no descriptor leaks.
            if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
                ::close(fd);
                continue;
            }
            if (m_port == 0) {  // the first address picks a free port; the others share it
                sockaddr_in bound{};
                socklen_t size = sizeof bound;
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
                m_port = ntohs(bound.sin_port);
            }
            m_fds.push_back(fd);
        }
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                std::vector<pollfd> polled;
                for (int fd : m_fds) polled.push_back({fd, POLLIN, 0});
                // The 50 ms limit lets the loop look at the stop flag regularly; a timeout and an
                // error both just start the next round.
                if (::poll(polled.data(), nfds_t(polled.size()), 50) <= 0) continue;
                for (const auto &p : polled)
                    if (p.revents & POLLIN)
                        if (const int c = ::accept(p.fd, nullptr, nullptr); c >= 0) {
                            // Counts the bare TCP connection, so an https attempt shows up even
                            // though no TLS handshake can follow.
                            ++m_accepted;
                            ::close(c);
                        }
            }
        });
    }
    // The order matters: the thread has to end before its descriptors are closed, or it could poll
    // numbers already given to something else. Destroying a thread that was not joined would end
    // the program.
    ~CountingListener() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds) ::close(fd);
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    // Stays 0 when no address could be bound, which the test checks before relying on the count.
    int m_port = 0;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

}  // namespace

// A provider's picture link to this machine, in any spelling, is never followed; the provider's
// own origin still serves its pictures.
TEST_F(ImageProvidersTest, PictureLinksToThisMachineAreNeverFetched) {
    // Without a bound port the later count of zero connections would prove nothing, hence the
    // fatal check that follows.
    CountingListener elsewhere;
    ASSERT_GT(elsewhere.port(), 0);
    const QByteArray image = pngBytes(Qt::green);
    server.setHandler([&](const test::ReceivedRequest &r) {
        if (r.target == "/files/own.png") return Reply::text(200, image, {{"Content-Type", "image/png"}});
        return Reply::text(500, "unscripted");
    });
    CustomImageGenProvider custom(network(), QStringLiteral("abc"), server.url(QStringLiteral("/v1")), QStringLiteral("My Box"));
    // Filled after the provider was built, which works because the address is read at each call.
    book->replaceAll({{QStringLiteral("abc"), server.url(QStringLiteral("/v1"))}}, {});
    const QString port = QString::number(elsewhere.port());
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("[::1]"),
                                QStringLiteral("2130706433"), QStringLiteral("127.0.0.2"), QStringLiteral("127.1")}) {
        // The links use https because foreign plain-HTTP links are refused anyway; this way the
        // host itself must be the reason for the refusal.
        const QString link = QStringLiteral("https://") + host + u':' + port + QStringLiteral("/cat.png");
        server.enqueue(Reply::text(200, R"({"data":[{"url":")" + link.toUtf8() + R"("}]})"));
        EXPECT_EQ(outcome(custom, QStringLiteral("m")), QStringLiteral("My Box's response didn't include image data."))
            << link.toStdString();
    }
    // Gives a late connection time to arrive and the listener, which wakes at least every 50 ms,
    // time to count it.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(elsewhere.accepted(), 0);

    // This link is also plain HTTP to the local machine, but it has the same origin as the
    // provider's configured address, and that makes it acceptable.
    server.enqueue(Reply::text(200, R"({"data":[{"url":")" + server.url(QStringLiteral("/files/own.png")).toUtf8() + R"("}]})"));
    QByteArray got;
    EXPECT_EQ(outcome(custom, QStringLiteral("m"), {}, &got), QStringLiteral("ok"));
    EXPECT_EQ(got, image);
}

// A picture that drips in ends at the download's deadline, not at the first idle minute.
TEST_F(ImageProvidersTest, ADrippingPictureEndsAtItsDeadline) {
    // Raised while the server feeds the reply and read by the test, hence atomic.
    std::atomic<int> drips{0};
    server.setHandler([&](const test::ReceivedRequest &r) {
        if (r.target != "/files/slow.png") return Reply::text(500, "unscripted");
        Reply reply = Reply::chunkedHead(200, {{"Content-Type", "image/png"}});
        return reply.feed([&drips]() -> std::optional<QByteArray> {
            // Returning nullopt ends the body. In full it would take 200 × 100 ms = 20 s, far
            // longer than the deadline set below, while no pause is long enough to look idle.
            if (++drips > 200) return std::nullopt;
            QThread::msleep(100);
            return QByteArray("\x89", 1);
        });
    });
    auto n = network();
    // Set before the provider is built from this struct. At one byte every 100 ms, about eight
    // bytes arrive in 800 ms.
    n.pictureDeadline = std::chrono::milliseconds(800);
    OpenAIImageGenProvider openai(n);
    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-test");
    server.enqueue(Reply::text(200, R"({"data":[{"url":")" + server.url(QStringLiteral("/files/slow.png")).toUtf8() + R"("}]})"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_NE(outcome(openai, QStringLiteral("dall-e-3")), QStringLiteral("ok"));
    // The bound is wide for slow machines yet only half of the 20 s that the full body needs, so
    // passing means that the download was cut short.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_LT(drips, 100);

    // A picture past the size cap is not read to its end.
    server.setHandler([](const test::ReceivedRequest &r) {
        if (r.target != "/files/huge.png") return Reply::text(500, "unscripted");
        // One MiB past the cap, so the excess is clear whatever the size of the pieces that the
        // transport reads.
        return Reply::text(200, QByteArray(ImageGenNetwork::maxPictureBytes + 1024 * 1024, 'x'), {{"Content-Type", "image/png"}});
    });
    server.enqueue(Reply::text(200, R"({"data":[{"url":")" + server.url(QStringLiteral("/files/huge.png")).toUtf8() + R"("}]})"));
    const QString huge = outcome(openai, QStringLiteral("dall-e-3"));
    EXPECT_NE(huge, QStringLiteral("ok"));
    // A body of 'x' read to its end would be rejected as not being a picture, with exactly this
    // message. Getting another error shows that the download stopped at a limit.
    EXPECT_NE(huge, QStringLiteral("OpenAI's response didn't include image data.")) << "the whole body was read";
}

// The reply is read for its first item's two strings only, within the reader's depth bound.
TEST(ImageReplyReaderTest, KeepsTheFirstItemsPictureAndLinkWithinTheDepthBound) {
    const auto read = [](const QByteArray &body) { return readOpenAICompatibleImageReply(body); };
    // The second item has a link too, and it must not replace the first item's.
    const auto both = read(R"({"created":1,"data":[{"b64_json":"QUJD","url":"https://x.example/a.png"},{"url":"no"}]})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->base64, std::optional<std::string>("QUJD"));
    EXPECT_EQ(both->url, std::optional<QString>(QStringLiteral("https://x.example/a.png")));

    // Both keys occur twice. The base64 ends as "b"; the url ends as the number 7, which is no
    // string, so the earlier "u" is lost too. The url inside "x" lies one level deeper and is not
    // taken for the item's own.
    const auto last = read(R"({"data":[{"b64_json":"a","b64_json":"b","url":"u","url":7,"x":{"url":"deep"}}]})");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->base64, std::optional<std::string>("b"));
    EXPECT_FALSE(last->url) << "a repeated key counts as its last value";

    // All of these give no result: an empty list, a first item that is not an object, "data"
    // missing at the top level, a later "data" that is not a list, and text that is not one
    // complete JSON value.
    for (const QByteArray body : {QByteArray(R"({"data":[]})"), QByteArray(R"({"data":[1]})"), QByteArray(R"([{"url":"u"}])"),
                                  QByteArray(R"({"data":[[{"url":"u"}]]})"), QByteArray(R"({"other":{"data":[{"url":"u"}]}})"),
                                  QByteArray(R"({"data":[{"url":"u"}],"data":"again"})"), QByteArray("not json"),
                                  QByteArray(R"({"data":[{"url":"u"}]} trailing)"), QByteArray()})
        EXPECT_FALSE(read(body)) << body.toStdString();
    // The mirror image of the repeated "data" above: here the last value is the list, so it
    // counts.
    const auto kept = read(R"({"data":"first","data":[{"url":"u"}]})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->url, std::optional<QString>(QStringLiteral("u")));

    // Nesting inside an item is read up to the bound and refused past it.
    const int bound = text::JsonReadLimits{}.maxDepth;
    // The brackets start three levels down, inside the outer object, the list and the item. With
    // bound - 3 of them the depth reaches exactly the bound; with bound of them it goes three past
    // it.
    const auto nested = [](int depth) {
        return R"({"data":[{"b64_json":"QUJD","x":)" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}]}";
    };
    EXPECT_TRUE(read(nested(bound - 3)));
    EXPECT_FALSE(read(nested(bound)));
    // Extreme depth must be refused at the bound; following 200000 levels by recursion could
    // exhaust the stack.
    EXPECT_FALSE(read(QByteArray(200000, '[') + QByteArray(200000, ']')));
}
