#include "llm/llmtypes.h"

#include "text/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellix::llm {

int LLMToolCall::clampedIndex(qint64 index) {
    return int(std::clamp<qint64>(index, 0, maxIndex));
}

std::optional<std::vector<LLMToolCall>> LLMToolCall::padded(const std::map<qint64, LLMToolCall> &calls) {
    if (calls.empty()) return std::nullopt;
    // Clamping keeps order, so the largest key gives the largest position.
    std::vector<LLMToolCall> list(size_t(clampedIndex(calls.rbegin()->first)) + 1);
    // Ascending keys: on a collision the later (larger) key overwrites.
    for (const auto &[key, call] : calls) list[size_t(clampedIndex(key))] = call;
    return list;
}

std::vector<LLMToolCall> LLMToolCall::executable(const std::map<qint64, LLMToolCall> &calls) {
    std::vector<LLMToolCall> list;
    for (const auto &[key, call] : calls)
        if (!call.name.isEmpty()) list.push_back(call);
    return list;
}

AnyValue LLMTool::toJson() const {
    AnyValue fn = AnyValue::object();
    fn["name"] = function.name.toStdString();
    if (function.description) fn["description"] = function.description->toStdString();
    if (function.parameters) fn["parameters"] = *function.parameters;
    AnyValue tool = AnyValue::object();
    tool["type"] = type.toStdString();
    tool["function"] = std::move(fn);
    return tool;
}

LLMRequest LLMRequest::withoutPromptCache() const {
    LLMRequest copy = *this;
    copy.promptCache.reset();
    return copy;
}

QString RetryNotice::message() const {
    double seconds = std::isfinite(delay) ? std::ceil(delay) : 1.0;
    seconds = std::clamp(seconds, 1.0, 1e15);
    return reason + QStringLiteral(". Retrying (") + QString::number(retry) + QStringLiteral(" of ") +
           QString::number(maxRetries) + QStringLiteral(") in ") + QString::number(qint64(seconds)) +
           QStringLiteral(" s") + QChar(0x2026);
}

namespace {
qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<qint64>::max() : 0;
    return r;
}
}  // namespace

CacheUsage::CacheUsage(qint64 read, qint64 write, qint64 write1h)
    : m_read(std::max<qint64>(read, 0)), m_write(std::max<qint64>(write, 0)),
      m_write1h(std::clamp<qint64>(write1h, 0, m_write)) {}

CacheUsage CacheUsage::operator+(const CacheUsage &other) const {
    return {saturatingAdd(m_read, other.m_read), saturatingAdd(m_write, other.m_write),
            saturatingAdd(m_write1h, other.m_write1h)};
}

nlohmann::json CacheUsage::toJson() const {
    return {{"read", m_read}, {"write", m_write}, {"write1h", m_write1h}};
}

std::optional<CacheUsage> CacheUsage::fromJson(const nlohmann::json &json) {
    if (!json.is_object()) return std::nullopt;
    qint64 values[3];
    const char *keys[3] = {"read", "write", "write1h"};
    for (int i = 0; i < 3; ++i) {
        auto it = json.find(keys[i]);
        if (it == json.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        values[i] = it->get<qint64>();
    }
    return CacheUsage(values[0], values[1], values[2]);
}

const LLMEventExtra &LLMEventExtraBox::empty() {
    static const LLMEventExtra none;
    return none;
}

// The channel moves events by value: keep the common part small.
static_assert(sizeof(LLMEvent) <= 40);

qint64 eventWeight(const LLMEvent &event) {
    qint64 units = event.tokenDelta.size();
    qint64 fixed = qint64(sizeof(LLMEvent));
    if (event.extraBox.isSet()) {
        const LLMEventExtra &extra = event.extraBox.get();
        fixed += qint64(sizeof(LLMEventExtra));
        if (extra.thinkingDelta) units += extra.thinkingDelta->size();
        if (extra.toolCalls)
            for (const auto &call : *extra.toolCalls) units += call.id.size() + call.name.size() + call.arguments.size();
        if (extra.inlineImages)
            for (const auto &image : *extra.inlineImages) units += image.mimeType.size() + image.base64Data.size();
    }
    return fixed + 2 * units;
}

}  // namespace pellix::llm
