// Every part of the application that asks a paid model, through the root, against a provider
// that bills $1.25 an answer: Work runs, research over files and the web, a meeting summary,
// memory extraction, a model comparison and its judge, voice's answers, chat replies with their
// titles and follow-up questions, and the callers that already took turns (discussion reports,
// quick answers, spoken replies, a standing agent). Run one after another and all at once, the
// month's spend is what the provider billed and passes the cap by one answer at most; once the
// cap is reached each caller says so in its own words and nothing more is sent.
#include "approottest.h"

#include "agents/quickaskservice.h"
#include "support/qtprinters.h"
#include "budget/backgroundaipolicy.h"
#include "mcp/websearchmcp.h"
#include "memory/memoryextractionservice.h"
#include "research/researchsources.h"
#include "studio/modelcomparisonviewmodel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
const QString openai = QStringLiteral("openai");
const QString gpt4o = QStringLiteral("gpt-4o");
constexpr double answerUSD = 1.25;

// A provider that bills every answer $1.25, whatever model was asked, streamed or not, a little
// late so requests overlap; it keeps the sum of what it billed.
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
    test::ScriptedServer server;

private:
    test::Reply answer(const test::ReceivedRequest &r) {
        if (!r.target.endsWith("/chat/completions")) return test::Reply::text(404, "{}");
        std::this_thread::sleep_for(120ms);
        const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        const QString model = QString::fromStdString(body.value("model", std::string()));
        // The prompt tokens that cost $1.25 at the model's published price.
        const double perMillion = budget::UsageCostEstimator::estimateCost(openai, model, 1'000'000, 0, {},
                                                                           budget::EmptyPriceBook::instance());
        const auto prompt = qint64(std::llround(answerUSD / perMillion * 1e6));
        {
            std::lock_guard lock(m_mutex);
            m_billed += budget::UsageCostEstimator::estimateCost(openai, model, prompt, 0, {}, budget::EmptyPriceBook::instance());
            ++m_answers;
        }
        return billedOpenAIAnswer(body.value("stream", false), model.toStdString(), prompt);
    }

    mutable std::mutex m_mutex;
    double m_billed = 0;
    int m_answers = 0;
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

}  // namespace

class AppRootPaidCallers : public AppRootTest {
protected:
    void SetUp() override {
        defaults->setValue(budget::BackgroundAIPolicy::allowCloudKey, true);
        useOpenAIAt(provider.server);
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

    // The month's spend is what the provider billed, and passes the cap by one answer at most.
    void expectSpendIsBilled(double capUSD) {
        const double spent = spend->spendSince(0);
        EXPECT_NEAR(spent, provider.billed(), 1e-6) << provider.answers() << " answers billed";
        EXPECT_LT(provider.billed() - answerUSD, capUSD) << "more than one answer past the cap";
        EXPECT_EQ(lane().inFlight(), 0);
        EXPECT_EQ(lane().waiting(), 0);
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
};

TEST_F(AppRootPaidCallers, EveryPaidCallerCountsInTheMonthAndStopsAtTheCap) {
    // One after another under a $20 cap: each waits for the one before, so the cap is read with
    // every earlier answer counted.
    setBudget(20);
    EXPECT_EQ(workRun(), QStringLiteral("completed"));
    startResearch(research::ResearchReport::Mode::local);
    EXPECT_EQ(researchOutcome(), QStringLiteral("report"));
    EXPECT_EQ(meetingOutcome(startMeeting()), QStringLiteral("summary"));
    (void)test::await(backgroundExtraction());
    EXPECT_EQ(test::await(outcome(explicitDigest())), QStringLiteral("Forty-two."));
    {
        auto chat = startChat();
        EXPECT_EQ(chatOutcome(*chat), QStringLiteral("answered"));
        settle();  // its title and follow-up questions
    }
    auto vm = startComparison();
    (void)comparisonOutcome(*vm);
    startResearch(research::ResearchReport::Mode::web);
    (void)researchOutcome();
    // Work runs until the cap stops one.
    QString work;
    for (int run = 0; run < 6; ++run) {
        work = workRun();
        if (work != QStringLiteral("completed")) break;
    }
    EXPECT_EQ(work, usualRefusal()) << "six Work runs and the cap never stopped one";
    settle();
    expectSpendIsBilled(20);
    EXPECT_GE(spend->spendSince(0), 20.0) << "the cap was never reached";

    // Every caller once the cap is used up: each says so in its own words, nothing is sent.
    const int answersAtCap = provider.answers();
    const QString usual = usualRefusal();
    ASSERT_FALSE(usual.isEmpty());
    EXPECT_EQ(workRun(), usual);
    startResearch(research::ResearchReport::Mode::local);
    EXPECT_EQ(researchOutcome(), QStringLiteral("Planning failed: ") + usual);
    startResearch(research::ResearchReport::Mode::web);
    EXPECT_TRUE(researchOutcome().contains(QStringLiteral("A web research run makes several model calls")));
    EXPECT_EQ(meetingOutcome(startMeeting()), meetings::MeetingsCoordinator::summaryFailedPrefix + usual);
    EXPECT_TRUE(test::await(backgroundExtraction()).empty());
    EXPECT_TRUE(test::await(outcome(explicitDigest())).startsWith(QStringLiteral("failed: ")));
    vm = startComparison();
    EXPECT_EQ(comparisonOutcome(*vm), (QStringList{usual, usual}));
    {
        auto chat = startChat();
        EXPECT_EQ(chatOutcome(*chat), chatRefusal());
    }
    EXPECT_EQ(test::await(outcome(root->voice()->completion(openai, gpt4o, QStringLiteral("Be brief."), QStringLiteral("Hi")))),
              QStringLiteral("refused: ") + chatRefusal());
    EXPECT_EQ(test::await(outcome(agents::QuickAskService::ask(QStringLiteral("Question?"), *agent, root->agents()->quickAsk))),
              QStringLiteral("refused: ") + usual);
    settle();
    EXPECT_EQ(provider.answers(), answersAtCap) << "sent past a used-up cap";

    // This month's raise lifts the chat's cap, which voice shares; the others still stop.
    root->budgetGate()->raiseCapForThisMonth();
    EXPECT_EQ(test::await(outcome(root->voice()->completion(openai, gpt4o, QStringLiteral("Be brief."), QStringLiteral("Hi")))),
              QStringLiteral("Forty-two."));
    EXPECT_EQ(workRun(), usualRefusal());
    settle();
    EXPECT_EQ(provider.answers(), answersAtCap + 1);
    root->budgetGate()->restoreCap();
    expectSpendIsBilled(20 + answerUSD);

    // All at once under a cap $10 above the spend: the chat's reply goes first (it never waits),
    // every other request takes its turn behind it.
    const double cap = spend->spendSince(0) + 10;
    setBudget(cap);
    auto chat = startChat();
    auto meeting = startMeeting();
    auto facts = backgroundExtraction();
    auto digest = outcome(explicitDigest());
    vm = startComparison();
    startResearch(research::ResearchReport::Mode::web);
    auto report = root->makeReportGenerator();
    auto discussion = report->generateReport(discussionThread, {QStringLiteral("Ada")}, openai, gpt4o, {});
    auto answer = outcome(agents::QuickAskService::ask(QStringLiteral("Question?"), *agent, root->agents()->quickAsk));
    auto voiceSaid = std::make_shared<QString>();
    auto voice = root->voice()->replyStreamer(openai, gpt4o, std::nullopt);
    auto spoken = readToEnd(voice->reply({{QStringLiteral("user"), QStringLiteral("Hello")}}), voiceSaid);
    auto standingRun = root->agents()->standing->run(standing->id(), &root->context(), agents::StandingAgentRunner::Trigger::manual);
    auto voiceAnswer = outcome(root->voice()->completion(openai, gpt4o, QStringLiteral("Be brief."), QStringLiteral("Hi")));
    work = workRun();
    (void)chatOutcome(*chat);
    (void)meetingOutcome(std::move(meeting));
    (void)test::await(std::move(facts));
    (void)test::await(std::move(digest));
    (void)comparisonOutcome(*vm);
    (void)researchOutcome();
    (void)test::await(std::move(discussion));
    (void)test::await(std::move(answer));
    test::await(std::move(spoken));
    (void)test::await(std::move(standingRun));
    (void)test::await(std::move(voiceAnswer));
    EXPECT_TRUE(work == QStringLiteral("completed") || work == usualRefusal()) << work.toStdString();
    startResearch(research::ResearchReport::Mode::local);
    (void)researchOutcome();
    settle();
    expectSpendIsBilled(cap);
    EXPECT_GE(spend->spendSince(0), cap) << "the cap was never reached";
}
