#pragma once

#include "chat/toolapproval.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <memory>

namespace pellix::chat {

// The chat's view of the one approval policy. Calls are handed to it whole (sharedPolicy), so it
// asks through its own presenter and reviewer; the rest answers from the same stores.
class SharedToolApprovalPolicy final : public ToolApprovalPolicy {
public:
    explicit SharedToolApprovalPolicy(std::shared_ptr<toolapproval::ToolApprovalPolicy> policy)
        : m_policy(std::move(policy)) {}

    ToolVerdict evaluate(const QString &name, const QString &arguments,
                         const std::optional<QSet<QString>> &offeredToolNames, ToolApprovalSession &session) override;
    std::shared_ptr<ToolApprovalPresenting> presenter() const override { return nullptr; }
    std::optional<ComputerUseReviewer> computerUseReviewer() const override { return std::nullopt; }
    std::optional<ToolServerInfo> server(const QString &toolName) const override { return m_policy->server(toolName); }
    platform::Defaults &defaults() override { return m_policy->defaults(); }
    void setAlwaysAllowedTools(const QSet<QString> &names) override { m_policy->setAlwaysAllowedTools(names); }
    QMap<QString, QString> alwaysAllowedServers() const override { return m_policy->alwaysAllowedServers(); }
    void setAlwaysAllowedServers(const QMap<QString, QString> &servers) override {
        m_policy->setAlwaysAllowedServers(servers);
    }
    toolapproval::ToolApprovalPolicy *sharedPolicy() const override { return m_policy.get(); }

private:
    std::shared_ptr<toolapproval::ToolApprovalPolicy> m_policy;
};

}  // namespace pellix::chat
