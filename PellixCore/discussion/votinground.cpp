/*
 * Runs one voter's ballot and formats the collected results as Markdown. askForVote() builds the
 * prompt from the voter and the transcript, waits for the model and hands the reply, or a failure
 * worded like a reply, to parseVote(). votingResultsText() then joins the parsed votes. Model text
 * is folded, cut and escaped on the way, because the results are laid out by line.
 */
#include "discussion/votinground.h"

#include "text/textutil.h"

#include <QRegularExpression>
#include <QStringList>

namespace pellix::discussion {

namespace {

// Whitespace around a break goes with it, so "a \r\n  b" becomes "a b". The Unicode line and
// paragraph separators count as breaks as well.
QString oneLine(const QString &text) {
    static const QRegularExpression breaks(QStringLiteral("\\s*[\\r\\n\\x{2028}\\x{2029}]+\\s*"));
    return QString(text).replace(breaks, QStringLiteral(" "));
}

QString cut(const QString &text, qsizetype limit) { return text::graphemePrefix(text, limit); }

// A backslash before what would start Markdown at the head of a line.
QString escapedLineStart(const QString &line) {
    // Group 1 is the indent and group 2 the marker, so the backslash lands between them: "  # x"
    // becomes "  \# x".
    static const QRegularExpression markdownStart(QStringLiteral(R"(^(\s*)([#>*+\-=_`|~]|\d+[.)]))"));
    const auto m = markdownStart.match(line);
    if (!m.hasMatch()) return line;
    return line.left(m.capturedStart(2)) + u'\\' + line.mid(m.capturedStart(2));
}

}  // namespace

QString votingInstruction(const Voter &voter) {
    return QStringLiteral("You are ") + voter.name + QStringLiteral(". Based on the discussion, cast your vote.\n\n## Your Identity\n") +
           voter.systemPrompt +
           QStringLiteral("\n\n## Instructions\nReview the discussion and provide:\n1. **VOTE**: A one-line summary of your "
                          "recommended decision/action\n2. **REASONING**: 2-3 sentences explaining why\n\nFormat your response "
                          "EXACTLY as:\nVOTE: [your vote]\nREASONING: [your reasoning]");
}

QString voteMessage(const QString &transcript) { return transcript + QStringLiteral("\n\nCast your vote:"); }

VoteResult parseVote(const QString &agent, const QString &reply) {
    // These defaults stand when no label is found; otherwise both fields are overwritten below.
    VoteResult r{agent, QStringLiteral("No vote"), reply};
    const qsizetype at = reply.indexOf(QLatin1String("VOTE:"), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        const QString rest = reply.mid(at + 5);
        // Searching in rest ignores a "REASONING:" that comes before the vote. For "Vote: Ship
        // it\nReasoning: Low risk" the vote is "Ship it" and the reasoning "Low risk"; 5 and 10
        // are the lengths of the two labels.
        const qsizetype why = rest.indexOf(QLatin1String("REASONING:"), 0, Qt::CaseInsensitive);
        r.vote = (why < 0 ? rest : rest.left(why)).trimmed();
        r.reasoning = why < 0 ? QString() : rest.mid(why + 10).trimmed();
    }
    // Folding comes before the cut, so the limit applies to the finished line. The cut counts
    // graphemes and does not split a composed character.
    r.vote = cut(oneLine(r.vote), voteLimit);
    r.reasoning = cut(r.reasoning, reasoningLimit);
    return r;
}

QString votingResultsText(const QList<VoteResult> &results) {
    QString text = QStringLiteral("## \U0001F5F3\uFE0F Voting Results\n\n");
    for (const auto &r : results) {
        text += QStringLiteral("**") + oneLine(r.agent) + QStringLiteral("**: ") + oneLine(r.vote) + u'\n';
        if (r.reasoning.isEmpty()) continue;
        QStringList quoted;
        // A blank line still gets a bare ">", as a gap would end the quote and leave the rest of
        // the reasoning outside it.
        for (const QString &line : r.reasoning.split(u'\n'))
            quoted << (line.trimmed().isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + escapedLineStart(line));
        // The empty line closes the quote. Without it Markdown would read the next voter's line as
        // a continuation of the quoted paragraph.
        text += quoted.join(u'\n') + QStringLiteral("\n\n");
    }
    return text;
}

QCoro::Task<std::optional<VoteResult>> askForVote(DiscussionModelServices services, Voter voter, QString transcript,
                                                  std::optional<QString> baseURL,
                                                  std::shared_ptr<llm::LLMClient> clientOverride, std::stop_token stop) {
    llm::LLMRequest request;
    request.systemPrompt = votingInstruction(voter);
    request.messages.push_back({QStringLiteral("user"), voteMessage(transcript), {}, {}, {}, {}});
    request.model = voter.model;
    request.stream = false;
    auto asking = askDiscussionModel(std::move(services), voter.providerId, std::move(baseURL), std::move(clientOverride),
                                     std::move(request), stop, voteReplyLimit);
    const DiscussionModelReply reply = co_await std::move(asking);
    // Checked before the error, so a call that failed because of the stop is dropped and not
    // listed as "Unable to vote".
    if (stop.stop_requested()) co_return std::nullopt;
    // Wrapping the error in the two labels sends it through parseVote(), which puts it under the
    // same length limits as a real reply.
    if (reply.error) co_return parseVote(voter.name, QStringLiteral("VOTE: Unable to vote\nREASONING: ") + *reply.error);
    co_return parseVote(voter.name, reply.text);
}

}  // namespace pellix::discussion
