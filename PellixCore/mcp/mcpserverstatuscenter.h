#pragma once

#include "platform/defaults.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <variant>

namespace pellix::mcp {

// The status line of every MCP server while it is started, listed and used. Texts are
// redacted before they are stored.
class MCPServerStatusCenter : public QObject {
    Q_OBJECT
public:
    struct Discovering {
        QString detail;
        int timeoutSeconds = 0;
        bool operator==(const Discovering &) const = default;
    };
    struct Ready {
        int toolCount = 0;
        // Tools left out (an invalid or already taken name), said in a sentence.
        QString note;
        bool operator==(const Ready &) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed &) const = default;
    };
    using Status = std::variant<Discovering, Ready, Failed>;

    using QObject::QObject;

    const QHash<QString, Status> &statuses() const { return m_statuses; }
    std::optional<Status> status(const QString &serverId) const;

    void set(const Status &status, const QString &serverId, const QStringList &knownSecrets);
    void clear(const QString &serverId);

    // The sentence shown when discovery ended with error.
    static QString failureMessage(const QString &serverName, const QString &serverType,
                                  const std::optional<QString> &command, int timeoutSeconds,
                                  const std::exception_ptr &error, const QStringList &knownSecrets);

Q_SIGNALS:
    void statusesChanged();

private:
    QHash<QString, Status> m_statuses;
};

// How long discovery may take before it is given up.
namespace MCPDiscoveryTimeout {
inline constexpr const char *stdioSecondsKey = "mcp.stdioDiscoveryTimeoutSeconds";
inline constexpr int defaultStdioSeconds = 90;
inline constexpr int defaultRemoteSeconds = 10;
inline constexpr int minimumSeconds = 5;
inline constexpr int maximumSeconds = 600;

int stdioSeconds(const platform::Defaults &defaults);
void setStdioSeconds(platform::Defaults &defaults, qint64 seconds);
int seconds(const platform::Defaults &defaults, const QString &serverType);
}  // namespace MCPDiscoveryTimeout

}  // namespace pellix::mcp
