/*
 * Checks the exact text of the requests that ask a model for a discussion's summary, and the
 * wording shown when that fails. The user message is built from the transcript, then votes and
 * consensus if there are any, then a closing instruction; the playbook's layout goes into the
 * system prompt instead.
 */
#include "discussion/consensustracker.h"
#include "discussion/discussionsummary.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::discussion;

TEST(DiscussionSummary, TheStructuredRequestCarriesVotesConsensusAndThePlaybooksLayout) {
    const QString transcript = QStringLiteral("## Conversation So Far\n\n[Ada]: hi");
    // A tracker without items and an empty vote list add no headings at all, so the transcript is
    // followed directly by the instruction.
    ConsensusTracker empty(QStringLiteral("openai"), QStringLiteral("m"), {}, {});
    auto bare = DiscussionSummary::structuredRequest(transcript, {}, &empty, DiscussionPlaybook::freeDiscussion, QStringLiteral("orch"));
    EXPECT_EQ(bare.messages.at(0).content, transcript + QStringLiteral("\n\nGenerate the structured summary:"));
    // Free discussion has no layout of its own, which leaves three line breaks here; with a
    // layout, a blank line stands on each side of it, as the SWOT case below shows.
    EXPECT_TRUE(bare.systemPrompt->endsWith(QStringLiteral("valuable observations.\n\n\nBe concise. Use bullet points. Attribute ideas to specific participants.")));
    EXPECT_TRUE(bare.systemPrompt->startsWith(QStringLiteral("You are a discussion orchestrator. Generate a structured summary.\n\n## Required Sections:\n### \U0001F4CC Key Points\n")));
    EXPECT_EQ(bare.model, "orch");
    EXPECT_TRUE(bare.stream);
    EXPECT_FALSE(bare.tools);

    ConsensusTracker tracker(QStringLiteral("openai"), QStringLiteral("m"), {}, {});
    tracker.setItems({{QStringLiteral("1"), QStringLiteral("Ship"), QStringLiteral("Ada"), {{QStringLiteral("Ada"), AgentStance::agree}}}});
    auto full = DiscussionSummary::structuredRequest(
        transcript, {{QStringLiteral("Ada"), QStringLiteral("Yes"), QStringLiteral("because")}, {QStringLiteral("Bo"), QStringLiteral("No"), QString()}},
        &tracker, DiscussionPlaybook::swotAnalysis, QStringLiteral("orch"));
    // Votes come before the consensus. Ada's reasoning, "because", is left out: a vote's line
    // holds just the name and the choice.
    EXPECT_EQ(full.messages.at(0).content, transcript + QStringLiteral("\n\n## Voting Results\nAda: Yes\nBo: No\n\n") +
                                               tracker.summaryMarkdown() + QStringLiteral("\n\nGenerate the structured summary:"));
    EXPECT_TRUE(full.systemPrompt->contains(QStringLiteral("valuable observations.\n\n") + summaryPromptOverlay(DiscussionPlaybook::swotAnalysis) +
                                            QStringLiteral("\n\nBe concise.")));

    auto plain = DiscussionSummary::plainRequest(transcript, QStringLiteral("orch"));
    EXPECT_EQ(plain.messages.at(0).content, transcript + QStringLiteral("\n\nProvide the discussion summary:"));
    EXPECT_TRUE(plain.systemPrompt->endsWith(QStringLiteral("cite which participant made which point.")));
    // The flag picks between the two wordings; the error's own text is quoted in both.
    EXPECT_EQ(DiscussionSummary::errorText(false, QStringLiteral("boom")), "\n\n*[Error generating summary: boom]*");
    EXPECT_EQ(DiscussionSummary::errorText(true, QStringLiteral("boom")), "\n\n*[Error: boom]*");
}
