#pragma once

#include "adapters/streamcounts.h"
#include "network/httptransport.h"

#include "llm/llmtypes.h"

#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::adapters {

// The chat-completions wire format that OpenAI-compatible servers and OpenRouter share.
namespace openaiwire {

// "messages": the system prompt first when present and not empty, then one object per message.
nlohmann::ordered_json messages(const llm::LLMRequest &request);

// The POST of a chat-completions call: base URL and "/chat/completions" joined as text (a base
// ending in "/" gives "//", as typed), bearer key, JSON body type, no redirect policy (the key
// stays with this origin). Throws URLError badURL for an address without scheme or host.
network::HttpRequest chatCompletionsPost(const QString &baseURL, std::chrono::milliseconds idleTimeout,
                                         const QString &apiKey);
// The tool list in its own JSON form; nothing for an absent or empty list.
std::optional<nlohmann::ordered_json> tools(const llm::LLMRequest &request);

// Which reasoning field a reader takes first.
enum class ReasoningOrder {
    reasoningObjectFirst,   // "reasoning": {"content"} decides when it is an object
    reasoningContentFirst,  // "reasoning_content" wins; then the object; then a plain string
};

using Usage = StreamCounts;

struct Chunk {
    std::optional<Usage> usage;       // set when the chunk carries a "usage" object
    std::optional<llm::LLMEvent> delta;  // the delta event, when the chunk has one worth sending
};

// One data payload; nothing when it is not a JSON object.
std::optional<Chunk> parseChunk(QByteArrayView payload, ReasoningOrder order);
// Reads the payloads of one stream in turn, as parseChunk does each, without building the
// parse's scratch anew for every payload.
class ChunkReader {
public:
    explicit ChunkReader(ReasoningOrder order);
    ~ChunkReader();
    ChunkReader(const ChunkReader &) = delete;
    ChunkReader &operator=(const ChunkReader &) = delete;

    // One data payload into chunk(); false when it is not a JSON object.
    bool read(QByteArrayView payload);
    // What the last read found; the caller may move the delta out.
    Chunk &chunk() { return m_chunk; }

private:
    struct Scratch;
    std::unique_ptr<Scratch> m_scratch;
    ReasoningOrder m_order;
    Chunk m_chunk;
};

// A whole (non-streamed) completion, its choice's "message" read like a delta.
std::optional<Chunk> parseCompletion(QByteArrayView body, ReasoningOrder order);

}  // namespace openaiwire
}  // namespace pellix::adapters
