// Every part of the application that asks a paid model, through the root, against a provider
// that bills $1.25 an answer: Work runs, research over files and the web, a meeting summary,
// memory extraction, a model comparison and its judge, voice's answers, chat replies with their
// titles and follow-up questions, and the callers that already took turns (discussion reports,
// quick answers, spoken replies, a standing agent). Run one after another and all at once, the
// month's spend is what the provider billed and passes the cap by one answer at most; once the
// cap is reached each caller says so in its own words and nothing more is sent.
#include "approotpaidcallers.h"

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


// An answer that does not finish counts what its provider reported of it, once: stopped by the
// user in a chat, let go by the reader of the client Work, research and meetings use, or cut by
// the network, from each adapter that reports usage before the answer ends.
TEST_F(AppRootPaidCallers, AnAnswerThatDoesNotFinishCountsWhatItsProviderReported) {
    expectEachAnswerCounted({
        AnswerRow{"anthropic, stopped in a chat after its text", anthropic, sonnet, Shape::held, End::chatStops},
        AnswerRow{"anthropic, stopped in a chat before any text", anthropic, sonnet, Shape::heldBare, End::chatStops},
        AnswerRow{"anthropic, cut in a chat", anthropic, sonnet, Shape::cut, End::chatReadsCut},
        AnswerRow{"anthropic, let go by its reader", anthropic, sonnet, Shape::held, End::readerLeaves},
        AnswerRow{"anthropic, cut under its reader", anthropic, sonnet, Shape::cut, End::readerReadsCut},
        AnswerRow{"openai, stopped in a chat after its text", openai, gpt4o, Shape::held, End::chatStops},
        AnswerRow{"openai, stopped in a chat before any text", openai, gpt4o, Shape::heldBare, End::chatStops},
        AnswerRow{"openai, cut in a chat", openai, gpt4o, Shape::cut, End::chatReadsCut},
        AnswerRow{"openai, let go by its reader", openai, gpt4o, Shape::held, End::readerLeaves},
        AnswerRow{"openai, cut under its reader", openai, gpt4o, Shape::cut, End::readerReadsCut},
    });
}

// A chat past its context length sends its summary requests as paid requests of its own: each
// read against the cap and counted in the month, so under a cap close to the spend the chat
// stops at the cap like any other answer.
TEST_F(AppRootPaidCallers, ACompactedChatsSummariesAreCappedAndCounted) {
    struct Row {
        const char *name;
        double roomUSD;  // the cap above the spend
        int summaries;   // the summary requests sent
        bool answered;
    };
    for (const Row &row : {Row{"far from the cap", 100, 2, true}, Row{"a summary past the cap", 0.5, 1, false},
                           Row{"two summaries, the second past the cap", 1.5, 2, false}}) {
        SCOPED_TRACE(row.name);
        settle();
        setBudget(spend->spendSince(0) + row.roomUSD);
        mark();
        const int summariesBefore = provider.summaries();
        auto chat = sendInLongChat();
        const QString outcome = chatOutcome(*chat);
        settle();
        const Figures f = sinceMark();
        EXPECT_EQ(provider.summaries() - summariesBefore, row.summaries);
        EXPECT_EQ(outcome.toStdString(), (row.answered ? QStringLiteral("answered") : chatRefusal()).toStdString());
        EXPECT_NEAR(f.counted, f.billed, 1e-6) << "counted $" << f.counted << " of $" << f.billed << " billed";
        EXPECT_LT(f.billed - answerUSD, row.roomUSD) << "$" << f.billed << " billed, more than one answer past the cap";
        if (row.answered) {
            const auto messages = chat->thread()->allMessages();
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const auto &m) { return m->isCompactionMarker(); }));
        }
    }
    expectSpendIsBilled(spend->spendSince(0));
}

// Chat replies sent together pass the cap by one answer at most: one that would start while
// others are in flight, with less room left than they may cost, waits until they are counted;
// with the cap far away none waits for another, however long it runs.
TEST_F(AppRootPaidCallers, ChatRepliesSentTogetherPassTheCapByOneAnswerAtMost) {
    // Once one answer was counted the lane knows what an answer costs here.
    EXPECT_EQ(chatOutcome(*sendIn(openai, gpt4o)), QStringLiteral("answered"));
    settle();
    struct Row {
        const char *name;
        double roomUSD;
        int answered;  // of four
    };
    for (const Row &row : {Row{"room for less than one answer", 0.5, 1}, Row{"room for two answers and a half", 3.0, 3}}) {
        SCOPED_TRACE(row.name);
        setBudget(spend->spendSince(0) + row.roomUSD);
        mark();
        std::vector<std::shared_ptr<chat::ChatViewModel>> four;
        for (int i = 0; i < 4; ++i) four.push_back(sendIn(openai, gpt4o));
        int answered = 0;
        for (auto &chat : four) {
            const QString outcome = chatOutcome(*chat);
            if (outcome == QStringLiteral("answered")) ++answered;
            else EXPECT_EQ(outcome.toStdString(), chatRefusal().toStdString());
        }
        settle();
        const Figures f = sinceMark();
        EXPECT_EQ(answered, row.answered);
        EXPECT_NEAR(f.counted, f.billed, 1e-6);
        EXPECT_LT(f.billed - answerUSD, row.roomUSD) << "$" << f.billed << " billed under $" << row.roomUSD << " of room";
    }

    // Far from the cap: a reply that runs on holds none of the three sent after it.
    setBudget(spend->spendSince(0) + 100);
    provider.shapeNext({Shape::held});
    const int answered = provider.answers();
    auto slow = sendIn(openai, gpt4o);
    ASSERT_TRUE(test::runUntil([&] { return provider.answers() > answered; }));
    std::vector<std::shared_ptr<chat::ChatViewModel>> others;
    for (int i = 0; i < 3; ++i) others.push_back(sendIn(openai, gpt4o));
    for (auto &chat : others) EXPECT_EQ(chatOutcome(*chat), QStringLiteral("answered"));
    EXPECT_TRUE(slow->isGenerating()) << "the slow reply ended before the others were answered";
    slow->interruptGeneration();
    settle();
    expectSpendIsBilled(spend->spendSince(0));
}

// A cap set while answers run that began with no cap is read with them: the next request waits
// until they are counted, and is refused.
TEST_F(AppRootPaidCallers, ACapSetWhileAnswersRunIsReadWithThem) {
    provider.shapeNext({Shape::slow, Shape::slow, Shape::slow});
    auto chat = sendIn(openai, gpt4o);
    auto answer = outcome(agents::QuickAskService::ask(QStringLiteral("Question?"), *agent, root->agents()->quickAsk));
    auto meeting = startMeeting();
    ASSERT_TRUE(test::runUntil([&] { return provider.answers() == 3; }));
    // A cent above what is counted while the three run.
    const double cap = spend->spendSince(0) + 0.01;
    setBudget(cap);
    mark();
    auto next = sendIn(openai, gpt4o);
    auto nextAnswer = outcome(agents::QuickAskService::ask(QStringLiteral("Another?"), *agent, root->agents()->quickAsk));
    EXPECT_EQ(chatOutcome(*chat).toStdString(), "answered");
    EXPECT_EQ(test::await(std::move(answer)).toStdString(), "Forty-two.");
    EXPECT_EQ(meetingOutcome(std::move(meeting)).toStdString(), "summary");
    const QString refused = chatOutcome(*next);
    const QString refusedAsk = test::await(std::move(nextAnswer));
    settle();
    EXPECT_EQ(refused.toStdString(), chatRefusal().toStdString());
    EXPECT_EQ(refusedAsk.toStdString(), ("refused: " + usualRefusal()).toStdString());
    EXPECT_NEAR(spend->spendSince(0), provider.billed(), 1e-6);
    EXPECT_EQ(provider.answers(), 3) << "sent after the cap was set";
}

// OpenRouter's and Gemini's replies count what their provider reported, once: OpenRouter's
// counts come on its last chunk, Gemini's running totals on every chunk. Answered in a chat,
// stopped there after the counts came, cut by the network, and let go by their reader.
TEST_F(AppRootPaidCallers, OpenRouterAndGeminiRepliesCountWhatTheirProviderReported) {
    expectEachAnswerCounted({
        AnswerRow{"openrouter, answered", openRouter, openRouterModel, Shape::whole, End::chatAnswers},
        AnswerRow{"openrouter, stopped after its last chunk", openRouter, openRouterModel, Shape::held, End::chatStops},
        AnswerRow{"openrouter, cut before its end marker", openRouter, openRouterModel, Shape::cut, End::chatReadsCut},
        AnswerRow{"openrouter, let go by its reader", openRouter, openRouterModel, Shape::held, End::readerLeaves},
        AnswerRow{"gemini, answered", gemini, gemini25, Shape::whole, End::chatAnswers},
        AnswerRow{"gemini, stopped after its text", gemini, gemini25, Shape::held, End::chatStops},
        AnswerRow{"gemini, stopped before any text", gemini, gemini25, Shape::heldBare, End::chatStops},
        AnswerRow{"gemini, cut before its finish reason", gemini, gemini25, Shape::cut, End::chatReadsCut},
        AnswerRow{"gemini, cut under its reader", gemini, gemini25, Shape::cut, End::readerReadsCut},
    });
}

// A chat past its context length sent beside another chat's reply: each of its summaries and its
// reply is read against the cap with the other reply in flight, and the reply's turn counts
// what it may still send, so whichever is sent first the month passes the cap by one request at
// most and counts what was billed.
TEST_F(AppRootPaidCallers, ACompactedChatBesideAnotherChatsReplyPassesTheCapByOneRequestAtMost) {
    teachTheLane();
    enum class Order {
        replyStreaming,   // the other reply is at the provider when the long chat is sent
        longChatFirst,    // the long chat is sent, the other reply at once after it
        duringSummaries,  // the other reply is sent once the first summary is at the provider
    };
    struct Row {
        const char *name;
        double roomUSD;
        Order order;
    };
    for (const Row &row : {
             Row{"$1.30, a reply streaming", 1.30, Order::replyStreaming},
             Row{"$1.50, a reply streaming", 1.50, Order::replyStreaming},
             Row{"$0.50, a reply streaming", 0.50, Order::replyStreaming},
             Row{"$3.00, a reply streaming", 3.00, Order::replyStreaming},
             Row{"$1.30, the long chat first", 1.30, Order::longChatFirst},
             Row{"$2.60, the long chat first", 2.60, Order::longChatFirst},
             Row{"$0.50, the long chat first", 0.50, Order::longChatFirst},
             Row{"$1.30, a reply during the summaries", 1.30, Order::duringSummaries},
             Row{"$3.00, a reply during the summaries", 3.00, Order::duringSummaries},
         }) {
        SCOPED_TRACE(row.name);
        cappedRow(row.roomUSD, [&] {
            const int answered = provider.answers();
            const int summarised = provider.summaries();
            switch (row.order) {
            case Order::replyStreaming: {
                provider.shapeNext({Shape::slow});
                auto reply = sendIn(openai, gpt4o);
                EXPECT_TRUE(test::runUntil([&] { return provider.answers() > answered; }));
                return Sent{reply, sendInLongChat()};
            }
            case Order::longChatFirst: {
                auto compacted = sendInLongChat();
                return Sent{compacted, sendIn(openai, gpt4o)};
            }
            case Order::duringSummaries: break;
            }
            provider.shapeNext({Shape::slow});
            auto compacted = sendInLongChat();
            EXPECT_TRUE(test::runUntil([&] { return provider.summaries() > summarised; }));
            return Sent{compacted, sendIn(openai, gpt4o)};
        });
    }
    expectSpendIsBilled(spend->spendSince(0));
}

// A reply that calls a tool sends a request for every pass: each is read against the cap with
// the replies beside it in flight, and its turn counts the passes it may still send, so in any
// order the month passes the cap by one request at most and counts what was billed.
TEST_F(AppRootPaidCallers, AToolCallingReplyBesideOtherRepliesPassesTheCapByOneRequestAtMost) {
    teachTheLane();
    enum class Order {
        toolFirst,    // the tool chat, then two plain chats at once
        toolLast,     // two plain chats, then the tool chat at once
        toolRunning,  // two plain chats once the tool chat's first pass is at the provider
    };
    struct Row {
        const char *name;
        double roomUSD;
        Order order;
    };
    for (const Row &row : {
             Row{"$1.30, the tool chat first", 1.30, Order::toolFirst},
             Row{"$2.60, the tool chat first", 2.60, Order::toolFirst},
             Row{"$0.50, the tool chat first", 0.50, Order::toolFirst},
             Row{"$1.30, the tool chat last", 1.30, Order::toolLast},
             Row{"$3.00, the tool chat last", 3.00, Order::toolLast},
             Row{"$1.30, the tool chat running", 1.30, Order::toolRunning},
             Row{"$2.60, the tool chat running", 2.60, Order::toolRunning},
             Row{"$3.00, the tool chat running", 3.00, Order::toolRunning},
         }) {
        SCOPED_TRACE(row.name);
        const int passes = provider.toolPasses();
        cappedRow(row.roomUSD, [&] {
            switch (row.order) {
            case Order::toolFirst: {
                auto tool = sendInToolChat();
                auto second = sendIn(openai, gpt4o);
                return Sent{tool, second, sendIn(openai, gpt4o)};
            }
            case Order::toolLast: {
                auto first = sendIn(openai, gpt4o);
                auto second = sendIn(openai, gpt4o);
                return Sent{first, second, sendInToolChat()};
            }
            case Order::toolRunning: break;
            }
            provider.shapeNext({Shape::slow});
            auto tool = sendInToolChat();
            EXPECT_TRUE(test::runUntil([&] { return provider.toolPasses() > passes; }));
            auto second = sendIn(openai, gpt4o);
            return Sent{tool, second, sendIn(openai, gpt4o)};
        });
        if (row.order != Order::toolLast) {
            EXPECT_GT(provider.toolPasses(), passes) << "the tool chat sent nothing";
        }
    }
    // Far from the cap the tool chat runs every pass it may.
    setBudget(spend->spendSince(0) + 100);
    mark();
    const int passes = provider.toolPasses();
    expectCappedRow({sendInToolChat()}, 100);
    EXPECT_EQ(provider.toolPasses() - passes, chat::GenerationTurn::maxModelPasses);
    expectSpendIsBilled(spend->spendSince(0));
}

// Other callers whose turn sends several requests read the cap before each the same way: a
// discussion's turn (a response, then one after each tool stage) and a standing agent's run (a
// call, then one after each tool it asks for), alone or beside a chat's reply.
TEST_F(AppRootPaidCallers, DiscussionTurnsAndStandingRunsReadTheCapBeforeEachRequest) {
    teachTheLane();
    enum class Caller { discussion, standingRun };
    struct Row {
        const char *name;
        Caller caller;
        double roomUSD;
        bool besideAReply;  // a chat's reply is at the provider when the caller starts
    };
    for (const Row &row : {
             Row{"a discussion, $1.30", Caller::discussion, 1.30, false},
             Row{"a discussion, $3.00", Caller::discussion, 3.00, false},
             Row{"a discussion beside a reply, $2.60", Caller::discussion, 2.60, true},
             Row{"a standing run, $0.50", Caller::standingRun, 0.50, false},
             Row{"a standing run, $1.30", Caller::standingRun, 1.30, false},
             Row{"a standing run beside a reply, $3.00", Caller::standingRun, 3.00, true},
         }) {
        SCOPED_TRACE(row.name);
        settle();
        setBudget(spend->spendSince(0) + row.roomUSD);
        mark();
        const int passes = provider.toolPasses();
        std::shared_ptr<chat::ChatViewModel> reply;
        if (row.besideAReply) {
            const int answered = provider.answers();
            provider.shapeNext({Shape::slow});
            reply = sendIn(openai, gpt4o);
            ASSERT_TRUE(test::runUntil([&] { return provider.answers() > answered; }));
        }
        if (row.caller == Caller::discussion) {
            auto live = startToolDiscussion();
            const QString outcome = discussionOutcome(*live);
            if (reply) (void)chatOutcome(*reply);
            settle();
            if (outcome != QStringLiteral("ended")) {
                EXPECT_EQ(outcome.toStdString(), (QStringLiteral("\u26A0\uFE0F ") + usualRefusal()).toStdString());
                EXPECT_GE(sinceMark().counted, row.roomUSD - 1e-9) << "paused with room left";
            }
            live->endDiscussion(root->context());
        } else {
            auto run = root->agents()->standing->run(toolStandingAgent()->id(), &root->context(),
                                                     agents::StandingAgentRunner::Trigger::manual);
            (void)test::await(std::move(run));
            if (reply) (void)chatOutcome(*reply);
        }
        settle();
        expectCappedFigures(row.roomUSD);
        EXPECT_GT(provider.toolPasses(), passes) << "nothing of the caller was sent";
    }
    expectSpendIsBilled(spend->spendSince(0));
}
