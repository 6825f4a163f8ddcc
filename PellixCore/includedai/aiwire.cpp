#include "includedai/aiwire.h"

#include "account/plusapiclient.h"
#include "includedai/jsonfields.h"
#include "text/textutil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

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
// sixteen bytes at a time; in the last fifteen bytes the caller reads on one by one.
const char *plainAsciiEnd(const char *p, const char *end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // As signed bytes, beyond ASCII and below a space are both below 0x20.
        __m128i stop = _mm_cmplt_epi8(v, space);
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (const int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    return p;
}

// Where the run of text without quote, backslash or control character that starts at p ends,
// sixteen bytes at a time, with `wide` set when a byte beyond ASCII comes before that; in the
// last fifteen bytes the caller reads on one by one.
const char *plainTextEnd(const char *p, const char *end, bool &wide) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    unsigned high = 0;
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // As signed bytes, a control byte is 0 to 1F and one beyond ASCII is below 0.
        __m128i stop = _mm_andnot_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()), _mm_cmplt_epi8(v, space));
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        const unsigned beyond = unsigned(_mm_movemask_epi8(v));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(stop))) {
            const int at = __builtin_ctz(mask);
            wide = wide || ((high | beyond) & ((1u << at) - 1)) != 0;
            return p + at;
        }
        high |= beyond;
        p += 16;
    }
    wide = wide || high != 0;
#endif
    return p;
}

// A reader of exactly the common event shape in UTF-8; every step answers false at the first
// thing outside it (a nested value where a plain one was expected, a number with a fraction, an
// escaped or non-ASCII key, a repeated member, "usage" or "error", bytes that are not UTF-8),
// and the general reader takes over.
// key == word without a call: the keys are short and known.
template <size_t N>
bool is(QByteArrayView key, const char (&word)[N]) {
    return key.size() == qsizetype(N - 1) && std::memcmp(key.data(), word, N - 1) == 0;
}

class CommonChunkReader {
public:
    CommonChunkReader(QByteArrayView text, text::TextSlab *slab) : m_p(text.data()), m_end(text.data() + text.size()), m_slab(slab) {}

    bool read(AIChunkDTO &chunk) {
        chunk.usage.reset();
        bool choicesSeen = false;
        space();
        const bool ok = object([&](QByteArrayView key) {
            if (is(key, "choices")) {
                if (std::exchange(choicesSeen, true)) return false;
                return choices(chunk.choices);
            }
            if (is(key, "usage") || is(key, "error")) return false;
            return skipPlain();
        });
        if (!choicesSeen) chunk.choices.clear();
        return ok && m_p == m_end;
    }

    // Whether every text read was ASCII without escapes, so without control characters.
    bool plainAscii() const { return m_plainAscii; }

private:
    const char *m_p;  // the cursor
    const char *m_end;
    text::TextSlab *m_slab;  // for the contents, when given
    bool m_plainAscii = true;

    // Most calls find no space at all: a byte above ' ' ends it with one test, inline; the loop
    // is out of line, so the many calls stay small.
    [[gnu::always_inline]] void space() {
        if (m_p < m_end && uchar(*m_p) <= ' ') [[unlikely]]
            spaces();
    }
    [[gnu::noinline]] void spaces() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }
    // The cursor stays on what follows a token's spaces, so a test that fails costs nothing.
    bool take(char c) {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            space();
            return true;
        }
        return false;
    }
    template <size_t N>
    bool literal(const char (&word)[N]) {
        if (m_end - m_p < qsizetype(N - 1) || std::memcmp(m_p, word, N - 1) != 0) return false;
        m_p += N - 1;
        return true;
    }
    // An object whose members member() reads (the cursor on the value, after the colon).
    template <class Member>
    bool object(Member &&member) {
        if (!take('{')) return false;
        if (take('}')) return true;
        for (;;) {
            const auto key = plainKey();
            if (!key) return false;
            space();
            if (!take(':') || !member(*key)) return false;
            space();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }
    // A key of plain ASCII without escapes, as it stands.
    std::optional<QByteArrayView> plainKey() {
        if (m_p >= m_end || *m_p != '"') return std::nullopt;
        const char *from = ++m_p;
        m_p = plainAsciiEnd(m_p, m_end);
        while (m_p < m_end && *m_p != '"') {
            const uchar c = uchar(*m_p);
            if (c == '\\' || c < 0x20 || c >= 0x80) return std::nullopt;
            ++m_p;
        }
        if (m_p >= m_end) return std::nullopt;
        return QByteArrayView(from, m_p++);
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool escapedUnit(char16_t &out) {
        if (m_end - m_p < 4) return false;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex(m_p[k]);
            if (h < 0) return false;
            v = v * 16 + h;
        }
        m_p += 4;
        out = char16_t(v);
        return true;
    }
    // Text without escapes from `from` up to the next quote, backslash or control byte, and
    // whether it goes beyond ASCII; false at the end of the input. Whether it is UTF-8 is the
    // caller's to learn (utf8Text).
    bool run(const char *from, QByteArrayView &out, bool &wide) {
        wide = false;
        m_p = plainTextEnd(m_p, m_end, wide);
        while (m_p < m_end) {
            const uchar c = uchar(*m_p);
            if (c == '"' || c == '\\' || c < 0x20) {
                out = QByteArrayView(from, m_p);
                return true;
            }
            if (c >= 0x80) wide = true;
            ++m_p;
        }
        return false;
    }
    // UTF-8 as text, false when it is not UTF-8 (the general reader then sees what a decoder makes
    // of it). Decoding first and checking only a text with a replacement character reads the
    // bytes once: a bad sequence always decodes to one, and one in good UTF-8 is rare.
    static bool utf8Text(QByteArrayView utf8, QString &out, text::TextSlab *slab) {
        out = slab ? slab->fromUtf8(utf8) : jsonfields::textOf(utf8);
        return !out.contains(QChar::ReplacementCharacter) || utf8.isValidUtf8();
    }
    // A text with escapes is built here, its room kept from text to text on this thread (up to a
    // point: a long one gives its room back), then copied out. Room is made once for each run
    // and the escape after it, and the units are written without a test of room each.
    static std::u16string &escapedScratch() {
        thread_local std::u16string scratch;
        return scratch;
    }
    // A run between escapes, at `at`, which is moved past it; false when it is not UTF-8.
    static bool appendRun(char16_t *&at, QByteArrayView plain, bool wide) {
        if (!wide) {
            for (qsizetype i = 0; i < plain.size(); ++i) at[i] = char16_t(uchar(plain[i]));
            at += plain.size();
            return true;
        }
        if (!plain.isValidUtf8()) return false;
        // Marks at the run's start are kept, as everywhere in these texts.
        at = text::decodeUtf8(at, plain);
        return true;
    }
    // ASCII other than a quote, a backslash or a control byte from the cursor on, written to `at`
    // sixteen bytes at a time while it lasts; both moved past it. Each block is written whole, so
    // sixteen units of room past what it takes must be there. True when it stopped on a quote or
    // a backslash; the rest of a short text, and any other byte, is the run's to read.
    bool copyAscii(char16_t *&at) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (m_end - m_p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
            // As signed bytes, beyond ASCII and below a space are both below 0x20.
            __m128i stop = _mm_cmplt_epi8(v, space);
            stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
            if (const int mask = _mm_movemask_epi8(stop)) {
                const int k = __builtin_ctz(unsigned(mask));
                m_p += k;
                at += k;
                return *m_p == '"' || *m_p == '\\';
            }
            m_p += 16;
            at += 16;
        }
#else
        (void)at;
#endif
        return false;
    }
    // A string value with its escapes; an escaped lone surrogate is left to the general reader.
    // It is cut from slab when given.
    bool string(QString &out, text::TextSlab *slab = nullptr) {
        if (m_p >= m_end || *m_p != '"') return false;
        ++m_p;
        QByteArrayView plain;
        bool wide = false;
        if (!run(m_p, plain, wide)) return false;
        const uchar c = uchar(*m_p++);
        if (c == '"') {
            if (!wide) {
                out = slab ? slab->fromLatin1(plain) : QString::fromLatin1(plain);
                return true;
            }
            m_plainAscii = false;
            return utf8Text(plain, out, slab);
        }
        if (c != '\\') return false;  // a control byte
        return escaped(plain, wide, out, slab);
    }
    // The rest of a string value from its first escape (the cursor past its backslash), after
    // the run before it. Out of line, so that the texts without one stay the short path.
    [[gnu::noinline]] bool escaped(QByteArrayView plain, bool wide, QString &out, text::TextSlab *slab) {
        m_plainAscii = false;
        std::u16string *const text = &escapedScratch();
        // Room for the rest of the text at once: no byte of it makes more than one unit (an
        // escape makes one or two of its two to twelve), and copyAscii writes up to sixteen past
        // where it stops.
        const size_t needed = size_t(plain.size()) + size_t(m_end - m_p) + 16;
        if (text->size() < needed) text->resize(std::max(needed, text->size() * 2));
        char16_t *at = text->data();  // the end of what is built in it
        for (;;) {
            if (!appendRun(at, plain, wide)) return false;
            if (m_p[-1] == '"') {
                const QStringView made(text->data(), at - text->data());
                out = slab ? slab->fromUtf16(made) : made.toString();
                if (text->capacity() > 64 * 1024) std::u16string().swap(*text);
                return true;
            }
            if (m_p >= m_end) return false;
            switch (*m_p++) {
            case '"': *at++ = u'"'; break;
            case '\\': *at++ = u'\\'; break;
            case '/': *at++ = u'/'; break;
            case 'b': *at++ = u'\b'; break;
            case 'f': *at++ = u'\f'; break;
            case 'n': *at++ = u'\n'; break;
            case 'r': *at++ = u'\r'; break;
            case 't': *at++ = u'\t'; break;
            case 'u': {
                char16_t unit;
                if (!escapedUnit(unit)) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    char16_t low;
                    if (!literal("\\u") || !escapedUnit(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    *at++ = unit;
                    *at++ = low;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return false;
                } else {
                    *at++ = unit;
                }
                break;
            }
            default: return false;
            }
            // ASCII is written as it is scanned; the run reads on from where that stopped short
            // of a quote or a backslash.
            plain = {};
            wide = false;
            if (!copyAscii(at) && !run(m_p, plain, wide)) return false;
            const uchar c = uchar(*m_p++);
            if (c != '"' && c != '\\') return false;  // a control byte
        }
    }
    // An integer as JSON writes one, small enough for any reader; a fraction or an exponent is
    // left to the general reader.
    bool integer(qint64 &out) {
        const char *from = m_p;
        const bool negative = m_p < m_end && *m_p == '-';
        if (negative) ++m_p;
        if (m_p >= m_end || *m_p < '0' || *m_p > '9') return false;
        if (*m_p == '0' && m_end - m_p > 1 && m_p[1] >= '0' && m_p[1] <= '9') return false;
        qint64 v = 0;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') {
            if (m_p - from >= 18) return false;
            v = v * 10 + (*m_p++ - '0');
        }
        if (m_p < m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E')) return false;
        out = negative ? -v : v;
        return true;
    }
    bool null() { return literal("null"); }
    // A string or null, as the strict readers take one.
    bool optionalString(std::optional<QString> &out, text::TextSlab *slab = nullptr) {
        if (null()) {
            out.reset();
            return true;
        }
        QString text;
        if (!string(text, slab)) return false;
        out = std::move(text);
        return true;
    }
    // A member nobody reads: a string, an integer, true, false or null.
    bool skipPlain() {
        if (m_p >= m_end) return false;
        if (*m_p == '"') {
            QString ignored;
            return string(ignored);
        }
        qint64 ignored;
        return literal("null") || literal("true") || literal("false") || integer(ignored);
    }
    // Into the choices the last event left, each emptied: a new one is made only past them (its
    // making, a zeroing of its whole size, was a tenth of reading an event of a few characters).
    bool choices(std::vector<AIChunkDTO::Choice> &out) {
        size_t count = 0;
        if (!take('[')) return false;
        if (take(']')) {
            out.clear();
            return true;
        }
        for (;;) {
            AIChunkDTO::Choice *next;
            if (count < out.size()) {
                next = &out[count];
                next->index.reset();
                next->role.reset();
                next->content.reset();
                next->hasDelta = false;
                next->finishReason.reset();
            } else {
                next = &out.emplace_back();
            }
            ++count;
            // Read in place: on a failure the caller drops the whole record.
            if (!this->choice(*next)) return false;
            if (take(']')) {
                out.resize(count);
                return true;
            }
            if (!take(',')) return false;
        }
    }
    bool choice(AIChunkDTO::Choice &out) {
        bool index = false, delta = false, finish = false;
        return object([&](QByteArrayView key) {
            if (is(key, "index")) {
                if (std::exchange(index, true)) return false;
                if (null()) return true;
                qint64 v;
                if (!integer(v)) return false;
                out.index = v;
                return true;
            }
            if (is(key, "delta")) {
                if (std::exchange(delta, true)) return false;
                out.hasDelta = true;
                return this->delta(out);
            }
            if (is(key, "finish_reason")) {
                if (std::exchange(finish, true)) return false;
                return optionalString(out.finishReason);
            }
            return skipPlain();
        });
    }
    bool delta(AIChunkDTO::Choice &out) {
        bool role = false, content = false;
        return object([&](QByteArrayView key) {
            if (is(key, "role")) return !std::exchange(role, true) && optionalString(out.role);
            if (is(key, "content")) return !std::exchange(content, true) && optionalString(out.content, m_slab);
            return skipPlain();
        });
    }
};

}  // namespace

bool AIChunkDTO::readCommon(QByteArrayView utf8, AIChunkDTO &out, bool *plainAscii, text::TextSlab *slab) {
    CommonChunkReader reader(utf8, slab);
    const bool ok = reader.read(out);
    if (plainAscii) *plainAscii = ok && reader.plainAscii();
    return ok;
}

std::optional<AIChunkDTO> AIChunkDTO::readCommon(QByteArrayView utf8) {
    AIChunkDTO chunk;
    if (!readCommon(utf8, chunk)) return std::nullopt;
    return chunk;
}

}  // namespace pellix::includedai
