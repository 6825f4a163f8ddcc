#include "platform/servicediscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <QLoggingCategory>
#include <QMetaObject>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace pellix::platform {

namespace {

Q_LOGGING_CATEGORY(lcDiscovery, "pellix.platform.discovery")

// A DNS label holds at most 63 bytes; the name is cut on a character boundary.
QByteArray serviceLabel(const QString &name) {
    QString cut = name.trimmed();
    QByteArray utf8 = cut.toUtf8();
    while (utf8.size() > 63 && !cut.isEmpty()) {
        cut.chop(cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate() ? 2 : 1);
        utf8 = cut.toUtf8();
    }
    return utf8.isEmpty() ? QByteArrayLiteral("Pellix") : utf8;
}

}  // namespace

// Lives on Avahi's thread from start to stop: every callback runs there, and what it learns is
// posted to the owner's thread, tagged with the generation it belongs to.
class ServiceDiscovery::Engine {
public:
    Engine(ServiceDiscovery *owner, quint64 generation, QStringList types, bool publish, QByteArray name,
           QByteArray type, int port, QStringList txt)
        : m_owner(owner), m_generation(generation), m_types(std::move(types)), m_publish(publish),
          m_name(std::move(name)), m_type(std::move(type)), m_port(port), m_txt(std::move(txt)) {}

    ~Engine() {
        if (m_poll) avahi_threaded_poll_stop(m_poll);
        if (m_client) avahi_client_free(m_client);  // frees its browsers, resolvers and group
        if (m_poll) avahi_threaded_poll_free(m_poll);
    }

    bool start() {
        m_poll = avahi_threaded_poll_new();
        if (!m_poll) return false;
        if (!connect()) return false;
        return avahi_threaded_poll_start(m_poll) == 0;
    }

private:
    template <typename F>
    void post(F update) {
        QMetaObject::invokeMethod(m_owner, std::move(update), Qt::QueuedConnection);
    }

    bool connect() {
        int error = 0;
        // With NO_FAIL the client waits for a daemon that is not running yet, and comes back
        // when one starts.
        m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AVAHI_CLIENT_NO_FAIL, &Engine::onClient, this, &error);
        if (!m_client) qCInfo(lcDiscovery) << "no Avahi client:" << avahi_strerror(error);
        return m_client != nullptr;
    }

    using Key = std::tuple<int, int, std::string, std::string, std::string>;

    void dropLookups() {
        for (auto &[key, r] : m_resolvers) avahi_service_resolver_free(r);
        m_resolvers.clear();
        for (AvahiServiceBrowser *b : m_browsers) avahi_service_browser_free(b);
        m_browsers.clear();
        if (m_group) avahi_entry_group_free(m_group);
        m_group = nullptr;
    }

    void setAvailable(bool available) {
        post([owner = m_owner, g = m_generation, available] { owner->setAvailable(g, available); });
    }

    static void onClient(AvahiClient *client, AvahiClientState state, void *data) {
        auto *self = static_cast<Engine *>(data);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->setAvailable(true);
            self->browse(client);
            if (self->m_publish && !self->m_group) self->register_(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes: the service goes and is registered again once running.
            if (self->m_group) avahi_entry_group_reset(self->m_group);
            self->m_registered = false;
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(client);
            self->dropLookups();
            self->setAvailable(false);
            if (error == AVAHI_ERR_DISCONNECTED && client == self->m_client) {
                // The daemon went away: wait for the next one.
                avahi_client_free(client);
                self->m_client = nullptr;
                self->connect();
            }
            break;
        }
        case AVAHI_CLIENT_CONNECTING:
            self->dropLookups();
            self->setAvailable(false);
            break;
        }
    }

    void browse(AvahiClient *client) {
        if (!m_browsers.empty()) return;
        for (const QString &type : m_types) {
            const QByteArray t = type.toUtf8();
            AvahiServiceBrowser *b = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, t.constData(),
                                                               nullptr, AvahiLookupFlags(0), &Engine::onBrowse, this);
            if (b) m_browsers.push_back(b);
            else qCInfo(lcDiscovery) << "cannot browse" << type << avahi_strerror(avahi_client_errno(client));
        }
    }

    static void onBrowse(AvahiServiceBrowser *b, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char *name, const char *type, const char *domain, AvahiLookupResultFlags, void *data) {
        auto *self = static_cast<Engine *>(data);
        const Key key{interface, protocol, name ? name : "", type ? type : "", domain ? domain : ""};
        if (event == AVAHI_BROWSER_NEW) {
            // The resolver stays while the service does: it tells again when the port, address
            // or TXT change.
            if (self->m_resolvers.count(key)) return;
            AvahiServiceResolver *r = avahi_service_resolver_new(avahi_service_browser_get_client(b), interface, protocol,
                                                                 name, type, domain, AVAHI_PROTO_UNSPEC,
                                                                 AvahiLookupFlags(0), &Engine::onResolve, self);
            if (r) self->m_resolvers.emplace(key, r);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            if (auto it = self->m_resolvers.find(key); it != self->m_resolvers.end()) {
                avahi_service_resolver_free(it->second);
                self->m_resolvers.erase(it);
            }
            self->post([owner = self->m_owner, g = self->m_generation, interface, protocol, t = QString::fromUtf8(type),
                        n = QString::fromUtf8(name), d = QString::fromUtf8(domain)] {
                owner->removeInstance(g, interface, protocol, t, n, d);
            });
        }
    }

    static void onResolve(AvahiServiceResolver *r, AvahiIfIndex interface, AvahiProtocol protocol, AvahiResolverEvent event,
                          const char *name, const char *type, const char *domain, const char *host,
                          const AvahiAddress *address, uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags,
                          void *data) {
        auto *self = static_cast<Engine *>(data);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            Instance instance;
            instance.interfaceIndex = interface;
            instance.protocol = protocol;
            instance.found.type = QString::fromUtf8(type);
            instance.found.name = QString::fromUtf8(name);
            instance.found.domain = QString::fromUtf8(domain);
            instance.found.host = QString::fromUtf8(host);
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            instance.found.address = QString::fromLatin1(text);
            instance.found.port = port;
            for (AvahiStringList *item = txt; item; item = avahi_string_list_get_next(item)) {
                char *key = nullptr, *value = nullptr;
                size_t size = 0;
                if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) continue;
                instance.found.txt.insert(QString::fromUtf8(key), value ? QString::fromUtf8(value, qsizetype(size)) : QString());
                avahi_free(key);
                avahi_free(value);
            }
            instance.ipv4 = address->proto == AVAHI_PROTO_INET;
            self->post([owner = self->m_owner, g = self->m_generation, instance = std::move(instance)]() mutable {
                owner->addInstance(g, std::move(instance));
            });
        }
        if (event == AVAHI_RESOLVER_FAILURE)
            for (auto it = self->m_resolvers.begin(); it != self->m_resolvers.end(); ++it)
                if (it->second == r) {
                    self->m_resolvers.erase(it);
                    avahi_service_resolver_free(r);
                    break;
                }
    }

    void register_(AvahiClient *client) {
        m_group = avahi_entry_group_new(client, &Engine::onGroup, this);
        if (!m_group) {
            qCWarning(lcDiscovery) << "cannot publish:" << avahi_strerror(avahi_client_errno(client));
            return;
        }
        addService();
    }

    void addService() {
        AvahiStringList *txt = nullptr;
        for (const QString &entry : m_txt) txt = avahi_string_list_add(txt, entry.toUtf8().constData());
        int rc = avahi_entry_group_add_service_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      m_name.constData(), m_type.constData(), nullptr, nullptr,
                                                      uint16_t(m_port), txt);
        if (rc == AVAHI_ERR_COLLISION) {
            rename();
            rc = avahi_entry_group_add_service_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      m_name.constData(), m_type.constData(), nullptr, nullptr,
                                                      uint16_t(m_port), txt);
        }
        avahi_string_list_free(txt);
        if (rc == 0) rc = avahi_entry_group_commit(m_group);
        if (rc != 0) qCWarning(lcDiscovery) << "cannot publish:" << avahi_strerror(rc);
        else m_registered = true;
    }

    void rename() {
        char *other = avahi_alternative_service_name(m_name.constData());
        m_name = QByteArray(other);
        avahi_free(other);
    }

    static void onGroup(AvahiEntryGroup *group, AvahiEntryGroupState state, void *data) {
        auto *self = static_cast<Engine *>(data);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->post([owner = self->m_owner, g = self->m_generation, n = QString::fromUtf8(self->m_name)] {
                owner->setPublishedName(g, n);
            });
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another computer has the name: take the next one.
            self->rename();
            avahi_entry_group_reset(group);
            if (group == self->m_group) self->addService();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            qCWarning(lcDiscovery) << "publishing failed:"
                                   << avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)));
            self->post([owner = self->m_owner, g = self->m_generation] { owner->setPublishedName(g, {}); });
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    ServiceDiscovery *m_owner;
    quint64 m_generation;
    QStringList m_types;
    bool m_publish;
    QByteArray m_name, m_type;
    int m_port;
    QStringList m_txt;
    AvahiThreadedPoll *m_poll = nullptr;
    AvahiClient *m_client = nullptr;
    std::vector<AvahiServiceBrowser *> m_browsers;
    std::map<Key, AvahiServiceResolver *> m_resolvers;
    AvahiEntryGroup *m_group = nullptr;
    bool m_registered = false;
};

ServiceDiscovery::ServiceDiscovery(QObject *parent) : QObject(parent) {}

ServiceDiscovery::~ServiceDiscovery() { m_engine.reset(); }

void ServiceDiscovery::startBrowsing(const QStringList &types) {
    if (types == m_types) return;
    m_types = types;
    restart();
}

void ServiceDiscovery::stopBrowsing() {
    if (m_types.isEmpty()) return;
    m_types.clear();
    restart();
}

void ServiceDiscovery::publish(const QString &name, const QString &type, int port, const QStringList &txt) {
    if (m_publishing && name == m_publishName && type == m_publishType && port == m_publishPort && txt == m_publishTxt)
        return;
    m_publishing = true;
    m_publishName = name;
    m_publishType = type;
    m_publishPort = port;
    m_publishTxt = txt;
    restart();
}

void ServiceDiscovery::unpublish() {
    if (!m_publishing) return;
    m_publishing = false;
    restart();
}

void ServiceDiscovery::restart() {
    // One connection serves both; any change starts it afresh, and what the old one still
    // posts is dropped by its generation.
    m_engine.reset();
    ++m_generation;
    m_instances.clear();
    m_found.clear();
    m_available = false;
    m_publishedName.clear();
    if (!m_types.isEmpty() || m_publishing) {
        auto engine = std::make_unique<Engine>(this, m_generation, m_types, m_publishing, serviceLabel(m_publishName),
                                               m_publishType.toUtf8(), m_publishPort, m_publishTxt);
        if (engine->start()) m_engine = std::move(engine);
    }
    Q_EMIT changed();
}

void ServiceDiscovery::setAvailable(quint64 generation, bool available) {
    if (generation != m_generation) return;
    if (!available) {
        m_instances.clear();
        m_found.clear();
        m_publishedName.clear();
    }
    m_available = available;
    Q_EMIT changed();
}

void ServiceDiscovery::addInstance(quint64 generation, Instance instance) {
    if (generation != m_generation) return;
    for (Instance &known : m_instances)
        if (known.interfaceIndex == instance.interfaceIndex && known.protocol == instance.protocol && known.found.type == instance.found.type &&
            known.found.name == instance.found.name && known.found.domain == instance.found.domain) {
            known = std::move(instance);
            rebuildFound();
            return;
        }
    m_instances << std::move(instance);
    rebuildFound();
}

void ServiceDiscovery::removeInstance(quint64 generation, int interfaceIndex, int protocol, const QString &type,
                                      const QString &name, const QString &domain) {
    if (generation != m_generation) return;
    m_instances.removeIf([&](const Instance &i) {
        return i.interfaceIndex == interfaceIndex && i.protocol == protocol && i.found.type == type && i.found.name == name && i.found.domain == domain;
    });
    rebuildFound();
}

void ServiceDiscovery::setPublishedName(quint64 generation, const QString &name) {
    if (generation != m_generation) return;
    m_publishedName = name;
    Q_EMIT changed();
}

void ServiceDiscovery::rebuildFound() {
    // A service seen on several links and families is listed once, at an IPv4 address if it has one.
    QList<Found> found;
    QList<bool> ipv4;
    for (const Instance &i : std::as_const(m_instances)) {
        const bool v4 = i.ipv4;
        qsizetype at = -1;
        for (qsizetype k = 0; k < found.size(); ++k)
            if (found[k].type == i.found.type && found[k].name == i.found.name && found[k].domain == i.found.domain) at = k;
        if (at < 0) {
            found << i.found;
            ipv4 << v4;
        } else if (v4 && !ipv4[at]) {
            found[at] = i.found;
            ipv4[at] = true;
        }
    }
    m_found = std::move(found);
    Q_EMIT changed();
}

}  // namespace pellix::platform
