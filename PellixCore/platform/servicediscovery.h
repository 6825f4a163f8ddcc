#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace pellix::platform {

// DNS-SD over the Avahi daemon: browsing for services of some types, and publishing one
// service. Avahi runs on a thread of its own; what it finds reaches this object on the thread
// that made it. Without a reachable daemon the object says it is unavailable and finds nothing.
// Nothing talks to the daemon until browsing or publishing starts, and stopping both closes the
// connection.
class ServiceDiscovery : public QObject {
    Q_OBJECT
public:
    struct Found {
        QString type;     // "_ollama._tcp"
        QString name;     // the service's instance name, as the network gives it
        QString domain;
        QString host;     // the host name it resolved to, "desk.local"
        QString address;  // its address, IPv4 preferred
        int port = 0;
        QMap<QString, QString> txt;
    };

    explicit ServiceDiscovery(QObject *parent = nullptr);
    ~ServiceDiscovery() override;

    // Until the daemon answered, or after it went away.
    bool isAvailable() const { return m_available; }
    // Resolved services, in the order they were found.
    const QList<Found> &found() const { return m_found; }

    void startBrowsing(const QStringList &types);
    void stopBrowsing();
    bool isBrowsing() const { return !m_types.isEmpty(); }

    // Publishes one service on every interface (a taken name gets an alternative); "txt" holds
    // "key=value" entries. A second call replaces the first.
    void publish(const QString &name, const QString &type, int port, const QStringList &txt);
    void unpublish();
    bool isPublishing() const { return m_publishing; }
    // The name the service was finally registered under, once the daemon confirmed it.
    const QString &publishedName() const { return m_publishedName; }

Q_SIGNALS:
    void changed();

private:
    class Engine;
    struct Instance {
        int interfaceIndex = 0;
        int protocol = 0;  // the family the service was announced over
        bool ipv4 = false; // the family of the address it resolved to
        Found found;
    };
    void restart();
    void setAvailable(quint64 generation, bool available);
    void addInstance(quint64 generation, Instance instance);
    void removeInstance(quint64 generation, int interfaceIndex, int protocol, const QString &type, const QString &name,
                        const QString &domain);
    void setPublishedName(quint64 generation, const QString &name);
    void rebuildFound();

    std::unique_ptr<Engine> m_engine;
    quint64 m_generation = 0;
    bool m_available = false;
    QList<Instance> m_instances;
    QList<Found> m_found;
    QStringList m_types;
    bool m_publishing = false;
    QString m_publishName, m_publishType, m_publishedName;
    int m_publishPort = 0;
    QStringList m_publishTxt;
};

}  // namespace pellix::platform
