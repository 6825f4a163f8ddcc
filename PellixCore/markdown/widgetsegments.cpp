#include "markdown/widgetsegments.h"

#include "markdown/fencerule.h"

#include <algorithm>
#include <optional>

namespace pellix::markdown {

namespace {

const QString openingName = QStringLiteral("<widget");
const QString closingTag = QStringLiteral("</widget>");

bool isLineEnd(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// A word character on the right of "<widget", as a Unicode word boundary reads it.
bool isWordCharAt(const QString &text, qsizetype i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
    if (c == 0x200C || c == 0x200D || c == u'_') return true;
    return QChar::isLetterOrNumber(c) || QChar::isMark(c) || QChar::category(c) == QChar::Punctuation_Connector;
}

// "<" then what, without regard to ASCII case; a plain search for "<" first, since a search
// without regard to case is slow over a long reply.
bool startsFolded(const QString &text, qsizetype p, QLatin1StringView what) {
    if (p + what.size() > text.size()) return false;
    for (qsizetype k = 1; k < what.size(); ++k) {
        const char16_t c = text[p + k].unicode();
        if ((c >= u'A' && c <= u'Z' ? c + 32 : c) != char16_t(what[k].unicode())) return false;
    }
    return true;
}

bool containsTagStart(const QString &text) {
    for (qsizetype p = text.indexOf(u'<'); p >= 0; p = text.indexOf(u'<', p + 1))
        if (startsFolded(text, p, QLatin1StringView("<w"))) return true;
    return false;
}

// The first "<widget" followed by a word boundary at or after from, matched without regard to case.
qsizetype findOpeningName(const QString &text, qsizetype from) {
    for (qsizetype p = text.indexOf(u'<', from); p >= 0; p = text.indexOf(u'<', p + 1)) {
        if (!startsFolded(text, p, QLatin1StringView("<widget"))) continue;
        const qsizetype after = p + openingName.size();
        if (after == text.size() || !isWordCharAt(text, after)) return p;
    }
    return -1;
}

class FenceIndex {
public:
    explicit FenceIndex(std::vector<FencedCodeRange> ranges) : m_ranges(std::move(ranges)) {}
    // Whether [from, to) shares a code unit with a fenced block.
    bool touches(qsizetype from, qsizetype to) const {
        const auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), from,
            [](qsizetype pos, const FencedCodeRange &r) { return pos < r.location + r.length; });
        return it != m_ranges.end() && it->location < to && it->length > 0;
    }

private:
    std::vector<FencedCodeRange> m_ranges;
};

}  // namespace

std::vector<FencedCodeRange> WidgetSegments::fencedCodeRanges(const QString &text) {
    std::vector<FencedCodeRange> ranges;
    std::optional<fence::Fence> open;
    qsizetype openStart = 0;
    qsizetype lineStart = 0;
    const qsizetype n = text.size();
    while (lineStart < n) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < n && !isLineEnd(text[lineEnd].unicode())) ++lineEnd;
        qsizetype next = lineEnd;
        if (next < n) next += (text[next] == u'\r' && next + 1 < n && text[next + 1] == u'\n') ? 2 : 1;
        const QStringView line = QStringView(text).sliced(lineStart, lineEnd - lineStart);
        if (!open) {
            if ((open = fence::openingFence(line))) openStart = lineStart;
        } else if (fence::closesFence(line, *open)) {
            ranges.push_back({openStart, next - openStart});
            open.reset();
        }
        lineStart = next;
    }
    if (open) ranges.push_back({openStart, n - openStart});
    return ranges;
}

std::vector<WidgetSegment> WidgetSegments::split(const QString &text, bool streaming) {
    if (!containsTagStart(text)) return {WidgetSegment::ofText(text)};
    const FenceIndex fences(fencedCodeRanges(text));
    std::vector<WidgetSegment> out;
    qsizetype cursor = 0;
    auto addText = [&](qsizetype from, qsizetype to) {
        if (to > from) out.push_back(WidgetSegment::ofText(text.sliced(from, to - from)));
    };

    // Complete opening tags, found one after another as a global match of "<widget\b[^>]*>" would.
    for (qsizetype p = findOpeningName(text, 0); p >= 0;) {
        const qsizetype gt = text.indexOf(u'>', p + openingName.size());
        if (gt < 0) break;  // no later tag can be complete either
        const qsizetype tagEnd = gt + 1;
        if (p >= cursor && !fences.touches(p, tagEnd)) {
            const qsizetype close = text.indexOf(closingTag, tagEnd, Qt::CaseInsensitive);
            addText(cursor, p);
            if (close < 0) {
                if (streaming) out.push_back(WidgetSegment::pending());
                else out.push_back(WidgetSegment::ofWidget(text.sliced(p) + closingTag));
                return out;
            }
            cursor = close + closingTag.size();
            out.push_back(WidgetSegment::ofWidget(text.sliced(p, cursor - p)));
        }
        p = findOpeningName(text, tagEnd);
    }

    qsizetype restEnd = text.size();
    if (streaming && cursor < restEnd) {
        // An unfinished opening tag: the first "<widget" after the last ">" of the rest.
        const qsizetype lastGt = text.lastIndexOf(u'>');
        const qsizetype unfinished = findOpeningName(text, std::max(cursor, lastGt + 1));
        if (unfinished >= 0 && !fences.touches(unfinished, text.size())) {
            addText(cursor, unfinished);
            out.push_back(WidgetSegment::pending());
            return out;
        }
        // The start of a tag name being typed: "<w" up to "<widget", case as written.
        for (qsizetype len = openingName.size(); len >= 2; --len) {
            if (restEnd - cursor >= len && QStringView(text).sliced(restEnd - len) == QStringView(openingName).first(len)) {
                if (!fences.touches(restEnd - len, restEnd)) restEnd -= len;
                break;
            }
        }
    }
    addText(cursor, restEnd);
    if (out.empty()) return {WidgetSegment::ofText(text)};
    return out;
}

}  // namespace pellix::markdown
