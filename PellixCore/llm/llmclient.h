#pragma once

#include "async/asyncchannel.h"
#include "llm/llmtypes.h"

#include <QString>

namespace pellix::llm {

// A model provider. stream() returns at once; the stream ends normally after the last event
// or with an error (a failed request is reported there, never thrown by the call). Dropping
// the stream stops the work behind it.
class LLMClient {
public:
    virtual ~LLMClient() = default;

    virtual QString providerId() const = 0;
    virtual async::AsyncStream<LLMEvent> stream(const LLMRequest &request, const QString &apiKey) = 0;
};

}  // namespace pellix::llm
