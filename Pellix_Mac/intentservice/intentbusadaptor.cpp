/*
 * Answers Pellix's intents over D-Bus by turning slot calls into calls on an IntentRunner and its
 * results into reply messages. Each slot first checks the caller's user id. Listing and describing
 * answer at once from the declarations, while runs and entity queries become coroutines that
 * produce a whole reply message, which replyLater sends when they finish. Those coroutines are
 * static and own copies of what they need, with only a weak pointer to the runner, so a suspended
 * one does not rely on the adaptor.
 */
#include "Pellix_Mac/intentservice/intentbusadaptor.h"

#include "async/taskhandle.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <unistd.h>

namespace pellix::intentservice {

using intents::IntentError;

// The order of fields here is the wire format, (ssb), and must match the reading operator below;
// the command line decodes the list from --list through that operator.
QDBusArgument &operator<<(QDBusArgument &a, const IntentListing &v) {
    a.beginStructure();
    a << v.typeName << v.title << v.opensApp;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, IntentListing &v) {
    a.beginStructure();
    a >> v.typeName >> v.title >> v.opensApp;
    a.endStructure();
    return a;
}
QDBusArgument &operator<<(QDBusArgument &a, const EntityListing &v) {
    a.beginStructure();
    a << v.id << v.title << v.subtitle << v.iconName;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, EntityListing &v) {
    a.beginStructure();
    a >> v.id >> v.title >> v.subtitle >> v.iconName;
    a.endStructure();
    return a;
}

// Qt DBus can only marshal registered types, so the element and its list are both registered. The
// constructor and the command line both call this; the static initialiser makes repeated calls
// harmless.
void registerIntentBusTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<IntentListing>();
        qDBusRegisterMetaType<QList<IntentListing>>();
        qDBusRegisterMetaType<EntityListing>();
        qDBusRegisterMetaType<QList<EntityListing>>();
        return true;
    }();
    (void)once;
}

namespace {

QString errorName(IntentError::Kind kind) {
    switch (kind) {
    case IntentError::Kind::locked: return errorLocked;
    case IntentError::Kind::invalidParameter: return errorInvalidParameter;
    case IntentError::Kind::unknownIntent: return errorUnknownIntent;
    case IntentError::Kind::failed: return errorFailed;
    }
    return errorFailed;
}

QDBusMessage errorReply(const QDBusMessage &call, const IntentError &e) {
    return call.createErrorReply(errorName(e.kind), e.message);
}

IntentError unknownIntent(const QString &name) {
    return {IntentError::Kind::unknownIntent, QStringLiteral("Pellix has no intent or query named \u201C%1\u201D.").arg(name)};
}

QList<EntityListing> listings(const std::vector<intents::IntentEntityDisplay> &rows) {
    QList<EntityListing> out;
    for (const auto &r : rows) out.push_back({r.id, r.title, r.subtitle, r.iconName});
    return out;
}

}  // namespace

IntentBusAdaptor::IntentBusAdaptor(QDBusConnection connection, std::shared_ptr<IntentRunner> runner, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_runner(std::move(runner)) {
    registerIntentBusTypes();
}

IntentBusAdaptor::~IntentBusAdaptor() {
    m_connection.unregisterObject(objectPath);
}

bool IntentBusAdaptor::registerOnBus() {
    if (!m_connection.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots |
                                                           QDBusConnection::ExportNonScriptableSlots))
        return false;
    // The name is claimed last, so a caller that finds the service also finds the object behind
    // it.
    return m_connection.registerService(serviceName);
}

// Another user's program could otherwise read memories through this user's session.
bool IntentBusAdaptor::callerIsThisUser() {
    // message() is the call being served, so this works only inside a slot invoked over the bus. A
    // failed uid lookup counts as a refusal. Once the error reply is sent, Qt discards the slot's
    // return value, which is why callers just return {}.
    const auto uid = m_connection.interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid()) return true;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only this user's programs may use Pellix's intents."));
    return false;
}

QList<IntentListing> IntentBusAdaptor::Intents() {
    if (!callerIsThisUser()) return {};
    QList<IntentListing> out;
    for (const auto &d : intents::intentDeclarations())
        if (m_runner->serves(d.typeName)) out.push_back({d.typeName, d.title, d.openAppWhenRun});
    return out;
}

QString IntentBusAdaptor::Describe(const QString &intent) {
    if (!callerIsThisUser()) return {};
    const auto *d = intents::intentDeclaration(intent);
    // An intent that is declared but not served gets the same error as one that does not exist, in
    // line with Intents(), which leaves it out.
    if (!d || !m_runner->serves(intent)) {
        sendErrorReply(errorUnknownIntent, unknownIntent(intent).message);
        return {};
    }
    return QString::fromUtf8(d->toJson());
}

// Must be called while the slot is still running, since setDelayedReply applies to the current
// call and stops Qt from replying with the slot's return value. The task is move-only, so it is
// held through a shared pointer. The lambda captures a copy of the connection rather than this,
// and done is a QPointer, so it reads as null if the adaptor has already deleted its child.
void IntentBusAdaptor::replyLater(QCoro::Task<QDBusMessage> work, QPointer<QObject> done) {
    setDelayedReply(true);
    auto shared = std::make_shared<QCoro::Task<QDBusMessage>>(std::move(work));
    async::spawnNow([shared, connection = m_connection, done](std::stop_token) mutable -> QCoro::Task<void> {
        auto reply = co_await std::move(*shared);
        connection.send(reply);
        if (done) done->deleteLater();
    });
}

QString IntentBusAdaptor::Perform(const QString &intent, const QVariantMap &parameters, QString &dialog) {
    if (!callerIsThisUser()) return {};
    performLater(intent, parameters, false);
    (void)dialog;
    // This empty value and the untouched dialog never reach the caller; the real answer comes from
    // run().
    return {};
}

QString IntentBusAdaptor::Run(const QString &intent, const QVariantMap &parameters, QString &dialog, bool &failed) {
    if (!callerIsThisUser()) return {};
    performLater(intent, parameters, true);
    (void)dialog;
    (void)failed;
    return {};
}

void IntentBusAdaptor::performLater(const QString &intent, const QVariantMap &parameters, bool tellsFailure) {
    // The message is copied now because the coroutine replies to it after the slot has returned.
    // The stop source is shared by the watcher and the run: if the caller's bus name vanishes, the
    // watcher requests a stop.
    const QDBusMessage call = message();
    auto stop = std::make_shared<std::stop_source>();
    auto *watcher = new QDBusServiceWatcher(call.service(), m_connection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [stop] { stop->request_stop(); });
    replyLater(run(m_runner, call, intent, parameters, stop, tellsFailure), QPointer<QObject>(watcher));
}

QCoro::Task<QDBusMessage> IntentBusAdaptor::run(std::weak_ptr<IntentRunner> runner, QDBusMessage call, QString intent,
                                                QVariantMap parameters, std::shared_ptr<std::stop_source> stop,
                                                bool tellsFailure) {
    auto result = co_await IntentRunner::perform(runner, intent, std::move(parameters), stop->get_token());
    if (!result) co_return errorReply(call, result.error());
    // The order follows the slot signature: return value first, then the out parameters. Perform
    // answers (value, dialog) and Run answers (value, dialog, failed), so the command line reads
    // the flag at index 2. An error result has already left as a D-Bus error instead.
    QVariantList answer;
    answer << result->value << result->dialog;
    if (tellsFailure) answer << result->failed;
    co_return call.createReply(answer);
}

QCoro::Task<QDBusMessage> IntentBusAdaptor::query(std::weak_ptr<IntentRunner> runner, QDBusMessage call, QString name,
                                                  std::optional<QStringList> ids) {
    auto rows = co_await IntentRunner::entities(runner, name, std::move(ids));
    if (!rows) co_return errorReply(call, rows.error());
    co_return call.createReply(QVariant::fromValue(listings(*rows)));
}

QList<EntityListing> IntentBusAdaptor::Entities(const QString &query, const QStringList &ids) {
    if (!callerIsThisUser()) return {};
    // Even an empty ids list arrives as a set optional, distinct from the nullopt that
    // SuggestedEntities passes.
    replyLater(this->query(m_runner, message(), query, ids));
    return {};
}

QList<EntityListing> IntentBusAdaptor::SuggestedEntities(const QString &query) {
    if (!callerIsThisUser()) return {};
    replyLater(this->query(m_runner, message(), query, std::nullopt));
    return {};
}

}  // namespace pellix::intentservice
