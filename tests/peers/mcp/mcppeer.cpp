/*
 * Locates the Node-based MCP peers and runs one of them as an HTTP server for a test. McpPeers
 * builds the paths and says what is not installed; McpHttpPeer starts a script and learns its port
 * from a line in the output. Until that line has been read m_port is 0, so url() is meaningful
 * only after start() has returned true.
 */
#include "peers/mcp/mcppeer.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <signal.h>
#include <sys/prctl.h>

namespace pellix::test {

namespace McpPeers {

// A path from PELLIX_NODE is taken as given. An empty result means that no node was found, which
// missing() turns into a message.
QString node() {
    const QString given = qEnvironmentVariable("PELLIX_NODE");
    if (!given.isEmpty()) return given;
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

QString modulesDir() { return QStringLiteral(PELLIX_MCP_PEERS_DIR "/node_modules"); }

QString everythingScript() {
    return modulesDir() + QStringLiteral("/@modelcontextprotocol/server-everything/dist/index.js");
}

// The name may contain a directory but no extension: server/simpleSseServer becomes
// .../examples/server/simpleSseServer.js.
QString sdkExample(const QString &name) {
    return modulesDir() + QStringLiteral("/@modelcontextprotocol/sdk/dist/esm/examples/") + name + QStringLiteral(".js");
}

QString fixture(const QString &name) { return QStringLiteral(PELLIX_MCP_FIXTURES_DIR "/") + name; }

// Answers an empty string when all is present. One example script stands for the whole SDK package
// here.
QString missing() {
    if (node().isEmpty()) return QStringLiteral("node is not on PATH (Debian package nodejs)");
    if (!QFileInfo::exists(everythingScript()) || !QFileInfo::exists(sdkExample(QStringLiteral("server/simpleSseServer"))))
        return QStringLiteral("MCP peers are not installed in ") + modulesDir() +
               QStringLiteral(": run scripts/bootstrap.d/30-mcp-peers.sh");
    return {};
}

}  // namespace McpPeers

McpHttpPeer::McpHttpPeer(QString script, QStringList args) : m_script(std::move(script)), m_args(std::move(args)) {}

McpHttpPeer::~McpHttpPeer() { stop(); }

bool McpHttpPeer::start(std::chrono::milliseconds timeout) {
    if (const QString why = McpPeers::missing(); !why.isEmpty()) {
        m_error = why;
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(McpPeers::node());
    // Node loads the --import module before the script itself, so the options must stay ahead of
    // m_script. Whatever follows the script name is passed to the script.
    m_process->setArguments(QStringList{QStringLiteral("--import"), QStringLiteral(PELLIX_MCP_PEERS_DIR "/mcp/loopback-listen.mjs"),
                                        m_script} +
                            m_args);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before node is executed, so the peer gets SIGTERM if the test dies without
    // calling stop().
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Static, so the handler below can use it without a capture. From "PELLIX_PEER_LISTENING
    // 40123" it takes 40123.
    static const QRegularExpression listening(QStringLiteral("PELLIX_PEER_LISTENING (\\d+)"));
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(), [this] {
        // The match runs over all output so far, because one read may end in the middle of the
        // line. Once a port is known, output is only collected.
        m_log += m_process->readAll();
        if (m_port == 0)
            if (const auto match = listening.match(QString::fromUtf8(m_log)); match.hasMatch())
                m_port = match.captured(1).toInt();
    });
    m_process->start();
    const bool up = runUntil([this] { return m_port != 0 || m_process->state() == QProcess::NotRunning; }, timeout);
    // The wait also succeeds when the process exits, so a port of 0 has to be tested separately
    // from the timeout.
    if (!up || m_port == 0) {
        m_error = QStringLiteral("peer did not start: ") + QString::fromUtf8(m_log.right(4000));
        stop();
        return false;
    }
    return true;
}

// Waits up to three seconds for a normal end and as long again after the kill. A second call
// returns at once.
void McpHttpPeer::stop() {
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

QUrl McpHttpPeer::url(const QString &path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

}  // namespace pellix::test
