/*
 * Decides whether a tool call may run, gets an answer when one is needed, runs the call and
 * records what the session has now seen. run takes a verdict from an ordered list of rules in
 * which the first match wins; depending on the interaction, a needed approval is then refused,
 * reviewed or put to the presenter. After the tool has finished, the session is tainted, which
 * makes later verdicts on network tools and computer use stricter. Remembered answers are not
 * cached here: they are read from the defaults when needed, and a change writes the whole set or
 * map back.
 */
#include "toolapproval/toolapprovalpolicy.h"

#include "toolapproval/autonomoustoolclassifier.h"
#include "toolapproval/computerusetools.h"
#include "toolapproval/toolapprovalsummary.h"
#include "toolapproval/toolcatalog.h"
#include "toolapproval/unattendedfetchpolicy.h"
#include "toolsafety/toolresultjson.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace pellix::toolapproval {
namespace {

// A name in this set never profits from a remembered answer: verdict tests it before
// isAlwaysAllowed, and isNeverStored keeps allowAlways from saving it.
const QSet<QString> &workWriteTools() {
    static const QSet<QString> set{QStringLiteral("work_write_file"), QStringLiteral("work_edit_file"),
                                   QStringLiteral("work_delete_file"), QStringLiteral("work_move_file")};
    return set;
}

const QSet<QString> &projectReadTools() {
    static const QSet<QString> set{QStringLiteral("work_read_file"), QStringLiteral("work_list_dir"),
                                   QStringLiteral("work_search")};
    return set;
}

}  // namespace

ToolApprovalPolicy::ToolApprovalPolicy(std::shared_ptr<platform::Defaults> defaults, ServerLookup serverLookup,
                                       ApprovalPredicate computerUseClassifier)
    : m_defaults(std::move(defaults)), m_serverLookup(std::move(serverLookup)),
      m_computerUseClassifier(std::move(computerUseClassifier)) {
    // An empty std::function throws when called, so the member is filled here and verdict can call
    // it without a test.
    if (!m_computerUseClassifier)
        m_computerUseClassifier = [](const QString &name, const QString &arguments) {
            return AutonomousToolClassifier::requiresApproval(name, arguments);
        };
}

std::optional<ToolServerInfo> ToolApprovalPolicy::server(const QString &toolName) const {
    // Without a lookup no tool has a server, so verdict judges names by the built-in catalogue
    // alone.
    return m_serverLookup ? m_serverLookup(toolName) : std::nullopt;
}

bool ToolApprovalPolicy::askBeforeEveryTool() const {
    return m_defaults->boolValue(askBeforeEveryToolKey, false);
}

void ToolApprovalPolicy::setAskBeforeEveryTool(bool on) { m_defaults->setValue(askBeforeEveryToolKey, on); }

QSet<QString> ToolApprovalPolicy::alwaysAllowedTools() const {
    const QVariant v = m_defaults->value(alwaysAllowedToolsKey);
    // A missing value is an invalid QVariant, which does not convert, so nothing is allowed by
    // default.
    if (!v.canConvert<QStringList>()) return {};
    const QStringList list = v.toStringList();
    return QSet<QString>(list.begin(), list.end());
}

void ToolApprovalPolicy::setAlwaysAllowedTools(const QSet<QString> &names) {
    QStringList sorted(names.begin(), names.end());
    // QSet has no fixed order; sorting makes equal sets store equal lists.
    std::sort(sorted.begin(), sorted.end());
    m_defaults->setValue(alwaysAllowedToolsKey, sorted);
}

QMap<QString, QString> ToolApprovalPolicy::alwaysAllowedServers() const {
    const QVariant v = m_defaults->value(alwaysAllowedServersKey);
    // The exact type is required here, with no conversion, so anything but a map means that no
    // server is allowed.
    if (v.typeId() != QMetaType::QVariantMap) return {};
    QMap<QString, QString> out;
    const QVariantMap map = v.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // One value that is not a string voids the whole map, not just its own entry.
        if (it.value().typeId() != QMetaType::QString) return {};
        out.insert(it.key(), it.value().toString());
    }
    return out;
}

void ToolApprovalPolicy::setAlwaysAllowedServers(const QMap<QString, QString> &servers) {
    QVariantMap map;
    for (auto it = servers.cbegin(); it != servers.cend(); ++it) map.insert(it.key(), it.value());
    m_defaults->setValue(alwaysAllowedServersKey, map);
}

bool ToolApprovalPolicy::isNeverStored(const QString &name) {
    return ComputerUseTools::isAction(name) || workWriteTools().contains(name);
}

void ToolApprovalPolicy::allowAlways(const QString &name) {
    // Returns silently, so a caller cannot tell from here that nothing was saved.
    if (isNeverStored(name)) return;
    QSet<QString> names = alwaysAllowedTools();
    names.insert(name);
    setAlwaysAllowedTools(names);
}

void ToolApprovalPolicy::allowAlways(const ToolServerInfo &server) {
    QMap<QString, QString> servers = alwaysAllowedServers();
    // The id is the key: allowing a server again under a new name replaces the stored name and
    // adds no second entry.
    servers.insert(server.id, server.name);
    setAlwaysAllowedServers(servers);
}

void ToolApprovalPolicy::revoke(const QString &name) {
    QSet<QString> names = alwaysAllowedTools();
    names.remove(name);
    setAlwaysAllowedTools(names);
}

void ToolApprovalPolicy::revokeServer(const QString &id) {
    QMap<QString, QString> servers = alwaysAllowedServers();
    servers.remove(id);
    setAlwaysAllowedServers(servers);
}

void ToolApprovalPolicy::revokeAll() {
    setAlwaysAllowedTools({});
    setAlwaysAllowedServers({});
}

bool ToolApprovalPolicy::isAlwaysAllowed(const QString &name) const {
    if (alwaysAllowedTools().contains(name)) return true;
    const std::optional<ToolServerInfo> found = server(name);
    // Allowing a server covers whatever tools the lookup assigns to its id, including ones it adds
    // later.
    return found && alwaysAllowedServers().contains(found->id);
}

bool ToolApprovalPolicy::taintsSession(const QString &name) const {
    if (!ToolCatalog::isBuiltIn(name)) return true;  // a server's tool, or one nobody can vouch for
    // The project readers count as private whatever their catalogue traits say. After
    // work_read_file, for example, a tool that uses the network needs approval again even if it
    // was always allowed.
    return ToolCatalog::traits(name).readsPrivateData || projectReadTools().contains(name);
}

ToolVerdict ToolApprovalPolicy::evaluate(const QString &name, const QString &arguments,
                                         const std::optional<QSet<QString>> &offeredToolNames,
                                         const ToolApprovalSession &session) const {
    return verdict(name, arguments, offeredToolNames, session, true);
}

// The order of the tests is the policy. Rules that must override a remembered answer stand above
// the isAlwaysAllowed line and pass false for canAlwaysAllow; those below it offer to remember the
// answer.
ToolVerdict ToolApprovalPolicy::verdict(const QString &name, const QString &arguments,
                                        const std::optional<QSet<QString>> &offeredToolNames,
                                        const ToolApprovalSession &session, bool useRememberedAnswers) const {
    using R = ToolApprovalReason;
    // No set means no restriction, while an empty set rejects every name. Being first, this test
    // also holds when the user wants to be asked each time.
    if (offeredToolNames && !offeredToolNames->contains(name))
        return ToolVerdict::reject(QStringLiteral("Tool '") + name +
                                   QStringLiteral("' was not offered in this request, so it was not run."));
    // Remembering is not offered because this line returns before remembered answers are looked
    // at. An unattended run refuses this reason, so with the setting on such a run executes no
    // tool.
    if (askBeforeEveryTool()) return ToolVerdict::needsApproval(R::askEveryTime, false);

    const std::optional<ToolServerInfo> found = server(name);
    const ToolTraits traits = ToolCatalog::traits(name);
    if (!found) {
        // Both outcomes return, so remembered answers and the trait rules below are never reached
        // for an action without a server.
        if (ComputerUseTools::isAction(name)) {
            // Once outside text may have steered the model, every action is put to the user.
            if (session.sawPrivateData() || session.sawOutsideText() || m_computerUseClassifier(name, arguments))
                return ToolVerdict::needsApproval(R::writesData, false);
            return ToolVerdict::allow();
        }
    }
    // Stands before the remembered answers so that an earlier "always" cannot let data read since
    // then leave unasked. A server's tool counts as networked whatever its traits are.
    if ((found || traits.usesNetwork) && session.sawPrivateData())
        return ToolVerdict::needsApproval(R::networkAfterPrivateData, false);
    if (workWriteTools().contains(name)) return ToolVerdict::needsApproval(R::writesData, false);
    if (useRememberedAnswers && isAlwaysAllowed(name)) return ToolVerdict::allow();
    if (found) return ToolVerdict::needsApproval(R::externalTool, true);
    if (!ToolCatalog::isBuiltIn(name)) return ToolVerdict::needsApproval(R::externalTool, true);
    // The order of these three picks the reason, and run acts on it. A tool that both writes and
    // reads private data yields writesData, which an unattended run refuses, whereas
    // readsPrivateData would let it run.
    if (traits.hasSideEffects) return ToolVerdict::needsApproval(R::writesData, true);
    if (traits.readsPrivateData) return ToolVerdict::needsApproval(R::readsPrivateData, true);
    if (traits.arbitraryDestination) return ToolVerdict::needsApproval(R::arbitraryNetwork, true);
    return ToolVerdict::allow();
}

QString ToolApprovalPolicy::errorText(const QString &message) {
    return QStringLiteral("{\"error\": \"") + jsonEscaped(message) + QStringLiteral("\"}");
}

QCoro::Task<QString> ToolApprovalPolicy::run(QString name, QString arguments, std::optional<QSet<QString>> offeredToolNames,
                                             std::shared_ptr<ToolApprovalSession> session, QString source,
                                             Interaction interaction, PromptGuard guardRail, Executor execute,
                                             std::stop_token stop) {
    // Callers without a session share one fallback, so a taint left by one of them affects the
    // verdicts of the others until it is reset.
    if (!session) session = m_fallbackSession;
    // An answer the user gave in a chat stands for a person who is there, not for background work.
    const ToolVerdict verdict =
        this->verdict(name, arguments, offeredToolNames, *session, interaction != Interaction::unattended);
    // Comes before any look at the interaction, so even an alreadyApproved call cannot run a tool
    // that was not offered. Otherwise alreadyApproved skips both approval blocks below.
    if (verdict.kind == ToolVerdict::Kind::reject) co_return errorText(verdict.message);

    if (verdict.kind == ToolVerdict::Kind::needsApproval && interaction == Interaction::unattended) {
        // Only two reasons can pass with nobody there: reading private data, and a free network
        // address that UnattendedFetchPolicy accepts for these arguments. Writes, server tools and
        // network use after private data are refused.
        const bool mayRun = verdict.reason == ToolApprovalReason::readsPrivateData ||
                            (verdict.reason == ToolApprovalReason::arbitraryNetwork && UnattendedFetchPolicy::allows(arguments));
        if (!mayRun)
            co_return errorText(QLatin1Char('\'') + name +
                                QStringLiteral("' needs your approval, and this run is unattended, so it was not run."));
    }
    if (verdict.kind == ToolVerdict::Kind::needsApproval && interaction == Interaction::interactive) {
        if (ComputerUseTools::isAction(name) && m_reviewer) {
            // The reviewer may outlive this call's policy only through its own captures.
            const ComputerUseReviewer reviewer = *m_reviewer;
            // The local copy of the reviewer lives in the coroutine frame, so setting another one
            // during the wait does not destroy the function being awaited. A refusal is returned
            // unchanged, without errorText.
            auto review = reviewer(name, arguments, stop);
            const std::optional<QString> refusal = co_await std::move(review);
            if (refusal) co_return *refusal;
        } else {
            // The policy holds the presenter only weakly; this shared pointer keeps it alive until
            // the answer arrives.
            const std::shared_ptr<ToolApprovalPresenting> asker = presenter();
            if (!asker)
                co_return errorText(QLatin1Char('\'') + name +
                                    QStringLiteral("' needs your approval and no approval prompt is available, so it was not run."));
            // isNeverStored matters when a server offers a tool named like a computer-use action:
            // the verdict then allows remembering, and this clears it. That also makes
            // canAlwaysAllowServer false. The request stays in this frame because it is read again
            // after the answer.
            const ToolApprovalRequest request = ToolApprovalRequest::make(
                name, arguments, verdict.reason, verdict.canAlwaysAllow && !isNeverStored(name), source,
                ToolApprovalSummary::describe(name, arguments), ToolApprovalSummary::fullText(name, arguments), server(name));
            auto asking = asker->requestToolApproval(request, stop);
            ToolApprovalDecision decision = co_await std::move(asking);
            // A stop can arrive together with an answer; checking after the wait makes the stop
            // win, so nothing is stored or run.
            if (stop.stop_requested()) decision = ToolApprovalDecision::deny;
            switch (decision) {
            case ToolApprovalDecision::allowOnce:
                break;
            case ToolApprovalDecision::alwaysAllow:
                // The presenter's answer is checked against what the request offered. An "always"
                // that was not offered counts as allowOnce: the call runs and nothing is saved.
                if (request.canAlwaysAllow) allowAlways(name);
                break;
            case ToolApprovalDecision::alwaysAllowServer:
                if (request.canAlwaysAllowServer()) allowAlways(*request.server);
                break;
            case ToolApprovalDecision::deny:
                co_return errorText(QStringLiteral("The user declined to run '") + name + QStringLiteral("'."));
            }
        }
    }

    auto running = execute(name, arguments, stop);
    const QString result = co_await std::move(running);
    // Noted once the tool has returned, so a call is not judged by its own taint but the next one
    // is. The tool's name decides, not its result, so a result that reports an error taints as
    // well.
    if (taintsSession(name)) session->notePrivateDataRead();
    if (ToolCatalog::carriesOutsideText(name)) session->noteOutsideTextRead();
    co_return guardRail.wrapToolResult(name, result);
}

}  // namespace pellix::toolapproval
