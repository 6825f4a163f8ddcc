/*
 * Declares the problems a job draft can have, the limits it is measured against, and the outcomes
 * a run status maps to.
 */
#pragma once

#include "cloudagents/agentsapirecords.h"

#include <QList>

namespace pellix::cloudagents {

enum class AgentJobField { name, prompt, time, weekday, timezone, tools };

struct AgentJobProblem {
    enum class Reason { empty, tooLong, invalid, notUsableZone };
    AgentJobField field;
    Reason reason;
    bool operator==(const AgentJobProblem &) const = default;
};

namespace AgentJobValidation {
inline constexpr qsizetype nameMax = 80;
inline constexpr qsizetype promptMax = 4000;
// validate() sees a single draft and does not apply this limit; whoever knows the number of jobs
// must.
inline constexpr int maxJobs = 5;

QList<AgentJobProblem> validate(const AgentJobDraft &draft);
AgentJobDraft normalised(const AgentJobDraft &draft);
}  // namespace AgentJobValidation

// What a run means to the user.
enum class AgentRunOutcome { delivered, didNotFinish, notConfirmed, skippedAllowance, skippedNoDevice, running, unknown };
AgentRunOutcome agentRunOutcome(AgentRunStatus status);
const QList<AgentRunOutcome> &allAgentRunOutcomes();

}  // namespace pellix::cloudagents
