#pragma once

#include "llm/llmclient.h"

#include <memory>
#include <mutex>

namespace pellix::includedai {

// The client of a provider that is not installed: every stream ends at once with the
// "buildOff" problem; it touches no service.
class UnavailableIncludedClient final : public llm::LLMClient {
public:
    QString providerId() const override;
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;
};

// The client the factory hands out for "pellix_included": the installed one, else a placeholder.
// One per process, made by the root; any thread.
class IncludedAIClientRegistry {
public:
    // None removes the installed client.
    void set(std::shared_ptr<llm::LLMClient> client);
    // Never none.
    std::shared_ptr<llm::LLMClient> resolve() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<llm::LLMClient> m_client;
};

}  // namespace pellix::includedai
