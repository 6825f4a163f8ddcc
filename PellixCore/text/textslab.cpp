#include "text/textslab.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// PELLIX_PORTABLE_UTF8 builds the decoder without SSE2, as for a processor without it.
#if defined(__SSE2__) && !defined(PELLIX_PORTABLE_UTF8)
#define PELLIX_UTF8_SSE2 1
#include <emmintrin.h>
#endif

namespace pellix::text {

namespace {

constexpr bool continuation(unsigned b) { return (b & 0xC0) == 0x80; }

// The sequence at p, with four bytes or more from p on when nearEnd is false, written to
// out: p and out moved past it. Each byte that starts no whole sequence becomes one U+FFFD, as
// QString::fromUtf8 makes it: C0 and C1 lead only overlong forms and F5 up nothing, and the
// second byte's range after E0, ED, F0 and F4 rules out the other overlong forms, the
// surrogates and what lies past U+10FFFF. The common lengths are tested first, each with one
// branch on the lead.
template <bool nearEnd>
[[gnu::always_inline]] inline void decodeSequence(const uchar *&p, const uchar *end, char16_t *&out) {
    const unsigned b = p[0];
    if (b < 0x80) {
        *out++ = char16_t(b);
        ++p;
        return;
    }
    if (b < 0xE0) {
        if (b >= 0xC2 && (!nearEnd || end - p >= 2) && continuation(p[1])) {
            *out++ = char16_t(((b & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
            return;
        }
    } else if (b < 0xF0) {
        if (!nearEnd || end - p >= 3) {
            const unsigned c1 = p[1];
            const unsigned low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
            if (c1 >= low && c1 <= high && continuation(p[2])) {
                *out++ = char16_t(((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (p[2] & 0x3F));
                p += 3;
                return;
            }
        }
    } else if (b < 0xF5 && (!nearEnd || end - p >= 4)) {
        const unsigned c1 = p[1];
        const unsigned low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        if (c1 >= low && c1 <= high && continuation(p[2]) && continuation(p[3])) {
            const char32_t c = ((b & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            out[0] = char16_t(0xD7C0 + (c >> 10));
            out[1] = char16_t(0xDC00 | (c & 0x3FF));
            out += 2;
            p += 4;
            return;
        }
    }
    *out++ = u'\uFFFD';
    ++p;
}

bool asciiWord(const uchar *p) {
    quint32 w;
    std::memcpy(&w, p, 4);
    return !(w & 0x80808080u);
}

// ASCII at p on, a block at a time while a whole block is ASCII. A block is written whole even
// where its ASCII ends early: each byte makes at most one unit, so the room reaches past it.
#if defined(PELLIX_UTF8_SSE2)
constexpr qsizetype asciiBlock = 16;
[[gnu::always_inline]] inline void asciiBlocks(const uchar *&p, const uchar *end, char16_t *&out) {
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
        if (const unsigned high = unsigned(_mm_movemask_epi8(bytes))) {
            const int ascii = __builtin_ctz(high);
            p += ascii;
            out += ascii;
            return;
        }
        p += 16;
        out += 16;
    }
}
#else
constexpr qsizetype asciiBlock = 8;
[[gnu::always_inline]] inline void asciiBlocks(const uchar *&p, const uchar *end, char16_t *&out) {
    while (end - p >= 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080u) break;
        for (int i = 0; i < 8; ++i) out[i] = p[i];
        p += 8;
        out += 8;
    }
    while (end - p >= 4 && asciiWord(p)) {
        for (int i = 0; i < 4; ++i) out[i] = p[i];
        p += 4;
        out += 4;
    }
}
#endif

}  // namespace

char16_t *decodeUtf8(char16_t *out, QByteArrayView utf8) {
    const auto *p = reinterpret_cast<const uchar *>(utf8.data());
    const uchar *const end = p + utf8.size();
    // Runs of ASCII in blocks; sequences of other scripts one by one, with the odd ASCII byte
    // between them (a space, a comma) taken inline, until four ASCII bytes come in a row.
    for (;;) {
        asciiBlocks(p, end, out);
        while (end - p >= 4 && !(p[0] < 0x80 && end - p >= asciiBlock && asciiWord(p))) decodeSequence<false>(p, end, out);
        if (end - p < 4) break;
    }
#if defined(PELLIX_UTF8_SSE2)
    // When the last sixteen bytes are ASCII, they are written as one block over the units of
    // those already written, which are the same: each ASCII byte is the unit just before the next.
    if (p < end && end - reinterpret_cast<const uchar *>(utf8.data()) >= 16) {
        const uchar *from = end - 16;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        if (_mm_movemask_epi8(bytes) == 0) {
            char16_t *to = out - (p - from);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
            return to + 16;
        }
    }
#endif
    while (p < end) decodeSequence<true>(p, end, out);
    return out;
}

TextSlab::TextSlab(qsizetype blockUnits) : m_blockUnits(std::max<qsizetype>(blockUnits, 256)) {}

char16_t *TextSlab::room(qsizetype units, qsizetype longest) {
    if (units > longest) return nullptr;
    if (!m_block.d_ptr() || m_used + units + 1 > m_block.constAllocatedCapacity()) {
        // Once every text cut from the block has gone (the slab holds the only reference, and no
        // text can come back) it is cut from again: a stream whose deltas are read as they come
        // takes no allocation at all. The fence orders this after the last text's reads.
        if (m_block.d_ptr() && !m_block.d_ptr()->isShared()) {
            std::atomic_thread_fence(std::memory_order_acquire);
            m_used = 0;
            return m_block.data();
        }
        auto [header, data] = QTypedArrayData<char16_t>::allocate(m_blockUnits);
        if (!header) qBadAlloc();
        m_block = QString::DataPointer(header, data, 0);  // lets the full block go
        m_used = 0;
    }
    return m_block.data() + m_used;
}

QString TextSlab::cut(char16_t *from, qsizetype units) {
    from[units] = u'\0';
    m_used = (from - m_block.data()) + units + 1;
    m_block.d_ptr()->ref();
    return QString(QString::DataPointer(m_block.d_ptr(), from, units));
}

QString TextSlab::fromLatin1(QByteArrayView latin1) {
    const qsizetype n = latin1.size();
    char16_t *at = n > 0 ? room(n, m_blockUnits / 16) : nullptr;
    if (!at) return QString::fromLatin1(latin1);
    const auto *bytes = reinterpret_cast<const uchar *>(latin1.data());
    for (qsizetype i = 0; i < n; ++i) at[i] = bytes[i];
    return cut(at, n);
}

QString TextSlab::fromUtf16(QStringView text) {
    const qsizetype n = text.size();
    char16_t *at = n > 0 ? room(n, m_blockUnits / 16) : nullptr;
    if (!at) return text.toString();
    std::copy_n(text.utf16(), n, at);
    return cut(at, n);
}

QString TextSlab::fromUtf8(QByteArrayView utf8) {
    // No byte makes more than one unit: a unit pair takes four bytes.
    if (utf8.isEmpty()) return QString::fromUtf8(utf8);
    if (char16_t *at = room(utf8.size(), m_blockUnits / 16 * 3)) return cut(at, decodeUtf8(at, utf8) - at);
    QString text(utf8.size(), Qt::Uninitialized);
    auto *begin = reinterpret_cast<char16_t *>(text.data());
    text.truncate(decodeUtf8(begin, utf8) - begin);
    return text;
}

}  // namespace pellix::text
