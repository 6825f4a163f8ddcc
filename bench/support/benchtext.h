/*
 * Makes repeatable filler text for benchmarks, either from a short fixed word list with even odds
 * or from a generated vocabulary with skewed ones. Both generators start from a constant seed on
 * each call, add words until a chunk is long enough, then cut it to the exact length, so its last
 * word may be broken.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace pellix::bench {

// Chunks of prose-like text with accents and a sharp s, the same every run.
inline QStringList proseChunks(int count, int length) {
    static const QStringList words = {
        QStringLiteral("the"), QStringLiteral("otters"), QStringLiteral("built"), QStringLiteral("a"),
        QStringLiteral("boat"), QStringLiteral("and"), QStringLiteral("sailed"), QStringLiteral("across"),
        QStringLiteral("café"), QStringLiteral("naïve"), QStringLiteral("Straße"), QStringLiteral("knowledge"),
        QStringLiteral("documents"), QStringLiteral("chunks,"), QStringLiteral("search."), QStringLiteral("Über"),
        QStringLiteral("résumé"), QStringLiteral("memory"), QStringLiteral("vectors"), QStringLiteral("2024"),
        QStringLiteral("of"), QStringLiteral("in"), QStringLiteral("with"), QStringLiteral("folders"),
    };
    quint32 state = 12345;
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString text;
        while (text.size() < length) {
            // The low bits of this generator repeat quickly: with 24 words, state % 24 without the
            // shift would fix the index modulo 8 in a cycle of eight draws.
            state = state * 1664525u + 1013904223u;
            if (!text.isEmpty()) text += QLatin1Char(' ');
            text += words[int((state >> 8) % quint32(words.size()))];
        }
        out.append(text.left(length));
    }
    return out;
}

// Chunks with a natural vocabulary: words made of syllables (a few accented), drawn with
// Zipf-like frequencies from `vocabulary` distinct words, so a few are everywhere and most rare.
inline QStringList naturalChunks(int count, int length, int vocabulary = 8000) {
    static const char *syllables[] = {"ka", "lo", "mi", "ten", "ra", "su", "vel", "do", "ri", "an", "to", "mer",
                                      "sa", "li", "ne", "gor", "pa", "qui", "ber", "no", "ze", "fa", "hu", "lin"};
    constexpr int syllableCount = int(sizeof syllables / sizeof *syllables);
    QStringList words;
    for (int w = 0; w < vocabulary; ++w) {
        QString word;
        int n = w;
        // Writes w in base 24, lowest digit first, one syllable per digit: 0 gives "ka", 30 gives
        // "vel" then "lo". The do-while is what gives word 0 its syllable.
        do {
            word += QLatin1String(syllables[n % syllableCount]);
            n /= syllableCount;
        } while (n > 0);
        // Only words containing an e change: 18 turns "ber" into "bér", while 5 stays "su".
        if (w % 13 == 5) word.replace(QLatin1Char('e'), QChar(0xE9));  // é
        if (w % 29 == 7) word = word.left(1).toUpper() + word.mid(1);
        words.append(word);
    }
    // Cumulative weights 1/rank.
    std::vector<double> cumulative(static_cast<size_t>(vocabulary), 0.0);
    double total = 0;
    // The running sums go 1, 1.5, 1.83 and so on, sorted as lower_bound needs; a pick of 1.2 lands
    // on word 1.
    for (int w = 0; w < vocabulary; ++w) cumulative[size_t(w)] = total += 1.0 / double(w + 1);
    // Must not be zero, since the xorshift steps below would then yield zero forever.
    quint64 state = 88172645463325252ull;
    QStringList out;
    for (int i = 0; i < count; ++i) {
        QString text;
        while (text.size() < length) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // The top 53 bits fill a double exactly, giving a fraction below 1 that is scaled to
            // the total weight.
            const double pick = double(state >> 11) / double(1ull << 53) * total;
            const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin();
            // These low four bits are not among those used for the pick, so about one gap in
            // sixteen ends a sentence whichever word follows.
            if (!text.isEmpty()) text += (state & 15) == 0 ? QStringLiteral(". ") : QStringLiteral(" ");
            text += words[qsizetype(std::min<std::ptrdiff_t>(at, vocabulary - 1))];
        }
        out.append(text.left(length));
    }
    return out;
}

}  // namespace pellix::bench
