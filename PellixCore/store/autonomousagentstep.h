#pragma once

#include "store/persistentmodel.h"
#include "store/chatattachment.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

enum class AutonomousAgentStepApprovalState { notNeeded, pending, approved, denied };
QString rawValue(AutonomousAgentStepApprovalState s);
std::optional<AutonomousAgentStepApprovalState> autonomousAgentStepApprovalStateFromRaw(const QString &raw);

// One recorded step of an autonomous run.
class AutonomousAgentStep final : public PersistentModel {
public:
    enum Field {
        fId,
        fRunId,
        fOrdinal,
        fPlanningNote,
        fToolName,
        fArgumentsJSON,
        fResultJSON,
        fIsWrite,
        fApprovalStateRaw,
        fCreatedAt,
        fAttachmentJSON,
        fieldCount
    };

    PELLIX_ENTITY(AutonomousAgentStep)
    AutonomousAgentStep(const QString &id, const QString &runId, qint64 ordinal,
                        const std::optional<QString> &planningNote, const QString &toolName,
                        const QString &argumentsJSON, const std::optional<QString> &resultJSON, bool isWrite,
                        AutonomousAgentStepApprovalState approvalState, Date createdAt);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString runId() const { return get<QString>(fRunId); }
    void setRunId(const QString &v) { set(fRunId, v); }
    qint64 ordinal() const { return get<qint64>(fOrdinal); }
    void setOrdinal(qint64 v) { set(fOrdinal, v); }
    std::optional<QString> planningNote() const { return get<std::optional<QString>>(fPlanningNote); }
    void setPlanningNote(const std::optional<QString> &v) { set(fPlanningNote, v); }
    QString toolName() const { return get<QString>(fToolName); }
    void setToolName(const QString &v) { set(fToolName, v); }
    QString argumentsJSON() const { return get<QString>(fArgumentsJSON); }
    void setArgumentsJSON(const QString &v) { set(fArgumentsJSON, v); }
    std::optional<QString> resultJSON() const { return get<std::optional<QString>>(fResultJSON); }
    void setResultJSON(const std::optional<QString> &v) { set(fResultJSON, v); }
    bool isWrite() const { return get<bool>(fIsWrite); }
    void setIsWrite(bool v) { set(fIsWrite, v); }
    QString approvalStateRaw() const { return get<QString>(fApprovalStateRaw); }
    void setApprovalStateRaw(const QString &v) { set(fApprovalStateRaw, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
    std::optional<QString> attachmentJSON() const { return get<std::optional<QString>>(fAttachmentJSON); }
    void setAttachmentJSON(const std::optional<QString> &v) { set(fAttachmentJSON, v); }

    AutonomousAgentStepApprovalState approvalState() const;
    void setApprovalState(AutonomousAgentStepApprovalState s) { setApprovalStateRaw(store::rawValue(s)); }
    // Text that is not one whole attachment reads as none; the stored text is left alone.
    std::optional<ChatAttachment> attachment() const;
    void setAttachment(const std::optional<ChatAttachment> &a);
};

}  // namespace pellix::store
