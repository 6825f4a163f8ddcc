#include "store/autonomousagentstep.h"

#include "store/rawnames.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &AutonomousAgentStep::description() {
    static EntityDescription d = describeEntity<AutonomousAgentStep>(QStringLiteral("AutonomousAgentStep"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("runId"), FieldKind::String},
        {QStringLiteral("ordinal"), FieldKind::Int},
        {QStringLiteral("planningNote"), FieldKind::OptString},
        {QStringLiteral("toolName"), FieldKind::String},
        {QStringLiteral("argumentsJSON"), FieldKind::String},
        {QStringLiteral("resultJSON"), FieldKind::OptString},
        {QStringLiteral("isWrite"), FieldKind::Bool},
        {QStringLiteral("approvalStateRaw"), FieldKind::String},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
        {QStringLiteral("attachmentJSON"), FieldKind::OptString},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(AutonomousAgentStep)

void AutonomousAgentStep::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fRunId, QString(QString()));
    set(fOrdinal, qint64(0));
    set(fToolName, QString(QString()));
    set(fArgumentsJSON, QString(QString()));
    set(fIsWrite, bool(false));
    set(fApprovalStateRaw, QString(QStringLiteral("notNeeded")));
    set(fCreatedAt, Date(currentDate()));
}

AutonomousAgentStep::AutonomousAgentStep(const QString &id, const QString &runId, qint64 ordinal,
                                         const std::optional<QString> &planningNote, const QString &toolName,
                                         const QString &argumentsJSON, const std::optional<QString> &resultJSON,
                                         bool isWrite, AutonomousAgentStepApprovalState approvalState, Date createdAt)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setRunId(runId);
    setOrdinal(ordinal);
    setPlanningNote(planningNote);
    setToolName(toolName);
    setArgumentsJSON(argumentsJSON);
    setResultJSON(resultJSON);
    setIsWrite(isWrite);
    setApprovalStateRaw(store::rawValue(approvalState));
    setCreatedAt(createdAt);
}

namespace {
constexpr RawName<AutonomousAgentStepApprovalState> approvalStateNames[] = {
    {AutonomousAgentStepApprovalState::notNeeded, "notNeeded"},
    {AutonomousAgentStepApprovalState::pending, "pending"},
    {AutonomousAgentStepApprovalState::approved, "approved"},
    {AutonomousAgentStepApprovalState::denied, "denied"},
};
}  // namespace

QString rawValue(AutonomousAgentStepApprovalState s) {
    return rawNameOf(approvalStateNames, s, AutonomousAgentStepApprovalState::notNeeded);
}

std::optional<AutonomousAgentStepApprovalState> autonomousAgentStepApprovalStateFromRaw(const QString &raw) {
    return fromRawName(approvalStateNames, raw);
}

AutonomousAgentStepApprovalState AutonomousAgentStep::approvalState() const {
    return autonomousAgentStepApprovalStateFromRaw(approvalStateRaw())
        .value_or(AutonomousAgentStepApprovalState::notNeeded);
}

// One attachment is written exactly as one element of an attachment list.
std::optional<ChatAttachment> AutonomousAgentStep::attachment() const {
    const auto text = attachmentJSON();
    if (!text) return std::nullopt;
    const QByteArray wrapped = "[" + text->toUtf8() + "]";
    auto list = decodeAttachmentListStrict(wrapped);
    if (!list || list->size() != 1) return std::nullopt;
    return list->first();
}

void AutonomousAgentStep::setAttachment(const std::optional<ChatAttachment> &a) {
    if (!a) {
        setAttachmentJSON(std::nullopt);
        return;
    }
    const QString list = encodeAttachmentList({*a});
    if (list.size() < 2 || !list.startsWith(u'[') || !list.endsWith(u']')) {
        setAttachmentJSON(std::nullopt);
        return;
    }
    setAttachmentJSON(list.mid(1, list.size() - 2));
}

}  // namespace pellix::store
