#include "contextfixture.h"

#include "context/compactionmarker.h"
#include "context/contexterrors.h"
#include "context/contextfitter.h"
#include "context/conversationcompactor.h"
#include "context/threadgenerationsettings.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::context;
using namespace pellix::context::test;
using pellix::test::runUntil;
using pellix::test::spinFor;
using store::MessageRole;

namespace {

const QString earlierSection = QStringLiteral("## Earlier in this conversation");

QStringList roles(const std::vector<llm::LLMMessage> &messages) {
    QStringList out;
    for (const auto &m : messages) out.append(m.role + QLatin1Char(':') + QString::number(m.content.size()));
    return out;
}

// Context fitting as a send meets it: the chat's own client writes the summary, the reply's
// request carries what was fitted.
class SendFitTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        clock->setMs(1772357400LL * 1000);
        thread->setSelectedProviderId(QStringLiteral("openrouter"));
        thread->setSelectedModel(QStringLiteral("m-1"));
        ASSERT_TRUE(context->save().has_value());
        secrets->values[QStringLiteral("openrouter")] = QStringLiteral("sk-test");
        model = makeModel();
        QObject::connect(model.get(), &chat::ChatViewModel::compactionStateChanged,
                         [this] { states.push_back(model->compactionState()); });
    }

    // The planner's worked example: u1 a2 u3 a4 u5 a6 in a 4000-token window; a short message
    // sent after it keeps u3 onwards and summarises u1 and a2.
    void workedExample() {
        thread->setContextWindowOverride(4000);
        const std::vector<std::pair<const char *, int>> shape{{"u1", 2000}, {"a2", 2000}, {"u3", 400},
                                                              {"a4", 800},  {"u5", 200},  {"a6", 1200}};
        qint64 second = 10;
        for (const auto &[id, chars] : shape)
            add(QString::fromUtf8(id), id[0] == 'u' ? MessageRole::user : MessageRole::assistant,
                QString(chars, QLatin1Char(id[0])), second++);
        ASSERT_TRUE(context->save().has_value());
    }

    void scriptSummary(const QString &text) {
        client->replies.push_back({{ScriptedClient::text(text), ScriptedClient::stop()}, nullptr, false});
    }

    QStringList replyRoles() const {
        const auto request = replyRequest();
        return request ? roles(request->messages) : QStringList{QStringLiteral("no reply request")};
    }
    QString replySystemPrompt() const {
        const auto request = replyRequest();
        return request ? request->systemPrompt.value_or(QString()) : QString();
    }

    std::vector<std::shared_ptr<store::ChatMessage>> markers() const {
        std::vector<std::shared_ptr<store::ChatMessage>> out;
        for (const auto &m : thread->allMessages())
            if (m->isCompactionMarker()) out.push_back(m);
        return out;
    }

    std::shared_ptr<chat::ChatViewModel> model;
    std::vector<CompactionState> states;
};

const QStringList tailOfExample{"user:400", "assistant:800", "user:200", "assistant:1200"};
const QStringList next{"user:4"};          // what the tests send: "next", "more", "last"
const QStringList answered{"assistant:2"};  // the default reply, "ok"

}  // namespace

// ---- The parts on their own.

TEST(ContextFitterPart, PlanningWindow) {
    struct Case {
        std::optional<qint64> override;
        qint64 modelDefault;
        qint64 window;
    };
    const std::vector<Case> cases{{200000, 8000, 200000}, {std::nullopt, 200000, 32000}, {std::nullopt, 8000, 8000}};
    auto thread = store::ChatThread::make();
    for (const auto &c : cases) {
        thread->setContextWindowOverride(c.override);
        EXPECT_EQ(ContextFitter::planningContextWindow(*thread, c.modelDefault), c.window);
    }
}

TEST(ContextFitterPart, EstimatedUsageReusesMessageEstimates) {
    auto thread = store::ChatThread::make();
    addMessage(thread, "u1", MessageRole::user, QString(40, QLatin1Char('x')), 1);
    addMessage(thread, "a1", MessageRole::assistant, QString(4, QLatin1Char('x')), 2);
    ContextFitter fitter;
    EXPECT_EQ(fitter.estimatedUsage(*thread), 14 + 5);
    thread->messages()[1]->setContent(QString(8, QLatin1Char('y')));
    EXPECT_EQ(fitter.estimatedUsage(*thread), 14 + 6);
    EXPECT_EQ(fitter.estimates().measurements(), 3) << "only the edited message is measured again";
}

TEST(ThreadGenerationSettingsPart, WritesThroughAndResolvesPerProvider) {
    auto thread = store::ChatThread::make();
    ThreadGenerationSettings settings(thread, {});
    EXPECT_EQ(settings.resolvedParams(QStringLiteral("openai"), QStringLiteral("gpt-4o")), std::nullopt);
    settings.modify([](ChatGenerationSettings &s) {
        s.temperature = 1.5;
        s.topP = 0.9;
    });
    EXPECT_EQ(thread->generationSettingsJSON(), QStringLiteral(R"({"temperature":1.5,"topP":0.9})"));
    EXPECT_EQ(settings.resolvedParams(QStringLiteral("anthropic"), QStringLiteral("claude-3-5-haiku")),
              (llm::GenerationParams{1.0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(settings.resolvedParams(QStringLiteral("lan-box"), QStringLiteral("x")), std::nullopt);
    const ThreadGenerationSettings custom(thread, {QStringLiteral("lan-box"), QStringLiteral("anthropic")});
    EXPECT_EQ(custom.resolvedParams(QStringLiteral("lan-box"), QStringLiteral("x")),
              (llm::GenerationParams{1.5, 0.9, std::nullopt, std::nullopt}));
    EXPECT_EQ(custom.resolvedParams(QStringLiteral("anthropic"), QStringLiteral("claude-3-5-haiku")),
              (llm::GenerationParams{1.5, 0.9, std::nullopt, std::nullopt}));
    // Only an effort stored, and a model that takes none: nothing at all is sent.
    settings.setSettings(ChatGenerationSettings{std::nullopt, std::nullopt, std::nullopt, llm::ReasoningEffort::low});
    EXPECT_EQ(settings.resolvedParams(QStringLiteral("openai"), QStringLiteral("gpt-4o")), std::nullopt);
    thread->setSelectedProviderId(std::nullopt);
    thread->setSelectedModel(QStringLiteral("o3"));
    EXPECT_TRUE(settings.capabilities().reasoningEffort);
    settings.setSettings({});
    EXPECT_EQ(thread->generationSettingsJSON(), std::nullopt);
}

// ---- Through the send.

TEST_F(SendFitTest, AThreadThatFitsSendsEverythingAfterTheNewestMarker) {
    add("u0", MessageRole::user, "old", 1);
    auto m = add("m1", MessageRole::system, "Earlier summary.", 2);
    m->setCompactionJSON(QStringLiteral("{}"));
    add("u1", MessageRole::user, "hello", 3);
    add("a1", MessageRole::assistant, "hi there", 4);
    ASSERT_TRUE(context->save().has_value());
    model->setCompactionNotice(QStringLiteral("stale"));
    send(model, "next");
    EXPECT_EQ(model->compactionNotice(), std::nullopt);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(replyRoles(), (QStringList{"user:5", "assistant:8"} + next));
    EXPECT_TRUE(replySystemPrompt().contains(earlierSection));
    EXPECT_TRUE(replySystemPrompt().contains(QStringLiteral("Earlier summary.")));
    EXPECT_TRUE(summaryRequests().empty());
}

TEST_F(SendFitTest, FirstCompactionWritesAMarker) {
    workedExample();
    client->replies.push_back({{ScriptedClient::text("The user "), ScriptedClient::text("wants tea."),
                                ScriptedClient::stop()},
                               nullptr, false});
    send(model, "next");

    const auto summaries = summaryRequests();
    ASSERT_EQ(summaries.size(), size_t(1));
    EXPECT_TRUE(isSummaryRequest(client->requests[0])) << "the summary comes before the reply";
    EXPECT_EQ(client->keys[0], QStringLiteral("sk-test"));
    const auto &request = summaries[0];
    EXPECT_EQ(request.model, QStringLiteral("m-1"));
    EXPECT_TRUE(request.stream);
    EXPECT_EQ(request.generation, std::nullopt);
    EXPECT_EQ(request.tools, std::nullopt);
    ASSERT_EQ(request.messages.size(), size_t(1));
    EXPECT_EQ(request.messages[0].role, QStringLiteral("user"));
    EXPECT_TRUE(request.messages[0].content.startsWith(QStringLiteral("Conversation to summarise:\n")));

    EXPECT_EQ(replyRoles(), tailOfExample + next);
    EXPECT_TRUE(replySystemPrompt().contains(QStringLiteral("The user wants tea.")));
    EXPECT_EQ(model->compactionNotice(), std::nullopt);
    ASSERT_EQ(states.size(), size_t(2));
    EXPECT_EQ(states[0], CompactionState::running("openrouter", "m-1", 2));
    EXPECT_EQ(model->compactionState(), CompactionState::idle());

    const auto found = markers();
    ASSERT_EQ(found.size(), size_t(1));
    const auto &marker = found[0];
    EXPECT_EQ(marker->roleRaw(), QStringLiteral("system"));
    EXPECT_EQ(marker->content(), QStringLiteral("The user wants tea."));
    EXPECT_EQ(store::toMicroseconds(marker->createdAt()), store::toMicroseconds(at(11)) + 1000);
    EXPECT_FALSE(marker->providerType());
    EXPECT_FALSE(marker->variantSetId());
    const auto record = CompactionMarker::decode(marker->compactionJSON());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->coveredCount, 2);
    EXPECT_EQ(record->coveredThroughId, QStringLiteral("a2"));
    EXPECT_EQ(record->providerId, QStringLiteral("openrouter"));
    EXPECT_EQ(record->model, QStringLiteral("m-1"));
    EXPECT_TRUE(marker->compactionJSON()->contains(QStringLiteral("\"createdAt\":\"2026-03-01T09:30:00Z\"")));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(thread->messages().contains(marker));
    {
        auto other = container->makeContext();
        ASSERT_TRUE(other.has_value());
        auto stored = store::liveThread(**other, QStringLiteral("T1"));
        ASSERT_TRUE(stored);
        const auto all = stored->allMessages();
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto &m) { return m->isCompactionMarker(); }), 1);
        EXPECT_EQ(all.size(), thread->allMessages().size());
    }

    // A later send plans from the marker: the tail fits now.
    client->requests.clear();
    send(model, "more");
    EXPECT_TRUE(summaryRequests().empty());
    EXPECT_EQ(replyRoles(), tailOfExample + next + answered + next);
    EXPECT_TRUE(replySystemPrompt().contains(QStringLiteral("The user wants tea.")));
}

TEST_F(SendFitTest, MessagesWrittenBesideTheMarkersTimeAreStillSent) {
    workedExample();
    scriptSummary("The user wants tea.");
    send(model, "next");
    ASSERT_EQ(markers().size(), size_t(1));
    // The marker sits 1 ms after a2; these two sort before it, and neither is in its summary.
    const auto sameMs = add("late", MessageRole::user, "late", 11);
    sameMs->setCreatedAt(at(11) + std::chrono::microseconds(400));
    const auto tie = add("0", MessageRole::user, "tied", 11);
    tie->setCreatedAt(markers()[0]->createdAt());
    ASSERT_TRUE(context->save().has_value());

    client->requests.clear();
    send(model, "more");
    EXPECT_TRUE(summaryRequests().empty()) << "no second compaction";
    EXPECT_EQ(replyRoles(), (QStringList{"user:4", "user:4"} + tailOfExample + next + answered + next));
    EXPECT_TRUE(replySystemPrompt().contains(QStringLiteral("The user wants tea.")));
}

TEST_F(SendFitTest, SecondCompactionFoldsInTheFirst) {
    workedExample();
    scriptSummary("First summary.");
    send(model, "next");
    qint64 second = 100;
    for (const char *id : {"u7", "a8", "u9", "a10"})
        add(QString::fromUtf8(id), id[0] == 'u' ? MessageRole::user : MessageRole::assistant,
            QString(1200, QLatin1Char('z')), second++);
    ASSERT_TRUE(context->save().has_value());
    client->requests.clear();
    scriptSummary("Second summary.");
    send(model, "more");
    const auto summaries = summaryRequests();
    ASSERT_EQ(summaries.size(), size_t(1));
    const QString prompt = summaries[0].messages[0].content;
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Summary so far (written earlier from this same conversation):\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("First summary.")));
    EXPECT_FALSE(prompt.contains(QString(2000, QLatin1Char('u'))));  // u1 was folded in before
    const auto found = markers();
    ASSERT_EQ(found.size(), size_t(2));
    const auto record = CompactionMarker::decode(found[1]->compactionJSON());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->coveredThroughId, QStringLiteral("a8"));
    EXPECT_TRUE(replySystemPrompt().contains(QStringLiteral("Second summary.")));
    EXPECT_FALSE(replySystemPrompt().contains(QStringLiteral("First summary.")));
    EXPECT_EQ(replyRoles(), (QStringList{"user:1200", "assistant:1200"} + next + answered + next));
}

TEST_F(SendFitTest, FailuresShowANoticeWriteNoMarkerAndSendTheTail) {
    auto failureText = ScriptedClient::text(QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F **Ollama error**: model not found"));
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
        {"a cancellation nobody asked for", {{}, std::make_exception_ptr(CancellationError()), false},
         "The task was cancelled."},
    };
    workedExample();
    QStringList sentBefore;  // each failed send still gets its reply, and the next one carries both
    size_t summaries = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        client->requests.clear();
        client->replies.push_back(c.reply);
        send(model, "next");
        summaries += summaryRequests().size();
        EXPECT_EQ(model->compactionNotice(), ContextFitter::compactionFailedNotice(c.description));
        EXPECT_TRUE(markers().empty());
        EXPECT_FALSE(replySystemPrompt().contains(earlierSection));
        EXPECT_EQ(replyRoles(), tailOfExample + sentBefore + next);
        EXPECT_EQ(model->compactionState(), CompactionState::idle());
        sentBefore += next + answered;
    }
    // Each failed send tries again.
    EXPECT_EQ(summaries, cases.size());
}

// Stopped while the summary streams: the reply is interrupted, or the chat closed.
TEST_F(SendFitTest, StoppedWhileTheSummaryStreamsSendsAndWritesNothing) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "chat closed" : "reply interrupted");
        freshThread(close ? QStringLiteral("T-closed") : QStringLiteral("T-interrupted"));
        thread->setTitle(QStringLiteral("Tea"));
        thread->setSelectedProviderId(QStringLiteral("openrouter"));
        model = makeModel();
        states.clear();
        QObject::connect(model.get(), &chat::ChatViewModel::compactionStateChanged,
                         [this] { states.push_back(model->compactionState()); });
        workedExample();
        client->requests.clear();
        client->held.clear();
        client->replies.push_back({{}, nullptr, true});
        model->setInputText(QStringLiteral("next"));
        model->sendMessage();
        ASSERT_TRUE(runUntil([&] { return !client->held.empty(); }));
        EXPECT_TRUE(model->compactionState().isRunning());
        std::weak_ptr<chat::ChatViewModel> weak = model;
        if (close) {
            model.reset();
            EXPECT_TRUE(weak.expired());
        } else {
            model->interruptGeneration();
        }
        client->held.back().send(ScriptedClient::text("partial"));
        client->held.back().finish();
        spinFor(std::chrono::milliseconds(50));
        EXPECT_EQ(replyRequest(), std::nullopt);
        EXPECT_TRUE(markers().empty());
        EXPECT_EQ(thread->allMessages().size(), 7) << "the six and the question";
        if (!close) {
            EXPECT_EQ(model->compactionNotice(), std::nullopt);
            EXPECT_EQ(model->compactionState(), CompactionState::idle());
            EXPECT_FALSE(model->isGenerating());
        }
    }
}

TEST_F(SendFitTest, ThreadDeletedWhileTheSummaryStreams) {
    workedExample();
    client->replies.push_back({{}, nullptr, true});
    model->setInputText(QStringLiteral("next"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return !client->held.empty(); }));
    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    client->held.back().send(ScriptedClient::text("summary"));
    client->held.back().send(ScriptedClient::stop());
    settle(model);
    EXPECT_EQ(replyRequest(), std::nullopt);
    EXPECT_EQ(model->compactionState(), CompactionState::idle());
    EXPECT_TRUE(markers().empty());
}

TEST_F(SendFitTest, UnfixableThreadWarnsAndStillSends) {
    thread->setContextWindowOverride(4000);
    send(model, QString(20000, QLatin1Char('x')));
    EXPECT_EQ(model->compactionNotice(), ContextFitter::unfixableNotice);
    EXPECT_EQ(replyRoles(), (QStringList{"user:20000"}));
    EXPECT_TRUE(summaryRequests().empty());
    EXPECT_EQ(model->compactionState(), CompactionState::idle());
    EXPECT_TRUE(states.empty());
}

TEST_F(SendFitTest, ChunkSizeFollowsTheRawInputBudget) {
    struct Case {
        qint64 window;
        size_t calls;
    };
    // 12 messages of 1004 tokens, the last one sent. 16000: raw budget 10000, chunks of 5000
    // (four messages each), eight summarised. 6000: raw budget 3000, chunks of 2000 (one
    // message each), eleven summarised.
    const std::vector<Case> cases{{16000, 2}, {6000, 11}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window);
        freshThread(QStringLiteral("T-") + QString::number(c.window));
        thread->setTitle(QStringLiteral("Tea"));
        thread->setSelectedProviderId(QStringLiteral("openrouter"));
        thread->setContextWindowOverride(c.window);
        for (int i = 0; i < 11; ++i)
            addMessage(thread, QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')),
                       i % 2 ? MessageRole::assistant : MessageRole::user, QString(4000, QLatin1Char('q')), i);
        ASSERT_TRUE(context->save().has_value());
        client->requests.clear();
        auto chat = makeModel();
        send(chat, QString(4000, QLatin1Char('q')));
        EXPECT_EQ(summaryRequests().size(), c.calls);
        EXPECT_EQ(chat->compactionNotice(), std::nullopt);
        EXPECT_TRUE(replyRequest());
    }
}
