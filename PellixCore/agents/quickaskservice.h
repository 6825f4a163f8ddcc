#pragma once

#include "agents/unattendedrun.h"
#include "chat/chatservices.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <stop_token>
#include <vector>

namespace pellix::budget {
class AIConsentManager;
class BudgetGate;
}  // namespace pellix::budget
namespace pellix::store {
class AgentProfile;
class KnowledgeBase;
class ModelContext;
}  // namespace pellix::store

namespace pellix::agents {

// One question to one agent in a single model call, outside any thread; plainly, or grounded in
// the best excerpts of one knowledge base, answered with the sources it may rest on.
namespace QuickAskService {

inline constexpr int topK = 6;
inline constexpr float minSimilarity = 0.2f;

struct Services {
    AgentCompletion completion;                         // none: "LLM bridge not configured."
    std::shared_ptr<budget::AIConsentManager> consent;  // none: nothing is sent
    std::shared_ptr<budget::BudgetGate> budget;         // none: no monthly cap
    std::shared_ptr<chat::KnowledgeServices> knowledge;
    // Files the tokens the provider reported where the month's spend reads them, however the
    // answer ended (given, stopped or failed mid-stream); none: they are not counted.
    std::function<void(const QString &providerId, const QString &model, const llm::TokenCounts &reported)> saveUsage;
};

struct GroundedAnswer {
    QString text;
    QList<chat::KnowledgeCitation> citations;
};

// The store's first agent, else a new "Assistant" that is not inserted.
std::shared_ptr<store::AgentProfile> resolveDefaultAgent(store::ModelContext &context);

// The agent's prompt with the excerpts fenced as the user's files, or the note that nothing
// relevant was found.
QString groundedSystemPrompt(const QString &agentPrompt, const QString &knowledgeBaseName, const QString &excerpts,
                             const PromptGuard &guard);

// Throw the consent's, the cap's or the model call's error.
QCoro::Task<QString> ask(QString question, const store::AgentProfile &agent, Services services, std::stop_token stop = {});
QCoro::Task<GroundedAnswer> ask(QString question, const store::AgentProfile &agent, const store::KnowledgeBase &base,
                                QPointer<store::ModelContext> context, Services services, std::stop_token stop = {});

}  // namespace QuickAskService

}  // namespace pellix::agents
