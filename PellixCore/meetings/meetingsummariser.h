#pragma once

#include "meetings/meetingrecord.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace pellix {
struct PromptGuard;
}

namespace pellix::meetings {

// A finished meeting's transcript into a summary, decisions, action items and open questions,
// asked of a model through the memory service's completion and read leniently. The transcript
// reaches the model only inside a fence.
namespace MeetingSummariser {

// (provider id, model, system prompt, prompt) -> the reply's text; its errors reach the caller.
using Completion = std::function<QCoro::Task<QString>(QString providerId, QString model, QString systemPrompt,
                                                      QString prompt)>;

inline constexpr qsizetype transcriptLimit = 60000;  // user-perceived characters

extern const QString systemPrompt;
QString userPrompt(const QString &title, const QString &transcript, const PromptGuard &guardRail);
QCoro::Task<MeetingSummary> summarise(MeetingRecord record, QString providerId, QString model, Completion completion);
// Never fails: a reply that is not the asked-for JSON becomes the summary text as it is.
MeetingSummary parse(const QString &reply, const QString &providerId, const QString &model);

}  // namespace MeetingSummariser

}  // namespace pellix::meetings
