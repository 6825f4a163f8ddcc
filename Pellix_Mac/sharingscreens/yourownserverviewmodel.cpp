/*
 * Lets this computer use models served by another one: it lists servers found on the network,
 * pairs with them, and stores addresses of Ollama and LM Studio. A link pairs in one step, while a
 * typed address first fetches an offer, waits in the "confirm" phase and pairs once the
 * fingerprint is confirmed. Pairing, forgetting and the Ollama save share one task slot, where a
 * new task cancels the one before. Results reach the screen through the phase and message, and
 * each task checks that the model still exists after waiting.
 */
#include "Pellix_Mac/sharingscreens/yourownserverviewmodel.h"

#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "lan/lancontract.h"
#include "ownservers/ownserverscopy.h"
#include "platform/keychainlane.h"
#include "platform/secretstorage.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"
#include "store/storevalue.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

namespace pellix::sharingscreens {

using ownservers::OwnServerPairing;

namespace {

// "host", "host:port", "[v6]:port" or a URL; the port defaults to the sharing port.
bool splitAddress(const QString &typed, QString &host, int &port, int defaultPort) {
    QString text = typed.trimmed();
    if (text.isEmpty()) return false;
    // Without a scheme, QUrl would read "desk.local:11500" as scheme "desk.local" and path
    // "11500".
    if (!text.contains(QLatin1String("://"))) text.prepend(QLatin1String("https://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return false;
    host = url.host();
    port = url.port(defaultPort);
    // An explicit port 0 fails here, after host and port were written, so callers may use them
    // only when this returns true.
    return port >= 1 && port <= 65535;
}

// A URL for host and port: a v6 address in brackets.
QString httpAddress(const QString &host, int port, const QString &path = {}) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

namespace {
// Must equal HandoffSharingModel::serviceType, or computers sharing from Pellix would not be
// found.
const QString pellixType = QStringLiteral("_pellix-models._tcp");
const QString ollamaType = QStringLiteral("_ollama._tcp");
const QString lmStudioType = QStringLiteral("_lmstudio._tcp");
}  // namespace

const QStringList &YourOwnServerViewModel::browsedTypes() {
    static const QStringList types{pellixType, ollamaType, lmStudioType};
    return types;
}

YourOwnServerViewModel::YourOwnServerViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_pairing(m_services.pairing) {
    connect(&m_discovery, &platform::ServiceDiscovery::changed, this, &YourOwnServerViewModel::changed);
}

QVariantList YourOwnServerViewModel::foundServers() const {
    QVariantList rows;
    for (const platform::ServiceDiscovery::Found &f : m_discovery.found()) {
        // The last branch takes whatever is neither of the first two, so a type added to
        // browsedTypes needs its own case here.
        const QString kind = f.type == pellixType ? QStringLiteral("pellix")
                             : f.type == ollamaType ? QStringLiteral("ollama")
                                                    : QStringLiteral("lmstudio");
        const QString host = ownservers::shownText(f.address);
        // Brackets keep the port apart from a v6 address: fe80::1 with port 11500 shows as
        // "[fe80::1]:11500". The "host" entry stays without them.
        const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
        rows << QVariantMap{{QStringLiteral("kind"), kind},
                            {QStringLiteral("name"), ownservers::shownText(f.name)},
                            {QStringLiteral("host"), host},
                            {QStringLiteral("port"), f.port},
                            {QStringLiteral("address"), shownHost + u':' + QString::number(f.port)},
                            {QStringLiteral("id"), ownservers::shownText(f.txt.value(QStringLiteral("id")))}};
    }
    return rows;
}

void YourOwnServerViewModel::setScreenShown(QObject *screen, bool shown) {
    // Dropping the screen before adding it again means that a screen reported as shown twice
    // counts once, and one hidden report is enough to remove it.
    m_screens.removeIf([screen](const QPointer<QObject> &s) { return !s || s == screen; });
    if (shown && screen) {
        m_screens << QPointer(screen);
        // A screen destroyed while shown stops counting.
        connect(screen, &QObject::destroyed, this, &YourOwnServerViewModel::browseWhileShown, Qt::UniqueConnection);
    }
    browseWhileShown();
}

void YourOwnServerViewModel::browseWhileShown() {
    // Qt clears QPointers before it emits destroyed, so a screen that is going away is already
    // null here. Browsing stops when the last one is gone.
    m_screens.removeIf([](const QPointer<QObject> &s) { return !s; });
    if (m_screens.isEmpty()) m_discovery.stopBrowsing();
    else m_discovery.startBrowsing(browsedTypes());
}

// The task may outlive this object. Its QPointer is null by then, so it ends without touching
// members.
YourOwnServerViewModel::~YourOwnServerViewModel() { m_task.cancel(); }

QVariantList YourOwnServerViewModel::pairedServersVariant() const {
    QVariantList rows;
    if (!m_services.pairing.servers) return rows;
    for (const lan::SavedLANServer &s : m_services.pairing.servers->all()) {
        const QUrl base(s.baseURL);
        rows << QVariantMap{{QStringLiteral("id"), s.id},
                            {QStringLiteral("name"), ownservers::shownText(s.name)},
                            {QStringLiteral("address"), ownservers::shownText(base.host() + u':' + QString::number(base.port()))},
                            {QStringLiteral("fingerprint"), ownservers::shortFingerprint(s.spkiSHA256)}};
    }
    return rows;
}

// Both values change before the signal, so a listener never sees a new phase with the previous
// message.
void YourOwnServerViewModel::setPhase(QString phase, QString message) {
    m_phase = std::move(phase);
    m_message = std::move(message);
    Q_EMIT changed();
}

void YourOwnServerViewModel::run(std::function<QCoro::Task<void>(std::stop_token)> body) {
    // Cancelling only asks the earlier task to stop. The pairing bodies therefore test the token
    // after each wait, so that a late result doesn't overwrite the newer phase.
    m_task.cancel();
    m_task = async::spawnOnMain(std::move(body));
}

void YourOwnServerViewModel::finish(const OwnServerPairing::Outcome &outcome) {
    // The offer and code are dropped on success and failure alike, so another try by address has
    // to start at checkAddress.
    m_offer = {};
    m_code.clear();
    if (outcome.ok()) setPhase(QStringLiteral("paired"), QStringLiteral("Paired with %1.").arg(outcome.server->name));
    else setPhase(QStringLiteral("failed"), outcome.message);
}

bool YourOwnServerViewModel::offerLink(const QString &link) {
    // A link that can't be read leaves an earlier pending link in place. A good one is only
    // remembered: pairing starts when pairWithLink is called.
    if (!ownservers::PairDetails::fromLink(link)) return false;
    m_pendingLink = link;
    Q_EMIT changed();
    return true;
}

void YourOwnServerViewModel::pairWithLink(const QString &link) {
    m_pendingLink.clear();
    const auto details = ownservers::PairDetails::fromLink(link);
    if (!details) {
        setPhase(QStringLiteral("failed"), ownservers::OwnServersCopy::badDetails());
        return;
    }
    setPhase(QStringLiteral("pairing"));
    run([self = QPointer(this), details = *details](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        auto pairing = self->m_pairing.pair(details, stop);
        const OwnServerPairing::Outcome outcome = co_await std::move(pairing);
        // self comes first, since the model may be gone after the wait. The stop test keeps the
        // "idle" set by cancelPairing from being replaced by this outcome.
        if (!self || stop.stop_requested()) co_return;
        self->finish(outcome);
    });
}

void YourOwnServerViewModel::checkAddress(const QString &address, const QString &code) {
    QString host;
    int port = 0;
    // An address without a port gets the sharing port: "desk.local" becomes desk.local and 11500.
    if (!splitAddress(address, host, port, HandoffSharingModel::defaultPort)) {
        setPhase(QStringLiteral("failed"), QStringLiteral("Type the other computer's address, like 192.168.1.20 or desk.local."));
        return;
    }
    const QString digits = lan::LANContract::normalisedCode(code);
    if (digits.size() != lan::LANContract::pairingCodeDigits) {
        setPhase(QStringLiteral("failed"), ownservers::OwnServersCopy::badCode());
        return;
    }
    // Kept for confirmFingerprint, and set only once both address and code have passed. The offer
    // request below gets host and port but not the code, which waits until the user has confirmed
    // the fingerprint.
    m_host = host;
    m_port = port;
    m_code = digits;
    setPhase(QStringLiteral("checking"));
    run([self = QPointer(this), host, port](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        auto asking = self->m_pairing.offer(host, port, stop);
        const OwnServerPairing::Offer offer = co_await std::move(asking);
        if (!self || stop.stop_requested()) co_return;
        self->m_offer = offer;
        if (offer.failure != OwnServerPairing::Failure::none) self->setPhase(QStringLiteral("failed"), offer.message);
        else self->setPhase(QStringLiteral("confirm"));
    });
}

void YourOwnServerViewModel::confirmFingerprint() {
    // A second confirmation finds the phase at "pairing" and does nothing, so one offer starts one
    // pairing.
    if (m_phase != QLatin1String("confirm") || m_offer.fingerprint.isEmpty()) return;
    const QString fingerprint = m_offer.fingerprint;
    setPhase(QStringLiteral("pairing"));
    // The values are captured as copies because cancelPairing and finish clear the members while
    // the task may still be waiting. The fingerprint passed on is the one from the offer the user
    // confirmed.
    run([self = QPointer(this), host = m_host, port = m_port, code = m_code, fingerprint](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        auto pairing = self->m_pairing.pairConfirmed(host, port, code, fingerprint, stop);
        const OwnServerPairing::Outcome outcome = co_await std::move(pairing);
        if (!self || stop.stop_requested()) co_return;
        self->finish(outcome);
    });
}

void YourOwnServerViewModel::cancelPairing() {
    // The stop request comes before the reset, so a pairing that resumes later sees it and leaves
    // "idle" alone.
    m_task.cancel();
    m_offer = {};
    m_code.clear();
    setPhase(QStringLiteral("idle"));
}

void YourOwnServerViewModel::forgetServer(const QString &id) {
    run([self = QPointer(this), id](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        auto forgetting = self->m_pairing.forget(id, stop);
        const bool confirmed = co_await std::move(forgetting);
        if (!self) co_return;
        // An unconfirmed result still ends in "idle" rather than "failed", with a message asking
        // the user to remove this device on the other computer.
        self->setPhase(QStringLiteral("idle"),
                       confirmed ? QString() : QStringLiteral("Forgotten here. The other computer could not be told, so remove this device there too."));
    });
}

void YourOwnServerViewModel::useOllamaAt(const QString &address) {
    QString host;
    int port = 0;
    QString typed = address.trimmed();
    // Added before splitAddress, which would otherwise put https in front. A typed https is kept,
    // and any other scheme turns into http.
    if (!typed.contains(QLatin1String("://"))) typed.prepend(QLatin1String("http://"));
    if (!splitAddress(typed, host, port, 11434)) {
        setPhase(QStringLiteral("failed"), QStringLiteral("Type the Ollama server's address, like 192.168.1.20:11434."));
        return;
    }
    QUrl url;
    url.setScheme(QUrl(typed).scheme() == QLatin1String("https") ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    const QString value = url.toString(QUrl::FullyEncoded);
    run([self = QPointer(this), keys = m_services.providerKeys, value](std::stop_token) -> QCoro::Task<void> {
        std::function<bool(platform::SecretStorage &)> save = [value](platform::SecretStorage &k) {
            // The address itself is saved as the key named "ollama".
            return k.saveKey(value, QStringLiteral("ollama"));
        };
        auto saving = platform::onKeychainLane<bool, platform::SecretStorage>(keys, std::move(save));
        const bool saved = co_await std::move(saving);
        // The save has already taken place by now; if the model is gone, only the message is
        // skipped.
        if (!self) co_return;
        if (saved) self->setPhase(QStringLiteral("idle"), QStringLiteral("Ollama now uses %1.").arg(value));
        else self->setPhase(QStringLiteral("failed"), QStringLiteral("The address could not be saved in the keychain."));
    });
}

void YourOwnServerViewModel::addLMStudioAt(const QString &address) {
    QString host;
    int port = 0;
    QString typed = address.trimmed();
    if (!typed.contains(QLatin1String("://"))) typed.prepend(QLatin1String("http://"));
    if (!m_services.context || !splitAddress(typed, host, port, 1234)) {
        setPhase(QStringLiteral("failed"), QStringLiteral("Type the LM Studio server's address, like 192.168.1.20:1234."));
        return;
    }
    const QString baseURL = httpAddress(host, port, QStringLiteral("/v1"));
    auto all = m_services.context->fetch(store::FetchDescriptor<store::CustomProvider>{});
    if (!all) {
        setPhase(QStringLiteral("failed"), all.error().message());
        return;
    }
    for (const auto &p : *all)
        if (p->baseURL() == baseURL) {
            setPhase(QStringLiteral("idle"), QStringLiteral("LM Studio at %1 is already a custom provider.").arg(baseURL));
            return;
        }
    auto provider = store::CustomProvider::make(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                                QStringLiteral("LM Studio"), baseURL, true, store::currentDate());
    m_services.context->insert(provider);
    // The inserted provider is pending until this save succeeds, so the success message must come
    // after it.
    if (auto written = m_services.context->save(); !written) {
        m_services.context->remove(provider);  // not left pending for someone else's save
        setPhase(QStringLiteral("failed"), written.error().message());
        return;
    }
    setPhase(QStringLiteral("idle"), QStringLiteral("LM Studio at %1 is now a custom provider.").arg(baseURL));
}

void YourOwnServerViewModel::reload() { Q_EMIT changed(); }

QCoro::Task<void> YourOwnServerViewModel::settled() {
    // Waits on a copy of the handle, because run may put another task in m_task meanwhile. A task
    // started after this call is not waited for.
    const async::TaskHandle task = m_task;
    co_await task.waitUntilDone();
}

}  // namespace pellix::sharingscreens
