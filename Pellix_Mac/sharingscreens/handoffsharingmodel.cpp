/*
 * Runs the sharing server for the user interface: it loads the device's identity, builds the
 * router and the server, announces the service on the network and publishes pairing code, devices,
 * request log and shareable models as properties. start() and stop() drive a small state machine,
 * and setState() is the one place that changes the state and the announcement. Keychain work goes
 * to a pool lane, and its results come back to the main thread, where a generation number tells
 * whether they still count. The router calls in from the server's thread, so the shared keys and
 * the local client sit behind a lock.
 */
#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"

#include "Pellix_Mac/sharingscreens/sharingscreenscopy.h"

#include "async/executor.h"
#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "llm/llmclient.h"
#include "network/httptransport.h"
#include "ownservers/pairdetails.h"
#include "platform/defaults.h"
#include "platform/keychainlane.h"
#include "sharing/handoffrouter.h"
#include "sharing/handoffserver.h"
#include "sharing/inappllmbackend.h"
#include "sharing/loopbackopenaibackend.h"
#include "text/textutil.h"

#include <QFile>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QUrl>

namespace pellix::sharingscreens {

using namespace pellix::sharing;

namespace {

// The name the user gave the machine, or the host name when the file is missing or has no such
// entry with a value.
QString prettyHostName() {
    QFile info(QStringLiteral("/etc/machine-info"));
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (!line.startsWith("PRETTY_HOSTNAME=")) continue;
            // 16 is the length of "PRETTY_HOSTNAME=", so what remains is the value.
            QString value = QString::fromUtf8(line.mid(16)).trimmed();
            // Strips one pair of matching quotes. The size check keeps a lone quote character from
            // being taken as both the opening and the closing one.
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty()) return value;
        }
    }
    return QSysInfo::machineHostName();
}

}  // namespace

// Builds the long-lived parts: tokens, codes, log and identities last as long as the model, while
// the router and server are made anew by each start. m_self wraps a QPointer in a shared pointer,
// so other threads can carry a weak handle and look at the object itself only back on the main
// thread.
HandoffSharingModel::HandoffSharingModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_self(std::make_shared<QPointer<HandoffSharingModel>>(this)) {
    // Must come before the stores below, which are handed this clock; it is also called directly
    // for the code's expiry.
    if (!m_services.now) m_services.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_tokens = std::make_shared<HandoffTokenStore>(m_services.keychain, m_services.tokenService, m_services.now);
    m_codes = std::make_shared<HandoffPairingCodes>(300'000, 5, m_services.now, HandoffPairingCodes::secureRandom());
    m_requestLog = std::make_shared<HandoffRequestLog>(200);
    m_identities = std::make_shared<HandoffIdentityStore>(m_services.keychain, m_services.identityLabel, 365, m_services.now);
    // No lock needed yet: the router that reads this set from another thread exists only after
    // start().
    m_sharedKeys = [&] {
        const QStringList stored = m_services.defaults->value(sharedModelKeysKey).toStringList();
        return QSet<QString>(stored.begin(), stored.end());
    }();
    // Published on the UI thread, newest first; the log may change on the server's thread.
    m_requestLog->setOnChange([self = std::weak_ptr(m_self)] {
        async::postToMain([self] {
            if (auto held = self.lock(); held && *held) (*held)->publishLog();
        });
    });
    // Ticks once a second while the server is on, so that the remaining seconds count down; an
    // expired code is first replaced by whatever the code store now holds.
    m_codeTick.setInterval(1000);
    connect(&m_codeTick, &QTimer::timeout, this, [this] {
        if (m_code && m_code->expiresAtMs <= m_services.now()) publishCode();
        Q_EMIT codeChanged();
    });
    // Reads the keychain in the background, so the device list is empty at first and fills in with
    // a later changed signal.
    reloadDevices();
}

// The log's callback is removed and the server stopped while the members still exist, because the
// router's closures read this object's keys and back ends.
HandoffSharingModel::~HandoffSharingModel() {
    m_requestLog->setOnChange({});
    if (m_server) m_server->stop();
}

QString HandoffSharingModel::serverState() const {
    switch (m_state) {
    case ServerState::off: return QStringLiteral("off");
    case ServerState::starting: return QStringLiteral("starting");
    case ServerState::on: return QStringLiteral("on");
    case ServerState::failed: return QStringLiteral("failed");
    }
    return {};
}

// Only the failed state has a text of its own, the one that fail() stored.
QString HandoffSharingModel::statusText() const {
    switch (m_state) {
    case ServerState::off: return SharingScreensCopy::stateOff();
    case ServerState::starting: return SharingScreensCopy::stateStarting();
    case ServerState::on: return SharingScreensCopy::stateOn(port());
    case ServerState::failed: return m_failureText;
    }
    return {};
}

// The stored wish, not the actual state: it stays true when a start fails, so the next launch
// tries again.
bool HandoffSharingModel::switchOn() const { return m_services.defaults->value(enabledKey).toBool(); }

// A server that exists knows its port; otherwise the stored one counts, if it is a number from 1
// to 65535. A stored 70000 or a word gives the default port.
int HandoffSharingModel::port() const {
    if (m_server) return m_server->port();
    bool ok = false;
    const int stored = m_services.defaults->value(portKey).toInt(&ok);
    return ok && stored >= 1 && stored <= 65535 ? stored : defaultPort;
}

bool HandoffSharingModel::pairingEnabled() const { return m_services.defaults->value(pairingEnabledKey).toBool(); }

// Empty unless the server is on and the code is still valid, so an expired code disappears even
// before the next tick. The digits are split after the fourth: 12345678 reads "1234 5678".
QString HandoffSharingModel::codeText() const {
    if (!isOn() || !m_code || m_code->expiresAtMs <= m_services.now()) return {};
    return m_code->digits.left(4) + u' ' + m_code->digits.mid(4);
}

int HandoffSharingModel::codeSecondsLeft() const {
    if (!isOn() || !m_code) return 0;
    // Rounded up, so the count reaches 0 only when the code has really expired: 1 ms left gives (1
    // + 999) / 1000 = 1, and 1001 ms gives 2. A moment past the expiry is held at 0.
    return int(std::max<qint64>(0, (m_code->expiresAtMs - m_services.now() + 999) / 1000));
}

QString HandoffSharingModel::fingerprintShort() const { return shortFingerprint(m_fingerprint); }

QString HandoffSharingModel::shortFingerprint(const QString &fingerprint) {
    return ownservers::shortFingerprint(fingerprint);
}

QString HandoffSharingModel::displayText(const QString &text, qsizetype limit) { return ownservers::shownText(text, limit); }

// Name and platform pass through displayText() for showing; the id stays as stored, because
// revokeDevice() and forgetDevice() need it to match.
QVariantList HandoffSharingModel::devicesVariant() const {
    QVariantList rows;
    for (const PairedDevice &d : m_devices)
        rows << QVariantMap{{QStringLiteral("id"), d.id},
                            {QStringLiteral("name"), displayText(d.name)},
                            {QStringLiteral("platform"), displayText(d.platform)},
                            {QStringLiteral("revoked"), d.isRevoked()},
                            {QStringLiteral("pairedAtMs"), d.pairedAtMs}};
    return rows;
}

// Rows in the order of m_log, newest first. An entry without a device or a model shows an empty
// text there, and the time is in the local time zone.
QVariantList HandoffSharingModel::logVariant() const {
    QVariantList rows;
    for (const HandoffLogEntry &e : m_log)
        rows << QVariantMap{{QStringLiteral("id"), e.id},
                            {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(e.timeMs).toString(QStringLiteral("HH:mm:ss"))},
                            {QStringLiteral("remote"), displayText(e.remote)},
                            {QStringLiteral("device"), displayText(e.device.value_or(QString()))},
                            {QStringLiteral("request"), displayText(e.method + u' ' + e.path)},
                            {QStringLiteral("status"), e.status},
                            {QStringLiteral("model"), displayText(e.model.value_or(QString()))},
                            {QStringLiteral("milliseconds"), e.milliseconds}};
    return rows;
}

// The key stays unshortened because setModelShared() compares it; only the name is prepared for
// display.
QVariantList HandoffSharingModel::shareableVariant() const {
    QVariantList rows;
    for (const ShareableModel &m : m_shareable)
        rows << QVariantMap{{QStringLiteral("key"), m.id()},
                            {QStringLiteral("name"), displayText(m.model.rawId)},
                            {QStringLiteral("source"), title(m.model.source)},
                            {QStringLiteral("shared"), m.isShared}};
    return rows;
}

// Made once and then kept in the settings, so that the announcement, the identity and the pairing
// link carry the same id across launches.
QString HandoffSharingModel::installId() {
    QString id = m_services.defaults->value(deviceIdKey).toString();
    if (id.isEmpty()) {
        id = text::makeUUIDString();
        m_services.defaults->setValue(deviceIdKey, id);
    }
    return id;
}

QString HandoffSharingModel::machineName() const {
    return m_services.machineName.isEmpty() ? prettyHostName() : m_services.machineName;
}

// Port and server must be settled before this is called with `on`, as the announcement reads them
// here. Every other state withdraws the announcement.
void HandoffSharingModel::setState(ServerState state, QString failure) {
    m_state = state;
    m_failureText = std::move(failure);
    // Announced only while something listens.
    if (state == ServerState::on)
        m_announcer.publish(machineName(), serviceType, port(),
                            {QStringLiteral("v=1"), QStringLiteral("id=") + installId()});
    else
        m_announcer.unpublish();
    Q_EMIT changed();
    Q_EMIT codeChanged();  // the code shows only while on
}

// Ends a start that went wrong: drops the half-built router and server, and leaves the reason as
// the status text. The stored switch is untouched.
void HandoffSharingModel::fail(const QString &text) {
    m_router.reset();
    m_server.reset();
    m_fingerprint.clear();
    m_codeTick.stop();
    setState(ServerState::failed, text);
}

void HandoffSharingModel::setOn(bool on) {
    // Stored before the attempt, so the wish outlasts a start that fails. Switching off takes
    // effect at once, while switching on runs as a task of its own.
    m_services.defaults->setValue(enabledKey, on);
    if (on) {
        async::spawnOnMain([self = QPointer(this)](std::stop_token) -> QCoro::Task<void> {
            if (!self) co_return;
            auto starting = self->start();
            co_await std::move(starting);
        });
    } else {
        stop();
    }
}

void HandoffSharingModel::applyLaunchPreference() {
    if (switchOn()) setOn(true);
}

// Returns a copy made under the lock, so the router's thread can go through it while the user
// changes the set.
QSet<QString> HandoffSharingModel::sharedKeys() const {
    std::lock_guard guard(m_keysLock);
    return m_sharedKeys;
}

// Built afresh on each call, on the main thread and on the server's. A factory that returns
// nothing is left out, and the in-app models join only once a local client exists.
QList<std::shared_ptr<HandoffBackend>> HandoffSharingModel::backends() const {
    QList<std::shared_ptr<HandoffBackend>> list;
    if (auto b = LoopbackOpenAIBackend::ollama(m_services.ollamaPort, m_services.transport)) list << b;
    if (auto b = LoopbackOpenAIBackend::lmStudio(m_services.lmStudioPort, m_services.transport)) list << b;
    std::shared_ptr<llm::LLMClient> local;
    {
        std::lock_guard guard(m_keysLock);
        // Only the pointer is copied under the lock; the copy keeps the client alive while the
        // back end is built and used without it.
        local = m_localClient;
    }
    if (local) {
        auto names = m_services.localModelNames;
        auto inApp = InAppLLMBackend::make(local, [names]() -> QCoro::Task<QStringList> { co_return names ? names() : QStringList{}; });
        if (inApp) list << inApp;
    }
    return list;
}

// Goes from off or failed through starting to on. After each wait on the keychain it checks that
// the model still exists and that no stop() or newer start has raised the generation; a start that
// is overtaken returns without touching the state its successor has set.
QCoro::Task<void> HandoffSharingModel::start() {
    // A second call during or after a start does nothing, so one server runs at a time.
    if (m_state == ServerState::starting || m_state == ServerState::on) co_return;
    const quint64 generation = ++m_generation;
    setState(ServerState::starting);
    const QString install = installId();
    const QString name = machineName();
    if (m_services.localClient) {
        // The client is made before the lock is taken, so a slow factory does not hold up the
        // server's thread.
        auto local = m_services.localClient();
        std::lock_guard guard(m_keysLock);
        m_localClient = std::move(local);
    }
    QPointer self(this);
    using Loaded = std::expected<HandoffIdentity, HandoffIdentityError>;
    // The closure takes copies and a shared pointer instead of the model, so the work can finish
    // even if the model goes away meanwhile.
    auto loading = async::onPool<Loaded>(platform::keychainLane(), [identities = m_identities, install, name] {
        return identities->loadOrCreate(install, name);
    });
    Loaded identity = co_await std::move(loading);
    if (!self || generation != m_generation) co_return;
    if (!identity) {
        fail(SharingScreensCopy::identityFailed(identity.error().text()));
        co_return;
    }
    const QString fingerprint = identity->fingerprint().text();
    // A new key: the devices paired with the old one fail its pin, so their pairings go with it.
    const bool renewed = identity->renewed;
    // Removal and reading happen in one job, in this order, so the list that comes back already
    // lacks the pairings of the old key.
    auto reading = async::onPool<QList<PairedDevice>>(platform::keychainLane(), [tokens = m_tokens, renewed] {
        if (renewed) tokens->removeAll();
        return tokens->devices();
    });
    QList<PairedDevice> devices = co_await std::move(reading);
    if (!self || generation != m_generation) co_return;
    m_devices = devices;
    if (renewed) m_identityNotice = SharingScreensCopy::identityRenewed();

    // Used for events from the server's thread: the weak handle travels there, and the object is
    // looked at only after the hop to the main thread.
    const std::weak_ptr weakSelf(m_self);
    // The router calls these on the server's thread: they read only what is locked or fixed.
    auto backendsOf = [this, alive = m_self] { return backends(); };
    auto keysOf = [this, alive = m_self] { return sharedKeys(); };
    m_router = std::make_shared<HandoffRouter>(
        [name, install] { return HandoffRouter::Identity{name, install}; }, m_tokens, m_codes, m_requestLog, backendsOf, keysOf,
        [fingerprint] { return HandoffRouter::TransportInfo{true, fingerprint}; }, 120, 20, 2, m_services.now);
    m_router->setOnEvent([weakSelf] {
        async::postToMain([weakSelf] {
            if (auto held = weakSelf.lock(); held && *held) {
                (*held)->reloadDevices();
                (*held)->publishCode();
            }
        });
    });
    // Set before the server starts listening, so that the first request already meets the user's
    // pairing choice.
    m_codes->setEnabled(pairingEnabled());
    HandoffServer::Options options;
    options.address = m_services.listenAddress;
    options.port = quint16(port());
    m_server = std::make_unique<HandoffServer>(*identity, m_router, options);
    if (!m_server->start()) {
        fail(SharingScreensCopy::portUnavailable(options.port));
        co_return;
    }
    m_fingerprint = fingerprint;
    // Fingerprint and code are in place before the state turns on, because setState() sends the
    // signals that make the interface read them.
    m_codeTick.start();
    publishCode();
    setState(ServerState::on);
    // The list of models is gathered after the server is on, so a slow back end does not delay
    // sharing.
    auto listing = refreshModels();
    co_await std::move(listing);
}

void HandoffSharingModel::stop() {
    // Raised first, so that a start still waiting on the keychain finds its number outdated and
    // gives up.
    ++m_generation;
    if (m_server) m_server->stop();
    m_server.reset();
    m_router.reset();
    m_codeTick.stop();
    m_code.reset();
    m_fingerprint.clear();
    setState(ServerState::off);
}

// Takes over the code store's present code, which may be none; the getters then return an empty
// text and 0 seconds.
void HandoffSharingModel::publishCode() {
    m_code = m_codes->current();
    Q_EMIT codeChanged();
}

void HandoffSharingModel::publishLog() {
    const QList<HandoffLogEntry> snapshot = m_requestLog->snapshot();
    // The log's snapshot runs from oldest to newest, so it is copied backwards.
    m_log = QList<HandoffLogEntry>(snapshot.rbegin(), snapshot.rend());
    Q_EMIT logChanged();
}

void HandoffSharingModel::reloadDevices() {
    // The store is captured by itself, so the read does not depend on the model; the result is
    // dropped when the model has gone by then.
    async::spawnOnMain([self = QPointer(this), tokens = m_tokens](std::stop_token) -> QCoro::Task<void> {
        auto reading = async::onPool<QList<PairedDevice>>(platform::keychainLane(), [tokens] { return tokens->devices(); });
        QList<PairedDevice> devices = co_await std::move(reading);
        if (!self) co_return;
        self->m_devices = devices;
        Q_EMIT self->changed();
    });
}

void HandoffSharingModel::setPairingEnabled(bool enabled) {
    m_services.defaults->setValue(pairingEnabledKey, enabled);
    // While off, only the setting is saved; start() applies it to the codes later.
    if (isOn()) m_codes->setEnabled(enabled);
    publishCode();
    Q_EMIT changed();
}

void HandoffSharingModel::regenerateCode() {
    m_codes->regenerate();
    // Asking for a new code also switches the pairing setting on, so the switch and the new code
    // agree.
    m_services.defaults->setValue(pairingEnabledKey, true);
    publishCode();
    Q_EMIT changed();
}

// Blocks a device but keeps it in the store, where its row can show as revoked; forget() removes
// the entry. The id is taken by value because the coroutine still needs it after the caller has
// returned.
QCoro::Task<bool> HandoffSharingModel::revoke(QString id) {
    QPointer self(this);
    auto tokens = m_tokens;
    // The list is read back in the same job as the change, so it shows the outcome of this very
    // call.
    auto revoking = async::onPool<std::pair<bool, QList<PairedDevice>>>(platform::keychainLane(), [tokens, id] {
        const bool ok = tokens->revoke(id);
        return std::pair{ok, tokens->devices()};
    });
    auto [ok, devices] = co_await std::move(revoking);
    // The result is still returned when the model is gone, since the change in the store has been
    // made or refused regardless.
    if (!self) co_return ok;
    m_devices = devices;
    // A success clears the message of an earlier failure, and forget() shares the same message
    // field.
    m_deviceError = ok ? QString() : SharingScreensCopy::revokeFailed();
    Q_EMIT changed();
    co_return ok;
}

QCoro::Task<bool> HandoffSharingModel::forget(QString id) {
    QPointer self(this);
    auto tokens = m_tokens;
    auto removing = async::onPool<std::pair<bool, QList<PairedDevice>>>(platform::keychainLane(), [tokens, id] {
        const bool ok = tokens->remove(id);
        return std::pair{ok, tokens->devices()};
    });
    auto [ok, devices] = co_await std::move(removing);
    if (!self) co_return ok;
    m_devices = devices;
    m_deviceError = ok ? QString() : SharingScreensCopy::forgetFailed();
    Q_EMIT changed();
    co_return ok;
}

void HandoffSharingModel::revokeDevice(const QString &id) {
    async::spawnOnMain([self = QPointer(this), id](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->revoke(id);
        co_await std::move(running);
    });
}

void HandoffSharingModel::forgetDevice(const QString &id) {
    async::spawnOnMain([self = QPointer(this), id](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->forget(id);
        co_await std::move(running);
    });
}

// Needs the same conditions as codeText(), so there is a link only while a valid code is on show.
// It carries all that a device needs to find and check this machine: addresses, port, code,
// fingerprint and install id.
QString HandoffSharingModel::pairingPayload() const {
    if (!isOn() || !m_code || m_code->expiresAtMs <= m_services.now()) return {};
    QStringList addresses;
    const QHostAddress listen = m_services.listenAddress;
    if (listen != QHostAddress::Any && listen != QHostAddress::AnyIPv4 && listen != QHostAddress::AnyIPv6) {
        addresses << HandoffServer::addressText(listen);
    } else {
        // A server listening on every interface has no single address to give, so the machine's
        // IPv4 addresses are listed, without loopback and link-local ones. A specific listening
        // address is used alone.
        for (const QHostAddress &a : QNetworkInterface::allAddresses())
            if (!a.isLoopback() && !a.isLinkLocal() && a.protocol() == QAbstractSocket::IPv4Protocol) addresses << a.toString();
    }
    ownservers::PairDetails details;
    details.name = machineName();
    details.addresses = addresses;
    details.port = port();
    details.code = m_code->digits;
    details.fingerprint = m_fingerprint;
    // Read straight from the settings because this method is const; setState() has already made
    // sure of the id by the time the state is on.
    details.installId = m_services.defaults->value(deviceIdKey).toString();
    return details.link();
}

// Replaces the key and drops every pairing made with the old one, then starts again if sharing was
// on or just starting. The new key is made by that start, or by the next one if sharing was off.
QCoro::Task<void> HandoffSharingModel::resetIdentity() {
    // Noted before stop(), which sets the state to off. The stored switch is not changed by any of
    // this.
    const bool wasOn = isOn() || m_state == ServerState::starting;
    stop();
    QPointer self(this);
    auto resetting = async::onPool<QList<PairedDevice>>(platform::keychainLane(), [identities = m_identities, tokens = m_tokens] {
        identities->reset();
        tokens->removeAll();
        return tokens->devices();
    });
    QList<PairedDevice> devices = co_await std::move(resetting);
    if (!self) co_return;
    m_devices = devices;
    m_fingerprint.clear();
    m_identityNotice.clear();
    Q_EMIT changed();
    if (wasOn) {
        auto starting = start();
        co_await std::move(starting);
    }
}

void HandoffSharingModel::confirmResetIdentity() {
    async::spawnOnMain([self = QPointer(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->resetIdentity();
        co_await std::move(running);
    });
}

// Updates the set the router reads, the stored list and the rows on show. Models need not be
// listed to be kept: a key stays shared until it is switched off here, even while its back end is
// not running.
void HandoffSharingModel::setModelShared(const QString &key, bool shared) {
    QStringList stored;
    {
        std::lock_guard guard(m_keysLock);
        if (shared) m_sharedKeys.insert(key);
        else m_sharedKeys.remove(key);
        stored = QStringList(m_sharedKeys.begin(), m_sharedKeys.end());
    }
    // The set has no fixed order, so sorting gives the same stored list for the same keys.
    stored.sort();
    m_services.defaults->setValue(sharedModelKeysKey, stored);
    for (ShareableModel &m : m_shareable)
        if (m.id() == key) m.isShared = shared;
    Q_EMIT changed();
}

QString HandoffSharingModel::shareableNote() const {
    // Says nothing until the first listing has finished, so "nothing to share" does not flash up
    // while the back ends are still being asked.
    if (!m_listed || !m_shareable.isEmpty()) return {};
    return SharingScreensCopy::nothingToShare(m_services.ollamaPort, m_services.lmStudioPort);
}

void HandoffSharingModel::dismissIdentityNotice() {
    m_identityNotice.clear();
    Q_EMIT changed();
}

// Asks the back ends one after the other and replaces the list in one go at the end. One that
// throws counts as empty and the rest are still asked.
QCoro::Task<void> HandoffSharingModel::refreshModels() {
    QPointer self(this);
    // Each call takes a new number; an older call that wakes up later sees the difference and
    // leaves the list to the newer one.
    const quint64 listing = ++m_listing;
    // Listed before sharing first started too: the in-app models are part of what it offers.
    // Written only on this thread, so read here without the lock.
    if (m_services.localClient && !m_localClient) {
        auto local = m_services.localClient();
        std::lock_guard guard(m_keysLock);
        m_localClient = std::move(local);
    }
    const auto list = backends();
    QList<ShareableModel> found;
    for (const auto &backend : list) {
        QStringList names;
        try {
            auto listing = backend->listModels();
            names = co_await std::move(listing);
        } catch (const std::exception &) {
            names.clear();  // a back end that is not running offers nothing
        }
        if (!self || listing != m_listing) co_return;
        const QSet<QString> keys = sharedKeys();
        for (const QString &name : names) {
            HandoffModel model{backend->source(), name};
            found << ShareableModel{model, keys.contains(model.key())};
        }
    }
    m_shareable = found;
    m_listed = true;
    Q_EMIT changed();
}

void HandoffSharingModel::reloadModels() {
    async::spawnOnMain([self = QPointer(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->refreshModels();
        co_await std::move(running);
    });
}

}  // namespace pellix::sharingscreens
