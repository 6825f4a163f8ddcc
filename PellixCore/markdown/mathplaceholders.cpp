/*
 * Writes the marks that stand in for inline formulas and later cuts text apart at them.
 * placeholder encodes an index, and pieces decodes it through parseIndex and looks it up in the
 * formula list, so that list must be in the order the indices were given out.
 */
#include "markdown/mathplaceholders.h"

#include <limits>
#include <optional>

namespace pellix::markdown {

namespace {

// A base-10 integer with an optional sign, as a strict integer parse reads it.
std::optional<qsizetype> parseIndex(QStringView s) {
    if (s.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (s[0] == u'+' || s[0] == u'-') {
        negative = s[0] == u'-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        // Stops before value * 10 + 9 could overflow, so a long run of digits makes the
        // placeholder malformed instead of wrapping to a valid index.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

}  // namespace

const MathPlaceholders &MathPlaceholders::empty() {
    static const MathPlaceholders none;
    return none;
}

QString MathPlaceholders::placeholder(qsizetype index) {
    return QChar(open) + QString::number(index) + QChar(close);
}

std::vector<MathPlaceholders::Piece> MathPlaceholders::pieces(const QString &text, const QStringList &formulas) {
    if (formulas.isEmpty() || !text.contains(QChar(open))) return {Piece::ofText(text)};
    std::vector<Piece> out;
    QString pending;
    qsizetype i = 0;
    const qsizetype n = text.size();
    qsizetype nextClose = 0;  // the first U+E001 at or after i + 1 (or -1): found once per U+E001
    while (i < n) {
        if (text[i].unicode() != open) {
            pending += text[i++];
            continue;
        }
        // A close mark still ahead of i is kept for the next open mark, and -1 ends the searching,
        // so many unclosed marks don't rescan the text.
        if (nextClose >= 0 && nextClose <= i) nextClose = text.indexOf(QChar(close), i + 1);
        const qsizetype end = nextClose;
        const auto index = end < 0 ? std::nullopt : parseIndex(QStringView(text).sliced(i + 1, end - i - 1));
        if (!index || *index < 0 || *index >= formulas.size()) {
            // Only the open mark turns into text: in U+E000, x, U+E000, 0, U+E001 the first one
            // fails on its contents and the second still yields formula 0.
            pending += text[i++];
            continue;
        }
        if (!pending.isEmpty()) out.push_back(Piece::ofText(std::exchange(pending, {})));
        out.push_back(Piece::ofFormula(formulas[*index]));
        i = end + 1;
    }
    if (!pending.isEmpty()) out.push_back(Piece::ofText(std::move(pending)));
    return out;
}

}  // namespace pellix::markdown
