/*
 * Tests how the view model fits a thread into a model's context window before a send. When the
 * thread is too long, fitToContext asks the model to summarise the older messages, stores the
 * summary as a marker message and returns the remaining tail with the summary beside it. FitTest
 * supplies a thread of known sizes, a fixed clock and a view model with a scripted client; fit()
 * runs one pass to its end. Other tests cover the planning window, the generation settings and the
 * usage estimate that the same view model provides.
 */
#include "contextfixture.h"

#include "context/compactionmarker.h"
#include "context/conversationcompactor.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::context;
using namespace pellix::context::test;
using store::MessageRole;

namespace {

class FitTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        // The clock takes milliseconds. This instant is 2026-03-01T09:30:00Z, which the marker's
        // record is checked against later.
        clock = std::make_shared<platform::TestClock>(1772357400LL * 1000);
        // Comes after the base SetUp and the clock because it is built from both.
        vm = std::make_unique<FakeViewModel>(thread, clock);
        vm->secrets->values[QStringLiteral("openrouter")] = QStringLiteral("sk-test");
    }

    // The planner's worked example: u1 a2 u3 a4 u5 a6 in a 4000-token window.
    void workedExample() {
        thread->setContextWindowOverride(4000);
        // The numbers are lengths in characters. An estimate is a quarter of the length plus 4, so
        // u1 and a2 take 504 each, and the last four take 104, 204, 54 and 304, which is 666
        // together.
        const std::vector<std::pair<const char *, int>> shape{{"u1", 2000}, {"a2", 2000}, {"u3", 400},
                                                              {"a4", 800},  {"u5", 200},  {"a6", 1200}};
        // u1 is stamped 10 and a2 11. The check of the marker's time depends on this.
        qint64 second = 10;
        // The first letter of the id picks the role and also fills the text, so a prompt can be
        // searched for a long run of "u" to see whether u1 is in it.
        for (const auto &[id, chars] : shape)
            add(QString::fromUtf8(id), id[0] == 'u' ? MessageRole::user : MessageRole::assistant,
                QString(chars, QLatin1Char(id[0])), second++);
        ASSERT_TRUE(context->save().has_value());
    }

    // The default token has no stop source behind it, so a plain fit() cannot be cancelled.
    ChatViewModelBase::FitResult fit(std::stop_token stop = {}) {
        auto task = vm->fitToContext(fallback, QStringLiteral("openrouter"), QStringLiteral("m-1"), context.get(), stop);
        return pellix::test::await(std::move(task));
    }

    // Sums up each message as role and length, for example "user:400", which is enough to tell the
    // messages of the worked example apart.
    static QStringList roles(const std::vector<llm::LLMMessage> &messages) {
        QStringList out;
        for (const auto &m : messages) out.append(m.role + QLatin1Char(':') + QString::number(m.content.size()));
        return out;
    }

    // Read from allMessages(); the test with two compactions expects the older marker first.
    std::vector<std::shared_ptr<store::ChatMessage>> markers() const {
        std::vector<std::shared_ptr<store::ChatMessage>> out;
        for (const auto &m : thread->allMessages())
            if (m->isCompactionMarker()) out.push_back(m);
        return out;
    }

    // Returned unchanged when the pass is cancelled or the thread goes away. Its "user:8" matches
    // nothing in the worked example, so the two outcomes cannot be confused.
    const std::vector<llm::LLMMessage> fallback{{QStringLiteral("user"), QStringLiteral("fallback"), {}, {}, {}, {}}};
    std::shared_ptr<platform::TestClock> clock;
    std::unique_ptr<FakeViewModel> vm;
};

// u3 to a6, what is left once u1 and a2 are summarised.
const QStringList tailOfExample{"user:400", "assistant:800", "user:200", "assistant:1200"};

}  // namespace

TEST_F(FitTest, PlanningWindow) {
    struct Case {
        std::optional<qint64> override;
        qint64 modelDefault;
        qint64 window;
    };
    // An override is taken as it is, even at 200000. Without one the model's own window counts,
    // but no more than 32000 of it.
    const std::vector<Case> cases{{200000, 8000, 200000}, {std::nullopt, 200000, 32000}, {std::nullopt, 8000, 8000}};
    for (const auto &c : cases) {
        thread->setContextWindowOverride(c.override);
        vm->defaultWindow = c.modelDefault;
        EXPECT_EQ(vm->planningContextWindow(), c.window);
    }
}

TEST_F(FitTest, GenerationSettingsThroughTheViewModel) {
    EXPECT_EQ(vm->resolvedGenerationParams(QStringLiteral("openai"), QStringLiteral("gpt-4o")), std::nullopt);
    vm->modifyGenerationSettings([](ChatGenerationSettings &s) {
        s.temperature = 1.5;
        s.topP = 0.9;
    });
    EXPECT_EQ(thread->generationSettingsJSON(), QStringLiteral(R"({"temperature":1.5,"topP":0.9})"));
    // Settings are stored as chosen and adapted only when resolved: for this model 1.5 is lowered
    // to 1.0 and topP is left out.
    EXPECT_EQ(vm->resolvedGenerationParams(QStringLiteral("anthropic"), QStringLiteral("claude-3-5-haiku")),
              (llm::GenerationParams{1.0, std::nullopt, std::nullopt, std::nullopt}));
    // A provider id that is neither known nor listed as custom gets no settings at all, although
    // some are stored.
    EXPECT_EQ(vm->resolvedGenerationParams(QStringLiteral("lan-box"), QStringLiteral("x")), std::nullopt);
    // Custom ids get the stored values unchanged. Listing "anthropic" here shows that the custom
    // list is looked at before the limits for the known provider.
    vm->customIds = {QStringLiteral("lan-box"), QStringLiteral("anthropic")};
    EXPECT_EQ(vm->resolvedGenerationParams(QStringLiteral("lan-box"), QStringLiteral("x")),
              (llm::GenerationParams{1.5, 0.9, std::nullopt, std::nullopt}));
    EXPECT_EQ(vm->resolvedGenerationParams(QStringLiteral("anthropic"), QStringLiteral("claude-3-5-haiku")),
              (llm::GenerationParams{1.5, 0.9, std::nullopt, std::nullopt}));
    // Only an effort stored, and a model that takes none: nothing at all is sent.
    vm->setGenerationSettings(ChatGenerationSettings{std::nullopt, std::nullopt, std::nullopt, llm::ReasoningEffort::low});
    EXPECT_EQ(vm->resolvedGenerationParams(QStringLiteral("openai"), QStringLiteral("gpt-4o")), std::nullopt);
    // With no provider selected, the capabilities have to come from the model name alone.
    thread->setSelectedProviderId(std::nullopt);
    thread->setSelectedModel(QStringLiteral("o3"));
    EXPECT_TRUE(vm->generationCapabilities().reasoningEffort);
    // Empty settings remove the stored JSON instead of leaving an empty object behind.
    vm->setGenerationSettings({});
    EXPECT_EQ(thread->generationSettingsJSON(), std::nullopt);
}

TEST_F(FitTest, FittingThreadSendsEverythingAfterTheNewestMarker) {
    add("u0", MessageRole::user, "old", 1);
    auto m = add("m1", MessageRole::system, "Earlier summary.", 2);
    // The presence of compaction JSON is what makes this a marker; even a record with no fields is
    // enough for its text to serve as the summary.
    m->setCompactionJSON(QStringLiteral("{}"));
    add("u1", MessageRole::user, "hello", 3);
    add("a1", MessageRole::assistant, "hi there", 4);
    // A notice left by an earlier send must be gone after a pass that has nothing to report.
    vm->notice = QStringLiteral("stale");
    const auto result = fit();
    EXPECT_EQ(vm->notice, std::nullopt);
    EXPECT_TRUE(vm->stateHistory.empty());
    // u0 lies before the marker and is left out. The marker is not sent as a message either; its
    // text comes back as the summary.
    EXPECT_EQ(roles(result.messages), (QStringList{"user:5", "assistant:8"}));
    EXPECT_EQ(result.summary, QStringLiteral("Earlier summary."));
    EXPECT_TRUE(vm->client->requests.empty());
}

TEST_F(FitTest, FirstCompactionWritesAMarker) {
    workedExample();
    // Two chunks, to show that the summary is joined from the whole stream.
    vm->client->replies.push_back({{ScriptedClient::text("The user "), ScriptedClient::text("wants tea."),
                                    ScriptedClient::stop()},
                                   nullptr, false});
    const auto result = fit();

    ASSERT_EQ(vm->client->requests.size(), size_t(1));
    const auto &request = vm->client->requests[0];
    EXPECT_EQ(vm->client->keys[0], QStringLiteral("sk-test"));
    EXPECT_EQ(request.model, QStringLiteral("m-1"));
    EXPECT_TRUE(request.stream);
    // The summary request carries neither the chat's generation settings nor its tools.
    EXPECT_EQ(request.generation, std::nullopt);
    EXPECT_EQ(request.tools, std::nullopt);
    ASSERT_EQ(request.messages.size(), size_t(1));
    EXPECT_EQ(request.messages[0].role, QStringLiteral("user"));
    EXPECT_TRUE(request.messages[0].content.startsWith(QStringLiteral("Conversation to summarise:\n")));
    EXPECT_TRUE(request.systemPrompt->startsWith(ConversationCompactor::instructions));

    EXPECT_EQ(roles(result.messages), tailOfExample);
    EXPECT_EQ(result.summary, QStringLiteral("The user wants tea."));
    EXPECT_EQ(vm->notice, std::nullopt);
    ASSERT_EQ(vm->stateHistory.size(), size_t(2));
    // The 2 is the number of messages being summarised, u1 and a2, the same as coveredCount in the
    // record below.
    EXPECT_EQ(vm->stateHistory[0], CompactionState::running("openrouter", "m-1", 2));
    EXPECT_EQ(vm->state, CompactionState::idle());

    const auto found = markers();
    ASSERT_EQ(found.size(), size_t(1));
    const auto &marker = found[0];
    EXPECT_EQ(marker->roleRaw(), QStringLiteral("system"));
    EXPECT_EQ(marker->content(), QStringLiteral("The user wants tea."));
    // The marker is dated 1 ms after a2, the last message it covers, and not by the clock. That
    // places it before u3, which is stamped 12.
    EXPECT_EQ(store::toMicroseconds(marker->createdAt()), store::toMicroseconds(at(11)) + 1000);
    EXPECT_FALSE(marker->providerType());
    EXPECT_FALSE(marker->variantSetId());
    const auto record = CompactionMarker::decode(marker->compactionJSON());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->coveredCount, 2);
    EXPECT_EQ(record->coveredThroughId, QStringLiteral("a2"));
    EXPECT_EQ(record->providerId, QStringLiteral("openrouter"));
    EXPECT_EQ(record->model, QStringLiteral("m-1"));
    // The record keeps the real time of the compaction, since the message's own time only sets its
    // place in the thread.
    EXPECT_TRUE(marker->compactionJSON()->contains(QStringLiteral("\"createdAt\":\"2026-03-01T09:30:00Z\"")));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(thread->messages().contains(marker));
    {
        // A second context reads what was saved, not the objects held in memory by the first.
        auto other = container->makeContext();
        ASSERT_TRUE(other.has_value());
        auto stored = store::liveThread(**other, QStringLiteral("T1"));
        ASSERT_TRUE(stored);
        const auto all = stored->allMessages();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto &m) { return m->isCompactionMarker(); }), 1);
        // The six original messages and the marker: summarised messages stay stored and are only
        // left out of what is sent.
        EXPECT_EQ(all.size(), 7);
    }

    // A later send plans from the marker: the tail fits now.
    const auto again = fit();
    // Still one request, so the second pass used the stored summary.
    EXPECT_EQ(vm->client->requests.size(), size_t(1));
    EXPECT_EQ(roles(again.messages), tailOfExample);
    EXPECT_EQ(again.summary, QStringLiteral("The user wants tea."));
}

TEST_F(FitTest, MessagesWrittenBesideTheMarkersTimeAreStillSent) {
    workedExample();
    vm->client->replies.push_back({{ScriptedClient::text("The user wants tea."), ScriptedClient::stop()}, nullptr, false});
    fit();
    ASSERT_EQ(markers().size(), size_t(1));
    // The marker sits 1 ms after a2; these two sort before it, and neither is in its summary.
    const auto sameMs = add("late", MessageRole::user, "late", 11);
    // 400 microseconds after a2, and so before the marker, which comes at 1000.
    sameMs->setCreatedAt(at(11) + std::chrono::microseconds(400));
    const auto tie = add("0", MessageRole::user, "tied", 11);
    tie->setCreatedAt(markers()[0]->createdAt());
    ASSERT_TRUE(context->save().has_value());

    const auto result = fit();
    EXPECT_EQ(vm->client->requests.size(), size_t(1)) << "no second compaction";
    // Both late messages come ahead of the tail. A cut at the marker's own place would lose them
    // without a trace, as the summary does not hold them either.
    EXPECT_EQ(roles(result.messages), (QStringList{"user:4", "user:4"} + tailOfExample));
    EXPECT_EQ(result.summary, QStringLiteral("The user wants tea."));
}

TEST_F(FitTest, SecondCompactionFoldsInTheFirst) {
    workedExample();
    vm->client->replies.push_back({{ScriptedClient::text("First summary."), ScriptedClient::stop()}, nullptr, false});
    fit();
    // Later than everything in the worked example, so the new messages follow its tail.
    qint64 second = 100;
    for (const char *id : {"u7", "a8", "u9", "a10"})
        add(QString::fromUtf8(id), id[0] == 'u' ? MessageRole::user : MessageRole::assistant,
            QString(1200, QLatin1Char('z')), second++);
    vm->client->replies.push_back({{ScriptedClient::text("Second summary."), ScriptedClient::stop()}, nullptr, false});
    const auto result = fit();
    ASSERT_EQ(vm->client->requests.size(), size_t(2));
    const QString prompt = vm->client->requests[1].messages[0].content;
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Summary so far (written earlier from this same conversation):\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("First summary.")));
    EXPECT_FALSE(prompt.contains(QString(2000, QLatin1Char('u'))));  // u1 was folded in before
    const auto found = markers();
    // The older marker stays in the thread; the newest one is the one that counts.
    ASSERT_EQ(found.size(), size_t(2));
    const auto record = CompactionMarker::decode(found[1]->compactionJSON());
    ASSERT_TRUE(record);
    // u3 to a8 were folded in together with the first summary, which leaves u9 and a10 to be sent
    // in full.
    EXPECT_EQ(record->coveredThroughId, QStringLiteral("a8"));
    EXPECT_EQ(result.summary, QStringLiteral("Second summary."));
    EXPECT_EQ(roles(result.messages), (QStringList{"user:1200", "assistant:1200"}));
}

TEST_F(FitTest, FailuresShowANoticeAndWriteNoMarker) {
    auto failureText = ScriptedClient::text(QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F **Ollama error**: model not found"));
    // The stream ends normally, so only this flag tells the error text from a real summary.
    // Without the check, the error would be stored as the conversation's summary.
    failureText.isFailureNotice = true;
    struct Case {
        const char *name;
        ScriptedClient::Reply reply;
        QString description;
    };
    const std::vector<Case> cases{
        {"stream error", {{}, std::make_exception_ptr(std::runtime_error("Error: 500 boom")), false}, "Error: 500 boom"},
        {"failure written as reply text", {{failureText, ScriptedClient::stop()}, nullptr, false},
         QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F **Ollama error**: model not found")},
        {"empty summary", {{ScriptedClient::text(" \n"), ScriptedClient::stop()}, nullptr, false},
         "The model returned an empty summary."},
    };
    // The cases share one thread, and the messages are added once so that their ids are not
    // repeated.
    bool first = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (first) workedExample();
        first = false;
        vm->client->replies.push_back(c.reply);
        const auto result = fit();
        EXPECT_EQ(vm->notice, ChatViewModelBase::compactionFailedNotice(c.description));
        EXPECT_TRUE(markers().empty());
        // No summary is returned, yet the tail is still the shortened one: the send goes ahead
        // without u1 and a2.
        EXPECT_EQ(result.summary, std::nullopt);
        EXPECT_EQ(roles(result.messages), tailOfExample);
        EXPECT_EQ(vm->state, CompactionState::idle());
    }
    // Each failed send tries again.
    EXPECT_EQ(vm->client->requests.size(), cases.size());
}

TEST_F(FitTest, CancelledWhileTheSummaryStreams) {
    workedExample();
    vm->client->replies.push_back({{}, nullptr, true});
    std::stop_source stop;
    // The task is started but not awaited. It runs until it has to wait for the stream, so the
    // request is already held when the next line looks for it.
    auto task = vm->fitToContext(fallback, "openrouter", "m-1", context.get(), stop.get_token());
    ASSERT_FALSE(vm->client->held.empty());
    EXPECT_TRUE(vm->state.isRunning());
    // The stop comes before the text and the normal end of the stream, so a partial summary that
    // looks complete must still be thrown away.
    stop.request_stop();
    vm->client->held.back().send(ScriptedClient::text("partial"));
    vm->client->held.back().finish();
    const auto result = pellix::test::await(std::move(task));
    EXPECT_EQ(roles(result.messages), roles(fallback));
    EXPECT_EQ(result.summary, std::nullopt);
    EXPECT_EQ(vm->notice, std::nullopt);
    // The state has to return to idle on this path too, or the view model would go on reporting a
    // compaction as running.
    EXPECT_EQ(vm->state, CompactionState::idle());
    EXPECT_TRUE(markers().empty());
}

TEST_F(FitTest, ThreadDeletedWhileTheSummaryStreams) {
    workedExample();
    vm->client->replies.push_back({{}, nullptr, true});
    auto task = vm->fitToContext(fallback, "openrouter", "m-1", context.get(), {});
    // The thread is removed while the task is suspended, so after the stream ends the task must
    // find out that there is nothing left to write a marker to.
    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    vm->client->held.back().send(ScriptedClient::text("summary"));
    vm->client->held.back().send(ScriptedClient::stop());
    const auto result = pellix::test::await(std::move(task));
    EXPECT_EQ(roles(result.messages), roles(fallback));
    EXPECT_EQ(result.summary, std::nullopt);
    EXPECT_EQ(vm->state, CompactionState::idle());
    EXPECT_TRUE(markers().empty());
}

TEST_F(FitTest, UnfixableThreadWarnsAndStillSends) {
    thread->setContextWindowOverride(4000);
    // About 5004 tokens in one message, more than the whole window, with nothing older to
    // summarise.
    add("u1", MessageRole::user, QString(20000, QLatin1Char('x')), 1);
    const auto result = fit();
    EXPECT_EQ(vm->notice, ChatViewModelBase::unfixableNotice);
    // The message goes out uncut; the notice is the only sign that it may not fit.
    EXPECT_EQ(roles(result.messages), (QStringList{"user:20000"}));
    EXPECT_TRUE(vm->client->requests.empty());
    EXPECT_EQ(vm->state, CompactionState::idle());
}

TEST_F(FitTest, ChunkSizeFollowsTheRawInputBudget) {
    struct Case {
        qint64 window;
        size_t calls;
    };
    // 12 messages of 1004 tokens. 16000: raw budget 10000, chunks of 5000 (four messages each), eight
    // summarised. 6000: raw budget 3000, chunks of 2000 (one message each), ten summarised.
    const std::vector<Case> cases{{16000, 2}, {6000, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window);
        // Each window gets its own thread and its own view model, so neither messages nor request
        // counts carry over between the cases.
        auto t = store::ChatThread::make();
        t->setId(QStringLiteral("T-") + QString::number(c.window));
        t->setContextWindowOverride(c.window);
        for (int i = 0; i < 12; ++i)
            addMessage(t, QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')),
                       i % 2 ? MessageRole::assistant : MessageRole::user, QString(4000, QLatin1Char('q')), i);
        FakeViewModel model(t, clock);
        pellix::test::await(model.fitToContext({}, "openrouter", "m-1", context.get(), {}));
        EXPECT_EQ(model.client->requests.size(), c.calls);
        // No notice means that every chunk was summarised and no call failed.
        EXPECT_EQ(model.notice, std::nullopt);
    }
}

TEST_F(FitTest, EstimatedUsageReusesMessageEstimates) {
    add("u1", MessageRole::user, QString(40, QLatin1Char('x')), 1);
    add("a1", MessageRole::assistant, QString(4, QLatin1Char('x')), 2);
    // A quarter of the length plus 4 for each message: 40 characters give 14 and 4 give 5.
    EXPECT_EQ(vm->estimatedUsage(), 14 + 5);
    // An estimate kept from the first call must not outlive the text it was made for: 8 characters
    // give 6, while the 14 of the unchanged message stands.
    thread->messages()[1]->setContent(QString(8, QLatin1Char('y')));
    EXPECT_EQ(vm->estimatedUsage(), 14 + 6);
}
