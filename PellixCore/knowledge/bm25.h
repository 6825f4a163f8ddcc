#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <span>
#include <vector>

namespace pellix::knowledge {

// The lexical half of knowledge ranking, over the words of text::forEachSearchToken. Pure; safe
// on any thread.
class BM25 {
public:
    static constexpr float k1 = 1.2f;  // term-frequency saturation
    static constexpr float b = 0.75f;  // length normalisation

    static QStringList tokenize(const QString &text);
    // One score per document, in order, all 0 or more.
    static std::vector<float> scores(const QString &query, const QStringList &documents);
    // The same from each document's term statistics (text::termStatistics of its text), read
    // without the text: equal to the scores of the texts themselves.
    static std::vector<float> scoresOfStatistics(const QString &query, const std::vector<QByteArrayView> &statistics);

    // One document's count of one word, the document named by its row.
    struct Posting {
        quint32 row;
        quint32 count;
    };
    // The average word count of the living rows (alive non-zero), summed in row order as the
    // counts' scoring sums them, and how many rows live.
    static float averageLength(std::span<const quint32> lengths, std::span<const quint8> alive, size_t &documents);
    // The same scores as scoresOfStatistics from each query term's postings (a row at most once
    // a term, distinct terms in query order), added into out (zeros, one a row): only the rows
    // that hold a query word are read. documents and avgdl are averageLength's.
    static void scoresOfPostings(std::span<const std::span<const Posting>> terms, std::span<const quint32> lengths,
                                 std::span<const quint8> alive, size_t documents, float avgdl, std::span<float> out);
    // scoresOfPostings for one term whose postings come in runs (each run in row order, the
    // runs in order): how many living rows of a run hold it, the term's weight from their sum
    // over its runs, and each run's scores added with that weight.
    static int documentFrequency(std::span<const Posting> postings, std::span<const quint8> alive);
    static float termWeightOf(size_t documents, int df);
    static void addTermScores(std::span<const Posting> postings, float idf, std::span<const quint32> lengths,
                              std::span<const quint8> alive, float avgdl, std::span<float> out);

    // The distinct tokens of a query, in first-seen order.
    static QStringList queryTerms(const QString &query);
    // How many of the terms occur in the text.
    static int termsPresent(const QStringList &terms, const QString &text);

    // Hands every token of the text to `token`, in order; the view lives until the next token.
    static void forEachToken(const QString &text, const std::function<void(QStringView)> &token);
};

}  // namespace pellix::knowledge
