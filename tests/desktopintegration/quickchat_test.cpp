#include "Pellix_Mac/desktopintegration/quickchatviewmodel.h"
#include "Pellix_Mac/desktopintegration/quickchattray.h"

#include "async/asyncevent.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/modelcontainer.h"
#include "support/testsupport.h"

#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::desktop;

namespace {

struct QuickChatTest : ::testing::Test {
    // Members are destroyed in reverse order: the context goes before its container, and the
    // folder that holds the store file goes last.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::vector<std::pair<QString, std::optional<QString>>> asked;
    // Looked at after the wait, so the value at the time the answer is released decides whether it
    // fails.
    std::optional<QString> failWith;
    async::AsyncEvent release;
    // Looked at when a question is asked; while true, the answer stays suspended until release is
    // set.
    bool holdAnswers = false;

    void SetUp() override {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        context = std::move(*container->makeContext());
    }
    std::unique_ptr<QuickChatViewModel> make() {
        QuickChatViewModel::Asker asker;
        asker.resolveDefaultAgent = [] { return QuickChatViewModel::Agent{QStringLiteral("ollama"), QStringLiteral("llama3")}; };
        // The question and base are taken by value because the coroutine goes on after the call
        // that started it; references could dangle across the co_await.
        asker.ask = [this](QString question, QuickChatViewModel::Agent, std::optional<QString> kb)
            -> QCoro::Task<std::expected<QuickChatViewModel::Answer, QString>> {
            // Noted before the wait and the failure, so a held or failed question counts as asked
            // too.
            asked.push_back({question, kb});
            if (holdAnswers) co_await release.wait();
            if (failWith) co_return std::unexpected(*failWith);
            co_return QuickChatViewModel::Answer{QStringLiteral("Answer to ") + question, {}};
        };
        return std::make_unique<QuickChatViewModel>(context.get(), defaults, asker, QuickChatViewModel::Hooks{});
    }
    int quickThreads() {
        int n = 0;
        const auto rows = context->fetch(store::FetchDescriptor<store::ChatThread>());
        // Title and mode must both match, as a workflow thread may carry the same title.
        for (const auto &t : *rows)
            if (t->title() == QuickChatViewModel::threadTitle && t->mode() == store::ThreadMode::singleChat) ++n;
        return n;
    }
};

}  // namespace

TEST_F(QuickChatTest, TheFirstQuestionMakesOneThreadThatLaterQuestionsReuse) {
    // A thread with that title in another mode is not the quick chat.
    context->insert(store::ChatThread::make(QStringLiteral("W"), QuickChatViewModel::threadTitle, store::currentDate(),
                                            store::ThreadMode::workflow, std::nullopt));
    auto vm = make();
    EXPECT_FALSE(vm->hasThread());
    vm->setDraft(QStringLiteral("  \n "));
    EXPECT_FALSE(vm->canSend());
    // A draft of nothing but whitespace counts as empty, so even a direct send() must not reach
    // the asker.
    vm->send();
    EXPECT_TRUE(asked.empty());

    vm->setDraft(QStringLiteral(" What is 2+2? "));
    EXPECT_TRUE(vm->canSend());
    vm->send();
    // Read with no waiting in between: send() itself must raise the flag and empty the draft
    // before it returns.
    EXPECT_TRUE(vm->isSending());
    EXPECT_FALSE(vm->canSend());
    EXPECT_EQ(vm->draft(), QString());
    ASSERT_TRUE(test::runUntil([&] { return !vm->isSending(); }));
    vm->setDraft(QStringLiteral("And 3+3?"));
    vm->send();
    ASSERT_TRUE(test::runUntil([&] { return !vm->isSending(); }));
    EXPECT_EQ(quickThreads(), 1);
    const auto thread = vm->quickChatThread();
    ASSERT_TRUE(thread);
    // Two questions and two answers make four rows, oldest first. The draft " What is 2+2? " is
    // stored trimmed, and the echo in row 1 shows that the asker got the trimmed text too.
    ASSERT_EQ(vm->messages().size(), 4);
    EXPECT_EQ(vm->messages()[0].toMap()["content"], QStringLiteral("What is 2+2?"));
    EXPECT_EQ(vm->messages()[1].toMap()["content"], QStringLiteral("Answer to What is 2+2?"));
    EXPECT_FALSE(vm->messages()[1].toMap()["isUser"].toBool());
    auto messages = thread->messages();
    for (const auto &m : messages)
        if (m->role() == store::MessageRole::assistant) EXPECT_EQ(m->providerModel(), QStringLiteral("llama3"));
}

TEST_F(QuickChatTest, AFailingProviderKeepsTheQuestionAndShowsTheError) {
    failWith = QStringLiteral("The model is not reachable.");
    auto vm = make();
    vm->setDraft(QStringLiteral("Hello"));
    vm->send();
    ASSERT_TRUE(test::runUntil([&] { return !vm->isSending(); }));
    EXPECT_EQ(vm->errorMessage(), QStringLiteral("Couldn't get a response: The model is not reachable."));
    // The error is no message of the thread: the question's row is the only one.
    ASSERT_EQ(vm->messages().size(), 1);
    EXPECT_TRUE(vm->messages()[0].toMap()["isUser"].toBool());
    EXPECT_FALSE(vm->isSending());
    vm->setDraft(QStringLiteral("Again"));
    EXPECT_TRUE(vm->canSend());
    failWith.reset();
    vm->send();
    EXPECT_EQ(vm->errorMessage(), QString()) << "cleared when the next question goes";
    ASSERT_TRUE(test::runUntil([&] { return !vm->isSending(); }));
}

TEST_F(QuickChatTest, GroundingUsesTheKnowledgeBaseChosenWhenAsked) {
    auto vm = make();
    EXPECT_TRUE(vm->knowledgeBaseChoices().isEmpty());
    // No base KB1 is stored yet. The id is kept all the same: nothing sets it again, and once the
    // base is inserted below the placeholder names it.
    vm->setGroundingKBId(QStringLiteral("KB1"));
    EXPECT_EQ(vm->placeholder(), QStringLiteral("Ask Pellix\u2026")) << "a deleted or unknown base is General";
    vm->setDraft(QStringLiteral("q1"));
    vm->send();
    ASSERT_TRUE(test::runUntil([&] { return !vm->isSending(); }));
    EXPECT_EQ(asked.back().second, std::nullopt);

    context->insert(store::KnowledgeBase::make(QStringLiteral("KB1"), QStringLiteral("Handbook"), store::currentDate(),
                                               QStringLiteral("local"), 0, 0));
    (void)context->save();
    // One stored base gives two choices, General first; with no base the list is empty rather than
    // holding General alone.
    EXPECT_EQ(vm->knowledgeBaseChoices().size(), 2);
    EXPECT_EQ(vm->knowledgeBaseChoices()[0].toMap()["name"], QStringLiteral("General"));
    EXPECT_EQ(vm->placeholder(), QStringLiteral("Ask about Handbook\u2026"));
    holdAnswers = true;
    vm->setDraft(QStringLiteral("q2"));
    vm->send();
    // The choice goes back to General while q2 is still waiting. The question must keep the base
    // that was set when it was sent.
    vm->setGroundingKBId(QString());
    release.set();
    ASSERT_TRUE(test::runUntil([&] { return !vm->isSending(); }));
    EXPECT_EQ(asked.back().second, QStringLiteral("KB1"));
}

TEST_F(QuickChatTest, AnAnswerAfterTheViewWentIsStillSaved) {
    holdAnswers = true;
    {
        // The view model dies at the end of this block with its question unanswered.
        auto vm = make();
        vm->setDraft(QStringLiteral("Later"));
        vm->send();
    }
    release.set();
    ASSERT_TRUE(test::runUntil([&] {
        // Each poll builds a new view model over the same context, so the two rows, question and
        // answer, can only come from what was stored and not from the first view model's memory.
        auto vm = make();
        return vm->messages().size() == 2;
    }));
}

// Left-click keeps the quick chat; right-click opens the quick chat only while no menu is set.
TEST(QuickChatTrayTest, LeftClickOpensTheQuickChatAndRightClickTheMenu) {
    EXPECT_TRUE(QuickChatTray::opensQuickChat(QSystemTrayIcon::Trigger, true));
    EXPECT_TRUE(QuickChatTray::opensQuickChat(QSystemTrayIcon::Trigger, false));
    EXPECT_FALSE(QuickChatTray::opensQuickChat(QSystemTrayIcon::Context, true));
    EXPECT_TRUE(QuickChatTray::opensQuickChat(QSystemTrayIcon::Context, false));
    // With no menu set a right-click falls back to the chat, but a middle click does not.
    EXPECT_FALSE(QuickChatTray::opensQuickChat(QSystemTrayIcon::MiddleClick, false));
}
