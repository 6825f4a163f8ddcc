#include "chat/chattoolapprovalbridge.h"

#include "chat/chatcopy.h"
#include "chat/chatlog.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "toolapproval/toolcatalog.h"
#include "toolsafety/toolresultjson.h"

#include <QStringList>
#include <QVariantMap>

namespace pellix::chat {
namespace {

const QSet<QString> &actingComputerUseTools() {
    static const QSet<QString> set{QStringLiteral("mac_act"), QStringLiteral("mac_open_app"),
                                   QStringLiteral("mac_run_shortcut")};
    return set;
}

const QSet<QString> &workModeFileTools() {
    static const QSet<QString> set{QStringLiteral("work_write_file"), QStringLiteral("work_edit_file"),
                                   QStringLiteral("work_delete_file"), QStringLiteral("work_move_file")};
    return set;
}

}  // namespace

ChatToolApprovalBridge::ChatToolApprovalBridge(Dependencies deps) : m_deps(std::move(deps)) {
    if (!m_deps.toolApprovalSession) m_deps.toolApprovalSession = std::make_shared<ToolApprovalSession>();
}

QString ChatToolApprovalBridge::errorResult(const QString &text) {
    return QStringLiteral("{\"error\": \"") + jsonEscaped(text) + QStringLiteral("\"}");
}

QString ChatToolApprovalBridge::noPromptError(const QString &name) {
    return errorResult(ChatCopy::toolNeedsApproval(name));
}

QString ChatToolApprovalBridge::declinedError(const QString &name) {
    return errorResult(ChatCopy::toolDeclined(name));
}

bool ChatToolApprovalBridge::neverAlwaysAllow(const QString &name) {
    return actingComputerUseTools().contains(name) || workModeFileTools().contains(name);
}

QCoro::Task<QString> ChatToolApprovalBridge::runToolCall(QString name, QString arguments,
                                                         std::optional<QSet<QString>> offeredToolNames,
                                                         std::optional<PromptGuard> guard, std::stop_token stop) {
    // Everything used after an await is copied first: the bridge may go away meanwhile.
    const std::shared_ptr<ToolApprovalPolicy> policy = m_deps.toolPolicy;
    const std::shared_ptr<ToolApprovalSession> session = m_deps.toolApprovalSession;
    const ToolExecutor executor = m_deps.toolExecutor;
    const ToolApprovalSummaryFunctions summary = m_deps.summary;
    const auto readsPrivateData = m_deps.readsPrivateData;

    if (toolapproval::ToolApprovalPolicy *shared = policy->sharedPolicy()) {
        // Every result is fenced: a request that made no guard of its own gets a fresh one.
        const PromptGuard fence = guard ? *guard : PromptGuard{PromptGuard::makeBoundary()};
        auto run = shared->run(name, arguments, offeredToolNames, session, QStringLiteral("Chat"),
                               toolapproval::ToolApprovalPolicy::Interaction::interactive, fence, executor, stop);
        co_return co_await std::move(run);
    }

    const ToolVerdict verdict = policy->evaluate(name, arguments, offeredToolNames, *session);
    if (const auto *reject = std::get_if<ToolVerdict::Reject>(&verdict.value)) co_return errorResult(reject->reason);

    if (const auto *needs = std::get_if<ToolVerdict::NeedsApproval>(&verdict.value)) {
        const auto reviewer = policy->computerUseReviewer();
        if (ComputerUseTools::names().contains(name) && name != QLatin1String("mac_observe_screen") && reviewer) {
            auto review = (*reviewer)(name, arguments, stop);
            const std::optional<QString> refusal = co_await std::move(review);
            if (refusal) co_return *refusal;
            if (stop.stop_requested()) co_return declinedError(name);
        } else {
            const std::shared_ptr<ToolApprovalPresenting> presenter = policy->presenter();
            if (!presenter) co_return noPromptError(name);

            ToolApprovalRequest request;
            request.id = text::makeUUIDString();
            request.toolName = name;
            request.arguments = arguments;
            request.reason = needs->reason;
            request.canAlwaysAllow = needs->canAlwaysAllow && !neverAlwaysAllow(name);
            request.source = QStringLiteral("Chat");
            request.summary = summary.describe ? summary.describe(name, arguments) : name;
            request.fullText = summary.fullText ? summary.fullText(name, arguments) : std::nullopt;
            request.server = policy->server(name);
            const bool canAlwaysAllow = request.canAlwaysAllow;
            const std::optional<ToolServerInfo> server = request.server;

            ToolApprovalDecision decision = ToolApprovalDecision::deny;
            bool failed = false;
            try {
                auto prompt = presenter->requestToolApproval(std::move(request), stop);
                decision = co_await std::move(prompt);
            } catch (const std::exception &e) {
                failed = true;
                qCWarning(lcChat).noquote() << "Tool approval prompt failed: " + QString::fromUtf8(e.what());
            } catch (...) {
                failed = true;
            }
            // A stop while the user was asked is a denial, whatever the prompt answered.
            if (failed || stop.stop_requested()) decision = ToolApprovalDecision::deny;

            switch (decision) {
            case ToolApprovalDecision::allowOnce:
                break;
            case ToolApprovalDecision::alwaysAllow:
                if (canAlwaysAllow) {
                    const QStringList stored = policy->defaults().value(ToolApprovalPolicy::alwaysAllowedToolsKey).toStringList();
                    QSet<QString> names(stored.begin(), stored.end());
                    names.insert(name);
                    policy->setAlwaysAllowedTools(names);
                }
                break;
            case ToolApprovalDecision::alwaysAllowServer:
                if (canAlwaysAllow && server) {
                    QMap<QString, QString> servers = policy->alwaysAllowedServers();
                    servers.insert(server->id, server->name);
                    policy->setAlwaysAllowedServers(servers);
                    QVariantMap stored;
                    for (auto it = servers.cbegin(); it != servers.cend(); ++it) stored.insert(it.key(), it.value());
                    policy->defaults().setValue(ToolApprovalPolicy::alwaysAllowedServersKey, stored);
                }
                break;
            case ToolApprovalDecision::deny:
                co_return declinedError(name);
            }
        }
    }

    auto run = executor(name, arguments, stop);
    const QString result = co_await std::move(run);
    if (readsPrivateData && readsPrivateData(name)) session->notePrivateDataRead();
    // Text from outside may steer what the model asks for next, computer use above all.
    if (toolapproval::ToolCatalog::carriesOutsideText(name)) session->noteOutsideTextRead();
    if (guard) co_return guard->wrapToolResult(name, result);
    co_return result;
}

}  // namespace pellix::chat
