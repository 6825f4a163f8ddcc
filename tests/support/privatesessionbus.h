#pragma once

#include "support/testbus.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <memory>

namespace pellix::test {

// A session bus of the test's own (a dbus-daemon it starts), with one connection that serves
// and one that calls; the desktop's own bus is never touched, and no service is activated.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(QString name) : m_name(std::move(name)) {}
    ~PrivateSessionBus() {
        server.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(m_name + QStringLiteral("-client"));
        QDBusConnection::disconnectFromBus(m_name + QStringLiteral("-server"));
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    // False when the daemon did not start or a connection failed.
    bool start() {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments(sessionBusArguments());
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000)) return false;
        if (!runUntil([&] { return m_daemon.canReadLine(); }, std::chrono::seconds(5))) return false;
        address = QString::fromUtf8(m_daemon.readLine().trimmed());
        server = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_name + QStringLiteral("-server")));
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_name + QStringLiteral("-client")));
        return server->isConnected() && client->isConnected();
    }

    std::unique_ptr<QDBusConnection> server, client;
    QString address;  // for outside clients (DBUS_SESSION_BUS_ADDRESS)

private:
    QString m_name;
    QProcess m_daemon;
};

}  // namespace pellix::test
