#include "includedai/aiwire.h"

#include "account/plusapiclient.h"
#include "includedai/jsonfields.h"
#include "text/textutil.h"

#include <cmath>
#include <limits>

namespace pellix::includedai {

QString AIChatMessage::description() const {
    return QStringLiteral("AIChatMessage(role: %1, chars: %2)").arg(role).arg(text::graphemeCount(content));
}

QString AIChatRequest::description() const {
    return QStringLiteral("AIChatRequest(messages: %1, maxTokens: %2, temperature: %3)")
        .arg(messages.size())
        .arg(maxTokens)
        .arg(temperature ? QStringLiteral("set") : QStringLiteral("nil"));
}

double AIUsage::usedFraction() const {
    if (allowanceMicroUsd <= 0) return 1.0;
    const double u = 1.0 - double(remainingMicroUsd) / double(allowanceMicroUsd);
    return std::clamp(u, 0.0, 1.0);
}

namespace {

// ceil(100 × (allowance − remaining) ÷ allowance) for 0 < remaining < allowance.
qint64 usedPercentCeil(qint64 allowance, qint64 remaining) {
    const __int128 used = __int128(allowance) - remaining;
    const __int128 scaled = used * 100;
    return qint64((scaled + allowance - 1) / allowance);
}

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

}  // namespace

int AIUsage::usedPercent() const {
    if (allowanceMicroUsd <= 0 || remainingMicroUsd <= 0) return 100;
    if (remainingMicroUsd >= allowanceMicroUsd) return 0;
    return int(std::clamp<qint64>(usedPercentCeil(allowanceMicroUsd, remainingMicroUsd), 1, 99));
}

int AIUsage::remainingPercent() const {
    if (allowanceMicroUsd <= 0 || remainingMicroUsd <= 0) return 0;
    if (remainingMicroUsd >= allowanceMicroUsd) return 100;
    return 100 - usedPercent();
}

bool AIUsage::isLow() const {
    if (remainingMicroUsd <= 0) return false;
    if (allowanceMicroUsd <= 0) return true;
    if (remainingMicroUsd >= allowanceMicroUsd) return false;
    return usedPercentCeil(allowanceMicroUsd, remainingMicroUsd) >= 100 - lowPercent;
}

AIUsage AIUsage::afterReply(const AIUsageInfo &info) const {
    AIUsage next = *this;
    next.usedMicroUsd = saturatingAdd(usedMicroUsd, info.costMicroUsd);
    next.remainingMicroUsd = std::max<qint64>(info.allowanceRemainingMicroUsd, 0);
    next.requests = saturatingAdd(requests, 1);
    next.inputTokens = saturatingAdd(inputTokens, info.promptTokens);
    next.outputTokens = saturatingAdd(outputTokens, info.completionTokens);
    return next;
}

QByteArray encodeChatRequest(const AIChatRequest &request) {
    text::OrderedJson body = text::OrderedJson::object();
    body["model"] = IncludedAI::modelId;
    text::OrderedJson messages = text::OrderedJson::array();
    for (const AIChatMessage &message : request.messages) {
        text::OrderedJson m = text::OrderedJson::object();
        m["role"] = message.role;
        m["content"] = message.content;
        messages.push_back(std::move(m));
    }
    body["messages"] = std::move(messages);
    body["max_tokens"] = request.maxTokens;
    if (request.temperature) body["temperature"] = *request.temperature;
    body["stream"] = true;
    return QByteArray::fromStdString(text::writeCompactJson(body));
}

using namespace jsonfields;

std::optional<AIUsageDTO> AIUsageDTO::fromJson(const text::Json &json) {
    try {
        if (!json.is_object()) return std::nullopt;
        AIUsageDTO dto;
        dto.month = requiredString(json, "month");
        dto.allowanceMicroUsd = requiredInt(json, "allowanceMicroUsd");
        dto.usedMicroUsd = requiredInt(json, "usedMicroUsd");
        dto.reservedMicroUsd = optionalInt(json, "reservedMicroUsd");
        dto.remainingMicroUsd = requiredInt(json, "remainingMicroUsd");
        dto.resetsAt = requiredString(json, "resetsAt");
        dto.requests = optionalInt(json, "requests");
        dto.inputTokens = optionalInt(json, "inputTokens");
        dto.outputTokens = optionalInt(json, "outputTokens");
        if (const text::Json *p = optionalObject(json, "processor"))
            dto.processor = Processor{requiredString(*p, "id"), requiredString(*p, "name"), optionalString(*p, "retention")};
        if (const text::Json *l = optionalObject(json, "limits"))
            dto.limits = Limits{optionalInt(*l, "maxInputChars"), optionalInt(*l, "maxMessages"),
                                optionalInt(*l, "maxMessageChars"), optionalInt(*l, "maxOutputTokens"),
                                optionalInt(*l, "maxBodyBytes")};
        return dto;
    } catch (const WrongType &) {
        return std::nullopt;
    }
}

std::optional<AIUsage> AIUsageDTO::toUsage() const {
    const auto reset = account::PlusAPIClient::parseDate(resetsAt);
    if (!reset) return std::nullopt;
    AIUsage usage;
    usage.month = month;
    usage.allowanceMicroUsd = allowanceMicroUsd;
    usage.usedMicroUsd = usedMicroUsd;
    usage.reservedMicroUsd = reservedMicroUsd.value_or(0);
    usage.remainingMicroUsd = remainingMicroUsd;
    usage.resetsAt = *reset;
    usage.requests = requests.value_or(0);
    usage.inputTokens = inputTokens.value_or(0);
    usage.outputTokens = outputTokens.value_or(0);
    if (processor) {
        const QString id = processor->id.trimmed();
        const QString name = processor->name.trimmed();
        if (!id.isEmpty() && !name.isEmpty()) {
            std::optional<QString> retention;
            if (processor->retention) retention = text::graphemePrefix(*processor->retention, 200);
            usage.processor = IncludedAIProcessor{text::graphemePrefix(id, 80), text::graphemePrefix(name, 80), retention};
        }
    }
    if (limits) {
        const AILimits d;
        const auto pick = [](const std::optional<qint64> &v, qint64 fallback) { return v && *v >= 1 ? *v : fallback; };
        usage.limits = AILimits{pick(limits->maxInputChars, d.maxInputChars), pick(limits->maxMessages, d.maxMessages),
                                pick(limits->maxMessageChars, d.maxMessageChars),
                                pick(limits->maxOutputTokens, d.maxOutputTokens), pick(limits->maxBodyBytes, d.maxBodyBytes)};
    }
    return usage;
}

std::optional<AIChunkDTO> AIChunkDTO::fromJson(const text::Json &json) {
    try {
        if (!json.is_object()) return std::nullopt;
        AIChunkDTO chunk;
        if (const text::Json *choices = field(json, "choices")) {
            if (!choices->is_array()) return std::nullopt;
            for (const text::Json &c : *choices) {
                if (!c.is_object()) return std::nullopt;
                Choice choice;
                choice.index = optionalInt(c, "index");
                if (const text::Json *delta = optionalObject(c, "delta")) {
                    choice.hasDelta = true;
                    choice.role = optionalString(*delta, "role");
                    choice.content = optionalString(*delta, "content");
                }
                choice.finishReason = optionalString(c, "finish_reason");
                chunk.choices.push_back(std::move(choice));
            }
        }
        if (const text::Json *u = optionalObject(json, "usage"))
            chunk.usage = AIUsageInfo{optionalInt(*u, "prompt_tokens").value_or(0), optionalInt(*u, "completion_tokens").value_or(0),
                                      optionalInt(*u, "total_tokens").value_or(0), optionalInt(*u, "cost_micro_usd").value_or(0),
                                      optionalInt(*u, "allowance_remaining_micro_usd").value_or(0)};
        return chunk;
    } catch (const WrongType &) {
        return std::nullopt;
    }
}

}  // namespace pellix::includedai
