/*
 * Tests the checks behind the settings' connection buttons: one for an Ollama server, one for a
 * custom provider, and the warning about keys sent over plain HTTP. The first two run a real curl
 * transport against a scripted local server, which hands out queued replies in order and records
 * the requests. Each reply must therefore be queued before the check that uses it. The address and
 * warning tests need no server.
 */
#include "Pellix_Mac/settings/connectionchecks.h"
#include "network/curltransport.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::settings;
using pellix::test::Reply;
using pellix::test::ScriptedServer;

TEST(OllamaCheck, TheAddressIsCleanedBeforeTheTagsPathIsAdded) {
    // Outer spaces and all trailing slashes go before the path is added. An address without a
    // scheme gets http, one in capitals is recognised and not prefixed again, and a space inside
    // the host gives no address.
    EXPECT_EQ(ollamaTagsURL("  http://localhost:11434//  ")->toString(), "http://localhost:11434/api/tags");
    EXPECT_EQ(ollamaTagsURL("192.168.1.5:11434")->toString(), "http://192.168.1.5:11434/api/tags");
    EXPECT_EQ(ollamaTagsURL("https://box.example/")->toString(), "https://box.example/api/tags");
    EXPECT_EQ(ollamaTagsURL("HTTP://127.0.0.1:11434/")->toString(), "http://127.0.0.1:11434/api/tags");
    EXPECT_FALSE(ollamaTagsURL("http://exa mple:11434"));
}

TEST(OllamaCheck, ConnectedOnlyWhenTheServerAnswers200) {
    ScriptedServer server;
    network::CurlTransport transport;
    server.enqueue(Reply::text(200, R"({"models":[]})"));
    // The extra slash makes two at the end, and the recorded target still has just one.
    EXPECT_TRUE(test::await(checkOllama(transport, server.url("/") + "/")));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/api/tags");
    server.enqueue(Reply::text(500, "no"));
    EXPECT_FALSE(test::await(checkOllama(transport, server.url("/"))));
    // No scheme and nobody listening: the check has to turn the transport's failure into a plain
    // false.
    const QString refused = QStringLiteral("127.0.0.1:%1").arg(ScriptedServer::refusedPort());
    EXPECT_FALSE(test::await(checkOllama(transport, refused))) << "a refused connection is offline";
}

TEST(CustomProviderTest, StatusesKeysAndAddresses) {
    ScriptedServer server;
    network::CurlTransport transport;
    const QString base = "  " + server.url("/v1") + "  ";
    server.enqueue(Reply::text(200, R"({"data":[]})"));
    auto ok = test::await(testCustomProvider(transport, base, "sk-1"));
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.message, "Connected successfully!");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v1/models") << "the base URL is tested trimmed";
    EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("Bearer sk-1"));

    // 204 is a success in HTTP terms, but here it fails like 401 does: the check wants 200, and
    // any other status is put into the message.
    for (int status : {204, 401}) {
        server.enqueue(Reply::text(status, ""));
        auto r = test::await(testCustomProvider(transport, server.url("/v1/"), QString()));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, QStringLiteral("Server returned status %1").arg(status));
    }
    // The request of the 401 round. Unlike the Ollama address, this base is trimmed of spaces
    // only.
    const auto last = server.requests().back();
    EXPECT_EQ(last.target, "/v1//models") << "a trailing slash is kept";
    EXPECT_FALSE(last.header("Authorization")) << "no key, no header";

    EXPECT_EQ(test::await(testCustomProvider(transport, "not a url", {})).message, "Invalid URL format");
    auto refused = test::await(testCustomProvider(
        transport, QStringLiteral("http://127.0.0.1:%1/v1").arg(ScriptedServer::refusedPort()), {}));
    EXPECT_FALSE(refused.success);
    // The wording of a failed connection is left open; it only has to say something.
    EXPECT_FALSE(refused.message.isEmpty());
}

TEST(CustomProviderTest, PlainHttpOffThisNetworkIsWarnedAbout) {
    // The first and third addresses differ in the scheme alone, so it is https that lifts the
    // warning. Over http it is lifted by the host: localhost, loopback or a private range.
    EXPECT_TRUE(sendsKeyInTheClear("http://api.example.com/v1"));
    EXPECT_TRUE(sendsKeyInTheClear("http://8.8.8.8/v1"));
    EXPECT_FALSE(sendsKeyInTheClear("https://api.example.com/v1"));
    EXPECT_FALSE(sendsKeyInTheClear("http://localhost:1234/v1"));
    EXPECT_FALSE(sendsKeyInTheClear("http://127.0.0.1:1234/v1"));
    EXPECT_FALSE(sendsKeyInTheClear("http://192.168.1.20:1234/v1"));
}
