#include "chat/chatextras.h"

#include "chatvmsupport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace pellix;
using namespace pellix::chat;

namespace {

using chat::test::FakeClient;

llm::LLMEvent delta(const QString &t, bool stop = false) {
    llm::LLMEvent e;
    e.tokenDelta = t;
    e.isStop = stop;
    return e;
}

std::shared_ptr<store::ChatMessage> message(const QString &id, const QString &role, const QString &content,
                                            qint64 seconds) {
    auto m = store::ChatMessage::make();
    m->setId(id);
    m->setRoleRaw(role);
    m->setContent(content);
    m->setCreatedAt(store::fromMicroseconds(seconds * 1'000'000));
    return m;
}

}  // namespace

TEST(FirstSixWords, TrimsSplitsAtAnyWhiteSpaceAndKeepsSix) {
    struct Case {
        QString text, expected;
    };
    const std::vector<Case> cases{
        {QStringLiteral("   one two  three\tfour five\nsix seven"), QStringLiteral("one two three four five six")},
        {QStringLiteral("one two"), QStringLiteral("one two")},
        {QStringLiteral("\r\n one\u2028two \n"), QStringLiteral("one two")},
        {QString(), QString()},
        {QStringLiteral(" \t\n "), QString()},
    };
    for (const auto &c : cases) EXPECT_EQ(firstSixWords(c.text), c.expected) << c.text.toStdString();
}

TEST(ChatTitles, RequestsCarryTheFixedTextsAndCutRepliesByCharacter) {
    const QString flag = QStringLiteral("\U0001F1EE\U0001F1F9");  // one character, four code units
    const QString longReply = flag.repeated(600);

    const llm::LLMRequest title = ChatTitles::titleRequest(QStringLiteral("Hi there"), longReply, QStringLiteral("m1"));
    EXPECT_EQ(title.systemPrompt,
              QStringLiteral("You generate very short conversation titles. Reply with only the title."));
    ASSERT_EQ(title.messages.size(), 1u);
    EXPECT_EQ(title.messages[0].role, QStringLiteral("user"));
    EXPECT_EQ(title.messages[0].content,
              QStringLiteral("Generate a concise 3-5 word title summarizing this conversation. Reply with ONLY the "
                             "title, no quotes, no explanation.\n\nUser: Hi there\nAssistant: ") +
                  flag.repeated(200));
    EXPECT_EQ(title.model, QStringLiteral("m1"));
    EXPECT_TRUE(title.stream);
    EXPECT_FALSE(title.tools || title.generation || title.promptCache);
    EXPECT_FALSE(title.messages[0].attachments || title.messages[0].toolCalls);

    const llm::LLMRequest follow = ChatTitles::followUpRequest(QStringLiteral("Q"), longReply, QStringLiteral("m2"));
    EXPECT_EQ(follow.systemPrompt,
              QStringLiteral("Generate 3 short follow-up questions. One per line. No numbering or bullets."));
    ASSERT_EQ(follow.messages.size(), 1u);
    EXPECT_EQ(follow.messages[0].content,
              QStringLiteral("Based on this conversation, generate exactly 3 short follow-up questions the user "
                             "might ask.\nEach question should be 5-12 words. Output ONLY the 3 questions, one per "
                             "line, no numbering.\n\nUser: Q\nAssistant: ") +
                  flag.repeated(500));
    EXPECT_EQ(follow.model, QStringLiteral("m2"));
    EXPECT_TRUE(follow.stream);
    EXPECT_FALSE(follow.tools || follow.generation || follow.promptCache);

    // A short reply goes in whole.
    EXPECT_TRUE(ChatTitles::titleUserMessage(QStringLiteral("u"), QStringLiteral("short")).endsWith(
        QStringLiteral("\nAssistant: short")));
}

TEST(ChatTitles, CleanTitleRules) {
    struct Case {
        const char *what;
        QString answer, userText, expected;
    };
    const QString user7 = QStringLiteral("Plan my trip to Rome next week please");
    const QString exactly48 = QStringLiteral("abcdefghij").repeated(4) + QStringLiteral("klmnopqr");
    const std::vector<Case> cases{
        {"quoted", QStringLiteral("\"Trip to Rome\""), user7, QStringLiteral("Trip to Rome")},
        {"inner quotes", QStringLiteral("The \"Best\" Pasta"), user7, QStringLiteral("The Best Pasta")},
        {"Title colon", QStringLiteral("Title:   Trip to Rome  "), user7, QStringLiteral("Trip to Rome")},
        {"title lower-case", QStringLiteral("title: trip"), user7, QStringLiteral("trip")},
        {"title without colon", QStringLiteral("Title Trip to Rome"), user7, QStringLiteral("Trip to Rome")},
        {"title glued to a word", QStringLiteral("Titled Works"), user7, QStringLiteral("d Works")},
        {"quotes then Title", QStringLiteral("\"TITLE: Rome\""), user7, QStringLiteral("Rome")},
        {"leading User:", QStringLiteral("User: Pasta night"), user7, QStringLiteral("Pasta night")},
        {"leading Assistant:", QStringLiteral("assistant: Pasta night"), user7, QStringLiteral("Pasta night")},
        {"first line only", QStringLiteral("\n  Rome Trip  \nBecause you asked"), user7, QStringLiteral("Rome Trip")},
        {"Assistant: inside", QStringLiteral("Rome Assistant: hello"), user7,
         QStringLiteral("Plan my trip to Rome next")},
        {"user: inside", QStringLiteral("Trip (user: x)"), user7, QStringLiteral("Plan my trip to Rome next")},
        {"49 characters", exactly48 + QStringLiteral("s"), QStringLiteral("How do I bake bread"),
         QStringLiteral("How do I bake bread")},
        {"48 characters", exactly48, user7, exactly48},
        {"7 short words", QStringLiteral("One two three four five six seven"), user7,
         QStringLiteral("One two three four five six")},
        {"8 words, 3-word user text", QStringLiteral("a b c d e f g h"), QStringLiteral("  Best \t pasta  sauce\n"),
         QStringLiteral("Best pasta sauce")},
        {"blank answer, blank user", QStringLiteral("  \n "), QStringLiteral(" \t"), QString()},
        {"fallback to a blank user text", QStringLiteral("Assistant: User: x"), QString(), QString()},
        {"only a prefix", QStringLiteral("Title:"), user7, QString()},
    };
    for (const auto &c : cases) EXPECT_EQ(ChatTitles::cleanTitle(c.answer, c.userText), c.expected) << c.what;
}

TEST(ChatTitles, FollowUpLineFilter) {
    struct Case {
        const char *what;
        QString answer;
        QStringList expected;
    };
    const QString good = QStringLiteral("What are good day trips from Rome?");
    const QString seventyNine = QStringLiteral("Q").repeated(78) + QStringLiteral("?");
    const std::vector<Case> cases{
        {"number, good, one word", QStringLiteral("1.\n") + good + QStringLiteral("\nWhy?"), {good}},
        {"five good lines",
         QStringLiteral("First question here?\nSecond question here?\nThird question here?\nFourth one?\nFifth one?"),
         {QStringLiteral("First question here?"), QStringLiteral("Second question here?"),
          QStringLiteral("Third question here?")}},
        {"80 dropped, 79 kept", QStringLiteral("Q").repeated(79) + QStringLiteral("?\n") + seventyNine, {seventyNine}},
        {"trimmed, CRLF", QStringLiteral("   How about Paris?  \r\n\tAnd Milan?\t\r\n"),
         {QStringLiteral("How about Paris?"), QStringLiteral("And Milan?")}},
        {"six characters kept, five dropped", QStringLiteral("Why so\nWhy?!"), {QStringLiteral("Why so")}},
        {"nothing usable", QStringLiteral("\n\nok\n"), {}},
        {"empty", QString(), {}},
    };
    for (const auto &c : cases) EXPECT_EQ(ChatTitles::followUpLines(c.answer), c.expected) << c.what;
}

TEST(ChatTitles, CollectorsReadTheStream) {
    auto client = std::make_shared<FakeClient>();
    const auto request = ChatTitles::titleRequest(QStringLiteral("u"), QStringLiteral("r"), QStringLiteral("m"));

    // The title reads past a stop event to the end; the follow-ups end at the first stop.
    const std::vector<llm::LLMEvent> withStop{delta(QStringLiteral("Rome")), delta(QStringLiteral(" Trip"), true),
                                              delta(QStringLiteral(" later"))};
    client->replies = {{withStop, nullptr, false}, {withStop, nullptr, false}};
    EXPECT_EQ(pellix::test::await(collectTitleAnswer(client, request, QStringLiteral("k1"), {})),
              std::optional<QString>(QStringLiteral("Rome Trip later")));
    EXPECT_EQ(pellix::test::await(collectFollowUpAnswer(client, request, QString(), {})),
              std::optional<QString>(QStringLiteral("Rome Trip")));
    ASSERT_EQ(client->requests.size(), 2u);
    EXPECT_EQ(client->requests[0], request);
    EXPECT_EQ(client->keys, (std::vector<QString>{QStringLiteral("k1"), QString()}));

    // Without a stop event the follow-ups take everything until the end.
    client->replies = {{{delta(QStringLiteral("a")), delta(QStringLiteral("b"))}, nullptr, false}};
    EXPECT_EQ(pellix::test::await(collectFollowUpAnswer(client, request, QString(), {})),
              std::optional<QString>(QStringLiteral("ab")));

    // A stream that throws gives nothing, whatever arrived before.
    const FakeClient::Reply failing{{delta(QStringLiteral("partial"))},
                                    std::make_exception_ptr(std::runtime_error("boom")), false};
    client->replies = {failing, failing};
    EXPECT_EQ(pellix::test::await(collectTitleAnswer(client, request, QString(), {})), std::nullopt);
    EXPECT_EQ(pellix::test::await(collectFollowUpAnswer(client, request, QString(), {})), std::nullopt);

    // A server that never stops: reading ends at the answer cap and lets the stream go.
    const QString kilo(1024, QLatin1Char('w'));
    FakeClient::Reply endless{std::vector<llm::LLMEvent>(40, delta(kilo)), nullptr, true};
    client->replies = {endless};
    const auto title = pellix::test::await(collectTitleAnswer(client, request, QString(), {}));
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(title->size(), maxExtraAnswerLength);
    EXPECT_TRUE(client->held.back().consumerGone());
}

TEST(ChatTitles, FollowUpCollectorLetsGoOfTheStreamAtTheStop) {
    auto client = std::make_shared<FakeClient>();
    client->replies = {{{delta(QStringLiteral("x"), true)}, nullptr, true}};  // the producer would go on
    const auto request = ChatTitles::followUpRequest(QStringLiteral("u"), QStringLiteral("r"), QStringLiteral("m"));
    EXPECT_EQ(pellix::test::await(collectFollowUpAnswer(client, request, QString(), {})),
              std::optional<QString>(QStringLiteral("x")));
    ASSERT_EQ(client->held.size(), 1u);
    EXPECT_TRUE(client->held[0].consumerGone());
    EXPECT_TRUE(client->held[0].stopToken().stop_requested());
}

TEST(ChatTitles, CollectorsGiveNothingOnceStopped) {
    auto client = std::make_shared<FakeClient>();
    client->replies = {{{}, nullptr, true}};
    const auto request = ChatTitles::titleRequest(QStringLiteral("u"), QStringLiteral("r"), QStringLiteral("m"));

    std::stop_source before;
    before.request_stop();
    EXPECT_EQ(pellix::test::await(collectTitleAnswer(client, request, QString(), before.get_token())), std::nullopt);
    EXPECT_TRUE(client->requests.empty());

    // Stopped while the stream is open: the next event ends the collection without a result.
    std::stop_source during;
    std::optional<std::optional<QString>> result;
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await collectTitleAnswer(client, request, QString(), during.get_token());
    };
    auto task = run();
    ASSERT_TRUE(pellix::test::runUntil([&] { return client->requests.size() == 1; }));
    client->held.at(0).send(delta(QStringLiteral("Rome")));
    pellix::test::spinFor(std::chrono::milliseconds(20));
    during.request_stop();
    client->held.at(0).send(delta(QStringLiteral(" Trip")));
    client->held.at(0).finish();
    ASSERT_TRUE(pellix::test::runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    pellix::test::await(std::move(task));
}

TEST(LatestExchange, PicksNewestAssistantAndNewestUserLikeMessage) {
    struct Case {
        const char *what;
        MessageList messages;
        ConversationTexts expected;
    };
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"plain pair",
         {message("1", "user", "hi", 1), message("2", "assistant", "hello", 2)},
         {QStringLiteral("hi"), QStringLiteral("hello")}},
        {"list order is not time order",
         {message("3", "assistant", "newest", 5), message("1", "user", "first", 1),
          message("2", "assistant", "older", 2), message("4", "user", "second", 4)},
         {QStringLiteral("second"), QStringLiteral("newest")}},
        {"unknown role counts as the user's; tool and system do not",
         {message("1", "user", "asked", 1), message("2", "narrator", "told", 2), message("3", "assistant", "ok", 3),
          message("4", "tool", "{}", 4), message("5", "system", "sys", 5)},
         {QStringLiteral("told"), QStringLiteral("ok")}},
        {"no user message", {message("1", "assistant", "alone", 1)}, {QString(), QStringLiteral("alone")}},
        {"newest reply empty",
         {message("1", "user", "hi", 1), message("2", "assistant", "older", 2), message("3", "assistant", "", 3)},
         {}},
        {"no reply at all", {message("1", "user", "hi", 1)}, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(latestExchange(c.messages), c.expected) << c.what;
}
