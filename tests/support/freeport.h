#pragma once

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

#include <algorithm>

namespace pellix::test {

// A loopback port that nothing listens on now, for a server a test starts later. It lies below
// the kernel's ephemeral range, so another test's server that binds port 0 cannot be handed it
// in between (under a loaded parallel run one was, and the app's listener then failed); another
// test picking this way draws its own port at random.
inline quint16 freeLocalPort() {
    int ephemeral = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        if (const int low = QByteArray(range.readAll().simplified()).split(' ').value(0).toInt(); low > 0) ephemeral = low;
    const int first = 10000, last = std::max(first + 1000, ephemeral);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(first, last));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port)) return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace pellix::test
