/*
 * Ranks documents against a query by BM25, from three kinds of input: the texts, per-document term
 * statistics, or postings per term. The first two fill a table of term counts and word lengths
 * that scoresOfCounts turns into scores; the postings route needs averageLength first and then
 * adds each term's share into the caller's array. All three rest on the same small formula
 * functions, and texts and queries are split by the same tokenizer, so words are compared as equal
 * tokens.
 */
#include "knowledge/bm25.h"

#include "text/searchtokens.h"

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace pellix::knowledge {

namespace {

template <class Token>
void walk(const QString &text, Token &&token) {
    text::forEachSearchToken(text, std::forward<Token>(token));
}

// Points into the string it is given without copying, so a map keyed by such views is good only
// while those strings live unchanged.
std::u16string_view view(QStringView s) { return {reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size())}; }

// The formula's pieces, shared by every way of counting so each gives the same floats.
float inverseFrequency(float documents, int df) { return std::log((documents - float(df) + 0.5f) / (float(df) + 0.5f) + 1.0f); }
// A document of average length gets k1, 1.2; one twice as long gets (1.5 + 0.25) * 1.2 = 2.1, so
// its counts weigh less.
float lengthNorm(float length, float avgdl) { return ((length * BM25::b) / avgdl + (1.0f - BM25::b)) * BM25::k1; }
// Grows with the count but levels off below (k1 + 1) * idf: with a norm of 1.2 one occurrence
// gives 1.0 * idf and three give 6.6 / 4.2, about 1.57, times idf.
float termWeight(float f, float norm, float idf) { return (f * (BM25::k1 + 1.0f)) / (norm + f) * idf; }

// The scores from the counts: tf holds, per document, the count of each query term.
std::vector<float> scoresOfCounts(size_t width, const std::vector<int> &tf, const std::vector<int> &lengths) {
    // Term t of document d is at d * width + t. The callers return early when there are no
    // documents, which keeps the division by N below valid.
    const size_t count = lengths.size();
    float total = 0;
    for (int l : lengths) total += float(l);
    const float N = float(count);
    // The floor of 1 keeps lengthNorm from dividing by zero when every document is empty.
    const float avgdl = std::max(total / N, 1.0f);
    std::vector<float> idf(width, 0.0f);
    std::vector<bool> occurs(width, false);
    for (size_t t = 0; t < width; ++t) {
        int df = 0;
        for (size_t d = 0; d < count; ++d) df += tf[d * width + t] > 0 ? 1 : 0;
        occurs[t] = df > 0;
        // The 1 added inside the logarithm keeps the weight above zero even for a term in every
        // document: for 10 of 10 it is ln(0.5 / 10.5 + 1), about 0.05, against about 1.48 for 2 of
        // 10.
        idf[t] = inverseFrequency(N, df);
    }
    std::vector<float> out(count, 0.0f);
    for (size_t d = 0; d < count; ++d) {
        if (lengths[d] == 0) continue;
        const float norm = lengthNorm(float(lengths[d]), avgdl);
        float score = 0;
        for (size_t t = 0; t < width; ++t) {
            const int f = tf[d * width + t];
            if (!occurs[t] || f == 0) continue;
            score += termWeight(float(f), norm, idf[t]);
        }
        out[d] = score;
    }
    return out;
}

}  // namespace

void BM25::forEachToken(const QString &text, const std::function<void(QStringView)> &token) { walk(text, token); }

QStringList BM25::tokenize(const QString &text) {
    QStringList out;
    walk(text, [&](QStringView t) { out.append(t.toString()); });
    return out;
}

// Repeats are dropped so that a word typed twice is not scored twice.
QStringList BM25::queryTerms(const QString &query) {
    QStringList terms;
    for (const QString &t : tokenize(query))
        if (!terms.contains(t)) terms.append(t);
    return terms;
}

int BM25::termsPresent(const QStringList &terms, const QString &text) {
    if (terms.isEmpty()) return 0;
    std::unordered_map<std::u16string_view, bool> seen;
    for (const QString &t : terms) seen.emplace(view(t), false);
    int count = 0;
    walk(text, [&](QStringView token) {
        const auto it = seen.find(view(token));
        if (it != seen.end() && !it->second) {
            // Marks the term as met, so further occurrences add nothing: terms a, b and c against
            // the tokens a, a, b give 2.
            it->second = true;
            ++count;
        }
    });
    return count;
}

std::vector<float> BM25::scores(const QString &query, const QStringList &documents) {
    if (documents.isEmpty()) return {};
    const size_t count = size_t(documents.size());
    const QStringList terms = queryTerms(query);
    if (terms.isEmpty()) return std::vector<float>(count, 0.0f);

    // Only the query's terms are counted; every other token adds to the length alone.
    std::unordered_map<std::u16string_view, size_t> termIndex;
    for (qsizetype i = 0; i < terms.size(); ++i) termIndex.emplace(view(terms[i]), size_t(i));
    const size_t width = size_t(terms.size());
    std::vector<int> tf(count * width, 0);
    std::vector<int> lengths(count, 0);
    for (size_t d = 0; d < count; ++d) {
        int *row = tf.data() + d * width;
        int &length = lengths[d];
        walk(documents[qsizetype(d)], [&](QStringView token) {
            ++length;
            if (const auto it = termIndex.find(view(token)); it != termIndex.end()) ++row[it->second];
        });
    }
    return scoresOfCounts(width, tf, lengths);
}

std::vector<float> BM25::scoresOfStatistics(const QString &query, const std::vector<QByteArrayView> &statistics) {
    if (statistics.empty()) return {};
    const size_t count = statistics.size();
    const QStringList terms = queryTerms(query);
    if (terms.isEmpty()) return std::vector<float>(count, 0.0f);
    std::vector<std::string> words;
    for (const QString &t : terms) words.push_back(t.toStdString());
    const size_t width = words.size();
    std::vector<int> tf(count * width, 0);
    std::vector<int> lengths(count, 0);
    for (size_t d = 0; d < count; ++d) {
        const text::TermStatistics stats(statistics[d]);
        lengths[d] = int(stats.words());
        int *row = tf.data() + d * width;
        for (size_t t = 0; t < width; ++t) row[t] = int(stats.count(words[t]));
    }
    return scoresOfCounts(width, tf, lengths);
}

}  // namespace pellix::knowledge


namespace pellix::knowledge {

float BM25::averageLength(std::span<const quint32> lengths, std::span<const quint8> alive, size_t &documents) {
    float total = 0;
    documents = 0;
    for (size_t d = 0; d < lengths.size(); ++d) {
        if (!alive[d]) continue;
        total += float(lengths[d]);
        ++documents;
    }
    // The same floor as in scoresOfCounts, and 1 also when no row lives. Lengths 4, 6 and 100 with
    // the last row dead give 5 and two documents.
    return documents ? std::max(total / float(documents), 1.0f) : 1.0f;
}

void BM25::scoresOfPostings(std::span<const std::span<const Posting>> terms, std::span<const quint32> lengths,
                            std::span<const quint8> alive, size_t documents, float avgdl, std::span<float> out) {
    // Term by term, so each document's sum is taken in the query's order, as the counts' is.
    for (const auto &postings : terms) {
        const int df = documentFrequency(postings, alive);
        if (df == 0) continue;
        addTermScores(postings, termWeightOf(documents, df), lengths, alive, avgdl, out);
    }
}

int BM25::documentFrequency(std::span<const Posting> postings, std::span<const quint8> alive) {
    int df = 0;
    // Postings of dead rows may still be in the list; leaving them out keeps df in step with
    // averageLength's count of documents.
    for (const Posting &p : postings) df += alive[p.row] && p.count > 0 ? 1 : 0;
    return df;
}

float BM25::termWeightOf(size_t documents, int df) { return inverseFrequency(float(documents), df); }

void BM25::addTermScores(std::span<const Posting> postings, float idf, std::span<const quint32> lengths, std::span<const quint8> alive,
                         float avgdl, std::span<float> out) {
    for (const Posting &p : postings) {
        // Rows of no words are passed over as in scoresOfCounts. Scores are added to what out
        // already holds, so terms and runs can follow each other.
        if (!alive[p.row] || p.count == 0 || lengths[p.row] == 0) continue;
        out[p.row] += termWeight(float(p.count), lengthNorm(float(lengths[p.row]), avgdl), idf);
    }
}

}  // namespace pellix::knowledge
