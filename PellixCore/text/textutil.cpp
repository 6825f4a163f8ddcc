#include "text/textutil.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <unicode/ubrk.h>

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace pellix::text {

namespace {

// The code points whose clusters need no break finder: in a text of only these every code point
// starts a cluster, but a CR before an LF and a mark after anything other than a control. Bases:
// ASCII, Latin, Greek, Cyrillic, Armenian, punctuation and symbols, CJK, kana, Hangul syllables
// (no jamo beside them to join), emoji without modifiers. Marks: the combining diacritics, those
// for symbols, the variation selectors and the skin tones, each of which joins what it follows.
// Everything else (joiners, regional indicators, jamo, prepended marks, most controls, the
// scripts with marks of their own, lone surrogates) goes to ICU's break iterator.
enum : quint8 { otherUnit = 0, baseUnit = 1, markUnit = 2 };

struct UnitTable {
    std::array<quint8, 0x10000> kind{};
    constexpr void fill(char16_t from, char16_t to, quint8 k) {
        for (unsigned u = from; u <= to; ++u) kind[u] = k;
    }
    constexpr UnitTable() {
        fill(0x0000, 0x007F, baseUnit);
        fill(0x00A0, 0x00AC, baseUnit);
        fill(0x00AE, 0x02FF, baseUnit);
        fill(0x0300, 0x036F, markUnit);
        fill(0x0370, 0x0482, baseUnit);
        fill(0x048A, 0x058F, baseUnit);
        fill(0x1E00, 0x1FFF, baseUnit);
        fill(0x2000, 0x200A, baseUnit);
        fill(0x2010, 0x2027, baseUnit);
        fill(0x2030, 0x205F, baseUnit);
        fill(0x2070, 0x20CF, baseUnit);
        fill(0x20D0, 0x20F0, markUnit);
        fill(0x2100, 0x2BFF, baseUnit);
        fill(0x3000, 0x3029, baseUnit);
        fill(0x3030, 0x3098, baseUnit);
        fill(0x309B, 0x9FFF, baseUnit);
        fill(0xAC00, 0xD7A3, baseUnit);
        fill(0xF900, 0xFAFF, baseUnit);
        fill(0xFE00, 0xFE0F, markUnit);
        fill(0xFE20, 0xFE2F, markUnit);
        fill(0xFF01, 0xFF9D, baseUnit);
        fill(0xFFA0, 0xFFEF, baseUnit);
    }
};
constexpr UnitTable unitTable;

quint8 scalarKind(char32_t c) {
    if (c >= 0x1F3FB && c <= 0x1F3FF) return markUnit;
    if ((c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F900 && c <= 0x1F9FF) ||
        (c >= 0x1FA70 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD))
        return baseUnit;
    return otherUnit;
}

// The count of a text of those code points only; -1 for any other.
qsizetype simpleGraphemeCount(const QString &s) {
    const char16_t *d = reinterpret_cast<const char16_t *>(s.constData());
    const qsizetype n = s.size();
    qsizetype count = 0;
    bool afterControl = true;  // the start of the text, or a control: a mark there is a cluster
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = d[i];
        quint8 kind;
        if (QChar::isSurrogate(u)) {
            if (!QChar::isHighSurrogate(u) || i + 1 == n || !QChar::isLowSurrogate(d[i + 1])) return -1;
            kind = scalarKind(QChar::surrogateToUcs4(u, d[++i]));
        } else {
            kind = unitTable.kind[u];
        }
        if (kind == otherUnit) return -1;
        if (kind == baseUnit) {
            if (!(u == u'\n' && i > 0 && d[i - 1] == u'\r')) ++count;
            afterControl = u < 0x20 || u == 0x7F;
        } else if (afterControl) {
            ++count;
            afterControl = false;
        }
    }
    return count;
}

// ICU's character break iterator, one per thread: opening one costs more than counting a delta.
// Qt's finder is several times slower on Thai, and its own syllable rules for Thai, the Indic
// scripts and Khmer part clusters that extended grapheme clusters keep whole.
class ClusterBreaks {
public:
    ClusterBreaks() {
        UErrorCode status = U_ZERO_ERROR;
        m_it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) m_it = nullptr;
    }
    ~ClusterBreaks() {
        if (m_it) ubrk_close(m_it);
    }
    ClusterBreaks(const ClusterBreaks &) = delete;
    ClusterBreaks &operator=(const ClusterBreaks &) = delete;

    // The iterator at the start of `s`; null when ICU has none or `s` is past its reach.
    UBreakIterator *over(const QString &s) {
        if (!m_it || s.size() > std::numeric_limits<int32_t>::max()) return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        ubrk_setText(m_it, reinterpret_cast<const UChar *>(s.constData()), int32_t(s.size()), &status);
        if (U_FAILURE(status)) return nullptr;
        ubrk_first(m_it);
        return m_it;
    }

private:
    UBreakIterator *m_it = nullptr;
};

UBreakIterator *clusterBreaks(const QString &s) {
    thread_local ClusterBreaks breaks;
    return breaks.over(s);
}

}  // namespace

qsizetype graphemeCount(const QString &s) {
    if (s.isEmpty()) return 0;
    if (const qsizetype simple = simpleGraphemeCount(s); simple >= 0) return simple;
    qsizetype count = 0;
    if (UBreakIterator *it = clusterBreaks(s)) {
        while (ubrk_next(it) != UBRK_DONE) ++count;
        return count;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString graphemePrefix(const QString &s, qsizetype n) {
    if (n <= 0) return {};
    if (n >= s.size()) return s;
    // The iterator finds boundaries as it is moved, so a few clusters of a long text read only
    // a little past them.
    if (UBreakIterator *it = clusterBreaks(s)) {
        int32_t pos = 0;
        for (qsizetype seen = 0; seen < n; ++seen) {
            pos = ubrk_next(it);
            if (pos == UBRK_DONE) return s;
        }
        return s.left(pos);
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype pos = 0;
    for (qsizetype seen = 0; seen < n; ++seen) {
        pos = finder.toNextBoundary();
        if (pos == -1) return s;
    }
    return s.left(pos);
}

qsizetype unicodeScalarCount(const QString &s) {
    qsizetype count = 0;
    const qsizetype len = s.size();
    for (qsizetype i = 0; i < len; ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < len && s.at(i + 1).isLowSurrogate()) ++i;
        ++count;
    }
    return count;
}

QByteArray utf8Prefix(const QByteArray &utf8, qsizetype maxBytes) {
    if (maxBytes <= 0) return {};
    if (utf8.size() <= maxBytes) return utf8;
    // The first excluded byte: while it continues a sequence, that sequence straddles the cut.
    qsizetype cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    return utf8.left(cut);
}

QString formatFixed(double value, int decimals) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // to_chars, not printf: QCoreApplication sets the C library's locale from the environment.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::max(decimals, 0));
    if (ec != std::errc()) return QString::number(value, 'f', std::max(decimals, 0));
    return QString::fromLatin1(buf, end - buf);
}

QString formatShortest(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    QString out = QString::fromLatin1(buf, end - buf);
    if (!out.contains(u'.') && !out.contains(u'e')) out += QStringLiteral(".0");
    return out;
}

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedBlanks(const QString &s) {
    qsizetype from = 0, to = s.size();
    while (from < to && isBlank(s[from])) ++from;
    while (to > from && isBlank(s[to - 1])) --to;
    return s.mid(from, to - from);
}

QString capitalisedWords(const QString &s) {
    QString out = s.toLower();
    bool start = true;
    for (auto &c : out) {
        if (c.isSpace()) {
            start = true;
        } else if (start) {
            c = c.toUpper();
            start = false;
        }
    }
    return out;
}

namespace {

// Qt's system generator takes its bytes from the processor's own generator first, slow enough
// on virtual machines to cost more than the rest of making an entity: the bytes come from the
// kernel's generator, a block at a time per thread. A forked child draws a block of its own,
// so it never repeats an identifier its parent hands out.
std::atomic<unsigned> forks{0};

struct RandomBlock {
    std::array<quint32, 256> words{};
    size_t next = 256;
    unsigned fork = 0;
};

}  // namespace

QString makeUUIDString() {
    static const bool watched = [] {
        pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)watched;
    thread_local RandomBlock block;
    const unsigned fork = forks.load(std::memory_order_relaxed);
    if (block.next + 4 > block.words.size() || block.fork != fork) {
        auto *bytes = reinterpret_cast<char *>(block.words.data());
        size_t have = 0;
        while (have < sizeof block.words) {
            const ssize_t got = getrandom(bytes + have, sizeof block.words - have, 0);
            if (got > 0) have += size_t(got);
            else if (got < 0 && errno == EINTR) continue;
            else break;
        }
        if (have < sizeof block.words)
            QRandomGenerator::system()->fillRange(block.words.data(), qsizetype(block.words.size()));
        block.next = 0;
        block.fork = fork;
    }
    std::array<quint8, 16> b;
    std::memcpy(b.data(), &block.words[block.next], b.size());
    std::fill_n(block.words.begin() + qsizetype(block.next), 4, 0u);  // handed out once
    block.next += 4;
    b[6] = quint8((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = quint8((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    QString out(36, Qt::Uninitialized);
    QChar *o = out.data();
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *o++ = u'-';
        *o++ = QLatin1Char(hex[b[i] >> 4]);
        *o++ = QLatin1Char(hex[b[i] & 0x0F]);
    }
    return out;
}

QString withWebScheme(const QString &address) {
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")})
        if (address.startsWith(scheme, Qt::CaseInsensitive)) return QString(scheme) + address.mid(scheme.size());
    return QLatin1String("http://") + address;
}

std::optional<QString> firstBalancedBlock(QStringView text, QChar open, QChar close) {
    // Delimiters are whole grapheme clusters: a brace or quote that a combining mark joins is a
    // letter of the text, not a delimiter.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = -1;
    qsizetype depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype at = 0; at < text.size();) {
        finder.setPosition(at);
        qsizetype next = finder.toNextBoundary();
        if (next <= at) next = text.size();
        const QChar c = next - at == 1 ? text[at] : QChar();
        const qsizetype here = at;
        at = next;
        if (start < 0) {
            if (c != open || c.isNull()) continue;
            start = here;
        }
        if (inString) {
            if (escaped) escaped = false;
            else if (c == u'\\') escaped = true;
            else if (c == u'"') inString = false;
            continue;
        }
        if (c.isNull()) continue;
        if (c == u'"') inString = true;
        else if (c == open) ++depth;
        else if (c == close && --depth == 0) return text.mid(start, next - start).toString();
    }
    return std::nullopt;
}

}  // namespace pellix::text
