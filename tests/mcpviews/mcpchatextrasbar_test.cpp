/*
 * Drives the chat bar that offers the prompts and resources of connected MCP servers, with a chat
 * model and a store but scripted connections. addServer saves a record and files a connection
 * under its id; makeBar builds a bar whose factory looks connections up there. Tests then change
 * the composer or choose an entry, and read the outcome from the bar and the chat model. Loads and
 * requests finish asynchronously, so settleBar has to run before their results are checked.
 */
#include "../chat/chatvmsupport.h"
#include "../mcpconnectors/scriptedconnection.h"

#include "mcpconnectors/mcpconnector.h"
#include "mcpviews/mcpchatextrasbarmodel.h"
#include "store/mcpserverconfig.h"

#include <gtest/gtest.h>

#include <map>

using namespace pellix;
using namespace pellix::chat;
using namespace pellix::chat::test;
using mcpconnectors::MCPChatExtrasModel;
using mcpviews::MCPChatExtrasBarModel;
using pellix::test::ScriptedConnection;
using pellix::text::Json;

namespace {

Json argument(const char *name, bool required) { return Json{{"name", name}, {"required", required}}; }

// Prompts: "translate" (text required), "p" (a, b required), "Daily Report" (optional note), and
// four more; resources: 45 texts and a blob.
Json answer(const QString &method, const Json &params) {
    if (method == "prompts/list") {
        // Tests pick prompts by position in the menu, which follows this order: translate is 0, p
        // is 1, Daily Report is 2.
        Json prompts = Json::array({
            {{"name", "translate"}, {"title", "Translate"}, {"description", "Into French"}, {"arguments", {argument("text", true)}}},
            {{"name", "p"}, {"arguments", {argument("a", true), argument("b", true)}}},
            {{"name", "Daily Report"}, {"arguments", {argument("note", false)}}},
        });
        // These bring the total to seven, more than the five suggestions a lone slash shows.
        for (const char *n : {"one", "two", "three", "four"}) prompts.push_back({{"name", n}});
        return Json{{"prompts", prompts}};
    }
    if (method == "prompts/get") {
        // Echoes the request, so the composer text reveals which arguments were sent: p with a=one
        // and b=2 becomes "p a=one b=2". The order is that of the Json object's keys, not the
        // order typed.
        std::string text = params["name"].get<std::string>();
        for (auto it = params["arguments"].begin(); it != params["arguments"].end(); ++it)
            text += " " + it.key() + "=" + it.value().get<std::string>();
        return Json{{"messages", {{{"role", "user"}, {"content", {{"type", "text"}, {"text", text}}}}}}};
    }
    if (method == "resources/list") {
        Json resources = Json::array();
        // The blob comes first, so index 0 is the item that cannot be attached and index 1 is "doc
        // 0".
        resources.push_back({{"uri", "blob://1"}, {"name", "picture"}});
        for (int i = 0; i < 45; ++i) resources.push_back({{"uri", "text://" + std::to_string(i)}, {"name", "doc " + std::to_string(i)}});
        return Json{{"resources", resources}};
    }
    if (method == "resources/read") {
        const std::string uri = params["uri"].get<std::string>();
        if (uri == "blob://1") return Json{{"contents", {{{"uri", uri}, {"blob", "AAAA"}}}}};
        return Json{{"contents", {{{"uri", uri}, {"text", "text of " + uri}}}}};
    }
    // Null makes ScriptedConnection throw, so an unknown method ends in an error and not in an
    // empty list.
    return Json();
}

class ChatExtrasBarTest : public ChatVMFixture {
protected:
    // If a bar already exists, call settleBar afterwards, because the save makes it reload. A test
    // that needs other capabilities or delays at the first load replaces the map entry before it
    // builds the bar.
    QString addServer(const QString &name, const QString &type, bool enabled) {
        auto record = store::MCPServerConfig::make(name, type, std::nullopt, QStringList{},
                                                   QStringLiteral("https://") + name.toLower() + ".example/mcp");
        record->setIsEnabled(enabled);
        context->insert(record);
        EXPECT_TRUE(context->save());
        connections[record->id()] = std::make_shared<ScriptedConnection>(
            Json{{"prompts", Json::object()}, {"resources", Json::object()}}, answer);
        return record->id();
    }
    // Also replaces chatModel, so composer text must be set after this call. The bar comes back
    // with its first load finished.
    std::unique_ptr<MCPChatExtrasBarModel> makeBar() {
        chatModel = makeModel();
        auto bar = std::make_unique<MCPChatExtrasBarModel>(
            chatModel, context.get(), [this](const store::MCPServerConfig &s) -> std::shared_ptr<MCPChatExtrasModel::Connection> {
                // Uses find because operator[] would add an empty entry for an unknown id.
                auto found = connections.find(s.id());
                return found == connections.end() ? nullptr : found->second;
            });
        settleBar(*bar);
        return bar;
    }
    void settleBar(MCPChatExtrasBarModel &bar) {
        // A fatal assertion needs a void function and leaves just this helper: if the wait fails,
        // the failure is recorded and the calling test carries on with a busy bar.
        ASSERT_TRUE(pellix::test::runUntil([&] { return bar.isIdle(); }));
    }
    static QString entryId(const MCPChatExtrasBarModel &bar, const QString &list, int index) {
        // Any list name other than "prompts" and "resources" means the suggestions. The index must
        // exist, so settle the bar before asking.
        const QVariantList rows = list == "prompts" ? bar.menuPrompts() : list == "resources" ? bar.menuResources() : bar.suggestions();
        return rows.at(index).toMap().value("id").toString();
    }
    static QStringList headlines(const MCPChatExtrasBarModel &bar) {
        QStringList out;
        for (const auto &row : bar.suggestions()) out << row.toMap().value("headline").toString();
        return out;
    }

    // The bar gets the same objects, so delays set here after it was built still take effect and
    // the recorded methods can be read at any time.
    std::map<QString, std::shared_ptr<ScriptedConnection>> connections;
    std::shared_ptr<ChatViewModel> chatModel;
};

// The slash must be the very first character, and a line break after the word rules the text out.
// Otherwise the query runs to the first space or tab in lower case: "/Daily re" gives "/daily". A
// lone slash is a valid query, not an empty one.
TEST(ChatExtrasBarSlash, TheQueryIsTheFirstWordOfASlashLine) {
    const struct {
        const char *typed;
        std::optional<QString> query;
    } cases[] = {
        {"/Daily re", QStringLiteral("/daily")}, {"/", QStringLiteral("/")},         {"/zz", QStringLiteral("/zz")},
        {" /daily", std::nullopt},               {"/daily\nmore", std::nullopt},    {"daily", std::nullopt},
        {"", std::nullopt},                      {"/a\tb", QStringLiteral("/a")},
    };
    for (const auto &c : cases) EXPECT_EQ(MCPChatExtrasBarModel::slashQuery(QString::fromUtf8(c.typed)), c.query) << c.typed;
}

// Only enabled "http" servers count; with none the bar is not shown and asks nothing.
TEST_F(ChatExtrasBarTest, ShownOnlyForEnabledRemoteServers) {
    const QString off = addServer("Off", "http", false);
    const QString local = addServer("Local", "stdio", true);
    auto bar = makeBar();
    EXPECT_FALSE(bar->shown());
    EXPECT_TRUE(connections[off]->methods.isEmpty());
    EXPECT_TRUE(connections[local]->methods.isEmpty());
    const QString on = addServer("Work Tools", "http", true);
    settleBar(*bar);
    EXPECT_TRUE(bar->shown());
    EXPECT_EQ(bar->remoteServerIds(), QStringList{on});
    EXPECT_EQ(bar->menuPrompts().size(), 7);
    // A prompt name becomes a slash word in lower case with a hyphen for the space, followed by
    // the server's name.
    EXPECT_EQ(bar->menuPrompts().at(2).toMap().value("title"), "/daily-report · Work Tools");
    // The server lists 46 resources, so the menu stops at 40.
    EXPECT_EQ(bar->menuResources().size(), 40);
    EXPECT_EQ(bar->menuResources().at(0).toMap().value("title"), "picture · Work Tools");
    EXPECT_EQ(bar->menuEmptyText(), "");
}

TEST_F(ChatExtrasBarTest, TheMenuSaysLoadingThenNothingOffered) {
    const QString id = addServer("Slow", "http", true);
    // The function would still list prompts if asked; the menu ends up empty because the server
    // declares no capabilities.
    connections[id] = std::make_shared<ScriptedConnection>(Json::object(), answer);
    connections[id]->connectDelay = std::chrono::milliseconds(150);
    chatModel = makeModel();
    // Built by hand, since makeBar waits until the bar is idle and the loading text would be gone.
    MCPChatExtrasBarModel bar(chatModel, context.get(), [this](const store::MCPServerConfig &s) {
        return std::static_pointer_cast<MCPChatExtrasModel::Connection>(connections[s.id()]);
    });
    EXPECT_EQ(bar.menuEmptyText(), "Loading…");
    settleBar(bar);
    EXPECT_EQ(bar.menuEmptyText(), "Nothing offered by your connected servers");
}

TEST_F(ChatExtrasBarTest, SlashSuggestionsFollowTheComposer) {
    addServer("Work Tools", "http", true);
    auto bar = makeBar();
    chatModel->setInputText("/");
    EXPECT_EQ(bar->suggestions().size(), 5);
    EXPECT_EQ(bar->noMatchText(), "");
    EXPECT_EQ(headlines(*bar).front(), "/translate  Translate");
    EXPECT_EQ(bar->suggestions().front().toMap().value("subtitle"), "Work Tools · Into French");
    EXPECT_EQ(bar->suggestions().front().toMap().value("accessibleName"), "Translate, prompt from Work Tools");
    chatModel->setInputText("/Daily re");
    // Only the first word is matched, so the unfinished "re" does not get in the way.
    EXPECT_EQ(headlines(*bar), QStringList{"/daily-report  Daily Report"});
    chatModel->setInputText(" /daily");
    // Text that is no slash query clears the suggestions, even though "daily" would match a
    // prompt.
    EXPECT_TRUE(bar->suggestions().isEmpty());
    chatModel->setInputText("/daily\n");
    EXPECT_TRUE(bar->suggestions().isEmpty());
    chatModel->setInputText("/zz");
    EXPECT_TRUE(bar->suggestions().isEmpty());
    EXPECT_EQ(bar->noMatchText(), "No connected prompt starts with /zz");
}

// The server declares resources alone. Without a single prompt to match, the "no connected prompt"
// message would be noise, so it stays empty too.
TEST_F(ChatExtrasBarTest, WithNoPromptsATypedSlashShowsNothing) {
    const QString id = addServer("Bare", "http", true);
    connections[id] = std::make_shared<ScriptedConnection>(Json{{"resources", Json::object()}}, answer);
    auto bar = makeBar();
    chatModel->setInputText("/zz");
    EXPECT_EQ(bar->noMatchText(), "");
    EXPECT_TRUE(bar->suggestions().isEmpty());
}

// Arguments from the composer; a missing required one opens the sheet, filled in there.
TEST_F(ChatExtrasBarTest, ChoosingAPromptFillsItsArgumentsOrOpensTheSheet) {
    addServer("Work Tools", "http", true);
    auto bar = makeBar();
    const QString translate = entryId(*bar, "prompts", 0), p = entryId(*bar, "prompts", 1);

    // With one argument the rest of the line is its value, spaces included.
    chatModel->setInputText("/translate hello there");
    bar->choosePrompt(translate);
    settleBar(*bar);
    EXPECT_FALSE(bar->argumentsOpen());
    EXPECT_EQ(chatModel->inputText(), "translate text=hello there");

    // "b=2" is assigned by name, and the word left over goes to the argument still open: a becomes
    // "one".
    chatModel->setInputText("/p b=2 one");
    bar->choosePrompt(p);
    settleBar(*bar);
    EXPECT_EQ(chatModel->inputText(), "p a=one b=2");

    chatModel->setInputText("/translate");
    bar->choosePrompt(translate);
    // The sheet opens within choosePrompt itself, so nothing has to settle first.
    ASSERT_TRUE(bar->argumentsOpen());
    EXPECT_EQ(bar->argumentsTitle(), "Translate");
    EXPECT_EQ(bar->arguments().front().toMap().value("label"), "text (required)");
    EXPECT_FALSE(bar->insertEnabled());
    bar->cancelArguments();
    EXPECT_FALSE(bar->argumentsOpen());
    EXPECT_EQ(chatModel->inputText(), "/translate");  // cancelling leaves the composer

    // Works a second time because the cancelled sheet left "/translate" in the composer.
    bar->choosePrompt(translate);
    bar->setArgumentValue("text", " ");
    EXPECT_TRUE(bar->insertEnabled());  // spaces count as filled
    bar->setArgumentValue("text", "bonjour");
    bar->insertArguments();
    // The sheet closes at once, while the text reaches the composer after the request has been
    // answered.
    EXPECT_FALSE(bar->argumentsOpen());
    settleBar(*bar);
    EXPECT_EQ(chatModel->inputText(), "translate text=bonjour");
}

// A prompt that arrives after the user changed the composer does not replace the new text.
TEST_F(ChatExtrasBarTest, ALatePromptDoesNotOverwriteWhatWasTyped) {
    const QString id = addServer("Work Tools", "http", true);
    auto bar = makeBar();
    // Set after makeBar, so it slows the prompt request and not the first load.
    connections[id]->requestDelay = std::chrono::milliseconds(150);
    chatModel->setInputText("/translate hello");
    bar->choosePrompt(entryId(*bar, "prompts", 0));
    // Typed while the reply is still pending. The reply is then discarded, and the bar reports
    // that through its error.
    chatModel->setInputText("something else");
    settleBar(*bar);
    EXPECT_EQ(chatModel->inputText(), "something else");
    EXPECT_EQ(bar->error(), MCPChatExtrasBarModel::lateMessage);
}

TEST_F(ChatExtrasBarTest, ResourcesBecomeChipsAndABlobIsRefused) {
    addServer("Work Tools", "http", true);
    auto bar = makeBar();
    bar->attachResource(entryId(*bar, "resources", 0));
    settleBar(*bar);
    EXPECT_EQ(bar->error(), "That item is not text, so it cannot be attached.");
    EXPECT_TRUE(chatModel->attachedMCPResources().isEmpty());
    bar->dismissError();
    EXPECT_FALSE(bar->model().error());

    const QString doc = entryId(*bar, "resources", 1);
    // Attaching the same resource twice, even before the first read has finished, gives two chips.
    // They share name and address and differ by id, which is why removeChip goes by id.
    bar->attachResource(doc);
    bar->attachResource(doc);
    settleBar(*bar);
    ASSERT_EQ(bar->chips().size(), 2);
    const auto first = bar->chips().at(0).toMap(), second = bar->chips().at(1).toMap();
    EXPECT_EQ(first.value("name"), "doc 0");
    EXPECT_EQ(first.value("removeLabel"), "Remove doc 0");
    EXPECT_NE(first.value("id"), second.value("id"));
    EXPECT_EQ(chatModel->attachedMCPResources().front().uri, "text://0");
    EXPECT_EQ(chatModel->attachedMCPResources().front().text, "text of text://0");
    bar->removeChip(second.value("id").toString());
    ASSERT_EQ(bar->chips().size(), 1);
    EXPECT_EQ(bar->chips().at(0).toMap().value("id"), first.value("id"));
}

// A server deleted after the load: the operations' own words in the banner.
TEST_F(ChatExtrasBarTest, ADeletedServerSaysTheConnectionWasNotStarted) {
    const QString id = addServer("Work Tools", "http", true);
    auto bar = makeBar();
    // The id has to be read now, because the menu is empty once the deletion has been saved and
    // reloaded.
    const QString doc = entryId(*bar, "resources", 1);
    // Not saved yet, but a removed record is no longer found as a live server, so the attach below
    // has no connection to use.
    context->remove(mcpconnectors::liveMCPServer(*context, id));
    // The offers stay until the reload the save starts has finished.
    bar->attachResource(doc);
    ASSERT_TRUE(context->save());
    settleBar(*bar);
    // The message must outlast the reload, which empties the menu and hides the bar.
    EXPECT_EQ(bar->error(), "The connection to the server was not started.");
    EXPECT_FALSE(bar->shown());
    EXPECT_TRUE(bar->menuResources().isEmpty());
}

}  // namespace
