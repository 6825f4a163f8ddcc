/*
 * Checks the path of a vote from model reply to published results. Each voter's request carries
 * its own instruction and model, the reply is parsed into a one-line vote with reasoning, and the
 * results are rendered as Markdown. Failures and refusals still produce a vote result, while a
 * stopped call produces none.
 */
#include "discussion/votinground.h"

#include "discussionpeers.h"
#include "support/qtprinters.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::discussion;
using namespace pellix::test;

TEST(VotingRound, RepliesAreParsedIntoOneLineVotesAndBoundedReasoning) {
    struct Case {
        const char *name;
        QString reply;
        QString vote;
        QString reasoning;
    };
    const QString big = QString(100 * 1024, u'r');
    // Markers match in either case, and reasoning counts only after the vote. Without a vote
    // marker the whole reply is kept as reasoning, its spaces and line break included. Line breaks
    // inside a vote become spaces, since a second line such as "**Bo**: no" would look like
    // another voter's entry in the results.
    const Case cases[] = {
        {"two lines", QStringLiteral("VOTE: Adopt plan B\nREASONING: Cheaper and faster."), QStringLiteral("Adopt plan B"),
         QStringLiteral("Cheaper and faster.")},
        {"vote only, lower case", QStringLiteral("vote: yes"), QStringLiteral("yes"), QString()},
        {"no marker", QStringLiteral("  I abstain.\n"), QStringLiteral("No vote"), QStringLiteral("  I abstain.\n")},
        {"reasoning before the vote is ignored", QStringLiteral("REASONING: because\nVOTE: no"), QStringLiteral("no"), QString()},
        {"a vote over lines becomes one", QStringLiteral("VOTE: yes\n**Bo**: no\nReasoning: ok"), QStringLiteral("yes **Bo**: no"),
         QStringLiteral("ok")},
        {"100 KB", QStringLiteral("VOTE: ") + big + QStringLiteral("\nREASONING: ") + big, QString(voteLimit, u'r'),
         QString(reasoningLimit, u'r')},
    };
    for (const Case &c : cases) {
        const VoteResult r = parseVote(QStringLiteral("Ada"), c.reply);
        EXPECT_EQ(r.vote, c.vote) << c.name;
        EXPECT_EQ(r.reasoning, c.reasoning) << c.name;
    }
}

TEST(VotingRound, ResultsQuoteEveryReasoningLineSoNoneReadsAsAVote) {
    EXPECT_EQ(votingResultsText({}), QStringLiteral("## \U0001F5F3\uFE0F Voting Results\n\n"));
    // Quoted reasoning is followed by a blank line; a vote without reasoning ends after its own
    // line.
    EXPECT_EQ(votingResultsText({{QStringLiteral("Ada"), QStringLiteral("Ship it"), QStringLiteral("Ready.")},
                                 {QStringLiteral("Bo"), QStringLiteral("Wait"), QString()}}),
              QStringLiteral("## \U0001F5F3\uFE0F Voting Results\n\n**Ada**: Ship it\n> Ready.\n\n**Bo**: Wait\n"));
    // The reasoning imitates a vote, a heading and a numbered list. Each line gets its own quote
    // mark, the empty one too, and a backslash goes before the characters that would start
    // Markdown formatting. Plain text such as "fine" stays as it is.
    const auto forged = parseVote(QStringLiteral("Kai"), QStringLiteral("VOTE: maybe\nREASONING: fine\n\n**Ada**: No\n# Result\n1. all agree"));
    EXPECT_EQ(votingResultsText({forged}),
              QStringLiteral("## \U0001F5F3\uFE0F Voting Results\n\n**Kai**: maybe\n> fine\n>\n> \\**Ada**: No\n> \\# Result\n> \\1. all agree\n\n"));
}

TEST(VotingRound, EachVoterAsksItsOwnModelPastTheGates) {
    DiscussionPeers peers;
    const Voter ada{QStringLiteral("Ada"), QStringLiteral("You are Ada."), QStringLiteral("ada-model"), QStringLiteral("openai")};
    peers.serve(QStringLiteral("VOTE: Ship it\nREASONING: Ready."));
    const auto vote = await(askForVote(peers.services(), ada, QStringLiteral("## Conversation So Far\n\n[Ada]: hi"), std::nullopt, nullptr));
    ASSERT_TRUE(vote);
    EXPECT_EQ(*vote, (VoteResult{"Ada", "Ship it", "Ready."}));
    const auto body = peers.bodies().at(0);
    EXPECT_EQ(body["model"], "ada-model");
    EXPECT_EQ(QString::fromStdString(body["messages"][0]["content"]), votingInstruction(ada));
    EXPECT_TRUE(QString::fromStdString(body["messages"][0]["content"]).startsWith(QStringLiteral("You are Ada. Based on the discussion, cast your vote.\n\n## Your Identity\nYou are Ada.\n\n## Instructions\n")));
    EXPECT_EQ(body["messages"][1]["content"], "## Conversation So Far\n\n[Ada]: hi\n\nCast your vote:");

    // A failing provider that echoes the key: "Unable to vote", the key masked.
    peers.server.setHandler([](const ReceivedRequest &r) {
        // Skips the seven characters of "Bearer " so that only the key itself is echoed.
        const QByteArray key = r.header("Authorization").value_or(QByteArray()).mid(7);
        return Reply::text(400, R"({"error":{"message":"bad key )" + key + R"("}})", {{"Content-Type", "application/json"}});
    });
    const auto failed = await(askForVote(peers.services(), ada, QString(), std::nullopt, nullptr));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->vote, "Unable to vote");
    EXPECT_TRUE(failed->reasoning.startsWith(QStringLiteral("Error: 400"))) << failed->reasoning.toStdString();
    // A client whose failure spells the key out: the error text never carries it.
    auto leaky = std::make_shared<ScriptedLLMClient>();
    leaky->replies.push_back({{}, std::make_exception_ptr(std::runtime_error("rejected sk-test-discussion-0000")), false});
    const auto masked = await(askForVote(peers.services(), ada, QString(), std::nullopt, leaky));
    EXPECT_EQ(masked->vote, "Unable to vote");
    // The words before the key must survive, so masking replaces the key and not the whole
    // message.
    EXPECT_TRUE(masked->reasoning.startsWith(QStringLiteral("rejected "))) << masked->reasoning.toStdString();
    EXPECT_FALSE(masked->reasoning.contains(QStringLiteral("sk-test-discussion-0000"))) << masked->reasoning.toStdString();

    // Earlier votes have already reached this server, so the refusal is checked against the count
    // so far and not against zero.
    const auto before = peers.server.requests().size();
    peers.consent->revokeConsent();
    const auto refused = await(askForVote(peers.services(), ada, QString(), std::nullopt, nullptr));
    EXPECT_EQ(refused->vote, "Unable to vote");
    EXPECT_EQ(peers.server.requests().size(), before);

    std::stop_source stop;
    stop.request_stop();
    peers.consent->grantConsent();
    // Consent is back, so the refusal above plays no part here. The server's handler still answers
    // 400, which would give "Unable to vote"; an empty result therefore shows that the stop was
    // honoured and is kept apart from a failure.
    EXPECT_EQ(await(askForVote(peers.services(), ada, QString(), std::nullopt, nullptr, stop.get_token())), std::nullopt);
}
