#pragma once

#include "mcp/mcpclientprotocol.h"
#include "mcp/pendingrequests.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QProcess;
class QSocketNotifier;
class QTimer;

namespace pellix::mcp {

struct StdioClientOptions {
    // Where the search path comes from when the server sets no "PATH"; a login-shell probe of
    // this client's own when unset (the client factory shares one cache among its clients).
    std::function<QCoro::Task<QString>()> searchPath;
    // What the base environment is picked from (the application's own by default).
    QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    std::chrono::milliseconds startupCheck{500};
    std::chrono::milliseconds stopGrace{2000};
    qint64 maxLineBytes = 16 * 1024 * 1024;
};

// A local MCP server run as a child process, one JSON text per line on its standard input and
// output. The child gets an allow-listed base environment plus its own pairs, runs in a process
// group of its own, and stop() ends that whole group.
class StdioClient final : public QObject, public MCPClientProtocol, public std::enable_shared_from_this<StdioClient> {
    Q_OBJECT
public:
    using Options = StdioClientOptions;

    static std::shared_ptr<StdioClient> make(QString serverId, QString command, QStringList args,
                                             QHash<QString, QString> env, double requestTimeoutSeconds,
                                             Options options = {});
    ~StdioClient() override;

    QString serverId() const override { return m_serverId; }
    PELLIX_MCP_CLIENT_OPERATIONS

    bool isRunning() const { return m_isRunning; }
    qint64 processId() const;
    const QString &stderrTail() const { return m_stderrTail; }
    int pendingRequestCount() const { return m_pending->size(); }

    // The names a child inherits from the application: home, user, locale, temporary and XDG
    // folders. Everything else (API keys above all) stays behind.
    static bool isInheritable(const QString &name);
    static QProcessEnvironment baseEnvironment(const QProcessEnvironment &from);

private:
    StdioClient(QString serverId, QString command, QStringList args, QHash<QString, QString> env,
                double requestTimeoutSeconds, Options options);

    void readStdout();
    void takeOutput(const QByteArray &chunk);
    void closeStdout();
    void readStderr();
    void handleLine(QByteArray line);
    void endOfOutput();
    void abortForLongLine();
    void releaseProcess();

    QString m_serverId;
    QString m_command;
    QStringList m_args;
    QHash<QString, QString> m_env;
    double m_requestTimeout;
    Options m_options;

    std::unique_ptr<QProcess> m_process;
    int m_stdoutFd = -1;
    QSocketNotifier *m_stdoutNotifier = nullptr;
    bool m_isRunning = false;
    bool m_outputEnded = false;
    QByteArray m_stdoutBuffer;
    QByteArray m_stderrBuffer;
    QString m_stderrTail;
    std::shared_ptr<PendingRequests> m_pending;
};

}  // namespace pellix::mcp
