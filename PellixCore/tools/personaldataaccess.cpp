/*
 * Keeps the user's decision on access to calendars, reminders and contacts in the defaults, and
 * asks through a desktop notification when none is stored. request runs the prompter at most once
 * at a time per kind, stores a definite answer and then reads the status back for the asker and
 * those waiting with it. The prompter posts a notification with two buttons and suspends until a
 * D-Bus signal or a stop request wakes it. It throws when nothing was decided, which request turns
 * into a status left undetermined, so a later call can ask again.
 */
#include "tools/personaldataaccess.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <array>

namespace pellix::tools {

namespace {
struct StatusName {
    PersonalDataStatus status;
    const char *raw;
};
// notDetermined is missing on purpose: it is represented by the absence of a stored value.
// setStatus therefore removes the key for it, and status returns it when no name matches.
constexpr std::array<StatusName, 5> statusNames = {{{PersonalDataStatus::restricted, "restricted"},
                                                    {PersonalDataStatus::denied, "denied"},
                                                    {PersonalDataStatus::writeOnly, "writeOnly"},
                                                    {PersonalDataStatus::limited, "limited"},
                                                    {PersonalDataStatus::fullAccess, "fullAccess"}}};
}  // namespace

// These are the names under which decisions persist; changing one loses the stored decision and
// the user is asked again.
QString PersonalDataAccess::key(PersonalDataKind kind) {
    switch (kind) {
    case PersonalDataKind::events: return QStringLiteral("tools.access.calendars");
    case PersonalDataKind::reminders: return QStringLiteral("tools.access.reminders");
    case PersonalDataKind::contacts: return QStringLiteral("tools.access.contacts");
    }
    return {};
}

// Without defaults, or with a stored text that is not in the table, the result is notDetermined,
// never a grant.
PersonalDataStatus PersonalDataAccess::status(PersonalDataKind kind) const {
    if (!m_defaults) return PersonalDataStatus::notDetermined;
    const QString raw = m_defaults->stringValue(key(kind));
    for (const auto &n : statusNames)
        if (raw == QLatin1String(n.raw)) return n.status;
    return PersonalDataStatus::notDetermined;
}

void PersonalDataAccess::setStatus(PersonalDataKind kind, PersonalDataStatus status) {
    if (!m_defaults) return;
    for (const auto &n : statusNames)
        if (n.status == status) return m_defaults->setValue(key(kind), QString::fromLatin1(n.raw));
    m_defaults->remove(key(kind));
}

// Gives true for full or limited access, false for any other decided status, and nothing while
// undecided. A status already decided is returned without a question.
QCoro::Task<std::optional<bool>> PersonalDataAccess::request(PersonalDataKind kind, std::stop_token stop) {
    const int slot = int(kind);
    if (m_asking.contains(slot)) {
        // Someone is asking already: the user sees one question.
        const async::AsyncEvent asking = m_asking.value(slot);
        // The local copy of the event stays usable after the asker removes its entry from
        // m_asking. Once woken, this call takes its result from the stored status below.
        co_await asking.wait();
    } else if (status(kind) == PersonalDataStatus::notDetermined && m_prompter) {
        async::AsyncEvent asking;
        m_asking.insert(slot, asking);
        std::optional<bool> answer;
        try {
            // Creating the prompt inside the try also covers a prompter that throws before its
            // first suspension. With any exception the answer stays empty, nothing is stored, and
            // the clean-up below still runs.
            auto prompt = m_prompter(kind, stop);
            answer = co_await std::move(prompt);
        } catch (...) {
        }
        // The order matters: the status is stored before the event is set, so woken callers read
        // the new decision, and the entry is removed first, so a call arriving later does not wait
        // on a finished question.
        if (answer) setStatus(kind, *answer ? PersonalDataStatus::fullAccess : PersonalDataStatus::denied);
        m_asking.remove(slot);
        asking.set();
    }
    switch (status(kind)) {
    case PersonalDataStatus::notDetermined: co_return std::nullopt;
    case PersonalDataStatus::fullAccess:
    case PersonalDataStatus::limited: co_return true;
    default: co_return false;
    }
}

QCoro::Task<bool> PersonalDataAccess::hasFullAccess(PersonalDataKind kind, std::stop_token stop) {
    const PersonalDataStatus now = status(kind);
    if (now == PersonalDataStatus::fullAccess) co_return true;
    // Limited and write-only access are decisions too, so they are refused here without asking
    // again.
    if (now != PersonalDataStatus::notDetermined) co_return false;
    auto asking = request(kind, stop);
    const std::optional<bool> answer = co_await std::move(asking);
    // request also answers true for limited access, so the status has to be checked once more.
    co_return answer.value_or(false) && status(kind) == PersonalDataStatus::fullAccess;
}

// ---- The desktop's question.

namespace {
// The same string serves as bus name and as interface name in the calls below.
constexpr const char *service = "org.freedesktop.Notifications";
constexpr const char *path = "/org/freedesktop/Notifications";

QString question(PersonalDataKind kind) {
    switch (kind) {
    case PersonalDataKind::events: return QStringLiteral("Pellix would like to access your calendars.");
    case PersonalDataKind::reminders: return QStringLiteral("Pellix would like to access your reminders.");
    case PersonalDataKind::contacts: return QStringLiteral("Pellix would like to access your contacts.");
    }
    return {};
}
}  // namespace

// Subscribes once for the prompter's lifetime and has to succeed before a question is posted, or
// its answer could go unheard. After a failure m_listening stays false and the next question tries
// again.
bool FreedesktopAccessPrompter::listen() {
    if (m_listening) return true;
    auto bus = QDBusConnection::sessionBus();
    m_listening = bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(service),
                              QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString))) &&
                  bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(service),
                              QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
    return m_listening;
}

QCoro::Task<bool> FreedesktopAccessPrompter::ask(PersonalDataKind kind, std::stop_token stop) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !listen()) throw std::runtime_error("the desktop notification service is not reachable");
    QDBusMessage capabilities = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                               QString::fromLatin1(service), QStringLiteral("GetCapabilities"));
    QDBusPendingCallWatcher capabilityWatch(bus.asyncCall(capabilities));
    const auto finished = &QDBusPendingCallWatcher::finished;
    co_await qCoro(&capabilityWatch, finished);
    QDBusPendingReply<QStringList> offered = capabilityWatch;
    // Without the "actions" capability the notification would show no buttons and could not be
    // answered, so this counts as undecided and not as a refusal.
    if (offered.isError() || !offered.value().contains(QStringLiteral("actions")))
        throw std::runtime_error("the desktop's notifications have no buttons");

    QDBusMessage notify = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                         QString::fromLatin1(service), QStringLiteral("Notify"));
    // The actions are pairs of key and label; actionInvoked receives the key, so "allow" must be
    // the same in both places. The first number, 0, asks for a new notification rather than
    // replacing one, the last 0 means it does not expire, and urgency 2 is critical, which the
    // specification wants as a byte.
    notify << QStringLiteral("Pellix") << uint(0) << QString() << QStringLiteral("Pellix") << question(kind)
           << QStringList{QStringLiteral("allow"), QStringLiteral("Allow"), QStringLiteral("deny"),
                          QStringLiteral("Don’t Allow")}
           << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(2))},
                          {QStringLiteral("resident"), true}}
           << int(0);
    // The id is known only once the reply has been handled, yet a signal for it may come earlier.
    // While this counter is above zero, the slots keep signals for unknown ids in m_early.
    ++m_posting;
    QDBusPendingCallWatcher notifyWatch(bus.asyncCall(notify));
    co_await qCoro(&notifyWatch, finished);
    QDBusPendingReply<uint> posted = notifyWatch;
    const std::optional<bool> early = posted.isError() ? std::nullopt : m_early.value(posted.value());
    // value() gives an empty optional both for an id that is absent and for one closed early, so
    // contains() is needed to tell them apart; waiting after an early close would wait for a
    // signal that has already passed.
    const bool answeredEarly = !posted.isError() && m_early.contains(posted.value());
    // Counted down before the error check, so a failed post does not leave the counter raised.
    // While another question is being posted the entries stay, as one may be its answer. No
    // suspension may come between here and the insert into m_done: a signal arriving then would
    // find neither and be dropped.
    if (--m_posting == 0) m_early.clear();
    if (posted.isError()) throw std::runtime_error("the question could not be shown");
    const uint id = posted.value();
    // Shared with m_answers, because the slots remove the entry there before this coroutine
    // resumes and reads the value.
    auto answer = std::make_shared<std::optional<bool>>(early);
    async::AsyncEvent done;
    if (answeredEarly) done.set();
    m_answers.insert(id, answer);
    m_done.insert(id, done);
    {
        // A stopped call stops waiting; the question is taken back.
        std::stop_callback onStop(stop, [done] { done.set(); });
        co_await done.wait();
    }
    // After a stop neither slot has removed the entries, so it is done here; after a signal these
    // calls change nothing.
    m_answers.remove(id);
    m_done.remove(id);
    // An answer that came in before the stop is kept and returned; the notification is withdrawn
    // only if there is none.
    if (stop.stop_requested() && !*answer) {
        QDBusMessage close = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                            QString::fromLatin1(service), QStringLiteral("CloseNotification"));
        close << id;
        bus.asyncCall(close);
    }
    // Dismissed without an answer: nothing was decided, so the next call asks again.
    if (!*answer) throw std::runtime_error("the question was dismissed");
    co_return **answer;
}

void FreedesktopAccessPrompter::actionInvoked(uint id, const QString &action) {
    // Any key other than "allow" counts as a refusal.
    const bool allowed = action == QLatin1String("allow");
    if (!m_done.contains(id)) {
        if (m_posting > 0) m_early.insert(id, allowed);
        return;
    }
    // The answer is written before the event is set, since the waiting coroutine reads it on
    // waking. Taking the entries also means the close signal that may follow finds no id and
    // leaves the answer alone.
    if (auto answer = m_answers.take(id)) *answer = allowed;
    m_done.take(id).set();
}

void FreedesktopAccessPrompter::closed(uint id, uint) {
    if (!m_done.contains(id)) {
        // Closing after a button press keeps the answer given.
        if (m_posting > 0 && !m_early.contains(id)) m_early.insert(id, std::nullopt);
        return;
    }
    // Nothing is written to the answer, so ask finds it empty and throws. The close reason is
    // ignored: expiry and dismissal are treated alike.
    m_answers.remove(id);
    m_done.take(id).set();
}

}  // namespace pellix::tools
