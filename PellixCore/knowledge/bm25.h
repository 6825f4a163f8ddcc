#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <vector>

namespace pellix::knowledge {

// The lexical half of knowledge ranking. Tokens are runs of letters, marks and digits of the
// text folded without a locale (ICU case folding, NFD, nonspacing marks removed: "Élan" is
// "elan"), at least two characters long. Pure; safe on any thread.
class BM25 {
public:
    static constexpr float k1 = 1.2f;  // term-frequency saturation
    static constexpr float b = 0.75f;  // length normalisation

    static QStringList tokenize(const QString &text);
    // One score per document, in order, all 0 or more.
    static std::vector<float> scores(const QString &query, const QStringList &documents);

    // The distinct tokens of a query, in first-seen order.
    static QStringList queryTerms(const QString &query);
    // How many of the terms occur in the text.
    static int termsPresent(const QStringList &terms, const QString &text);

    // Hands every token of the text to `token`, in order; the view lives until the next token.
    static void forEachToken(const QString &text, const std::function<void(QStringView)> &token);
};

}  // namespace pellix::knowledge
