#include "agents/unattendedrun.h"

#include "async/racetimeout.h"
#include "toolapproval/toolcatalog.h"
#include "toolsafety/promptguard.h"

#include <QStringList>

namespace pellix::agents {

using toolapproval::AutonomousToolClassifier;
using toolapproval::ToolApprovalPolicy;
namespace ToolCatalog = toolapproval::ToolCatalog;

std::vector<llm::LLMTool> UnattendedRun::offerable(const std::vector<llm::LLMTool> &available,
                                                   const AutonomousToolClassifier::ServerRoute &isServerTool) {
    std::vector<llm::LLMTool> out;
    for (const llm::LLMTool &tool : available)
        if (!AutonomousToolClassifier::isWrite(tool.function.name, isServerTool)) out.push_back(tool);
    return out;
}

QString UnattendedRun::toolInstructions(const std::vector<llm::LLMTool> &tools) {
    QStringList lines;
    for (const llm::LLMTool &tool : tools)
        lines << QStringLiteral("- ") + tool.function.name + QStringLiteral(": ") + tool.function.description.value_or(QString());
    return QStringLiteral("\n\nYou may use a tool by replying with ONLY a JSON object {\"tool\": \"<name>\", \"arguments\": "
                          "{\u2026}} and nothing else; you will get the result and can continue. Up to ") +
           QString::number(toolCallLimit) +
           QStringLiteral(" tool calls. When you have what you need, reply with the final result as plain text.\nTools:\n") +
           lines.join(QLatin1Char('\n'));
}

namespace {

QString unattendedRefusal(const QString &name) {
    return ToolApprovalPolicy::errorText(QLatin1Char('\'') + name +
                                         QStringLiteral("' needs your approval, and this run is unattended, so it was not run."));
}

}  // namespace

QCoro::Task<QString> UnattendedRun::reply(QString systemPrompt, QString userPrompt, QString providerId, QString model,
                                          std::vector<llm::LLMTool> tools, Services services, std::stop_token stop) {
    // Fresh for every run: no taint carried over and nothing the user answered in a chat.
    auto session = std::make_shared<toolapproval::ToolApprovalSession>();
    const PromptGuard guard{PromptGuard::makeBoundary(), toolResultLimit};
    QSet<QString> offered;
    for (const llm::LLMTool &tool : tools) offered.insert(tool.function.name);
    if (!offered.isEmpty()) systemPrompt += QStringLiteral("\n\n") + guard.preamble();

    QString transcript = userPrompt.trimmed();
    int handled = 0;
    // Set once a network answer is in the transcript: a page could steer the model to private data.
    auto fetched = std::make_shared<bool>(false);
    const std::chrono::milliseconds toolDeadline = services.deadlines.toolCall;
    const ToolApprovalPolicy::Executor execute = services.execute;
    const ToolApprovalPolicy::Executor bounded = [execute, toolDeadline, fetched](QString name, QString arguments,
                                                                               std::stop_token stop) -> QCoro::Task<QString> {
        const toolapproval::ToolTraits traits = ToolCatalog::traits(name);
        if (traits.usesNetwork) *fetched = true;
        auto racing = async::raceTimeout<QString>(
            toolDeadline, [execute, name, arguments](std::stop_token s) { return execute(name, arguments, s); }, stop);
        const std::optional<QString> result = co_await std::move(racing);
        if (!result)
            co_return ToolApprovalPolicy::errorText(QLatin1Char('\'') + name +
                                                    QStringLiteral("' did not answer in time, so it was stopped."));
        co_return *result;
    };

    for (;;) {
        const AgentCompletion completion = services.completion;
        const auto reported = std::make_shared<llm::TokenCounts>();
        auto calling = async::raceTimeout<QString>(
            services.deadlines.modelCall,
            [=](std::stop_token s) { return completion(providerId, model, systemPrompt, transcript, reported, s); }, stop);
        std::optional<QString> answer;
        std::exception_ptr failed;
        try {
            answer = co_await std::move(calling);
        } catch (...) {
            failed = std::current_exception();
        }
        // What the provider reported was spent, whether the call answered, met its deadline, was
        // stopped or failed mid-stream.
        if (services.spent) *services.spent += *reported;
        if (failed) std::rethrow_exception(failed);
        if (!answer) throw AgentDeadlineError(QStringLiteral("The model did not answer in time."));

        const std::optional<ToolRequest> request = readToolRequest(*answer, offered);
        if (!request) co_return std::move(*answer);
        if (handled >= toolCallLimit)
            co_return QStringLiteral("The task needed more tool calls than the ") + QString::number(toolCallLimit) +
                QStringLiteral("-call limit allows. Partial context:\n") + transcript.right(1500);
        QString result;
        if (*fetched && ToolCatalog::traits(request->name).readsPrivateData) {
            result = unattendedRefusal(request->name);
        } else {
            auto running = services.policy->run(request->name, request->argumentsJSON, offered, session, QString(),
                                                ToolApprovalPolicy::Interaction::unattended, guard, bounded, stop);
            result = co_await std::move(running);
        }
        transcript += QStringLiteral("\n\n[You called ") + request->name + QStringLiteral(" with ") +
                      request->argumentsJSON + QStringLiteral("]\n[Result]:\n") + result +
                      QStringLiteral("\n\nContinue. Reply with the final result as plain text, or another tool request.");
        ++handled;
    }
}

}  // namespace pellix::agents
