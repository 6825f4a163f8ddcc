// The connectors' strip above a chat's composer in the assembled application: a server the user
// typed in (server-everything on loopback) offers its prompts and resources in the chat, a
// resource attached there goes out with the next message, and a slash command fills the composer.
#include "approottest.h"

#include "guisupport/fieldface.h"

#include "mcpviews/mcpchatextrasbarmodel.h"
#include "peers/mcp/mcppeer.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "store/mcpserverconfig.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

class AppRootChatExtrasTest : public AppRootTest {};

TEST_F(AppRootChatExtrasTest, AResourceFromTheBarGoesOutWithTheNextMessage) {
    const QString missing = test::McpPeers::missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    test::McpHttpPeer peer(test::McpPeers::everythingScript(), {"streamableHttp"});
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(500, "{}"); });
    useOpenAIAt(server);
    readyToSend();

    // Typed into the servers pane: trusted at its own address before the tools first see it.
    auto record = store::MCPServerConfig::make(QStringLiteral("Everything"), QStringLiteral("http"), std::nullopt,
                                               QStringList{}, peer.url(QStringLiteral("/mcp")).toString());
    remotemcp::MCPRemoteTrust(*defaults).recordTyped(record->id(), record->sseURL());
    root->context().insert(record);
    ASSERT_TRUE(root->context().save().has_value());
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));

    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *w = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(w);
    w->resize(1100, 720);
    root->mainWindow()->selectThread(thread->id());
    chatwindow::MacChatView *screen = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen())); }));
    auto *bar = qobject_cast<mcpviews::MCPChatExtrasBarModel *>(screen->mcpExtras());
    ASSERT_TRUE(bar);
    ASSERT_TRUE(test::runUntil([&] { return !bar->menuResources().isEmpty() && !bar->menuPrompts().isEmpty(); },
                               std::chrono::seconds(30)));
    EXPECT_TRUE(bar->shown());
    EXPECT_EQ(bar->remoteServerIds(), QStringList{record->id()});

    // A slash command with its argument fills the composer with the prompt's text, unsent.
    screen->setInputText(QStringLiteral("/args"));
    ASSERT_FALSE(bar->suggestions().isEmpty());
    shootBothSchemes(w, QStringLiteral("chatextras-suggestions"), QStringLiteral("mcp-extras-bar"));
    screen->setInputText(QStringLiteral("/args-prompt Paris"));
    const QString args = bar->suggestions().front().toMap().value("id").toString();
    EXPECT_TRUE(args.endsWith(QStringLiteral("/args-prompt")));

    // The menu holds the prompts and resources. It and the argument sheet are popups: they hang
    // off the bar, not off the window's items.
    QQuickItem *barItem = test::findItem(w->contentItem(), QStringLiteral("mcp-extras-bar"));
    ASSERT_TRUE(barItem);
    auto *menu = barItem->findChild<QObject *>(QStringLiteral("mcp-extras-menu"));
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(test::findItem(w->contentItem(), QStringLiteral("mcp-extras-menu-button")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return menu->property("opened").toBool(); }));
    shootBothSchemes(w, QStringLiteral("chatextras-menu"), QStringLiteral("mcp-extras-bar"));
    {
        // Dark, the menu's edge stands apart from the window behind it.
        root->theme()->setColorSchemeSetting(QStringLiteral("dark"));
        ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark(); }));
        test::spinFor(std::chrono::milliseconds(80));
        auto *face = menu->property("background").value<QQuickItem *>();
        ASSERT_TRUE(face);
        const int step = test::leftEdgeStep(w->grabWindow(), face->mapRectToScene(QRectF(0, 0, face->width(), face->height())));
        EXPECT_GE(step, 24) << "the menu's edge is " << step << " grey levels from the window behind it";
    }
    QMetaObject::invokeMethod(menu, "close");
    ASSERT_TRUE(test::runUntil([&] { return !menu->property("opened").toBool(); }));
    // Without its required argument the prompt asks for it; Cancel leaves the composer alone.
    screen->setInputText(QStringLiteral("/args-prompt"));
    bar->choosePrompt(args);
    auto *sheet = barItem->findChild<QObject *>(QStringLiteral("mcp-arguments-sheet"));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(test::runUntil([&] { return bar->argumentsOpen() && sheet->property("opened").toBool(); }));
    shootBothSchemes(w, QStringLiteral("chatextras-arguments"), QStringLiteral("mcp-extras-bar"));
    bar->cancelArguments();
    ASSERT_TRUE(test::runUntil([&] { return !sheet->property("opened").toBool(); }));
    EXPECT_EQ(screen->inputText(), QStringLiteral("/args-prompt"));
    screen->setInputText(QStringLiteral("/args-prompt Paris"));
    bar->choosePrompt(args);
    ASSERT_TRUE(test::runUntil([&] { return screen->inputText() == QStringLiteral("What's weather in Paris?"); }))
        << screen->inputText().toStdString() << bar->error().toStdString();
    // The window lists the provider's models too: only a chat request would carry the text.
    const auto sent = [&](const QByteArray &part) -> std::optional<QByteArray> {
        for (const auto &request : server.requests())
            if (request.body.contains(part)) return request.body;
        return std::nullopt;
    };
    EXPECT_FALSE(sent("What's weather in Paris?"));

    chat::ChatViewModel &chat = screen->chatViewModel();
    const QVariantMap resource = bar->menuResources().front().toMap();
    bar->attachResource(resource.value("id").toString());
    ASSERT_TRUE(test::runUntil([&] { return bar->chips().size() == 1; })) << bar->error().toStdString();
    const chat::AttachedMCPResource attached = chat.attachedMCPResources().front();
    EXPECT_EQ(attached.serverId, record->id());
    EXPECT_EQ(attached.serverName, QStringLiteral("Everything"));
    EXPECT_FALSE(attached.text.isEmpty());
    shootBothSchemes(w, QStringLiteral("chatextras-chip"), QStringLiteral("mcp-extras-chips"));

    screen->setInputText(QStringLiteral("Summarise the attachment."));
    chat.sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return sent("Summarise the attachment.").has_value(); }));
    test::runUntil([&] { return !chat.isGenerating(); });
    const QByteArray body = *sent("Summarise the attachment.");
    EXPECT_TRUE(body.contains("## Attached from a connected server")) << body.left(2000).toStdString();
    EXPECT_TRUE(body.contains(("Everything: " + attached.name).toUtf8())) << body.left(2000).toStdString();
    EXPECT_TRUE(chat.attachedMCPResources().isEmpty());
    EXPECT_TRUE(bar->chips().isEmpty());
}

}  // namespace
