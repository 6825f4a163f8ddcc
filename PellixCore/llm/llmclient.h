#pragma once

#include "async/asyncchannel.h"
#include "llm/llmtypes.h"

#include <QString>

namespace pellix::llm {

// How much a reply stream may hold unread: a producer awaiting put() waits beyond it, so a
// server that sends faster than the chat reads waits at its socket, not in our memory.
inline constexpr qint64 eventBacklogBytes = 512 * 1024;

inline std::pair<async::AsyncSender<LLMEvent>, async::AsyncStream<LLMEvent>> makeEventChannel() {
    return async::AsyncChannel<LLMEvent>::make({eventBacklogBytes, &eventWeight});
}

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
