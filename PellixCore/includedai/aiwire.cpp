#include "includedai/aiwire.h"

#include "account/plusapiclient.h"
#include "includedai/jsonfields.h"
#include "text/textutil.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// Where the run of ASCII without quote, backslash or control character that starts at p ends,
// eight characters at a time; the caller reads on from there one by one.
const char16_t *plainAsciiEnd(const char16_t *p, const char16_t *end) {
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i quote = _mm_set1_epi16(short(u'"'));
    const __m128i backslash = _mm_set1_epi16(short(u'\\'));
    const __m128i space = _mm_set1_epi16(short(0x20));
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Beyond ASCII, or (as signed values, which ASCII is) below a space, a quote, a backslash.
        __m128i stop = _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128()), _mm_set1_epi16(-1));
        stop = _mm_or_si128(stop, _mm_cmplt_epi16(v, space));
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
        if (_mm_movemask_epi8(stop)) break;
        p += 8;
    }
#endif
    return p;
}

// A reader of exactly the common event shape; every step answers false at the first thing
// outside it (a nested value where a plain one was expected, a number with a fraction, an
// escaped key, a repeated member, "usage" or "error"), and the general reader takes over.
class CommonChunkReader {
public:
    explicit CommonChunkReader(QStringView text) : m_s(text.utf16()), m_n(text.size()) {}

    std::optional<AIChunkDTO> read() {
        AIChunkDTO chunk;
        bool choicesSeen = false;
        const bool ok = object([&](QStringView key) {
            if (key == u"choices") {
                if (std::exchange(choicesSeen, true)) return false;
                return choices(chunk.choices);
            }
            if (key == u"usage" || key == u"error") return false;
            return skipPlain();
        });
        if (!ok) return std::nullopt;
        space();
        if (m_i != m_n) return std::nullopt;
        return chunk;
    }

private:
    const char16_t *m_s;
    qsizetype m_n;
    qsizetype m_i = 0;

    void space() {
        while (m_i < m_n && (m_s[m_i] == u' ' || m_s[m_i] == u'\t' || m_s[m_i] == u'\n' || m_s[m_i] == u'\r')) ++m_i;
    }
    bool take(char16_t c) {
        space();
        if (m_i < m_n && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool literal(QStringView word) {
        if (m_n - m_i < word.size() || QStringView(m_s + m_i, word.size()) != word) return false;
        m_i += word.size();
        return true;
    }
    // An object whose members member() reads (the cursor on the value, after the colon).
    template <class Member>
    bool object(Member &&member) {
        if (!take(u'{')) return false;
        if (take(u'}')) return true;
        for (;;) {
            space();
            const auto key = plainKey();
            if (!key || !take(u':')) return false;
            space();
            if (!member(*key)) return false;
            if (take(u'}')) return true;
            if (!take(u',')) return false;
        }
    }
    // A key without escapes, as it stands.
    std::optional<QStringView> plainKey() {
        if (m_i >= m_n || m_s[m_i] != u'"') return std::nullopt;
        const qsizetype from = ++m_i;
        while (m_i < m_n && m_s[m_i] != u'"') {
            const char16_t c = m_s[m_i];
            if (c == u'\\' || c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
            ++m_i;
        }
        if (m_i >= m_n) return std::nullopt;
        return QStringView(m_s + from, m_s + m_i++);
    }
    static int hex(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }
    bool escapedUnit(char16_t &out) {
        if (m_n - m_i < 4) return false;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex(m_s[m_i + k]);
            if (h < 0) return false;
            v = v * 16 + h;
        }
        m_i += 4;
        out = char16_t(v);
        return true;
    }
    // A string value with its escapes; a lone surrogate, raw or escaped, is left to the general reader.
    bool string(QString &out) {
        if (m_i >= m_n || m_s[m_i] != u'"') return false;
        const qsizetype from = ++m_i;
        m_i = plainAsciiEnd(m_s + m_i, m_s + m_n) - m_s;
        while (m_i < m_n) {
            const char16_t c = m_s[m_i];
            if (c == u'"') {
                out = QStringView(m_s + from, m_s + m_i++).toString();
                return true;
            }
            if (c == u'\\') break;
            if (c < 0x20) return false;
            if (c >= 0xD800 && c <= 0xDFFF) {
                if (c > 0xDBFF || m_i + 1 >= m_n || m_s[m_i + 1] < 0xDC00 || m_s[m_i + 1] > 0xDFFF) return false;
                ++m_i;
            }
            ++m_i;
        }
        if (m_i >= m_n) return false;
        QString text = QStringView(m_s + from, m_s + m_i).toString();
        while (m_i < m_n) {
            char16_t c = m_s[m_i++];
            if (c == u'"') {
                out = std::move(text);
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0xD800 && c <= 0xDFFF) {
                if (c > 0xDBFF || m_i >= m_n || m_s[m_i] < 0xDC00 || m_s[m_i] > 0xDFFF) return false;
                text += QChar(c);
                text += QChar(m_s[m_i++]);
                continue;
            }
            if (c != u'\\') {
                text += QChar(c);
                continue;
            }
            if (m_i >= m_n) return false;
            switch (m_s[m_i++]) {
            case u'"': text += u'"'; break;
            case u'\\': text += u'\\'; break;
            case u'/': text += u'/'; break;
            case u'b': text += u'\b'; break;
            case u'f': text += u'\f'; break;
            case u'n': text += u'\n'; break;
            case u'r': text += u'\r'; break;
            case u't': text += u'\t'; break;
            case u'u': {
                char16_t unit;
                if (!escapedUnit(unit)) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    char16_t low;
                    if (!literal(u"\\u") || !escapedUnit(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    text += QChar(unit);
                    text += QChar(low);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return false;
                } else {
                    text += QChar(unit);
                }
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    // An integer as JSON writes one, small enough for any reader; a fraction or an exponent is
    // left to the general reader.
    bool integer(qint64 &out) {
        const qsizetype from = m_i;
        const bool negative = m_i < m_n && m_s[m_i] == u'-';
        if (negative) ++m_i;
        if (m_i >= m_n || m_s[m_i] < u'0' || m_s[m_i] > u'9') return false;
        if (m_s[m_i] == u'0' && m_i + 1 < m_n && m_s[m_i + 1] >= u'0' && m_s[m_i + 1] <= u'9') return false;
        qint64 v = 0;
        while (m_i < m_n && m_s[m_i] >= u'0' && m_s[m_i] <= u'9') {
            if (m_i - from >= 18) return false;
            v = v * 10 + (m_s[m_i++] - u'0');
        }
        if (m_i < m_n && (m_s[m_i] == u'.' || m_s[m_i] == u'e' || m_s[m_i] == u'E')) return false;
        out = negative ? -v : v;
        return true;
    }
    bool null() { return literal(u"null"); }
    // A string or null, as the strict readers take one.
    bool optionalString(std::optional<QString> &out) {
        if (null()) {
            out.reset();
            return true;
        }
        QString text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
    }
    // A member nobody reads: a string, an integer, true, false or null.
    bool skipPlain() {
        if (m_i >= m_n) return false;
        if (m_s[m_i] == u'"') {
            QString ignored;
            return string(ignored);
        }
        qint64 ignored;
        return literal(u"null") || literal(u"true") || literal(u"false") || integer(ignored);
    }
    bool choices(std::vector<AIChunkDTO::Choice> &out) {
        if (!take(u'[')) return false;
        if (take(u']')) return true;
        for (;;) {
            space();
            AIChunkDTO::Choice choice;
            if (!this->choice(choice)) return false;
            out.push_back(std::move(choice));
            if (take(u']')) return true;
            if (!take(u',')) return false;
        }
    }
    bool choice(AIChunkDTO::Choice &out) {
        bool index = false, delta = false, finish = false;
        return object([&](QStringView key) {
            if (key == u"index") {
                if (std::exchange(index, true)) return false;
                if (null()) return true;
                qint64 v;
                if (!integer(v)) return false;
                out.index = v;
                return true;
            }
            if (key == u"delta") {
                if (std::exchange(delta, true)) return false;
                out.hasDelta = true;
                return this->delta(out);
            }
            if (key == u"finish_reason") {
                if (std::exchange(finish, true)) return false;
                return optionalString(out.finishReason);
            }
            return skipPlain();
        });
    }
    bool delta(AIChunkDTO::Choice &out) {
        bool role = false, content = false;
        return object([&](QStringView key) {
            if (key == u"role") return !std::exchange(role, true) && optionalString(out.role);
            if (key == u"content") return !std::exchange(content, true) && optionalString(out.content);
            return skipPlain();
        });
    }
};

}  // namespace

std::optional<AIChunkDTO> AIChunkDTO::readCommon(QStringView text) { return CommonChunkReader(text).read(); }

}  // namespace pellix::includedai
