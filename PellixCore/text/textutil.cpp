#include "text/textutil.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/ubrk.h>
#include <unicode/uset.h>

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

namespace pellix::text {

namespace {

// Extended grapheme clusters counted by ICU's own rules, walked over a table of each code point's
// class made from ICU's own data: setting ICU's break iterator to a short delta costs more than
// counting it, and its walk over a text of marks or jamo takes five times the table's. The walk
// keeps the rules of ICU 72 (UAX #29, and CLDR's rule for the conjuncts of six Indic scripts),
// read here word for word; an ICU whose rules read otherwise counts with its break iterator.
constexpr char16_t icuCharacterRules[] =
    u"!!quoted_literals_only;$CR=[\\p{Grapheme_Cluster_Break=CR}];$LF=[\\p{Grapheme_Cluster_Break=LF}];"
    u"$Control=[[\\p{Grapheme_Cluster_Break=Control}]];$Extend=[[\\p{Grapheme_Cluster_Break=Extend}]];"
    u"$ZWJ=[\\p{Grapheme_Cluster_Break=ZWJ}];$Regional_Indicator=[\\p{Grapheme_Cluster_Break=Regional_Indicator}];"
    u"$Prepend=[\\p{Grapheme_Cluster_Break=Prepend}];$SpacingMark=[\\p{Grapheme_Cluster_Break=SpacingMark}];"
    u"$Virama=[\\p{Gujr}\\p{sc=Telu}\\p{sc=Mlym}\\p{sc=Orya}\\p{sc=Beng}\\p{sc=Deva}&\\p{Indic_Syllabic_Category=Virama}];"
    u"$LinkingConsonant=[\\p{Gujr}\\p{sc=Telu}\\p{sc=Mlym}\\p{sc=Orya}\\p{sc=Beng}\\p{sc=Deva}&\\p{Indic_Syllabic_Category=Consonant}];"
    u"$ExtCccZwj=[[\\p{gcb=Extend}-\\p{ccc=0}]\\p{gcb=ZWJ}];$L=[\\p{Grapheme_Cluster_Break=L}];$V=[\\p{Grapheme_Cluster_Break=V}];"
    u"$T=[\\p{Grapheme_Cluster_Break=T}];$LV=[\\p{Grapheme_Cluster_Break=LV}];$LVT=[\\p{Grapheme_Cluster_Break=LVT}];"
    u"$Extended_Pict=[:ExtPict:];!!chain;!!lookAheadHardBreak;$CR$LF;$L($L|$V|$LV|$LVT);($LV|$V)($V|$T);($LVT|$T)$T;"
    u"[^$Control$CR$LF]($Extend|$ZWJ);[^$Control$CR$LF]$SpacingMark;$Prepend[^$Control$CR$LF];"
    u"$LinkingConsonant$ExtCccZwj*$Virama$ExtCccZwj*$LinkingConsonant;$Extended_Pict$Extend*$ZWJ$Extended_Pict;"
    u"^$Prepend*$Regional_Indicator$Regional_Indicator/$Regional_Indicator;^$Prepend*$Regional_Indicator$Regional_Indicator;.;";

// A code point's class in the low four bits (Other where none of these), and its flags.
enum Gcb : quint8 { gOther, gCR, gLF, gControl, gExtend, gZWJ, gRI, gPrepend, gSpacingMark, gL, gV, gT, gLV, gLVT, gcbCount };
constexpr quint8 pictographic = 0x10, linkingConsonant = 0x20, virama = 0x40, extCccZwj = 0x80;

// Between two code points by their classes: 0 no break, 1 a break, 2 decided by what came
// before (GB11 after a ZWJ; GB12 and GB13 between regional indicators).
constexpr std::array<std::array<quint8, gcbCount>, gcbCount> gcbPairs = [] {
    std::array<std::array<quint8, gcbCount>, gcbCount> t{};
    const auto control = [](int c) { return c == gCR || c == gLF || c == gControl; };
    for (int a = 0; a < gcbCount; ++a)
        for (int b = 0; b < gcbCount; ++b) {
            quint8 r = 1;
            if (a == gCR && b == gLF) r = 0;
            else if (control(a) || control(b)) r = 1;
            else if (a == gL && (b == gL || b == gV || b == gLV || b == gLVT)) r = 0;
            else if ((a == gLV || a == gV) && (b == gV || b == gT)) r = 0;
            else if ((a == gLVT || a == gT) && b == gT) r = 0;
            else if (b == gExtend || b == gZWJ || b == gSpacingMark) r = 0;
            else if (a == gPrepend) r = 0;
            else if (a == gZWJ || (a == gRI && b == gRI)) r = 2;
            t[size_t(a)][size_t(b)] = r;
        }
    return t;
}();

// The rules as a walk from one code point to the next, what it keeps of those before: the class
// of the one before, an odd run of regional indicators, how far a pictograph's ZWJ sequence and a
// conjunct of linking consonants have come. One step: whether the code point begins a cluster,
// and what the walk keeps then.
struct GcbWalk {
    quint8 before = gControl;  // the start: a cluster begins at the first code point
    bool oddIndicators = false;
    quint8 emoji = 0;     // 1: just after a pictograph and its extenders; 2: and a ZWJ
    quint8 conjunct = 0;  // 1: just after a linking consonant and its marks; 2: and a virama
    friend bool operator<(const GcbWalk &a, const GcbWalk &b) {
        return std::tuple(a.before, a.oddIndicators, a.emoji, a.conjunct) < std::tuple(b.before, b.oddIndicators, b.emoji, b.conjunct);
    }
    bool step(quint8 v) {
        const unsigned gcb = (v & 0x0F) < gcbCount ? v & 0x0F : gOther;
        unsigned parts = gcbPairs[before][gcb];
        if (parts == 2) parts = before == gZWJ ? !(emoji == 2 && (v & pictographic)) : !oddIndicators;
        if (parts && conjunct == 2 && (v & linkingConsonant)) parts = 0;
        oddIndicators = gcb == gRI && !oddIndicators;
        emoji = (v & pictographic) ? 1 : emoji == 1 && gcb == gExtend ? 1 : emoji == 1 && gcb == gZWJ ? 2 : 0;
        conjunct = (v & linkingConsonant) ? 1 : (v & virama) ? (conjunct ? 2 : 0) : (v & extCccZwj) ? conjunct : 0;
        before = quint8(gcb);
        return parts != 0;
    }
};

// Each code point's class and flags (the BMP's in one array, the others' in blocks of 128 code
// points that blocks alike share), and the walk's steps over them: for each state the walk
// reaches and each class and flags a code point has, whether a cluster begins (the low bit) and
// the state after (the rest).
class GcbTable {
public:
    static constexpr int blockBits = 7;
    quint8 of(char32_t c) const {
        return c < 0x10000 ? m_bmp[c] : m_blocks[size_t(m_index[(c - 0x10000) >> blockBits]) << blockBits | (c & ((1u << blockBits) - 1))];
    }
    const quint8 *steps() const { return m_steps.data(); }
    // The state after a code point of no class and no flag, which the next such one keeps.
    unsigned plain() const { return m_plain; }
    // And after a pictograph, which the next one keeps.
    unsigned pictured() const { return m_pictured; }
    bool usable() const { return !m_steps.empty(); }

    // From the sets the rules above name; not usable where ICU's rules read otherwise.
    static GcbTable fromIcu() {
        GcbTable t;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        const auto *rules = dynamic_cast<const icu::RuleBasedBreakIterator *>(characters.get());
        if (U_FAILURE(status) || !rules || rules->getRules() != icu::UnicodeString(icuCharacterRules)) return t;
        std::vector<quint8> all(0x110000);
        const struct {
            const char16_t *pattern;
            quint8 bits;
        } sets[] = {
            {u"[\\p{Grapheme_Cluster_Break=CR}]", gCR},
            {u"[\\p{Grapheme_Cluster_Break=LF}]", gLF},
            {u"[\\p{Grapheme_Cluster_Break=Control}]", gControl},
            {u"[\\p{Grapheme_Cluster_Break=Extend}]", gExtend},
            {u"[\\p{Grapheme_Cluster_Break=ZWJ}]", gZWJ},
            {u"[\\p{Grapheme_Cluster_Break=Regional_Indicator}]", gRI},
            {u"[\\p{Grapheme_Cluster_Break=Prepend}]", gPrepend},
            {u"[\\p{Grapheme_Cluster_Break=SpacingMark}]", gSpacingMark},
            {u"[\\p{Grapheme_Cluster_Break=L}]", gL},
            {u"[\\p{Grapheme_Cluster_Break=V}]", gV},
            {u"[\\p{Grapheme_Cluster_Break=T}]", gT},
            {u"[\\p{Grapheme_Cluster_Break=LV}]", gLV},
            {u"[\\p{Grapheme_Cluster_Break=LVT}]", gLVT},
            {u"[:ExtPict:]", pictographic},
            {u"[\\p{Gujr}\\p{sc=Telu}\\p{sc=Mlym}\\p{sc=Orya}\\p{sc=Beng}\\p{sc=Deva}&\\p{Indic_Syllabic_Category=Consonant}]", linkingConsonant},
            {u"[\\p{Gujr}\\p{sc=Telu}\\p{sc=Mlym}\\p{sc=Orya}\\p{sc=Beng}\\p{sc=Deva}&\\p{Indic_Syllabic_Category=Virama}]", virama},
            {u"[[\\p{gcb=Extend}-\\p{ccc=0}]\\p{gcb=ZWJ}]", extCccZwj},
        };
        for (const auto &set : sets) {
            USet *codePoints = uset_openPattern(reinterpret_cast<const UChar *>(set.pattern), -1, &status);
            bool sound = U_SUCCESS(status);
            for (int32_t i = 0, n = sound ? uset_getItemCount(codePoints) : 0; sound && i < n; ++i) {
                UChar32 from = 0, to = 0;
                sound = uset_getItem(codePoints, i, &from, &to, nullptr, 0, &status) == 0 && U_SUCCESS(status) && from >= 0 && to <= 0x10FFFF;
                for (UChar32 c = from; sound && c <= to; ++c) {
                    quint8 &bits = all[size_t(c)];
                    // The classes part the code points: a second one for any reads the rules otherwise.
                    sound = set.bits > 0x0F || (bits & 0x0F) == gOther;
                    bits |= set.bits;
                }
            }
            uset_close(codePoints);
            if (!sound) return t;
        }
        constexpr size_t blockSize = size_t(1) << blockBits;
        std::map<std::string_view, quint16> seen;
        std::vector<quint16> index;
        index.reserve((all.size() - 0x10000) / blockSize);
        for (size_t at = 0x10000; at < all.size(); at += blockSize) {
            const std::string_view block(reinterpret_cast<const char *>(all.data() + at), blockSize);
            const auto [it, added] = seen.try_emplace(block, quint16(t.m_blocks.size() / blockSize));
            if (added) t.m_blocks.insert(t.m_blocks.end(), all.begin() + qsizetype(at), all.begin() + qsizetype(at + blockSize));
            index.push_back(it->second);
        }
        t.m_index = std::move(index);
        // The states the walk reaches over the classes and flags that occur, numbered from the
        // start's 0; a step a code point never takes goes back to the start.
        bool occurs[256] = {};
        for (const quint8 v : all) occurs[v] = true;
        std::map<GcbWalk, quint8> states{{GcbWalk{}, 0}};
        std::vector<GcbWalk> walks{GcbWalk{}};
        t.m_steps.resize(256);
        for (size_t at = 0; at < walks.size(); ++at) {
            for (unsigned v = 0; v < 256; ++v) {
                if (!occurs[v]) continue;
                GcbWalk next = walks[at];
                const bool parts = next.step(quint8(v));
                const auto [it, added] = states.try_emplace(next, quint8(walks.size()));
                if (added) {
                    if (walks.size() == 128) return GcbTable();  // no room in a step's seven bits
                    walks.push_back(next);
                    t.m_steps.resize(walks.size() * 256);
                }
                t.m_steps[at * 256 + v] = quint8(it->second << 1 | (parts ? 1 : 0));
            }
        }
        // Neither is the start's 0, which a code point of no class leaves.
        const auto stateOf = [&](const GcbWalk &walk) {
            const auto it = states.find(walk);
            return it == states.end() ? ~0u : unsigned(it->second);
        };
        t.m_plain = stateOf(GcbWalk{gOther});
        t.m_pictured = stateOf(GcbWalk{gOther, false, 1});
        all.resize(0x10000);
        t.m_bmp = std::move(all);
        return t;
    }

private:
    std::vector<quint8> m_bmp;
    std::vector<quint16> m_index;
    std::vector<quint8> m_blocks;
    std::vector<quint8> m_steps;  // empty: not usable
    unsigned m_plain = 0, m_pictured = 0;
};

const GcbTable *gcbTable() {
    static const GcbTable table = GcbTable::fromIcu();
    return table.usable() ? &table : nullptr;
}

qsizetype tableCount(const GcbTable &table, const char16_t *p, const char16_t *end) {
    const quint8 *steps = table.steps();
    const unsigned plain = table.plain(), pictured = table.pictured();
    qsizetype count = 0;
    unsigned state = 0;
    while (p != end) {
        char32_t c = *p++;
        if (QChar::isHighSurrogate(c) && p != end && QChar::isLowSurrogate(*p)) c = QChar::surrogateToUcs4(char16_t(c), *p++);
        const quint8 v = table.of(c);
        // Most text: a code point of no class after another, or a pictograph after another, each
        // a cluster of its own.
        if ((v == 0 && state == plain) || (v == pictographic && state == pictured)) {
            ++count;
            continue;
        }
        const quint8 step = steps[state << 8 | v];
        count += step & 1;
        state = step >> 1;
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

qsizetype icuCount(const QString &s) {
    qsizetype count = 0;
    if (UBreakIterator *it = clusterBreaks(s)) {
        while (ubrk_next(it) != UBRK_DONE) ++count;
        return count;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace

qsizetype graphemeCount(const QString &s) {
    if (s.isEmpty()) return 0;
    if (const GcbTable *table = gcbTable()) {
        const auto *units = reinterpret_cast<const char16_t *>(s.constData());
        return tableCount(*table, units, units + s.size());
    }
    return icuCount(s);
}

bool graphemeCountByTable() { return gcbTable() != nullptr; }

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
