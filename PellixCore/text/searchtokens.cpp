/*
 * Turns text into folded words and packs how often each one occurs into a compact blob that can be
 * searched in place. The header's forEachSearchToken lower-cases pure ASCII runs itself and sends
 * the others through fold and then splitDecomposed, which pass data on in the caller's Scratch.
 * termStatistics counts the resulting words, and TermStatistics reads the blob by pointer, so the
 * bytes must outlive it. Writer and reader both depend on words sorted by unsigned byte value,
 * since the lookup is a binary search.
 */
#include "text/searchtokens.h"

#include <QTextBoundaryFinder>
#include <QtEndian>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

namespace pellix::text {

namespace searchtokens {

qsizetype length(std::u16string_view token) {
    for (char16_t c : token)
        if (c >= 0x300) {
            // Graphemes are counted because one character can take several units: a lone letter
            // outside the basic plane has two, yet counts as one and so misses the two-character
            // minimum in forEachSearchToken.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, reinterpret_cast<const QChar *>(token.data()),
                                       qsizetype(token.size()));
            qsizetype count = 0;
            while (finder.toNextBoundary() != -1) ++count;
            return count;
        }
    return qsizetype(token.size());
}

bool fold(const char16_t *run, size_t length, Scratch &s) {
    UErrorCode status = U_ZERO_ERROR;
    // Full folding can lengthen text ("ß" becomes "ss"), but to no more than three units per unit,
    // so this call needs no retry.
    s.folded.resize(length * 3 + 8);
    int32_t n = u_strFoldCase(reinterpret_cast<UChar *>(s.folded.data()), int32_t(s.folded.size()),
                              reinterpret_cast<const UChar *>(run), int32_t(length), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return false;
    // Looked up once, on first use; a failure is kept as null, and later calls then return false
    // as well.
    static const UNormalizer2 *nfd = [] {
        UErrorCode st = U_ZERO_ERROR;
        const UNormalizer2 *n = unorm2_getNFDInstance(&st);
        return U_SUCCESS(st) ? n : nullptr;
    }();
    if (!nfd) return false;
    s.decomposed.resize(size_t(n) * 4 + 8);
    int32_t m = unorm2_normalize(nfd, reinterpret_cast<const UChar *>(s.folded.data()), n,
                                 reinterpret_cast<UChar *>(s.decomposed.data()), int32_t(s.decomposed.size()), &status);
    // On overflow ICU returns the length it needed, so the second attempt gets exactly m units.
    // That leaves no room for a terminator, which ICU reports as a warning that U_FAILURE lets
    // pass.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        s.decomposed.resize(size_t(m));
        m = unorm2_normalize(nfd, reinterpret_cast<const UChar *>(s.folded.data()), n,
                             reinterpret_cast<UChar *>(s.decomposed.data()), m, &status);
    }
    if (U_FAILURE(status)) return false;
    // splitDecomposed takes the string's size as the length of the text, so the spare room has to
    // go.
    s.decomposed.resize(size_t(m));
    return true;
}

// A word still open when the text ends stays in s.current, so the caller must emit once more.
// Separators in a row call emit with s.current empty; the header's Sink passes nothing on for
// those.
void splitDecomposed(Scratch &s, void (*emit)(Scratch &, void *), void *context) {
    const char16_t *d = s.decomposed.data();
    const int32_t m = int32_t(s.decomposed.size());
    for (int32_t k = 0; k < m;) {
        UChar32 cp;
        const int32_t at = k;
        U16_NEXT(d, k, m, cp);
        const int8_t type = u_charType(cp);
        if (type == U_NON_SPACING_MARK) continue;  // a diacritic: gone, the word goes on
        // Spacing and enclosing marks stay in the word. An unpaired surrogate falls in none of
        // these categories and so ends it.
        if (U_MASK(type) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            s.current.append(d + at, size_t(k - at));
        else
            emit(s, context);
    }
}

}  // namespace searchtokens

namespace {

// The constructor accepts a blob only with this byte, so a changed layout needs a new value or
// stored blobs would be misread.
constexpr char statisticsVersion = 1;
constexpr size_t headBytes = 1 + 4 + 4;
// forEachWord in the header steps by a literal 8, which has to change together with this.
constexpr size_t entryBytes = 4 + 4;

// The entries start at offset 9, so these addresses are mostly unaligned; Qt's endian functions
// allow that.
void putU32(char *at, quint32 v) { qToLittleEndian(v, at); }
quint32 getU32(const char *at) { return qFromLittleEndian<quint32>(at); }

}  // namespace

QByteArray termStatistics(const QString &text) {
    std::map<std::string, quint32> counts;  // ordered by bytes, as the reader's search needs
    quint32 words = 0;
    std::string utf8;
    forEachSearchToken(text, [&](QStringView token) {
        ++words;
        utf8.clear();
        const QByteArray bytes = token.toUtf8();
        utf8.assign(bytes.constData(), size_t(bytes.size()));
        ++counts[utf8];
    });
    // Summed first so that the blob is allocated once at its exact size: "bb aa bb" takes 9 + 2 *
    // 8 + 4 = 29 bytes.
    size_t area = 0;
    for (const auto &[word, n] : counts) area += word.size();
    QByteArray blob(qsizetype(headBytes + counts.size() * entryBytes + area), Qt::Uninitialized);
    char *p = blob.data();
    p[0] = statisticsVersion;
    putU32(p + 1, words);
    putU32(p + 5, quint32(counts.size()));
    char *entry = p + headBytes;
    char *words_ = entry + counts.size() * entryBytes;
    quint32 end = 0;
    // An entry stores where its word ends, and the word starts where the previous one ended: "aa"
    // gets end 2 and count 1, "bb" end 4 and count 2.
    for (const auto &[word, n] : counts) {
        std::memcpy(words_ + end, word.data(), word.size());
        end += quint32(word.size());
        putU32(entry, end);
        putU32(entry + 4, n);
        entry += entryBytes;
    }
    return blob;
}

TermStatistics::TermStatistics(QByteArrayView blob) {
    if (size_t(blob.size()) < headBytes || blob[0] != statisticsVersion) return;
    const char *p = blob.data();
    const quint32 distinct = getU32(p + 5);
    const size_t rest = size_t(blob.size()) - headBytes;
    // Dividing avoids a product that a huge stored count could overflow. Until this check passes
    // the members keep their zeros, so count and forEachWord find nothing.
    if (distinct > rest / entryBytes) return;
    const size_t areaBytes = rest - size_t(distinct) * entryBytes;
    m_entries = p + headBytes;
    m_area = m_entries + size_t(distinct) * entryBytes;
    m_distinct = distinct;
    m_areaBytes = quint32(areaBytes);
    m_words = getU32(p + 1);
    m_valid = true;
}

namespace {

// Byte order, as std::string_view compares (unsigned), inline: the words are a few bytes long,
// where a call to memcmp costs more than the comparison.
int compareBytes(const char *a, size_t an, const char *b, size_t bn) {
    const size_t n = std::min(an, bn);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    // A word that is a prefix of the other sorts first, as in the map that ordered the blob.
    return an < bn ? -1 : an > bn ? 1 : 0;
}

}  // namespace

// Binary search over the entries. Looking for "bb" among "aa" and "bb" probes mid = 1, takes begin
// 2 from entry 0 and end 4 from entry 1, and matches.
quint32 TermStatistics::count(std::string_view word) const {
    quint32 lo = 0, hi = m_distinct;
    while (lo < hi) {
        const quint32 mid = lo + (hi - lo) / 2;
        const quint32 begin = mid ? getU32(m_entries + size_t(mid - 1) * entryBytes) : 0;
        const quint32 end = getU32(m_entries + size_t(mid) * entryBytes);
        // A damaged blob reads as lacking the word, never outside itself.
        if (begin > end || end > m_areaBytes) return 0;
        const int order = compareBytes(m_area + begin, end - begin, word.data(), word.size());
        if (order == 0) return getU32(m_entries + size_t(mid) * entryBytes + 4);
        if (order < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

// Entries are written in the order of words, so unsorted input would give a blob that count cannot
// search.
QByteArray TermStatistics::only(const std::vector<std::string> &words) const {
    if (!m_valid) return {};
    quint32 few[16];
    // Up to 16 words use the stack array; the vector allocates only beyond that.
    std::vector<quint32> many(words.size() > std::size(few) ? words.size() : 0);
    quint32 *found = many.empty() ? few : many.data();
    size_t distinct = 0, area = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        found[i] = count(words[i]);
        if (found[i]) ++distinct, area += words[i].size();
    }
    QByteArray blob(qsizetype(headBytes + distinct * entryBytes + area), Qt::Uninitialized);
    char *p = blob.data();
    p[0] = statisticsVersion;
    putU32(p + 1, m_words);
    putU32(p + 5, quint32(distinct));
    char *entry = p + headBytes;
    char *bytes = entry + distinct * entryBytes;
    quint32 end = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!found[i]) continue;
        std::memcpy(bytes + end, words[i].data(), words[i].size());
        end += quint32(words[i].size());
        putU32(entry, end);
        putU32(entry + 4, found[i]);
        entry += entryBytes;
    }
    return blob;
}

}  // namespace pellix::text
