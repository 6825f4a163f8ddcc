// Consent, this device's registration, the account's devices and key rotation.
#include "account/plusapierror.h"
#include "cloudagents/agentsservice.h"

namespace pellix::cloudagents {

namespace {

// Keeps the server's record of this device's public key in step with the local key ring, and lists
// or removes the account's devices. acceptConsent, rotateKey and a mismatch found by
// verifyRegistration all end in registerDevice with force set, which sends the key. Once the
// server holds the current key, markRegistered writes a fingerprint to the key-value store, and an
// unforced registerDevice compares against it to avoid sending again. Key ring, store and consent
// writes go through onLane; state changes follow after the await.
struct DeviceKey {
    QString deviceId;
    QString publicKey;
};

// Binds the record to account, device and key at once. With "u1|d1|K1" recorded, a sign-in as u2
// or a new key K2 gives a different string, so the next unforced registration sends again.
QString fingerprintOf(const QString &uid, const DeviceKey &key) {
    return uid + QLatin1Char('|') + key.deviceId + QLatin1Char('|') + key.publicKey;
}

}  // namespace

// An empty answer means there is nothing to report, not that the call succeeded: a requested stop
// hides even a genuine server error. The error must not be null, since rethrow_exception requires
// a real exception.
std::optional<AgentsFailure> AgentsService::failureUnlessStopped(std::exception_ptr error, const std::stop_token &stop) {
    if (stop.stop_requested()) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const account::PlusCancelled &) {
        return std::nullopt;
    } catch (...) {
    }
    return failure(error);
}

// The fingerprint is taken by value because callers pass a temporary that is gone before they
// await the task. The flag in the state follows the write, so it is not raised while the write is
// still running.
QCoro::Task<void> AgentsService::markRegistered(QString fingerprint) {
    std::function<bool()> work = [kv = m_c.kv, fingerprint] { return kv->write(QString::fromLatin1(registeredKey), fingerprint); };
    auto running = onLane<bool>(std::move(work));
    co_await std::move(running);
    change([](AgentsState &s) { s.deviceRegistered = true; });
}

QCoro::Task<std::optional<AgentsFailure>> AgentsService::acceptConsent(std::stop_token stop) {
    auto self = shared_from_this();
    const std::optional<QString> uid = m_c.uid();
    if (!uid) co_return AgentsFailure::signIn;
    auto binding = bindOwner(*uid);
    const bool bound = co_await std::move(binding);
    if (!bound) co_return AgentsFailure::other;
    // Consent has to be stored before registering: registerDevice asks isConsented and returns
    // empty without sending when it is missing, which would look like success.
    std::function<bool()> work = [consent = m_c.consent, id = *uid] {
        consent->accept(id);
        return true;
    };
    auto running = onLane<bool>(std::move(work));
    co_await std::move(running);
    auto registration = registerDevice(true, stop);
    const std::optional<AgentsFailure> result = co_await std::move(registration);
    co_return result;
}

// Sends the key unless the recorded fingerprint already matches; force skips that comparison.
// Missing consent is an empty answer, not a failure, so callers may ask without checking first.
QCoro::Task<std::optional<AgentsFailure>> AgentsService::registerDevice(bool force, std::stop_token stop) {
    auto self = shared_from_this();
    const std::optional<QString> uid = m_c.uid();
    if (!uid) co_return AgentsFailure::signIn;
    const bool consented = co_await isConsented();
    if (!consented) co_return std::nullopt;

    // The key and the record read together; an unreadable ring sends nothing.
    struct Read {
        std::optional<DeviceKey> key;
        std::optional<QString> recorded;
    };
    std::function<Read()> reading = [keys = m_c.keys, kv = m_c.kv] {
        Read r;
        const std::optional<QString> pub = keys->publicKeyBase64();
        const std::optional<QString> id = keys->deviceId();
        // Both halves or nothing: an id without its key, or the reverse, leaves key empty and ends
        // the call below.
        if (pub && id) r.key = DeviceKey{*id, *pub};
        r.recorded = kv->get(QString::fromLatin1(registeredKey));
        return r;
    };
    auto read = onLane<Read>(std::move(reading));
    const Read current = co_await std::move(read);
    if (!current.key) co_return AgentsFailure::other;
    const QString fingerprint = fingerprintOf(*uid, *current.key);
    // With "u1|d1|K1" recorded and the same three values now, this returns without a request. An
    // absent record never equals a fingerprint.
    if (!force && current.recorded == fingerprint) co_return std::nullopt;

    std::exception_ptr error;
    AgentDeviceInfo stored;
    try {
        auto put = m_c.api->putDeviceKey(current.key->deviceId, m_c.keys->platformName(), current.key->publicKey, stop);
        stored = co_await std::move(put);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return failureUnlessStopped(error, stop);
    // The server's answer has to carry the key just sent. On a difference nothing is recorded, so
    // the next unforced call does not take this key as registered.
    if (stored.publicKey != current.key->publicKey) co_return AgentsFailure::other;
    auto marking = markRegistered(fingerprint);
    co_await std::move(marking);
    co_return std::nullopt;
}

// Asks the server rather than the local record, which cannot show that the device was removed from
// elsewhere.
QCoro::Task<std::optional<AgentsFailure>> AgentsService::verifyRegistration(std::stop_token stop) {
    auto self = shared_from_this();
    const std::optional<QString> uid = m_c.uid();
    if (!uid) co_return AgentsFailure::signIn;
    const bool consented = co_await isConsented();
    if (!consented) co_return std::nullopt;

    std::exception_ptr error;
    QList<AgentDeviceInfo> listed;
    try {
        auto listing = m_c.api->listDeviceKeys(stop);
        listed = co_await std::move(listing);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return failureUnlessStopped(error, stop);

    // The ring is read after the listing has arrived, so the comparison uses the key as it stands
    // then, not one from before the wait.
    std::function<std::optional<DeviceKey>()> reading = [keys = m_c.keys]() -> std::optional<DeviceKey> {
        const std::optional<QString> id = keys->deviceId();
        const std::optional<QString> pub = keys->publicKeyBase64();
        if (!id || !pub) return std::nullopt;
        return DeviceKey{*id, *pub};
    };
    auto read = onLane<std::optional<DeviceKey>>(std::move(reading));
    const std::optional<DeviceKey> key = co_await std::move(read);
    if (!key) co_return AgentsFailure::other;
    const auto it = std::find_if(listed.cbegin(), listed.cend(), [&](const AgentDeviceInfo &d) { return d.deviceId == key->deviceId; });
    if (it != listed.cend() && it->publicKey == key->publicKey) {
        auto marking = markRegistered(fingerprintOf(*uid, *key));
        co_await std::move(marking);
        co_return std::nullopt;
    }
    // Force is needed here: if the server lost the key while the record still says "u1|d1|K1", an
    // unforced call would find a match and send nothing.
    auto registration = registerDevice(true, stop);
    const std::optional<AgentsFailure> result = co_await std::move(registration);
    co_return result;
}

QCoro::Task<AgentsService::DeviceList> AgentsService::devices(std::stop_token stop) {
    auto self = shared_from_this();
    std::exception_ptr error;
    DeviceList out;
    try {
        auto listing = m_c.api->listDeviceKeys(stop);
        out.devices = co_await std::move(listing);
    } catch (...) {
        error = std::current_exception();
    }
    // A failure comes with an empty list. When stopped, both the list and the failure are empty,
    // so an empty list alone does not prove that the account has no devices.
    if (error) {
        out.devices.clear();
        out.failure = failureUnlessStopped(error, stop);
    }
    co_return out;
}

QCoro::Task<std::optional<QString>> AgentsService::thisDeviceId() {
    std::function<std::optional<QString>()> work = [keys = m_c.keys] { return keys->deviceId(); };
    auto running = onLane<std::optional<QString>>(std::move(work));
    auto id = co_await std::move(running);
    co_return id;
}

// Changes neither the state nor the registration record; whoever shows the list has to call
// devices again afterwards.
QCoro::Task<std::optional<AgentsFailure>> AgentsService::removeDevice(QString deviceId, std::stop_token stop) {
    auto self = shared_from_this();
    const std::optional<QString> mine = co_await thisDeviceId();
    // This device leaves only through sign-out; an unreadable ring cannot tell, so nothing is sent.
    if (!mine || *mine == deviceId) co_return AgentsFailure::other;
    std::exception_ptr error;
    try {
        auto removing = m_c.api->deleteDeviceKey(deviceId, stop);
        co_await std::move(removing);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return failureUnlessStopped(error, stop);
    co_return std::nullopt;
}

QCoro::Task<std::optional<AgentsFailure>> AgentsService::rotateKey(std::stop_token stop) {
    auto self = shared_from_this();
    std::function<bool()> work = [keys = m_c.keys, kv = m_c.kv] {
        if (!keys->rotate()) return false;
        // Dropped in the same lane job as the rotation, and only after it succeeded. If the
        // registration below fails, a later unforced call finds no record and sends the new key.
        kv->remove(QString::fromLatin1(registeredKey));
        return true;
    };
    auto running = onLane<bool>(std::move(work));
    const bool rotated = co_await std::move(running);
    if (!rotated) co_return AgentsFailure::other;
    auto registration = registerDevice(true, stop);
    const std::optional<AgentsFailure> result = co_await std::move(registration);
    co_return result;
}

}  // namespace pellix::cloudagents
