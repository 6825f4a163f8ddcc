/*
 * Builds one provider service from the account runtime and then passes each account change on to
 * it. The first install makes the service, registers an adapter for it and subscribes to the
 * runtime's state. From then on a state change may forget the old account, then updates the
 * service's inputs and refreshes it. The picker model listens to the host for a replaced service
 * and to the current service for its state, and turns both into one redraw signal.
 */
#include "includedai/includedaihost.h"

#include "includedai/includedaiadapter.h"
#include "includedai/includedaicopy.h"
#include "includedai/includedairequestbuilder.h"

namespace pellix::includedai {

namespace {
// A coroutine of its own, so its frame holds the flags service rather than a lambda's captures.
QCoro::Task<void> refreshFlagsOf(std::weak_ptr<account::PlusFlagsService> weak) {
    auto service = weak.lock();
    // The locked pointer stays in the coroutine frame, so the flags service lives until the
    // awaited refresh has ended.
    if (!service) co_return;
    co_await service->refreshIfStale();
}
}  // namespace

IncludedAIHost::IncludedAIHost(Environment environment, QObject *parent) : QObject(parent), m_env(std::move(environment)) {}

IncludedAIHost::~IncludedAIHost() { stopFollowing(); }

IncludedAIInputs IncludedAIHost::inputs(const account::PlusUiState &state) {
    IncludedAIInputs in;
    in.signedIn = state.isSignedIn();
    // Without flags the credits input keeps its default, so "not known yet" is not turned into
    // "off".
    if (state.flags) in.creditsFlag = state.flags->creditsEnabled;
    return in;
}

std::shared_ptr<IncludedAIService> IncludedAIHost::install(std::shared_ptr<account::PlusRuntime> plus,
                                                           std::shared_ptr<PrivateCloudEngine> pcc,
                                                           std::shared_ptr<IncludedAIAPI> api,
                                                           std::shared_ptr<IncludedAIConsentStoring> consent) {
    if (!m_env.buildEnabled || !plus) return nullptr;
    // A second install returns the first service and ignores its other arguments; only reset()
    // makes room for a new one.
    if (m_service) return m_service;
    const std::shared_ptr<account::PlusFlagsService> flags = plus->flagsService();
    // An API passed in wins over the factory; with neither there is no service, and nothing has
    // been changed yet.
    if (!api && m_env.makeAPI) api = m_env.makeAPI(*plus);
    if (!api) return nullptr;

    IncludedAIService::Dependencies d;
    d.api = api;
    d.pcc = pcc;
    d.consent = std::move(consent);
    d.buildEnabled = true;
    d.inputs = inputs(plus->state());
    // Both callbacks hold the flags service weakly, so the provider's service does not keep it
    // alive.
    d.refreshFlags = [weak = std::weak_ptr(flags)] { return refreshFlagsOf(weak); };
    d.creditsFlagSource = [weak = std::weak_ptr(flags)]() -> std::optional<bool> {
        const auto service = weak.lock();
        const auto current = service ? service->flags() : std::nullopt;
        if (!current) return std::nullopt;
        return current->creditsEnabled;
    };
    d.clock = m_env.clock;
    d.gate = m_env.gate;
    m_service = IncludedAIService::make(std::move(d));
    Q_EMIT serviceChanged();
    if (m_env.clients)
        m_env.clients->set(std::make_shared<IncludedAIAdapter>(m_service, api, pcc, &IncludedAIRequestBuilder::noteText));
    follow(plus);
    return m_service;
}

// Expects m_service to be set, since the handler captures it weakly here and does not look at the
// member again.
void IncludedAIHost::follow(const std::shared_ptr<account::PlusRuntime> &plus) {
    stopFollowing();
    // Seeded before the first onState() call, so following an account that is already signed in
    // does not count as a change and forgets nothing.
    m_signedInUid = plus->state().user ? std::optional(plus->state().user->uid) : std::nullopt;
    std::weak_ptr<IncludedAIService> weakService = m_service;
    std::weak_ptr<account::PlusRuntime> weakRuntime = plus;
    auto onState = [this, weakService, weakRuntime] {
        const auto service = weakService.lock();
        const auto runtime = weakRuntime.lock();
        if (!service || !runtime) return;
        const account::PlusUiState &state = runtime->state();
        const std::optional<QString> uid = state.user ? std::optional(state.user->uid) : std::nullopt;
        // Signing out, and another account arriving without a signed-out state between, both
        // leave what was learnt about the previous one behind.
        if (m_signedInUid && m_signedInUid != uid) service->forget();
        // Forgetting comes before the new inputs and the refresh, so it cannot wipe what they
        // bring. Going from "a" to "b" forgets once; from none to "b" forgets nothing.
        m_signedInUid = uid;
        service->update(inputs(state));
        service->refresh();
    };
    m_observation = connect(plus.get(), &account::PlusRuntime::stateChanged, this, onState);
    onState();  // the current state first, then every assignment
}

void IncludedAIHost::stopFollowing() {
    if (m_observation) disconnect(m_observation);
    m_observation = {};
}

void IncludedAIHost::install(std::shared_ptr<IncludedAIService> service, std::shared_ptr<llm::LLMClient> client) {
    m_service = std::move(service);
    Q_EMIT serviceChanged();
    // Without a client the registry keeps the one it has.
    if (client && m_env.clients) m_env.clients->set(std::move(client));
}

void IncludedAIHost::reset() {
    stopFollowing();
    m_service.reset();
    m_signedInUid.reset();
    Q_EMIT serviceChanged();
    if (m_env.clients) m_env.clients->set(nullptr);
}

void IncludedAIHost::appBecameActive() {
    if (m_service) m_service->refresh();
}

IncludedAIPickerModel::IncludedAIPickerModel(IncludedAIHost *host, QObject *parent) : QObject(parent), m_host(host) {
    if (m_host) connect(m_host, &IncludedAIHost::serviceChanged, this, [this] {
            observeService();
            Q_EMIT changed();
        });
    observeService();
}

void IncludedAIPickerModel::observeService() {
    // The old connection goes first, or a replaced service that is still held elsewhere would keep
    // causing redraws.
    if (m_bag) disconnect(m_bag);
    m_bag = {};
    if (!m_host || !m_host->service()) return;
    m_bag = connect(m_host->service().get(), &IncludedAIService::stateChanged, this, &IncludedAIPickerModel::changed);
}

std::optional<QString> IncludedAIPickerModel::title(const std::optional<QString> &selectedProviderId) const {
    const bool selected = selectedProviderId == IncludedAI::providerId;
    if (m_host && m_host->service() && m_host->service()->state().visible())
        return IncludedAICopy::pickerName(m_host->service()->state());
    // A provider that is selected but not visible keeps a row, so the current choice does not
    // vanish from the picker.
    if (selected) return IncludedAICopy::pickerNameText + QStringLiteral(" (not available)");
    return std::nullopt;
}

}  // namespace pellix::includedai
