#pragma once

#include "chat/chatservices.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>
#include <span>
#include <vector>

namespace pellix::knowledge {

// Mixes the two signals of one query into one score per chunk: cosine similarity of the
// vectors (0.6) and BM25 (0.4), each scaled to the best chunk, and a small bonus for files
// changed in the last 90 days. Pure; works on copies only, so it runs on any thread.
class KnowledgeRanker {
public:
    struct Chunk {
        QString sourceName;
        QString content;
        qint64 chunkIndex = 0;
        std::vector<float> embedding;
        QByteArray terms;  // text::termStatistics of content, as the store keeps it; empty when not known
        std::optional<float> embeddingNorm;  // the norm the store keeps with the embedding; taken when not known
    };

    struct Query {
        QString text;
        std::optional<std::vector<float>> embedding;
        QHash<QString, QDateTime> modifiedDates;  // by source name
        std::optional<QString> folderId;
        std::optional<QString> folderRoot;  // the folder's path
        int topK = 0;
        QDateTime now;
    };

    // At most topK results, best first; equal scores keep the chunks' order.
    static std::vector<chat::KnowledgeSearchResult> rank(const Query &query, const std::vector<Chunk> &chunks);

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
