#include "chatvmsupport.h"

#include "chat/chatcopy.h"
#include "chat/chatviewmodelregistry.h"
#include "context/contexterrors.h"
#include "store/customprovider.h"
#include "store/ownedwork.h"
#include "support/heldkeychain.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat;
using namespace pellix::chat::test;
using pellix::test::await;
using pellix::test::runUntil;
using pellix::test::spinFor;
using namespace std::chrono_literals;

namespace {

class ChatViewModelSend : public ChatVMFixture {};

// ---- Blocked sends leave the composer as it was.

struct BlockedSend {
    const char *name;
    std::function<void(ChatVMFixture &, ChatViewModel &)> setUp;
    bool consentSheet = false;
    bool budgetBlock = false;
    std::optional<IncludedAIProblem> problem;
};

TEST_F(ChatViewModelSend, BlockedSendsLeaveTheComposerUntouched) {
    const store::ChatAttachment file(QStringLiteral("A1"), QStringLiteral("a.txt"), QStringLiteral("text/plain"),
                                     QStringLiteral("YQ=="));
    const std::vector<BlockedSend> rows = {
        {"blank text without attachments", [](ChatVMFixture &, ChatViewModel &m) { m.setInputText(" \n\t "); }},
        {"connector resources alone",
         [](ChatVMFixture &, ChatViewModel &m) {
             m.setInputText(QString());
             m.setAttachedMCPResources({AttachedMCPResource{"Docs", "readme", "text"}});
         }},
        {"cloud provider without consent", [](ChatVMFixture &f, ChatViewModel &) { f.consent->revokeConsent(); }, true},
        {"unset provider means openai, which needs consent",
         [](ChatVMFixture &f, ChatViewModel &) {
             f.thread->setSelectedProviderId(std::nullopt);
             f.consent->revokeConsent();
         },
         true},
        {"monthly budget used up",
         [](ChatVMFixture &f, ChatViewModel &) {
             f.defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 5.0);
             f.spend->spent = 7.5;
         },
         false, true},
        {"included provider without its service",
         [](ChatVMFixture &f, ChatViewModel &) {
             f.thread->setSelectedProviderId(QStringLiteral("pellix_included"));
             f.defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 5.0);
             f.spend->spent = 7.5;  // never reached: the included gate stops first
         },
         false, false, IncludedAIProblem::buildOff},
        {"thread deleted from the store",
         [](ChatVMFixture &f, ChatViewModel &) {
             f.context->remove(f.thread);
             ASSERT_TRUE(f.context->save().has_value());
         }},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        freshThread(QStringLiteral("B%1").arg(++n));
        consent->grantConsent();
        defaults->remove(QStringLiteral("monthlyBudgetUSD"));
        spend->spent = 0;
        client->requests.clear();
        auto model = makeModel();
        model->setInputText(QStringLiteral("Hello there"));
        model->setAttachments({file});
        row.setUp(*this, *model);
        if (std::string(row.name) == "blank text without attachments") model->setAttachments({});
        if (std::string(row.name) == "connector resources alone") model->setAttachments({});
        const QString input = model->inputText();
        const auto attachments = model->attachments();
        const auto resources = model->attachedMCPResources();
        const auto before = thread->messages().size();

        model->sendMessage();

        EXPECT_FALSE(model->isGenerating());
        EXPECT_EQ(thread->messages().size(), before);
        EXPECT_EQ(model->inputText(), input);
        EXPECT_EQ(model->attachments(), attachments);
        EXPECT_EQ(model->attachedMCPResources(), resources);
        EXPECT_EQ(model->showConsentSheet(), row.consentSheet);
        EXPECT_EQ(model->budgetBlockMessage().has_value(), row.budgetBlock);
        EXPECT_EQ(model->budgetBlockSpokenMessage().has_value(), row.budgetBlock);
        EXPECT_FALSE(model->hasPendingBudgetRetry());
        EXPECT_EQ(model->includedAI().problem, row.problem);
        EXPECT_TRUE(client->requests.empty());
    }
}

TEST_F(ChatViewModelSend, LocalProvidersNeedNoConsent) {
    consent->revokeConsent();
    localIds.insert(QStringLiteral("lan-box"));
    for (const char *provider : {"local", "apple", "lan-box"}) {
        SCOPED_TRACE(provider);
        thread->setSelectedProviderId(QString::fromLatin1(provider));
        auto model = makeModel();
        model->setInputText(QStringLiteral("hi"));
        model->sendMessage();
        EXPECT_FALSE(model->showConsentSheet());
        EXPECT_TRUE(model->isGenerating());
        settle(model);
    }
}

TEST_F(ChatViewModelSend, BlankTextWithAnAttachmentIsSentAsTyped) {
    auto model = makeModel();
    const store::ChatAttachment file(QStringLiteral("A1"), QStringLiteral("a.txt"), QStringLiteral("text/plain"),
                                     QStringLiteral("YQ=="));
    model->setInputText(QStringLiteral("  \n "));
    model->setAttachments({file});
    model->sendMessage();
    ASSERT_EQ(thread->messages().size(), 1);
    const auto sent = thread->messages().front();
    EXPECT_EQ(sent->content(), QStringLiteral("  \n "));
    EXPECT_EQ(sent->roleRaw(), QStringLiteral("user"));
    EXPECT_EQ(sent->attachments(), QList<store::ChatAttachment>{file});
    EXPECT_TRUE(model->inputText().isEmpty());
    EXPECT_TRUE(model->attachments().isEmpty());
    settle(model);
}

// A cloud provider without a key is not asked: the reply says where to add one. A server of
// the user's own needs none and is asked as before.
TEST_F(ChatViewModelSend, ACloudProviderWithoutAKeySaysWhereToAddOneAndSendsNothing) {
    secrets->values.erase(QStringLiteral("anthropic"));
    auto model = makeModel();
    model->setInputText(QStringLiteral("Hello"));
    model->sendMessage();
    settle(model);
    EXPECT_TRUE(client->requests.empty());
    const auto messages = sortedMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back()->content(),
              QStringLiteral("[Error: Add your Anthropic API key in Settings → Providers to use this provider.]"));

    freshThread(QStringLiteral("OWN-SERVER"));
    thread->setSelectedProviderId(QStringLiteral("my-server"));
    client->replies.push_back({{textEvent("Hi"), stopEvent()}, nullptr, false});
    auto own = makeModel();
    own->setInputText(QStringLiteral("Hello"));
    own->sendMessage();
    settle(own);
    ASSERT_FALSE(client->requests.empty());
    EXPECT_EQ(sortedMessages().back()->content(), QStringLiteral("Hi"));
}

// Each way the chat reads the provider's key: the window keeps turning while the keychain is
// slow to answer, and the key still reaches the request once it does.
struct KeyReadPath {
    const char *name;
    // Starts the work; the task, when there is one, is what the test keeps alive.
    std::function<std::optional<QCoro::Task<void>>(ChatVMFixture &, ChatViewModel &)> start;
    std::function<bool(ChatVMFixture &, ChatViewModel &)> arrived;
};

void PrintTo(const KeyReadPath &path, std::ostream *out) { *out << path.name; }

class ChatViewModelKeyReads : public ChatVMFixture, public ::testing::WithParamInterface<KeyReadPath> {};

TEST_P(ChatViewModelKeyReads, ASlowKeychainHoldsTheWorkNotTheWindow) {
    const KeyReadPath &path = GetParam();
    auto held = std::make_shared<pellix::test::HeldKeychain>();
    held->set(QStringLiteral("anthropic"), QStringLiteral("sk-ant-held-key-0000000000"));
    auto chatServices = services();
    chatServices->keychain = held;
    auto model = ChatViewModel::make(thread, chatServices, *context);

    auto task = path.start(*this, *model);
    ASSERT_TRUE(runUntil([&] { return held->callsStarted() > 0; }));
    EXPECT_TRUE(pellix::test::mainLoopTurnsWhileHeld([&] { return client->requests.empty(); }));
    held->setOpen(true);
    ASSERT_TRUE(runUntil([&] { return path.arrived(*this, *model); }));
    ASSERT_FALSE(client->keys.empty());
    EXPECT_EQ(client->keys.front(), QStringLiteral("sk-ant-held-key-0000000000"));
    if (task) pellix::test::await(std::move(*task));
    settle(model);
}

void addExchange(ChatVMFixture &f) {
    for (auto [role, text] : {std::pair{store::MessageRole::user, "Plan a weekend in Lyon"},
                              std::pair{store::MessageRole::assistant, "Start at the old town."}})
        f.thread->appendMessage(store::ChatMessage::make(text::makeUUIDString(), role, QString::fromLatin1(text),
                                                         store::fromMicroseconds(f.clock->nowMs() * 1000)));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ChatViewModelKeyReads,
    ::testing::Values(
        KeyReadPath{"send",
                    [](ChatVMFixture &f, ChatViewModel &m) -> std::optional<QCoro::Task<void>> {
                        f.client->replies.push_back({{textEvent("Bonjour"), stopEvent()}});
                        m.setInputText(QStringLiteral("Hello"));
                        m.sendMessage();
                        EXPECT_TRUE(m.isGenerating());
                        return std::nullopt;
                    },
                    [](ChatVMFixture &f, ChatViewModel &) {
                        return f.sortedMessages().size() == 2 && f.sortedMessages().back()->content() == u"Bonjour";
                    }},
        KeyReadPath{"title",
                    [](ChatVMFixture &f, ChatViewModel &m) -> std::optional<QCoro::Task<void>> {
                        f.client->replies.push_back({{textEvent("Weekend in Lyon"), stopEvent()}});
                        return m.generateTitle(QStringLiteral("Plan a weekend in Lyon"),
                                               QStringLiteral("Start at the old town."), f.context.get(), {});
                    },
                    [](ChatVMFixture &f, ChatViewModel &) { return f.thread->title() == u"Weekend in Lyon"; }},
        KeyReadPath{"followUps",
                    [](ChatVMFixture &f, ChatViewModel &m) -> std::optional<QCoro::Task<void>> {
                        addExchange(f);
                        f.client->replies.push_back({{textEvent("Where should I eat?\nIs it far?"), stopEvent()}});
                        m.generateSuggestedReplies();
                        return std::nullopt;
                    },
                    [](ChatVMFixture &, ChatViewModel &m) { return m.suggestedReplies().size() == 2; }}),
    [](const ::testing::TestParamInfo<KeyReadPath> &info) { return std::string(info.param.name); });

TEST_F(ChatViewModelSend, ASendStreamsSavesAndAsksForFollowUpsAndATitle) {
    llm::LLMEvent cached = stopEvent(12, 4);
    cached.extra().cacheUsage = llm::CacheUsage(30, 10, 0);
    client->replies.push_back({{textEvent("Paris is "), textEvent("the capital."), cached}, nullptr, false});
    answerTitleWith(*client, QStringLiteral("\"Title: Capital of France\""));
    client->replies.push_back({{textEvent("What about Lyon?\nIs it old?\n1.\nWhy is Paris big?\nok"), stopEvent()}});
    auto model = makeModel();
    int generatingChanges = 0;
    QObject::connect(model.get(), &ChatViewModel::isGeneratingChanged, [&] { ++generatingChanges; });
    model->setInputText(QStringLiteral("What is the capital of France?"));
    model->sendMessage();
    model->sendMessage();  // busy: no second turn

    ASSERT_TRUE(model->isGenerating());
    ASSERT_TRUE(model->activeStreamingMessage());
    EXPECT_EQ(model->activeStreamingMessage()->providerType, QStringLiteral("anthropic"));
    EXPECT_EQ(model->activeStreamingMessage()->providerModel, QStringLiteral("claude-test"));
    EXPECT_TRUE(model->activeStreamingMessage()->content.isEmpty());
    EXPECT_TRUE(model->inputText().isEmpty());
    ASSERT_TRUE(model->generationTask());

    settle(model);
    ASSERT_TRUE(runUntil([&] { return thread->title() != QLatin1String("New Chat"); }));
    ASSERT_TRUE(runUntil([&] { return !model->suggestedReplies().isEmpty(); }));

    EXPECT_EQ(generatingChanges, 2);
    EXPECT_FALSE(model->activeStreamingMessage());
    EXPECT_FALSE(model->generationTask());
    const auto messages = sortedMessages();
    ASSERT_EQ(messages.size(), 2u);
    const auto &reply = messages[1];
    EXPECT_EQ(reply->content(), QStringLiteral("Paris is the capital."));
    EXPECT_EQ(reply->providerType(), QStringLiteral("anthropic"));
    EXPECT_EQ(reply->promptTokens(), 12);
    EXPECT_EQ(reply->completionTokens(), 4);
    EXPECT_EQ(reply->totalTokens(), 16);
    EXPECT_EQ(thread->title(), QStringLiteral("Capital of France"));
    EXPECT_EQ(model->suggestedReplies(),
              (QStringList{QStringLiteral("What about Lyon?"), QStringLiteral("Is it old?"),
                           QStringLiteral("Why is Paris big?")}));
    ASSERT_EQ(client->requests.size(), 3u);
    EXPECT_EQ(client->keys.front(), QStringLiteral("sk-ant-test-key-000000000000"));
    EXPECT_EQ(spoken, (std::vector<QString>{QStringLiteral("Paris is the capital.")}));
    EXPECT_EQ(ledger->usage(reply->id()), llm::CacheUsage(30, 10, 0));
    // No facts came back, so the exchange itself was remembered.
    ASSERT_TRUE(runUntil([&] { return !memory->stored.empty(); }));
    EXPECT_EQ(memory->stored[0].category, QStringLiteral("chat"));
    EXPECT_EQ(memory->stored[0].unlessClearedSince, 7);
    EXPECT_TRUE(memory->stored[0].text.startsWith(QStringLiteral("[User]: What is the capital of France?")));

    // Saved, title included: a second context on the same file sees both messages.
    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    auto reopened = store::liveThread(**other, QStringLiteral("T1"));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->messages().size(), 2);
    EXPECT_EQ(reopened->title(), QStringLiteral("Capital of France"));
}

TEST_F(ChatViewModelSend, TheRequestCarriesGuardedContextAndTheCacheSplitOnlyForAnthropic) {
    memory->results = {MemorySearchResult{QStringLiteral("M1"), QString(1000, QLatin1Char('m')), 0.9}};
    thread->setSystemPrompt(QStringLiteral("Be brief."));
    auto model = makeModel();
    model->setAttachedMCPResources({AttachedMCPResource{"Docs", "readme", "Read me first."},
                                    AttachedMCPResource{"Docs", "faq", "Questions."}});
    model->setInputText(QString(500, QLatin1Char('q')));
    model->sendMessage();
    EXPECT_TRUE(model->attachedMCPResources().isEmpty());
    settle(model);

    ASSERT_FALSE(client->requests.empty());
    const auto &request = client->requests.front();
    ASSERT_TRUE(request.systemPrompt);
    EXPECT_TRUE(request.systemPrompt->startsWith(QStringLiteral("Be brief.")));
    EXPECT_TRUE(request.systemPrompt->contains(QStringLiteral("- ") + QString(300, QLatin1Char('m')) + QLatin1Char('\n')))
        << request.systemPrompt->toStdString();
    EXPECT_FALSE(request.systemPrompt->contains(QString(301, QLatin1Char('m'))));
    EXPECT_TRUE(request.systemPrompt->contains(QStringLiteral("source=\"Docs: readme\"")));
    EXPECT_TRUE(request.systemPrompt->contains(QStringLiteral("source=\"Docs: faq\"")));
    EXPECT_TRUE(request.promptCache.has_value()) << "anthropic with caching on (never set) gets the split";
    EXPECT_FALSE(request.tools.has_value()) << "tools unset and no servers: none offered";
    // The first message also starts the related-chats search; the turn's own search is the one
    // kept to this thread.
    const auto own = std::find_if(memory->queries.begin(), memory->queries.end(),
                                  [](const MemorySearchQuery &q) { return q.filterByThreadId.has_value(); });
    ASSERT_NE(own, memory->queries.end());
    const auto &q = *own;
    EXPECT_EQ(q.query, QString(200, QLatin1Char('q')));
    EXPECT_EQ(q.filterByThreadId, QStringLiteral("T1"));
    EXPECT_EQ(q.topK, 3);
    EXPECT_FALSE(q.excludingMemoryOffThreads);

    // Caching off: no split; another provider: never.
    defaults->setValue(QStringLiteral("anthropicPromptCaching"), false);
    model->setInputText(QStringLiteral("again"));
    model->sendMessage();
    settle(model);
    EXPECT_FALSE(client->requests.back().promptCache.has_value());
}

// The same resource attached twice gives two chips; removing one leaves the other.
TEST_F(ChatViewModelSend, RemovingAnAttachedResourceRemovesOnlyThatOne) {
    auto model = makeModel();
    const AttachedMCPResource first{"Docs", "readme", "Read me.", QUuid::createUuid(), "S1", "file:///readme"};
    AttachedMCPResource second = first;
    second.id = QUuid::createUuid();
    const AttachedMCPResource other{"Docs", "faq", "Questions.", QUuid::createUuid(), "S1", "file:///faq"};
    model->appendAttachedMCPResource(first);
    model->appendAttachedMCPResource(second);
    model->appendAttachedMCPResource(other);
    model->removeAttachedMCPResource(second.id);
    EXPECT_EQ(model->attachedMCPResources(), (QList<AttachedMCPResource>{first, other}));
    model->removeAttachedMCPResource(QUuid::createUuid());
    EXPECT_EQ(model->attachedMCPResources().size(), 2);
}

TEST_F(ChatViewModelSend, ToolsAreListedOnlyWhenAskedForAndNeverForTheIncludedProvider) {
    thread->setUseTools(false);
    thread->setEnabledMCPServers(QStringList{QStringLiteral("srv-1")});
    auto model = makeModel();
    model->setInputText(QStringLiteral("use the server"));
    model->sendMessage();
    settle(model);
    ASSERT_EQ(tools->listings.size(), 1u);
    EXPECT_EQ(tools->listings[0].first, QStringList{QStringLiteral("srv-1")});
    EXPECT_FALSE(tools->listings[0].second);
}

// ---- Tool calls during a reply.

class ChatViewModelTools : public ChatVMFixture {
protected:
    void SetUp() override {
        ChatVMFixture::SetUp();
        thread->setUseTools(true);
        tools->offered = {FakeTools::tool(QStringLiteral("get_weather")), FakeTools::tool(QStringLiteral("make_image"))};
    }
};

TEST_F(ChatViewModelTools, TwoCallsAreMarkedRunInOrderAndSentBackForASecondPass) {
    llm::LLMEvent calls;
    calls.extra().toolCalls = std::vector<llm::LLMToolCall>{{"c1", "get_weather", "{\"city\":\"Oslo\"}"},
                                                   {"c2", "make_image", "{}"}};
    client->replies.push_back({{textEvent("Let me check."), calls, stopEvent(10, 2)}});
    client->replies.push_back({{textEvent("It is 21 degrees."), stopEvent(30, 5)}});
    auto model = makeModel();
    model->setInputText(QStringLiteral("Weather in Oslo?"));
    model->sendMessage();
    settle(model);

    EXPECT_EQ(policy->prompt->asked, (std::vector<QString>{"get_weather", "make_image"}));
    ASSERT_EQ(tools->executed.size(), 2u);
    EXPECT_EQ(tools->executed[0], (std::pair<QString, QString>{"get_weather", "{\"city\":\"Oslo\"}"}));
    ASSERT_GE(client->requests.size(), 2u);
    const auto &second = client->requests[1].messages;
    ASSERT_GE(second.size(), 3u);
    const auto &assistant = second[second.size() - 3];
    EXPECT_EQ(assistant.role, QStringLiteral("assistant"));
    EXPECT_EQ(assistant.content, QStringLiteral("Let me check."));
    ASSERT_TRUE(assistant.toolCalls);
    EXPECT_EQ(assistant.toolCalls->size(), 2u);
    EXPECT_EQ(second[second.size() - 2].role, QStringLiteral("tool"));
    EXPECT_EQ(second[second.size() - 2].toolCallId, QStringLiteral("c1"));
    EXPECT_TRUE(second[second.size() - 2].content.contains(QStringLiteral("temperature")));
    EXPECT_EQ(second.back().toolName, QStringLiteral("make_image"));

    const auto reply = sortedMessages().back();
    EXPECT_EQ(reply->content(), QStringLiteral("Let me check.\n\n*[Calling tool: get_weather]*\n\n\n*[Calling tool: "
                                               "make_image]*\n*[Tool result received]*\n\n*[Tool result received]*"
                                               "\n\nIt is 21 degrees."));
    EXPECT_EQ(reply->promptTokens(), 40);
    // The image went back with the call that made it.
    ASSERT_EQ(reply->attachments().size(), 1);
    EXPECT_EQ(reply->attachments().front().mimeType, QStringLiteral("image/png"));
}

TEST_F(ChatViewModelTools, TheFifthPassRunsNoToolsAndSaysWhy) {
    for (int i = 0; i < 6; ++i)
        client->replies.push_back({{toolCallEvent(QStringLiteral("c%1").arg(i), "get_weather", "{}"), stopEvent()}});
    auto model = makeModel();
    model->setInputText(QStringLiteral("loop"));
    model->sendMessage();
    settle(model);
    // Five passes of the reply (the follow-up and title requests come after).
    int replyRequests = 0;
    for (const auto &r : client->requests) replyRequests += r.tools.has_value() ? 1 : 0;
    EXPECT_EQ(replyRequests, 5);
    EXPECT_EQ(tools->executed.size(), 4u);
    EXPECT_TRUE(sortedMessages().back()->content().endsWith(ChatCopy::passLimitNotice()));
}

TEST_F(ChatViewModelTools, AfterAStreamErrorACallWithBrokenArgumentsDoesNotRun) {
    client->replies.push_back({{toolCallEvent("c1", "get_weather", "{\"city\":\"Os")},
                               std::make_exception_ptr(std::runtime_error("connection reset")),
                               false});
    auto model = makeModel();
    model->setInputText(QStringLiteral("weather"));
    model->sendMessage();
    settle(model);
    EXPECT_TRUE(tools->executed.empty());
    EXPECT_TRUE(policy->prompt->asked.empty());
    EXPECT_EQ(sortedMessages().back()->content(), QStringLiteral("\n\n[Error: connection reset]"));
}

TEST_F(ChatViewModelTools, CancellingDuringTheApprovalCountsAsADenialAndRunsNothing) {
    policy->prompt->waitForStop = true;
    client->replies.push_back({{textEvent("Checking."), toolCallEvent("c1", "get_weather", "{}"), stopEvent()}});
    auto model = makeModel();
    model->setInputText(QStringLiteral("weather"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return !policy->prompt->asked.empty(); }));
    model->interruptGeneration();
    EXPECT_FALSE(model->isGenerating());
    spinFor(100ms);
    EXPECT_TRUE(tools->executed.empty());
    EXPECT_EQ(client->requests.size(), 1u) << "no second pass after the cancelled approval";
    const auto saved = sortedMessages().back();
    EXPECT_EQ(saved->content(), QStringLiteral("Checking.\n\n*[Calling tool: get_weather]*\n"));
}

// ---- Sound ends of a turn.

TEST_F(ChatViewModelSend, AnInterruptedTurnThatWakesLaterCannotWriteIntoTheNextOne) {
    client->replies.push_back({{textEvent("first ")}, nullptr, true});
    client->replies.push_back({{textEvent("second ")}, nullptr, true});
    auto model = makeModel();
    model->setInputText(QStringLiteral("one"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    clock->advance(1s);
    client->held[0].send(textEvent("more"));  // refreshes the streaming message
    ASSERT_TRUE(runUntil([&] { return model->streamingContent() == QLatin1String("first more"); }));

    model->interruptGeneration();
    model->setInputText(QStringLiteral("two"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 2; }));
    // The first stream goes on talking after it was superseded.
    clock->advance(1s);
    client->held[0].send(textEvent(" stale"));
    client->held[0].finish();
    spinFor(50ms);
    EXPECT_TRUE(model->isGenerating());
    EXPECT_FALSE(model->streamingContent().contains(QStringLiteral("stale")));
    client->held[1].send(stopEvent());
    settle(model);

    const auto messages = sortedMessages();
    QStringList contents;
    for (const auto &m : messages) contents.append(m->content());
    EXPECT_EQ(contents, (QStringList{"one", "first more", "two", "second "}));
}

TEST_F(ChatViewModelSend, AReplyCutOffByTheConnectionIsSavedAsPartialAndNotRemembered) {
    client->replies.push_back({{textEvent("Half an ans")},
                               std::make_exception_ptr(llm::StreamInterrupted(QStringLiteral("anthropic"))),
                               false});
    auto model = makeModel();
    model->setInputText(QStringLiteral("question"));
    model->sendMessage();
    settle(model);
    const auto reply = sortedMessages().back();
    EXPECT_TRUE(reply->content().startsWith(QStringLiteral("Half an ans")));
    EXPECT_GT(reply->content().size(), QStringLiteral("Half an ans").size()) << "a notice follows the partial text";
    EXPECT_TRUE(memory->stored.empty());
}

TEST_F(ChatViewModelSend, ErrorTextsNeverShowTheKey) {
    const QString key = QStringLiteral("sk-ant-test-key-000000000000");
    client->replies.push_back(
        {{}, std::make_exception_ptr(std::runtime_error(("rejected key " + key).toStdString())), false});
    auto model = makeModel();
    model->setInputText(QStringLiteral("hi"));
    model->sendMessage();
    settle(model);
    const QString content = sortedMessages().back()->content();
    EXPECT_TRUE(content.startsWith(QStringLiteral("\n\n[Error: rejected key "))) << content.toStdString();
    EXPECT_FALSE(content.contains(key));
}

TEST_F(ChatViewModelSend, AnErrorOutsideTheStreamBecomesAnErrorMessage) {
    auto s = services();
    s->clientFactory = [](const QString &, const std::optional<QString> &) { return std::shared_ptr<llm::LLMClient>(); };
    auto model = ChatViewModel::make(thread, s, *context);
    model->setInputText(QStringLiteral("hi"));
    model->sendMessage();
    settle(model);
    const auto reply = sortedMessages().back();
    EXPECT_TRUE(reply->content().startsWith(QStringLiteral("[Error: "))) << reply->content().toStdString();
    EXPECT_EQ(reply->roleRaw(), QStringLiteral("assistant"));
    EXPECT_FALSE(model->isGenerating());
    EXPECT_FALSE(model->generationTask());
}

TEST_F(ChatViewModelSend, TheReplyIsSavedBeforeTheMemoryStepWaits) {
    extraction->hold = true;
    client->replies.push_back({{textEvent(QString(150, QLatin1Char('r'))), stopEvent()}});
    auto model = makeModel();
    model->setInputText(QStringLiteral("remember this"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return extraction->calls > 0; }));
    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    auto reopened = store::liveThread(**other, QStringLiteral("T1"));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->messages().size(), 2) << "the reply is on disk while facts are being extracted";
    extraction->hold = false;
    await(model->quiesce());
}

// ---- Lifecycle.

class ChatViewModelLifecycle : public ChatVMFixture {};

TEST_F(ChatViewModelLifecycle, AThreadNeverStoredIsLiveEverywhere) {
    auto loose = store::ChatThread::make();
    loose->setId(QStringLiteral("LOOSE"));
    auto model = ChatViewModel::make(loose, services(), *context);
    EXPECT_TRUE(model->isThreadLive(*context));
    EXPECT_FALSE(model->workflowOrchestrator());
}

TEST_F(ChatViewModelLifecycle, QuiesceWithoutWorkStillResetsTheRunState) {
    auto model = makeModel();
    await(model->quiesce());
    EXPECT_FALSE(model->isGenerating());
    EXPECT_FALSE(model->isBoosting());
    EXPECT_FALSE(model->activeStreamingMessage());
}

TEST_F(ChatViewModelLifecycle, CancellingLeavesIsGeneratingToTheTaskAndQuiesceWaitsForIt) {
    client->replies.push_back({{textEvent("slow")}, nullptr, true});
    auto model = makeModel();
    model->setInputText(QStringLiteral("hi"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    const auto task = *model->generationTask();
    model->cancelBackgroundWork();
    EXPECT_TRUE(model->isGenerating());
    await(model->quiesce());
    EXPECT_TRUE(task.isDone());
    EXPECT_FALSE(model->generationTask());
    EXPECT_FALSE(model->background().suggestions);
    EXPECT_FALSE(model->isGenerating());
    EXPECT_FALSE(model->activeStreamingMessage());
}

TEST_F(ChatViewModelLifecycle, DeletingTheThreadWhileItStreamsQuiescesFirst) {
    client->replies.push_back({{textEvent("partial")}, nullptr, true});
    auto model = makeModel();
    model->setInputText(QStringLiteral("hi"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    await(ownedWork->cancelAndQuiesce({store::WorkSubject::thread(QStringLiteral("T1"))}));
    EXPECT_FALSE(model->isGenerating());
    EXPECT_FALSE(model->generationTask());
    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    client->held[0].send(stopEvent());
    spinFor(50ms);
    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(store::liveThread(**other, QStringLiteral("T1")));
}

TEST_F(ChatViewModelLifecycle, FinishGenerationCancelsOnlyTheFollowUps) {
    auto model = makeModel();
    model->background().boost = async::spawnOnMain([](std::stop_token s) -> QCoro::Task<void> {
        const std::chrono::milliseconds pause = 10s;
        co_await async::sleepFor(pause, s);
    });
    model->background().suggestions = async::spawnOnMain([](std::stop_token s) -> QCoro::Task<void> {
        const std::chrono::milliseconds pause = 10s;
        co_await async::sleepFor(pause, s);
    });
    model->finishGeneration();
    EXPECT_TRUE(model->background().suggestions->isCancelled());
    EXPECT_FALSE(model->background().boost->isCancelled());
    await(model->quiesce());
}

class FakeWorkflow final : public WorkflowRunning {
public:
    bool isRunning() const override { return running; }
    void startWorkflow(QPointer<store::ModelContext>) override {
        ++starts;
        running = true;
    }
    void cancelWorkflow() override { running = false; }
    QCoro::Task<void> quiesce() override {
        running = false;
        co_return;
    }
    bool running = false;
    int starts = 0;
};

TEST_F(ChatViewModelLifecycle, AWorkflowThreadHandsTheMessageToItsOrchestrator) {
    thread->setModeRaw(QStringLiteral("workflow"));
    auto workflow = std::make_shared<FakeWorkflow>();
    auto s = services();
    s->makeWorkflow = [workflow](const std::shared_ptr<store::ChatThread> &) { return workflow; };
    auto model = ChatViewModel::make(thread, s, *context);
    ASSERT_EQ(model->workflowOrchestrator(), workflow);
    model->setInputText(QStringLiteral("run it"));
    model->sendMessage();
    EXPECT_EQ(thread->messages().size(), 1);
    EXPECT_TRUE(model->isGenerating());
    EXPECT_FALSE(model->activeStreamingMessage());
    EXPECT_EQ(workflow->starts, 1);
    spinFor(20ms);
    EXPECT_TRUE(model->isGenerating());
    workflow->running = false;
    EXPECT_TRUE(runUntil([&] { return !model->isGenerating(); }, 2s));
    EXPECT_TRUE(client->requests.empty());
}

TEST_F(ChatViewModelLifecycle, AWorkflowThreadWithoutOrchestratorStillStopsGenerating) {
    auto model = makeModel();  // made before the mode changed: no orchestrator
    thread->setModeRaw(QStringLiteral("workflow"));
    model->setInputText(QStringLiteral("run it"));
    model->sendMessage();
    EXPECT_EQ(thread->messages().size(), 1);
    EXPECT_TRUE(runUntil([&] { return !model->isGenerating(); }, 2s));
}

TEST_F(ChatViewModelLifecycle, OneLiveViewModelPerThreadObject) {
    ChatViewModelRegistry registry(services(), *context);
    int configured = 0;
    auto configure = [&](ChatViewModel &) { ++configured; };
    auto first = registry.live(thread, configure);
    auto again = registry.live(thread, configure);
    EXPECT_EQ(first, again);
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(&first->services(), registry.services().get()) << "made with the registry's services";

    auto sameId = store::ChatThread::make();
    sameId->setId(thread->id());
    auto other = registry.live(sameId, configure);
    EXPECT_NE(other, first);
    EXPECT_EQ(registry.live(sameId), other);
    EXPECT_NE(ChatViewModelRegistry(services(), *context).live(sameId), other) << "each registry has its own";

    std::weak_ptr<ChatViewModel> weak = first;
    first.reset();
    again.reset();
    EXPECT_TRUE(weak.expired()) << "the registry does not keep a view model alive";
    auto fresh = registry.live(thread, configure);
    EXPECT_EQ(configured, 3);
}

// ---- The included provider.

class FakeIncludedAI final : public IncludedAIServicing {
public:
    QCoro::Task<std::optional<IncludedAIProblem>> preflightProblem(std::stop_token) override {
        ++preflights;
        std::optional<IncludedAIProblem> answer = consented ? std::nullopt
                                                            : std::optional(IncludedAIProblem::consentNeeded);
        co_return answer;
    }
    void grantConsent(const QString &shown) override { consented = shown == required; }
    std::optional<QString> requiredConsentVersion() const override { return required; }
    QString required = QStringLiteral("v1:peer");
    bool consented = false;
    int preflights = 0;
};

TEST_F(ChatViewModelSend, TheIncludedProviderAsksForConsentThenSendsAndTitlesFromTheFirstWords) {
    consent->revokeConsent();  // cloud consent is not needed for it
    thread->setSelectedProviderId(QStringLiteral("pellix_included"));
    auto included = std::make_shared<FakeIncludedAI>();
    auto s = services();
    s->includedAI = [included] { return included; };
    auto model = ChatViewModel::make(thread, s, *context);
    model->setInputText(QStringLiteral("  plan a trip to the lakes this summer please "));
    model->sendMessage();
    EXPECT_FALSE(model->isGenerating()) << "the gate holds the send for its pre-flight check";
    ASSERT_TRUE(runUntil([&] { return model->includedAI().showConsent; }));
    EXPECT_EQ(model->includedAI().problem, IncludedAIProblem::consentNeeded);
    EXPECT_TRUE(thread->messages().isEmpty());
    EXPECT_FALSE(model->inputText().isEmpty());

    model->includedAIConsentAgreed(QStringLiteral("v1:peer"));
    EXPECT_TRUE(included->consented);
    ASSERT_TRUE(runUntil([&] { return thread->messages().size() == 2; }));
    settle(model);
    EXPECT_EQ(included->preflights, 2);
    EXPECT_FALSE(model->includedAI().preflightPassed) << "no pass is left behind";
    EXPECT_EQ(thread->title(), QStringLiteral("plan a trip to the lakes"));
    EXPECT_EQ(client->requests.size(), 1u) << "no follow-up or title request for the included provider";
    EXPECT_FALSE(client->requests[0].tools.has_value());
    EXPECT_FALSE(client->requests[0].promptCache.has_value());
}

TEST_F(ChatViewModelSend, DecliningTheIncludedNoticeDropsTheSendAndSaysWhy) {
    consent->revokeConsent();
    thread->setSelectedProviderId(QStringLiteral("pellix_included"));
    auto included = std::make_shared<FakeIncludedAI>();
    auto s = services();
    s->includedAI = [included] { return included; };
    auto model = ChatViewModel::make(thread, s, *context);
    model->setInputText(QStringLiteral("hello"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return model->includedAI().showConsent; }));

    model->includedAIConsentDeclined();
    EXPECT_FALSE(model->includedAI().showConsent);
    EXPECT_FALSE(model->includedAI().pendingRetry);
    EXPECT_EQ(model->includedAI().problem, IncludedAIProblem::consentNeeded) << "the card says why nothing was sent";
    // Agreeing later (to a notice that is no longer the one needed) sends nothing and records nothing.
    model->includedAIConsentAgreed(QStringLiteral("v1:someone-else"));
    spinFor(100ms);
    EXPECT_FALSE(included->consented);
    EXPECT_TRUE(thread->messages().isEmpty());
    EXPECT_EQ(included->preflights, 1);
}

// ---- Providers.

TEST_F(ChatViewModelSend, TheClientComesFromTheOverrideOrTheFirstMatchingCustomProvider) {
    thread->setSelectedProviderId(QStringLiteral("my-server"));
    for (const auto &[id, url, enabled] :
         std::vector<std::tuple<QString, QString, bool>>{{"my-server", "http://10.0.0.2:8080/v1", false},
                                                         {"my-server", "http://10.0.0.3:8080/v1", true}}) {
        auto p = store::CustomProvider::make();
        p->setId(id);
        p->setBaseURL(url);
        p->setIsEnabled(enabled);
        context->insert(p);
    }
    ASSERT_TRUE(context->save().has_value());
    auto model = makeModel();
    model->loadCustomProviders();
    EXPECT_EQ(model->customProviders().size(), 2);
    (void)model->makeClient();
    ASSERT_EQ(factoryCalls.size(), 1u);
    EXPECT_EQ(factoryCalls[0].first, QStringLiteral("my-server"));
    EXPECT_EQ(factoryCalls[0].second, QString(store::CustomProvider::turnedOffAddress));

    auto special = std::make_shared<FakeClient>();
    model->setClientOverride(special);
    thread->setSelectedProviderId(QStringLiteral("pellix_included"));
    EXPECT_EQ(model->makeClient(), special);
}

}  // namespace
