/*
 * Builds the two model requests that ask for a discussion summary, and the text that reports a
 * failed one. The functions hold no state and send nothing; the caller runs the request. The
 * structured form adds votes, consensus and a playbook instruction, while the plain form uses the
 * transcript alone. Both end in the same helper, which makes a streaming request with a single
 * user message.
 */
#include "discussion/discussionsummary.h"

#include "discussion/consensustracker.h"

#include <QStringList>

namespace pellix::discussion::DiscussionSummary {

namespace {

// Ends with a line break, so the one that structuredRequest puts before the overlay produces a
// blank line between the two.
const QString structuredInstruction = QStringLiteral(
    "You are a discussion orchestrator. Generate a structured summary.\n\n## Required Sections:\n"
    "### \U0001F4CC Key Points\nThe 3-5 most important ideas. Cite which participant made each point.\n\n"
    "### \u2705 Decisions Made\nConcrete decisions or consensus reached. If voting occurred, include results.\n\n"
    "### \u26A1 Disagreements\nPoints of contention, with each side's argument.\n\n"
    "### \U0001F3AF Action Items\nSpecific, actionable next steps with who is responsible.\n\n"
    "### \U0001F4A1 Key Insights\nUnexpected or particularly valuable observations.\n");

const QString plainInstruction = QStringLiteral(
    "You are a discussion orchestrator. Provide a clear, structured summary of this group discussion.\n\n"
    "## Summary Structure:\n1. **Key Points** \u2014 The 3-5 most important ideas discussed\n"
    "2. **Areas of Agreement** \u2014 Where participants aligned\n"
    "3. **Points of Contention** \u2014 Where participants disagreed and why\n"
    "4. **User Contributions** \u2014 How the moderator shaped the discussion (if any)\n"
    "5. **Conclusions & Next Steps** \u2014 Actionable takeaways\n\n"
    "Be concise, specific, and cite which participant made which point.");

llm::LLMRequest request(QString system, QString content, const QString &model) {
    llm::LLMRequest r;
    r.systemPrompt = std::move(system);
    r.messages.push_back({QStringLiteral("user"), std::move(content), {}, {}, {}, {}});
    r.model = model;
    r.stream = true;
    return r;
}

}  // namespace

// Instructions go into the system prompt, and the discussion's own data into the user message:
// transcript, votes, consensus, then the closing request. Without votes, or with a null or empty
// tracker, that part is left out together with its heading. The free discussion has no overlay, so
// nothing is added for it.
llm::LLMRequest structuredRequest(const QString &transcript, const QList<VoteResult> &votes,
                                  const ConsensusTracker *tracker, DiscussionPlaybook playbook, const QString &model) {
    QString voting;
    if (!votes.isEmpty()) {
        QStringList lines;
        for (const auto &v : votes) lines << v.agent + QStringLiteral(": ") + v.vote;
        voting = QStringLiteral("\n\n## Voting Results\n") + lines.join(u'\n');
    }
    const QString consensus =
        tracker && !tracker->items().isEmpty() ? QStringLiteral("\n\n") + tracker->summaryMarkdown() : QString();
    QString system = structuredInstruction;
    if (const QString overlay = summaryPromptOverlay(playbook); !overlay.isEmpty()) system += u'\n' + overlay;
    system += QStringLiteral("\n\nBe concise. Use bullet points. Attribute ideas to specific participants.");
    return request(system, transcript + voting + consensus + QStringLiteral("\n\nGenerate the structured summary:"), model);
}

llm::LLMRequest plainRequest(const QString &transcript, const QString &model) {
    return request(plainInstruction, transcript + QStringLiteral("\n\nProvide the discussion summary:"), model);
}

// Starts with a blank line so that the note forms its own italic Markdown paragraph after any text
// before it: a structured "timeout" gives "*[Error: timeout]*".
QString errorText(bool structured, const QString &description) {
    return (structured ? QStringLiteral("\n\n*[Error: ") : QStringLiteral("\n\n*[Error generating summary: ")) + description +
           QStringLiteral("]*");
}

}  // namespace pellix::discussion::DiscussionSummary
