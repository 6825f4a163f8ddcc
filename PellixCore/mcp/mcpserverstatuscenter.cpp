/*
 * Keeps the latest status per server id and emits statusesChanged() when the map really changes.
 * failureMessage() turns the exception that ended discovery into a sentence, which a caller can
 * store as a Failed status through set(). The time-out helpers read and write how long a stdio
 * server may take, while other types get a fixed limit.
 */
#include "mcp/mcpserverstatuscenter.h"

#include "async/exceptions.h"
#include "mcp/mcperrors.h"
#include "network/urlerror.h"
#include "toolsafety/secretredactor.h"

#include <algorithm>

namespace pellix::mcp {

namespace {
QString redacted(const QString &text, const QStringList &secrets) {
    return text.isEmpty() ? text : SecretRedactor::redact(text, secrets);
}
}  // namespace

std::optional<MCPServerStatusCenter::Status> MCPServerStatusCenter::status(const QString &serverId) const {
    if (auto it = m_statuses.constFind(serverId); it != m_statuses.cend()) return *it;
    return std::nullopt;
}

void MCPServerStatusCenter::set(const Status &status, const QString &serverId, const QStringList &knownSecrets) {
    // Works on a copy, and redacts before the comparison below because the stored status is
    // already redacted. Comparing the raw text would report a change each time the same
    // secret-bearing status was set.
    Status stored = status;
    if (auto *d = std::get_if<Discovering>(&stored)) d->detail = redacted(d->detail, knownSecrets);
    if (auto *f = std::get_if<Failed>(&stored)) f->message = redacted(f->message, knownSecrets);
    // An equal status returns without a signal, so setting Ready with 3 tools and the same note
    // twice notifies listeners once.
    if (auto it = m_statuses.constFind(serverId); it != m_statuses.cend() && *it == stored) return;
    m_statuses.insert(serverId, stored);
    Q_EMIT statusesChanged();
}

void MCPServerStatusCenter::clear(const QString &serverId) {
    if (m_statuses.remove(serverId) > 0) Q_EMIT statusesChanged();
}

// Tries the error types from specific to general. StdioError derives from MCPError and must be
// tested first, or its sentence would gain the "could not start" wording. A null error gives that
// wording with nothing after the colon.
QString MCPServerStatusCenter::failureMessage(const QString &serverName, const QString &serverType,
                                              const std::optional<QString> &command, int timeoutSeconds,
                                              const std::exception_ptr &error, const QStringList &knownSecrets) {
    const QString quoted = QStringLiteral("“") + serverName + QStringLiteral("”");
    const QString couldNotStart = quoted + QStringLiteral(" could not start: ");
    QString text;
    if (!error) {
        text = couldNotStart;
    } else if (const auto e = async::exceptionAs<network::URLError>(error)) {
        if (e->kind() == network::URLErrorKind::timedOut && serverType == QLatin1String("stdio")) {
            // With the command npx and a limit of 90, the text reads “Name” did not answer within
            // 90 s and then mentions the first run of `npx -y`. A missing or empty command is
            // shown as "the command".
            const QString shown = command && !command->isEmpty() ? *command : QStringLiteral("the command");
            text = quoted + QStringLiteral(" did not answer within ") + QString::number(timeoutSeconds) +
                   QStringLiteral(" s. The first run of `") + shown +
                   QStringLiteral(" -y` downloads the package, which can take a while on a slow connection. Try again, "
                                  "or raise the start-up timeout below.");
        } else if (e->kind() == network::URLErrorKind::timedOut) {
            text = quoted + QStringLiteral(" did not answer within ") + QString::number(timeoutSeconds) +
                   QStringLiteral(" s. Check the URL and your connection.");
        } else {
            text = couldNotStart + e->description();
        }
    } else if (const auto e = async::exceptionAs<StdioError>(error)) {
        text = quoted + QStringLiteral(": ") + e->description();
    } else if (const auto e = async::exceptionAs<MCPError>(error)) {
        text = couldNotStart + e->description();
    } else if (const auto what = async::exceptionMessage(error)) {
        text = couldNotStart + QString::fromStdString(*what);
    } else {
        text = couldNotStart + QStringLiteral("Unknown error");
    }
    // Redacts the assembled sentence, so the server name and command are covered as well as the
    // error's own text.
    return redacted(text, knownSecrets);
}

namespace MCPDiscoveryTimeout {

// Clamps on reading too, since the stored number may not have come through setStdioSeconds(): 3
// gives 5, 1000 gives 600, and 0 means unset and gives 90. The clamp runs on 64 bits, before the
// narrowing to int, so a huge value cannot wrap.
int stdioSeconds(const platform::Defaults &defaults) {
    const qint64 stored = defaults.intValue(QLatin1String(stdioSecondsKey), 0);
    if (stored == 0) return defaultStdioSeconds;
    return static_cast<int>(std::clamp<qint64>(stored, minimumSeconds, maximumSeconds));
}

// Passing 0 stores 5, the minimum; it does not bring back the default of 90.
void setStdioSeconds(platform::Defaults &defaults, qint64 seconds) {
    defaults.setValue(QLatin1String(stdioSecondsKey), std::clamp<qint64>(seconds, minimumSeconds, maximumSeconds));
}

int seconds(const platform::Defaults &defaults, const QString &serverType) {
    return serverType == QLatin1String("stdio") ? stdioSeconds(defaults) : defaultRemoteSeconds;
}

}  // namespace MCPDiscoveryTimeout
}  // namespace pellix::mcp
