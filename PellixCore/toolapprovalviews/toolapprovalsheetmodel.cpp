/*
 * Prepares one approval request for display and checks the answer that comes back. The getters
 * compute their text from the stored request on each call and give an empty string without one, so
 * setRequest() is the single place where state changes. Decisions cross to QML as strings:
 * rawValue() and decisionFromRawValue() convert between the two forms, and answer() accepts only a
 * string that choices() offers for the current request.
 */
#include "toolapprovalviews/toolapprovalsheetmodel.h"

#include "toolapproval/toolapprovalsummary.h"
#include "viewsupport/setifchanged.h"

namespace pellix::toolapprovalviews {

using toolapproval::approvalDisplayText;
using toolapproval::ToolApprovalDecision;

// A value outside the four named ones also falls through to "deny", the answer that permits
// nothing.
QString rawValue(ToolApprovalDecision decision) {
    switch (decision) {
    case ToolApprovalDecision::allowOnce: return QStringLiteral("allowOnce");
    case ToolApprovalDecision::alwaysAllow: return QStringLiteral("alwaysAllow");
    case ToolApprovalDecision::alwaysAllowServer: return QStringLiteral("alwaysAllowServer");
    case ToolApprovalDecision::deny: break;
    }
    return QStringLiteral("deny");
}

// Inverts rawValue() by trying each decision, so the spelling is kept in one place. A new decision
// must be added to this list too, or its string is not recognised. Matching is exact: "Deny" gives
// nullopt.
std::optional<ToolApprovalDecision> decisionFromRawValue(const QString &raw) {
    for (ToolApprovalDecision d : {ToolApprovalDecision::allowOnce, ToolApprovalDecision::alwaysAllow,
                                   ToolApprovalDecision::alwaysAllowServer, ToolApprovalDecision::deny})
        if (rawValue(d) == raw) return d;
    return std::nullopt;
}

// Allowing once always comes first and denying last; the two lasting permissions appear between
// them only if the request permits each.
std::vector<ToolApprovalDecision> ToolApprovalSheetModel::choices(const toolapproval::ToolApprovalRequest &request) {
    std::vector<ToolApprovalDecision> out{ToolApprovalDecision::allowOnce};
    if (request.canAlwaysAllow) out.push_back(ToolApprovalDecision::alwaysAllow);
    if (request.canAlwaysAllowServer()) out.push_back(ToolApprovalDecision::alwaysAllowServer);
    out.push_back(ToolApprovalDecision::deny);
    return out;
}

void ToolApprovalSheetModel::setRequest(std::optional<toolapproval::ToolApprovalRequest> request) {
    // Setting an equal request again emits nothing, so the sheet is not refreshed without need.
    if (viewsupport::setIfChanged(m_request, std::move(request))) Q_EMIT changed();
}

QString ToolApprovalSheetModel::sourceLine() const {
    return m_request ? approvalDisplayText(m_request->source) + QStringLiteral(" wants to use a tool.") : QString();
}

QString ToolApprovalSheetModel::displayName() const {
    return m_request ? approvalDisplayText(toolapproval::ToolApprovalSummary::humanName(m_request->toolName)) : QString();
}

QString ToolApprovalSheetModel::serverLine() const {
    return m_request && m_request->server ? QStringLiteral("From ") + approvalDisplayText(m_request->server->name) : QString();
}

QString ToolApprovalSheetModel::maintainerLabel() const {
    return m_request && m_request->server ? approvalDisplayText(m_request->server->maintainerLabel.value_or(QString())) : QString();
}

// hasFullText() covers both the request and its text, so both are present when dereferenced.
QString ToolApprovalSheetModel::fullText() const { return hasFullText() ? approvalDisplayText(*m_request->fullText) : QString(); }

QString ToolApprovalSheetModel::summary() const { return m_request ? approvalDisplayText(m_request->summary) : QString(); }

QString ToolApprovalSheetModel::arguments() const { return m_request ? approvalDisplayText(m_request->arguments) : QString(); }

QString ToolApprovalSheetModel::reasonText() const { return m_request ? toolapproval::explanation(m_request->reason) : QString(); }

QStringList ToolApprovalSheetModel::choices() const {
    QStringList out;
    if (m_request)
        for (ToolApprovalDecision d : choices(*m_request)) out << rawValue(d);
    return out;
}

QString ToolApprovalSheetModel::alwaysServerText() const {
    return m_request && m_request->server ? QStringLiteral("Always allow tools from ") + approvalDisplayText(m_request->server->name)
                                          : QString();
}

void ToolApprovalSheetModel::answer(const QString &decision) {
    const std::optional<ToolApprovalDecision> d = decisionFromRawValue(decision);
    // A known decision is not enough: "alwaysAllow" is ignored when the request has canAlwaysAllow
    // false, even if the QML sends it. The request is not cleared here; that takes another
    // setRequest().
    if (!m_request || !d || !choices().contains(decision)) return;
    if (onAnswer) onAnswer(*d);
}

}  // namespace pellix::toolapprovalviews
