/*
 * Offers the application's shortcuts to GNOME's search and to KRunner over D-Bus. Both adaptors
 * match a query through PellixShortcuts, answer with intent names as ids, and get such an id back
 * when the user picks a result; it is looked up among the shortcuts before a ShortcutChoice
 * handler is called. Each search, lookup and activation call first checks that its sender runs as
 * this process's user. The constructors register the bus types, so this is done before
 * registerOnBus exports the slots that use them.
 */
#include "Pellix_Mac/intentactions/shortcutsearchadaptors.h"

#include "intents/pellixshortcuts.h"

#include <QDBusConnectionInterface>
#include <QDBusVariant>

#include <unistd.h>

namespace pellix::intentactions {

using intents::PellixShortcuts;

// The order of the fields is the layout on the bus. Writer and reader must list the same fields in
// the same order, so a change here needs the same change in the operator below.
QDBusArgument &operator<<(QDBusArgument &a, const RunnerMatch &m) {
    a.beginStructure();
    a << m.id << m.text << m.icon << m.type << m.relevance << m.properties;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, RunnerMatch &m) {
    a.beginStructure();
    a >> m.id >> m.text >> m.icon >> m.type >> m.relevance >> m.properties;
    a.endStructure();
    return a;
}
QDBusArgument &operator<<(QDBusArgument &a, const RunnerAction &m) {
    a.beginStructure();
    a << m.id << m.text << m.icon;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, RunnerAction &m) {
    a.beginStructure();
    a >> m.id >> m.text >> m.icon;
    a.endStructure();
    return a;
}

void registerSearchBusTypes() {
    // The initialiser of a local static runs once, however many adaptors are made. List types need
    // a registration of their own besides that of their elements.
    static const bool once = [] {
        qDBusRegisterMetaType<RunnerMatch>();
        qDBusRegisterMetaType<QList<RunnerMatch>>();
        qDBusRegisterMetaType<RunnerAction>();
        qDBusRegisterMetaType<QList<RunnerAction>>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
        return true;
    }();
    (void)once;
}

namespace {

QStringList intentsOf(const std::vector<intents::AppShortcut> &shortcuts) {
    QStringList out;
    for (const auto &s : shortcuts) out << s.intent;
    return out;
}

// Another user's program could otherwise watch what this user types into the desktop search.
bool sameUser(QDBusConnection &connection, const QDBusMessage &message) {
    // For an incoming call, service() is the sender's bus name, and the bus itself reports which
    // user owns it. A failed lookup counts as another user.
    const auto uid = connection.interface()->serviceUid(message.service());
    return uid.isValid() && uid.value() == ::getuid();
}

// The pointer leads into the vector passed in, so that vector must outlive it. GetResultMetas
// keeps a local copy for this reason.
const intents::AppShortcut *shortcutFor(const std::vector<intents::AppShortcut> &all, const QString &intent) {
    for (const auto &s : all)
        if (s.intent == intent) return &s;
    return nullptr;
}

}  // namespace

QString notThisUser() { return QStringLiteral("Only this user's programs may search Pellix."); }

// message() has meaning only while a bus call is being handled, so call this from a slot.
// sendErrorReply also stops Qt from sending the slot's return value, so the empty values returned
// after a refusal go nowhere.
bool GnomeSearchProvider::callerIsThisUser() {
    if (sameUser(m_connection, message())) return true;
    sendErrorReply(QDBusError::AccessDenied, notThisUser());
    return false;
}

bool KRunnerRunner::callerIsThisUser() {
    if (sameUser(m_connection, message())) return true;
    sendErrorReply(QDBusError::AccessDenied, notThisUser());
    return false;
}

GnomeSearchProvider::GnomeSearchProvider(QDBusConnection connection, ShortcutChoice choice, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_choice(std::move(choice)) {
    registerSearchBusTypes();
}

bool GnomeSearchProvider::registerOnBus() {
    // Every slot of the class becomes callable from the bus, so a new one needs the caller check
    // as its first step.
    return m_connection.registerObject(searchProviderPath, this, QDBusConnection::ExportAllSlots);
}

QStringList GnomeSearchProvider::GetInitialResultSet(const QStringList &terms) {
    if (!callerIsThisUser()) return {};
    return intentsOf(PellixShortcuts::matching(terms));
}

// Narrows the earlier results but keeps the order of the new match: previous A, B with matches C,
// B, A gives B, A.
QStringList GnomeSearchProvider::GetSubsearchResultSet(const QStringList &previousResults, const QStringList &terms) {
    if (!callerIsThisUser()) return {};
    QStringList out;
    for (const auto &intent : intentsOf(PellixShortcuts::matching(terms)))
        if (previousResults.contains(intent)) out << intent;
    return out;
}

QList<QVariantMap> GnomeSearchProvider::GetResultMetas(const QStringList &identifiers) {
    if (!callerIsThisUser()) return {};
    const auto all = PellixShortcuts::appShortcuts();
    QList<QVariantMap> out;
    for (const auto &id : identifiers) {
        const auto *s = shortcutFor(all, id);
        // An unknown id is skipped, so the answer can be shorter than the request.
        if (!s) continue;
        // front() requires that each shortcut has at least one phrase.
        out.push_back({{QStringLiteral("id"), s->intent},
                       {QStringLiteral("name"), s->shortTitle},
                       {QStringLiteral("description"), s->phrases.front().text(PellixShortcuts::applicationName)},
                       {QStringLiteral("gicon"), applicationIcon}});
    }
    return out;
}

void GnomeSearchProvider::ActivateResult(const QString &identifier, const QStringList &, uint) {
    if (!callerIsThisUser()) return;
    // The id comes from the bus and may name no shortcut; it is then ignored, as it is when no
    // handler is set.
    if (shortcutFor(PellixShortcuts::appShortcuts(), identifier) && m_choice.openAction) m_choice.openAction(identifier);
}

void GnomeSearchProvider::LaunchSearch(const QStringList &, uint) {
    if (!callerIsThisUser()) return;
    // The search terms are dropped: the application is opened without them.
    if (m_choice.openPellix) m_choice.openPellix();
}

KRunnerRunner::KRunnerRunner(QDBusConnection connection, ShortcutChoice choice, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_choice(std::move(choice)) {
    registerSearchBusTypes();
}

bool KRunnerRunner::registerOnBus() { return m_connection.registerObject(runnerPath, this, QDBusConnection::ExportAllSlots); }

QList<RunnerAction> KRunnerRunner::Actions() {
    if (!callerIsThisUser()) return {};
    // Matches carry no extra actions, which is why Run ignores its second argument.
    return {};
}

QList<RunnerMatch> KRunnerRunner::Match(const QString &query) {
    if (!callerIsThisUser()) return {};
    QList<RunnerMatch> out;
    // Repeated spaces yield no empty terms: "  new   chat " becomes "new" and "chat".
    const auto found = PellixShortcuts::matching(query.split(u' ', Qt::SkipEmptyParts));
    // Earlier shortcuts rank higher, as the desktop entry lists them.
    double relevance = 1.0;
    for (const auto &s : found) {
        // 100: a possible match, as KRunner ranks its categories.
        out.push_back({s.intent, s.shortTitle, applicationIcon, 100, relevance, {}});
        // Gives 1.0, 0.95, 0.9 and so on, which stays above zero for the first twenty matches.
        relevance -= 0.05;
    }
    return out;
}

void KRunnerRunner::Run(const QString &matchId, const QString &) {
    if (!callerIsThisUser()) return;
    if (shortcutFor(PellixShortcuts::appShortcuts(), matchId) && m_choice.openAction) m_choice.openAction(matchId);
}

}  // namespace pellix::intentactions
