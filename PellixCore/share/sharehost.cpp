/*
 * Builds the share service over the account runtime and keeps what its gate asks for up to date.
 * The gate's closures and the two listener tasks meet in one ShareLiveState: followAccount and
 * followFlags write the user id and the share flag, and the gate reads them when asked. start()
 * needs a host that is owned by a shared_ptr, because the tasks and the runtime's hook reach it
 * through a weak pointer. Incoming links take a separate path: receive() only tests and stores
 * them, and a signal tells the screens.
 */
#include "share/sharehost.h"

#include "account/plusflagsservice.h"
#include "async/sleep.h"
#include "text/textutil.h"

namespace pellix::share {

QDebug operator<<(QDebug d, const IncomingShareLink &) {
    QDebugStateSaver saver(d);
    d.nospace().noquote() << "IncomingShareLink(<hidden>)";
    return d;
}

ShareHost::ShareHost(bool buildEnabled, std::optional<QString> shareHost, QObject *parent)
    : QObject(parent), m_buildEnabled(buildEnabled), m_shareHost(std::move(shareHost)) {
    // An empty host name counts as none, so start() and receive() have a single case to test.
    if (m_shareHost && m_shareHost->isEmpty()) m_shareHost.reset();
}

// The listeners hold the runtime's streams.
ShareHost::~ShareHost() {
    for (const auto &task : m_tasks) task.cancel();
}

// Can change while running, as start(), install() and reset() set or clear the service.
bool ShareHost::isAvailable() const {
    return m_buildEnabled && account::PlusClientSupport::implemented().contains(account::PlusFeature::sharing) &&
           m_service != nullptr;
}

void ShareHost::setIncomingLink(std::optional<IncomingShareLink> link) {
    // Worked out before the move below, which empties `link`. Links compare by id, so the same
    // text under a new id counts as a change.
    const bool changed = link.has_value() != m_incomingLink.has_value() || (link && !(*link == *m_incomingLink));
    m_incomingLink = std::move(link);
    if (changed) Q_EMIT incomingLinkChanged();
}

void ShareHost::setService(std::shared_ptr<ShareService> service) {
    if (service == m_service) return;
    m_service = std::move(service);
    Q_EMIT serviceChanged();
}

void ShareHost::start(std::shared_ptr<account::PlusRuntime> runtime, Platform platform) {
    // A service set through install() blocks a start just as an earlier start does; reset() clears
    // the way again.
    if (m_service) return;
    // Without one of these the host quietly stays without a service, and isAvailable() stays
    // false.
    if (!m_buildEnabled || !runtime || !m_shareHost || !platform.kv) return;
    auto accountService = runtime->accountService();
    auto flagsService = runtime->flagsService();
    auto clock = platform.clock ? platform.clock : std::make_shared<account::SystemPlusClock>();

    std::shared_ptr<ShareAPI> api = platform.api;
    // A given API is used as it is; the endpoint, transport factory and sleep function matter only
    // when the client is built here.
    if (!api) {
        if (!platform.makeTransport) return;
        api = std::make_shared<ShareAPIClient>(platform.endpoint, runtime->tokens(), platform.makeTransport,
                                               ShareAPIClient::hostRetryPolicy(),
                                               QString::fromLatin1(ShareAPIClient::hostClientTag),
                                               account::standardPlusRandom(),
                                               platform.sleep ? platform.sleep : async::realSleep());
    }
    auto registry = std::make_shared<ShareRegistry>(platform.kv, clock);
    auto pending = std::make_shared<PendingShareStore>(
        platform.kv, platform.directory.isEmpty() ? PendingShareStore::defaultDirectory() : platform.directory);

    // The closures below share the live state and not the host, so the service may outlive the
    // host without leaving them a dangling pointer.
    auto live = m_live;
    const bool buildEnabled = m_buildEnabled;
    ShareGate gate{[buildEnabled] { return buildEnabled; }, [live] { return live->sharesFlag(); },
                   [live] { return live->uid().has_value(); }, [] { return account::PlusClientSupport::implemented(); }};
    // Held weakly so that the service does not keep the account's flags service alive; once that
    // is gone, a refresh does nothing.
    std::weak_ptr<account::PlusFlagsService> weakFlags = flagsService;
    auto refreshFlags = [weakFlags, live]() -> QCoro::Task<void> {
        auto flags = weakFlags.lock();
        if (!flags) co_return;
        auto refreshing = flags->refreshIfStale();
        co_await std::move(refreshing);
        // The gate asks right after this; the flags listener may not have run yet.
        if (const auto fetched = flags->flags()) live->setSharesFlag(fetched->sharesEnabled);
    };
    setService(std::make_shared<ShareService>(std::move(api), std::move(registry), std::move(pending), std::move(gate),
                                              std::move(refreshFlags), [live] { return live->uid(); }, clock,
                                              ShareRandom::system(), ShareLinks(*m_shareHost)));

    // Written now, so the gate answers rightly before the listeners' first values.
    const auto user = accountService->user();
    m_live->setUid(user ? std::optional<QString>(user->uid) : std::nullopt);
    const auto flags = flagsService->flags();
    m_live->setSharesFlag(flags ? std::optional<bool>(flags->sharesEnabled) : std::nullopt);

    // Empty when no shared_ptr owns the host; the hook would then do nothing and both listeners
    // would end at their first value.
    std::weak_ptr<ShareHost> weak = weak_from_this();
    runtime->onAccountForgotten.push_back([weak] {
        auto host = weak.lock();
        if (!host || !host->m_service) return;
        // The task holds the service itself, so signing out still completes if the host drops its
        // service before the task runs.
        async::spawnOnMain([service = host->m_service](std::stop_token) -> QCoro::Task<void> {
            service->signedOut();
            co_return;
        });
    });
    m_tasks.push_back(async::spawnOnMain([weak, runtime](std::stop_token stop) { return followAccount(weak, runtime, stop); }));
    m_tasks.push_back(async::spawnOnMain([weak, runtime](std::stop_token stop) { return followFlags(weak, runtime, stop); }));
}

// Static with a weak pointer, so a suspended listener never keeps the host alive.
QCoro::Task<void> ShareHost::followAccount(std::weak_ptr<ShareHost> weak, std::shared_ptr<account::PlusRuntime> runtime,
                                           std::stop_token stop) {
    auto stream = runtime->accountService()->userStream();
    runtime.reset();  // the stream is all this task needs; the runtime may go first
    while (true) {
        auto value = co_await stream.next(stop);
        // An empty outer value ends the listener; an empty user inside it is a real value and
        // means nobody is signed in.
        if (!value || stop.stop_requested()) co_return;
        // Locked anew for each value and released before the next wait.
        auto host = weak.lock();
        if (!host) co_return;
        const std::optional<account::AccountUser> &user = *value;
        host->m_live->setUid(user ? std::optional<QString>(user->uid) : std::nullopt);
        // Signing out is the forgotten hook's work.
        if (user && host->m_service) host->m_service->accountChanged(user->uid);
    }
}

QCoro::Task<void> ShareHost::followFlags(std::weak_ptr<ShareHost> weak, std::shared_ptr<account::PlusRuntime> runtime,
                                         std::stop_token stop) {
    auto stream = runtime->flagsService()->stream();
    runtime.reset();
    while (true) {
        auto value = co_await stream.next(stop);
        if (!value || stop.stop_requested()) co_return;
        auto host = weak.lock();
        if (!host) co_return;
        // Missing flags are stored as nullopt, which the gate can tell apart from a flag that is
        // false.
        const std::optional<account::PlusFlags> &flags = *value;
        host->m_live->setSharesFlag(flags ? std::optional<bool>(flags->sharesEnabled) : std::nullopt);
    }
}

// Puts in a ready service without starting listeners. Without `live` the current live values stay
// as they are.
void ShareHost::install(std::shared_ptr<ShareService> service, std::optional<LiveValues> live) {
    setService(std::move(service));
    if (!live) return;
    m_live->setUid(live->uid);
    m_live->setSharesFlag(live->sharesFlag);
}

void ShareHost::reset() {
    // The listeners are stopped first, so they do not refill the live state that is cleared below.
    for (const auto &task : m_tasks) task.cancel();
    m_tasks.clear();
    setService(nullptr);
    setIncomingLink(std::nullopt);
    m_live->setUid(std::nullopt);
    m_live->setSharesFlag(std::nullopt);
}

// False means the URL is not taken and nothing has changed. Each accepted URL gets a fresh id, so
// opening the same link twice signals twice.
bool ShareHost::receive(const QUrl &url) {
    if (!m_buildEnabled || !m_shareHost) return false;
    if (!account::PlusClientSupport::implemented().contains(account::PlusFeature::sharing)) return false;
    if (!url.isValid()) return false;
    // The fully encoded form keeps escaped characters escaped, so the stored link is not altered
    // by decoding.
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!ShareLinks(*m_shareHost).isShareHost(text)) return false;
    // An earlier link not yet taken is replaced; the key is not looked at here.
    setIncomingLink(IncomingShareLink{text::makeUUIDString(), text});
    return true;
}

}  // namespace pellix::share
