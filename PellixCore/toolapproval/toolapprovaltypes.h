#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <mutex>
#include <optional>
#include <stop_token>

namespace pellix::toolapproval {

enum class ToolApprovalReason { writesData, externalTool, readsPrivateData, arbitraryNetwork, networkAfterPrivateData, askEveryTime };

QString rawValue(ToolApprovalReason reason);
std::optional<ToolApprovalReason> toolApprovalReasonFromRawValue(const QString &raw);
// The one sentence the prompt shows for a reason.
QString explanation(ToolApprovalReason reason);

// The MCP server behind a tool.
struct ToolServerInfo {
    QString id;
    QString name;
    std::optional<QString> maintainerLabel;
    bool operator==(const ToolServerInfo &) const = default;
};

struct ToolVerdict {
    enum class Kind { needsApproval, reject, allow };
    Kind kind = Kind::allow;
    ToolApprovalReason reason = ToolApprovalReason::writesData;  // needsApproval only
    bool canAlwaysAllow = false;                                  // needsApproval only
    QString message;                                              // reject only

    static ToolVerdict needsApproval(ToolApprovalReason reason, bool canAlwaysAllow) {
        return {Kind::needsApproval, reason, canAlwaysAllow, {}};
    }
    static ToolVerdict reject(QString message) { return {Kind::reject, ToolApprovalReason::writesData, false, std::move(message)}; }
    static ToolVerdict allow() { return {}; }
    bool operator==(const ToolVerdict &) const = default;
};

enum class ToolApprovalDecision { allowOnce, alwaysAllow, alwaysAllowServer, deny };

struct ToolApprovalRequest {
    QString id;  // fresh upper-case UUID
    QString toolName;
    QString arguments;
    ToolApprovalReason reason = ToolApprovalReason::writesData;
    bool canAlwaysAllow = false;
    QString source;
    QString summary;
    std::optional<QString> fullText;
    std::optional<ToolServerInfo> server;

    static ToolApprovalRequest make(QString toolName, QString arguments, ToolApprovalReason reason, bool canAlwaysAllow,
                                    QString source, QString summary, std::optional<QString> fullText,
                                    std::optional<ToolServerInfo> server);
    bool canAlwaysAllowServer() const { return canAlwaysAllow && server.has_value(); }
    bool operator==(const ToolApprovalRequest &) const = default;
};

// The taints of one conversation or run; tool tasks share it, so it has its own lock.
// Private data: what a network tool could send away. Outside text: what could steer the model.
class ToolApprovalSession {
public:
    bool sawPrivateData() const {
        std::lock_guard lock(m_mutex);
        return m_sawPrivateData;
    }
    void notePrivateDataRead() {
        std::lock_guard lock(m_mutex);
        m_sawPrivateData = true;
    }
    bool sawOutsideText() const {
        std::lock_guard lock(m_mutex);
        return m_sawOutsideText;
    }
    void noteOutsideTextRead() {
        std::lock_guard lock(m_mutex);
        m_sawOutsideText = true;
    }
    void reset() {
        std::lock_guard lock(m_mutex);
        m_sawPrivateData = false;
        m_sawOutsideText = false;
    }

private:
    mutable std::mutex m_mutex;
    bool m_sawPrivateData = false;
    bool m_sawOutsideText = false;
};

class ToolApprovalPresenting {
public:
    virtual ~ToolApprovalPresenting() = default;
    // Suspends until the request is answered; a stop answers deny. Never throws.
    virtual QCoro::Task<ToolApprovalDecision> requestToolApproval(ToolApprovalRequest request, std::stop_token stop) = 0;
};

// Approval texts come from models and servers: bidi overrides and invisible characters are made
// visible as \u{XXXX} so a prompt cannot show something other than what it approves.
QString approvalDisplayText(const QString &text);

}  // namespace pellix::toolapproval
