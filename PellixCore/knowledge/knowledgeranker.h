#pragma once

#include "chat/chatservices.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pellix::knowledge {

// Mixes the two signals of one query into one score per chunk: cosine similarity of the
// vectors (0.6) and BM25 (0.4), each scaled to the best chunk, and a small bonus for files
// changed in the last 90 days. Pure; works on copies only, so it runs on any thread.
class KnowledgeRanker {
public:
    // Room for many floats, 64-byte aligned; from 4 MiB a mapping advised onto huge pages, as
    // numpy advises its arrays: a huge page costs a table walk per 2 MiB, not one per 4 KiB.
    class FloatBlock {
    public:
        explicit FloatBlock(size_t floats);
        ~FloatBlock();
        FloatBlock(const FloatBlock &) = delete;
        FloatBlock &operator=(const FloatBlock &) = delete;
        float *data() const { return m_data; }

    private:
        float *m_data = nullptr;
        void *m_mapping = nullptr;
        size_t m_mappedBytes = 0;
    };

    // Many chunks' vectors of one length side by side in one block, each row on a cache line of
    // its own and a large block advised onto huge pages: scoring then streams one run of memory
    // instead of an allocation per chunk, and the search fills it straight from the stored bytes.
    class Vectors {
    public:
        Vectors(size_t dimensions, size_t capacity);
        Vectors(const Vectors &) = delete;
        Vectors &operator=(const Vectors &) = delete;

        size_t dimensions() const { return m_dimensions; }
        size_t size() const { return m_norms.size(); }
        // Appends a row from its floats' bytes as the store keeps them, with the norm kept beside
        // it; its index, or nothing when the bytes are not one row of this length or it is full.
        std::optional<size_t> append(QByteArrayView floats, float norm);
        const float *row(size_t i) const { return m_data + i * m_stride; }
        float norm(size_t i) const { return m_norms[i]; }

    private:
        size_t m_dimensions;
        size_t m_stride;
        size_t m_capacity;
        std::vector<float> m_norms;
        FloatBlock m_block;
        float *m_data;
    };

    struct Chunk {
        QString sourceName;
        QString content;
        qint64 chunkIndex = 0;
        std::vector<float> embedding;
        QByteArray terms;  // text::termStatistics of content, as the store keeps it; empty when not known
        std::optional<float> embeddingNorm;  // the norm the store keeps with the embedding; taken when not known
        std::optional<size_t> vectorRow;     // its vector as a row of the query's vectors, in place of embedding
    };

    struct Query {
        QString text;
        std::optional<std::vector<float>> embedding;
        QHash<QString, QDateTime> modifiedDates;  // by source name
        std::optional<QString> folderId;
        std::optional<QString> folderRoot;  // the folder's path
        int topK = 0;
        QDateTime now;
        std::shared_ptr<const Vectors> vectors;  // the rows the chunks' vectorRow name
    };

    // At most topK results, best first; equal scores keep the chunks' order.
    static std::vector<chat::KnowledgeSearchResult> rank(const Query &query, const std::vector<Chunk> &chunks);
    // Each chunk's raw cosine with the query's vector, as rank takes them; all 0 without one.
    static std::vector<float> vectorSimilarities(const Query &query, const std::vector<Chunk> &chunks);

    // rank's steps, for a search that keeps its chunks' vectors and words between queries:
    // negatives to 0 and the rest scaled to the best (all 0 when none is above 0); a file's
    // bonus for its change time; one chunk's score from its scaled signals (vectorCounts: some
    // chunk's cosine is not 0), with the bonus when its file's time is known.
    static std::vector<float> normalisedScores(std::vector<float> values);
    static float recencyBonus(const QDateTime &modified, const QDateTime &now);
    static float fusedSimilarity(float vectorNorm, float lexicalNorm, bool vectorCounts, std::optional<float> recency);

    // Cosine of two vectors of n floats in one pass; 0 when a norm is 0 or the result is not finite.
    static float cosine(const float *a, const float *b, size_t n);
    // The same against a query b whose norm is known (embedding::norm), for many rows.
    static float cosine(const float *a, const float *b, size_t n, float queryNorm);
    // The same for a row a whose norm is known too (kept with it): one pass of dot products.
    static float cosine(const float *a, float aNorm, const float *b, size_t n, float queryNorm);
    // The same for many rows of n floats with their kept norms, into out: the rows are scored
    // four at a time, each read of the query serving four of them.
    static void cosines(std::span<const float *const> rows, std::span<const float> norms, const float *b, size_t n,
                        float queryNorm, std::span<float> out);
    // The file of a source name under the folder root: only for a clean relative path (no empty,
    // "." or ".." component, no leading "/", no NUL), so a citation never opens outside it.
    static std::optional<QUrl> fileURL(const QString &root, const QString &sourceName);
};

}  // namespace pellix::knowledge
