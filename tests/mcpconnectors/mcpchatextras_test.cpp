#include "../store/storefixture.h"
#include "scriptedconnection.h"

#include "mcpconnectors/mcpchatextrasmodel.h"
#include "mcpconnectors/mcpconnector.h"
#include "network/curltransport.h"
#include "peers/mcp/mcppeer.h"
#include "remotemcp/mcpremoteclient.h"
#include "remotemcp/mcpremoteerror.h"
#include "store/mcpserverconfig.h"

#include "support/testsupport.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace pellix;
using mcpconnectors::MCPChatExtrasModel;
using pellix::test::await;
using text::Json;
using pellix::test::ScriptedConnection;
using pellix::test::promptList;

namespace {

class ChatExtrasTest : public store::test::StoreFixture {
protected:
    QString server(const QString &name, std::shared_ptr<ScriptedConnection> connection) {
        auto record = store::MCPServerConfig::make(name, QStringLiteral("http"), std::nullopt, QStringList{},
                                                   QStringLiteral("https://") + name.toLower() + ".example/mcp");
        context->insert(record);
        EXPECT_TRUE(context->save());
        if (connection) connections[record->id()] = std::move(connection);
        return record->id();
    }
    MCPChatExtrasModel::ConnectionLookup lookup() {
        return [this](const store::MCPServerConfig &s) -> std::shared_ptr<MCPChatExtrasModel::Connection> {
            auto found = connections.find(s.id());
            return found == connections.end() ? nullptr : found->second;
        };
    }
    QStringList promptIds(const MCPChatExtrasModel &m) const {
        QStringList ids;
        for (const auto &p : m.prompts()) ids << p.id();
        return ids;
    }
    QStringList resourceIds(const MCPChatExtrasModel &m) const {
        QStringList ids;
        for (const auto &r : m.resources()) ids << r.id();
        return ids;
    }
    static std::shared_ptr<ScriptedConnection> offering(Json prompts, Json resources) {
        Json capabilities = Json::object();
        if (!prompts.is_null()) capabilities["prompts"] = Json::object();
        if (!resources.is_null()) capabilities["resources"] = Json::object();
        return std::make_shared<ScriptedConnection>(capabilities, [prompts, resources](const QString &method, const Json &) {
            if (method == "prompts/list") return prompts;
            if (method == "resources/list") return resources;
            return Json();
        });
    }

    std::map<QString, std::shared_ptr<ScriptedConnection>> connections;
};

// Server by server in the order given; a server that cannot be reached, looked up or listed
// leaves only its own entries out, and a kind its capabilities lack is never asked for.
TEST_F(ChatExtrasTest, LoadsServerByServerAndLeavesOutWhatFails) {
    auto failingPrompts = std::make_shared<ScriptedConnection>(
        Json{{"prompts", Json::object()}, {"resources", Json::object()}}, [](const QString &method, const Json &) {
            return method == "resources/list" ? Json{{"resources", {{{"uri", "file:///a"}, {"name", "a"}}}}} : Json();
        });
    auto resourcesOnly = offering(Json(), Json{{"resources", {{{"uri", "file:///b"}, {"name", "b"}}}}});
    // Would answer a prompts listing, but does not claim the capability.
    auto silent = std::make_shared<ScriptedConnection>(Json{{"resources", Json::object()}}, [](const QString &m, const Json &) {
        return m == "prompts/list" ? promptList({"hidden"}) : Json{{"resources", Json::array()}};
    });
    auto unreachable = offering(promptList({"never"}), Json());
    unreachable->refuse = true;
    const QString work = server("Work", offering(promptList({"summarise", "Daily Report"}), Json()));
    const QString other = server("Other", offering(promptList({"summarise"}), Json()));
    const QString a = server("A", failingPrompts);
    const QString b = server("B", resourcesOnly);
    const QString s = server("S", silent);
    const QString down = server("Down", unreachable);
    const QString noClient = server("NoClient", nullptr);

    MCPChatExtrasModel model(lookup());
    QSignalSpy loading(&model, &MCPChatExtrasModel::isLoadingChanged);
    await(model.load({work, down, "missing", noClient, a, b, s, other}, context.get(), false));
    EXPECT_EQ(promptIds(model), (QStringList{work + "/summarise", work + "/Daily Report", other + "/summarise"}));
    EXPECT_EQ(resourceIds(model), (QStringList{a + "/file:///a", b + "/file:///b"}));
    EXPECT_EQ(model.prompts()[2].serverName, "Other");
    EXPECT_EQ(model.resources()[1].serverName, "B");
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(loading.count(), 2);
    EXPECT_FALSE(silent->methods.contains("prompts/list"));
    EXPECT_FALSE(resourcesOnly->methods.contains("prompts/list"));
    EXPECT_EQ(unreachable->methods, QStringList{});
    EXPECT_FALSE(model.error());
}

TEST_F(ChatExtrasTest, TheSameIdsAreNotListedAgainUnlessForced) {
    auto connection = offering(promptList({"p"}), Json());
    const QString id = server("Work", connection);
    MCPChatExtrasModel model(lookup());
    QSignalSpy loading(&model, &MCPChatExtrasModel::isLoadingChanged);
    await(model.load({}, context.get(), false));  // the first load with no ids does nothing
    EXPECT_EQ(loading.count(), 0);
    await(model.load({id}, context.get(), false));
    EXPECT_EQ(connection->methods.size(), 1);
    await(model.load({id}, context.get(), false));
    EXPECT_EQ(connection->methods.size(), 1);
    EXPECT_EQ(loading.count(), 2);
    await(model.load({id}, context.get(), true));
    EXPECT_EQ(connection->methods.size(), 2);
    EXPECT_EQ(connection->connects, 1);  // a started client is not connected again
    EXPECT_EQ(model.prompts().size(), 1);
    await(model.load({}, context.get(), false));
    EXPECT_TRUE(model.prompts().isEmpty());
    EXPECT_EQ(model.loadedFor(), QStringList{});
}

// A slow load that a newer one overtook would bring a removed server's offers back.
TEST_F(ChatExtrasTest, AnOvertakenLoadPublishesNothing) {
    auto slow = offering(promptList({"old"}), Json());
    slow->connectDelay = std::chrono::milliseconds(200);
    const QString removed = server("Slow", slow);
    const QString kept = server("Kept", offering(promptList({"new"}), Json()));
    MCPChatExtrasModel model(lookup());
    auto first = model.load({removed}, context.get(), false);
    EXPECT_TRUE(model.isLoading());
    await(model.load({kept}, context.get(), false));
    EXPECT_EQ(promptIds(model), QStringList{kept + "/new"});
    EXPECT_FALSE(model.isLoading());
    await(std::move(first));
    EXPECT_EQ(promptIds(model), QStringList{kept + "/new"});
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.loadedFor(), QStringList{kept});
}

TEST_F(ChatExtrasTest, AttachJoinsTheTextsAndCutsThemByCharacters) {
    const QString accent = QStringLiteral("e\u0301");  // one character of two code units
    std::map<std::string, Json> contents{
        {"two", Json::array({{{"uri", "two"}, {"text", "first"}}, {{"uri", "two"}, {"blob", "AAAA"}}, {{"uri", "two"}, {"text", "second"}}})},
        {"blob", Json::array({{{"uri", "blob"}, {"blob", "AAAA"}, {"mimeType", "image/png"}}})},
        {"long", Json::array({{{"uri", "long"}, {"text", (QString(199999, 'a') + accent + "b").toStdString()}}})},
    };
    auto connection = std::make_shared<ScriptedConnection>(Json{{"resources", Json::object()}},
                                                           [contents](const QString &method, const Json &params) -> Json {
        if (method != "resources/read") return Json();
        return Json{{"contents", contents.at(params["uri"].get<std::string>())}};
    });
    const QString id = server("Docs", connection);
    MCPChatExtrasModel model(lookup());
    const auto entry = [&](const char *uri, std::optional<QString> title) {
        return MCPChatExtrasModel::ResourceEntry{id, "Docs", remotemcp::MCPResourceInfo{uri, "name", title, {}, {}, {}}};
    };

    const auto two = await(model.attach(entry("two", QStringLiteral("The Title")), context.get()));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->text, "first\n\nsecond");
    EXPECT_EQ(two->name, "The Title");
    EXPECT_EQ(two->uri, "two");
    EXPECT_EQ(two->serverId, id);
    EXPECT_EQ(two->serverName, "Docs");
    EXPECT_FALSE(two->id.isNull());
    EXPECT_FALSE(await(model.attach(entry("blob", std::nullopt), context.get())));

    const auto cut = await(model.attach(entry("long", std::nullopt), context.get()));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->name, "name");
    EXPECT_EQ(cut->text, QString(199999, 'a') + accent);
    const auto again = await(model.attach(entry("two", std::nullopt), context.get()));
    EXPECT_NE(again->id, two->id);
}

// A server deleted after the load, or one without a client: the operations say the connection
// was not started; a failing connection passes its own error on.
TEST_F(ChatExtrasTest, PromptAndAttachForAGoneServerSayItWasNotStarted) {
    auto connection = std::make_shared<ScriptedConnection>(Json{{"prompts", Json::object()}}, [](const QString &m, const Json &p) -> Json {
        if (m != "prompts/get") return Json();
        return Json{{"messages", {{{"role", "user"}, {"content", {{"type", "text"}, {"text", "Hi " + p["arguments"]["who"].get<std::string>()}}}}}}};
    });
    const QString id = server("Work", connection);
    MCPChatExtrasModel model(lookup());
    const MCPChatExtrasModel::PromptEntry entry{id, "Work", remotemcp::MCPPromptInfo{"greet", {}, {}, {}}};
    EXPECT_EQ(await(model.prompt(entry, {{"who", "Ada"}}, context.get())).combinedText(), "Hi Ada");

    const auto notStarted = [&](auto &&task) {
        try {
            await(std::move(task));
        } catch (const remotemcp::MCPRemoteError &e) {
            return e.kind() == remotemcp::MCPRemoteError::Case::notStarted &&
                   QString::fromStdString(e.what()) == "The connection to the server was not started.";
        }
        return false;
    };
    const QString noClient = server("NoClient", nullptr);
    EXPECT_TRUE(notStarted(model.prompt({noClient, "NoClient", entry.prompt}, {}, context.get())));
    context->remove(mcpconnectors::liveMCPServer(*context, id));
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(notStarted(model.prompt(entry, {}, context.get())));
    EXPECT_TRUE(notStarted(model.attach({id, "Work", remotemcp::MCPResourceInfo{"u", "n", {}, {}, {}, {}}}, context.get())));

    auto refusing = offering(promptList({"p"}), Json());
    refusing->refuse = true;
    const QString down = server("Down", refusing);
    EXPECT_THROW(await(model.prompt({down, "Down", entry.prompt}, {}, context.get())), std::runtime_error);
}

// Against server-everything over streamable HTTP: the real listings, a prompt with and
// without its arguments, a text resource and a blob.
TEST_F(ChatExtrasTest, ServerEverythingOffersPromptsAndResources) {
    const QString missing = pellix::test::McpPeers::missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    pellix::test::McpHttpPeer peer(pellix::test::McpPeers::everythingScript(), {"streamableHttp"});
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto transport = std::make_shared<network::CurlTransport>();
    auto client = remotemcp::MCPRemoteClient::make("everything", peer.url("/mcp"), {},
                                                   remotemcp::MCPRemoteURLPolicy::Origin::userTyped(), nullptr,
                                                   remotemcp::MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, {});
    auto record = store::MCPServerConfig::make("Everything", QStringLiteral("http"), std::nullopt, QStringList{},
                                               peer.url("/mcp").toString());
    context->insert(record);
    ASSERT_TRUE(context->save());
    const QString id = record->id();
    MCPChatExtrasModel model([&](const store::MCPServerConfig &s) {
        return s.id() == id ? MCPChatExtrasModel::remote(client) : nullptr;
    });
    await(model.load({id}, context.get(), false));
    EXPECT_TRUE(client->isStarted());
    QStringList names;
    for (const auto &p : model.prompts()) names << p.prompt.name;
    EXPECT_TRUE(names.contains("simple-prompt") && names.contains("args-prompt")) << names.join(",").toStdString();
    ASSERT_FALSE(model.resources().isEmpty());
    EXPECT_EQ(model.resources().front().serverName, "Everything");

    MCPChatExtrasModel::PromptEntry args;
    for (const auto &p : model.prompts())
        if (p.prompt.name == "args-prompt") args = p;
    EXPECT_EQ(await(model.prompt(args, {{"city", "Paris"}}, context.get())).combinedText(), "What's weather in Paris?");
    EXPECT_EQ(await(model.prompt(args, {{"city", "Lyon"}, {"state", "Rhône"}}, context.get())).combinedText(),
              "What's weather in Lyon, Rhône?");

    const auto text = await(model.attach(model.resources().front(), context.get()));
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->text.isEmpty());
    EXPECT_EQ(text->uri, model.resources().front().resource.uri);
    const MCPChatExtrasModel::ResourceEntry blob{id, "Everything",
                                                 remotemcp::MCPResourceInfo{"demo://resource/dynamic/blob/1", "blob", {}, {}, {}, {}}};
    EXPECT_FALSE(await(model.attach(blob, context.get())));
    client->stop();
    pellix::test::spinFor(std::chrono::milliseconds(300));
}

}  // namespace
