#pragma once

#include "platform/defaults.h"
#include "toolapproval/toolapprovaltypes.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

// What the chat needs of the tool-approval machinery; the live policy and prompt arrive with
// their own area and implement these.
namespace pellix::toolapproval {
class ToolApprovalPolicy;
}

namespace pellix::chat {

// Why a call needs the user; shown on the prompt.
struct ToolApprovalReason {
    QString text;
    bool operator==(const ToolApprovalReason &) const = default;
};

using ToolServerInfo = toolapproval::ToolServerInfo;

struct ToolVerdict {
    struct NeedsApproval {
        ToolApprovalReason reason;
        bool canAlwaysAllow = false;
    };
    struct Reject {
        QString reason;
    };
    struct Allow {};
    std::variant<NeedsApproval, Reject, Allow> value;

    static ToolVerdict needsApproval(ToolApprovalReason reason, bool canAlwaysAllow) {
        return {NeedsApproval{std::move(reason), canAlwaysAllow}};
    }
    static ToolVerdict reject(QString reason) { return {Reject{std::move(reason)}}; }
    static ToolVerdict allow() { return {Allow{}}; }
};

enum class ToolApprovalDecision { allowOnce, alwaysAllow, alwaysAllowServer, deny };

struct ToolApprovalRequest {
    QString id;
    QString toolName;
    QString arguments;
    ToolApprovalReason reason;
    bool canAlwaysAllow = false;
    QString source;
    QString summary;
    std::optional<QString> fullText;
    std::optional<ToolServerInfo> server;
};

// The private-data taint of one conversation, shared with the approval policy.
using ToolApprovalSession = toolapproval::ToolApprovalSession;

class ToolApprovalPresenting {
public:
    virtual ~ToolApprovalPresenting() = default;
    // Suspends until the user answers; a stop takes the prompt down and ends with deny.
    virtual QCoro::Task<ToolApprovalDecision> requestToolApproval(ToolApprovalRequest request,
                                                                 std::stop_token stop) = 0;
};

// Returns a refusal text, or nothing when the call may run.
using ComputerUseReviewer =
    std::function<QCoro::Task<std::optional<QString>>(QString name, QString arguments, std::stop_token stop)>;

class ToolApprovalPolicy {
public:
    static inline const QString alwaysAllowedToolsKey = QStringLiteral("toolApproval.alwaysAllowedTools");
    static inline const QString alwaysAllowedServersKey = QStringLiteral("toolApproval.alwaysAllowedServers");

    virtual ~ToolApprovalPolicy() = default;
    virtual ToolVerdict evaluate(const QString &name, const QString &arguments,
                                 const std::optional<QSet<QString>> &offeredToolNames,
                                 ToolApprovalSession &session) = 0;
    // Held weakly: the prompt may go away at any time.
    virtual std::shared_ptr<ToolApprovalPresenting> presenter() const = 0;
    virtual std::optional<ComputerUseReviewer> computerUseReviewer() const = 0;
    virtual std::optional<ToolServerInfo> server(const QString &toolName) const = 0;
    virtual platform::Defaults &defaults() = 0;
    virtual void setAlwaysAllowedTools(const QSet<QString> &names) = 0;
    virtual QMap<QString, QString> alwaysAllowedServers() const = 0;
    virtual void setAlwaysAllowedServers(const QMap<QString, QString> &servers) = 0;
    // The one policy every tool call passes; when there is one, the bridge hands it each call whole.
    virtual toolapproval::ToolApprovalPolicy *sharedPolicy() const { return nullptr; }
};

// The one-line summary and optional full text of a call, shown on the prompt.
struct ToolApprovalSummaryFunctions {
    std::function<QString(const QString &name, const QString &arguments)> describe;
    std::function<std::optional<QString>(const QString &name, const QString &arguments)> fullText;
};

namespace ComputerUseTools {
const QSet<QString> &names();
}

}  // namespace pellix::chat
