#pragma once

#include "llm/llmclient.h"
#include "sharing/handoffbackend.h"

#include <chrono>
#include <functional>
#include <memory>

namespace pellix::sharing {

// Answers from the models inside the application through a local client ("local" or
// "apple"), in the OpenAI chat-completions format, whole or as server-sent events. The client
// and the model-name function run on the main thread; the caller may be on any thread.
class InAppLLMBackend final : public HandoffBackend {
public:
    using ModelNames = std::function<QCoro::Task<QStringList>()>;

    // A generation on this computer ends here: the reply is not bounded by any read timer.
    static constexpr std::chrono::milliseconds generationLimit{600'000};

    // Nothing unless the client is one of the local providers: a cloud client is never shared.
    static std::shared_ptr<InAppLLMBackend> make(std::shared_ptr<llm::LLMClient> client, ModelNames modelNames,
                                                 std::chrono::milliseconds limit = generationLimit);

    HandoffModelSource source() const override { return HandoffModelSource::inApp; }
    QCoro::Task<QStringList> listModels() override;
    QCoro::Task<HandoffBackendReply> chat(QByteArray body, bool stream) override;

    // The OpenAI request as the client's request; throws HandoffBackendError or the parse error.
    static llm::LLMRequest readRequest(const QByteArray &body);

    InAppLLMBackend(std::shared_ptr<llm::LLMClient> client, ModelNames modelNames, std::chrono::milliseconds limit);

private:
    const std::shared_ptr<llm::LLMClient> m_client;
    const ModelNames m_modelNames;
    const std::chrono::milliseconds m_limit;
};

}  // namespace pellix::sharing
