/*
 * Turns the gate's pending batch into texts and rows for the approval panel. setBatch() replaces
 * the batch, rebuilds the rows, clears the typed reason and then announces the change, so
 * listeners find everything in step. Names, arguments and descriptions pass through
 * approvalDisplayText as the rows are built. The answer goes directly to the gate, and the batch
 * shown here stays until the next setBatch().
 */
#include "toolapprovalviews/toolapprovalbatchmodel.h"

#include "toolapproval/computerusetools.h"
#include "toolapproval/toolapprovaltypes.h"
#include "viewsupport/rowroles.h"
#include "viewsupport/setifchanged.h"

namespace pellix::toolapprovalviews {

using toolapproval::approvalDisplayText;

const viewsupport::RowRoles<ToolCallListModel::Row> &ToolCallListModel::roles() {
    static const viewsupport::RowRoles<Row> roles(
        NameRole, {{NameRole, "toolName", &Row::name},
                   {IsComputerUseRole, "isComputerUse", &Row::isComputerUse},
                   {DescriptionRole, "description", &Row::description},
                   {ArgumentsRole, "argumentsJSON", &Row::arguments},
                   {IsLastRole, "isLast", &Row::isLast}});
    return roles;
}

QVariant ToolCallListModel::data(const QModelIndex &index, int role) const {
    // Refuses an invalid index, a row out of range and any child index, so the access below stays
    // within m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return roles().value(m_rows[size_t(index.row())], role);
}

QHash<int, QByteArray> ToolCallListModel::roleNames() const { return roles().names(); }

void ToolCallListModel::setItems(const std::vector<toolapproval::ToolReviewItem> &items) {
    beginResetModel();
    m_rows.clear();
    for (const toolapproval::ToolReviewItem &item : items) {
        Row row{approvalDisplayText(item.name), item.isComputerUse(), {}, approvalDisplayText(item.arguments)};
        // Other calls keep an empty description. The describer gets the raw name and arguments,
        // and only its result is made displayable. It runs here, so a describer set later affects
        // the next batch, not the rows already built.
        if (row.isComputerUse)
            row.description = approvalDisplayText(m_describe ? m_describe(item.name, item.arguments)
                                                             : toolapproval::ComputerUseTools::describe(item.name, item.arguments));
        m_rows.push_back(std::move(row));
    }
    // An empty batch has no last row, and back() on an empty vector is undefined.
    if (!m_rows.empty()) m_rows.back().isLast = true;
    endResetModel();
}

ToolApprovalBatchModel::ToolApprovalBatchModel(toolapproval::ChatToolApprovalGate *gate, QObject *parent)
    : QObject(parent), m_gate(gate) {}

void ToolApprovalBatchModel::setBatch(std::optional<toolapproval::ToolApprovalBatch> batch) {
    m_batch = std::move(batch);
    m_items.setItems(m_batch ? m_batch->items : std::vector<toolapproval::ToolReviewItem>{});
    setReason({});  // a reason typed for another batch does not carry over
    Q_EMIT batchChanged();
}

QString ToolApprovalBatchModel::title() const {
    return includesComputerUse() ? QStringLiteral("Pellix wants to use your computer") : QStringLiteral("Pellix wants to run a tool");
}

QString ToolApprovalBatchModel::subtitle() const {
    // No batch reads like a single action; three items give "Review these 3 actions before they
    // run."
    if (!m_batch || m_batch->items.size() == 1) return QStringLiteral("Review this action before it runs.");
    return QStringLiteral("Review these %1 actions before they run. Approving runs all of them.").arg(m_batch->items.size());
}

QString ToolApprovalBatchModel::hint() const {
    if (!includesComputerUse() || m_killSwitchShortcut.isEmpty()) return {};
    return m_killSwitchShortcut + QStringLiteral(" stops everything at any time.");
}

void ToolApprovalBatchModel::setReason(const QString &reason) {
    // Signals only on a real change, so a text field bound both ways does not loop.
    if (viewsupport::setIfChanged(m_reason, reason)) Q_EMIT reasonChanged();
}

void ToolApprovalBatchModel::approve() {
    // The gate may be gone, in which case only the reason is cleared. A reason typed before
    // approving is dropped, not sent.
    if (m_gate) m_gate->approve();
    setReason({});
}

void ToolApprovalBatchModel::deny() {
    // The reason must be handed over before it is cleared below.
    if (m_gate) m_gate->deny(m_reason);
    setReason({});
}

}  // namespace pellix::toolapprovalviews
