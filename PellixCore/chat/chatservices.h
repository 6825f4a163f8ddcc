#pragma once

#include "llm/llmclient.h"
#include "llm/llmtypes.h"
#include "store/chatattachment.h"
#include "store/modelcontext.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace pellix::store {
class ChatThread;
class AgentProfile;
}  // namespace pellix::store

// What the chat view model uses of neighbours that live in other areas. The live services
// implement these when their areas arrive; tests pass small fakes.
namespace pellix::chat {

// ---- The included hosted provider.

// The other reasons arrive with the included provider itself.
enum class IncludedAIProblem { buildOff, consentNeeded };

// Thrown by the included provider's client; the chat shows the problem card for it.
class IncludedAIError : public std::exception {
public:
    IncludedAIError(IncludedAIProblem problem, std::optional<QString> requestId = std::nullopt)
        : m_problem(problem), m_requestId(std::move(requestId)) {}
    IncludedAIProblem problem() const { return m_problem; }
    const std::optional<QString> &requestId() const { return m_requestId; }
    const char *what() const noexcept override { return "The included AI cannot answer right now."; }

private:
    IncludedAIProblem m_problem;
    std::optional<QString> m_requestId;
};

class IncludedAIService {
public:
    virtual ~IncludedAIService() = default;
    // The problem that would stop a request now, or nothing.
    virtual QCoro::Task<std::optional<IncludedAIProblem>> preflightProblem(std::stop_token stop) = 0;
    virtual void grantConsent() = 0;
};

struct IncludedAIChatState {
    std::optional<IncludedAIProblem> problem;
    bool showConsent = false;
    bool preflightPassed = false;
    std::function<void()> pendingRetry;
};

// ---- Resources attached from connected servers.

struct AttachedMCPResource {
    QString serverName;
    QString name;
    QString text;
    bool operator==(const AttachedMCPResource &) const = default;
};

// ---- Knowledge bases.

struct KnowledgeSearchResult {
    QString sourceName;
    std::optional<QDateTime> modifiedAt;
    QString excerpt;
    double similarity = 0;
};

struct KnowledgeCitation {
    QString sourceName;
    double similarity = 0;
    bool operator==(const KnowledgeCitation &) const = default;
};

class KnowledgeServices {
public:
    virtual ~KnowledgeServices() = default;
    // The base attached to a thread ("kb.thread." + id in the defaults), or nothing.
    virtual std::optional<QString> selectedKnowledgeBaseId(const QString &threadId) const = 0;
    // Hybrid retrieval over the base (and its watched folder, when it has one); never fails.
    virtual QCoro::Task<std::vector<KnowledgeSearchResult>> search(QString query, QString knowledgeBaseId,
                                                                   QString provider, int topK,
                                                                   QPointer<store::ModelContext> context,
                                                                   std::stop_token stop) = 0;

    // One line per result at or above the floor: "- (source[, modified <date>]) excerpt".
    static QString contextBlock(const std::vector<KnowledgeSearchResult> &results, double minSimilarity);
    // One citation per source at or above the floor, in first-seen order.
    static QList<KnowledgeCitation> citations(const std::vector<KnowledgeSearchResult> &results,
                                              double minSimilarity);
};

// ---- Tools.

// A tool's result text and the image it produced, if any; the image travels with its own
// call, never through a slot shared between chats.
struct ToolExecution {
    QString result;
    std::optional<store::ChatAttachment> generatedImage;
};

class ChatToolServices {
public:
    virtual ~ChatToolServices() = default;
    // Never fails: what cannot be listed is simply missing.
    virtual QCoro::Task<std::vector<llm::LLMTool>> getAvailableTools(QPointer<store::ModelContext> context,
                                                                     std::optional<QStringList> enabledServerIDs,
                                                                     bool useTools, std::stop_token stop) = 0;
    // Failures come back as error JSON text, never thrown.
    virtual QCoro::Task<ToolExecution> executeToolCall(QString name, QString arguments, std::stop_token stop) = 0;
};

// ---- Workflow threads.

class WorkflowRunning {
public:
    virtual ~WorkflowRunning() = default;
    virtual bool isRunning() const = 0;
    virtual void startWorkflow(QPointer<store::ModelContext> context) = 0;
    virtual void cancelWorkflow() = 0;
    virtual QCoro::Task<void> quiesce() = 0;
};

}  // namespace pellix::chat
