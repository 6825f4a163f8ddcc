/*
 * Pins the observable behaviour of the discussion playbooks: their raw names and JSON form, the
 * role text for each position, the summary text and the order of speakers. Most checks are tables
 * of inputs and expected results run through one loop. Positions and turns count from 0, and the
 * role and speaker functions are pure lookups as far as these tests go, with the last speaker
 * passed in by the caller.
 */
#include "discussion/discussionplaybook.h"

#include "support/qtprinters.h"

#include <QStringList>

#include <map>

#include <gtest/gtest.h>

using namespace pellix::discussion;
using P = DiscussionPlaybook;

namespace {

// Marks the rows whose overlay must be completely empty.
const QString blank;
const QString advocate = QStringLiteral("[ROLE: DEVIL'S ADVOCATE]\n");
const QString advocateNote = QStringLiteral("[NOTE: DEVIL'S ADVOCATE IN PLAY]\n");
const QString questioner = QStringLiteral("[ROLE: SOCRATIC QUESTIONER]\n");
const QString questionerNote = QStringLiteral("[NOTE: SOCRATIC DIALOGUE IN PLAY]\n");
const QString red = QStringLiteral("[ROLE: \U0001F534 RED TEAM \u2014 ATTACKER]\n");
const QString blue = QStringLiteral("[ROLE: \U0001F535 BLUE TEAM \u2014 DEFENDER]\n");
const QString multi = QStringLiteral("[ROLE: MULTI-HAT THINKER]\n");

// The hats a multi-hat text lists, by their names in order.
QStringList hatsIn(const QString &overlay) {
    // A hat counts only if bullet, emoji, name and focus all match, so a wrong focus text makes it
    // vanish from the result. Names come out in the order of thinkingHats(), whatever their order
    // in the text.
    QStringList names;
    for (const auto &hat : thinkingHats())
        if (overlay.contains(QStringLiteral("\u2022 ") + hat.emoji + u' ' + hat.name + QStringLiteral(": ") + hat.focus))
            names << hat.name;
    return names;
}

}  // namespace

// Matching is exact: a different capital, a trailing space or an empty string is refused. From a
// raw string the refusal is an empty optional, from JSON it is an exception.
TEST(DiscussionPlaybook, RawValuesRoundTripExactlyAndJsonRefusesOthers) {
    // An assertion rather than an expectation, because the next line indexes the array.
    ASSERT_EQ(allDiscussionPlaybooks.size(), 6u);
    EXPECT_EQ(rawValue(allDiscussionPlaybooks[3]), "redTeamBlueTeam");
    for (P p : allDiscussionPlaybooks) {
        EXPECT_EQ(discussionPlaybookFromRaw(rawValue(p)), p);
        nlohmann::json j = p;
        EXPECT_EQ(j, rawValue(p).toStdString());
        EXPECT_EQ(j.get<P>(), p);
    }
    for (const char *other : {"SwotAnalysis", "", "debate", "swotAnalysis "})
        EXPECT_EQ(discussionPlaybookFromRaw(QString::fromLatin1(other)), std::nullopt) << other;
    EXPECT_THROW(nlohmann::json("debate").get<P>(), nlohmann::json::exception);
    // A number is refused too, even though 3 would be a valid index into the list of playbooks.
    EXPECT_THROW(nlohmann::json(3).get<P>(), nlohmann::json::exception);

    EXPECT_EQ(icon(P::redTeamBlueTeam), QString::fromUtf16(u"\u2694\uFE0F"));
    EXPECT_EQ(icon(P::socraticDialogue), QString::fromUtf16(u"\U0001F3DB\uFE0F"));
    EXPECT_EQ(name(P::devilsAdvocate), "Devil's Advocate");
    EXPECT_EQ(recommendedAgentCount(P::swotAnalysis), (AgentCountRange{4, 4}));
    EXPECT_EQ(recommendedAgentCount(P::redTeamBlueTeam), (AgentCountRange{4, 6}));
}

TEST(DiscussionPlaybook, RoleTextsByPositionAndCount) {
    struct Case {
        P playbook;
        qint64 position, total;
        QString startsWith;  // empty: the whole text is empty
    };
    // The red and blue rows fit a split at total / 2, rounded down: 5 agents give 2, so position 1
    // is red and position 2 blue, while 1 agent gives 0 and is blue. SWOT hands out four quadrants
    // and the hats six roles; positions past those become observers.
    const Case cases[] = {
        {P::freeDiscussion, 0, 3, blank},
        {P::devilsAdvocate, 0, 1, advocate},
        {P::devilsAdvocate, 2, 4, advocateNote},
        {P::socraticDialogue, 0, 3, questioner},
        {P::socraticDialogue, 1, 3, questionerNote},
        {P::redTeamBlueTeam, 1, 4, red},
        {P::redTeamBlueTeam, 2, 4, blue},
        {P::redTeamBlueTeam, 1, 5, red},
        {P::redTeamBlueTeam, 2, 5, blue},
        {P::redTeamBlueTeam, 0, 1, blue},
        {P::swotAnalysis, 2, 3, QStringLiteral("[ROLE: SWOT \u2014 OPPORTUNITIES]\nFocus exclusively on external OPPORTUNITIES.")},
        {P::swotAnalysis, 3, 4, QStringLiteral("[ROLE: SWOT \u2014 THREATS]\nFocus exclusively on external THREATS.")},
        {P::swotAnalysis, 4, 6, QStringLiteral("[ROLE: OBSERVER]\nObserve the SWOT discussion")},
        {P::sixThinkingHats, 0, 6, QStringLiteral("[ROLE: \u26AA WHITE HAT]\n")},
        {P::sixThinkingHats, 6, 7, QStringLiteral("[ROLE: OBSERVER]\nObserve the discussion and contribute when prompted.")},
        {P::sixThinkingHats, 0, 1, multi},
        // No hat is worn outside the list, and "h modulo n" has no n of 0.
        {P::sixThinkingHats, 2, 2, blank},
        {P::sixThinkingHats, 0, 0, blank},
        {P::sixThinkingHats, -1, 3, blank},
        {P::swotAnalysis, -1, 4, blank},
    };
    for (const Case &c : cases) {
        const QString got = systemPromptOverlay(c.playbook, c.position, QStringLiteral("Ada"), c.total);
        // An empty prefix would match any text, so the empty rows need a comparison of the whole
        // text instead.
        if (c.startsWith.isEmpty()) EXPECT_EQ(got, QString()) << rawValue(c.playbook).toStdString() << " " << c.position;
        else EXPECT_TRUE(got.startsWith(c.startsWith)) << rawValue(c.playbook).toStdString() << " " << c.position << ": " << got.toStdString();
        // The agent's name must not change the text.
        EXPECT_EQ(got, systemPromptOverlay(c.playbook, c.position, QStringLiteral("Someone else"), c.total));
    }

    // Compares the whole text, since the table above checks only how it begins.
    EXPECT_EQ(systemPromptOverlay(P::swotAnalysis, 0, {}, 4),
              QStringLiteral("[ROLE: SWOT \u2014 STRENGTHS]\n") + swotQuadrants()[0].focus +
                  QStringLiteral("\nStay strictly focused on your quadrant. Do not drift into other SWOT categories. Be "
                                 "thorough and specific in your analysis."));
    // With six agents each wears one hat, so the text tells the agent to stay in character instead
    // of cycling.
    EXPECT_EQ(systemPromptOverlay(P::sixThinkingHats, 5, {}, 6),
              QStringLiteral("[ROLE: \U0001F535 BLUE HAT]\n") + thinkingHats()[5].focus +
                  QStringLiteral("\nStay strictly in character as the Blue Hat. Do not switch perspectives."));
    // With fewer than six agents the multi-hat text is used even where a position gets a single
    // hat: of the indexes 0 to 5, only 2 leaves remainder 2 when divided by 4.
    const QString single = systemPromptOverlay(P::sixThinkingHats, 2, {}, 4);
    EXPECT_EQ(single, multi + QStringLiteral("You are responsible for the following thinking perspectives. Cycle through "
                                             "them and clearly label which hat you are wearing when you speak.\n\n\u2022 "
                                             "\u26AB Black Hat: ") + thinkingHats()[2].focus);

    // Hat h goes to position h modulo n. For n = 4, indexes 0 and 4 (White and Green) fall to
    // position 0, 1 and 5 (Red and Blue) to position 1, and positions 2 and 3 keep one hat each.
    const std::map<qint64, std::vector<QStringList>> worn{
        {2, {{"White Hat", "Black Hat", "Green Hat"}, {"Red Hat", "Yellow Hat", "Blue Hat"}}},
        {3, {{"White Hat", "Yellow Hat"}, {"Red Hat", "Green Hat"}, {"Black Hat", "Blue Hat"}}},
        {4, {{"White Hat", "Green Hat"}, {"Red Hat", "Blue Hat"}, {"Black Hat"}, {"Yellow Hat"}}},
        {5, {{"White Hat", "Blue Hat"}, {"Red Hat"}, {"Black Hat"}, {"Yellow Hat"}, {"Green Hat"}}},
    };
    for (const auto &[n, positions] : worn)
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(hatsIn(systemPromptOverlay(P::sixThinkingHats, qint64(i), {}, n)), positions[i]) << n << " " << i;
}

// Free discussion adds no summary text at all, so it is left out of the line-break check.
TEST(DiscussionPlaybook, SummaryTextsEndWithoutLineBreak) {
    EXPECT_EQ(summaryPromptOverlay(P::freeDiscussion), QString());
    EXPECT_TRUE(summaryPromptOverlay(P::devilsAdvocate)
                    .startsWith(QStringLiteral("Include the following sections in your summary:\n## Challenges Raised\n")));
    EXPECT_TRUE(summaryPromptOverlay(P::sixThinkingHats)
                    .contains(QStringLiteral("order:\n\n## \U0001F535 Blue Hat \u2014 Process & Organization\n")));
    EXPECT_TRUE(summaryPromptOverlay(P::swotAnalysis).contains(QStringLiteral("## \U0001F329\uFE0F Threats (External, Negative)\n")));
    for (P p : allDiscussionPlaybooks)
        if (p != P::freeDiscussion) EXPECT_FALSE(summaryPromptOverlay(p).endsWith(u'\n')) << rawValue(p).toStdString();
}

// Plays out whole turn sequences, then single calls with a chosen last speaker, then no agents at
// all. The closing sweep covers 1 to 7 agents over 20 turns, with no last speaker on every third
// turn, and checks that an answer is a valid position and, for SWOT, one of the first four.
TEST(DiscussionPlaybook, NextSpeakerForNoneToSevenAgents) {
    using Turns = std::vector<std::optional<qint64>>;
    const std::nullopt_t none = std::nullopt;
    struct Row {
        P playbook;
        qint64 n;
        Turns expected;  // for t = 0, 1, 2, ... with the previous result as the last speaker
    };
    // The devil's advocate at 0 speaks after each other agent, and those rotate 1, 2, 3 and back
    // to 1 at t = 6. Red and blue alternate, each team rotating on its own: with 5 agents red is 0
    // and 1, blue is 2 to 4, giving 0, 2, 1, 3, 0, 4. A lone agent leaves one team empty, so
    // nobody is named. SWOT rotates among at most four, so agents 4 and 5 are not called.
    const Row rows[] = {
        {P::freeDiscussion, 3, {none, none}},
        {P::devilsAdvocate, 1, {none, none}},
        {P::devilsAdvocate, 4, {1, 0, 2, 0, 3, 0, 1}},
        {P::socraticDialogue, 2, {1, 0, 1, 0}},
        {P::sixThinkingHats, 7, {0, 1, 2, 3, 4, 5, 6, 0}},
        {P::sixThinkingHats, 2, {0, 1, 0}},
        {P::redTeamBlueTeam, 1, {none}},
        {P::redTeamBlueTeam, 4, {0, 2, 1, 3, 0}},
        {P::redTeamBlueTeam, 5, {0, 2, 1, 3, 0, 4}},
        {P::swotAnalysis, 3, {0, 1, 2, 0}},
        {P::swotAnalysis, 6, {0, 1, 2, 3, 0, 1, 2, 3}},
    };
    for (const Row &row : rows) {
        std::optional<qint64> last;
        for (size_t t = 0; t < row.expected.size(); ++t) {
            const auto got = nextSpeaker(row.playbook, row.n, qint64(t), last);
            EXPECT_EQ(got, row.expected[t]) << rawValue(row.playbook).toStdString() << " n=" << row.n << " t=" << t;
            // Feeding the answer back matters for playbooks that look at who spoke last, such as
            // the devil's advocate.
            last = got;
        }
    }
    // The questioner answers whoever else spoke; without a last speaker the rotation decides.
    EXPECT_EQ(nextSpeaker(P::devilsAdvocate, 4, 6, std::nullopt), 1);
    EXPECT_EQ(nextSpeaker(P::devilsAdvocate, 4, 6, 3), 0);
    // An empty list gives no speaker for any playbook, so the rotations must not divide by a count
    // of 0.
    for (P p : allDiscussionPlaybooks)
        for (qint64 t = 0; t < 8; ++t) EXPECT_EQ(nextSpeaker(p, 0, t, std::nullopt), std::nullopt);
    // Every answer lies inside the list.
    for (P p : allDiscussionPlaybooks)
        for (qint64 n = 1; n <= 7; ++n)
            for (qint64 t = 0; t < 20; ++t)
                if (auto got = nextSpeaker(p, n, t, t % 3 ? std::optional<qint64>(t % n) : std::nullopt))
                    EXPECT_TRUE(*got >= 0 && *got < n && (p != P::swotAnalysis || *got < 4));
}
