// The paid callers' fixture: a loopback provider that bills $1.25 an answer (as OpenAI,
// Anthropic, OpenRouter and Gemini), a root that reaches it, each caller started and its
// outcome read, and the month's spend read against what the provider billed.
#pragma once

#include "approottest.h"

#include "Pellix_Mac/intentactions/intentactionform.h"
#include "agents/quickaskservice.h"
#include "support/qtprinters.h"
#include "budget/backgroundaipolicy.h"
#include "chat/generationturn.h"
#include "discussion/groupchatorchestrator.h"
#include "mcp/websearchmcp.h"
#include "memory/memoryextractionservice.h"
#include "research/researchsources.h"
#include "studio/modelcomparisonviewmodel.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
const QString openai = QStringLiteral("openai");
const QString gpt4o = QStringLiteral("gpt-4o");
const QString anthropic = QStringLiteral("anthropic");
const QString sonnet = QStringLiteral("claude-sonnet-5");
const QString anthropicKey = QStringLiteral("sk-ant-test-key");
const QString gemini = QStringLiteral("gemini");
const QString gemini25 = QStringLiteral("gemini-2.5-flash");
const QString openRouter = QStringLiteral("openrouter");
const QString openRouterModel = QStringLiteral("openai/gpt-4o");
constexpr double answerUSD = 1.25;
// A question the provider answers with a calculator call whenever tools are offered.
constexpr const char *useTheCalculator = "Use the calculator.";
constexpr const char *unattendedToolOffer = "You may use a tool by replying with ONLY a JSON object";

// How the provider ends the next answers it is asked for.
enum class Shape {
    whole,     // the whole answer, its usage at the end
    held,      // its usage and "Forty" sent, then nothing more until the client goes
    heldBare,  // only its usage sent, then nothing more until the client goes
    cut,       // its usage and "Forty" sent, then the connection closed mid-answer
    slow,      // the whole answer, held back a second and a half
};

// A provider that bills every answer $1.25, whatever model was asked, streamed or not, a little
// late so requests overlap; it keeps the sum of what it billed, which is what it reported. It
// answers as OpenAI ("/v1/chat/completions"), as Anthropic ("/v1/messages", reporting the
// prompt at message_start as Anthropic does, and one output token there), as OpenRouter
// ("/api/v1/chat/completions", the counts on its last chunk only) and as Gemini
// (":streamGenerateContent", the reply's running totals on every chunk).
class BillingProvider {
public:
    BillingProvider() {
        server.setHandler([this](const test::ReceivedRequest &r) { return answer(r); });
    }
    double billed() const {
        std::lock_guard lock(m_mutex);
        return m_billed;
    }
    int answers() const {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }
    // Requests that asked for a summary of a chat's earlier messages.
    int summaries() const {
        std::lock_guard lock(m_mutex);
        return m_summaries;
    }
    // Requests that offered tools and asked for the calculator (in the request's tools or in a
    // run's text): each is answered with a call of it.
    int toolPasses() const {
        std::lock_guard lock(m_mutex);
        return m_toolPasses;
    }
    // The next model requests are answered in these shapes, in order; then whole.
    void shapeNext(std::initializer_list<Shape> shapes) {
        std::lock_guard lock(m_mutex);
        m_shapes.insert(m_shapes.end(), shapes);
    }
    test::ScriptedServer server;

private:
    // The prompt tokens that cost $1.25 at the model's published price.
    static qint64 billedPrompt(const QString &providerId, const QString &model) {
        const double perMillion = budget::UsageCostEstimator::estimateCost(providerId, model, 1'000'000, 0, {},
                                                                           budget::EmptyPriceBook::instance());
        return qint64(std::llround(answerUSD / perMillion * 1e6));
    }

    // The shape of this answer, and what it reports billed.
    Shape bill(const QString &providerId, const QString &model, qint64 prompt, const QByteArray &body) {
        std::lock_guard lock(m_mutex);
        Shape shape = Shape::whole;
        if (!m_shapes.empty()) {
            shape = m_shapes.front();
            m_shapes.pop_front();
        }
        // A whole answer reports three output tokens (OpenAI's none); a part of one a single one.
        const qint64 completion = completionOf(providerId, shape);
        m_billed += budget::UsageCostEstimator::estimateCost(providerId, model, prompt, completion, {},
                                                             budget::EmptyPriceBook::instance());
        ++m_answers;
        if (body.contains("You compress a chat history")) ++m_summaries;
        if ((body.contains("\"tools\"") || body.contains(unattendedToolOffer)) && body.contains(useTheCalculator)) ++m_toolPasses;
        return shape;
    }

    static qint64 completionOf(const QString &providerId, Shape shape) {
        const bool part = shape == Shape::held || shape == Shape::heldBare || shape == Shape::cut;
        return part ? 1 : providerId == openai ? 0 : 3;
    }

    // OpenRouter's stream: the text, the finish reason, then its usage accounting on the last
    // chunk (a choice with an empty delta); a part of an answer is cut or held after that chunk.
    static test::Reply openRouterStream(Shape shape, qint64 prompt) {
        const auto chunk = [](const nlohmann::json &delta, const nlohmann::json &finish) {
            return nlohmann::json{{"id", "gen-1"}, {"provider", "OpenAI"}, {"model", "openai/gpt-4o"},
                                  {"object", "chat.completion.chunk"},
                                  {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
        };
        const auto line = [](const nlohmann::json &j) { return "data: " + QByteArray::fromStdString(j.dump()) + "\n\n"; };
        const qint64 completion = completionOf(QStringLiteral("openrouter"), shape);
        nlohmann::json last = chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
        last["usage"] = {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion},
                         {"cost", answerUSD}, {"is_byok", false}, {"prompt_tokens_details", {{"cached_tokens", 0}}},
                         {"completion_tokens_details", {{"reasoning_tokens", 0}}}};
        QByteArray events = ": OPENROUTER PROCESSING\n\n";
        if (shape != Shape::heldBare)
            events += line(chunk({{"role", "assistant"}, {"content", shape == Shape::whole || shape == Shape::slow ? "Forty-two." : "Forty"}},
                                 nullptr));
        events += line(chunk({{"role", "assistant"}, {"content", ""}}, "stop")) + line(last);
        if (shape == Shape::whole || shape == Shape::slow)
            return test::Reply::text(200, events + "data: [DONE]\n\n", {{"Content-Type", "text/event-stream"}});
        return unfinished(shape, events);
    }

    // Gemini's stream: every chunk carries the reply's counts so far.
    static test::Reply geminiStream(Shape shape, qint64 prompt) {
        const auto chunk = [prompt](const char *text, qint64 completion, bool finished) {
            nlohmann::json candidate = {{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}, {"index", 0}};
            if (finished) candidate["finishReason"] = "STOP";
            const nlohmann::json j = {{"candidates", {candidate}},
                                      {"usageMetadata", {{"promptTokenCount", prompt}, {"candidatesTokenCount", completion},
                                                         {"totalTokenCount", prompt + completion},
                                                         {"promptTokensDetails", {{{"modality", "TEXT"}, {"tokenCount", prompt}}}}}},
                                      {"modelVersion", "gemini-2.5-flash"}, {"responseId", "r1"}};
            return "data: " + QByteArray::fromStdString(j.dump()) + "\r\n\r\n";
        };
        if (shape == Shape::whole || shape == Shape::slow)
            return test::Reply::text(200, chunk("Forty", 1, false) + chunk("-two.", 2, false) + chunk("", 3, true),
                                     {{"Content-Type", "text/event-stream"}});
        return unfinished(shape, shape == Shape::heldBare ? chunk("", 1, false) : chunk("Forty", 1, false) + chunk("", 1, false));
    }

    // A pass that asks for the calculator and reports the prompt billed.
    static test::Reply toolCall(qint64 prompt) {
        const nlohmann::json call = {
            {"choices",
             {{{"index", 0},
               {"delta",
                {{"tool_calls",
                  {{{"index", 0}, {"id", "call_1"}, {"type", "function"},
                    {"function", {{"name", "mcp_calculator"}, {"arguments", R"({"expression":"6*7"})"}}}}}}}}}}}};
        const nlohmann::json end = {{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "tool_calls"}}}},
                                    {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", 0}, {"total_tokens", prompt}}}};
        return test::Reply::text(200,
                                 "data: " + QByteArray::fromStdString(call.dump()) + "\n\ndata: " +
                                     QByteArray::fromStdString(end.dump()) + "\n\ndata: [DONE]\n\n",
                                 {{"Content-Type", "text/event-stream"}});
    }

    // The reply held back on its connection (the handler answers one request at a time).
    static test::Reply late(const test::Reply &reply) {
        test::Reply held;
        held.pause(1500ms);
        for (const auto &step : reply.steps()) held.raw(step.bytes);
        return held;
    }
    static test::Reply whole(bool anthropic, bool stream, const QString &model, qint64 prompt,
                             const std::string &content = "Forty-two.") {
        if (!anthropic) return billedOpenAIAnswer(stream, model.toStdString(), prompt, content);
        return test::Reply::text(200, anthropicStart(prompt) + anthropicText() + anthropicEnd(),
                                 {{"Content-Type", "text/event-stream"}});
    }
    static QByteArray anthropicStart(qint64 prompt) {
        return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":"
               "\"message\",\"role\":\"assistant\",\"content\":[],\"usage\":{\"input_tokens\":" +
               QByteArray::number(prompt) + ",\"output_tokens\":1}}}\n\n";
    }
    static QByteArray anthropicText() {
        return "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
               "{\"type\":\"text\",\"text\":\"\"}}\n\n"
               "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
               "{\"type\":\"text_delta\",\"text\":\"Forty\"}}\n\n";
    }
    static QByteArray anthropicEnd() {
        return "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
               "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
               "\"usage\":{\"output_tokens\":3}}\n\n"
               "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    }

    static test::Reply unfinished(Shape shape, const QByteArray &events) {
        auto reply = test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        reply.chunk(events);
        if (shape == Shape::cut) reply.pause(50ms).close();
        else reply.silence();
        return reply;
    }

    test::Reply answer(const test::ReceivedRequest &r) {
        const bool anthropic = r.target.endsWith("/v1/messages");
        const bool asGemini = r.target.startsWith("/v1beta/models/") && r.target.contains(":streamGenerateContent");
        const bool asOpenRouter = r.target == "/api/v1/chat/completions";
        if (!anthropic && !asGemini && !r.target.endsWith("/chat/completions")) return test::Reply::text(404, "{}");
        std::this_thread::sleep_for(120ms);
        const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        const QString model = asGemini ? QString::fromUtf8(r.target.mid(15, r.target.indexOf(':') - 15))
                                       : QString::fromStdString(body.value("model", std::string()));
        const bool stream = body.value("stream", false);
        const QString providerId = anthropic      ? QStringLiteral("anthropic")
                                   : asGemini     ? QStringLiteral("gemini")
                                   : asOpenRouter ? QStringLiteral("openrouter")
                                                  : openai;
        const qint64 prompt = billedPrompt(providerId, model);
        const Shape shape = bill(providerId, model, prompt, r.body);
        if (asOpenRouter) return shape == Shape::slow ? late(openRouterStream(shape, prompt)) : openRouterStream(shape, prompt);
        if (asGemini) return shape == Shape::slow ? late(geminiStream(shape, prompt)) : geminiStream(shape, prompt);
        // A held pass of a tool-calling reply reports its usage and words, then waits.
        if (!anthropic && body.contains("tools") && r.body.contains(useTheCalculator) && shape != Shape::held)
            return shape == Shape::slow ? late(toolCall(prompt)) : toolCall(prompt);
        // A run with nobody present asks for its tools in its reply's text.
        if (r.body.contains(unattendedToolOffer) && r.body.contains(useTheCalculator)) {
            const auto asking = whole(anthropic, stream, model, prompt, R"({"tool": "mcp_calculator", "arguments": {"expression": "19*3"}})");
            return shape == Shape::slow ? late(asking) : asking;
        }
        if (shape == Shape::slow) return late(whole(anthropic, stream, model, prompt));
        if (shape == Shape::whole) return whole(anthropic, stream, model, prompt);
        if (!anthropic) {
            // A server that reports usage on every chunk, as vLLM's continuous usage does.
            const nlohmann::json usage = {{"prompt_tokens", prompt}, {"completion_tokens", 1}, {"total_tokens", prompt + 1}};
            const nlohmann::json chunk =
                shape == Shape::heldBare
                    ? nlohmann::json{{"choices", nlohmann::json::array()}, {"usage", usage}}
                    : nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", "Forty"}}}}}}, {"usage", usage}};
            return unfinished(shape, "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n");
        }
        return unfinished(shape, shape == Shape::heldBare ? anthropicStart(prompt) : anthropicStart(prompt) + anthropicText());
    }

    mutable std::mutex m_mutex;
    double m_billed = 0;
    int m_answers = 0;
    int m_summaries = 0;
    int m_toolPasses = 0;
    std::deque<Shape> m_shapes;
};

QCoro::Task<void> readToEnd(async::AsyncStream<QString> stream, std::shared_ptr<QString> said) {
    try {
        while (true) {
            auto next = stream.next();
            const auto piece = co_await std::move(next);
            if (!piece) break;
            *said += *piece;
        }
    } catch (...) {
    }
}

// What a caller's answer ends with: its text, or the text it failed with.
QCoro::Task<QString> outcome(QCoro::Task<QString> task) {
    QString text;
    std::exception_ptr failure;
    try {
        text = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const budget::BudgetGate::BudgetExceededError &e) {
            text = QStringLiteral("refused: ") + e.reason();
        } catch (const memory::MemoryLLMFailure &e) {
            text = QStringLiteral("failed: ") + e.description();
        } catch (const std::exception &e) {
            text = QStringLiteral("failed: ") + QString::fromUtf8(e.what());
        }
    }
    co_return text;
}

// Reads an answer until its first text (then lets it go, as a reader that stops reading) or to
// its end, whichever comes first; whether text came.
QCoro::Task<bool> readAnswer(async::AsyncStream<llm::LLMEvent> events, bool dropAtText) {
    bool text = false;
    try {
        while (true) {
            auto next = events.next();
            const auto event = co_await std::move(next);
            if (!event) break;
            if (event->tokenDelta.isEmpty()) continue;
            text = true;
            if (dropAtText) break;
        }
    } catch (...) {
        // a cut answer ends with its error
    }
    co_return text;
}

// How an answer of a row ends: answered in a chat, stopped there by the user once the provider
// has begun, or cut by the network under it; let go by the reader of the client Work, research
// and meetings use, or cut under that reader.
enum class End { chatAnswers, chatStops, chatReadsCut, readerLeaves, readerReadsCut };

struct AnswerRow {
    const char *name;
    QString providerId;
    QString model;
    Shape shape;
    End end;
};

}  // namespace

class AppRootPaidCallers : public AppRootTest {
protected:
    void SetUp() override {
        defaults->setValue(budget::BackgroundAIPolicy::allowCloudKey, true);
        useOpenAIAt(provider.server);
        defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), provider.server.url(QStringLiteral("/")).chopped(1));
        defaults->setValue(QStringLiteral("providers.endpoint.gemini"), provider.server.url(QStringLiteral("/")).chopped(1));
        defaults->setValue(QStringLiteral("providers.endpoint.openrouter"), provider.server.url(QStringLiteral("/api/v1")));
        const auto keys = platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>());
        for (const QString &id : {anthropic, gemini, openRouter}) ASSERT_TRUE(keys->saveKey(keyOf(id), id));
        const QString base = pages.url("/").chopped(1);
        pages.setHandler([base](const test::ReceivedRequest &r) {
            if (r.target.startsWith("/html/"))
                return test::Reply::text(200, ("<div class=\"result results_links\"><h2 class=\"result__title\"><a class=\"result__url\" href=\"" +
                                               base + "/otters\">Otters</a></h2><a class=\"result__snippet\" href=\"#\">Snippet</a></div>").toUtf8());
            if (r.target == "/otters")
                return test::Reply::text(200, "<p>Sea otters hold hands while they sleep.</p>", {{"Content-Type", "text/html"}});
            return test::Reply::text(404, "");
        });
        readyToSend();
        spend = std::make_unique<budget::StoreMonthSpend>(root->context().container(), nullptr, budget::EmptyPriceBook::instance());

        discussionThread = chatWith(openai, gpt4o);
        auto said = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QStringLiteral("Ship in May."),
                                             store::currentDate(), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Ada"));
        said->setThread(discussionThread);
        root->context().insert(said);
        agent = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Writer"), QString(), openai, gpt4o, true,
                                          QStringList{}, QStringLiteral("pencil"), QStringLiteral("#FF9500"), std::nullopt);
        agent->setSystemPrompt(QStringLiteral("Be brief."));
        root->context().insert(agent);
        standing = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Numbers"), QStringLiteral("Work out 19*3."),
                                              openai, gpt4o, true, store::StandingAgentFrequency::daily, 9, std::nullopt,
                                              std::nullopt, store::currentDate(), std::nullopt, QStringLiteral("function"),
                                              QStringLiteral("#FF9500"));
        root->context().insert(standing);
        notes = store::KnowledgeBase::make(text::makeUUIDString(), QStringLiteral("Notes"), store::currentDate(),
                                           QStringLiteral("local"), 0, 0);
        root->context().insert(notes);
        ASSERT_TRUE(root->context().save().has_value());
        ASSERT_GT(test::await(root->knowledge()->importText(QStringLiteral("Otters hold hands while they sleep in the kelp."),
                                                            QStringLiteral("otters.md"), notes->id(), &root->context())),
                  0);
        ASSERT_TRUE(folder.isValid());
        project = root->workRuntime()->createProject(QStringLiteral("Notes"), {folder.path()}).id;
        web.transport = std::make_shared<network::CurlTransport>();
        web.allowed = [](const mcp::IPAddress &a) { return a == mcp::IPAddress{mcp::IPAddress::Kind::v4, {127, 0, 0, 1}}; };
        web.searchEngine = QUrl(pages.url("/"));
    }

    const budget::PaidRequestLane &lane() const { return root->budgetGate()->paidLane(); }
    void setBudget(double usd) { defaults->setValue(QStringLiteral("monthlyBudgetUSD"), usd); }
    QString usualRefusal() const { return root->budgetGate()->blockNotice(openai, false).value_or(budget::BudgetGate::Notice{}).display; }
    QString chatRefusal() const { return root->budgetGate()->blockNotice(openai, true).value_or(budget::BudgetGate::Notice{}).display; }

    // Waits until nothing is in flight or waiting and the provider has been quiet a while.
    void settle() {
        int seen = -1;
        ASSERT_TRUE(test::runUntil(
            [&] {
                if (lane().inFlight() || lane().waiting()) return false;
                const int now = provider.answers();
                if (now != seen) {
                    seen = now;
                    test::spinFor(400ms);
                    return false;
                }
                return true;
            },
            60s));
    }

    // ---- Each caller, started; the *Outcome calls wait for it and give what it ended with.

    // A Work run: planned, begun, and finished or failed.
    QString workRun() {
        auto *runtime = root->workRuntime().get();
        runtime->setSelectedProjectId(project);
        const auto made = root->workModels()->make(*agent, &root->context());
        runtime->startRun(QStringLiteral("Tidy the notes"), made.providerId, made.modelName, made.model);
        const QString id = runtime->selectedRunId().value_or(QString());
        const auto state = [&] { return runtime->run(id) ? runtime->run(id)->state : work::WorkRunState::failed; };
        EXPECT_TRUE(test::runUntil([&] { return state() != work::WorkRunState::planning; }, 60s));
        if (state() == work::WorkRunState::planReady) {
            runtime->beginRun(id);
            EXPECT_TRUE(test::runUntil(
                [&] { return state() == work::WorkRunState::completed || state() == work::WorkRunState::failed; }, 60s));
        }
        const auto run = runtime->run(id);
        if (!run) return QStringLiteral("no run");
        return run->state == work::WorkRunState::completed ? QStringLiteral("completed") : run->error.value_or(QStringLiteral("failed"));
    }

    void startResearch(research::ResearchReport::Mode mode) {
        research::ResearchCoordinator::RunRequest run;
        run.question = QStringLiteral("How do otters sleep?");
        run.depth = research::ResearchReport::Depth::quick;
        run.providerId = openai;
        run.model = gpt4o;
        run.mode = mode;
        if (mode == research::ResearchReport::Mode::local) run.knowledgeBaseIds = {notes->id()};
        else run.sourceProvider = std::make_shared<research::WebResearchSourceProvider>(web);
        reportsBefore = root->research()->reports().size();
        root->research()->run(run);
    }
    // The report's error, "report" when it has none; the coordinator's refusal when it made none.
    QString researchOutcome() {
        auto *research = root->research();
        EXPECT_TRUE(test::runUntil([&] { return !research->isRunning(); }, 60s));
        test::await(research->waitUntilIdle());
        if (research->reports().size() == reportsBefore) return research->lastError().value_or(QStringLiteral("nothing"));
        const auto &report = research->reports().front();
        return report.error.value_or(QStringLiteral("report"));
    }

    QCoro::Task<void> startMeeting() {
        meetings::MeetingRecord record;
        record.id = text::makeUUIDString();
        record.title = QStringLiteral("Release sync");
        record.createdAt = QDateTime::currentDateTimeUtc();
        record.duration = 60;
        record.segments.push_back({QStringLiteral("s1"), QStringLiteral("We ship on Friday."), 0, 3, 0, true});
        meetingId = record.id;
        root->meetingsCoordinator()->save(record);
        return root->meetingsCoordinator()->summarise(record.id, openai, gpt4o);
    }
    QString meetingOutcome(QCoro::Task<void> task) {
        test::await(std::move(task));
        const auto *c = root->meetingsCoordinator();
        if (const auto error = c->lastError(meetingId)) return *error;
        return c->meeting(meetingId) && c->meeting(meetingId)->summary ? QStringLiteral("summary") : QStringLiteral("nothing");
    }

    std::unique_ptr<studio::ModelComparisonViewModel> startComparison() {
        auto thread = chatWith(openai, gpt4o);
        auto vm = root->makeModelComparison(thread);
        vm->setProvider1(openai);
        vm->setModel1(gpt4o);
        vm->setProvider2(openai);
        vm->setModel2(QStringLiteral("gpt-4o-mini"));
        vm->setInputText(QStringLiteral("Say hello."));
        vm->sendMessage(&root->context());
        return vm;
    }
    // Both sides' texts, after the judge was asked when both answered.
    QStringList comparisonOutcome(studio::ModelComparisonViewModel &vm) {
        EXPECT_TRUE(test::runUntil([&] { return !vm.isGenerating(); }, 60s));
        if (!vm.response1Text().isEmpty() && !vm.response2Text().isEmpty() && vm.response1Text() == QStringLiteral("Forty-two.")) {
            vm.judge();
            EXPECT_TRUE(test::runUntil([&] { return !vm.isJudging(); }, 60s));
        }
        return {vm.response1Text(), vm.response2Text()};
    }

    // A new chat's reply, with its title and follow-up questions asked after it.
    std::shared_ptr<chat::ChatViewModel> startChat() {
        auto thread = chatWith(openai, gpt4o);
        thread->setTitle(QStringLiteral("New Chat"));
        auto chat = root->chats().live(thread);
        chats.push_back(chat);
        chat->setInputText(QStringLiteral("What is six times seven?"));
        chat->sendMessage();
        return chat;
    }
    // "answered", or the chat's own budget notice.
    QString chatOutcome(chat::ChatViewModel &chat) {
        EXPECT_TRUE(test::runUntil([&] { return !chat.isGenerating(); }, 60s));
        if (const auto &block = chat.budgetBlockMessage()) return *block;
        return QStringLiteral("answered");
    }

    QCoro::Task<std::vector<chat::ExtractedFact>> backgroundExtraction() {
        return root->memory().extraction->extractFacts(QStringLiteral("Remember my dog's name."),
                                                       QStringLiteral("Your dog is called Rex; ") + QString(120, u'x'), openai, {});
    }
    QCoro::Task<QString> explicitDigest() {
        return root->memory().extraction->generateUserDigest(
            {QStringLiteral("Likes tea."), QStringLiteral("Has a dog."), QStringLiteral("Lives in Leeds.")}, std::nullopt);
    }

    // A reply in a chat of the provider's that needs no title.
    std::shared_ptr<chat::ChatViewModel> sendIn(const QString &providerId, const QString &model,
                                                const QString &text = QStringLiteral("What is six times seven?")) {
        auto thread = chatWith(providerId, model);
        auto chat = root->chats().live(thread);
        chats.push_back(chat);
        chat->setInputText(text);
        chat->sendMessage();
        return chat;
    }

    // A chat past its context length: two old messages of about 2250 tokens each, which a
    // window of 8000 summarises one request each, before the reply to a short question.
    std::shared_ptr<chat::ChatViewModel> sendInLongChat() {
        auto thread = chatWith(openai, gpt4o);
        thread->setContextWindowOverride(8000);
        const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-30);
        for (int i = 0; i < 2; ++i) {
            auto m = store::ChatMessage::make(text::makeUUIDString(), i == 0 ? store::MessageRole::user : store::MessageRole::assistant,
                                              QString(9000, QChar(u'a' + i)), store::fromQDateTime(at.addSecs(i)));
            m->setThread(thread);
            root->context().insert(m);
        }
        EXPECT_TRUE(root->context().save().has_value());
        auto chat = root->chats().live(thread);
        chats.push_back(chat);
        chat->setInputText(QStringLiteral("What next?"));
        chat->sendMessage();
        return chat;
    }

    // A reply in a chat with tools on, which the provider answers with a calculator call every
    // pass, up to the turn's last.
    std::shared_ptr<chat::ChatViewModel> sendInToolChat() {
        auto thread = chatWith(openai, gpt4o);
        thread->setUseTools(true);
        EXPECT_TRUE(root->context().save().has_value());
        auto chat = root->chats().live(thread);
        chats.push_back(chat);
        chat->setInputText(QStringLiteral("What is six times seven? ") + QString::fromLatin1(useTheCalculator));
        chat->sendMessage();
        return chat;
    }

    // A discussion of two agents with tools on, about a question the provider answers with a
    // calculator call every response, up to the turn's last.
    std::shared_ptr<discussion::GroupChatOrchestrator> startToolDiscussion() {
        auto thread = chatWith(openai, gpt4o);
        thread->setTitle(QStringLiteral("Numbers"));
        auto second = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Checker"), QString(), openai, gpt4o,
                                                true, QStringList{}, QStringLiteral("pencil"), QStringLiteral("#34C759"),
                                                std::nullopt);
        root->context().insert(second);
        EXPECT_TRUE(root->context().save().has_value());
        auto live = discussion::GroupChatOrchestrator::make(thread, {agent, second}, openai, gpt4o, 2, 0, {},
                                                            root->groupChatServices());
        live->enableAutoSummary = false;
        live->startDiscussion(root->context(), QStringLiteral("What is six times seven? ") + QString::fromLatin1(useTheCalculator));
        // The user is up first and lets the agents begin.
        EXPECT_TRUE(test::runUntil([&] { return live->isWaitingForUser(); }));
        live->skipUserTurn();
        return live;
    }
    // "ended", or the notice it paused with.
    QString discussionOutcome(discussion::GroupChatOrchestrator &live) {
        EXPECT_TRUE(test::runUntil([&] { return !live.isRunning() || live.isPaused(); }, 60s));
        if (!live.isPaused()) return QStringLiteral("ended");
        const auto messages = live.thread()->allMessages();
        return messages.isEmpty() ? QString() : messages.back()->content();
    }

    // A standing agent whose goal the provider answers with a calculator request every call.
    std::shared_ptr<store::StandingAgent> toolStandingAgent() {
        auto made = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Sums"),
                                               QStringLiteral("Work out 19*3. ") + QString::fromLatin1(useTheCalculator), openai,
                                               gpt4o, true, store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                               store::currentDate(), std::nullopt, QStringLiteral("function"),
                                               QStringLiteral("#FF9500"));
        root->context().insert(made);
        EXPECT_TRUE(root->context().save().has_value());
        return made;
    }

    // The month counts what was billed since mark() and passes the cap by one request at most.
    void expectCappedFigures(double roomUSD) {
        const Figures f = sinceMark();
        EXPECT_NEAR(f.counted, f.billed, 1e-6) << "counted $" << f.counted << " of $" << f.billed << " billed";
        EXPECT_LT(f.billed - answerUSD, roomUSD) << "$" << f.billed << " billed under $" << roomUSD << " of room, "
                                                 << provider.answers() << " answers in all";
    }

    // One answer counted since launch: the lane knows what an answer costs here.
    void teachTheLane() {
        EXPECT_EQ(chatOutcome(*sendIn(openai, gpt4o)), QStringLiteral("answered"));
        settle();
    }
    using Sent = std::vector<std::shared_ptr<chat::ChatViewModel>>;
    // The chats send() sends under a cap roomUSD above the spend, checked as expectCappedRow does.
    void cappedRow(double roomUSD, const std::function<Sent()> &send) {
        settle();
        setBudget(spend->spendSince(0) + roomUSD);
        mark();
        expectCappedRow(send(), roomUSD);
    }

    // One row of chats sent together under roomUSD above the spend: the month counts what was
    // billed, passes the cap by one request at most, and a chat refused at the cap says so only
    // once the month has reached it, in the words the month's spend gives.
    void expectCappedRow(const std::vector<std::shared_ptr<chat::ChatViewModel>> &sent, double roomUSD) {
        std::vector<QString> outcomes;
        for (const auto &chat : sent) outcomes.push_back(chatOutcome(*chat));
        settle();
        expectCappedFigures(roomUSD);
        const Figures f = sinceMark();
        for (size_t i = 0; i < outcomes.size(); ++i) {
            if (outcomes[i] == QStringLiteral("answered")) continue;
            EXPECT_EQ(outcomes[i].toStdString(), chatRefusal().toStdString()) << "chat " << i;
            EXPECT_GE(f.counted, roomUSD - 1e-9) << "chat " << i << " refused with $" << roomUSD - f.counted << " of room left";
        }
    }

    // What the chat shows: its streaming reply and its thread's last message.
    static std::string said(chat::ChatViewModel &chat) {
        const auto messages = chat.thread()->allMessages();
        return ("streaming: " + chat.streamingContent() + " | last: " +
                (messages.isEmpty() ? QString() : messages.back()->content()).left(300))
            .toStdString();
    }

    // The figures of one row: what the provider billed and what the month counted since mark().
    struct Figures {
        double billed = 0;
        double counted = 0;
    };
    void mark() {
        billedAtMark = provider.billed();
        countedAtMark = spend->spendSince(0);
    }
    Figures sinceMark() const { return {provider.billed() - billedAtMark, spend->spendSince(0) - countedAtMark}; }

    // The month's spend is what the provider billed, and passes the cap by one answer at most.
    void expectSpendIsBilled(double capUSD) {
        const double spent = spend->spendSince(0);
        EXPECT_NEAR(spent, provider.billed(), 1e-6) << provider.answers() << " answers billed";
        EXPECT_LT(provider.billed() - answerUSD, capUSD) << "more than one answer past the cap";
        EXPECT_EQ(lane().inFlight(), 0);
        EXPECT_EQ(lane().waiting(), 0);
    }

    // One answer of the provider's in this shape, ending so: the month counts what it billed.
    void expectAnswerCounted(const QString &providerId, const QString &model, Shape shape, End end) {
        mark();
        const int answered = provider.answers();
        provider.shapeNext({shape});
        if (end == End::chatAnswers || end == End::chatStops || end == End::chatReadsCut) {
            auto chat = sendIn(providerId, model);
            if (end == End::chatStops) {
                ASSERT_TRUE(test::runUntil([&] { return provider.answers() > answered; }));
                test::spinFor(400ms);  // what was sent is read
                chat->interruptGeneration();
            }
            EXPECT_TRUE(test::runUntil([&] { return !chat->isGenerating(); }, 60s));
            const auto kept = chat->thread()->allMessages();
            if (shape != Shape::heldBare) {
                EXPECT_TRUE(kept.back()->content().startsWith(end == End::chatAnswers ? QStringLiteral("Forty-two.")
                                                                                       : QStringLiteral("Forty")))
                    << said(*chat);
            }
        } else {
            auto client = root->clientFactory()->make(providerId);
            llm::LLMRequest request;
            request.model = model;
            request.stream = true;
            request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), QStringLiteral("Hi"), {}, {}, {}, {}});
            EXPECT_TRUE(test::await(readAnswer(client->stream(request, keyOf(providerId)), end == End::readerLeaves)));
        }
        expectAnAnswerCountedSinceMark();
    }
    // Each row's answer, one after another; the month counts what was billed for each.
    void expectEachAnswerCounted(std::initializer_list<AnswerRow> rows) {
        for (const AnswerRow &row : rows) {
            SCOPED_TRACE(row.name);
            expectAnswerCounted(row.providerId, row.model, row.shape, row.end);
        }
        expectSpendIsBilled(std::numeric_limits<double>::infinity());
    }
    // Once all is quiet: an answer or more was billed since mark(), and the month counted it all.
    void expectAnAnswerCountedSinceMark() {
        settle();
        const Figures f = sinceMark();
        EXPECT_GT(f.billed, answerUSD - 1e-6);
        EXPECT_NEAR(f.counted, f.billed, 1e-6) << "counted $" << f.counted << " of $" << f.billed << " billed";
    }
    static QString keyOf(const QString &providerId) {
        if (providerId == anthropic) return anthropicKey;
        if (providerId == gemini) return QStringLiteral("gemini-test-key");
        if (providerId == openRouter) return QStringLiteral("sk-or-test-key");
        return QStringLiteral("sk-test-key");
    }

    BillingProvider provider;
    test::ScriptedServer pages;
    mcp::WebSearchMCP::Options web;
    std::unique_ptr<budget::StoreMonthSpend> spend;
    std::shared_ptr<store::ChatThread> discussionThread;
    std::shared_ptr<store::AgentProfile> agent;
    std::shared_ptr<store::StandingAgent> standing;
    std::shared_ptr<store::KnowledgeBase> notes;
    std::vector<std::shared_ptr<chat::ChatViewModel>> chats;
    QTemporaryDir folder;
    QString project;
    QString meetingId;
    qsizetype reportsBefore = 0;
    double billedAtMark = 0;
    double countedAtMark = 0;
};
