#pragma once

#include "store/persistentmodel.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

enum class AutonomousAgentRunStatus { planning, pendingApproval, executing, completed, failed, stepLimitReached };
QString rawValue(AutonomousAgentRunStatus s);
std::optional<AutonomousAgentRunStatus> autonomousAgentRunStatusFromRaw(const QString &raw);

// One autonomous run toward a goal; its steps point back to it by id.
class AutonomousAgentRun final : public PersistentModel {
public:
    enum Field {
        fId,
        fGoal,
        fAgentProfileId,
        fProviderId,
        fModel,
        fStatusRaw,
        fStepLimit,
        fCurrentStepCount,
        fPromptTokens,
        fCompletionTokens,
        fTotalTokens,
        fCreatedAt,
        fUpdatedAt,
        fieldCount
    };

    PELLIX_ENTITY(AutonomousAgentRun)
    AutonomousAgentRun(const QString &id, const QString &goal, const std::optional<QString> &agentProfileId,
                       const QString &providerId, const QString &model, AutonomousAgentRunStatus status,
                       qint64 stepLimit, qint64 currentStepCount, qint64 promptTokens, qint64 completionTokens,
                       qint64 totalTokens, Date createdAt, std::optional<Date> updatedAt);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString goal() const { return get<QString>(fGoal); }
    void setGoal(const QString &v) { set(fGoal, v); }
    std::optional<QString> agentProfileId() const { return get<std::optional<QString>>(fAgentProfileId); }
    void setAgentProfileId(const std::optional<QString> &v) { set(fAgentProfileId, v); }
    QString providerId() const { return get<QString>(fProviderId); }
    void setProviderId(const QString &v) { set(fProviderId, v); }
    QString model() const { return get<QString>(fModel); }
    void setModel(const QString &v) { set(fModel, v); }
    QString statusRaw() const { return get<QString>(fStatusRaw); }
    void setStatusRaw(const QString &v) { set(fStatusRaw, v); }
    qint64 stepLimit() const { return get<qint64>(fStepLimit); }
    void setStepLimit(qint64 v) { set(fStepLimit, v); }
    qint64 currentStepCount() const { return get<qint64>(fCurrentStepCount); }
    void setCurrentStepCount(qint64 v) { set(fCurrentStepCount, v); }
    qint64 promptTokens() const { return get<qint64>(fPromptTokens); }
    void setPromptTokens(qint64 v) { set(fPromptTokens, v); }
    qint64 completionTokens() const { return get<qint64>(fCompletionTokens); }
    void setCompletionTokens(qint64 v) { set(fCompletionTokens, v); }
    qint64 totalTokens() const { return get<qint64>(fTotalTokens); }
    void setTotalTokens(qint64 v) { set(fTotalTokens, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
    Date updatedAt() const { return get<Date>(fUpdatedAt); }
    void setUpdatedAt(Date v) { set(fUpdatedAt, v); }

    AutonomousAgentRunStatus status() const;
    void setStatus(AutonomousAgentRunStatus s) { setStatusRaw(store::rawValue(s)); }
};

}  // namespace pellix::store
