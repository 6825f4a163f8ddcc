/*
 * Drives a chat list view model over a real store context and a main window view model, and checks
 * its rows, its selection and its deletions. Threads come in through the fixture's addThread, the
 * list's own create calls or a posted notification, and the list picks up changes from an
 * announcement of the store watch or from a save of the context. Rows run from the latest time to
 * the earliest, so the times given to threads decide the row numbers the tests use. A deletion
 * clears the selection at once but finishes in a later task, so its effect on store and rows is
 * checked only after a wait. The ChatListRows tests need no store, since they call static
 * functions.
 */
#include "Pellix_Mac/shell/chatlistviewmodel.h"
#include "shellfixture.h"
#include "store/modelliveness.h"
#include "store/persona.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gmock/gmock.h>

using namespace pellix;
using namespace pellix::shell;
using store::ThreadMode;

namespace {

class ChatListTest : public shelltest::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        list = std::make_unique<ChatListViewModel>();
        // In Fatal mode a model signal or index that breaks the item model contract ends the run
        // on the spot. The tester is attached before the window is set, so the first filling of
        // the list is checked too.
        tester = std::make_unique<QAbstractItemModelTester>(list.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        list->setMainWindow(window.get());
    }
    void TearDown() override {
        // One test resets the list itself, hence the null check. Otherwise the last deletion is
        // awaited here, so that its task does not outlive the window and context it works on.
        if (auto deletion = list ? list->lastDeletion() : std::nullopt)
            EXPECT_TRUE(pellix::test::runUntil([&] { return deletion->isDone(); }));
    }
    QString titleAt(int row) const { return list->data(list->index(row), ChatListViewModel::TitleRole).toString(); }
    QString kindAt(int row) const { return list->data(list->index(row), ChatListViewModel::KindRole).toString(); }
    QString previewAt(int row) const { return list->data(list->index(row), ChatListViewModel::PreviewRole).toString(); }
    // deleteThread and deleteThreads return before the rows are gone, so tests call this before
    // they look at the store or the row count. Having no deletion to wait for counts as a failure.
    void waitForDeletion() {
        ASSERT_TRUE(list->lastDeletion().has_value());
        ASSERT_TRUE(pellix::test::runUntil([&] { return list->lastDeletion()->isDone(); }));
    }
    // Appends in call order whatever the time says, so a test can store messages out of time
    // order. Seconds become microseconds: 300 is stored as 300,000,000.
    void addMessage(const std::shared_ptr<store::ChatThread> &thread, const QString &text, qint64 atSeconds) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, text,
                                                      store::fromMicroseconds(atSeconds * 1'000'000));
        auto messages = thread->messages();
        messages.append(m);
        thread->setMessages(messages);
        ASSERT_TRUE(context->save().has_value());
        // Comes after the save, so that the list reads the message as stored.
        watch->announce();
    }

    // Both members are destroyed before the base fixture's window, and the tester before the model
    // it watches.
    std::unique_ptr<ChatListViewModel> list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

TEST_F(ChatListTest, NewChatIsStoredListedFirstAndSelected) {
    // An early time, so that the chat created next sorts above this one.
    addThread(QStringLiteral("Older"), ThreadMode::singleChat, 1'600'000'000);
    // An empty persona id means a plain chat: the thread gets neither a system prompt nor a
    // persona id.
    list->createNewChat(QString());
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(titleAt(0), "New Chat");
    EXPECT_EQ(list->selectedRow(), 0);
    auto selected = window->selectedThread();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->title(), "New Chat");
    EXPECT_EQ(selected->mode(), ThreadMode::singleChat);
    EXPECT_FALSE(selected->systemPrompt().has_value());
    EXPECT_FALSE(selected->personaId().has_value());
    EXPECT_TRUE(store::liveThread(*context, selected->id())) << "saved in the store";
    // createNewChat does its own saving; nothing is left pending for the caller.
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(ChatListTest, ChatsFromPersonasWorkflowsAndComparisons) {
    const auto &persona = store::Persona::defaults().at(1);
    list->createNewChat(persona->id());
    auto fromPersona = window->selectedThread();
    EXPECT_EQ(fromPersona->systemPrompt(), persona->systemPrompt());
    EXPECT_EQ(fromPersona->personaId(), persona->id());

    list->createWorkflow();
    EXPECT_EQ(window->selectedThread()->title(), "New Workflow");
    EXPECT_EQ(window->selectedThread()->mode(), ThreadMode::workflow);
    list->createComparison();
    EXPECT_EQ(window->selectedThread()->title(), "Model Comparison");
    EXPECT_EQ(window->selectedThread()->mode(), ThreadMode::modelComparison);

    // The latest made comes first, so the order of creation (chat, workflow, comparison) appears
    // reversed.
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(kindAt(0), "comparison");
    EXPECT_EQ(kindAt(1), "workflow");
    EXPECT_EQ(kindAt(2), "chat");
    // The menu lists the built-in personas in their order.
    ASSERT_EQ(list->personas().size(), 5);
    EXPECT_EQ(list->personas().at(0).toMap().value("name").toString(), "Default Assistant");
}

TEST_F(ChatListTest, GroupDiscussionsAreNeverListedAndUnknownModesAreChats) {
    // Given the latest time of all, this thread would take row 0 if it were listed, and the title
    // check below would catch it.
    addThread(QStringLiteral("Discussion"), ThreadMode::agentGroup, 1'900'000'000);
    auto odd = addThread(QStringLiteral("Odd"));
    // Writes the raw text past the enum, as a store holding an unknown mode would have it. Such a
    // thread keeps its row and falls back to the kind "chat".
    odd->setModeRaw(QStringLiteral("something_new"));
    ASSERT_TRUE(context->save().has_value());
    watch->announce();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(titleAt(0), "Odd");
    EXPECT_EQ(kindAt(0), "chat");
}

TEST_F(ChatListTest, SecondLineIsTheLatestMessageOrNothing) {
    auto chat = addThread(QStringLiteral("Chat"));
    auto empty = addThread(QStringLiteral("Empty"), ThreadMode::singleChat, 1'600'000'000);
    // The times arrive as 100, 300, 200, 300. The last message appended is not the one to show, so
    // the times must be compared, and only a strictly later one replaces the current choice.
    addMessage(chat, QStringLiteral("first"), 100);
    addMessage(chat, QStringLiteral("latest"), 300);
    addMessage(chat, QStringLiteral("middle"), 200);
    addMessage(chat, QStringLiteral("same time as latest"), 300);
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(previewAt(0), "latest") << "on equal times the earlier message stays";
    EXPECT_EQ(previewAt(1), "");
}

TEST_F(ChatListTest, AChatsOwnSaveReachesOnlyItsRow) {
    addThread(QStringLiteral("Other"), ThreadMode::singleChat, 1'600'000'000);
    auto chat = addThread(QStringLiteral("New Chat"));
    watch->announce();
    ASSERT_EQ(titleAt(0), "New Chat");
    // Both spies start after the list has settled, so they count only what the save below causes.
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    QSignalSpy rowChanges(list.get(), &QAbstractItemModel::dataChanged);

    // What the chat does after a reply: the message and the generated title, one save, no
    // announcement of its own.
    auto reply = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant,
                                          QStringLiteral("# Rich reply test\n\nSome **bold** text."),
                                          store::fromMicroseconds(qint64(1'700'000'100) * 1'000'000));
    auto messages = chat->messages();
    messages.append(reply);
    chat->setMessages(messages);
    chat->setTitle(QStringLiteral("Rich Formatting Showcase"));
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(titleAt(0), "Rich Formatting Showcase");
    EXPECT_EQ(previewAt(0), "Rich reply test Some bold text.");
    EXPECT_EQ(resets.size(), 0) << "only the chat's row is read again";
    // Title and preview change in one signal, because one save carried both. The assert also
    // guards the indexing below, where [0][0] is the first signal's top left index.
    ASSERT_EQ(rowChanges.size(), 1);
    EXPECT_EQ(rowChanges[0][0].toModelIndex().row(), 0);

    // A later edit of the stored message alone finds its chat too.
    reply->setContent(QStringLiteral("Edited *reply*"));
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(previewAt(0), "Edited reply");
    EXPECT_EQ(titleAt(1), "Other");
    EXPECT_EQ(previewAt(1), "");

    // A chat made by other code on this context is listed at its save.
    context->insert(store::ChatThread::make(text::makeUUIDString(), QStringLiteral("Elsewhere"),
                                            store::fromMicroseconds(qint64(1'800'000'000) * 1'000'000),
                                            ThreadMode::singleChat, std::nullopt));
    // At 1,800,000,000 seconds the new thread is later than the other two and takes row 0.
    ASSERT_TRUE(context->save().has_value());
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(titleAt(0), "Elsewhere");
}

// Marks are dropped, line breaks become single spaces, and math keeps its source without the
// delimiters. A dollar sign inside backticks is code and stays. In the table case the cells are
// joined and the dashed row adds nothing, which gives "a b 1 y".
TEST(ChatListRows, PreviewIsOneLineOfPlainText) {
    const struct {
        const char *markdown, *preview;
    } cases[] = {
        {"# Rich reply test\n\nBody", "Rich reply test Body"},
        {"Some **bold**, *italic* and ~~gone~~ words", "Some bold, italic and gone words"},
        {"See [the docs](https://example.com/x) now", "See the docs now"},
        {"Run `make` first", "Run make first"},
        {"```python\nprint(1)\n```", "print(1)"},
        {"- one\n- two\n\n1. first", "one two first"},
        {"> quoted *line*", "quoted line"},
        {"Euler: $e^{i\\pi}+1=0$ done", "Euler: e^{i\\pi}+1=0 done"},
        {"Inline \\(a+b\\) too, but `$x$` is code", "Inline a+b too, but $x$ is code"},
        {"$$\nE = mc^2\n$$", "E = mc^2"},
        {"| a | b |\n|---|---|\n| **1** | $y$ |", "a b 1 y"},
        {"plain\nsecond line", "plain second line"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatListViewModel::previewText(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.preview)) << c.markdown;
}

TEST_F(ChatListTest, EachNewChatRequestCreatesAChatWhileTheListIsOnScreen) {
    // The request is handled inside post, so the selection can be read right after it.
    center.post(AppNotifications::macNewChatRequested);
    const auto first = window->selectedThread();
    center.post(AppNotifications::macNewChatRequested);
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(titleAt(0), "New Chat");
    EXPECT_EQ(titleAt(1), "New Chat");
    // Both chats have the same title, so the thread pointers tell them apart.
    EXPECT_NE(window->selectedThread(), first) << "the second ends selected";
    EXPECT_EQ(list->selectedRow(), 0);

    list.reset();  // the list left the screen: its observer went with it
    center.post(AppNotifications::macNewChatRequested);
    // A descriptor without a filter fetches every thread; the count staying at 2 shows that the
    // third request created nothing.
    store::FetchDescriptor<store::ChatThread> all;
    EXPECT_EQ(context->fetch(all)->size(), 2u);
}

TEST_F(ChatListTest, DeletingTheSelectedChatClearsTheSelectionBeforeTheDeletion) {
    list->createNewChat(QString());
    auto doomed = window->selectedThread();
    // Copied out beforehand, because the store is asked by id once the thread has been deleted.
    const QString id = doomed->id();
    list->deleteThread(0);
    EXPECT_FALSE(window->selectedThread()) << "cleared at once, before the deletion task runs";
    EXPECT_EQ(list->selectedRow(), -1);
    EXPECT_EQ(window->detailRoute().title, "No Chat Selected");
    waitForDeletion();
    EXPECT_FALSE(store::liveThread(*context, id));
    EXPECT_EQ(list->rowCount(), 0);
}

TEST_F(ChatListTest, DeletingAnotherChatKeepsTheSelection) {
    addThread(QStringLiteral("Other"), ThreadMode::singleChat, 1'600'000'000);
    list->createNewChat(QString());
    auto kept = window->selectedThread();
    // Row 1 is "Other", the earlier of the two; the new chat on row 0 is selected.
    list->deleteThread(1);
    EXPECT_EQ(window->selectedThread(), kept);
    waitForDeletion();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(titleAt(0), "New Chat");
    EXPECT_EQ(list->selectedRow(), 0);
}

TEST_F(ChatListTest, DeletingSeveralRowsIncludingTheSelectedOneDeletesThemTogether) {
    addThread(QStringLiteral("A"), ThreadMode::singleChat, 1'600'000'000);
    addThread(QStringLiteral("B"), ThreadMode::singleChat, 1'500'000'000);
    list->createNewChat(QString());
    ASSERT_EQ(list->rowCount(), 3);
    // The rows are New Chat at 0, A at 1 and B at 2, so this removes B and the selected chat and
    // leaves A. One wait covers both, as they share a single deletion.
    list->deleteThreads({2, 0});
    EXPECT_FALSE(window->selectedThread());
    waitForDeletion();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(titleAt(0), "A");
}

TEST_F(ChatListTest, ClickingARowSelectsItsThread) {
    auto a = addThread(QStringLiteral("A"), ThreadMode::singleChat, 1'600'000'000);
    addThread(QStringLiteral("B"), ThreadMode::singleChat, 1'700'000'000);
    watch->announce();
    // B has the later time and sits on row 0, so row 1 is A.
    list->select(1);
    EXPECT_EQ(window->selectedThread()->id(), a->id());
    EXPECT_TRUE(list->data(list->index(1), ChatListViewModel::IsSelectedRole).toBool());
    EXPECT_FALSE(list->data(list->index(0), ChatListViewModel::IsSelectedRole).toBool());
}

// The first argument tells whether the pointer is over the row, the second whether the row is
// selected; only hovered and not selected gives the highlight.
TEST(ChatListRows, HoverHighlightsOnlyRowsThatAreNotSelected) {
    EXPECT_TRUE(ChatListViewModel::showsHoverBackground(true, false));
    EXPECT_FALSE(ChatListViewModel::showsHoverBackground(true, true));
    EXPECT_FALSE(ChatListViewModel::showsHoverBackground(false, false));
    EXPECT_FALSE(ChatListViewModel::showsHoverBackground(false, true));
}
