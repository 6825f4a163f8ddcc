#pragma once

#include "adapters/adapterenvironment.h"
#include "budget/paidclient.h"
#include "lan/savedlanserver.h"
#include "llm/llmclient.h"
#include "network/httptransport.h"
#include "providerdefaults/providerids.h"
#include "providers/providerendpoints.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::providers {

// Turns a provider id (and the base URL a custom provider carries) into its client. It is the
// one place clients are made, and it never fails: a provider that cannot be served gets a
// client whose stream says why.
class LLMClientFactory {
public:
    static inline const QString &includedProviderId = ProviderIds::included;
    static inline const QString turnedOffAddress = QStringLiteral("pellix-disabled://provider.invalid/");

    // What a provider id and base URL resolve to.
    enum class ClientKind {
        turnedOff,
        openAI,
        anthropic,
        openRouter,
        gemini,
        ollama,
        apple,
        local,
        included,
        customOpenAI,   // a custom OpenAI-compatible provider at its own base URL
        networkServer,  // a paired model server, pinned to its certificate
        noServer,       // an unknown id with no usable base URL and no paired server
    };
    enum class Guard { none, localityGuarded };

    // How a paid provider's requests count against the monthly cap.
    enum class PaidTurns {
        usualCap,  // each waits its turn and reads the usual cap (agents, background work, Work, research)
        chatCap,   // the same with the chat's cap and this month's raise (a chat's titles, voice)
        byCaller,  // the caller takes the turn and saves the tokens itself (chat replies, discussions, agents)
    };

    struct Plan {
        ClientKind kind = ClientKind::noServer;
        QString providerId;
        QString baseURL;  // empty where the client has none of its own
        Guard guard = Guard::none;
        bool allowSharedRange = false;  // for a guarded paired server that trusts the mesh range
        QString pinnedKey;              // paired servers: SPKI SHA-256, base64url
        QString installId;
        bool operator==(const Plan &) const = default;
    };

    // Makes the client of one kind. The adapters' own areas supply these.
    using Maker = std::function<std::shared_ptr<llm::LLMClient>(const QString &providerId, const QString &baseURL,
                                                                const adapters::AdapterEnvironment &environment)>;

    struct Context {
        ProviderEndpoints endpoints;
        std::shared_ptr<network::HttpTransport> transport;  // the shared connection pool
        std::shared_ptr<const lan::SavedLANServerStore> savedServers;
        // The stored value of a keychain account ("ollama" holds the server address).
        std::function<std::optional<QString>(const QString &account)> keyLookup;
        QHash<ClientKind, Maker> makers;
    };

    explicit LLMClientFactory(Context context);

    Plan plan(const QString &providerId, const std::optional<QString> &customBaseURL) const;
    // Once meterPaidRequests was called, every client but the byCaller ones counts its paid
    // requests (PaidClient).
    std::shared_ptr<llm::LLMClient> make(const QString &providerId,
                                         const std::optional<QString> &customBaseURL = std::nullopt,
                                         PaidTurns turns = PaidTurns::usualCap) const;
    // The cap the clients' paid requests wait and count against, and where their tokens go.
    void meterPaidRequests(std::shared_ptr<const budget::BudgetGate> gate,
                           std::function<void(const budget::PaidUsage &)> recordUsage);

    // "openai", "anthropic", "gemini", "openrouter", "ollama", "apple", "local", "pellix_included".
    static const QSet<QString> &builtInIds();
    // The same without "pellix_included": each has a client of its own kind.
    static const QSet<QString> &adapterIds();
    static bool isBuiltIn(const QString &providerId) { return builtInIds().contains(providerId); }
    // Exact, character for character.
    static bool isTurnedOffAddress(const QString &url) { return url == turnedOffAddress; }
    // An http(s) address with a host.
    static bool isUsableBaseURL(const QString &url);

    // The path paired servers serve the OpenAI-compatible API under.
    static inline const QString networkServerAPIPath = QStringLiteral("/v1");

private:
    std::shared_ptr<llm::LLMClient> build(const Plan &plan) const;
    adapters::AdapterEnvironment environment(std::shared_ptr<network::HttpTransport> transport) const;

    Context m_context;
    std::shared_ptr<budget::PaidMeter> m_paid = std::make_shared<budget::PaidMeter>();
};

QString rawValue(LLMClientFactory::ClientKind kind);

}  // namespace pellix::providers
