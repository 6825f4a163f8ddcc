// The stable-prefix scan of a streaming reply. A split is taken only at the start of a line that
// follows a blank line, is not indented and cannot continue a list, and only when each reader of
// the text is between blocks there:
// cmark-gfm (no top-level code fence open), the math segmenter (no fence, code span, display
// formula or environment open) and the widget segmenter (no widget block open). Each reader
// is followed with its own rule; where the scan cannot tell how cmark-gfm will read a line,
// it keeps every reading open and splits only when all of them agree.
#include "markdown/markdownblockparser.h"

#include "markdown/fencerule.h"
#include "markdown/mathsegmenter.h"
#include "markdown/safesplitmemo.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>

namespace pellix::markdown {

namespace {

using fence::Fence;

constexpr qsizetype maxDisplayBytes = 8000;  // more bytes may still be few enough characters
constexpr size_t maxReadings = 8;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool startsWithFolded(QByteArrayView t, qsizetype i, std::string_view what) {
    if (i + qsizetype(what.size()) > t.size()) return false;
    for (size_t k = 0; k < what.size(); ++k)
        if (lower(t[i + k]) != what[k]) return false;
    return true;
}

bool isEnvironment(QByteArrayView name) {
    static constexpr std::array<std::string_view, 15> names = {"equation", "equation*", "align", "align*",
        "gather", "gather*", "multline", "multline*", "eqnarray", "eqnarray*", "displaymath", "flalign",
        "flalign*", "alignat", "alignat*"};
    return std::find(names.begin(), names.end(), std::string_view(name.data(), size_t(name.size()))) != names.end();
}

// Blocks that outlive a blank line, or definitions that reach back into earlier text: no split at all.
bool forbidsEverySplit(QByteArrayView t) {
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = uchar(t[i]);
        if (c == '\r') return true;
        // the other line ends of the widget segmenter: NEL, LINE and PARAGRAPH SEPARATOR
        if (c == 0xC2 && i + 1 < n && uchar(t[i + 1]) == 0x85) return true;
        if (c == 0xE2 && i + 2 < n && uchar(t[i + 1]) == 0x80 && (uchar(t[i + 2]) == 0xA8 || uchar(t[i + 2]) == 0xA9))
            return true;
        if (c == '<') {
            for (std::string_view opener : {"<!", "<?", "<pre", "<script", "<style", "<textarea"})
                if (startsWithFolded(t, i, opener)) return true;
        }
    }
    // A link reference definition anywhere (its label may span lines, and a quote or a list item
    // may hold it) defines links for the whole text; every definition holds "]:".
    return t.contains("]:");
}

// The character whose UTF-8 sequence starts at i, or 0 when it is cut off or malformed.
// (Decoded here: QString::fromUtf8 would drop a byte order mark.)
char32_t codePointAt(QByteArrayView t, qsizetype i) {
    const uchar lead = uchar(t[i]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + extra >= t.size()) return 0;
    char32_t u = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const uchar c = uchar(t[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        u = (u << 6) | (c & 0x3F);
    }
    return u;
}

// A character that a stretch cut off at it could lose at its start or end but the whole text
// keeps there: white space that trimming takes, a byte order mark that cmark-gfm skips at the
// start of a document, and the placeholder characters removed before parsing (what they leave
// may be trimmed or read as indentation).
bool trimmedAwayAt(QByteArrayView t, qsizetype i) {
    const uchar c = uchar(t[i]);
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    const char32_t u = codePointAt(t, i);
    return QChar::isSpace(u) || u == 0xFEFF || u == 0xE000 || u == 0xE001;
}

// Whether a line, perhaps still growing, is or may become a list item's first line.
bool mayStartListItem(QByteArrayView line) {
    qsizetype i = 0;
    if (i < line.size() && (line[i] == '-' || line[i] == '+' || line[i] == '*')) {
        ++i;
    } else {
        while (i < line.size() && i < 10 && line[i] >= '0' && line[i] <= '9') ++i;
        if (i == 0) return false;
        if (i == line.size()) return true;
        if (i > 9 || (line[i] != '.' && line[i] != ')')) return false;
        ++i;
    }
    return i == line.size() || line[i] == ' ' || line[i] == '\t';
}

// Whether a line, perhaps still growing, begins a list item or a table row at the left margin
// whatever follows: a marker, one space and a character that no thematic break holds, or a pipe
// and a character that trimming keeps. Only a line at the margin can end an item before it.
bool opensItemOrRow(QByteArrayView line) {
    if (line.size() < 2) return false;
    if (line[0] == '|') return line[1] != ' ' || (line.size() > 2 && line[2] != ' ' && line[2] != '\t');
    qsizetype i = 0;
    if (line[0] == '-' || line[0] == '+' || line[0] == '*') {
        i = 1;
    } else {
        while (i < line.size() && i < 10 && line[i] >= '0' && line[i] <= '9') ++i;
        if (i == 0 || i > 9 || i == line.size() || (line[i] != '.' && line[i] != ')')) return false;
        ++i;
    }
    if (i + 1 >= line.size() || line[i] != ' ') return false;
    const char c = line[i + 1];
    return c != ' ' && c != '\t' && c != '-' && c != '*' && c != '_';
}

// Whether a line, perhaps still growing, goes on a paragraph before it for certain and can make
// nothing of it, in a quote ("> " and a letter) or at the top level (a letter): no block opens
// with a letter, and no underline or table delimiter row holds one.
bool continuesParagraph(QByteArrayView line) {
    const qsizetype i = line.startsWith("> ") ? 2 : 0;
    if (i >= line.size()) return false;
    const char c = line[i];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isWordCharAt(QByteArrayView t, qsizetype i) {
    const uchar c = uchar(t[i]);
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const char32_t u = codePointAt(t, i);
    if (u == 0x200C || u == 0x200D) return true;
    return QChar::isLetterOrNumber(u) || QChar::isMark(u) || QChar::category(u) == QChar::Punctuation_Connector;
}

// "<widget" followed by a word boundary, without regard to case, in [from, to).
qsizetype findWidgetTag(QByteArrayView t, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i + 7 <= to; ++i) {
        if (t[i] != '<' || !startsWithFolded(t, i, "<widget")) continue;
        if (i + 7 == t.size() || !isWordCharAt(t, i + 7)) return i;
    }
    return -1;
}

qsizetype findFolded(QByteArrayView t, qsizetype from, qsizetype to, std::string_view what) {
    for (qsizetype i = from; i + qsizetype(what.size()) <= to; ++i)
        if (startsWithFolded(t, i, what)) return i;
    return -1;
}

}  // namespace

class SafeSplitScan {
public:
    explicit SafeSplitScan(QByteArrayView t) : t(t) {}

    // Reads the lines from lineStart on. The state before the last line without a line feed
    // (or at the end) is kept in resumeState, from where a longer text can go on.
    std::optional<qsizetype> run(qsizetype lineStart, std::optional<SafeSplitScan> &resumeState, qsizetype &resumeAt) {
        qsizetype ls = lineStart;
        for (; ls < t.size() && !poisoned;) {
            qsizetype le = t.indexOf('\n', ls);
            if (le < 0) {
                le = t.size();
                resumeState = *this;
                resumeAt = ls;
            }
            if (base + ls > 0 && splitAllowed() && startsTopLevelBlock(ls, le)) {
                result = ls;
                listMayBeOpen = false;  // whatever the line is, it ends any list before it
                inner.reset();
                paragraphLine.reset();
            } else if (base + ls > 0 && innerSplitAllowed()) {
                const QByteArrayView text = t.sliced(ls, le - ls);
                if (opensItemOrRow(text)) inner = ls;
                // a backslash at the line end before would make a hard break of the line feed
                else if (!mathLineContinues && continuesParagraph(text)) paragraphLine = ls;
            }
            line(ls, le);
            ls = le + 1;
        }
        if (!resumeState) {
            resumeState = *this;
            resumeAt = std::min(ls, t.size());
        }
        return result;
    }

    void rebase(QByteArrayView text) { t = text; }
    // The bytes now start by bytes later in the text, at a split: an earlier split is replaced by it.
    void shift(qsizetype by) {
        base += by;
        displayFrom -= by;
        if (result) *result = std::max<qsizetype>(0, *result - by);
        if (inner && (*inner -= by) <= 0) inner.reset();
        if (paragraphLine && (*paragraphLine -= by) <= 0) paragraphLine.reset();
    }
    qsizetype textOffset() const { return base; }
    // The last line start after the split at which an item or row begins and every reader but
    // cmark-gfm's list or table is between blocks, in the whole text.
    std::optional<qsizetype> innerSplit() const { return inner ? std::optional(base + *inner) : std::nullopt; }
    // The last line start after the split that goes on the paragraph before it, with every reader
    // between inlines and blocks there but cmark-gfm's paragraph, in the whole text.
    std::optional<qsizetype> paragraphLineSplit() const {
        return paragraphLine ? std::optional(base + *paragraphLine) : std::nullopt;
    }

private:
    // --- the three readers' states ---
    // cmark-gfm: the readings of the top-level fence state that the text allows
    bool closedReading = true;
    std::vector<Fence> openReadings;
    bool htmlRun = false;  // the lines since the last blank line began with "<": an HTML block may hold them
    // math segmenter
    std::optional<Fence> mathFence;
    qsizetype spanRun = 0;
    qsizetype singleDollars = 0;
    bool doubleDollar = false;
    qsizetype displayFrom = 0;
    qsizetype brackets = 0;
    bool parenOpen = false;
    bool mathLineContinues = false;
    QByteArray environment;  // an unclosed "\begin{name}", or empty
    QByteArray environmentEnd;
    // widget segmenter
    std::optional<Fence> widgetFence;
    bool fencedTagLast = false;  // a "<widget" in a fence, and no ">" after it
    enum class Widget { Outside, Tag, Body } widget = Widget::Outside;

    bool prevBlank = true;
    // The last line that is not blank ends in a space or a tab: the prefix, trimmed before it is
    // parsed, would lose them (an indented code block keeps them otherwise).
    bool trailingSpace = false;
    bool poisoned = false;
    std::optional<qsizetype> result;
    std::optional<qsizetype> inner;
    std::optional<qsizetype> paragraphLine;
    QByteArrayView t;
    qsizetype base = 0;  // the offset of t in the whole text
    // A line since the last certain end of every list began with a list marker: a later item
    // or a loose item's next paragraph may still belong to that list.
    bool listMayBeOpen = false;

    bool cmarkClosed() const { return closedReading && openReadings.empty(); }
    void addReading(Fence f) {
        if (std::find(openReadings.begin(), openReadings.end(), f) == openReadings.end()) openReadings.push_back(f);
        if (openReadings.size() > maxReadings) poisoned = true;
    }
    bool displayOpen() const { return doubleDollar || brackets > 0 || !environment.isEmpty(); }
    bool formulaOpen() const { return displayOpen() || parenOpen; }
    bool mathNeutral() const { return !mathFence && spanRun == 0 && !formulaOpen(); }

    bool splitAllowed() const {
        // an open fence of the widget segmenter's would hide tags of the tail from it
        return prevBlank && cmarkClosed() && mathNeutral() && singleDollars % 2 == 0 && widget == Widget::Outside
            && !widgetFence && !fencedTagLast && !trailingSpace;
    }

    // Every reader is between blocks but cmark-gfm, which may be inside a list or a table.
    bool innerSplitAllowed() const {
        return cmarkClosed() && !htmlRun && mathNeutral() && singleDollars % 2 == 0 && widget == Widget::Outside
            && !widgetFence && !fencedTagLast && !trailingSpace;
    }

    // After a blank line, where every reader is between blocks: a line at the left margin
    // closes whatever came before, unless it is another item of a list (the blank line would
    // make that list loose). The tail is trimmed before it is parsed, so the line must not
    // begin with white space that trimming takes.
    bool startsTopLevelBlock(qsizetype ls, qsizetype le) const {
        if (ls == le || trimmedAwayAt(t, ls)) return false;
        // The widget segmenter holds back "<w" up to "<widget" at the end of a text, but shows
        // a text that is nothing else: cut off alone, the tail would show it. (From "<" on, so
        // that a split once taken stays right while the line grows.)
        if (le == t.size() && QByteArrayView("<widget").startsWith(t.sliced(ls, le - ls))) return false;
        return !(listMayBeOpen && mayStartListItem(t.sliced(ls, le - ls)));
    }

    // A new cmark document may start here (after a display formula or a widget block).
    // cmark-gfm reads the first line of a document without its leading white space (each
    // stretch of Markdown is trimmed before it is parsed).
    enum class DocStart { No, Maybe, Certain } docStart = DocStart::Certain;
    void documentMayRestart() {
        closedReading = true;
        if (docStart == DocStart::No) docStart = DocStart::Maybe;
    }
    // After a display formula or a widget block that ends mid-line, the rest of the line starts
    // a document: a fence there opens where no line starts.
    void restOfLineStartsDocument(qsizetype from, qsizetype to) {
        qsizetype k = from;
        while (k < to && (t[k] == ' ' || t[k] == '\t')) ++k;
        if (fence::openingFence(t.sliced(k, to - k))) poisoned = true;
    }

    qsizetype currentLineEnd = 0;

    void line(qsizetype ls, qsizetype le) {
        currentLineEnd = le;
        const QByteArrayView text = t.sliced(ls, le - ls);
        bool blank = true;
        for (char c : text) blank = blank && (c == ' ' || c == '\t');

        // The widget segmenter's fenced ranges; tags on their lines are examples.
        bool widgetFenceLine = false;
        if (widgetFence) {
            widgetFenceLine = true;
            if (fence::closesFence(text, *widgetFence)) widgetFence.reset();
        } else if (const auto f = fence::openingFence(text)) {
            widgetFence = f;
            widgetFenceLine = true;
        }
        // The segmenter takes for an unfinished tag only the first "<widget" after the last ">"
        // of the whole text; one in a fence there hides a tag of the tail from it.
        qsizetype fencedTag = -1;
        for (qsizetype k = ls; widgetFenceLine && (k = findWidgetTag(t, k, le)) >= 0; ++k) fencedTag = k;
        const qsizetype gt = t.sliced(ls, le - ls).lastIndexOf('>');
        if (gt >= 0 && ls + gt > fencedTag) fencedTagLast = false;
        else if (fencedTag >= 0) fencedTagLast = true;

        qsizetype p = ls;
        bool lineStart = true;
        while (p <= le && !poisoned) {
            if (widget == Widget::Body) {
                const qsizetype close = findFolded(t, p, le, "</widget>");
                if (close < 0) break;
                widget = Widget::Outside;
                p = close + 9;
                closedReading = true;
                docStart = DocStart::Certain;
                htmlRun = false;
                restOfLineStartsDocument(p, le);
                lineStart = false;
                continue;
            }
            if (widget == Widget::Tag) {
                if (widgetFenceLine) poisoned = true;  // the tag would touch a fence and not count
                const qsizetype gt = t.sliced(p, le - p).indexOf('>');
                if (gt < 0) break;
                widget = Widget::Body;
                p += gt + 1;
                continue;
            }
            const qsizetype tag = widgetFenceLine ? -1 : findWidgetTag(t, p, le);
            const qsizetype end = tag < 0 ? le : tag;
            read(p, end, lineStart, ls);
            if (tag < 0) break;
            if (!cmarkClosed() || !mathNeutral()) poisoned = true;
            widget = Widget::Tag;
            p = tag + 7;
            lineStart = false;
        }

        if (blank) {
            htmlRun = false;
            // the segmenter ends an inline formula's search at two line feeds only, not at a
            // line of white space
            if (ls == le) parenOpen = false;
        } else {
            qsizetype k = 0;
            while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '>')) ++k;
            if (mayStartListItem(text.sliced(k))) listMayBeOpen = true;
            // a fence line keeps no content, whatever follows its run
            const bool fenceLike = fence::openingFence(text) || fence::closesFence(text, {u'`', 3})
                || fence::closesFence(text, {u'~', 3});
            qsizetype last = le - 1;
            while (last > ls && (uchar(t[last]) & 0xC0) == 0x80) --last;
            trailingSpace = !fenceLike && trimmedAwayAt(t, last);
        }
        prevBlank = blank;
    }

    // The bytes [from, to) of a line as cmark-gfm and the math segmenter read them.
    void read(qsizetype from, qsizetype to, bool lineStart, qsizetype ls) {
        const QByteArrayView head = t.sliced(ls, to - ls);
        if (lineStart) cmarkLine(head);
        // a backslash that ended the previous line took its line feed: no line starts here
        const bool mathLineStart = lineStart && !mathLineContinues;
        if (lineStart) mathLineContinues = false;
        if (mathLineStart && spanRun == 0 && !formulaOpen()) {
            if (mathFence) {
                if (fence::closesFence(head, *mathFence)) mathFence.reset();
                return;
            }
            if ((mathFence = fence::openingFence(head))) return;
        } else if (lineStart && spanRun == 0 && !mathFence && fence::openingFence(head)) {
            poisoned = true;  // inside a formula that may or may not be taken
            return;
        }
        if (mathFence) return;
        mathBytes(from, to);
    }

    void cmarkLine(QByteArrayView line) {
        const DocStart start = docStart;
        if (start != DocStart::No) {
            bool blankLine = true;
            for (char c : line) blankLine = blankLine && (c == ' ' || c == '\t');
            if (blankLine) return;
            docStart = DocStart::No;
            qsizetype k = 0;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            const QByteArrayView stripped = line.sliced(k);
            if (start == DocStart::Certain) {
                line = stripped;
            } else if (const auto f = fence::openingFence(stripped); f && closedReading) {
                addReading(*f);  // if the document did restart here
            }
        }
        if (openReadings.empty()) {  // the usual case, without building a new list per line
            const qsizetype indent = fence::leadingSpaces(line);
            if (const auto f = fence::openingFence(line)) {
                openReadings.push_back(*f);
                closedReading = start != DocStart::Certain && (indent >= 2 || htmlRun || formulaOpen());
            } else if (indent <= 3 && indent < line.size() && line[indent] == '<') {
                htmlRun = true;
            }
            return;
        }
        bool closed = false;
        std::vector<Fence> open;
        auto addOpen = [&](Fence f) {
            if (std::find(open.begin(), open.end(), f) == open.end()) open.push_back(f);
        };
        for (const Fence &f : openReadings) {
            if (fence::closesFence(line, f)) closed = true;
            else addOpen(f);
        }
        if (closedReading) {
            const qsizetype indent = fence::leadingSpaces(line);
            if (const auto f = fence::openingFence(line)) {
                addOpen(*f);
                // Two or three spaces may be a list item's content, and an HTML block or a
                // formula may hold the line; otherwise it opens a fence for certain.
                if (start != DocStart::Certain && (indent >= 2 || htmlRun || formulaOpen())) closed = true;
            } else {
                closed = true;
                if (indent <= 3 && indent < line.size() && line[indent] == '<') htmlRun = true;
            }
        }
        closedReading = closed;
        openReadings = std::move(open);
        if (openReadings.size() > maxReadings) poisoned = true;
    }

    // Whether [from, to) trims to nothing, as the segmenter trims a formula.
    bool blank(qsizetype from, qsizetype to) const {
        bool ascii = true;
        for (qsizetype k = from; k < to; ++k) {
            const uchar c = uchar(t[k]);
            if (c >= 0x80) ascii = false;
            else if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f') return false;
        }
        return ascii || QString::fromUtf8(t.sliced(from, to - from)).trimmed().isEmpty();
    }

    // The end of the inline formula that the segmenter reads from the single dollar at j, or 0.
    qsizetype inlineFormulaEnd(qsizetype j, qsizetype to) const {
        if (j > 0) {
            const uchar before = uchar(t[j - 1]);
            if (before < 0x80 && std::isalnum(before)) return 0;
        }
        for (qsizetype k = j + 1; k < to; ++k) {
            const char c = t[k];
            if (c == '`') return 0;
            if (c == '\\') {
                ++k;
                continue;
            }
            if (c != '$') continue;
            const QString content = QString::fromUtf8(t.sliced(j + 1, k - j - 1));
            const QString following = QString::fromUtf8(t.sliced(k + 1, std::min<qsizetype>(4, to - k - 1)));
            return MathSegmenter::isInlineFormula(content, following) ? k + 1 : 0;
        }
        return 0;
    }

    void mathBytes(qsizetype from, qsizetype to) {
        const qsizetype lineEnd = currentLineEnd;
        for (qsizetype j = from; j < to && !poisoned;) {
            const char c = t[j];
            if (spanRun > 0) {
                if (c != '`') {
                    ++j;
                    continue;
                }
                qsizetype k = j;
                while (k < to && t[k] == '`') ++k;
                if (k - j == spanRun) spanRun = 0;
                j = k;
                continue;
            }
            if (!environment.isEmpty()) {
                const qsizetype at = t.sliced(j, to - j).indexOf(environmentEnd);
                if (at < 0) break;
                j += at + environmentEnd.size();
                if (j - displayFrom > maxDisplayBytes) poisoned = true;
                environment.clear();
                documentMayRestart();
                restOfLineStartsDocument(j, to);
                continue;
            }
            if (c == '\\' && j + 1 == to && to == lineEnd) {
                mathLineContinues = true;
                ++j;
                continue;
            }
            if (c == '\\' && j + 1 < to) {
                const char d = t[j + 1];
                if (d == '[') {
                    ++brackets;
                    documentMayRestart();
                } else if (d == ']') {
                    if (brackets > 0 && --brackets == 0) {
                        documentMayRestart();
                        restOfLineStartsDocument(j + 2, to);
                    }
                } else if (d == '(') {
                    parenOpen = true;
                } else if (d == ')') {
                    parenOpen = false;
                } else if (d == 'b' && t.sliced(j).startsWith("\\begin{")) {
                    const qsizetype nameFrom = j + 7;
                    const qsizetype close = t.sliced(nameFrom, std::min<qsizetype>(to - nameFrom, 25)).indexOf('}') + nameFrom;
                    if (close >= nameFrom && isEnvironment(t.sliced(nameFrom, close - nameFrom))) {
                        environment = t.sliced(nameFrom, close - nameFrom).toByteArray();
                        environmentEnd = "\\end{" + environment + '}';
                        displayFrom = j;
                        documentMayRestart();
                        j = close + 1;
                        continue;
                    }
                } else if (d == '`') {
                    j += 2;  // an escaped backtick opens no code span
                    continue;
                }
                j += 2;
                continue;
            }
            if (c == '$' && !(j > 0 && t[j - 1] == '\\')) {
                if (j + 1 < to && t[j + 1] == '$') {
                    if (!doubleDollar) {
                        doubleDollar = true;
                    } else {
                        // The segmenter rejects a blank formula and reads its closing pair as a
                        // new opening one; a long one it may reject too.
                        if (j - displayFrom > maxDisplayBytes) poisoned = true;
                        doubleDollar = blank(displayFrom, j);
                        if (!doubleDollar) restOfLineStartsDocument(j + 2, to);
                    }
                    displayFrom = j + 2;
                    documentMayRestart();
                    j += 2;
                } else if (const qsizetype end = inlineFormulaEnd(j, to); end > 0) {
                    singleDollars += 2;  // a formula is skipped whole, as the segmenter does
                    j = end;
                } else {
                    ++singleDollars;
                    ++j;
                }
                continue;
            }
            if (c == '`') {
                // A backtick inside a formula that may be taken would open a span only if it is not.
                if (displayOpen() || parenOpen) poisoned = true;
                qsizetype k = j;
                while (k < to && t[k] == '`') ++k;
                spanRun = k - j;
                j = k;
                continue;
            }
            ++j;
        }
    }
};

struct SafeSplitMemo {
    QByteArray bytes;        // the bytes scanned last time from the memo's offset on, to the text's end
    qsizetype chars = 0;     // the UTF-16 units of the text that bytes encode
    qsizetype resumeAt = 0;  // a line start, before which nothing is read again
    SafeSplitScan scan;      // the state there
    std::optional<qsizetype> innerSplit;  // of the whole scan, to the text's end
    std::optional<qsizetype> paragraphLineSplit;
};

QByteArray takeScannedBytes(std::shared_ptr<SafeSplitMemo> &memo) {
    if (memo.use_count() == 1) return std::move(memo->bytes);
    return memo->bytes;
}

qsizetype scannedChars(const SafeSplitMemo &memo) { return memo.chars; }
QByteArrayView scannedBytes(const SafeSplitMemo &memo) { return memo.bytes; }
std::optional<qsizetype> innerSplit(const SafeSplitMemo &memo) { return memo.innerSplit; }
std::optional<qsizetype> paragraphLineSplit(const SafeSplitMemo &memo) { return memo.paragraphLineSplit; }

qsizetype utf16Length(QByteArrayView utf8) {
    qsizetype units = 0;
    for (const char c : utf8)
        if ((uchar(c) & 0xC0) != 0x80) units += uchar(c) >= 0xF0 ? 2 : 1;
    return units;
}

std::optional<qsizetype> scanSafeSplit(QByteArray bytes, qsizetype base, qsizetype chars,
                                       const std::shared_ptr<SafeSplitMemo> &resume,
                                       std::shared_ptr<SafeSplitMemo> *memo) {
    if (memo) memo->reset();
    if (base == 0 && bytes.isEmpty()) return std::nullopt;
    const bool resumable = resume && resume->resumeAt <= bytes.size() && resume->scan.textOffset() == base;
    if (!resumable && base > 0) return std::nullopt;  // the state before base is unknown
    // The global checks again only where the new bytes could complete a pattern.
    const qsizetype recheckFrom = resumable ? std::max<qsizetype>(0, resume->resumeAt - 16) : 0;
    if (forbidsEverySplit(QByteArrayView(bytes).sliced(recheckFrom))) return std::nullopt;
    SafeSplitScan scan = resumable ? resume->scan : SafeSplitScan(bytes);
    scan.rebase(bytes);
    std::optional<SafeSplitScan> resumeState;
    qsizetype resumeAt = 0;
    const auto split = scan.run(resumable ? resume->resumeAt : 0, resumeState, resumeAt);
    if (memo) {
        // The next scan starts at the split: the memo keeps only the bytes after it.
        const qsizetype shift = split ? std::max<qsizetype>(0, *split) : 0;
        resumeState->shift(shift);
        auto next = std::make_shared<SafeSplitMemo>(SafeSplitMemo{{}, 0, resumeAt - shift, *resumeState, {}});
        if (const auto inner = scan.innerSplit(); inner && *inner > base + shift) next->innerSplit = inner;
        if (const auto line = scan.paragraphLineSplit(); line && *line > base + shift) next->paragraphLineSplit = line;
        next->chars = shift > 0 ? chars - utf16Length(QByteArrayView(bytes).first(shift)) : chars;
        next->bytes = shift > 0 ? bytes.sliced(shift) : std::move(bytes);
        next->scan.rebase(next->bytes);
        *memo = std::move(next);
    }
    if (!split) return std::nullopt;
    return base + *split;
}

std::optional<qsizetype> MarkdownBlockParser::lastSafeSplit(QByteArrayView utf8) {
    return scanSafeSplit(QByteArray::fromRawData(utf8.data(), utf8.size()), 0, 0, nullptr, nullptr);
}

}  // namespace pellix::markdown
