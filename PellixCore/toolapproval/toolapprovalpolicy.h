#pragma once

#include "platform/defaults.h"
#include "toolapproval/toolapprovaltypes.h"
#include "toolsafety/promptguard.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::toolapproval {

// The one policy every tool call passes: a verdict, a question to the user when needed, the
// remembered always-allow answers, the call itself, the session's taint and the fenced result.
// Main thread only (the session has its own lock).
class ToolApprovalPolicy {
public:
    enum class Interaction { interactive, unattended, alreadyApproved };

    using ServerLookup = std::function<std::optional<ToolServerInfo>(const QString &toolName)>;
    // A refusal text (handed to the model as it is), or nothing when the call may run.
    using ComputerUseReviewer =
        std::function<QCoro::Task<std::optional<QString>>(QString name, QString arguments, std::stop_token stop)>;
    using Executor = std::function<QCoro::Task<QString>(QString name, QString arguments, std::stop_token stop)>;
    using ApprovalPredicate = std::function<bool(const QString &name, const QString &arguments)>;

    static inline const QString askBeforeEveryToolKey = QStringLiteral("toolApproval.askBeforeEveryTool");
    static inline const QString alwaysAllowedToolsKey = QStringLiteral("toolApproval.alwaysAllowedTools");
    static inline const QString alwaysAllowedServersKey = QStringLiteral("toolApproval.alwaysAllowedServers");

    // serverLookup: the MCP server behind a tool name (none for built-in tools).
    // computerUseClassifier: whether a computer-use action needs the user (the autonomous
    // classifier by default).
    explicit ToolApprovalPolicy(std::shared_ptr<platform::Defaults> defaults, ServerLookup serverLookup = {},
                                ApprovalPredicate computerUseClassifier = {});

    platform::Defaults &defaults() const { return *m_defaults; }
    const std::shared_ptr<ToolApprovalSession> &fallbackSession() const { return m_fallbackSession; }

    std::shared_ptr<ToolApprovalPresenting> presenter() const { return m_presenter.lock(); }
    void setPresenter(std::weak_ptr<ToolApprovalPresenting> presenter) { m_presenter = std::move(presenter); }
    const std::optional<ComputerUseReviewer> &computerUseReviewer() const { return m_reviewer; }
    void setComputerUseReviewer(std::optional<ComputerUseReviewer> reviewer) { m_reviewer = std::move(reviewer); }
    std::optional<ToolServerInfo> server(const QString &toolName) const;
    void setServerLookup(ServerLookup lookup) { m_serverLookup = std::move(lookup); }

    bool askBeforeEveryTool() const;
    void setAskBeforeEveryTool(bool on);
    QSet<QString> alwaysAllowedTools() const;
    void setAlwaysAllowedTools(const QSet<QString> &names);
    QMap<QString, QString> alwaysAllowedServers() const;  // server id -> name
    void setAlwaysAllowedServers(const QMap<QString, QString> &servers);

    void allowAlways(const QString &name);
    void allowAlways(const ToolServerInfo &server);
    void revoke(const QString &name);
    void revokeServer(const QString &id);
    void revokeAll();

    // Computer-use actions and the Work write tools are never remembered.
    static bool isNeverStored(const QString &name);
    // Tools after which the session counts as having seen private data: the built-in readers,
    // the reads of project files and every tool whose traits are unknown (a server's). Outside
    // text (ToolCatalog::carriesOutsideText) is noted besides: after it, computer use asks.
    bool taintsSession(const QString &name) const;

    ToolVerdict evaluate(const QString &name, const QString &arguments,
                         const std::optional<QSet<QString>> &offeredToolNames, const ToolApprovalSession &session) const;

    // Decides, asks when needed, runs and fences. Refusals come back as {"error": ...} text.
    // A stop while the user is asked answers deny. Unattended, the always-allow answers do not count.
    QCoro::Task<QString> run(QString name, QString arguments, std::optional<QSet<QString>> offeredToolNames,
                             std::shared_ptr<ToolApprovalSession> session, QString source, Interaction interaction,
                             PromptGuard guardRail, Executor execute, std::stop_token stop = {});

    // {"error": "<message>"}, the message escaped for a JSON string.
    static QString errorText(const QString &message);

private:
    // evaluate, with or without the remembered always-allow answers.
    ToolVerdict verdict(const QString &name, const QString &arguments, const std::optional<QSet<QString>> &offeredToolNames,
                        const ToolApprovalSession &session, bool useRememberedAnswers) const;
    bool isAlwaysAllowed(const QString &name) const;

    std::shared_ptr<platform::Defaults> m_defaults;
    std::weak_ptr<ToolApprovalPresenting> m_presenter;
    std::optional<ComputerUseReviewer> m_reviewer;
    std::shared_ptr<ToolApprovalSession> m_fallbackSession = std::make_shared<ToolApprovalSession>();
    ServerLookup m_serverLookup;
    ApprovalPredicate m_computerUseClassifier;
};

}  // namespace pellix::toolapproval
