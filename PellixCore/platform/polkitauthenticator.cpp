/*
 * Answers an app-lock prompt by asking polkit over D-Bus, and hands it to a fallback authenticator
 * where polkit cannot ask. authenticate() turns the reason text into an action, sends
 * CheckAuthorization for the configured process and maps the reply to a result or to the fallback.
 * The two structs carry polkit's subject and answer, so the constructor registers them before a
 * call can be made. LocalAuthenticator sits in front and picks the route once, from the effective
 * uid.
 */
#include "platform/polkitauthenticator.h"

#include "platform/pamauthenticator.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingReply>
#include <QFile>
#include <QMap>
#include <QUuid>

#include <limits>

#include <unistd.h>

namespace {

// polkit's subject, (sa{sv}), and its answer, (bba{ss}).
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};
struct PolkitResult {
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
};

// The order is the wire format: a string, then a variant map, inside one structure. A member added
// or moved here changes the signature that polkit checks.
QDBusArgument &operator<<(QDBusArgument &a, const PolkitSubject &s) {
    a.beginStructure();
    a << s.kind << s.details;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, PolkitSubject &s) {
    a.beginStructure();
    a >> s.kind >> s.details;
    a.endStructure();
    return a;
}
// No PolkitResult is sent from here, but qDBusRegisterMetaType needs both directions of a type.
QDBusArgument &operator<<(QDBusArgument &a, const PolkitResult &r) {
    a.beginStructure();
    a << r.authorized << r.challenge << r.details;
    a.endStructure();
    return a;
}
// Both flags are booleans, so reading them in the wrong order would still match the signature and
// turn a challenge into an authorization.
const QDBusArgument &operator>>(const QDBusArgument &a, PolkitResult &r) {
    a.beginStructure();
    a >> r.authorized >> r.challenge >> r.details;
    a.endStructure();
    return a;
}

}  // namespace

Q_DECLARE_METATYPE(PolkitSubject)
Q_DECLARE_METATYPE(PolkitResult)

namespace pellix::platform {

namespace {

const QString polkitService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString polkitPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString polkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// The flag bit of CheckAuthorization that lets polkit start the agent's dialog; without it a
// needed password comes back as a challenge.
constexpr quint32 allowUserInteraction = 1;

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<PolkitResult>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    (void)done;
}

// Field 22 of /proc/<pid>/stat, counted after the command name's closing parenthesis.
quint64 startTimeOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    // The command name may itself hold spaces and parentheses, as in "42 (a) b) S 1", so only the
    // last parenthesis ends it.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name come state (field 3) onwards: start time is field 22, index 19 here.
    if (fields.size() <= 19) return 0;
    bool ok = false;
    const quint64 t = fields[19].toULongLong(&ok);
    // 0 stands for every failure here: no such process, a short line or a field that is not a
    // number.
    return ok ? t : 0;
}

}  // namespace

PolkitAuthenticator::Subject PolkitAuthenticator::Subject::ofThisProcess() {
    return ofProcess(getpid(), static_cast<qint32>(getuid()));
}

// The start time goes with the pid so that a later process given the same pid is not taken for
// this one.
PolkitAuthenticator::Subject PolkitAuthenticator::Subject::ofProcess(qint64 pid, qint32 uid) {
    return Subject{pid, startTimeOf(pid), uid};
}

// The match is exact, so a reworded or translated reason gets no action and goes straight to the
// fallback.
QString PolkitAuthenticator::actionFor(const QString &reason) {
    if (reason == QLatin1String("Unlock Pellix")) return unlockAction;
    if (reason == QLatin1String("Turn on app lock for Pellix")) return enableAction;
    if (reason == QLatin1String("Turn off app lock for Pellix")) return disableAction;
    return {};
}

PolkitAuthenticator::PolkitAuthenticator(Options options, std::shared_ptr<AppAuthenticating> fallback)
    : m_options(std::move(options)), m_fallback(std::move(fallback)) {
    registerTypes();
}

AppAuthAvailability PolkitAuthenticator::availability() {
    return m_fallback ? m_fallback->availability() : AppAuthAvailability::none;
}

QCoro::Task<AppAuthResult> PolkitAuthenticator::authenticate(QString reason, std::stop_token stop) {
    const QString action = actionFor(reason);
    // The coroutine works on copies, since the dialog may outlast this object; no member is
    // touched after the first wait.
    const auto fallback = m_fallback;
    const Subject who = m_options.subject;
    QDBusConnection bus = m_options.bus;
    bool fallBack = action.isEmpty() || !bus.isConnected();
    AppAuthResult result = AppAuthResult::failed;
    if (!fallBack) {
        // The variant types matter as much as the names: pid travels as uint32, start-time as
        // uint64 and uid as int32.
        PolkitSubject subject{QStringLiteral("unix-process"),
                              {{QStringLiteral("pid"), QVariant::fromValue(static_cast<quint32>(who.pid))},
                               {QStringLiteral("start-time"), QVariant::fromValue(who.startTime)},
                               {QStringLiteral("uid"), QVariant::fromValue(who.uid)}}};
        const QString cancellationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto message = QDBusMessage::createMethodCall(polkitService, polkitPath, polkitInterface,
                                                      QStringLiteral("CheckAuthorization"));
        message << QVariant::fromValue(subject) << action << QVariant::fromValue(QMap<QString, QString>{})
                << allowUserInteraction << cancellationId;
        // The owner may take as long as they like over the agent's dialog.
        QDBusPendingCall call = bus.asyncCall(message, std::numeric_limits<int>::max());
        // Runs on the thread that requests the stop, or right here if that came earlier; the check
        // is already sent by then, so the cancel follows it. The callback ends with this block, so
        // a stop during the fallback sends polkit nothing.
        std::stop_callback onStop(stop, [bus, cancellationId]() mutable {
            bus.asyncCall(QDBusMessage::createMethodCall(polkitService, polkitPath, polkitInterface,
                                                         QStringLiteral("CancelCheckAuthorization"))
                          << cancellationId);
        });
        co_await call;
        // A reply whose signature does not fit PolkitResult also reads as an error, and so leads
        // to the fallback.
        QDBusPendingReply<PolkitResult> reply = call;
        if (reply.isError()) {
            // Cancelled by our stop; any other error means polkit cannot ask here.
            if (stop.stop_requested()) co_return AppAuthResult::cancelled;
            fallBack = true;
        } else {
            const PolkitResult answer = reply.value();
            // Dismissal is tested before the challenge, so a user who closed the dialog is not
            // asked again by the fallback. With all flags false and no details the result is
            // failed; with only challenge true the fallback asks.
            if (answer.authorized) result = AppAuthResult::success;
            else if (answer.details.value(QStringLiteral("polkit.dismissed")) == QLatin1String("true"))
                result = AppAuthResult::cancelled;
            else if (answer.challenge) fallBack = true;  // no agent could ask
            else result = AppAuthResult::failed;
        }
    }
    if (fallBack) {
        // Without a fallback nobody was asked, hence unavailable and not failed.
        if (!fallback) co_return AppAuthResult::unavailable;
        auto asking = fallback->authenticate(reason, stop);
        result = co_await std::move(asking);
    }
    co_return result;
}

LocalAuthenticator::LocalAuthenticator(std::shared_ptr<AppAuthenticating> pam, uid_t effectiveUid)
    : m_pam(std::move(pam)) {
    // As root both pointers name the same object. Otherwise PAM is also polkit's fallback, so
    // m_pam serves both routes.
    if (effectiveUid == 0) m_prompt = m_pam;
    else m_prompt = std::make_shared<PolkitAuthenticator>(PolkitAuthenticator::Options{}, m_pam);
}

std::shared_ptr<LocalAuthenticator> LocalAuthenticator::live() {
    return std::make_shared<LocalAuthenticator>(std::make_shared<PamAuthenticator>(), geteuid());
}

// Needs a non-null PAM side; polkit's own answer would come from the same object.
AppAuthAvailability LocalAuthenticator::availability() { return m_pam->availability(); }

QCoro::Task<AppAuthResult> LocalAuthenticator::authenticate(QString reason, std::stop_token stop) {
    // The local pointer keeps the authenticator alive while this coroutine is suspended.
    auto prompt = m_prompt;
    auto asking = prompt->authenticate(std::move(reason), std::move(stop));
    co_return co_await std::move(asking);
}

}  // namespace pellix::platform
