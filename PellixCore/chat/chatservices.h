#pragma once

#include "chat/replystream.h"
#include "chat/toolapproval.h"
#include "context/boostservice.h"
#include "includedaibase/includedai.h"
#include "includedaibase/includedaiservicing.h"
#include "llm/llmclient.h"
#include "llm/llmtypes.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/secretstorage.h"
#include "store/chatattachment.h"
#include "store/modelcontext.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace pellix::budget {
class AIConsentManager;
class BudgetGate;
class CacheUsageLedger;
}  // namespace pellix::budget
namespace pellix::lan {
class ProviderAddressBook;
}
namespace pellix::store {
class ChatThread;
class AgentProfile;
class OwnedWork;
}  // namespace pellix::store

// What the chat view model uses of neighbours that live in other areas. The live services
// implement these when their areas arrive; tests pass small fakes.
namespace pellix::chat {

// ---- The included hosted provider.

// The included provider's problems, its error and what its service answers the chat.
using includedai::IncludedAIError;
using includedai::IncludedAIProblem;
using includedai::IncludedAIServicing;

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
    QUuid id;          // each attachment its own, so a chip removes only itself
    QString serverId;
    QString uri;
    bool operator==(const AttachedMCPResource &) const = default;
};

// ---- Knowledge bases.

// One ranked chunk of a knowledge base.
struct KnowledgeSearchResult {
    QString sourceName;
    QString content;
    qint64 chunkIndex = 0;
    float similarity = 0;        // the hybrid score, 0...1; results are ordered by it
    float vectorSimilarity = 0;  // raw cosine, -1...1; 0 without a comparable query vector
    float lexicalScore = 0;      // raw BM25, unscaled
    std::optional<QDateTime> modifiedAt;
    std::optional<QString> folderId;
    std::optional<QUrl> fileURL;

    // "<source>#<chunk index>".
    QString id() const { return sourceName + QLatin1Char('#') + QString::number(chunkIndex); }
    bool operator==(const KnowledgeSearchResult &) const = default;
};

// One source an answer drew on, with the score of its best chunk.
struct KnowledgeCitation {
    QString sourceName;
    std::optional<QUrl> fileURL;
    std::optional<QString> folderId;
    std::optional<QDateTime> modifiedAt;
    float score = 0;

    QString id() const { return sourceName; }
    // The last non-empty path component of the source name.
    QString displayName() const;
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

    // One line per result at or above the floor, in the given order: "- (source[, modified
    // <date>]) excerpt", the excerpt the first 600 characters; control characters in a source
    // name become spaces, so a name cannot start a line of its own in the prompt.
    static QString contextBlock(const std::vector<KnowledgeSearchResult> &results, float minSimilarity);
    // One citation per source at or above the floor, from its best result, best first.
    static QList<KnowledgeCitation> citations(const std::vector<KnowledgeSearchResult> &results,
                                              float minSimilarity);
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

// ---- All of them.

class LongTermMemory;
class FactExtracting;
class LocalModelCatalog;

// Everything a chat view model talks to. The composition root builds one set and hands it to
// its ChatViewModelRegistry; tests build their own.
struct ChatServices {
    using ClientFactory =
        std::function<std::shared_ptr<llm::LLMClient>(const QString &providerId, const std::optional<QString> &baseURL)>;

    std::shared_ptr<const platform::Clock> clock;
    std::shared_ptr<platform::SecretStorage> keychain;
    ClientFactory clientFactory;
    // The client of a title or follow-up questions: a paid request the reply's turn does not
    // count; none: clientFactory's.
    ClientFactory extrasClientFactory;
    // Files tokens where the month's spend reads them: a stopped reply's that kept nothing to
    // show, and each summary a long chat's reply asks for first; none: they are not counted.
    std::function<void(const QString &providerId, const QString &model, std::optional<qint64> promptTokens,
                       std::optional<qint64> completionTokens, std::optional<qint64> totalTokens)>
        recordUsage;
    std::shared_ptr<lan::ProviderAddressBook> addressBook;
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<budget::BudgetGate> budget;  // none: no monthly cap
    std::shared_ptr<budget::CacheUsageLedger> cacheLedger;
    std::shared_ptr<platform::Defaults> promptCacheDefaults;
    std::shared_ptr<LongTermMemory> memory;
    std::shared_ptr<FactExtracting> extraction;
    std::shared_ptr<KnowledgeServices> knowledge;
    std::shared_ptr<ChatToolServices> tools;
    std::shared_ptr<ToolApprovalPolicy> toolPolicy;
    ToolApprovalSummaryFunctions toolSummary;
    std::function<bool(const QString &toolName)> readsPrivateData;
    std::function<std::optional<QString>(const QString &threadId, const QString &providerId)> widgetInstruction;
    std::function<void(const QString &text)> speakIfEnabled;
    // The included provider's service as installed now, asked at each check: none before the
    // account tier installs it and after it is removed.
    std::function<std::shared_ptr<IncludedAIServicing>()> includedAI;
    std::function<std::shared_ptr<WorkflowRunning>(const std::shared_ptr<store::ChatThread> &thread)> makeWorkflow;
    std::function<std::shared_ptr<store::AgentProfile>(store::ModelContext &context)> resolveDefaultAgent;
    context::RunCompletion boostCompletion;
    std::shared_ptr<const LocalModelCatalog> localModels;
    // Where a chat registers as working on its thread, so deleting the thread waits for it
    // (none: a deletion does not wait).
    std::shared_ptr<store::OwnedWork> ownedWork;
    // The most one reply may hold before it ends as cut off (ReplyStreamState's units).
    qint64 maxReplyLength = ReplyStreamState::defaultMaxReplyLength;
};

}  // namespace pellix::chat
