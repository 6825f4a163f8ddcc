#pragma once

#include "discussion/discussionmodel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::discussion {

// One participant's vote at the end of a discussion.
struct VoteResult {
    QString agent;
    QString vote;       // "No vote" without a vote line, "Unable to vote" when the call failed
    QString reasoning;  // may be empty
    bool operator==(const VoteResult &) const = default;
};

struct Voter {
    QString name;
    QString systemPrompt;
    QString model;
    QString providerId;
};

// Bounds that keep a reply from writing lines of its own into the results notice.
inline constexpr qsizetype voteReplyLimit = 4000;
inline constexpr qsizetype voteLimit = 200;
inline constexpr qsizetype reasoningLimit = 1000;

QString votingInstruction(const Voter &voter);
QString voteMessage(const QString &transcript);
// The text after the first "VOTE:" up to the first "REASONING:" after it (any case), trimmed;
// "No vote" and the whole reply as reasoning without a vote line. The vote is made one line of
// at most 200 characters, the reasoning at most 1,000.
VoteResult parseVote(const QString &agent, const QString &reply);
// "## 🗳️ Voting Results", then "**agent**: vote" lines, each reasoning quoted line by line with
// its leading Markdown escaped, so no reply reads as another voter's line.
QString votingResultsText(const QList<VoteResult> &results);

// Asks one voter's own model (past consent and the monthly cap); a failed call gives "Unable to
// vote" with the error. Nothing when `stop` fired: the vote is dropped.
QCoro::Task<std::optional<VoteResult>> askForVote(DiscussionModelServices services, Voter voter, QString transcript,
                                                  std::optional<QString> baseURL,
                                                  std::shared_ptr<llm::LLMClient> clientOverride, std::stop_token stop = {});

}  // namespace pellix::discussion
