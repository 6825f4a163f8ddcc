/*
 * Cuts a reply into text, formulas and, while it streams, a last display formula that is still
 * open. MathSegmenter::segments walks the text from left to right in grapheme clusters and asks
 * Clusters where the next closing delimiter is. Fenced blocks and closed code spans are stepped
 * over whole, so dollars in them open no formula. Whatever isn't recognised stays in a buffer that
 * is written out before the next formula, which keeps the source in order. Single dollars may also
 * be prices, so they must pass closingDollar and plausibleInline.
 */
#include "markdown/mathsegmenter.h"

#include "markdown/fencerule.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace pellix::markdown {

namespace {

// Both values lie above U+10FFFF, the last code point, so they can't equal a real character: a
// dollar sign with a combining mark reads as multi and is no delimiter.
constexpr char32_t crlf = 0x110000;   // the one cluster of a carriage return and a line feed
constexpr char32_t multi = 0x110001;  // any other cluster of more than one scalar

// Names are compared whole and with case, and all are ASCII, which segments relies on when it adds
// a name's length to a cluster position.
const std::set<QString> &environments() {
    static const std::set<QString> names = {
        QStringLiteral("equation"), QStringLiteral("equation*"), QStringLiteral("align"), QStringLiteral("align*"), QStringLiteral("gather"), QStringLiteral("gather*"),
        QStringLiteral("multline"), QStringLiteral("multline*"), QStringLiteral("eqnarray"), QStringLiteral("eqnarray*"), QStringLiteral("displaymath"),
        QStringLiteral("flalign"), QStringLiteral("flalign*"), QStringLiteral("alignat"), QStringLiteral("alignat*")};
    return names;
}

// The ASCII hyphen is left out, so 5-10 has no operator and stays text in plausibleInline, while
// the minus sign U+2212 counts.
constexpr std::u32string_view operatorChars = U"=<>+*/|()[]!',;\u2212\u2264\u2265\u00B1\u00D7\u00F7\u221E\u03C0\u221A";

// The text as grapheme clusters, with look-up tables built in one backward pass so that every
// search for a closing delimiter is a single look-up: a reply full of unclosed "\(", "$$" or
// backticks costs one pass, not one pass per delimiter.
class Clusters {
public:
    // Keeps a reference to s, so the string must outlive the object. Positions taken and returned
    // by the methods are cluster indices, not code units; start converts them.
    explicit Clusters(const QString &s) : m_s(s) {
        // Below U+0300 and without a carriage return every code unit is a cluster of its own:
        // then the text itself is the table of clusters.
        m_simple = !s.contains(u'\r');
        for (qsizetype i = 0; m_simple && i < s.size(); ++i) m_simple = s[i].unicode() < 0x300;
        if (m_simple) {
            m = s.size();
        } else {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
            m_start.push_back(0);
            for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) m_start.push_back(b);
            // The text's length is the extra last entry: cluster i spans m_start[i] to m_start[i +
            // 1], and mid can take m as its end.
            if (m_start.back() != s.size()) m_start.push_back(s.size());
            m = qsizetype(m_start.size()) - 1;
            m_code.resize(m);
            m_first.resize(m);
            for (qsizetype i = 0; i < m; ++i) {
                const qsizetype a = m_start[i], len = m_start[i + 1] - a;
                char32_t c = s[a].unicode();
                qsizetype units = 1;
                if (QChar::isHighSurrogate(c) && len >= 2 && s[a + 1].isLowSurrogate()) {
                    c = QChar::surrogateToUcs4(s[a].unicode(), s[a + 1].unicode());
                    units = 2;
                }
                m_first[i] = c;
                m_code[i] = len == units ? c : (len == 2 && c == u'\r' && s[a + 1] == u'\n') ? crlf : multi;
            }
        }
        build();
    }

    qsizetype size() const { return m; }
    // Returns 0 outside the text, so callers can look one cluster ahead or behind without a check;
    // isWhitespace, isLetter and isNumber have no such guard and need i in range.
    char32_t code(qsizetype i) const { return i >= 0 && i < m ? at(i) : 0; }
    bool is(qsizetype i, char32_t c) const { return code(i) == c; }
    bool isLineBreak(qsizetype i) const { return is(i, u'\n') || is(i, crlf); }
    bool isWhitespace(qsizetype i) const { return code(i) == crlf || u_isUWhiteSpace(UChar32(first(i))); }
    bool isLetter(qsizetype i) const { return u_hasBinaryProperty(UChar32(first(i)), UCHAR_ALPHABETIC); }
    bool isNumber(qsizetype i) const { return u_getNumericValue(UChar32(first(i))) != U_NO_NUMERIC_VALUE; }
    bool isAsciiAlnum(qsizetype i) const {
        const char32_t c = code(i) == crlf ? U'\n' : code(i);
        return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    }
    bool matches(qsizetype i, std::u16string_view ascii) const {
        if (i + qsizetype(ascii.size()) > m) return false;
        for (size_t k = 0; k < ascii.size(); ++k)
            if (at(i + k) != ascii[k]) return false;
        return true;
    }

    QString mid(qsizetype a, qsizetype b) const { return m_s.sliced(start(a), start(b) - start(a)); }
    QStringView view(qsizetype a, qsizetype b) const {
        return QStringView(m_s).sliced(start(a), start(b) - start(a));
    }
    QString trimmed(qsizetype a, qsizetype b) const {
        while (a < b && isWhitespace(a)) ++a;
        while (b > a && isWhitespace(b - 1)) --b;
        return mid(a, b);
    }
    // The first position at or after i where the pair starts; m when there is none. Each table
    // is built on its first use, in one backward pass.
    qsizetype nextCloseParen(qsizetype i) const {
        return next(m_nextParen, i, [this](qsizetype k) { return at(k) == u'\\' && code(k + 1) == u')'; });
    }
    qsizetype nextCloseBracket(qsizetype i) const {
        return next(m_nextBracket, i, [this](qsizetype k) { return at(k) == u'\\' && code(k + 1) == u']'; });
    }
    qsizetype nextDollars(qsizetype i) const {
        return next(m_nextDD, i, [this](qsizetype k) { return at(k) == u'$' && code(k + 1) == u'$'; });
    }
    // A pair right after a backslash doesn't count here, though it does in nextDollars; segments
    // needs both to decide whether an open display is still waiting.
    qsizetype nextUnescapedDollars(qsizetype i) const {
        return next(m_nextUDD, i, [this](qsizetype k) {
            return at(k) == u'$' && code(k + 1) == u'$' && !(k > 0 && at(k - 1) == u'\\');
        });
    }
    qsizetype nextDoubleLineFeed(qsizetype i) const {
        return next(m_nextLFLF, i, [this](qsizetype k) { return at(k) == u'\n' && code(k + 1) == u'\n'; });
    }
    qsizetype nextLineBreak(qsizetype i) const {
        return next(m_nextLB, i, [this](qsizetype k) { return at(k) == u'\n' || at(k) == crlf; });
    }
    bool blank(qsizetype a, qsizetype b) const {
        return next(m_nextNonWs, a, [this](qsizetype k) { return !isWhitespace(k); }) >= b;
    }

    // The start of the first maximal backtick run of exactly len at or after i; m when none.
    qsizetype nextBacktickRun(qsizetype i, qsizetype len) const {
        const auto it = m_runs.find(len);
        if (it == m_runs.end()) return m;
        const auto pos = std::lower_bound(it->second.begin(), it->second.end(), i);
        return pos == it->second.end() ? m : *pos;
    }

    // The start of the first "\end{name}" at or after i; m when none.
    qsizetype nextEnd(const QString &name, qsizetype i) const {
        if (!m_endsIndexed) indexEnds();
        const auto it = m_ends.find(name);
        if (it == m_ends.end()) return m;
        const auto pos = std::lower_bound(it->second.begin(), it->second.end(), i);
        return pos == it->second.end() ? m : *pos;
    }

    // The name of "\begin{name}" or "\end{name}" read from i (just after "{"): at most 24
    // characters up to "}"; with the position after the "}".
    std::optional<std::pair<QString, qsizetype>> braceName(qsizetype i) const {
        for (qsizetype j = i; j < m && j <= i + 24; ++j)
            if (is(j, u'}')) return std::pair{mid(i, j), j + 1};
        return std::nullopt;
    }

private:
    char32_t at(qsizetype i) const { return m_simple ? char32_t(m_s[i].unicode()) : m_code[i]; }
    char32_t first(qsizetype i) const { return m_simple ? char32_t(m_s[i].unicode()) : m_first[i]; }
    qsizetype start(qsizetype i) const { return m_simple ? i : m_start[i]; }

    // An empty table means not yet built, which is unambiguous because i < m makes m at least 1
    // here. Walking backwards, each slot takes its own position on a match, else the value of the
    // slot after it: for a\)b\) the nextCloseParen table is 1, 1, 4, 4, 4, 6, where 6 is m, for
    // none.
    template <class Pred>
    qsizetype next(std::vector<int> &table, qsizetype i, Pred here) const {
        if (i >= m) return m;
        if (table.empty()) {
            table.resize(m);
            int after = int(m);
            for (qsizetype k = m - 1; k >= 0; --k) table[k] = after = here(k) ? int(k) : after;
        }
        return table[i];
    }

    void build() {
        for (qsizetype i = 0; i < m;) {
            if (at(i) != u'`') {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < m && at(j) == u'`') ++j;
            // A run is stored under its full length, so a single backtick can't pair with half of
            // a double one. Starts are added in rising order, which the binary search in
            // nextBacktickRun needs.
            m_runs[j - i].push_back(i);
            i = j;
        }
    }
    void indexEnds() const {
        m_endsIndexed = true;
        for (qsizetype i = 0; i + 5 < m; ++i) {
            if (!matches(i, u"\\end{")) continue;
            if (const auto name = braceName(i + 5)) m_ends[name->first].push_back(i);
        }
    }

    const QString &m_s;
    bool m_simple = false;
    qsizetype m = 0;
    std::vector<qsizetype> m_start;
    std::vector<char32_t> m_code, m_first;
    // Filled in by const methods without a lock, so one object must stay on one thread; segments
    // and isInlineFormula each build their own.
    mutable std::vector<int> m_nextParen, m_nextBracket, m_nextDD, m_nextUDD, m_nextLFLF, m_nextLB, m_nextNonWs;
    std::unordered_map<qsizetype, std::vector<qsizetype>> m_runs;
    mutable bool m_endsIndexed = false;
    mutable std::map<QString, std::vector<qsizetype>> m_ends;
};

bool plausibleInline(const Clusters &c, qsizetype a, qsizetype b) {
    while (a < b && c.isWhitespace(a)) ++a;
    while (b > a && c.isWhitespace(b - 1)) --b;
    if (a == b || b - a > MathSegmenter::maxInlineLength) return false;
    bool hasOperator = false;
    qsizetype longestLetters = 0, letters = 0;
    bool allLetters = true;
    for (qsizetype i = a; i < b; ++i) {
        const char32_t ch = c.code(i);
        if (ch == u'\\' || ch == u'^' || ch == u'_' || ch == u'{' || ch == u'}') return true;
        if (operatorChars.find(ch) != std::u32string_view::npos) hasOperator = true;
        if (c.isLetter(i)) {
            longestLetters = std::max(longestLetters, ++letters);
        } else {
            letters = 0;
            allLetters = false;
        }
    }
    if (hasOperator) {
        if (longestLetters > 2) return false;
        // Content starting like a number is held to single letters: 2=ab fails, while 2=b and a=bc
        // pass.
        const bool numeric = c.isNumber(a) || c.is(a, u'.') || c.is(a, u'-');
        return !(numeric && longestLetters > 1);
    }
    // With no operator only one or two letters pass, so a lone amount such as 5 or 12 stays text.
    return b - a < 3 && allLetters;
}

// The closing dollar of a single dollar at i, or -1.
qsizetype closingDollar(const Clusters &c, qsizetype i) {
    const qsizetype m = c.size();
    if (i + 1 >= m || c.isWhitespace(i + 1) || c.is(i + 1, u'$')) return -1;
    if (i > 0 && c.isAsciiAlnum(i - 1)) return -1;
    for (qsizetype j = i + 1; j < m && j <= i + 1 + MathSegmenter::maxInlineLength;) {
        if (c.isLineBreak(j) || c.is(j, u'`')) return -1;
        if (c.is(j, u'\\')) {
            // Steps over the escaped cluster, so \$ doesn't close the formula.
            j += 2;
            continue;
        }
        if (c.is(j, u'$')) {
            // The first unescaped dollar decides, and no later one is tried: "$5 and $10" fails on
            // the space before the second dollar, "$5-$10" on the digit after it.
            if (c.isWhitespace(j - 1)) return -1;
            if (j + 1 < m && c.isNumber(j + 1)) return -1;
            return j;
        }
        ++j;
    }
    return -1;
}

// The end (after its line break) of a fenced block opening at line start i, or -1.
qsizetype fencedBlockEnd(const Clusters &c, qsizetype i) {
    qsizetype lineEnd = c.nextLineBreak(i);
    const auto open = fence::openingFence(c.view(i, lineEnd));
    if (!open) return -1;
    const qsizetype m = c.size();
    for (qsizetype line = lineEnd + 1; line < m; line = lineEnd + 1) {
        lineEnd = c.nextLineBreak(line);
        if (fence::closesFence(c.view(line, lineEnd), *open)) return std::min(lineEnd + 1, m);
    }
    // An unclosed fence runs to the end of the text, so nothing after it is read as a formula, as
    // when a code block is still streaming.
    return m;
}

}  // namespace

// Judges content given without its delimiters by closingDollar's rules for whitespace at the edges
// and a digit right after, then by plausibleInline. Empty content must leave first, since
// isWhitespace(0) would read past the end.
bool MathSegmenter::isInlineFormula(const QString &content, QStringView following) {
    if (content.isEmpty()) return false;
    const Clusters c(content);
    const qsizetype m = c.size();
    if (m > maxInlineLength || c.isWhitespace(0) || c.isWhitespace(m - 1)) return false;
    if (!following.isEmpty()) {
        char32_t next = following[0].unicode();
        if (QChar::isHighSurrogate(next) && following.size() > 1) next = QChar::surrogateToUcs4(following[0], following[1]);
        if (u_getNumericValue(UChar32(next)) != U_NO_NUMERIC_VALUE) return false;
    }
    return plausibleInline(c, 0, m);
}

std::vector<MathSegment> MathSegmenter::segments(const QString &text, bool streaming) {
    if (text.isEmpty()) return {};
    if (!text.contains(u'$') && !text.contains(u'\\')) return {MathSegment::ofText(text)};

    const Clusters c(text);
    const qsizetype m = c.size();
    std::vector<MathSegment> out;
    qsizetype bufferStart = 0;  // the buffer is always the text from here to the position
    auto flush = [&](qsizetype upTo) {
        if (upTo > bufferStart) out.push_back(MathSegment::ofText(c.mid(bufferStart, upTo)));
    };
    auto formula = [&](MathSegment::Kind kind, qsizetype at, qsizetype contentFrom, qsizetype contentTo, qsizetype end) {
        flush(at);
        out.push_back({kind, c.trimmed(contentFrom, contentTo), c.mid(at, end)});
        bufferStart = end;
    };
    // Ends the scan: all from the opener on becomes one open display formula, so callers return
    // its result at once.
    auto pending = [&](qsizetype at, qsizetype from) {
        flush(at);
        out.push_back(MathSegment::ofPendingDisplay(c.mid(from, m)));
        return out;
    };

    bool atLineStart = true;
    qsizetype i = 0;
    while (i < m) {
        if (atLineStart) {
            // A fence counts only at a line start. atLineStart stays true after the block, so a
            // second fence directly below it is seen too; the block's text stays in the buffer.
            if (const qsizetype end = fencedBlockEnd(c, i); end >= 0) {
                i = end;
                continue;
            }
        }
        atLineStart = false;
        const char32_t ch = c.code(i);
        if (ch == u'`') {
            qsizetype k = i;
            while (k < m && c.is(k, u'`')) ++k;
            const qsizetype partner = c.nextBacktickRun(k, k - i);
            // Without a partner of equal length only the backticks are passed, and what follows
            // may still hold formulas.
            i = partner < m ? partner + (k - i) : k;
        } else if (ch == u'\\') {
            if (i + 1 >= m) break;
            const char32_t d = c.code(i + 1);
            if (d == u'(' || d == u'[') {
                const bool display = d == u'[';
                const qsizetype close = display ? c.nextCloseBracket(i + 2) : c.nextCloseParen(i + 2);
                if (close < m) {
                    const qsizetype from = i + 2;
                    // A formula in these brackets can't span two line feeds in a row. With \(a,
                    // two line feeds, then b\) at the start of the text, from is 2, the line feeds
                    // are at 3 and 4 and close is 6, so 3 + 1 < 6 rejects it. When no such pair
                    // follows, the look-up gives m, which passes.
                    const bool ok = close - from <= (display ? maxDisplayLength : maxInlineLength)
                        && !c.blank(from, close) && c.nextDoubleLineFeed(from) + 1 >= close;
                    if (ok) {
                        formula(display ? MathSegment::Kind::Display : MathSegment::Kind::Inline, i, from, close, close + 2);
                        i = close + 2;
                        continue;
                    }
                } else if (display && streaming) {
                    return pending(i, i + 2);
                }
                // A rejected or unclosed opener is passed alone, so its contents are scanned in
                // their own right; an unclosed \( stays text even while streaming.
                i += 2;
            } else if (d == u'b' && c.matches(i, u"\\begin{")) {
                const auto name = c.braceName(i + 7);
                if (name && environments().contains(name->first)) {
                    const qsizetype end = c.nextEnd(name->first, name->second);
                    if (end < m) {
                        // Adds \end{, the name and }: for align 5 + 5 + 1 = 11 clusters.
                        const qsizetype after = end + 5 + name->first.size() + 1;
                        if (after - i <= maxDisplayLength) {
                            // The environment's \begin and \end belong to the content here, so
                            // they also count towards maxDisplayLength above.
                            formula(MathSegment::Kind::Display, i, i, after, after);
                            i = after;
                            continue;
                        }
                    } else if (streaming) {
                        return pending(i, i);
                    }
                }
                i += 2;
            } else {
                // Any other escape is passed as a pair, so \$ opens no formula and in \\( the
                // second backslash doesn't make an opener.
                i += 2;
            }
        } else if (ch == u'$' && c.is(i + 1, u'$')) {
            const qsizetype close = c.nextUnescapedDollars(i + 2);
            if (close < m) {
                if (close - (i + 2) <= maxDisplayLength && !c.blank(i + 2, close)) {
                    formula(MathSegment::Kind::Display, i, i + 2, close, close + 2);
                    i = close + 2;
                    continue;
                }
            } else if (streaming && c.nextDollars(i + 2) >= m) {
                return pending(i, i + 2);
            }
            i += 2;
        } else if (ch == u'$') {
            const qsizetype close = closingDollar(c, i);
            // When the pair fails, only the opening dollar is passed, so the second one may still
            // open a formula of its own.
            if (close >= 0 && plausibleInline(c, i + 1, close)) {
                formula(MathSegment::Kind::Inline, i, i + 1, close, close + 1);
                i = close + 1;
                continue;
            }
            ++i;
        } else {
            atLineStart = c.isLineBreak(i);
            ++i;
        }
    }
    // Writes out the text left after the last formula, or all of it when there was none.
    flush(m);
    return out;
}

}  // namespace pellix::markdown
