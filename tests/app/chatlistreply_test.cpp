// The chat list beside a real chat view model: what the chat saves after a reply reaches the
// chat's row without anyone announcing it.
#include "Pellix_Mac/shell/agentsdrafthandoff.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/chatlistviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "chat/chatvmsupport.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat::test;
using namespace pellix::shell;
using pellix::test::runUntil;

namespace {

class ChatListBesideAChat : public ChatVMFixture {};

TEST_F(ChatListBesideAChat, TheReplyAndTheGeneratedTitleReachTheRow) {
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
    auto role = [&](int r) { return list.data(list.index(0), r).toString(); };
    ASSERT_EQ(list.rowCount(), 1);
    ASSERT_EQ(role(ChatListViewModel::TitleRole), QStringLiteral("New Chat"));

    client->replies.push_back({{textEvent("# Rich reply test\n\nSome **bold** text."), stopEvent()}, nullptr, false});
    client->replies.push_back({{textEvent("\"Title: Rich Formatting Showcase\""), stopEvent()}});
    client->replies.push_back({{textEvent("More?"), stopEvent()}});
    auto model = makeModel();
    model->setInputText(QStringLiteral("Show me rich text"));
    model->sendMessage();
    settle(model);
    ASSERT_TRUE(runUntil([&] { return thread->title() != QLatin1String("New Chat"); }));
    EXPECT_EQ(role(ChatListViewModel::TitleRole), QStringLiteral("Rich Formatting Showcase"));
    EXPECT_EQ(role(ChatListViewModel::PreviewRole), QStringLiteral("Rich reply test Some bold text."));
}

}  // namespace
