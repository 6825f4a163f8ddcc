#include "store/autonomousagentrun.h"

#include "store/rawnames.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &AutonomousAgentRun::description() {
    static EntityDescription d = describeEntity<AutonomousAgentRun>(QStringLiteral("AutonomousAgentRun"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("goal"), FieldKind::String},
        {QStringLiteral("agentProfileId"), FieldKind::OptString},
        {QStringLiteral("providerId"), FieldKind::String},
        {QStringLiteral("model"), FieldKind::String},
        {QStringLiteral("statusRaw"), FieldKind::String},
        {QStringLiteral("stepLimit"), FieldKind::Int},
        {QStringLiteral("currentStepCount"), FieldKind::Int},
        {QStringLiteral("promptTokens"), FieldKind::Int},
        {QStringLiteral("completionTokens"), FieldKind::Int},
        {QStringLiteral("totalTokens"), FieldKind::Int},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
        {QStringLiteral("updatedAt"), FieldKind::DateTime},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(AutonomousAgentRun)

void AutonomousAgentRun::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fGoal, QString(QString()));
    set(fProviderId, QString(QStringLiteral("openai")));
    set(fModel, QString(QStringLiteral("gpt-6-luna")));
    set(fStatusRaw, QString(QStringLiteral("planning")));
    set(fStepLimit, qint64(25));
    set(fCurrentStepCount, qint64(0));
    set(fPromptTokens, qint64(0));
    set(fCompletionTokens, qint64(0));
    set(fTotalTokens, qint64(0));
    set(fCreatedAt, Date(currentDate()));
    set(fUpdatedAt, Date(currentDate()));
}

AutonomousAgentRun::AutonomousAgentRun(const QString &id, const QString &goal,
                                       const std::optional<QString> &agentProfileId, const QString &providerId,
                                       const QString &model, AutonomousAgentRunStatus status, qint64 stepLimit,
                                       qint64 currentStepCount, qint64 promptTokens, qint64 completionTokens,
                                       qint64 totalTokens, Date createdAt, std::optional<Date> updatedAt)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setGoal(goal);
    setAgentProfileId(agentProfileId);
    setProviderId(providerId);
    setModel(model);
    setStatusRaw(store::rawValue(status));
    setStepLimit(stepLimit);
    setCurrentStepCount(currentStepCount);
    setPromptTokens(promptTokens);
    setCompletionTokens(completionTokens);
    setTotalTokens(totalTokens);
    setCreatedAt(createdAt);
    setUpdatedAt(updatedAt.value_or(createdAt));
}

namespace {
constexpr RawName<AutonomousAgentRunStatus> runStatusNames[] = {
    {AutonomousAgentRunStatus::planning, "planning"},
    {AutonomousAgentRunStatus::pendingApproval, "pendingApproval"},
    {AutonomousAgentRunStatus::executing, "executing"},
    {AutonomousAgentRunStatus::completed, "completed"},
    {AutonomousAgentRunStatus::failed, "failed"},
    {AutonomousAgentRunStatus::stepLimitReached, "stepLimitReached"},
};
}  // namespace

QString rawValue(AutonomousAgentRunStatus s) {
    return rawNameOf(runStatusNames, s, AutonomousAgentRunStatus::planning);
}

std::optional<AutonomousAgentRunStatus> autonomousAgentRunStatusFromRaw(const QString &raw) {
    return fromRawName(runStatusNames, raw);
}

AutonomousAgentRunStatus AutonomousAgentRun::status() const {
    return autonomousAgentRunStatusFromRaw(statusRaw()).value_or(AutonomousAgentRunStatus::planning);
}

}  // namespace pellix::store
