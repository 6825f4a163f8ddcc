#include "storefixture.h"

#include "store/chatthread.h"
#include "providerdefaults/modeldefaults.h"
#include "store/modelliveness.h"

#include <gtest/gtest.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

namespace {

std::shared_ptr<ChatMessage> msg(const QString &id, std::optional<QString> archived = std::nullopt) {
    auto m = ChatMessage::make(id, MessageRole::user, id, currentDate());
    m->setArchivedBranchId(archived);
    return m;
}

QStringList ids(const MessageList &list) {
    QStringList out;
    for (const auto &m : list) out << m->id();
    return out;
}

}  // namespace

TEST(ChatThreadTest, ModeAndDiscussionStateReadThroughRawValues) {
    struct ModeCase {
        const char *raw;
        ThreadMode mode;
    };
    for (auto c : {ModeCase{"single_chat", ThreadMode::singleChat}, ModeCase{"agent_group", ThreadMode::agentGroup},
                   ModeCase{"workflow", ThreadMode::workflow}, ModeCase{"model_comparison", ThreadMode::modelComparison},
                   ModeCase{"Workflow", ThreadMode::singleChat}, ModeCase{"", ThreadMode::singleChat}}) {
        auto t = ChatThread::make();
        t->setModeRaw(QString::fromLatin1(c.raw));
        EXPECT_EQ(t->mode(), c.mode) << c.raw;
        EXPECT_EQ(t->modeRaw(), QString::fromLatin1(c.raw)) << "a read never rewrites";
    }
    struct StateCase {
        std::optional<QString> raw;
        DiscussionState state;
    };
    for (const auto &c : {StateCase{std::nullopt, DiscussionState::notStarted}, StateCase{QStringLiteral("paused"), DiscussionState::paused},
                          StateCase{QStringLiteral("running"), DiscussionState::running},
                          StateCase{QStringLiteral("completed"), DiscussionState::completed},
                          StateCase{QStringLiteral("done"), DiscussionState::notStarted}}) {
        auto t = ChatThread::make();
        t->setDiscussionStateRaw(c.raw);
        EXPECT_EQ(t->discussionState(), c.state) << c.raw.value_or(QStringLiteral("nil")).toStdString();
    }
    auto t = ChatThread::make();
    t->setDiscussionState(DiscussionState::paused);
    EXPECT_EQ(t->discussionStateRaw(), std::optional<QString>(QStringLiteral("paused")));
    t->setMode(ThreadMode::workflow);
    EXPECT_EQ(t->modeRaw(), QStringLiteral("workflow"));
}

TEST(ChatThreadTest, DefaultsAndResolvedModel) {
    auto bare = ChatThread::make();
    EXPECT_EQ(bare->title(), QStringLiteral("New Chat"));
    EXPECT_EQ(bare->modeRaw(), QStringLiteral("single_chat"));
    EXPECT_EQ(bare->selectedProviderId(), std::nullopt);
    EXPECT_FALSE(bare->isPinned());

    struct Case {
        const char *name;
        std::optional<QString> provider;
        std::optional<QString> model;
        QString resolvedProvider;
        QString resolvedModel;
    };
    const std::vector<Case> cases{
        {"both nil", std::nullopt, std::nullopt, QStringLiteral("openai"), pellix::providers::ModelDefaults::standard(QStringLiteral("openai"))},
        {"provider only", QStringLiteral("anthropic"), std::nullopt, QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-5-5")},
        {"empty model counts", QStringLiteral("anthropic"), QString(), QStringLiteral("anthropic"), QString()},
        {"empty provider counts", QString(), std::nullopt, QString(), QStringLiteral("gpt-6.1-sol")},
        {"unknown provider", QStringLiteral("mine"), std::nullopt, QStringLiteral("mine"), QStringLiteral("gpt-6.1-sol")},
    };
    for (const auto &c : cases) {
        auto t = ChatThread::make();
        t->setSelectedProviderId(c.provider);
        t->setSelectedModel(c.model);
        EXPECT_EQ(t->resolvedProviderId(), c.resolvedProvider) << c.name;
        EXPECT_EQ(t->resolvedModel(), c.resolvedModel) << c.name;
    }

    auto made = ChatThread::make(QStringLiteral("X"), QStringLiteral("T"), fromMicroseconds(1), ThreadMode::workflow, QStringLiteral("sys"));
    EXPECT_EQ(made->selectedProviderId(), std::optional<QString>(QStringLiteral("openai")));
    EXPECT_EQ(made->resolvedModel(), QStringLiteral("gpt-6.1-sol"));
    made->select(QStringLiteral("anthropic"), std::nullopt);
    EXPECT_EQ(made->selectedModel(), std::nullopt);
    EXPECT_EQ(made->resolvedModel(), QStringLiteral("claude-sonnet-5-5"));
    made->select(QStringLiteral("anthropic"), QString());
    EXPECT_EQ(made->resolvedModel(), QString());
}

TEST(ChatThreadTest, MessagesGetterAndSetter) {
    struct Case {
        const char *name;
        QList<std::pair<const char *, bool>> storage;  // id, archived
        QStringList assign;                             // ids; empty: getter only
        QStringList live;
        QStringList all;
    };
    const std::vector<Case> cases{
        {"nothing archived", {{"a", false}, {"b", false}}, {}, {"a", "b"}, {"a", "b"}},
        {"archived in the middle", {{"a", false}, {"x", true}, {"b", false}}, {}, {"a", "b"}, {"a", "x", "b"}},
        {"assign keeps archived after", {{"old", false}, {"x", true}}, {"n1", "n2"}, {"n1", "n2"}, {"n1", "n2", "x"}},
        {"assign same list", {{"a", false}, {"x", true}, {"b", false}}, {"b", "a"}, {"b", "a"}, {"b", "a", "x"}},
    };
    for (const auto &c : cases) {
        auto t = ChatThread::make();
        QHash<QString, std::shared_ptr<ChatMessage>> byId;
        MessageList storage;
        for (auto [id, archived] : c.storage) {
            auto m = msg(QString::fromLatin1(id));
            byId.insert(m->id(), m);
            storage.append(m);
        }
        // Put the storage in place while everything is live, then archive.
        t->setMessages(storage);
        for (auto [id, archived] : c.storage)
            if (archived) byId[QString::fromLatin1(id)]->setArchivedBranchId(QStringLiteral("root"));
        if (!c.assign.isEmpty()) {
            MessageList assign;
            for (const auto &id : c.assign) assign.append(byId.contains(id) ? byId[id] : msg(id));
            t->setMessages(assign);
        }
        EXPECT_EQ(ids(t->messages()), c.live) << c.name;
        EXPECT_EQ(ids(t->allMessages()), c.all) << c.name;
        for (const auto &m : t->allMessages()) EXPECT_EQ(m->thread().get(), t.get()) << c.name;
    }
}

TEST(ChatThreadTest, NilRelationshipReadsEmpty) {
    auto t = ChatThread::make();
    EXPECT_FALSE(t->hasMessagesStorage());
    EXPECT_TRUE(t->messages().isEmpty());
    EXPECT_TRUE(t->allMessages().isEmpty());
}

TEST(ChatThreadTest, MessageMovesBetweenThreads) {
    auto a = ChatThread::make(), b = ChatThread::make();
    auto m = msg(QStringLiteral("m"));
    a->setMessages({m});
    m->setThread(b);
    EXPECT_TRUE(a->allMessages().isEmpty());
    EXPECT_EQ(ids(b->allMessages()), QStringList{QStringLiteral("m")});
    EXPECT_EQ(m->thread().get(), b.get());
    m->setThread(nullptr);
    EXPECT_TRUE(b->allMessages().isEmpty());
    EXPECT_EQ(m->thread(), nullptr);
}

TEST(ChatThreadTest, BranchShellCopiesOnlyItsFields) {
    auto owner = ChatThread::make(QStringLiteral("S"), QStringLiteral("Plans"), fromMicroseconds(1),
                                              ThreadMode::agentGroup, QStringLiteral("be brief"));
    ChatThread &source = *owner;
    source.setUseMemory(false);
    source.setUseTools(true);
    source.setFolder(QStringLiteral("Work"));
    source.select(QStringLiteral("gemini"), QStringLiteral("g-1"));
    source.setPersonaId(QStringLiteral("P"));
    source.setContextWindowOverride(100);
    source.setEnabledMCPServers(QStringList{QStringLiteral("x")});
    source.setGenerationSettingsJSON(QStringLiteral("{}"));
    source.setMessages({msg(QStringLiteral("m"))});

    auto shell = source.makeBranchShell();
    EXPECT_EQ(shell->title(), QStringLiteral("Branch: Plans"));
    EXPECT_EQ(shell->mode(), ThreadMode::agentGroup);
    EXPECT_EQ(shell->systemPrompt(), std::optional<QString>(QStringLiteral("be brief")));
    EXPECT_EQ(shell->useMemory(), std::optional<bool>(false));
    EXPECT_EQ(shell->useTools(), std::nullopt);
    EXPECT_EQ(shell->folder(), std::optional<QString>(QStringLiteral("Work")));
    EXPECT_EQ(shell->selectedProviderId(), std::optional<QString>(QStringLiteral("gemini")));
    EXPECT_EQ(shell->selectedModel(), std::optional<QString>(QStringLiteral("g-1")));
    EXPECT_EQ(shell->personaId(), std::nullopt);
    EXPECT_EQ(shell->contextWindowOverride(), std::nullopt);
    EXPECT_EQ(shell->enabledMCPServers(), std::nullopt);
    EXPECT_EQ(shell->generationSettingsJSON(), std::nullopt);
    EXPECT_NE(shell->id(), source.id());
    EXPECT_GT(shell->createdAt(), source.createdAt());
    EXPECT_TRUE(shell->allMessages().isEmpty());
    EXPECT_EQ(shell->modelContext(), nullptr);
}

class ChatThreadStoreTest : public StoreFixture {};

TEST_F(ChatThreadStoreTest, MessagesLeftOutOfTheSetterLeaveTheStore) {
    auto t = ChatThread::make();
    context->insert(t);
    auto keep = msg(QStringLiteral("keep")), drop = msg(QStringLiteral("drop")), archived = msg(QStringLiteral("arch"));
    t->setMessages({keep, drop, archived});
    archived->setArchivedBranchId(QStringLiteral("keep"));
    ASSERT_TRUE(context->save().has_value());

    t->setMessages({keep});
    EXPECT_TRUE(drop->isDeleted());
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage WHERE content = 'drop'"), 0);
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage WHERE thread IS NULL"), 0);
    EXPECT_EQ(rawText("SELECT group_concat(id, ',') FROM (SELECT id FROM ChatMessage ORDER BY threadOrder)"),
              QStringLiteral("keep,arch"));
}

TEST_F(ChatThreadStoreTest, AMessageMovedToAnotherThreadIsKept) {
    for (bool savedFirst : {true, false}) {
        SCOPED_TRACE(savedFirst ? "saved before the move" : "moved before its first save");
        auto a = ChatThread::make(), b = ChatThread::make();
        a->setTitle(QStringLiteral("A"));
        b->setTitle(QStringLiteral("B"));
        context->insert(a);
        context->insert(b);
        auto moved = msg(QStringLiteral("moved")), dropped = msg(QStringLiteral("dropped"));
        a->setMessages({moved, dropped});
        if (savedFirst) ASSERT_TRUE(context->save().has_value());

        a->setMessages({});
        b->setMessages({moved});
        EXPECT_FALSE(moved->isDeleted());
        ASSERT_TRUE(context->save().has_value());
        EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage WHERE content = 'moved'"), 1);
        EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage WHERE content = 'dropped'"), 0) << "no thread holds it";

        reopen();
        auto other = liveThread(*context, b->id());
        ASSERT_TRUE(other);
        EXPECT_EQ(ids(other->allMessages()), QStringList{QStringLiteral("moved")});
        EXPECT_TRUE(liveThread(*context, a->id())->allMessages().isEmpty());
        context->remove(other);
        context->remove(liveThread(*context, a->id()));
        ASSERT_TRUE(context->save().has_value());
    }
}

TEST_F(ChatThreadStoreTest, AppendMessageGoesAfterTheLastLiveMessage) {
    struct Case {
        const char *name;
        QStringList stored;   // "*" marks an archived message
        QString appended;     // from another thread when it starts with ">"
        QStringList all, live, bThread;
    };
    const Case cases[] = {
        {"plain tail", {"m0", "m1"}, "n", {"m0", "m1", "n"}, {"m0", "m1", "n"}, {"b0"}},
        {"before the archived branch", {"m0", "*x", "*y"}, "n", {"m0", "n", "x", "y"}, {"m0", "n"}, {"b0"}},
        {"empty thread", {}, "n", {"n"}, {"n"}, {"b0"}},
        {"taken from another thread", {"m0"}, ">b0", {"m0", "b0"}, {"m0", "b0"}, {}},
        {"already here", {"m0", "m1"}, "m0", {"m0", "m1"}, {"m0", "m1"}, {"b0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        auto t = ChatThread::make(), b = ChatThread::make();
        context->insert(t);
        context->insert(b);
        MessageList list;
        for (QString id : c.stored) {
            const bool archived = id.startsWith(u'*');
            if (archived) id.remove(0, 1);
            list.append(msg(id, archived ? std::optional<QString>(QStringLiteral("old")) : std::nullopt));
        }
        t->setMessages(list);
        b->setMessages({msg(QStringLiteral("b0"))});
        ASSERT_TRUE(context->save().has_value());

        std::shared_ptr<ChatMessage> appended;
        if (c.appended.startsWith(u'>')) appended = b->allMessages().front();
        for (const auto &m : t->allMessages())
            if (m->id() == c.appended) appended = m;
        if (!appended) appended = msg(c.appended);
        t->appendMessage(appended);
        EXPECT_EQ(ids(t->allMessages()), c.all);
        EXPECT_EQ(ids(t->messages()), c.live);
        EXPECT_EQ(ids(b->allMessages()), c.bThread);
        for (const auto &m : list) EXPECT_FALSE(m->hasChanges() && m != appended && !m->isArchived()) << m->id().toStdString();
        ASSERT_TRUE(context->save().has_value());

        const QString tid = t->id(), bid = b->id();
        reopen();
        EXPECT_EQ(ids(liveThread(*context, tid)->allMessages()), c.all);
        EXPECT_EQ(ids(liveThread(*context, tid)->messages()), c.live);
        EXPECT_EQ(ids(liveThread(*context, bid)->allMessages()), c.bThread);
    }
}

TEST_F(ChatThreadStoreTest, LiveBranchFollowsArchivingBySetterAndByAnotherContext) {
    auto t = ChatThread::make();
    context->insert(t);
    auto m0 = msg(QStringLiteral("m0")), m1 = msg(QStringLiteral("m1"));
    t->setMessages({m0, m1});
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(ids(t->messages()), (QStringList{"m0", "m1"}));

    // Archived in another context: the merge reaches this thread's live branch.
    auto other = newContext();
    auto there = liveThread(*other, t->id());
    ASSERT_TRUE(there);
    for (const auto &m : there->allMessages())
        if (m->id() == QLatin1String("m1")) m->setArchivedBranchId(QStringLiteral("b"));
    ASSERT_TRUE(other->save().has_value());
    EXPECT_EQ(ids(t->messages()), QStringList{"m0"});

    // And through the setter here.
    m1->setArchivedBranchId(std::nullopt);
    EXPECT_EQ(ids(t->messages()), (QStringList{"m0", "m1"}));
    m0->setArchivedBranchId(QStringLiteral("b"));
    EXPECT_EQ(ids(t->messages()), QStringList{"m1"});
    t->appendMessage(msg(QStringLiteral("n")));
    EXPECT_EQ(ids(t->messages()), (QStringList{"m1", "n"}));
}

TEST_F(ChatThreadStoreTest, AppendingOneMessageWritesOneRow) {
    auto t = ChatThread::make();
    context->insert(t);
    MessageList list;
    for (int i = 0; i < 5; ++i) list.append(msg(QString::number(i)));
    t->setMessages(list);
    ASSERT_TRUE(context->save().has_value());

    auto list2 = t->messages();
    list2.append(msg(QStringLiteral("5")));
    t->setMessages(list2);
    int dirtyOld = 0;
    for (qsizetype i = 0; i < 5; ++i) dirtyOld += list2[i]->hasChanges() ? 1 : 0;
    EXPECT_EQ(dirtyOld, 0);
    EXPECT_FALSE(t->hasChanges());
    ASSERT_TRUE(context->save().has_value());

    reopen();
    auto rows = context->fetch(FetchDescriptor<ChatThread>());
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(ids(rows->front()->messages()), (QStringList{"0", "1", "2", "3", "4", "5"}));
    // Reordering is stored too.
    auto reordered = rows->front()->messages();
    std::reverse(reordered.begin(), reordered.end());
    rows->front()->setMessages(reordered);
    ASSERT_TRUE(context->save().has_value());
    reopen();
    rows = context->fetch(FetchDescriptor<ChatThread>());
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(ids(rows->front()->messages()), (QStringList{"5", "4", "3", "2", "1", "0"}));
}

TEST_F(ChatThreadStoreTest, InsertingAMessageBringsItsThread) {
    auto t = ChatThread::make();
    auto a = msg(QStringLiteral("a")), b = msg(QStringLiteral("b"));
    t->setMessages({a, b});
    context->insert(b);
    EXPECT_EQ(t->modelContext(), context.get());
    EXPECT_EQ(a->modelContext(), context.get());
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage WHERE thread IS NULL"), 0);
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage"), 2);
}

TEST_F(ChatThreadStoreTest, DeletingAMessageOnlyTakesItOutOfItsThread) {
    auto t = ChatThread::make();
    context->insert(t);
    auto a = msg(QStringLiteral("a")), b = msg(QStringLiteral("b"));
    t->setMessages({a, b});
    ASSERT_TRUE(context->save().has_value());
    context->remove(a);
    EXPECT_EQ(ids(t->allMessages()), QStringList{QStringLiteral("b")});
    ASSERT_TRUE(context->save().has_value());
    EXPECT_FALSE(t->isDeleted());
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatThread"), 1);
    EXPECT_EQ(rawText("SELECT id FROM ChatMessage"), QStringLiteral("b"));
}
