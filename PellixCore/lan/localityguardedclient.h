#pragma once

#include "lan/localityguard.h"
#include "llm/llmclient.h"

#include <memory>

namespace pellix::lan {

// Wraps the client of a server on the local network. It sends nothing when the server's
// address has left the allowed locality, and turns a refusal by the guard (which the inner
// adapter would end quietly, as a cancellation) into a clear sentence ending the reply.
class LocalityGuardedClient final : public llm::LLMClient {
public:
    // `host` is the server's host as configured; the inner client's transport must be a
    // LocalityGuardedTransport over the same guard.
    LocalityGuardedClient(std::shared_ptr<llm::LLMClient> inner, QString host, std::shared_ptr<LocalityGuard> guard);

    QString providerId() const override;
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

    // The event that carries a refusal.
    static llm::LLMEvent refusalEvent();

private:
    std::shared_ptr<llm::LLMClient> m_inner;
    QString m_host;
    std::shared_ptr<LocalityGuard> m_guard;
};

}  // namespace pellix::lan
