#include "backup/toplevelscanner.h"

#include "backup/backuperrors.h"
#include "text/json.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pellix::backup {

namespace {

// The first quote or backslash from p, or end; sixteen bytes at a time where SSE2 is there.
const char *findQuoteOrBackslash(const char *p, const char *end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (hits) return p + __builtin_ctz(unsigned(hits));
    }
#endif
    while (p < end && *p != '"' && *p != '\\') ++p;
    return p;
}

// The first quote or bracket from p, or end: what moves the depth outside strings.
const char *findStructural(const char *p, const char *end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i openSquare = _mm_set1_epi8('[');
    const __m128i closeSquare = _mm_set1_epi8(']');
    // "{" and "}" differ from "[" and "]" by 0x20: fold them with an OR.
    const __m128i fold = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i folded = _mm_andnot_si128(fold, v);
        const __m128i any = _mm_or_si128(_mm_cmpeq_epi8(v, quote),
                                         _mm_or_si128(_mm_cmpeq_epi8(folded, openSquare), _mm_cmpeq_epi8(folded, closeSquare)));
        const int hits = _mm_movemask_epi8(any);
        if (hits) return p + __builtin_ctz(unsigned(hits));
    }
#endif
    while (p < end && *p != '"' && *p != '[' && *p != ']' && *p != '{' && *p != '}') ++p;
    return p;
}

bool isWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool endsScalar(char c) { return isWhitespace(c) || c == ',' || c == ']' || c == '}'; }

// Where a container value stands after a run of bytes: inside a string or not, the next byte
// escaped, and the bracket depth outside strings.
struct ContainerState {
    bool inString = false;
    bool escaped = false;
    qint64 depth = 0;
    bool done = false;
};

#ifdef __SSE2__
// The end of the container from p, sixty-four bytes at a time while that many are there:
// each block becomes masks of quotes, backslashes and brackets; escapes and the strings they
// leave are found with carries (as simdjson's first stage does), and only a block whose closing
// brackets could bring the depth to zero is walked bracket by bracket. Returns where it stopped.
const char *scanContainerBlocks(const char *p, const char *end, ContainerState &s) {
    constexpr uint64_t oddBits = 0xAAAAAAAAAAAAAAAAull;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i openSquare = _mm_set1_epi8('[');
    const __m128i closeSquare = _mm_set1_epi8(']');
    const __m128i fold = _mm_set1_epi8(0x20);
    uint64_t nextEscaped = s.escaped ? 1 : 0;
    uint64_t inStringCarry = s.inString ? ~0ull : 0;
    for (; end - p >= 64; p += 64) {
        uint64_t quotes = 0, backslashes = 0, opens = 0, closes = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
            const __m128i folded = _mm_andnot_si128(fold, v);  // "{" and "}" fold onto "[" and "]"
            const int shift = 16 * i;
            quotes |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))) << shift;
            backslashes |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)))) << shift;
            opens |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, openSquare)))) << shift;
            closes |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, closeSquare)))) << shift;
        }
        uint64_t escapedBytes = nextEscaped;
        nextEscaped = 0;
        if (backslashes) {
            // A run of backslashes escapes the byte after it when the run is odd.
            const uint64_t potential = backslashes & ~escapedBytes;
            const uint64_t codes = (((potential << 1) | oddBits) - potential) ^ oddBits;
            escapedBytes = codes ^ (backslashes | escapedBytes);
            nextEscaped = (codes & backslashes) >> 63;
        }
        uint64_t inside = quotes & ~escapedBytes;  // each real quote flips the string state
        inside ^= inside << 1;
        inside ^= inside << 2;
        inside ^= inside << 4;
        inside ^= inside << 8;
        inside ^= inside << 16;
        inside ^= inside << 32;
        inside ^= inStringCarry;
        inStringCarry = uint64_t(int64_t(inside) >> 63);
        opens &= ~inside;
        closes &= ~inside;
        const qint64 closing = __builtin_popcountll(closes);
        if (closing < s.depth) {
            s.depth += __builtin_popcountll(opens) - closing;
            continue;
        }
        for (uint64_t brackets = opens | closes; brackets; brackets &= brackets - 1) {
            const int at = __builtin_ctzll(brackets);
            if (opens >> at & 1) {
                ++s.depth;
            } else if (--s.depth == 0) {
                s.done = true;
                return p + at + 1;
            }
        }
    }
    s.inString = inStringCarry != 0;
    s.escaped = s.inString && nextEscaped;
    return p;
}
#endif

// The rest of a container from p, byte by byte between the quotes and brackets.
const char *scanContainerTail(const char *p, const char *end, ContainerState &s) {
    while (p < end) {
        if (s.inString) {
            if (s.escaped) {
                s.escaped = false;
                ++p;
                continue;
            }
            // Inside a string only a quote or a backslash matters.
            p = findQuoteOrBackslash(p, end);
            if (p == end) break;
            if (*p++ == '\\') {
                s.escaped = true;
                continue;
            }
            s.inString = false;
            if (s.depth == 0) {  // a string value ends at its closing quote
                s.done = true;
                break;
            }
            continue;
        }
        p = findStructural(p, end);
        if (p == end) break;
        const char c = *p++;
        if (c == '"') {
            s.inString = true;
        } else if (c == '[' || c == '{') {
            ++s.depth;
        } else if (--s.depth == 0) {  // "]" or "}"
            s.done = true;
            break;
        }
    }
    return p;
}

// A string or container value from p; the blocks serve containers (a string at depth zero
// ends at a quote, which they do not look for).
const char *scanValue(const char *p, const char *end, ContainerState &s) {
#ifdef __SSE2__
    if (s.depth > 0 || (!s.inString && *p != '"')) {
        p = scanContainerBlocks(p, end, s);
        if (s.done) return p;
    }
#endif
    return scanContainerTail(p, end, s);
}
}  // namespace

TopLevelJSONScanner::TopLevelJSONScanner(std::shared_ptr<ByteSource> source, qint64 maxRecordBytes,
                                         bool allowRootArray, ElementLimit elementLimit, Wanted wanted)
    : m_source(std::move(source)), m_maxRecordBytes(maxRecordBytes), m_elementLimit(std::move(elementLimit)),
      m_wanted(std::move(wanted)), m_allowRootArray(allowRootArray) {}

bool TopLevelJSONScanner::refill() {
    if (m_eof) return false;
    m_chunk = {};  // what is still needed was copied out: the source may reuse its buffer
    m_pos = 0;
    const QByteArrayView next = m_source->readView(chunkBytes);
    if (next.isEmpty()) {
        m_eof = true;
        return false;
    }
    m_chunk = next;
    return true;
}

bool TopLevelJSONScanner::atByte() {
    while (m_pos >= m_chunk.size())
        if (!refill()) return false;
    return true;
}

bool TopLevelJSONScanner::skipWhitespace() {
    for (;;) {
        if (!atByte()) return false;
        const char c = m_chunk.data()[m_pos];
        // A byte-order mark before the root is dropped, byte by byte.
        const bool bom = !m_started && (uchar(c) == 0xEF || uchar(c) == 0xBB || uchar(c) == 0xBF);
        if (!isWhitespace(c) && !bom) return true;
        ++m_pos;
    }
}

void TopLevelJSONScanner::expect(char byte, const char *description) {
    if (!skipWhitespace()) throw BackupError::truncated();
    if (m_chunk.data()[m_pos] != byte)
        throw BackupError::malformed(QStringLiteral("expected ") + QLatin1String(description));
    ++m_pos;
}

QByteArray TopLevelJSONScanner::readValue(bool wanted, qint64 limit, bool inPlace,
                                          const std::function<void(QByteArrayView)> *consumer) {
    if (!skipWhitespace()) throw BackupError::truncated();
    const char first = m_chunk.data()[m_pos];
    if (first == ',' || first == ':' || first == ']' || first == '}')
        throw BackupError::malformed(QStringLiteral("an unexpected character"));
    const bool scalar = first != '"' && first != '[' && first != '{';

    QByteArray value;
    qint64 length = 0;
    ContainerState state;
    bool spanned = false;
    while (!state.done) {
        if (m_pos >= m_chunk.size()) {
            if (!refill()) {
                if (scalar) break;
                throw BackupError::truncated();
            }
            spanned = true;
        }
        const char *data = m_chunk.data();
        const char *p = data + m_pos;
        const char *const end = data + m_chunk.size();
        const char *const start = p;
        if (scalar) {
            while (p < end && !endsScalar(*p)) ++p;
            state.done = p < end;
        } else {
            p = scanValue(p, end, state);
        }
        const qint64 portion = p - start;
        if (wanted) {
            if (length + portion > limit) throw BackupError::tooLarge();
            length += portion;
            if (consumer) (*consumer)(QByteArrayView(start, portion));
            else if (state.done && !spanned && inPlace) value = QByteArray::fromRawData(start, portion);
            else if (value.isEmpty()) value = QByteArray(start, portion);  // one exact allocation
            else value.append(start, portion);
        }
        m_pos = p - data;
    }
    if (wanted && length == 0) throw BackupError::malformed(QStringLiteral("an empty value"));
    return value;
}

QString TopLevelJSONScanner::readMemberName() {
    const QByteArray raw = readValue(true, m_maxRecordBytes, true);
    if (raw.startsWith('"')) {
        text::JsonReadLimits limits;
        limits.maxBytes = std::size_t(raw.size());
        const auto parsed = text::readJson(std::string_view(raw.constData(), std::size_t(raw.size())), nullptr, limits);
        if (parsed && parsed->is_string()) return QString::fromStdString(parsed->get<std::string>());
    }
    throw BackupError::malformed(QStringLiteral("a member name is not a string"));
}

void TopLevelJSONScanner::openArray(const QString &key) {
    m_openArrayKey = key;
    m_openArrayWanted = !m_wanted || m_wanted(key);
    m_openArrayLimit = m_elementLimit ? m_elementLimit(key) : m_maxRecordBytes;
}

std::optional<TopLevelJSONScanner::Event> TopLevelJSONScanner::next() {
    if (m_finished) return std::nullopt;
    if (!m_started) {
        if (!skipWhitespace()) throw BackupError::notABackup();
        const char c = m_chunk.data()[m_pos];
        if (c == '{') {
            ++m_pos;
            m_started = true;
        } else if (c == '[' && m_allowRootArray) {
            ++m_pos;
            m_started = true;
            m_rootIsArray = true;
            openArray(QString());
            return Event{Event::Kind::arrayStart, QString(), {}};
        } else {
            throw BackupError::notABackup();
        }
    }
    if (m_openArrayKey) {
        for (;;) {
            if (!skipWhitespace()) throw BackupError::truncated();
            if (m_chunk.data()[m_pos] == ',') {
                ++m_pos;
                if (!skipWhitespace()) throw BackupError::truncated();
            }
            if (m_chunk.data()[m_pos] == ']') {
                ++m_pos;
                Event end{Event::Kind::arrayEnd, *m_openArrayKey, {}};
                m_openArrayKey.reset();
                if (m_rootIsArray) m_finished = true;
                return end;
            }
            QByteArray raw = readValue(m_openArrayWanted, m_openArrayLimit, true);
            if (m_openArrayWanted) return Event{Event::Kind::element, *m_openArrayKey, std::move(raw)};
        }
    }
    for (;;) {
        if (!skipWhitespace()) throw BackupError::truncated();
        char c = m_chunk.data()[m_pos];
        if (c == ',') {
            ++m_pos;
            if (!skipWhitespace()) throw BackupError::truncated();
            c = m_chunk.data()[m_pos];
        }
        if (c == '}') {
            ++m_pos;
            m_finished = true;
            return std::nullopt;
        }
        if (c != '"') throw BackupError::malformed(QStringLiteral("expected a member name"));
        QString name = readMemberName();
        expect(':', "a colon");
        if (!skipWhitespace()) throw BackupError::truncated();
        if (m_chunk.data()[m_pos] == '[') {
            ++m_pos;
            openArray(name);
            return Event{Event::Kind::arrayStart, std::move(name), {}};
        }
        const bool wanted = !m_wanted || m_wanted(name);
        const bool streamed = m_streamConsumer && name == m_streamKey;
        QByteArray raw = readValue(wanted, m_maxRecordBytes, false, streamed ? &m_streamConsumer : nullptr);
        if (wanted) return Event{Event::Kind::member, std::move(name), std::move(raw)};
    }
}

}  // namespace pellix::backup
