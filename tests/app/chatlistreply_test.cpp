// The chat list beside a real chat view model: what the chat saves after a reply reaches the
// chat's row without anyone announcing it.
#include "Pellix_Mac/shell/agentsdrafthandoff.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/chatlistviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "chat/chatvmsupport.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "support/qtprinters.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat::test;
using namespace pellix::shell;
using pellix::test::runUntil;

namespace {

// Gives these tests a suite name of their own; the thread, the scripted client and the store
// context come from the chat fixture.
class ChatListBesideAChat : public ChatVMFixture {};

TEST_F(ChatListBesideAChat, TheReplyAndTheGeneratedTitleReachTheRow) {
    // Watches the same context the chat model saves to. The watch, center and handoff are handed
    // on as plain pointers, so they are declared before the window and list and outlive both.
    StoreWatch watch(*context);
    AppNotificationCenter center;
    AgentsDraftHandoff handoff(center);
    MainWindowServices s;
    s.storeWatch = &watch;
    s.center = &center;
    s.defaults = defaults;
    s.clock = clock;
    s.draftHandoff = &handoff;
    s.ownedWork = ownedWork.get();
    MainWindowViewModel window(std::move(s));
    ChatListViewModel list;
    list.setMainWindow(&window);
    // Asks the model again on each call, so a later check sees the row as it is then.
    auto role = [&](int r) { return list.data(list.index(0), r).toString(); };
    ASSERT_EQ(list.rowCount(), 1);
    ASSERT_EQ(role(ChatListViewModel::TitleRole), QStringLiteral("New Chat"));

    client->replies.push_back({{textEvent("# Rich reply test\n\nSome **bold** text."), stopEvent()}, nullptr, false});
    // The scripted answer comes with quotes and a "Title: " prefix; the row is expected to show
    // only Rich Formatting Showcase.
    answerTitleWith(*client, QStringLiteral("\"Title: Rich Formatting Showcase\""));
    client->replies.push_back({{textEvent("More?"), stopEvent()}});
    auto model = makeModel();
    model->setInputText(QStringLiteral("Show me rich text"));
    model->sendMessage();
    settle(model);
    // The title is polled for separately, as settling the chat is not taken to mean that it has
    // arrived.
    ASSERT_TRUE(runUntil([&] { return thread->title() != QLatin1String("New Chat"); }));
    EXPECT_EQ(role(ChatListViewModel::TitleRole), QStringLiteral("Rich Formatting Showcase"));
    EXPECT_EQ(role(ChatListViewModel::PreviewRole), QStringLiteral("Rich reply test Some bold text."));

    // As the window's chat list shows the row, in both appearances.
    design::PelTheme theme(nullptr, nullptr);
    design::PelTheme::provide(&theme);
    QQuickView view;
    design::installDesign(*view.engine());
    // Initial properties are applied while the root object is created, so they have to be set
    // before setSource.
    view.setInitialProperties({{"window", QVariant::fromValue(&window)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 400);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Shell/qml/ContentView.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
    view.show();
    QQuickItem *row = nullptr;
    // The row's delegate appears only while the event loop runs; the predicate stores the item it
    // finds for use below.
    ASSERT_TRUE(runUntil([&] { return (row = pellix::test::findItem(view.rootObject(), QStringLiteral("chat-row-0"))); }));
    QStringList shown;
    for (QQuickItem *item : row->findChildren<QQuickItem *>())
        if (item->inherits("QQuickText") && item->isVisible()) shown << item->property("text").toString();
    // Compares the whole list of visible texts, so one extra text in the row fails as well as a
    // missing one.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Rich Formatting Showcase"), QStringLiteral("Rich reply test Some bold text.")}));
    // The shots folder wins, then the data root, then the temporary directory.
    const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    QDir().mkpath(folder);
    for (const char *scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        // Gives the window time to repaint in the new scheme before it is grabbed.
        pellix::test::spinFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(view.grabWindow().save(QDir(folder).filePath(QStringLiteral("chat-list-after-reply-%1.png").arg(QString::fromLatin1(scheme)))));
    }
}

}  // namespace
