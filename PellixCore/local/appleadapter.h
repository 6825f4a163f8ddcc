#pragma once

#include "llm/llmclient.h"

#include <chrono>

namespace pellix::local {

// The client of the provider "apple". Apple's on-device model does not exist on Linux, so
// every request is answered with the not-available text, typed out word by word.
class AppleAdapter final : public llm::LLMClient {
public:
    static QString notAvailableText();
    static constexpr std::chrono::milliseconds wordPause{15};

    QString providerId() const override { return QStringLiteral("apple"); }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;
};

}  // namespace pellix::local
