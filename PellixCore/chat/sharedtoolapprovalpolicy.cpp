#include "chat/sharedtoolapprovalpolicy.h"

namespace pellix::chat {

ToolVerdict SharedToolApprovalPolicy::evaluate(const QString &name, const QString &arguments,
                                               const std::optional<QSet<QString>> &offeredToolNames,
                                               ToolApprovalSession &session) {
    using Kind = toolapproval::ToolVerdict::Kind;
    const toolapproval::ToolVerdict v = m_policy->evaluate(name, arguments, offeredToolNames, session);
    switch (v.kind) {
    case Kind::needsApproval:
        return ToolVerdict::needsApproval(ToolApprovalReason{toolapproval::explanation(v.reason)}, v.canAlwaysAllow);
    case Kind::reject:
        return ToolVerdict::reject(v.message);
    case Kind::allow:
        break;
    }
    return ToolVerdict::allow();
}

}  // namespace pellix::chat
