#pragma once

#include "llm/llmtypes.h"
#include "llm/streamedtext.h"
#include "toolapproval/autonomoustoolclassifier.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::agents {

// A model call without tools: (provider, model, system prompt, user prompt) -> the reply's
// text. The counts the reply reports go to `reported` as they come, so its caller knows what
// the call used however it ended. Throws when the call is refused, stopped or fails, a failure
// the client wrote as reply text included.
using AgentCompletion =
    std::function<QCoro::Task<QString>(QString providerId, QString model, QString systemPrompt, QString userPrompt,
                                       std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop)>;

// The model or a tool did not answer in time.
class AgentDeadlineError : public std::exception {
public:
    explicit AgentDeadlineError(QString description) : m_description(std::move(description)), m_what(m_description.toStdString()) {}
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

// A conversation with nobody present, for models that get no tool definitions: the model asks
// for a tool with a reply that is a JSON object {"tool": name, "arguments": {...}}, gets the
// result in the next prompt, and ends with plain text. Only tools that change nothing are
// offered, every call is judged unattended (no prompt, no remembered answer), and at most six
// calls are made.
class UnattendedRun {
public:
    static constexpr int toolCallLimit = 6;
    static constexpr int toolResultLimit = 4000;
    // A reply is read only this far, and a request nested no deeper.
    static constexpr qsizetype replyReadLimit = 256 * 1024;
    static constexpr int replyDepthLimit = 64;

    struct ToolRequest {
        QString name;
        QString argumentsJSON;  // compact, keys sorted
        bool operator==(const ToolRequest &) const = default;
    };

    struct Deadlines {
        std::chrono::milliseconds modelCall = std::chrono::minutes(3);
        std::chrono::milliseconds toolCall = std::chrono::minutes(2);
    };


    // The tools a run may offer, in the registry's order: those that do not write.
    static std::vector<llm::LLMTool> offerable(const std::vector<llm::LLMTool> &available,
                                               const toolapproval::AutonomousToolClassifier::ServerRoute &isServerTool = {});
    // Appended to the system prompt when at least one tool is offered.
    static QString toolInstructions(const std::vector<llm::LLMTool> &tools);
    // The reply as a request for one of the offered tools, or nothing.
    static std::optional<ToolRequest> readToolRequest(const QString &reply, const QSet<QString> &offeredNames);

    struct Services {
        AgentCompletion completion;
        std::shared_ptr<toolapproval::ToolApprovalPolicy> policy;
        toolapproval::ToolApprovalPolicy::Executor execute;
        Deadlines deadlines;
        // Each call's counts are added here as the call ends, answered or not, so a run given up
        // or failed still knows what it used; none: they are not kept.
        std::shared_ptr<llm::TokenCounts> spent;
    };

    // The final text (the limit text included); throws the error of a failed model call.
    static QCoro::Task<QString> reply(QString systemPrompt, QString userPrompt, QString providerId, QString model,
                                      std::vector<llm::LLMTool> tools, Services services, std::stop_token stop = {});
};

}  // namespace pellix::agents
