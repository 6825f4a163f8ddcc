#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace pellix::test {

// A loopback port that nothing listened on a moment ago, for a server a test starts later.
inline quint16 freeLocalPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace pellix::test
