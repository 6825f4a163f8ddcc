#pragma once

#include "discussion/discussionplaybook.h"
#include "discussion/votinground.h"
#include "llm/llmtypes.h"

#include <QList>
#include <QString>

namespace pellix::discussion {

class ConsensusTracker;

// The final summary's two forms: structured (sections, the votes, the consensus analysis and
// the playbook's layout) or plain (the transcript alone). Both stream.
namespace DiscussionSummary {

inline const QString structuredNotice = QStringLiteral("\U0001F4DD *Generating structured summary...*");
inline const QString plainNotice = QStringLiteral("\U0001F4DD *Generating discussion summary...*");

// The tracker's analysis is included when tracking is on and it holds claims.
llm::LLMRequest structuredRequest(const QString &transcript, const QList<VoteResult> &votes,
                                  const ConsensusTracker *tracker, DiscussionPlaybook playbook, const QString &model);
llm::LLMRequest plainRequest(const QString &transcript, const QString &model);
// What a failed stream leaves after the text received so far.
QString errorText(bool structured, const QString &description);

}  // namespace DiscussionSummary

}  // namespace pellix::discussion
