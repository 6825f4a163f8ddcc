/*
 * Publishes the account state and runs the operations that change it, on the main thread. Once
 * started, long-lived tasks follow the user and flag streams and keep the flags fresh, while
 * sign-in, email links, sign-out and deletion run as one-shot tasks. A change copies the state,
 * edits the copy and hands it to assign; after a wait the copy is taken anew, because another task
 * may have assigned meanwhile. Sign-out, a switch of account and a completed deletion share one
 * clean-up sequence. The host creates the runtime on demand, starts it and announces it.
 */
#include "account/plusruntime.h"

#include "async/sleep.h"

#include <QLoggingCategory>

namespace pellix::account {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

QHash<PlusFeature, FeatureAvailability> PlusUiState::featuresOf(const std::optional<PlusFlags> &flags) {
    // This build registers no private-cloud engine.
    return PlusFeatureCatalog::all(flags, PlusClientSupport::implemented(), false);
}

// Builds the services and a first state; no task runs until start. Both services share the one API
// object, which gets a token provider of its own over the same auth gateway.
PlusRuntime::PlusRuntime(PlusDependencies dependencies) : m_deps(std::move(dependencies)) {
    m_tokens = std::make_shared<AuthTokenProvider>(m_deps.auth);
    auto api = m_deps.makeAPI(std::make_shared<AuthTokenProvider>(m_deps.auth));
    m_accountService = std::make_shared<AccountService>(m_deps.auth, m_deps.apple, m_deps.google, api, m_deps.kv,
                                                        m_deps.config);
    m_flagsService = std::make_shared<PlusFlagsService>(api, m_deps.clock, m_deps.flagsLifetime);
    m_state.configured = m_deps.configured;
    // A Google sign-in counts only in a configured deployment: configured false with
    // googleConfigured true gives false.
    m_state.googleConfigured = m_deps.configured && m_deps.googleConfigured;
    // Read directly, so a user who is already signed in shows before the user stream has delivered
    // anything.
    m_state.user = m_deps.auth->currentUser();
    // No flags are known yet, but the features must still be the catalogue's answer for that, not
    // an empty table.
    m_state.features = PlusUiState::featuresOf(std::nullopt);
    m_state.channel = m_deps.platform == PlusPlatform::mac ? PlusChannel::mac : PlusChannel::iPhone;
}

// The stream tasks end now rather than at a next value that may never come: each keeps its
// service, and so the stream it waits on, alive.
PlusRuntime::~PlusRuntime() {
    for (const async::TaskHandle &task : m_tasks) task.cancel();
}

// After construction the state changes only here. It is stored before the signal, so a slot that
// calls state() sees the new value.
void PlusRuntime::assign(PlusUiState state) {
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

// Separate from the constructor because weak_from_this is empty until a shared_ptr owns the
// object. Later calls do nothing, so the streams are not followed twice.
void PlusRuntime::start() {
    if (m_started) return;
    m_started = true;
    std::weak_ptr<PlusRuntime> weak = weak_from_this();
    // The task holds the service strongly but the runtime weakly; a strong reference here would
    // keep the runtime from ever reaching the destructor that cancels the task.
    m_tasks.push_back(async::spawnOnMain([weak, service = m_accountService](std::stop_token stop) {
        return followAccount(weak, service, stop);
    }));
    m_tasks.push_back(async::spawnOnMain([weak, service = m_flagsService](std::stop_token stop) {
        return followFlags(weak, service, stop);
    }));
    m_tasks.push_back(async::spawnOnMain([service = m_flagsService](std::stop_token stop) {
        return keepFlagsFresh(service, stop);
    }));
}

// Nothing asks for the flags while no screen opens and sync is off: without this a flag the
// server switched would wait for a restart. The first fetch stays with whoever asks first.
QCoro::Task<void> PlusRuntime::keepFlagsFresh(std::shared_ptr<PlusFlagsService> service, std::stop_token stop) {
    while (true) {
        // The wait comes before the refresh and is asked for anew each round, so a fetch made
        // elsewhere in the meantime can move the next one.
        auto sleeping = async::sleepFor(service->nextRefreshIn(), stop);
        const bool slept = co_await std::move(sleeping);
        if (!slept) co_return;
        auto refreshing = service->refreshIfStale(stop);
        co_await std::move(refreshing);
        if (stop.stop_requested()) co_return;
    }
}

QCoro::Task<void> PlusRuntime::followAccount(std::weak_ptr<PlusRuntime> weak, std::shared_ptr<AccountService> service,
                                             std::stop_token stop) {
    auto stream = service->userStream();
    while (true) {
        auto value = co_await stream.next(stop);
        if (!value) co_return;
        // Locked only once a value has arrived and released at the end of the round, so waiting on
        // the stream does not keep the runtime alive.
        auto self = weak.lock();
        if (!self) co_return;
        const std::optional<AccountUser> &user = *value;
        // Another account arriving while one is signed in (a link for another address): the
        // hosts forget the old one first, so nothing of it is kept under the new one.
        if (user && self->m_state.user && self->m_state.user->uid != user->uid) {
            auto forgetting = forget(self, nullptr);
            co_await std::move(forgetting);
        }
        // Copied after the clean-up: its hooks may suspend, and an earlier copy would undo what
        // was assigned meanwhile.
        PlusUiState next = self->m_state;
        next.user = user;
        // The deletion's own report of no account may come after its notice: that notice stays.
        const bool deletedNotice = next.accountNotice && next.accountNotice->kind == AccountNotice::Kind::accountDeleted;
        // When the user goes, an old error or email notice goes too, while accountDeleted stays
        // until something else clears it.
        if (!user && !deletedNotice) next.accountNotice.reset();
        self->assign(std::move(next));
    }
}

QCoro::Task<void> PlusRuntime::followFlags(std::weak_ptr<PlusRuntime> weak, std::shared_ptr<PlusFlagsService> service,
                                           std::stop_token stop) {
    auto stream = service->stream();
    while (true) {
        auto value = co_await stream.next(stop);
        if (!value) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        PlusUiState next = self->m_state;
        next.flags = *value;
        // Set in the same assignment as the flags, so no observer sees features that belong to
        // older flags.
        next.features = PlusUiState::featuresOf(*value);
        self->assign(std::move(next));
    }
}

QCoro::Task<void> PlusRuntime::forget(std::shared_ptr<PlusRuntime> self, std::function<QCoro::Task<void>()> between) {
    // A copy, because a hook registered during one of the waits could reallocate the vector under
    // the loop. Such a hook first runs at the next clean-up.
    const std::vector<SignOutHook> hooks = self->m_signOutHooks;
    for (const SignOutHook &hook : hooks) {
        bool failed = false;
        try {
            auto running = hook();
            co_await std::move(running);
        } catch (...) {
            // A hook that throws is logged and the next one still runs, so one feature cannot keep
            // the others from cleaning up.
            failed = true;
        }
        if (failed) qCWarning(lcAccount, "A sign-out clean-up failed.");
    }
    // signOut passes the service's own sign-out here, so the hooks run before it and the callbacks
    // after it. The other callers pass nothing.
    if (between) {
        auto running = between();
        co_await std::move(running);
    }
    // Copied too, so a callback may change the public list while the loop runs.
    const std::vector<ForgottenCallback> callbacks = self->onAccountForgotten;
    for (const ForgottenCallback &callback : callbacks) callback();
}

void PlusRuntime::screenAppeared() {
    // Captures the service alone, so a refresh under way does not prolong the runtime's life.
    // Whether to fetch is left to the service.
    async::spawnOnMain([service = m_flagsService](std::stop_token stop) -> QCoro::Task<void> {
        auto refreshing = service->refreshIfStale(stop);
        co_await std::move(refreshing);
    });
}

void PlusRuntime::signOut() {
    // The strong reference keeps the runtime alive until the clean-up has finished, even if the
    // host drops it meanwhile.
    async::spawnOnMain([self = shared_from_this()](std::stop_token) -> QCoro::Task<void> {
        auto service = self->m_accountService;
        auto forgetting = forget(self, [service]() { return service->signOut(); });
        co_await std::move(forgetting);
        // Only the notice is cleared here; the user leaves the state when followAccount receives
        // the empty value from the stream.
        PlusUiState next = self->m_state;
        next.accountNotice.reset();
        self->assign(std::move(next));
    });
}

void PlusRuntime::wipeLocal() { signOut(); }

void PlusRuntime::dismissAccountNotice() {
    PlusUiState next = m_state;
    next.accountNotice.reset();
    assign(std::move(next));
}

void PlusRuntime::signInWithApple() {
    runSignIn([](AccountService &service) { return service.signInWithApple(); });
}

void PlusRuntime::signInWithGoogle() {
    runSignIn([](AccountService &service) { return service.signInWithGoogle(); });
}

namespace {

// Marks the account operation busy and clears the notice, in two assignments; false when one runs.
template <class Assign>
bool beginAccountOperation(const PlusUiState &current, Assign assign) {
    if (current.accountBusy) return false;
    // Copied first, since the callers pass m_state itself and the first assign replaces what the
    // reference shows.
    PlusUiState next = current;
    next.accountBusy = true;
    assign(next);
    next.accountNotice.reset();
    assign(next);
    return true;
}

}  // namespace

// Shared path of the sign-in methods: the call picks the provider, and the busy flag is held from
// before the task starts until its result is in.
void PlusRuntime::runSignIn(std::function<QCoro::Task<SignInResult>(AccountService &)> call) {
    if (!beginAccountOperation(m_state, [this](PlusUiState s) { assign(std::move(s)); })) return;
    async::spawnOnMain([self = shared_from_this(), call = std::move(call)](std::stop_token) -> QCoro::Task<void> {
        auto service = self->m_accountService;
        auto running = call(*service);
        const SignInResult result = co_await std::move(running);
        // Taken from the current state, not from before the wait: followAccount may have stored
        // the new user by now, and an older copy would remove it again.
        PlusUiState next = self->m_state;
        next.accountBusy = false;
        self->assign(next);
        // Any other outcome adds no notice; the user itself arrives through the stream.
        if (result.kind == SignInResult::Kind::failed) {
            next.accountNotice = AccountNotice::failed(result.error.value_or(AccountError::unknown));
            self->assign(next);
        }
    });
}

void PlusRuntime::sendEmailLink(const QString &email) {
    if (!beginAccountOperation(m_state, [this](PlusUiState s) { assign(std::move(s)); })) return;
    // The address is captured by value, because the caller's string may be gone while the task
    // still runs.
    async::spawnOnMain([self = shared_from_this(), email](std::stop_token) -> QCoro::Task<void> {
        auto service = self->m_accountService;
        auto running = service->sendEmailLink(email);
        const EmailLinkSendResult result = co_await std::move(running);
        PlusUiState next = self->m_state;
        next.accountBusy = false;
        self->assign(next);
        // The service gets the text as it was typed; only the notice shows it trimmed.
        next.accountNotice = result.kind == EmailLinkSendResult::Kind::sent
                                 ? AccountNotice::emailSent(email.trimmed())
                                 : AccountNotice::failed(result.error.value_or(AccountError::unknown));
        self->assign(next);
    });
}

void PlusRuntime::completeEmailLink(const QString &link, const std::optional<QString> &typedEmail) {
    if (!beginAccountOperation(m_state, [this](PlusUiState s) { assign(std::move(s)); })) return;
    async::spawnOnMain([self = shared_from_this(), link, typedEmail](std::stop_token) -> QCoro::Task<void> {
        auto service = self->m_accountService;
        auto running = service->completeEmailLink(link, typedEmail);
        const EmailLinkCompleteResult result = co_await std::move(running);
        PlusUiState next = self->m_state;
        next.accountBusy = false;
        self->assign(next);
        // Each outcome settles the notice: success clears it, needsEmail asks for the address, and
        // a failure without a stated error is shown as unknown.
        switch (result.kind) {
        case EmailLinkCompleteResult::Kind::success: next.accountNotice.reset(); break;
        case EmailLinkCompleteResult::Kind::needsEmail:
            next.accountNotice = AccountNotice::of(AccountNotice::Kind::needsEmail);
            break;
        case EmailLinkCompleteResult::Kind::failed:
            next.accountNotice = AccountNotice::failed(result.error.value_or(AccountError::unknown));
            break;
        }
        self->assign(next);
    });
}

bool PlusRuntime::handleIncoming(const QUrl &url) {
    // The check and the completion get this same fully encoded text, so percent escapes in the
    // link are not decoded on the way.
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!m_accountService->isAcceptableEmailLink(text)) return false;
    completeEmailLink(text, std::nullopt);
    // True means that the URL was taken as an email link, not that the sign-in succeeded; the
    // outcome shows in the state.
    return true;
}

void PlusRuntime::deleteAccount() {
    // Deletion has its own busy flag, so it is told apart from a sign-in in the state; isBusy
    // combines the two.
    if (m_state.deleteBusy) return;
    PlusUiState next = m_state;
    next.deleteBusy = true;
    assign(next);
    next.accountNotice.reset();
    assign(next);
    async::spawnOnMain([self = shared_from_this()](std::stop_token) -> QCoro::Task<void> {
        auto service = self->m_accountService;
        auto running = service->deleteAccount();
        const DeleteAccountResult result = co_await std::move(running);
        PlusUiState done = self->m_state;
        done.deleteBusy = false;
        self->assign(done);
        using Kind = DeleteAccountResult::Kind;
        std::optional<AccountNotice> notice;
        switch (result.kind) {
        case Kind::deleted: {
            // Runs only after the service has reported the deletion, so a refused or failed one
            // leaves the local data alone. There is no sign-out step to put in between.
            auto forgetting = forget(self, nullptr);
            co_await std::move(forgetting);
            notice = AccountNotice::of(AccountNotice::Kind::accountDeleted);
            break;
        }
        // Ends without a notice; the earlier one was already cleared at the start.
        case Kind::notSignedIn: co_return;
        case Kind::needsRecentLogin: notice = AccountNotice::of(AccountNotice::Kind::needsRecentLogin); break;
        case Kind::needsAppleConfirmation: notice = AccountNotice::of(AccountNotice::Kind::needsAppleConfirmation); break;
        case Kind::failed: notice = AccountNotice::failed(result.error.value_or(AccountError::unknown)); break;
        }
        // Copied again because the clean-up may have suspended and followAccount may have removed
        // the user by now. If that happens later instead, it leaves the accountDeleted notice in
        // place.
        PlusUiState after = self->m_state;
        after.accountNotice = notice;
        self->assign(std::move(after));
    });
}

// --- host

std::shared_ptr<PlusRuntime> PlusHost::install(const std::function<PlusDependencies()> &factory) {
    // The switch is tested first, so with it off even a runtime set by installRuntime is not
    // returned.
    if (!m_switchOn) return nullptr;
    if (m_runtime) return m_runtime;
    m_runtime = std::make_shared<PlusRuntime>(factory());
    // Started before the signal, so whoever reacts to runtimeChanged finds its tasks already
    // spawned.
    m_runtime->start();
    Q_EMIT runtimeChanged();
    return m_runtime;
}

void PlusHost::installRuntime(std::shared_ptr<PlusRuntime> runtime) {
    // Replaces the present runtime as given: it is not started here and the switch is not
    // consulted.
    m_runtime = std::move(runtime);
    Q_EMIT runtimeChanged();
}

void PlusHost::reset() {
    // Gives up only the host's reference. The destructor, which cancels the stream tasks, runs
    // once no screen or one-shot task holds the runtime any more.
    m_runtime.reset();
    Q_EMIT runtimeChanged();
}

}  // namespace pellix::account
