#pragma once

#include "llm/llmclient.h"
#include "toolsafety/promptguard.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace pellix::work {

// One recorded step as the model is shown it in its next turn.
struct WorkTraceItem {
    std::int64_t n = 0;
    QString tool;
    QString argsJSON;
    std::optional<QString> note;
    std::optional<QString> resultJSON;
    std::optional<QString> appMessage;  // stands in for the result (why a step did not run)
    bool operator==(const WorkTraceItem &) const = default;
};

// What the model chose: one tool call, or the end of the run with a summary.
struct WorkAction {
    enum class Kind { tool, finish };
    Kind kind = Kind::finish;
    QString id;
    QString name;
    QString argsJSON;
    std::optional<QString> note;
    QString summary;

    static WorkAction tool(QString id, QString name, QString argsJSON, std::optional<QString> note) {
        return {Kind::tool, std::move(id), std::move(name), std::move(argsJSON), std::move(note), {}};
    }
    static WorkAction finish(QString summary) { return {Kind::finish, {}, {}, {}, std::nullopt, std::move(summary)}; }
    bool operator==(const WorkAction &) const = default;
};

// A failure whose message is shown to the person as it is.
class WorkModelFailure : public std::runtime_error {
public:
    explicit WorkModelFailure(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }
    bool operator==(const WorkModelFailure &o) const { return m_message == o.m_message; }

private:
    QString m_message;
};

// The calling task was cancelled while the model answered.
class WorkModelCancelled : public std::runtime_error {
public:
    WorkModelCancelled() : std::runtime_error("the model call was cancelled") {}
};

// The engine's only way to a language model.
class WorkModel {
public:
    virtual ~WorkModel() = default;
    virtual QCoro::Task<QStringList> makePlan(QString goal, QStringList folderNames, QString rootListing,
                                              std::stop_token stop) = 0;
    virtual QCoro::Task<WorkAction> nextAction(QString goal, QStringList plan, QStringList folderNames,
                                               std::vector<WorkTraceItem> trace, std::stop_token stop) = 0;
};

namespace WorkModelLimits {
// A reply is read only this far: a model that streams without end fails the call instead of
// filling memory. Arguments may hold a whole file to write (with escapes) and its name.
inline constexpr std::int64_t replyTextBytes = 256 * 1024;
inline constexpr std::int64_t callBytes = 4 * 1024 * 1024;
// The reply's body on the wire, cut off by the transport before anything past it is parsed:
// room for the two bounds above streamed a token per event (each event's envelope costs
// some 200 bytes), far short of the transport's own 256 MiB.
inline constexpr std::int64_t replyBytes = 16 * 1024 * 1024;
}  // namespace WorkModelLimits

// WorkModel over any chat provider. Never changes after creation.
class LLMWorkModel final : public WorkModel {
public:
    // Awaited before each request: the turn it goes out in, held until the request ends (may be
    // empty); throws to refuse it.
    using Gate = std::function<QCoro::Task<std::shared_ptr<void>>(QString providerId, std::stop_token stop)>;

    LLMWorkModel(QString providerId, QString model, std::shared_ptr<llm::LLMClient> client, QString apiKey,
                 QString systemPrompt, Gate gate = {});

    const QString &providerId() const { return m_providerId; }
    const QString &model() const { return m_model; }

    QCoro::Task<QStringList> makePlan(QString goal, QStringList folderNames, QString rootListing,
                                      std::stop_token stop) override;
    QCoro::Task<WorkAction> nextAction(QString goal, QStringList plan, QStringList folderNames,
                                       std::vector<WorkTraceItem> trace, std::stop_token stop) override;

    static llm::LLMRequest buildRequest(const QString &goal, const QStringList &plan, const QStringList &folderNames,
                                        const std::vector<WorkTraceItem> &trace, const QString &model,
                                        const QString &systemPrompt, const PromptGuard &guardRail);
    static llm::LLMRequest buildPlanRequest(const QString &goal, const QStringList &folderNames,
                                            const QString &rootListing, const QString &model,
                                            const QString &systemPrompt, const PromptGuard &guardRail);

    struct Reply {
        QString text;
        std::vector<llm::LLMToolCall> calls;  // by position
    };
    static QStringList parsePlan(const QString &text);
    static WorkAction action(const Reply &reply);
    // Reads a reply stream to its stop; throws WorkModelFailure past a cap or for a failure the
    // client wrote as text, WorkModelCancelled on a stop.
    static QCoro::Task<Reply> collect(async::AsyncStream<llm::LLMEvent> stream, std::stop_token stop);

private:
    QCoro::Task<Reply> call(llm::LLMRequest request, std::stop_token stop);

    QString m_providerId;
    QString m_model;
    std::shared_ptr<llm::LLMClient> m_client;
    QString m_apiKey;
    QString m_systemPrompt;
    Gate m_gate;
};

namespace WorkToolDefinitions {
// The seven Work tools as offered to a model, in their order.
std::vector<llm::LLMTool> all();
}  // namespace WorkToolDefinitions

namespace WorkApprovalTruncation {
// The approval card's warning when the arguments are longer than the card shows, or nothing.
std::optional<QString> note(const QString &tool, const QString &argsJSON);
}  // namespace WorkApprovalTruncation

namespace WorkModelCopy {
inline const QString tooLong = QStringLiteral("The assistant's reply was too long.");
inline const QString noSummary = QStringLiteral("The assistant finished without a summary.");
}  // namespace WorkModelCopy

}  // namespace pellix::work
