// The sync state and the gateway as the assembled application builds them: rows the gateway
// applies on its own thread reach the running app's library, a re-treed branched chat shows its
// variants on the right message, and a synced theme changes the appearance.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotsyncstore.h"
#include "Pellix_Mac/chatwindow/chatmessagelistmodel.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/chatwindow/messagerowactions.h"
#include "Pellix_Mac/shell/chatlistviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "approotenvironment.h"
#include "context/chatbranching.h"
#include "design/peltheme.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "sync/syncrecordcodec.h"
#include "syncstore/lazysyncstatestore.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/syncstorecontainer.h"
#include "syncstore/synctreeboundary.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::syncstore;
using sync::SyncType;

namespace {

// Feeds rows to the sync gateway of an assembled root and checks that they come out where the
// running app shows them. Some helpers build rows and wait for the gateway's answer; others read
// the chat list, the open chat or the store. An awaited apply settles only the gateway's side,
// while the root's context and its views catch up later, so the tests poll for a change before
// they compare. A thread is applied before its messages, and the retree runs once the messages and
// their record states are in. Text that is not a JSON object fails the test and gives an empty
// row.
SyncRow parse(const std::string &json) {
    auto v = text::SyncJSON::parse(std::string_view(json));
    EXPECT_TRUE(v && v->isObject()) << json;
    return v ? v->asObject() : SyncRow{};
}

// Fetches anew on each call, so a polling test can see rows that have arrived since the last look.
// Null stands for a failed fetch as well as for no match.
std::shared_ptr<store::ChatThread> threadIn(store::ModelContext &ctx, const QString &id) {
    auto rows = ctx.fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), id)));
    return rows && !rows->empty() ? rows->front() : nullptr;
}

// The JSON is joined by hand without escaping, so id and content must not contain quotes or
// backslashes. Every message goes to thread T1, which the caller has to apply first. A smaller
// createdAt marks an earlier message.
SyncApplyResult applyMessage(SyncGateway &gateway, const std::string &id, const std::string &content, int createdAt) {
    return test::await(gateway.apply(SyncType::message,
                                     parse("{\"id\":\"" + id + "\",\"threadId\":\"T1\",\"content\":\"" + content +
                                           "\",\"createdAt\":" + std::to_string(createdAt) + "}"),
                                     {}));
}

// The chat list's row of a thread: its title and preview line, empty when not listed.
std::pair<QString, QString> listed(const shell::ChatListViewModel &list, const QString &threadId) {
    // A plain scan over the model's rows through its public roles, the same data a view would get.
    for (int i = 0; i < list.rowCount(); ++i) {
        const auto index = list.index(i);
        if (list.data(index, shell::ChatListViewModel::ThreadIdRole).toString() == threadId)
            return {list.data(index, shell::ChatListViewModel::TitleRole).toString(),
                    list.data(index, shell::ChatListViewModel::PreviewRole).toString()};
    }
    // Two empty strings for an unlisted thread let a caller poll before the row exists, without a
    // separate check.
    return {};
}

// One string for each model row, in the model's order, so a single comparison with a list checks
// the number, the order and the text of the messages.
QStringList shownContents(const chatwindow::MacChatView &screen) {
    QStringList out;
    const auto *messages = screen.messages();
    for (int i = 0; i < messages->rowCount(); ++i)
        out << messages->data(messages->index(i), chatwindow::ChatMessageListModel::ContentRole).toString();
    return out;
}

}  // namespace

// What the gateway applies on its thread shows where a user looks: the chat list's row, and
// the open chat's messages and title, which follow later rows while it is open.
TEST(AppRootSyncStoreTest, AppliedRowsShowInTheChatListAndTheOpenChat) {
    auto root = test::makeRoot();
    auto &gateway = *root->syncStore().gateway;
    shell::ChatListViewModel list;
    list.setMainWindow(root->mainWindow());
    ASSERT_EQ(test::await(gateway.apply(SyncType::thread, parse(R"({"id":"T1","title":"From the phone","createdAt":1000})"), {})),
              SyncApplyResult::applied);
    ASSERT_EQ(applyMessage(gateway, "M0", "line 0", 2000), SyncApplyResult::applied);
    // The preview comes from the message, which was applied after the thread. Once it shows, the
    // thread has arrived too, and the title can be read without another wait.
    ASSERT_TRUE(test::runUntil([&] { return listed(list, QStringLiteral("T1")).second == QStringLiteral("line 0"); }));
    EXPECT_EQ(listed(list, QStringLiteral("T1")).first, QStringLiteral("From the phone"));

    root->mainWindow()->selectThread(QStringLiteral("T1"));
    // The cast gives null when no chat is open or the screen is of another type, hence the fatal
    // check before it is used.
    auto *screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
    ASSERT_TRUE(screen);
    // Needs no wait: the list already showed this message, so the root's library holds it when the
    // chat opens.
    EXPECT_EQ(shownContents(*screen), (QStringList{"line 0"}));

    ASSERT_EQ(applyMessage(gateway, "M1", "line 1", 3000), SyncApplyResult::applied);
    // The same id with another title updates the existing thread; it does not add a second one.
    ASSERT_EQ(test::await(gateway.apply(SyncType::thread, parse(R"({"id":"T1","title":"Renamed there","createdAt":1000})"), {})),
              SyncApplyResult::applied);
    // The new message and the new title are two separate rows, so one condition waits for both and
    // assumes nothing about which reaches the screen first.
    ASSERT_TRUE(test::runUntil([&] { return shownContents(*screen).size() == 2 && screen->title() == QStringLiteral("Renamed there"); }))
        << shownContents(*screen).join(u'|').toStdString() << " / " << screen->title().toStdString();
    EXPECT_EQ(shownContents(*screen), (QStringList{"line 0", "line 1"}));
    ASSERT_TRUE(test::runUntil([&] { return listed(list, QStringLiteral("T1")) == std::pair{QStringLiteral("Renamed there"), QStringLiteral("line 1")}; }));
}

TEST(AppRootSyncStoreTest, AppliedRowsReachTheRunningApp) {
    auto root = test::makeRoot();
    auto &gateway = *root->syncStore().gateway;
    // Forms a pair with the check at the end of the test: building the root does not create the
    // file, and once putMeta has been awaited it is there.
    EXPECT_FALSE(QFileInfo::exists(SyncStoreContainer::defaultURL()));  // nothing written yet, no file

    ASSERT_EQ(test::await(gateway.apply(SyncType::thread, parse(R"({"id":"T1","title":"From the phone","createdAt":1000})"), {})),
              SyncApplyResult::applied);
    // The times are 2000 for M0 and 2001 for M1, which fixes the order that the check on front()
    // relies on.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(test::await(gateway.apply(
                      SyncType::message,
                      parse("{\"id\":\"M" + std::to_string(i) + "\",\"threadId\":\"T1\",\"content\":\"line " + std::to_string(i) +
                            "\",\"createdAt\":" + std::to_string(2000 + i) + "}"),
                      {})),
                  SyncApplyResult::applied);
    std::shared_ptr<store::ChatThread> shown;
    // The thread can arrive before its messages, so the condition also waits for both of them. The
    // last fetched object stays in shown for the checks below.
    ASSERT_TRUE(test::runUntil([&] {
        shown = threadIn(root->context(), QStringLiteral("T1"));
        return shown && shown->allMessages().size() == 2;
    }));
    EXPECT_EQ(shown->title(), QStringLiteral("From the phone"));
    EXPECT_EQ(shown->allMessages().front()->content(), QStringLiteral("line 0"));

    // The state store is the root's own, at its own file.
    test::await(root->syncStore().stateStore->putMeta(QStringLiteral("cursor"), QStringLiteral("c")));
    EXPECT_TRUE(QFileInfo::exists(SyncStoreContainer::defaultURL()));
}

TEST(AppRootSyncStoreTest, ARetreedChatShowsItsVariantsOnTheRightMessage) {
    auto root = test::makeRoot();
    auto &gateway = *root->syncStore().gateway;
    auto &states = *root->syncStore().stateStore;
    ASSERT_EQ(test::await(gateway.apply(SyncType::thread, parse(R"({"id":"T","title":"Branched"})"), {})),
              SyncApplyResult::applied);
    // The record id is derived from the kind and the entity id. The message states below name
    // their thread by this id, not by the plain "T".
    const QString threadRecord = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), QStringLiteral("T"));
    // A question and two answers from another device, the second with the question as parent.
    const char *rows[] = {R"({"id":"q","threadId":"T","content":"Why?","createdAt":1000})",
                          R"({"id":"a1","threadId":"T","content":"First","roleRaw":"assistant","createdAt":2000})",
                          R"({"id":"a2","threadId":"T","content":"Second","roleRaw":"assistant","createdAt":3000,"parentId":"q","treeV":2})"};
    // Each row is written twice: the message itself through the gateway, and a record state that
    // keeps its place in the tree. received() splits the row for this into the fields passed on to
    // apply and the optional pointers. Only a2 names a parent and a tree version.
    for (const char *r : rows) {
        const auto row = parse(r);
        const auto received = SyncTreeBoundary::received(row, SyncType::message);
        ASSERT_EQ(test::await(gateway.apply(SyncType::message, row, received.appleFields)), SyncApplyResult::applied);
        // The record id is made up for the test from the entity id, "rec-a2" for a2. Reading the
        // optional without a check relies on every row above having an id.
        SyncRecordState state(QStringLiteral("rec-") + *SyncRowRead::string("id", row), QStringLiteral("message"));
        state.entityId = SyncRowRead::string("id", row);
        state.parentRecordId = threadRecord;
        // Pointers are stored as canonical JSON text. A row for which received() gives none leaves
        // the field unset, which is different from storing an empty object.
        if (received.pointers) state.pointers = QString::fromStdString(text::SyncJSON::object(*received.pointers).canonicalString());
        test::await(states.upsert(state));
    }
    // The chat is open while the tree arrives: its rows follow.
    root->mainWindow()->selectThread(QStringLiteral("T"));
    auto *screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
    ASSERT_TRUE(screen);
    // Before the retree nothing ties the two answers together, so all three messages are listed
    // one after the other.
    ASSERT_TRUE(test::runUntil([&] { return shownContents(*screen).size() == 3; }));

    // Not new here: the newest answer is the one shown.
    EXPECT_EQ(test::await(SyncTreeBoundary::retree(QStringLiteral("T"), {}, states, gateway)), 2);
    // Three rows become two: both answers now belong to one variant set, and only the chosen one
    // is listed. "First" is hidden, not deleted, as the lookup below shows.
    ASSERT_TRUE(test::runUntil([&] { return shownContents(*screen) == QStringList{"Why?", "Second"}; }))
        << shownContents(*screen).join(u'|').toStdString();

    std::shared_ptr<store::ChatMessage> second, first;
    // The chat screen and this context are read separately, so the store is polled as well.
    // allMessages() also returns hidden messages, which is how a1 is still found. The variant set
    // id on a2 is the sign that the retree has reached these objects.
    ASSERT_TRUE(test::runUntil([&] {
        auto thread = threadIn(root->context(), QStringLiteral("T"));
        if (!thread) return false;
        for (const auto &m : thread->allMessages()) {
            if (m->id() == QLatin1String("a2")) second = m;
            if (m->id() == QLatin1String("a1")) first = m;
        }
        return second && second->variantSetId().has_value();
    }));
    auto thread = threadIn(root->context(), QStringLiteral("T"));
    // Variants are counted from 1. With a1 as the first and a2 as the second, a2 reports index 2
    // of 2, so there is one to go back to.
    const auto info = context::ChatBranching::variantInfo(*second, *thread);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->count, 2);
    EXPECT_EQ(info->index, 2);
    EXPECT_TRUE(info->canGoBack());
    // The hidden answer is marked as archived under a branch that carries its own id.
    EXPECT_EQ(first->archivedBranchId(), QStringLiteral("a1"));
    EXPECT_FALSE(context::ChatBranching::variantInfo(*thread->allMessages().front(), *thread));  // the question has none
    const auto visible = context::ChatBranching::visible(*thread);
    // The thread holds three messages and two are visible; the size is checked fatally because
    // back() needs a filled list.
    ASSERT_EQ(visible.size(), 2);
    EXPECT_EQ(visible.back()->id(), QStringLiteral("a2"));

    // The open chat's switcher row, and switching back to the first answer there.
    auto switcher = [&](const char *id) {
        // A value missing from the row converts to 0, so {0, 0} stands for a message without a
        // switcher, as for the question.
        const auto row = screen->rowActions()->row(QString::fromLatin1(id));
        return std::pair{row.value(QStringLiteral("variantIndex")).toInt(), row.value(QStringLiteral("variantCount")).toInt()};
    };
    EXPECT_EQ(switcher("a2"), (std::pair{2, 2}));
    EXPECT_EQ(switcher("q"), (std::pair{0, 0}));
    // The step is relative to the shown variant: from index 2, -1 leads to index 1, which is a1.
    screen->rowActions()->switchVariant(QStringLiteral("a2"), -1);
    ASSERT_TRUE(test::runUntil([&] { return shownContents(*screen) == QStringList{"Why?", "First"}; }))
        << shownContents(*screen).join(u'|').toStdString();
    // The switcher is now read from a1, the message that took the place of a2. The count stays at
    // 2, so switching loses no variant.
    EXPECT_EQ(switcher("a1"), (std::pair{1, 2}));
}

TEST(AppRootSyncStoreTest, ASyncedDarkThemeTurnsTheAppearanceDark) {
    auto root = test::makeRoot();
    int changes = 0;
    // Connected before the setting is applied; a signal sent earlier than the connection would be
    // missed and the wait below would run out.
    QObject::connect(root.get(), &app::AppRoot::appThemeChanged, [&] { ++changes; });
    ASSERT_EQ(test::await(root->syncStore().gateway->apply(SyncType::setting, parse(R"({"key":"appTheme","value":"dark"})"), {})),
              SyncApplyResult::applied);
    // Waits for the signal, not for apply's answer, since the root takes up the setting after the
    // gateway has stored it.
    ASSERT_TRUE(test::runUntil([&] { return changes == 1; }));
    // Three stages of one change: the root's property, the setting handed to the theme, and the
    // appearance that the theme derives from it.
    EXPECT_EQ(root->appTheme(), QStringLiteral("dark"));
    EXPECT_EQ(root->theme()->colorSchemeSetting(), QStringLiteral("dark"));
    EXPECT_TRUE(root->theme()->dark());
}
