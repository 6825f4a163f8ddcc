/*
 * Collects streamed text in a buffer indexed by grapheme and hands back the sentences that are
 * complete. A feed appends, then drain repeats findCut and cutAt until no cut is certain; pieces
 * that are too short wait in m_carry and lead the next one. Positions in m_starts, the saved scan
 * and the marker counts all refer to the current buffer, so each cut has to shift or clear them. A
 * flush runs the same loop but no longer waits for the next character, then joins what is left.
 */
#include "voice/sentencesplitter.h"

#include "text/textutil.h"

#include <QSet>
#include <QTextBoundaryFinder>

namespace pellix::voice {

namespace {

const QString fence = QStringLiteral("```");
const QString mathMarker = QStringLiteral("$$");

// Held in lower case and without the final dot, the form isAbbreviationBefore looks up; inner dots
// stay, as in "e.g".
const QSet<QString> &abbreviations() {
    static const QSet<QString> set{
        QStringLiteral("mr"),  QStringLiteral("mrs"), QStringLiteral("ms"),     QStringLiteral("dr"),
        QStringLiteral("prof"), QStringLiteral("sr"), QStringLiteral("jr"),     QStringLiteral("vs"),
        QStringLiteral("etc"), QStringLiteral("e.g"), QStringLiteral("i.e"),    QStringLiteral("st"),
        QStringLiteral("no"),  QStringLiteral("fig"), QStringLiteral("approx"), QStringLiteral("inc"),
        QStringLiteral("ltd"), QStringLiteral("co"),  QStringLiteral("u.s"),    QStringLiteral("u.k")};
    return set;
}

// Joins a surrogate pair, so letters outside the basic plane are classed properly. An empty view
// gives 0, which is no letter, number or space.
char32_t firstCodePoint(QStringView g) {
    if (g.isEmpty()) return 0;
    if (g.size() > 1 && g[0].isHighSurrogate() && g[1].isLowSurrogate())
        return QChar::surrogateToUcs4(g[0], g[1]);
    return g[0].unicode();
}
bool isLetter(QStringView g) { return QChar::isLetter(firstCodePoint(g)); }
bool isNumeric(QStringView g) { return QChar::isNumber(firstCodePoint(g)); }
bool isUpper(QStringView g) { return QChar::isUpper(firstCodePoint(g)); }
bool isSpace(QStringView g) { return !g.isEmpty() && QChar::isSpace(firstCodePoint(g)); }

bool isEnder(QStringView g) {
    return g == u"." || g == u"!" || g == u"?" || g == u"\u2026" || g == u"\u3002" || g == u"\uFF01" ||
           g == u"\uFF1F";
}
// These full-width enders are normally written without a space after them, so findCut does not
// wait for the next character.
bool cutsAtOnce(QStringView g) { return g == u"\u3002" || g == u"\uFF01" || g == u"\uFF1F"; }
bool isCloser(QStringView g) { return g == u"\"" || g == u"\u201D" || g == u")" || g == u"*"; }
bool isSoftBreak(QStringView g) { return g == u"," || g == u";" || g == u":" || g == u"\u2014"; }

// Counts non-overlapping markers from left to right, as far as later text cannot change.
void countMarkers(const QString &text, const QString &marker, qsizetype &pos, qsizetype &count) {
    const qsizetype n = marker.size();
    // Stops while fewer than n units remain, so a marker split between feeds is still found: after
    // "ab``" pos rests at 2, and one more backtick completes the fence there.
    while (pos + n <= text.size()) {
        if (QStringView(text).mid(pos, n) == marker) {
            ++count;
            pos += n;
        } else {
            ++pos;
        }
    }
}

}  // namespace

SentenceSplitter::SentenceSplitter(qsizetype minLength, qsizetype maxLength)
    : m_minLength(minLength), m_maxLength(maxLength) {}

QString SentenceSplitter::grapheme(qsizetype i) const { return graphemeView(i).toString(); }

// The view points into m_buffer and is valid only until the buffer next changes. The index must be
// below the size of m_starts.
QStringView SentenceSplitter::graphemeView(qsizetype i) const {
    const qsizetype end = i + 1 < qsizetype(m_starts.size()) ? m_starts[size_t(i + 1)] : m_buffer.size();
    return QStringView(m_buffer).mid(m_starts[size_t(i)], end - m_starts[size_t(i)]);
}

void SentenceSplitter::appendToBuffer(const QString &text) {
    if (text.isEmpty()) return;
    // Only the last cluster can grow with new text: find boundaries again from its start.
    qsizetype from = m_buffer.size();
    if (!m_starts.empty()) {
        from = m_starts.back();
        m_starts.pop_back();
    }
    m_buffer += text;
    const QString tail = m_buffer.mid(from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    qsizetype p = 0;
    // The end of the tail is a boundary too, but no character starts there, so it is not stored.
    while (p >= 0 && p < tail.size()) {
        m_starts.push_back(from + p);
        p = finder.toNextBoundary();
    }
}

void SentenceSplitter::clearScanCache() {
    m_scan = {};
    m_fences = {};
    m_maths = {};
}

void SentenceSplitter::cutAt(qsizetype index, QString &piece) {
    // An index equal to the number of characters cuts off the whole buffer.
    const qsizetype offset = index < qsizetype(m_starts.size()) ? m_starts[size_t(index)] : m_buffer.size();
    piece = m_buffer.left(offset);
    m_buffer.remove(0, offset);
    m_starts.erase(m_starts.begin(), m_starts.begin() + index);
    // The remaining offsets move down by the length removed. With starts 0, 1, 2, 3 and a cut at
    // 2, the rest become 0 and 1.
    for (auto &s : m_starts) s -= offset;
    clearScanCache();
}

bool SentenceSplitter::openBlock() {
    countMarkers(m_buffer, fence, m_fences.pos, m_fences.count);
    countMarkers(m_buffer, mathMarker, m_maths.pos, m_maths.count);
    // An odd count means the last marker opened a block that has not been closed.
    return (m_fences.count % 2) != 0 || (m_maths.count % 2) != 0;
}

// Tells whether the dot at this index belongs to an abbreviation, an initial or a list number
// instead of ending a sentence. For "e.g." the walk back takes letters and dots and looks up
// "e.g"; the "J" of "J. Smith" passes as a single capital.
bool SentenceSplitter::isAbbreviationBefore(qsizetype dot) const {
    qsizetype i = dot - 1;
    while (i >= 0 && (isLetter(graphemeView(i)) || graphemeView(i) == u".")) --i;
    const qsizetype wordStart = i + 1;
    if (wordStart < dot) {
        QString word;
        for (qsizetype k = wordStart; k < dot; ++k) word += graphemeView(k);
        if (abbreviations().contains(word.toLower())) return true;
        if (dot - wordStart == 1 && isUpper(graphemeView(wordStart))) return true;
    }
    // A numbered-list marker: one to three digits alone on their line.
    qsizetype digits = 0;
    // "12." at the start of a line counts as a marker. In "It was 12." the space before the digits
    // ends the test with false, and "1234." fails on its fourth digit.
    for (qsizetype k = dot - 1; k >= 0 && graphemeView(k) != u"\n"; --k) {
        if (++digits > 3 || !isNumeric(graphemeView(k))) return false;
    }
    return digits > 0;
}

qsizetype SentenceSplitter::findCut(bool forcing) {
    const qsizetype n = qsizetype(m_starts.size());
    if (n == 0) return -1;
    // Holds even when forcing: an unclosed block stays in the buffer, and flush takes it whole.
    if (openBlock()) return -1;

    // Works on a copy; m_scan moves on only past characters whose decision is final.
    Scan s = m_scan;
    while (s.index < n) {
        // Decisions here look at most two characters ahead: with those present, they hold
        // whatever follows, and the scan can resume here on the next feed.
        if (s.index + 2 < n) m_scan = s;
        const qsizetype i = s.index;
        const qsizetype offset = m_starts[size_t(i)];
        if (QStringView(m_buffer).mid(offset, 3) == fence) {
            s.count += 3;
            s.index += 3;
            s.inCode = !s.inCode;
            continue;
        }
        if (s.inCode) {
            s.count += 1;
            s.index += 1;
            continue;
        }
        if (QStringView(m_buffer).mid(offset, 2) == mathMarker) {
            s.count += 2;
            s.index += 2;
            s.inMath = !s.inMath;
            continue;
        }
        if (s.inMath) {
            s.count += 1;
            s.index += 1;
            continue;
        }
        s.count += 1;
        s.index += 1;
        const QStringView g = graphemeView(i);
        const bool last = i == n - 1;
        if (g == u"\n") {
            // Whether a line break starts a new block depends on what follows, so a trailing one
            // waits for the next feed.
            if (last) return forcing ? i + 1 : -1;
            const QStringView after = QStringView(m_buffer).mid(m_starts[size_t(i + 1)]);
            const bool blockStart = after.startsWith(u'\n') || after.startsWith(u"- ") || after.startsWith(u"* ") ||
                                    after.startsWith(u'#') || after.startsWith(u'|') || isNumeric(graphemeView(i + 1));
            // Blank text before the break gives no cut, as there would be nothing to speak.
            if (blockStart && !QStringView(m_buffer).left(m_starts[size_t(i + 1)]).trimmed().isEmpty()) return i + 1;
        } else if (isEnder(g)) {
            if (cutsAtOnce(g)) return i + 1;
            // A dot at the end may be the middle of "3.14", so the decision waits for the next
            // character.
            if (last) return forcing ? i + 1 : -1;
            const QStringView nextChar = graphemeView(i + 1);
            const bool closer = isCloser(nextChar);
            if (isSpace(nextChar) || closer) {
                if (g == u"." && isAbbreviationBefore(i)) continue;
                // A closing quote, bracket or asterisk stays with the sentence it ends, hence the
                // cut one character later.
                return closer ? i + 2 : i + 1;
            }
        }
        if (isSoftBreak(g)) s.lastSoftBreak = i;
        if (g == u" ") s.lastSpace = i;
        // Characters in code and math add to the count but never reach this test, so a piece
        // holding a long block can grow past the maximum.
        if (s.count >= m_maxLength) {
            // Only characters outside code and math are candidates, so a block is never cut.
            if (s.lastSoftBreak >= 0) return s.lastSoftBreak + 1;
            if (s.lastSpace >= 0) return s.lastSpace + 1;
            return i + 1;
        }
    }
    return -1;
}

void SentenceSplitter::drain(bool forcing, QStringList &out) {
    for (;;) {
        const qsizetype cut = findCut(forcing);
        if (cut < 0) return;
        QString piece;
        cutAt(cut, piece);
        piece = piece.trimmed();
        if (piece.isEmpty()) continue;
        QString candidate = m_carry.isEmpty() ? piece : m_carry + u' ' + piece;
        // The UTF-16 size is never below the number of graphemes, so the cheap test comes first
        // and spares most counting. With a minimum of 12, "Hi." is carried, and after "How are
        // you?" the candidate "Hi. How are you?" goes out.
        if (forcing || (candidate.size() >= m_minLength && text::graphemeCount(candidate) >= m_minLength)) {
            out.append(candidate);
            m_carry.clear();
        } else {
            m_carry = candidate;
        }
    }
}

QStringList SentenceSplitter::feed(const QString &text) {
    appendToBuffer(text);
    QStringList out;
    drain(false, out);
    return out;
}

QStringList SentenceSplitter::flush() {
    QStringList out;
    drain(true, out);
    // What drain leaves is text without a final ender or with an open block.
    const QString rest = m_buffer.trimmed();
    QString joined = m_carry;
    if (!rest.isEmpty()) joined = joined.isEmpty() ? rest : joined + u' ' + rest;
    reset();
    if (!joined.isEmpty()) out.append(joined);
    return out;
}

void SentenceSplitter::reset() {
    m_buffer.clear();
    m_starts.clear();
    m_carry.clear();
    clearScanCache();
}

}  // namespace pellix::voice
