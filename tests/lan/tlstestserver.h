#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace pellix::lan::test {

// A P-256 key with a self-signed certificate naming one DNS name, made fresh per test.
struct TestIdentity {
    QByteArray certificateDER;
    QByteArray certificatePEM;
    QByteArray keyPEM;

    static TestIdentity generate(const QString &dnsName);
};

// An HTTPS server on 127.0.0.1 with a free port. Each connection gets one scripted reply
// (the request head in, the whole response out) and is closed. It records what it received
// after the handshake, so a test can tell that no byte of a request arrived.
class TlsTestServer {
public:
    using Script = std::function<QByteArray(const QByteArray &requestHead)>;

    TlsTestServer(const TestIdentity &identity, Script script);
    ~TlsTestServer();

    int port() const { return m_port; }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    int connections() const { return m_connections.load(); }
    int handshakes() const { return m_handshakes.load(); }
    QByteArray received() const;

    static QByteArray reply(int status, const QByteArray &body, const QByteArray &extraHeaders = {});

private:
    void run();
    void serve(int fd);

    struct Context;
    std::unique_ptr<Context> m_context;
    Script m_script;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_handshakes{0};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};

}  // namespace pellix::lan::test
