#pragma once

#include "Pellix_Mac/intentservice/intentrunner.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>

#include <stop_token>
#include <vector>

#include <memory>

namespace pellix::intentservice {

struct IntentListing {
    QString typeName;
    QString title;
    bool opensApp = false;
};
struct EntityListing {
    QString id, title, subtitle, iconName;
};

QDBusArgument &operator<<(QDBusArgument &a, const IntentListing &v);
const QDBusArgument &operator>>(const QDBusArgument &a, IntentListing &v);
QDBusArgument &operator<<(QDBusArgument &a, const EntityListing &v);
const QDBusArgument &operator>>(const QDBusArgument &a, EntityListing &v);

inline const QString serviceName = QStringLiteral("com.pellix.Pellix");
inline const QString objectPath = QStringLiteral("/com/pellix/Pellix/Intents");
inline const QString interfaceName = QStringLiteral("com.pellix.Pellix.Intents1");
inline const QString errorLocked = QStringLiteral("com.pellix.Pellix.Error.Locked");
inline const QString errorInvalidParameter = QStringLiteral("com.pellix.Pellix.Error.InvalidParameter");
inline const QString errorUnknownIntent = QStringLiteral("com.pellix.Pellix.Error.UnknownIntent");
inline const QString errorFailed = QStringLiteral("com.pellix.Pellix.Error.Failed");

// The intents on one bus connection. Every call is answered only for a caller running as this
// user; a run's reply waits for its end, and the run stops when its caller leaves the bus.
class IntentBusAdaptor : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.pellix.Pellix.Intents1")

public:
    IntentBusAdaptor(QDBusConnection connection, std::shared_ptr<IntentRunner> runner, QObject *parent = nullptr);
    ~IntentBusAdaptor() override;
    // Registers the object and claims the service name; false when either failed.
    bool registerOnBus();

public Q_SLOTS:
    QList<pellix::intentservice::IntentListing> Intents();
    QString Describe(const QString &intent);
    QString Perform(const QString &intent, const QVariantMap &parameters, QString &dialog);
    // As Perform, and whether the run failed: its value and dialogue are then the failure text.
    QString Run(const QString &intent, const QVariantMap &parameters, QString &dialog, bool &failed);
    QList<pellix::intentservice::EntityListing> Entities(const QString &query, const QStringList &ids);
    QList<pellix::intentservice::EntityListing> SuggestedEntities(const QString &query);

private:
    bool callerIsThisUser();
    // Sends what work answers once it ends, then deletes done.
    void replyLater(QCoro::Task<QDBusMessage> work, QPointer<QObject> done = {});
    void performLater(const QString &intent, const QVariantMap &parameters, bool tellsFailure);
    static QCoro::Task<QDBusMessage> run(std::weak_ptr<IntentRunner> runner, QDBusMessage call, QString intent,
                                         QVariantMap parameters, std::shared_ptr<std::stop_source> stop,
                                         bool tellsFailure);
    static QCoro::Task<QDBusMessage> query(std::weak_ptr<IntentRunner> runner, QDBusMessage call, QString query,
                                           std::optional<QStringList> ids);

    QDBusConnection m_connection;
    std::shared_ptr<IntentRunner> m_runner;
};

void registerIntentBusTypes();

}  // namespace pellix::intentservice

Q_DECLARE_METATYPE(pellix::intentservice::IntentListing)
Q_DECLARE_METATYPE(pellix::intentservice::EntityListing)
