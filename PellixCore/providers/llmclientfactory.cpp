#include "providers/llmclientfactory.h"

#include "lan/lantransport.h"
#include "lan/localityguard.h"
#include "lan/localityguardedclient.h"
#include "lan/networklocality.h"
#include "lan/providerlocality.h"
#include "lan/redirectdelegates.h"
#include "network/curltransport.h"
#include "providers/modelfetchservice.h"
#include "providers/providerslogging.h"
#include "providers/refusingclients.h"

#include <QUrl>


namespace pellix::providers {

namespace {

using Kind = LLMClientFactory::ClientKind;

QString hostOf(const QString &url) { return lan::ProviderLocality::urlHost(url).value_or(QString()); }

// The providers a fixed id names whatever base URL comes with it: their kind and, for the
// hosted ones, their address.
struct FixedProvider {
    QString id;
    Kind kind;
    QString ProviderEndpoints::*address;
};

const FixedProvider *fixedProvider(const QString &id) {
    static const FixedProvider table[] = {
        {QStringLiteral("openai"), Kind::openAI, &ProviderEndpoints::openAI},
        {QStringLiteral("anthropic"), Kind::anthropic, &ProviderEndpoints::anthropic},
        {QStringLiteral("openrouter"), Kind::openRouter, &ProviderEndpoints::openRouter},
        {QStringLiteral("gemini"), Kind::gemini, &ProviderEndpoints::gemini},
        {QStringLiteral("apple"), Kind::apple, nullptr},
        {QStringLiteral("local"), Kind::local, nullptr},
        {LLMClientFactory::includedProviderId, Kind::included, nullptr},
    };
    for (const auto &row : table)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace

QString rawValue(LLMClientFactory::ClientKind kind) {
    switch (kind) {
    case Kind::turnedOff: return QStringLiteral("turnedOff");
    case Kind::openAI: return QStringLiteral("openAI");
    case Kind::anthropic: return QStringLiteral("anthropic");
    case Kind::openRouter: return QStringLiteral("openRouter");
    case Kind::gemini: return QStringLiteral("gemini");
    case Kind::ollama: return QStringLiteral("ollama");
    case Kind::apple: return QStringLiteral("apple");
    case Kind::local: return QStringLiteral("local");
    case Kind::included: return QStringLiteral("included");
    case Kind::customOpenAI: return QStringLiteral("customOpenAI");
    case Kind::networkServer: return QStringLiteral("networkServer");
    case Kind::noServer: return QStringLiteral("noServer");
    }
    return {};
}

LLMClientFactory::LLMClientFactory(Context context) : m_context(std::move(context)) {
    if (!m_context.transport) m_context.transport = std::make_shared<network::CurlTransport>();
}

const QSet<QString> &LLMClientFactory::builtInIds() {
    static const QSet<QString> ids = [] {
        QSet<QString> s = adapterIds();
        s.insert(includedProviderId);
        return s;
    }();
    return ids;
}

const QSet<QString> &LLMClientFactory::adapterIds() {
    static const QSet<QString> ids{QStringLiteral("openai"), QStringLiteral("anthropic"), QStringLiteral("gemini"),
                                   QStringLiteral("openrouter"), QStringLiteral("ollama"), QStringLiteral("apple"),
                                   QStringLiteral("local")};
    return ids;
}

bool LLMClientFactory::isUsableBaseURL(const QString &url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !parsed.host().isEmpty();
}

LLMClientFactory::Plan LLMClientFactory::plan(const QString &providerId,
                                              const std::optional<QString> &customBaseURL) const {
    Plan p;
    p.providerId = providerId;
    if (customBaseURL && isTurnedOffAddress(*customBaseURL) && providerId != includedProviderId) {
        p.kind = Kind::turnedOff;
        return p;
    }
    const ProviderEndpoints &e = m_context.endpoints;
    if (const FixedProvider *fixed = fixedProvider(providerId)) {
        p.kind = fixed->kind;
        if (fixed->address) p.baseURL = e.*fixed->address;
    } else if (providerId == QLatin1String("ollama")) {
        p.kind = Kind::ollama;
        const QString typed = m_context.keyLookup ? m_context.keyLookup(providerId).value_or(QString()) : QString();
        p.baseURL = ModelFetchService::ollamaAddress(typed, e.ollama);
        p.guard = Guard::localityGuarded;
    } else if (customBaseURL && isUsableBaseURL(*customBaseURL)) {
        p.kind = Kind::customOpenAI;
        p.baseURL = *customBaseURL;  // unchanged: the adapter joins its paths to it as typed
        if (lan::NetworkLocalityClassifier::classify(hostOf(*customBaseURL)) == lan::NetworkLocality::localNetwork)
            p.guard = Guard::localityGuarded;
    } else if (const auto server = m_context.savedServers ? m_context.savedServers->server(providerId) : std::nullopt) {
        p.kind = Kind::networkServer;
        QString base = server->baseURL;
        while (base.endsWith(QLatin1Char('/'))) base.chop(1);
        p.baseURL = base + networkServerAPIPath;
        p.pinnedKey = server->spkiSHA256;
        p.installId = server->installId;
        const auto locality = lan::NetworkLocalityClassifier::classify(hostOf(server->baseURL));
        if (locality == lan::NetworkLocality::localNetwork ||
            (locality == lan::NetworkLocality::sharedRange && server->trustsNetwork)) {
            p.guard = Guard::localityGuarded;
            p.allowSharedRange = server->trustsNetwork;
        }
    } else {
        p.kind = Kind::noServer;
    }
    return p;
}

adapters::AdapterEnvironment LLMClientFactory::environment(std::shared_ptr<network::HttpTransport> transport) const {
    adapters::AdapterEnvironment env;
    env.transport = std::move(transport);
    env.retryPolicy = llm::RetryPolicy::standard();
    env.sleep = llm::HTTPRetry::defaultSleep();
    return env.resolved();
}

std::shared_ptr<llm::LLMClient> LLMClientFactory::make(const QString &providerId,
                                                       const std::optional<QString> &customBaseURL,
                                                       PaidTurns turns) const {
    auto client = build(plan(providerId, customBaseURL));
    if (turns == PaidTurns::byCaller || !m_paid->gate) return client;
    return std::make_shared<budget::PaidClient>(std::move(client), providerId, m_paid, turns == PaidTurns::chatCap);
}

void LLMClientFactory::meterPaidRequests(std::shared_ptr<const budget::BudgetGate> gate,
                                         std::function<void(const budget::PaidUsage &)> recordUsage) {
    m_paid->gate = std::move(gate);
    m_paid->recordUsage = std::move(recordUsage);
}

std::shared_ptr<llm::LLMClient> LLMClientFactory::build(const Plan &p) const {
    const auto maker = m_context.makers.value(p.kind);
    const auto unavailable = [&](const QString &text) -> std::shared_ptr<llm::LLMClient> {
        return std::make_shared<UnavailableProviderClient>(p.providerId, text);
    };

    switch (p.kind) {
    case Kind::turnedOff: return std::make_shared<TurnedOffProviderClient>(p.providerId);
    case Kind::noServer: return unavailable(ProviderCopy::noServer());
    case Kind::apple:
        if (maker) return maker(p.providerId, p.baseURL, environment(m_context.transport));
        return std::make_shared<AppleUnavailableClient>();
    case Kind::local:
        if (maker) return maker(p.providerId, p.baseURL, environment(m_context.transport));
        return unavailable(ProviderCopy::localUnavailable());
    case Kind::included:
        if (maker) return maker(p.providerId, p.baseURL, environment(m_context.transport));
        return unavailable(ProviderCopy::includedUnavailable());
    default: break;
    }

    if (!maker) {
        qCWarning(lcProviders) << "no client maker for" << rawValue(p.kind);
        return unavailable(ProviderCopy::adapterUnavailable());
    }

    std::shared_ptr<network::HttpTransport> transport = m_context.transport;
    if (p.kind == Kind::ollama)
        transport = std::make_shared<lan::RedirectDelegateTransport>(transport, lan::LocalOnlyRedirectDelegate::policy());
    if (p.kind == Kind::networkServer)
        transport = std::make_shared<lan::LANTransport>(transport, p.pinnedKey, p.installId);

    if (p.guard == Guard::none) return maker(p.providerId, p.baseURL, environment(std::move(transport)));

    auto guard = std::make_shared<lan::LocalityGuard>(p.allowSharedRange);
    auto guarded = std::make_shared<lan::LocalityGuardedTransport>(std::move(transport), guard);
    auto inner = maker(p.providerId, p.baseURL, environment(std::move(guarded)));
    return std::make_shared<lan::LocalityGuardedClient>(std::move(inner), hostOf(p.baseURL), std::move(guard));
}

}  // namespace pellix::providers
