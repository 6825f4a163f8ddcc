/*
 * Checks a job draft before it is used and turns a run's status into the outcome shown to the
 * user. validate() reports problems as a list instead of stopping at the first, and an empty list
 * means the draft passed. It measures trimmed text but leaves the draft as it is, so normalised()
 * has to supply the text that is actually kept.
 */
#include "cloudagents/agentjobvalidation.h"

#include "cloudagents/agentplaintexts.h"
#include "cloudagents/agentschedules.h"

#include <QSet>

namespace pellix::cloudagents {

namespace AgentJobValidation {

QList<AgentJobProblem> validate(const AgentJobDraft &draft) {
    using F = AgentJobField;
    using R = AgentJobProblem::Reason;
    QList<AgentJobProblem> out;
    const QString name = draft.name.trimmed(), prompt = draft.prompt.trimmed();
    // Each field adds at most one problem. A name of spaces trims to nothing and is reported as
    // empty.
    if (name.isEmpty()) out.append({F::name, R::empty});
    else if (scalarCount(name) > nameMax) out.append({F::name, R::tooLong});
    if (prompt.isEmpty()) out.append({F::prompt, R::empty});
    else if (scalarCount(prompt) > promptMax) out.append({F::prompt, R::tooLong});
    if (!AgentSchedules::parseTime(draft.schedule.time)) out.append({F::time, R::invalid});
    // A weekday belongs to weekly schedules alone: weekly without one is empty, daily with one is
    // invalid.
    if (draft.schedule.kind == AgentScheduleKind::weekly && !draft.schedule.weekday) out.append({F::weekday, R::empty});
    else if (draft.schedule.kind == AgentScheduleKind::daily && draft.schedule.weekday)
        out.append({F::weekday, R::invalid});
    if (!AgentSchedules::isUsableZoneId(draft.schedule.timezone)) out.append({F::timezone, R::notUsableZone});
    // A tool listed twice shrinks the set: three entries with one repeat give two. An empty list
    // passes.
    const QSet<AgentTool> distinct(draft.allowedTools.begin(), draft.allowedTools.end());
    if (distinct.size() != draft.allowedTools.size()) out.append({F::tools, R::invalid});
    return out;
}

AgentJobDraft normalised(const AgentJobDraft &draft) {
    AgentJobDraft out = draft;
    out.name = draft.name.trimmed();
    out.prompt = draft.prompt.trimmed();
    return out;
}

}  // namespace AgentJobValidation

AgentRunOutcome agentRunOutcome(AgentRunStatus status) {
    switch (status) {
    case AgentRunStatus::running: return AgentRunOutcome::running;
    case AgentRunStatus::ok: return AgentRunOutcome::delivered;
    case AgentRunStatus::error: return AgentRunOutcome::didNotFinish;
    case AgentRunStatus::lost: return AgentRunOutcome::notConfirmed;
    case AgentRunStatus::skippedAllowance: return AgentRunOutcome::skippedAllowance;
    case AgentRunStatus::skippedNoDevice: return AgentRunOutcome::skippedNoDevice;
    case AgentRunStatus::unknown: break;
    }
    // Reached for the unknown status and for a value outside the enumerators.
    return AgentRunOutcome::unknown;
}

// Built on the first call and kept, so the reference stays valid. A new outcome must be added here
// by hand.
const QList<AgentRunOutcome> &allAgentRunOutcomes() {
    static const QList<AgentRunOutcome> all{AgentRunOutcome::delivered,        AgentRunOutcome::didNotFinish,
                                            AgentRunOutcome::notConfirmed,     AgentRunOutcome::skippedAllowance,
                                            AgentRunOutcome::skippedNoDevice,  AgentRunOutcome::running,
                                            AgentRunOutcome::unknown};
    return all;
}

}  // namespace pellix::cloudagents
