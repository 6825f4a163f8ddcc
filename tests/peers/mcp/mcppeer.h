#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

namespace pellix::test {

// The pinned MCP peers of tests/peers/package.json (installed by
// scripts/bootstrap.d/30-mcp-peers.sh): paths to node and to their scripts.
namespace McpPeers {
QString node();                      // "node" on PATH (PELLIX_NODE wins)
QString modulesDir();                // tests/peers/node_modules
QString everythingScript();          // server-everything's entry
QString sdkExample(const QString &name);  // dist/esm/examples/<name>.js of the SDK
QString fixture(const QString &name);     // tests/fixtures/mcp/<name>
// Empty when the peers are installed, else what is missing and how to get it.
QString missing();
}  // namespace McpPeers

// An HTTP peer started with node on 127.0.0.1 and a port the system picks (the preload
// tests/peers/mcp/loopback-listen.mjs rewrites its listen call), stopped by the destructor.
class McpHttpPeer {
public:
    McpHttpPeer(QString script, QStringList args = {});
    ~McpHttpPeer();

    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void stop();
    int port() const { return m_port; }
    QUrl url(const QString &path) const;
    QString errorString() const { return m_error; }
    const QByteArray &log() const { return m_log; }

private:
    QString m_script;
    QStringList m_args;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
    int m_port = 0;
    QString m_error;
};

}  // namespace pellix::test
