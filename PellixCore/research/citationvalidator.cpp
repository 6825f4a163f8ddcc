/*
 * Sorts the bracketed numbers of a text into allowed and bad ones, then reports and rewrites. All
 * matches are collected before anything is changed, because the sentences are cut from the
 * untouched input by the same offsets that later guide the replacements.
 */
#include "research/citationvalidator.h"

#include <QRegularExpression>

#include <algorithm>

namespace pellix::research {

namespace {

bool endsSentence(QChar c) { return c == u'.' || c == u'!' || c == u'?' || c == u'\n'; }

// Runs from just after the previous sentence end to the next one, which is included: in "A. B [9].
// C" the citation yields "B [9].". Without an end on either side the text's own edge serves.
QString sentenceAround(const QString &text, qsizetype location, qsizetype length) {
    qsizetype start = 0;
    for (qsizetype i = location - 1; i >= 0; --i)
        if (endsSentence(text[i])) {
            start = i + 1;
            break;
        }
    qsizetype end = text.size();
    for (qsizetype i = location + length; i < text.size(); ++i)
        if (endsSentence(text[i])) {
            end = i + 1;
            break;
        }
    return text.mid(start, end - start).trimmed();
}

}  // namespace

CitationCheck CitationValidator::validate(const QString &text, const QSet<std::int64_t> &allowed) {
    // \d of every script, as the models' texts may carry them; those digits read as -1.
    static const QRegularExpression pattern(QStringLiteral("\\[(\\d{1,3})\\]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QSet<std::int64_t> cited;
    QList<std::pair<qsizetype, qsizetype>> bad;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        bool ok = false;
        const int n = m.captured(1).toInt(&ok, 10);
        const std::int64_t number = ok ? n : -1;
        if (allowed.contains(number))
            cited.insert(number);
        else
            bad.append({m.capturedStart(0), m.capturedLength(0)});
    }
    CitationCheck out{text, {}, {}};
    for (const auto &[location, length] : bad) {
        const QString sentence = sentenceAround(text, location, length);
        // A sentence with two bad citations is listed once.
        if (!out.unverified.contains(sentence)) out.unverified.append(sentence);
    }
    // Works from the back, since the replacement is longer than the citation and would shift the
    // offsets of those after it.
    for (auto it = bad.crbegin(); it != bad.crend(); ++it) out.text.replace(it->first, it->second, QStringLiteral("[unverified]"));
    out.cited = QList<std::int64_t>(cited.cbegin(), cited.cend());
    std::sort(out.cited.begin(), out.cited.end());
    return out;
}

}  // namespace pellix::research
