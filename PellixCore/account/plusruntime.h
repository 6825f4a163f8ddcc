#pragma once

#include "account/accountservice.h"
#include "account/plusapiclient.h"
#include "account/plusclock.h"
#include "account/plusconfig.h"
#include "account/plusfeatures.h"
#include "account/plusflagsservice.h"
#include "account/pluskeyvaluestore.h"
#include "async/taskhandle.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::account {

enum class PlusPlatform { iPhone, mac };
// Which product the account texts name.
enum class PlusChannel { iPhone, mac };

// The outcome of an account operation, for the account screen.
struct AccountNotice {
    enum class Kind { error, emailSent, needsEmail, accountDeleted, needsRecentLogin, needsAppleConfirmation };
    Kind kind = Kind::needsEmail;
    std::optional<AccountError> error;  // with `error`
    QString email;                      // with `emailSent`

    static AccountNotice failed(AccountError e) { return {Kind::error, e, {}}; }
    static AccountNotice emailSent(QString address) { return {Kind::emailSent, {}, std::move(address)}; }
    static AccountNotice of(Kind kind) { return {kind, {}, {}}; }
    bool operator==(const AccountNotice &) const = default;
};

// What the account screens show; features is always the catalogue's answer for flags.
struct PlusUiState {
    bool configured = false;
    // The deployment names a Google sign-in as well: only then is it offered.
    bool googleConfigured = false;
    std::optional<AccountUser> user;
    bool accountBusy = false;
    std::optional<AccountNotice> accountNotice;
    std::optional<PlusFlags> flags;
    bool deleteBusy = false;
    QHash<PlusFeature, FeatureAvailability> features;
    PlusChannel channel = PlusChannel::mac;

    bool isSignedIn() const { return user.has_value(); }
    bool isBusy() const { return accountBusy || deleteBusy; }
    // The features of flags, as the runtime computes them.
    static QHash<PlusFeature, FeatureAvailability> featuresOf(const std::optional<PlusFlags> &flags);
    bool operator==(const PlusUiState &) const = default;
};

// What the application hands the runtime once.
struct PlusDependencies {
    PlusPlatform platform = PlusPlatform::mac;
    bool configured = false;
    bool googleConfigured = false;
    std::shared_ptr<AuthGateway> auth;
    std::shared_ptr<AppleCredentialSource> apple;
    std::shared_ptr<GoogleCredentialSource> google;
    // Called once, with a token provider over `auth`.
    std::function<std::shared_ptr<PlusAPI>(std::shared_ptr<PlusIdTokenProvider>)> makeAPI;
    std::shared_ptr<PlusKeyValueStore> kv;
    std::shared_ptr<const PlusClock> clock;
    // The deployment's constants the account service checks links and sends them with.
    PlusConfig config;
    // How old the flags may grow: a flag the server switches reaches the running app within it.
    std::chrono::milliseconds flagsLifetime = PlusFlagsService::defaultLifetime;
};

// The account tier on this device: the account and flags services, the published state and
// the clean-up every cloud feature registers. Main thread; made with std::make_shared, since
// its stream tasks hold it weakly and its one-shot tasks strongly.
class PlusRuntime final : public QObject, public std::enable_shared_from_this<PlusRuntime> {
    Q_OBJECT
public:
    using SignOutHook = std::function<QCoro::Task<void>()>;
    using ForgottenCallback = std::function<void()>;

    explicit PlusRuntime(PlusDependencies dependencies);
    ~PlusRuntime() override;

    const PlusUiState &state() const { return m_state; }
    const std::shared_ptr<AccountService> &accountService() const { return m_accountService; }
    const std::shared_ptr<PlusFlagsService> &flagsService() const { return m_flagsService; }
    const std::shared_ptr<PlusIdTokenProvider> &tokens() const { return m_tokens; }
    // Run in order, without suspending, when the account is forgotten on this device.
    std::vector<ForgottenCallback> onAccountForgotten;

    void start();
    void appBecameActive() {}
    void screenAppeared();
    // Awaited one at a time in registration order before each sign-out; cannot be removed.
    void onBeforeSignOut(SignOutHook hook) { m_signOutHooks.push_back(std::move(hook)); }
    void signOut();
    void wipeLocal();
    void dismissAccountNotice();

    void signInWithApple();
    void signInWithGoogle();
    void runSignIn(std::function<QCoro::Task<SignInResult>(AccountService &)> call);
    void sendEmailLink(const QString &email);
    void completeEmailLink(const QString &link, const std::optional<QString> &typedEmail);
    bool handleIncoming(const QUrl &url);
    void deleteAccount();

    bool isStarted() const { return m_started; }
    std::size_t keptTaskCount() const { return m_tasks.size(); }

Q_SIGNALS:
    // Every assignment of the state, also one that leaves it equal.
    void stateChanged();

private:
    void assign(PlusUiState state);
    // The hooks as they are now, awaited in order, then (after `between`) the callbacks.
    static QCoro::Task<void> forget(std::shared_ptr<PlusRuntime> self, std::function<QCoro::Task<void>()> between);
    static QCoro::Task<void> followAccount(std::weak_ptr<PlusRuntime> weak, std::shared_ptr<AccountService> service,
                                           std::stop_token stop);
    static QCoro::Task<void> followFlags(std::weak_ptr<PlusRuntime> weak, std::shared_ptr<PlusFlagsService> service,
                                         std::stop_token stop);
    static QCoro::Task<void> keepFlagsFresh(std::shared_ptr<PlusFlagsService> service, std::stop_token stop);

    PlusDependencies m_deps;
    std::shared_ptr<PlusIdTokenProvider> m_tokens;
    std::shared_ptr<AccountService> m_accountService;
    std::shared_ptr<PlusFlagsService> m_flagsService;
    PlusUiState m_state;
    std::vector<async::TaskHandle> m_tasks;
    bool m_started = false;
    std::vector<SignOutHook> m_signOutHooks;
};

// Holds the one account runtime of the process, handed by the root to every screen.
class PlusHost final : public QObject {
    Q_OBJECT
public:
    // switchOn: this installation's account-tier switch.
    explicit PlusHost(bool switchOn, QObject *parent = nullptr) : QObject(parent), m_switchOn(switchOn) {}

    bool switchOn() const { return m_switchOn; }
    const std::shared_ptr<PlusRuntime> &runtime() const { return m_runtime; }
    // Nothing with the switch off; the installed runtime when there is one (the factory is not
    // called); else a runtime from the factory's dependencies, stored and started.
    std::shared_ptr<PlusRuntime> install(const std::function<PlusDependencies()> &factory);
    void installRuntime(std::shared_ptr<PlusRuntime> runtime);
    // Forgets the runtime without telling it.
    void reset();

Q_SIGNALS:
    void runtimeChanged();

private:
    bool m_switchOn;
    std::shared_ptr<PlusRuntime> m_runtime;
};

}  // namespace pellix::account
