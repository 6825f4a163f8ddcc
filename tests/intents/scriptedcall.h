#pragma once

#include "intents/intentmodelaccess.h"

#include "support/scriptedclient.h"

#include <memory>
#include <vector>

namespace pellix::test {

// The model call the root hands the intents, over a scripted client: the request it records
// carries the system prompt, the model and the one user message; providers lists who was asked.
inline auto scriptedCall(std::shared_ptr<ScriptedLLMClient> client, std::vector<QString> *providers = nullptr) {
    return [client, providers](QString provider, QString model, QString system, QString prompt, QString,
                               std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop) -> QCoro::Task<llm::StreamedText> {
        if (providers) providers->push_back(provider);
        llm::LLMRequest r;
        r.systemPrompt = system;
        r.model = model;
        r.messages.push_back(llm::LLMMessage{QStringLiteral("user"), prompt, {}, {}, {}, {}});
        auto reading = llm::readStreamedText(client->stream(r, {}), stop, {.endAtStop = true, .keepFailureNoticesApart = true, .reported = reported});
        co_return co_await std::move(reading);
    };
}

}  // namespace pellix::test
