#pragma once

#include "chat/toolapproval.h"
#include "toolsafety/promptguard.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::chat {

// Runs a tool by its unique name with its JSON arguments; failures come back as error text.
using ToolExecutor = std::function<QCoro::Task<QString>(QString name, QString arguments, std::stop_token stop)>;

// Hands one tool call of a chat reply through the approval policy and, when allowed, to the
// executor. Every refusal is an error result text, never a thrown error. Main thread only.
class ChatToolApprovalBridge {
public:
    struct Dependencies {
        std::shared_ptr<ToolApprovalPolicy> toolPolicy;
        std::shared_ptr<ToolApprovalSession> toolApprovalSession;
        ToolExecutor toolExecutor;
        ToolApprovalSummaryFunctions summary;
        // Built-in tool traits: whether the named tool reads private data.
        std::function<bool(const QString &name)> readsPrivateData;
    };

    explicit ChatToolApprovalBridge(Dependencies deps);

    // A stop while the user is asked counts as a denial: nothing runs.
    QCoro::Task<QString> runToolCall(QString name, QString arguments, std::optional<QSet<QString>> offeredToolNames,
                                     std::optional<PromptGuard> guard, std::stop_token stop);

    // {"error": "<text>"} with text escaped for a JSON string.
    static QString errorResult(const QString &text);
    static QString noPromptError(const QString &name);
    static QString declinedError(const QString &name);
    // Tools that never get an "always allow" offer.
    static bool neverAlwaysAllow(const QString &name);

    const std::shared_ptr<ToolApprovalSession> &session() const { return m_deps.toolApprovalSession; }

private:
    Dependencies m_deps;
};

}  // namespace pellix::chat
