/*
 * Binds an approval to the command a card displayed: the card carries a fingerprint, and
 * trustAndStart records trust only while the server still matches it. The server's id then stays
 * in m_approving until rediscovery ends, which turns away further presses.
 */
#include "sharedviews/mcpstdioapproval.h"

#include "async/taskhandle.h"
#include "mcp/mcplocaltrust.h"
#include "toolapproval/toolapprovaltypes.h"

#include <QPointer>

namespace pellix::sharedviews {

MCPStdioApprovalCard MCPStdioApprovalCard::of(const store::MCPServerConfig &server) {
    // Only the text goes through the display conversion; the fingerprint is taken from the raw
    // command and arguments.
    return {toolapproval::approvalDisplayText(mcp::MCPLocalTrust::commandLine(server)),
            mcp::MCPLocalTrust::fingerprint(server.command(), server.args())};
}

MCPStdioApprover::MCPStdioApprover(std::shared_ptr<platform::Defaults> defaults, Rediscover rediscover,
                                   QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_rediscover(std::move(rediscover)) {}

MCPStdioApprover::Outcome MCPStdioApprover::trustAndStart(const std::shared_ptr<store::MCPServerConfig> &server,
                                                          const QString &shownFingerprint,
                                                          std::function<void()> onTrusted) {
    const QString id = server->id();
    // Tested before the fingerprint, so a press during a running approval reports alreadyRunning
    // even if the command has changed.
    if (m_approving.contains(id)) return Outcome::alreadyRunning;
    // The arguments may have changed under an open card (a restore, an edit elsewhere).
    if (mcp::MCPLocalTrust::fingerprint(server->command(), server->args()) != shownFingerprint) return Outcome::changed;
    // Recorded before the discovery is started, so the approval is already in place when it runs.
    mcp::MCPLocalTrust::trust(*m_defaults, *server);
    // Changed before the signal, here and at the end, so a slot that calls isApproving gets the
    // new answer.
    m_approving.insert(id);
    Q_EMIT approvingChanged(id);
    QPointer<MCPStdioApprover> self(this);
    async::spawnOnMain([self, server, id, rediscover = m_rediscover,
                        onTrusted = std::move(onTrusted)](std::stop_token stop) -> QCoro::Task<void> {
        if (rediscover) {
            try {
                co_await rediscover(server, stop);
            } catch (...) {
                // The status centre tells the failure; the card goes on as after any discovery.
            }
        }
        // If the approver went away during the discovery, onTrusted is not called either.
        if (!self) co_return;
        self->m_approving.remove(id);
        Q_EMIT self->approvingChanged(id);
        if (onTrusted) onTrusted();
    });
    return Outcome::started;
}

}  // namespace pellix::sharedviews
