/*
 * Decides whether cloud agents are shown and usable, sorts failed calls into a few outcomes, and
 * ties the locally kept agent data to one account. Blocking store, key and consent work is packed
 * into a function for the keychain lane, and the published state changes only after that work has
 * been awaited. Owner change, sign-out and local wipe all pass through resetForNewOwner, so stored
 * data goes before the state that mirrors it. The module-off latch is set by a server error and
 * released only by a flag that says on.
 */
#include "cloudagents/agentsservice.h"

#include "account/plusapierror.h"
#include "async/racetimeout.h"

namespace pellix::cloudagents {

using account::PlusAPIError;
using account::PlusErrorCode;

namespace {

// Empty text counts as blank. Only space and tab are skipped, plus CR and LF when lineBreaks is
// set, so a lone non-breaking space counts as content.
bool blankAfterTrimming(const QString &text, bool lineBreaks) {
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) continue;
        if (lineBreaks && (c == QLatin1Char('\n') || c == QLatin1Char('\r'))) continue;
        return false;
    }
    return true;
}

}  // namespace

QString rawValue(AgentsFailure failure) {
    switch (failure) {
    case AgentsFailure::offline: return QStringLiteral("offline");
    case AgentsFailure::service: return QStringLiteral("service");
    case AgentsFailure::signIn: return QStringLiteral("signIn");
    case AgentsFailure::rateLimited: return QStringLiteral("rateLimited");
    case AgentsFailure::moduleOff: return QStringLiteral("moduleOff");
    case AgentsFailure::resultsUnavailable: return QStringLiteral("resultsUnavailable");
    case AgentsFailure::other: break;
    }
    return QStringLiteral("other");
}

// A known flag wins over the remembered one: false hides the feature even if it was on last time.
// The remembered value counts only while the flag is absent.
bool AgentsGate::isVisible() const {
    if (!buildEnabled()) return false;
    if (!clientSupport().contains(account::PlusFeature::agents) || moduleOff()) return false;
    const std::optional<bool> flag = agentsFlag();
    return flag ? *flag : lastKnownOn();
}

// The first unmet condition is the answer, so a signed-out user without consent gets notSignedIn,
// not needsConsent.
AgentsAvailability AgentsGate::forUse() const {
    if (!isVisible()) return AgentsAvailability::hidden;
    if (!signedIn()) return AgentsAvailability::notSignedIn;
    if (!consented()) return AgentsAvailability::needsConsent;
    return AgentsAvailability::available;
}

// A missing or blank job name drops the quoted part, and a blank detail drops the last paragraph.
// With name "News", title "Buy milk" and detail " \n", the text names "News" and ends at "Buy
// milk". Blankness is only tested; what is inserted stays untrimmed.
QString agentApprovedDraftText(const std::optional<QString> &jobName, const QString &title, const QString &detail) {
    QString text = QStringLiteral("My always-on agent");
    if (jobName && !blankAfterTrimming(*jobName, false)) text += QStringLiteral(" \"") + *jobName + QLatin1Char('"');
    text += QStringLiteral(" suggested this and I approved it. Please help me with it, one step at a time, and ask "
                           "before using any tool.\n\n");
    text += title;
    if (!blankAfterTrimming(detail, true)) text += QStringLiteral("\n\n") + detail;
    return text;
}

AgentsService::AgentsService(Collaborators c) : m_c(std::move(c)), m_broadcast(AgentsState{}) {
    if (!m_c.notifier) m_c.notifier = std::make_shared<NoAgentsNotifier>();
    if (!m_c.scheduler) m_c.scheduler = std::make_shared<NoAgentsScheduler>();
    if (!m_c.onModuleOff) m_c.onModuleOff = [](bool) {};
}

qint64 AgentsService::nowMs() const { return m_c.clock->nowMs(); }

QCoro::Task<bool> AgentsService::isConsented() {
    const std::optional<QString> uid = m_c.uid();
    if (!uid) co_return false;
    std::function<bool()> work = [consent = m_c.consent, uid] { return consent->isAccepted(uid); };
    auto running = onLane<bool>(std::move(work));
    auto consented = co_await std::move(running);
    co_return consented;
}

QCoro::Task<bool> AgentsService::lastKnownOn() {
    // A missing entry compares unequal to "1" and reads as off, which is why onFlags can erase the
    // key instead of storing a zero.
    std::function<bool()> work = [kv = m_c.kv] { return kv->get(QString::fromLatin1(lastOnKey)) == QStringLiteral("1"); };
    auto running = onLane<bool>(std::move(work));
    auto on = co_await std::move(running);
    co_return on;
}

QCoro::Task<void> AgentsService::onFlags(std::optional<bool> agentsEnabled) {
    // An unknown flag leaves the remembered value and the latch as they were.
    if (!agentsEnabled) co_return;
    auto self = shared_from_this();
    const bool on = *agentsEnabled;
    std::function<bool()> work = [kv = m_c.kv, on] {
        if (on) return kv->write(QString::fromLatin1(lastOnKey), QStringLiteral("1"));
        return kv->erase(QString::fromLatin1(lastOnKey));
    };
    auto running = onLane<bool>(std::move(work));
    co_await std::move(running);
    // Only an on flag releases the latch, and the host is told only if it was set.
    if (on && m_moduleOffLatch) {
        m_moduleOffLatch = false;
        m_c.onModuleOff(false);
    }
}

void AgentsService::setModuleOff() {
    m_moduleOffLatch = true;
    m_c.onModuleOff(true);
}

// Has a side effect: a module-disabled answer also sets the latch and tells the host. The error
// must not be null, since rethrowing a null exception_ptr is undefined.
AgentsFailure AgentsService::failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlusAPIError &e) {
        switch (e.kind()) {
        case PlusAPIError::Kind::server: {
            // Tested before the status, so this code gives moduleOff whatever HTTP status came
            // with it.
            if (e.code() == PlusErrorCode::moduleDisabled) {
                setModuleOff();
                return AgentsFailure::moduleOff;
            }
            // A missing status becomes 0 and ends as other, as does 404; 503 gives service.
            const int status = e.status().value_or(0);
            if (status == 401) return AgentsFailure::signIn;
            if (status == 429) return AgentsFailure::rateLimited;
            return status >= 500 ? AgentsFailure::service : AgentsFailure::other;
        }
        case PlusAPIError::Kind::network: return AgentsFailure::offline;
        case PlusAPIError::Kind::notSignedIn: return AgentsFailure::signIn;
        case PlusAPIError::Kind::malformedResponse:
        case PlusAPIError::Kind::tooLarge:
        case PlusAPIError::Kind::endpointRefused: return AgentsFailure::other;
        }
    } catch (...) {
    }
    return AgentsFailure::other;
}

QCoro::Task<bool> AgentsService::bindOwner(QString uid) {
    auto self = shared_from_this();
    std::function<account::PlusStoreRead()> reading = [store = m_c.store] { return store->ownerUid(); };
    auto read = onLane<account::PlusStoreRead>(std::move(reading));
    const account::PlusStoreRead stored = co_await std::move(read);
    if (stored.status == account::PlusStoreRead::Status::unreadable) co_return false;
    // The old owner's data goes before the new uid is written. The other way round, an
    // interruption in between would leave that data filed under the new account. With no stored
    // owner, or the same one, nothing is wiped.
    if (stored.status == account::PlusStoreRead::Status::value && stored.value != uid) co_await resetForNewOwner();
    std::function<bool()> writing = [store = m_c.store, uid] { return store->setOwnerUid(uid); };
    auto write = onLane<bool>(std::move(writing));
    const bool written = co_await std::move(write);
    co_return written;
}

QCoro::Task<void> AgentsService::onAccountChanged(std::optional<QString> uid) {
    if (!uid) co_return;
    auto self = shared_from_this();
    std::function<account::PlusStoreRead()> reading = [store = m_c.store] { return store->ownerUid(); };
    auto read = onLane<account::PlusStoreRead>(std::move(reading));
    const account::PlusStoreRead stored = co_await std::move(read);
    // An unreadable owner is left for bindOwner, which refuses to go on until it can be read.
    if (stored.status != account::PlusStoreRead::Status::value || stored.value == *uid) co_return;
    co_await resetForNewOwner();
}

QCoro::Task<void> AgentsService::resetForNewOwner() {
    auto self = shared_from_this();
    std::function<bool()> work = [store = m_c.store, keys = m_c.keys, kv = m_c.kv] {
        store->wipe();
        keys->wipe();
        kv->remove(QString::fromLatin1(registeredKey));
        return true;
    };
    auto running = onLane<bool>(std::move(work));
    co_await std::move(running);
    change([](AgentsState &s) { s.jobs.clear(); });
    change([](AgentsState &s) { s.runs.clear(); });
    change([](AgentsState &s) { s.deviceRegistered = false; });
    // Raised last, so whoever reacts to a new revision already finds jobs, runs and registration
    // cleared.
    change([](AgentsState &s) { ++s.revision; });
}

QCoro::Task<void> AgentsService::onSignedOut() {
    auto self = shared_from_this();
    // The id has to be read first, because wipeLocal clears the key store it comes from.
    std::function<std::optional<QString>()> reading = [keys = m_c.keys] { return keys->deviceId(); };
    auto read = onLane<std::optional<QString>>(std::move(reading));
    const std::optional<QString> deviceId = co_await std::move(read);
    if (deviceId) {
        // The answer, an error or the limit running out: the local wipe follows in every case.
        auto api = m_c.api;
        const QString id = *deviceId;
        // Holds api and id by value, not the service. A coroutine lambda reads its captures from
        // the function object, which must therefore live until the removal ends.
        std::function<QCoro::Task<void>(std::stop_token)> removal = [api, id](std::stop_token stop) -> QCoro::Task<void> {
            co_await api->deleteDeviceKey(id, stop);
        };
        auto racing = async::raceTimeout<void>(signOutKeyRemovalLimit, std::move(removal), {}, m_c.sleep);
        try {
            co_await std::move(racing);
        } catch (...) {
        }
    }
    co_await wipeLocal();
}

// Adds consent, the schedule and the rest of the state to what an owner change clears. The
// module-off latch is not part of the state and stays.
QCoro::Task<void> AgentsService::wipeLocal() {
    auto self = shared_from_this();
    co_await resetForNewOwner();
    std::function<bool()> work = [consent = m_c.consent] {
        consent->clear();
        return true;
    };
    auto running = onLane<bool>(std::move(work));
    co_await std::move(running);
    m_c.scheduler->cancel();
    // Also puts revision back to 0: from 7, the reset above publishes 8 and this publishes 0, so
    // revision does not only grow.
    change([](AgentsState &s) { s = AgentsState{}; });
}

}  // namespace pellix::cloudagents
