/*
 * Checks a two-call pass over a draft answer: one completion lists its weaknesses, and the next
 * gets that critique and writes the improved text. Completions plays the model, logging each call
 * and answering from a script in order. The boost() helper ties it to the service and passes the
 * token of the script's own stop source, so a scripted reply can stop the run halfway. The tests
 * then read back the prompts, the result and the number of calls made.
 */
#include "context/boostservice.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace pellix;
using namespace pellix::context;

namespace {

// Scripted completion function; "!fail" makes the call throw, "!stop" asks the caller's stop
// before answering.
struct Completions {
    struct Call {
        QString provider, model, system, user;
        std::stop_token stop;
    };
    std::vector<Call> calls;
    // Used from the front. An empty queue acts like "!fail", so a test that scripts nothing gets a
    // model that refuses each call.
    std::deque<QString> replies;
    std::stop_source caller;

    // The lambda is a coroutine that reaches this through its closure, so both the closure and the
    // Completions must live until the task has ended. boost() meets this by awaiting within the
    // same expression.
    RunCompletion function() {
        return [this](QString p, QString m, QString s, QString u, std::stop_token stop) -> QCoro::Task<QString> {
            // Logged before the reply is chosen, so a call that throws is counted too.
            calls.push_back({p, m, s, u, stop});
            QString reply = replies.empty() ? QStringLiteral("!fail") : replies.front();
            if (!replies.empty()) replies.pop_front();
            if (reply == QLatin1String("!fail")) throw std::runtime_error("refused");
            if (reply == QLatin1String("!stop")) caller.request_stop();
            co_return reply;
        };
    }
};

std::optional<QString> boost(const QString &question, const QString &draft, Completions &c) {
    return test::await(BoostService::boost(question, draft, QStringLiteral("anthropic"),
                                           QStringLiteral("claude-sonnet-5-5"), c.function(),
                                           c.caller.get_token()));
}

}  // namespace

TEST(BoostServiceTest, CriticThenImprovement) {
    Completions c;
    // The blank lines and spaces around the second reply must be trimmed from the result.
    c.replies = {QStringLiteral("- too short"), QStringLiteral("\n\n  Better answer.\n  \n")};
    EXPECT_EQ(boost(QStringLiteral(" Why? "), QStringLiteral("\n Because. \n"), c), QStringLiteral("Better answer."));
    ASSERT_EQ(c.calls.size(), size_t(2));
    for (const auto &call : c.calls) {
        EXPECT_EQ(call.provider, QStringLiteral("anthropic"));
        EXPECT_EQ(call.model, QStringLiteral("claude-sonnet-5-5"));
        // Stop tokens compare equal when they share one stop state, so this rules out a separate
        // token made for the call.
        EXPECT_TRUE(call.stop == c.caller.get_token()) << "each call gets the caller's stop";
    }
    EXPECT_EQ(c.calls[0].system, BoostService::criticSystemPrompt);
    // The question goes in as given, with its outer spaces, while the draft is trimmed to
    // "Because.".
    EXPECT_EQ(c.calls[0].user, QStringLiteral("Question:\n Why? \n\nDraft answer:\nBecause.\n\nWeaknesses:"));
    EXPECT_EQ(c.calls[1].system, BoostService::improveSystemPrompt);
    EXPECT_EQ(c.calls[1].user, QStringLiteral("Question:\n Why? \n\nDraft:\nBecause.\n\nCritique:\n- too short\n\n"
                                              "Improved answer:"));
    // Found as one QChar, the dash shows that the prompt was decoded as Unicode and not byte by
    // byte.
    EXPECT_TRUE(BoostService::improveSystemPrompt.contains(QChar(0x2014)));
}

TEST(BoostServiceTest, Outcomes) {
    struct Case {
        const char *name;
        QString draft;
        std::deque<QString> replies;
        std::optional<QString> result;
        size_t calls;
    };
    // Only the second call decides the result: a failed critic still leads to "fixed", while a
    // failed or blank improvement gives nullopt. In the stop case the critic answers normally, so
    // the count of 1 shows that the stop is noticed between the calls.
    const std::vector<Case> cases{
        {"blank draft", QStringLiteral(" \n\t "), {}, std::nullopt, 0},
        {"critic fails", QStringLiteral("d"), {QStringLiteral("!fail"), QStringLiteral("fixed")}, QStringLiteral("fixed"), 2},
        {"improvement fails", QStringLiteral("d"), {QStringLiteral("c"), QStringLiteral("!fail")}, std::nullopt, 2},
        {"improvement empty", QStringLiteral("d"), {QStringLiteral("c"), QStringLiteral(" \n ")}, std::nullopt, 2},
        {"provider refused", QStringLiteral("d"), {}, std::nullopt, 2},
        {"stopped during the critic", QStringLiteral("d"), {QStringLiteral("!stop"), QStringLiteral("fixed")}, std::nullopt, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Completions c;
        c.replies = k.replies;
        EXPECT_EQ(boost(QStringLiteral("q"), k.draft, c), k.result);
        EXPECT_EQ(c.calls.size(), k.calls);
    }
    // A failed critic leaves an empty critique.
    Completions c;
    c.replies = {QStringLiteral("!fail"), QStringLiteral("x")};
    boost(QStringLiteral("q"), QStringLiteral("d"), c);
    ASSERT_EQ(c.calls.size(), size_t(2));
    // Three line breaks in a row: one ends the heading, the critique adds nothing, and two come
    // before the last heading.
    EXPECT_TRUE(c.calls[1].user.endsWith(QStringLiteral("\n\nCritique:\n\n\nImproved answer:")));
    // No completion function installed.
    EXPECT_EQ(test::await(BoostService::boost("q", "d", "p", "m", RunCompletion(), {})), std::nullopt);
    // Stopped before it began: no call at all.
    Completions stopped;
    // Both replies would succeed, so nullopt here can only come from the stop.
    stopped.replies = {QStringLiteral("c"), QStringLiteral("x")};
    stopped.caller.request_stop();
    EXPECT_EQ(boost(QStringLiteral("q"), QStringLiteral("d"), stopped), std::nullopt);
    EXPECT_TRUE(stopped.calls.empty());
}

TEST(BoostServiceTest, LongTextsAreCut) {
    Completions c;
    // Each text is longer than its limit: 3000 against 2000 for the critique, 1600 against 1500
    // for the question and 5000 against 4000 for the draft.
    c.replies = {QString(3000, QLatin1Char('c')), QStringLiteral("ok")};
    boost(QString(1600, QLatin1Char('q')), QString(5000, QLatin1Char('d')), c);
    ASSERT_EQ(c.calls.size(), size_t(2));
    for (const auto &call : c.calls) {
        EXPECT_TRUE(call.user.contains(QStringLiteral("Question:\n") + QString(1500, QLatin1Char('q')) + "\n\n"));
        // Matching from ":\n" covers both headings, "Draft answer:" in the first call and "Draft:"
        // in the second.
        EXPECT_TRUE(call.user.contains(":\n" + QString(4000, QLatin1Char('d')) + "\n\n"));
        EXPECT_FALSE(call.user.contains(QString(4001, QLatin1Char('d'))));
    }
    EXPECT_TRUE(c.calls[1].user.contains("Critique:\n" + QString(2000, QLatin1Char('c')) + "\n\nImproved answer:"));
}
