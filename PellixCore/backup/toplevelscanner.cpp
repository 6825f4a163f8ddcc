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
}  // namespace

TopLevelJSONScanner::TopLevelJSONScanner(std::shared_ptr<ByteSource> source, qint64 maxRecordBytes,
                                         bool allowRootArray, ElementLimit elementLimit, Wanted wanted)
    : m_source(std::move(source)), m_maxRecordBytes(maxRecordBytes), m_elementLimit(std::move(elementLimit)),
      m_wanted(std::move(wanted)), m_allowRootArray(allowRootArray) {}

bool TopLevelJSONScanner::refill() {
    if (m_eof) return false;
    m_chunk = QByteArray();  // what is still needed was copied out: hold one chunk, not two
    m_pos = 0;
    QByteArray next = m_source->read(chunkBytes);
    if (next.isEmpty()) {
        m_eof = true;
        return false;
    }
    m_chunk = std::move(next);
    m_pos = 0;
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
        const char c = m_chunk.constData()[m_pos];
        // A byte-order mark before the root is dropped, byte by byte.
        const bool bom = !m_started && (uchar(c) == 0xEF || uchar(c) == 0xBB || uchar(c) == 0xBF);
        if (!isWhitespace(c) && !bom) return true;
        ++m_pos;
    }
}

void TopLevelJSONScanner::expect(char byte, const char *description) {
    if (!skipWhitespace()) throw BackupError::truncated();
    if (m_chunk.constData()[m_pos] != byte)
        throw BackupError::malformed(QStringLiteral("expected ") + QLatin1String(description));
    ++m_pos;
}

QByteArray TopLevelJSONScanner::readValue(bool wanted, qint64 limit, const std::function<void(QByteArrayView)> *consumer) {
    if (!skipWhitespace()) throw BackupError::truncated();
    const char first = m_chunk.constData()[m_pos];
    if (first == ',' || first == ':' || first == ']' || first == '}')
        throw BackupError::malformed(QStringLiteral("an unexpected character"));
    const bool scalar = first != '"' && first != '[' && first != '{';

    QByteArray value;
    qint64 length = 0;
    bool inString = false;
    bool escaped = false;
    qint64 depth = 0;
    bool done = false;
    while (!done) {
        if (m_pos >= m_chunk.size() && !refill()) {
            if (scalar) break;
            throw BackupError::truncated();
        }
        const char *data = m_chunk.constData();
        const char *p = data + m_pos;
        const char *const end = data + m_chunk.size();
        const char *const start = p;
        if (scalar) {
            while (p < end && !endsScalar(*p)) ++p;
            done = p < end;
        } else {
            while (p < end) {
                if (inString) {
                    if (escaped) {
                        escaped = false;
                        ++p;
                        continue;
                    }
                    // Inside a string only a quote or a backslash matters.
                    p = findQuoteOrBackslash(p, end);
                    if (p == end) break;
                    if (*p++ == '\\') {
                        escaped = true;
                        continue;
                    }
                    inString = false;
                    if (depth == 0) {
                        done = true;
                        break;
                    }
                    continue;
                }
                p = findStructural(p, end);
                if (p == end) break;
                const char c = *p++;
                if (c == '"') {
                    inString = true;
                } else if (c == '[' || c == '{') {
                    ++depth;
                } else if (--depth == 0) {  // "]" or "}"
                    done = true;
                    break;
                }
            }
        }
        const qint64 portion = p - start;
        if (wanted) {
            if (length + portion > limit) throw BackupError::tooLarge();
            length += portion;
            if (consumer) (*consumer)(QByteArrayView(start, portion));
            else if (value.isEmpty()) value = QByteArray(start, portion);  // one exact allocation
            else value.append(start, portion);
        }
        m_pos = p - data;
    }
    if (wanted && length == 0) throw BackupError::malformed(QStringLiteral("an empty value"));
    return value;
}

QString TopLevelJSONScanner::readMemberName() {
    const QByteArray raw = readValue(true, m_maxRecordBytes);
    if (raw.startsWith('"')) {
        text::JsonReadLimits limits;
        limits.maxBytes = std::size_t(raw.size());
        const auto parsed = text::readJson(std::string_view(raw.constData(), std::size_t(raw.size())), nullptr, limits);
        if (parsed && parsed->is_string()) return QString::fromStdString(parsed->get<std::string>());
    }
    throw BackupError::malformed(QStringLiteral("a member name is not a string"));
}

std::optional<TopLevelJSONScanner::Event> TopLevelJSONScanner::next() {
    if (m_finished) return std::nullopt;
    if (!m_started) {
        if (!skipWhitespace()) throw BackupError::notABackup();
        const char c = m_chunk.constData()[m_pos];
        if (c == '{') {
            ++m_pos;
            m_started = true;
        } else if (c == '[' && m_allowRootArray) {
            ++m_pos;
            m_started = true;
            m_rootIsArray = true;
            m_openArrayKey = QString();
            return Event{Event::Kind::arrayStart, QString(), {}};
        } else {
            throw BackupError::notABackup();
        }
    }
    if (m_openArrayKey) {
        for (;;) {
            if (!skipWhitespace()) throw BackupError::truncated();
            if (m_chunk.constData()[m_pos] == ',') {
                ++m_pos;
                if (!skipWhitespace()) throw BackupError::truncated();
            }
            if (m_chunk.constData()[m_pos] == ']') {
                ++m_pos;
                Event end{Event::Kind::arrayEnd, *m_openArrayKey, {}};
                m_openArrayKey.reset();
                if (m_rootIsArray) m_finished = true;
                return end;
            }
            const QString &key = *m_openArrayKey;
            const bool wanted = !m_wanted || m_wanted(key);
            const qint64 limit = m_elementLimit ? m_elementLimit(key) : m_maxRecordBytes;
            QByteArray raw = readValue(wanted, limit);
            if (wanted) return Event{Event::Kind::element, key, std::move(raw)};
        }
    }
    for (;;) {
        if (!skipWhitespace()) throw BackupError::truncated();
        char c = m_chunk.constData()[m_pos];
        if (c == ',') {
            ++m_pos;
            if (!skipWhitespace()) throw BackupError::truncated();
            c = m_chunk.constData()[m_pos];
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
        if (m_chunk.constData()[m_pos] == '[') {
            ++m_pos;
            m_openArrayKey = name;
            return Event{Event::Kind::arrayStart, std::move(name), {}};
        }
        const bool wanted = !m_wanted || m_wanted(name);
        const bool streamed = m_streamConsumer && name == m_streamKey;
        QByteArray raw = readValue(wanted, m_maxRecordBytes, streamed ? &m_streamConsumer : nullptr);
        if (wanted) return Event{Event::Kind::member, std::move(name), std::move(raw)};
    }
}

}  // namespace pellix::backup
