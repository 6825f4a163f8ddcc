#pragma once

#include "platform/defaults.h"
#include "store/mcpserverconfig.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace pellix::sharedviews {

// What the approval card of a local server draws: the command line as it runs (each part
// shell-quoted, an empty argument as '', invisible and bidi characters shown) and the
// fingerprint of that command, which "Trust and start" approves and nothing else.
struct MCPStdioApprovalCard {
    QString commandLine;
    QString fingerprint;

    static MCPStdioApprovalCard of(const store::MCPServerConfig &server);
    QString accessibleName() const { return QStringLiteral("Command: ") + commandLine; }
};

// "Trust and start" of the approval cards: records this computer's approval of the command a
// card showed, discovers the server again, then calls the card's action. One approval runs per
// server at a time, whichever card it was pressed on.
class MCPStdioApprover : public QObject {
    Q_OBJECT
public:
    using Rediscover = std::function<QCoro::Task<void>(std::shared_ptr<store::MCPServerConfig>, std::stop_token)>;

    MCPStdioApprover(std::shared_ptr<platform::Defaults> defaults, Rediscover rediscover, QObject *parent = nullptr);

    enum class Outcome {
        started,
        alreadyRunning,  // an approval of this server is under way
        changed,         // the record no longer has the command the card showed: redraw it
    };
    // Trusts the server now and starts the discovery on the next turn; onTrusted follows it,
    // whatever its outcome.
    Outcome trustAndStart(const std::shared_ptr<store::MCPServerConfig> &server, const QString &shownFingerprint,
                          std::function<void()> onTrusted = {});
    bool isApproving(const QString &serverId) const { return m_approving.contains(serverId); }

Q_SIGNALS:
    void approvingChanged(const QString &serverId);

private:
    std::shared_ptr<platform::Defaults> m_defaults;
    Rediscover m_rediscover;
    QSet<QString> m_approving;
};

}  // namespace pellix::sharedviews
