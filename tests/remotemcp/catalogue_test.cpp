#include "remotemcp/mcpremotecatalogue.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pellix::remotemcp;
using pellix::JSONObject;
using pellix::test::await;
using pellix::text::Json;

namespace {
// A connection whose answers a function makes; every request is kept.
class FunctionClient final : public pellix::mcp::MCPClientProtocol {
public:
    using Answer = std::function<Json(const QString &method, const Json &params)>;
    explicit FunctionClient(Answer answer) : m_answer(std::move(answer)) {}
    QString serverId() const override { return "f"; }
    QCoro::Task<void> start(std::stop_token) override { co_return; }
    void stop() override {}
    QCoro::Task<JSONObject> sendRequest(QString method, std::optional<JSONObject> params, std::stop_token) override {
        const Json p = params ? params->value : Json();
        sent.emplace_back(method, p);
        co_return JSONObject{Json{{"result", m_answer(method, p)}}};
    }
    QCoro::Task<void> sendNotification(QString, std::optional<JSONObject>, std::stop_token) override { co_return; }
    std::vector<std::pair<QString, Json>> sent;

private:
    Answer m_answer;
};

MCPPromptInfo promptWith(QStringList names) {
    MCPPromptInfo p{"p", std::nullopt, std::nullopt, {}};
    for (const auto &n : names) p.arguments.append({n, std::nullopt, false});
    return p;
}
}  // namespace

TEST(MCPRemoteCatalogue, ListsPageByPageWithinTheLimits) {
    FunctionClient endless([](const QString &, const Json &) {
        return Json{{"resources", {{{"uri", "a"}, {"name", "A"}}}}, {"nextCursor", "more"}};
    });
    EXPECT_EQ(await(MCPRemoteCatalogue::resources(endless)).size(), 10);
    EXPECT_EQ(endless.sent.size(), 10u);
    EXPECT_EQ(endless.sent[1].second, (Json{{"cursor", "more"}}));

    FunctionClient big([](const QString &, const Json &) {
        Json items = Json::array();
        for (int i = 0; i < 300; ++i) items.push_back({{"uri", std::to_string(i)}, {"name", "n"}});
        return Json{{"resources", items}, {"nextCursor", "more"}};
    });
    const auto listed = await(MCPRemoteCatalogue::resources(big));
    EXPECT_EQ(listed.size(), 500);
    EXPECT_EQ(big.sent.size(), 2u);

    FunctionClient mixed([](const QString &, const Json &) {
        return Json{{"resources", {{{"uri", "a"}, {"name", std::string(150, 'x')}, {"description", "one\ntwo"}, {"size", 7}},
                                   {{"uri", "b"}},
                                   {{"uri", "c"}, {"name", "C"}, {"title", "Sea"}, {"size", "big"}}}},
                    {"nextCursor", ""}};
    });
    const auto resources = await(MCPRemoteCatalogue::resources(mixed));
    ASSERT_EQ(resources.size(), 2);
    EXPECT_EQ(resources[0].name, QString(120, 'x') + "…");
    EXPECT_EQ(resources[0].description, "one two");
    EXPECT_EQ(resources[0].size, 7);
    EXPECT_EQ(resources[1].displayName(), "Sea");
    EXPECT_FALSE(resources[1].size);
    EXPECT_EQ(mixed.sent.size(), 1u);

    EXPECT_TRUE(MCPRemoteCatalogue::supportsResources(Json{{"resources", Json::object()}}));
    EXPECT_FALSE(MCPRemoteCatalogue::supportsResources(Json{{"tools", Json::object()}}));
}

TEST(MCPRemoteCatalogue, PromptsReadsAndMessages) {
    FunctionClient client([](const QString &method, const Json &) -> Json {
        if (method == "prompts/list")
            return {{"prompts", {{{"name", "Code Review"}, {"arguments", {{{"name", "lang"}, {"required", true}}, {{"x", 1}}}}},
                                 {{"name", ""}}}}};
        if (method == "resources/read")
            return {{"contents", {{{"text", std::string(250000, 'a')}}, {{"uri", "other"}, {"blob", "AAEC"}}}}};
        return {{"description", "d"},
                {"messages", {{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "hello"}}}},
                              {{"content", {{"type", "image"}, {"data", "x"}}}},
                              {{"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "resource"}, {"resource", {{"text", "b"}}}}}}}}}};
    });
    const auto prompts = await(MCPRemoteCatalogue::prompts(client));
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts[0].slashCommand(), "/code-review");
    ASSERT_EQ(prompts[0].arguments.size(), 1);
    EXPECT_TRUE(prompts[0].arguments[0].required);

    const auto contents = await(MCPRemoteCatalogue::read(client, "file:///x"));
    ASSERT_EQ(contents.size(), 2);
    EXPECT_EQ(contents[0].uri, "file:///x");
    EXPECT_EQ(contents[0].text->size(), 200000);
    EXPECT_EQ(contents[1].blobBase64, "AAEC");

    const auto result = await(MCPRemoteCatalogue::prompt(client, "Code Review", {{"lang", "C++"}}));
    EXPECT_EQ(client.sent.back().second, (Json{{"name", "Code Review"}, {"arguments", {{"lang", "C++"}}}}));
    ASSERT_EQ(result.messages.size(), 3);
    EXPECT_EQ(result.messages[1].role, "user");
    EXPECT_EQ(result.messages[1].text, "");
    EXPECT_EQ(result.combinedText(), "hello\n\na\nb");
    await(MCPRemoteCatalogue::prompt(client, "p", {}));
    EXPECT_EQ(client.sent.back().second, (Json{{"name", "p"}}));
}

TEST(MCPRemoteCatalogue, TypedArguments) {
    using H = QHash<QString, QString>;
    EXPECT_EQ(MCPRemoteCatalogue::parseArguments("/write tone=dry about the sea", promptWith({"topic", "tone"})),
              (H{{"tone", "dry"}, {"topic", "about the sea"}}));
    EXPECT_EQ(MCPRemoteCatalogue::parseArguments("/p x", promptWith({"a", "b", "c"})), (H{{"a", "x"}, {"b", ""}}));
    EXPECT_EQ(MCPRemoteCatalogue::parseArguments("/p x y z", promptWith({"a", "b"})), (H{{"a", "x"}, {"b", "y z"}}));
    EXPECT_EQ(MCPRemoteCatalogue::parseArguments("/p b=1 b=2", promptWith({"a", "b"})), (H{{"b", "2"}}));
    EXPECT_EQ(MCPRemoteCatalogue::parseArguments("/p unknown=1", promptWith({"a"})), (H{{"a", "unknown=1"}}));
    EXPECT_TRUE(MCPRemoteCatalogue::parseArguments("/p", promptWith({"a"})).isEmpty());
    EXPECT_TRUE(MCPRemoteCatalogue::parseArguments("/p x", promptWith({})).isEmpty());
}

TEST(AttachedMCPResource, CutsByCharactersAndEveryAttachmentIsItsOwn) {
    const QString accent = QStringLiteral("e\u0301");  // one character, two UTF-16 units
    const AttachedMCPResource cut("s", "S", "u", "n", QString(199999, 'a') + accent + accent);
    EXPECT_EQ(cut.text, QString(199999, 'a') + accent);
    EXPECT_EQ(AttachedMCPResource("s", "S", "u", "n", QString(200000, 'a')).text.size(), 200000);
    EXPECT_EQ(AttachedMCPResource("s", "S", "u", "n", "").text, "");
    const AttachedMCPResource a("s", "S", "u", "n", "t");
    const AttachedMCPResource b("s", "S", "u", "n", "t");
    EXPECT_NE(a, b);
    const AttachedMCPResource copy = a;
    EXPECT_EQ(copy, a);
}
