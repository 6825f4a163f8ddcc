#pragma once

#include "includedaibase/includedai.h"
#include "text/json.h"
#include "text/textslab.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace pellix::includedai {

struct AIChatMessage {
    QString role;  // "system", "user" or "assistant"
    QString content;

    // The role and the content's length only, never the content.
    QString description() const;
    bool operator==(const AIChatMessage &) const = default;
};

// One trimmed request ready to send.
struct AIChatRequest {
    std::vector<AIChatMessage> messages;  // oldest first, a system message first
    int maxTokens = 0;
    std::optional<double> temperature;

    // Counts only, no text.
    QString description() const;
    bool operator==(const AIChatRequest &) const = default;
};

// The server's account of one finished reply.
struct AIUsageInfo {
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    qint64 totalTokens = 0;
    qint64 costMicroUsd = 0;
    qint64 allowanceRemainingMicroUsd = 0;
    bool operator==(const AIUsageInfo &) const = default;
};

struct AIStreamDelta {
    QString text;
    bool operator==(const AIStreamDelta &) const = default;
};
struct AIStreamDone {
    QString finishReason;
    std::optional<AIUsageInfo> usage;
    bool operator==(const AIStreamDone &) const = default;
};
// One event of a streamed reply: the next piece of text, or the end.
using AIStreamEvent = std::variant<AIStreamDelta, AIStreamDone>;

// The limits the account server reports for the account.
struct AILimits {
    qint64 maxInputChars = IncludedAI::maxTotalChars;
    qint64 maxMessages = IncludedAI::maxMessages;
    qint64 maxMessageChars = IncludedAI::maxMessageChars;
    qint64 maxOutputTokens = IncludedAI::maxOutputTokens;
    qint64 maxBodyBytes = IncludedAI::maxRequestBytes;

    static AILimits defaults() { return {}; }
    bool operator==(const AILimits &) const = default;
};

// The month's usage of the account, in micro-USD.
struct AIUsage {
    QString month;
    qint64 allowanceMicroUsd = 0;
    qint64 usedMicroUsd = 0;
    qint64 reservedMicroUsd = 0;
    qint64 remainingMicroUsd = 0;
    QDateTime resetsAt;
    qint64 requests = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    std::optional<IncludedAIProcessor> processor;
    std::optional<AILimits> limits;

    static constexpr int lowPercent = 10;

    // Sizes the meter only, so a double is enough.
    double usedFraction() const;
    // ceil(100 × (allowance − remaining) ÷ allowance) in exact integers, 1 to 99 while
    // something is used and something remains.
    int usedPercent() const;
    int remainingPercent() const;
    bool isExhausted() const { return remainingMicroUsd <= 0; }
    bool isLow() const;

    // The usage after one more reply; server numbers, so the sums stop at the 64-bit bounds.
    AIUsage afterReply(const AIUsageInfo &info) const;

    bool operator==(const AIUsage &) const = default;
};

// The chat request's body: model, messages, max_tokens, temperature when set, stream true.
QByteArray encodeChatRequest(const AIChatRequest &request);

// The usage document as the server sends it; nothing when a required key is missing or any
// value has the wrong type.
struct AIUsageDTO {
    struct Processor {
        QString id;
        QString name;
        std::optional<QString> retention;
    };
    struct Limits {
        std::optional<qint64> maxInputChars, maxMessages, maxMessageChars, maxOutputTokens, maxBodyBytes;
    };
    QString month;
    qint64 allowanceMicroUsd = 0;
    qint64 usedMicroUsd = 0;
    std::optional<qint64> reservedMicroUsd;
    qint64 remainingMicroUsd = 0;
    QString resetsAt;
    std::optional<qint64> requests, inputTokens, outputTokens;
    std::optional<Processor> processor;
    std::optional<Limits> limits;

    static std::optional<AIUsageDTO> fromJson(const text::Json &json);
    // Nothing when resetsAt is no RFC 3339 date-time.
    std::optional<AIUsage> toUsage() const;
};

// One event of the reply stream; nothing when a value has the wrong type.
struct AIChunkDTO {
    struct Choice {
        std::optional<qint64> index;
        std::optional<QString> role;
        std::optional<QString> content;
        bool hasDelta = false;
        std::optional<QString> finishReason;
        bool operator==(const Choice &) const = default;
    };
    std::vector<Choice> choices;
    std::optional<AIUsageInfo> usage;  // absent numbers read as 0

    static std::optional<AIChunkDTO> fromJson(const text::Json &json);
    // The shape nearly every event has ({"choices":[{"index":…,"delta":{"role":…,"content":…},
    // "finish_reason":…}]} with plain extra members), read from its UTF-8 without building a
    // JSON tree. Nothing for any other text, bytes that are not UTF-8 included: the caller then
    // reads it with the general reader, which decides. Where it answers, the answer is
    // fromJson's over that reader's value.
    static std::optional<AIChunkDTO> readCommon(QByteArrayView utf8);
    // The same into out, whose room is kept from event to event; false where the other answers
    // nothing (out is then unspecified). plainAscii, when given, tells whether every text read
    // was ASCII without escapes (so without control characters). Contents without escapes are
    // cut from slab when one is given.
    static bool readCommon(QByteArrayView utf8, AIChunkDTO &out, bool *plainAscii = nullptr, text::TextSlab *slab = nullptr);
    bool operator==(const AIChunkDTO &) const = default;
};

}  // namespace pellix::includedai
