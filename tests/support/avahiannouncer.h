#pragma once

#include <QProcess>
#include <QStringList>

namespace pellix::test {

// avahi-publish-service announcing a service, as another program on the network would, until
// this object goes. Only beside the private avahi-daemon of tests/platform/run-with-avahi.sh.
class AvahiAnnouncer {
public:
    AvahiAnnouncer(const QString &name, const QString &type, int port, const QStringList &txt = {}) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("avahi-publish-service"),
                        QStringList{QStringLiteral("-s"), name, type, QString::number(port)} + txt);
    }
    ~AvahiAnnouncer() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    AvahiAnnouncer(const AvahiAnnouncer &) = delete;
    AvahiAnnouncer &operator=(const AvahiAnnouncer &) = delete;

private:
    QProcess m_process;
};

}  // namespace pellix::test
