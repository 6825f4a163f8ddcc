/*
 * Keeps the installed model client behind a mutex and hands it out, or a new placeholder whose
 * streams fail at once, so callers need no null check.
 */
#include "includedai/includedaiclientregistry.h"

#include "async/asyncchannel.h"
#include "includedaibase/includedai.h"

namespace pellix::includedai {

QString UnavailableIncludedClient::providerId() const { return IncludedAI::providerId; }

async::AsyncStream<llm::LLMEvent> UnavailableIncludedClient::stream(const llm::LLMRequest &, const QString &) {
    auto [sender, stream] = async::AsyncChannel<llm::LLMEvent>::make();
    sender.fail(std::make_exception_ptr(IncludedAIError(IncludedAIProblem::buildOff, std::nullopt)));
    return std::move(stream);
}

void IncludedAIClientRegistry::set(std::shared_ptr<llm::LLMClient> client) {
    const std::lock_guard lock(m_lock);
    m_client = std::move(client);
}

std::shared_ptr<llm::LLMClient> IncludedAIClientRegistry::resolve() const {
    {
        // The returned pointer is copied under the lock, so a set() on another thread cannot
        // release the client halfway through.
        const std::lock_guard lock(m_lock);
        if (m_client) return m_client;
    }
    return std::make_shared<UnavailableIncludedClient>();
}

}  // namespace pellix::includedai
