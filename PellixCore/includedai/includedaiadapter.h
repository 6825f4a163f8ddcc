#pragma once

#include "includedai/includedairequestbuilder.h"
#include "includedai/includedaiservice.h"
#include "llm/llmclient.h"

#include <functional>
#include <memory>

namespace pellix::includedai {

// The model client of "Pellix Included": asks the service whether a request may go and to which
// engine, trims it to the provider's limits, sends it and turns the reply into model events. A
// failure ends the stream with an IncludedAIError after the service was told. The API key is
// not used: the account's own sign-in authorises the calls.
class IncludedAIAdapter final : public llm::LLMClient {
public:
    IncludedAIAdapter(std::shared_ptr<IncludedAIService> service, std::shared_ptr<IncludedAIAPI> api,
                      std::shared_ptr<PrivateCloudEngine> pcc, std::function<QString(IncludedAIRequestNote)> noteText);

    QString providerId() const override;
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

private:
    std::shared_ptr<IncludedAIService> m_service;
    std::shared_ptr<IncludedAIAPI> m_api;
    std::shared_ptr<PrivateCloudEngine> m_pcc;
    std::function<QString(IncludedAIRequestNote)> m_noteText;
};

}  // namespace pellix::includedai
