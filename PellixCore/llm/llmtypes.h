#pragma once

#include <stdexcept>

#include "llm/generationparams.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::llm {

// A JSON value (string, integer, double, boolean, array, dictionary, null) for tool
// parameters and arguments; keys keep their order.
using AnyValue = nlohmann::ordered_json;

// A file attached to a request message, with the store attachment's fields; the request layer
// does not depend on the store, so the chat engine copies attachments in (toLLMAttachment).
struct LLMAttachment {
    QString id;
    QString fileName;
    QString mimeType;
    QString data;     // base64
    QString preview;  // base64, may be empty

    bool operator==(const LLMAttachment &) const = default;
};

struct LLMToolCall {
    QString id;
    QString name;
    QString arguments;  // JSON text; a fragment while a reply streams

    static constexpr int maxIndex = 63;

    static int clampedIndex(qint64 index);
    // Stream-index map to a position list: none for an empty map; keys clamped; gaps hold
    // empty calls; on a clamp collision the largest unclamped key wins.
    static std::optional<std::vector<LLMToolCall>> padded(const std::map<qint64, LLMToolCall> &calls);
    // The calls by ascending position, without those whose name is empty.
    static std::vector<LLMToolCall> executable(const std::map<qint64, LLMToolCall> &calls);

    bool operator==(const LLMToolCall &) const = default;
};

struct LLMFunction {
    QString name;
    std::optional<QString> description;
    std::optional<AnyValue> parameters;  // a JSON-schema object

    bool operator==(const LLMFunction &) const = default;
};

struct LLMTool {
    QString type = QStringLiteral("function");
    LLMFunction function;

    // {"type", "function": {"name", "description" if present, "parameters" if present}}
    AnyValue toJson() const;

    bool operator==(const LLMTool &) const = default;
};

struct LLMMessage {
    QString role;  // "system", "user", "assistant" or "tool"
    QString content;
    std::optional<QString> toolCallId;
    std::optional<QString> toolName;
    std::optional<std::vector<LLMToolCall>> toolCalls;
    std::optional<std::vector<LLMAttachment>> attachments;

    bool operator==(const LLMMessage &) const = default;
};

struct PromptCache {
    std::optional<QString> stableSystem;
    std::optional<QString> volatileContext;

    bool operator==(const PromptCache &) const = default;
};

struct LLMRequest {
    std::optional<QString> systemPrompt;
    std::vector<LLMMessage> messages;
    QString model;
    bool stream = true;
    std::optional<std::vector<LLMTool>> tools;
    std::optional<GenerationParams> generation;  // absent: provider defaults
    std::optional<PromptCache> promptCache;
    // The most bytes the reply's body may bring, and so its longest line; absent: the
    // transport's own caps. A caller that can use only so much asks to be cut off there.
    std::optional<qint64> maxReplyBytes;

    LLMRequest withoutPromptCache() const;

    bool operator==(const LLMRequest &) const = default;
};

// A retry announced while a reply streams.
struct RetryNotice {
    int retry = 0;       // the attempt that failed, from 1
    int maxRetries = 0;  // the policy's maxAttempts - 1
    double delay = 0;    // seconds before the next attempt
    QString reason;

    // "<reason>. Retrying (<retry> of <maxRetries>) in <ceil(delay), at least 1> s…"
    QString message() const;

    bool operator==(const RetryNotice &) const = default;
};

// Prompt-cache token counts of one reply; always within bounds (read, write >= 0,
// 0 <= write1h <= write).
class CacheUsage {
public:
    CacheUsage() = default;
    CacheUsage(qint64 read, qint64 write, qint64 write1h);

    static CacheUsage none() { return {}; }

    qint64 read() const { return m_read; }
    qint64 write() const { return m_write; }  // one-hour writes included
    qint64 write1h() const { return m_write1h; }

    CacheUsage operator+(const CacheUsage &other) const;
    CacheUsage &operator+=(const CacheUsage &other) { return *this = *this + other; }
    bool operator==(const CacheUsage &) const = default;

    // {"read","write","write1h"}
    nlohmann::json toJson() const;
    // All three members required (integers); nothing otherwise.
    static std::optional<CacheUsage> fromJson(const nlohmann::json &json);

private:
    qint64 m_read = 0;
    qint64 m_write = 0;
    qint64 m_write1h = 0;
};

struct InlineImage {
    QString mimeType;
    QString base64Data;

    bool operator==(const InlineImage &) const = default;
};

// The fields of a reply event that most events leave empty.
struct LLMEventExtra {
    std::optional<std::vector<LLMToolCall>> toolCalls;  // position = stream index
    std::optional<QString> thinkingDelta;
    // The request's counts so far, not a delta: a later event's replace an earlier one's.
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> totalTokens;
    std::optional<std::vector<InlineImage>> inlineImages;
    std::optional<RetryNotice> retryNotice;
    std::optional<CacheUsage> cacheUsage;

    bool operator==(const LLMEventExtra &) const = default;
};

// Holds an LLMEventExtra only once one is written; copies deeply, and none compares equal to
// an empty one.
class LLMEventExtraBox {
public:
    LLMEventExtraBox() = default;
    LLMEventExtraBox(const LLMEventExtraBox &other)
        : m_extra(other.m_extra ? std::make_unique<LLMEventExtra>(*other.m_extra) : nullptr) {}
    LLMEventExtraBox(LLMEventExtraBox &&) noexcept = default;
    LLMEventExtraBox &operator=(const LLMEventExtraBox &other) {
        if (this != &other) m_extra = other.m_extra ? std::make_unique<LLMEventExtra>(*other.m_extra) : nullptr;
        return *this;
    }
    LLMEventExtraBox &operator=(LLMEventExtraBox &&) noexcept = default;

    const LLMEventExtra &get() const { return m_extra ? *m_extra : empty(); }
    LLMEventExtra &make() {
        if (!m_extra) m_extra = std::make_unique<LLMEventExtra>();
        return *m_extra;
    }
    bool isSet() const { return m_extra != nullptr; }

    bool operator==(const LLMEventExtraBox &other) const { return get() == other.get(); }

private:
    static const LLMEventExtra &empty();
    std::unique_ptr<LLMEventExtra> m_extra;
};

// One event of a streamed reply. Text and the two flags sit in the event itself; the rest
// behind one pointer, so an event is 40 bytes and a node of the channel's queue holds twelve.
// Read the rare fields through their getters; write them through extra().
struct LLMEvent {
    QString tokenDelta;  // empty when the event carries no text
    bool isStop = false;
    // Set on the text event that carries a failure written as reply text (custom servers,
    // Ollama), so no one stores it as if the model had said it (a summary, a memory).
    bool isFailureNotice = false;
    LLMEventExtraBox extraBox;

    const std::optional<std::vector<LLMToolCall>> &toolCalls() const { return extraBox.get().toolCalls; }
    const std::optional<QString> &thinkingDelta() const { return extraBox.get().thinkingDelta; }
    const std::optional<qint64> &promptTokens() const { return extraBox.get().promptTokens; }
    const std::optional<qint64> &completionTokens() const { return extraBox.get().completionTokens; }
    const std::optional<qint64> &totalTokens() const { return extraBox.get().totalTokens; }
    const std::optional<std::vector<InlineImage>> &inlineImages() const { return extraBox.get().inlineImages; }
    const std::optional<RetryNotice> &retryNotice() const { return extraBox.get().retryNotice; }
    const std::optional<CacheUsage> &cacheUsage() const { return extraBox.get().cacheUsage; }

    // The rare fields for writing (made on first use).
    LLMEventExtra &extra() { return extraBox.make(); }

    bool operator==(const LLMEvent &) const = default;
};

// About the bytes an event holds (its texts, tool fragments and images, plus a fixed part).
qint64 eventWeight(const LLMEvent &event);

// Ends a reply stream whose connection closed before the provider's final marker: what
// arrived is a partial reply, never a finished one.
class StreamInterrupted : public std::runtime_error {
public:
    explicit StreamInterrupted(const QString &providerId)
        : std::runtime_error("the reply stopped before the provider finished it"), m_providerId(providerId) {}
    const QString &providerId() const { return m_providerId; }

private:
    QString m_providerId;
};

}  // namespace pellix::llm
