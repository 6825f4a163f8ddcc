/*
 * Scores chunks of text against a query and returns the best of them. rank takes a cosine score
 * per chunk from vectorSimilarities and a BM25 score from kept term statistics or the text, scales
 * each list by its own best value, blends the two with a small bonus for recently modified files,
 * and sorts. The score lists run parallel to the chunks, so an index means the same chunk
 * throughout. Vectors and FloatBlock hold embeddings in aligned rows that the similarity step
 * reads in one batch.
 */
#include "knowledge/knowledgeranker.h"

#include "embedding/vectormath.h"
#include "knowledge/bm25.h"
#include "text/searchtokens.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <cmath>
#include <numeric>

namespace pellix::knowledge {

namespace {

// These two add up to 1, so a blend of two scores between 0 and 1 stays in that range.
constexpr float vectorWeight = 0.6f;
constexpr float lexicalWeight = 0.4f;
constexpr float recencyWeight = 0.05f;
constexpr double recencyDays = 90;

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// Scales by the largest value, so {2, -1, 4} becomes {0.5, 0, 1}.
std::vector<float> KnowledgeRanker::normalisedScores(std::vector<float> values) {
    float best = 0;
    for (float &v : values) {
        // Written as a negation so that NaN, for which every comparison is false, becomes 0 too.
        if (!(v > 0)) v = 0;
        best = std::max(best, v);
    }
    // A list without a positive value stays all zeros and is not divided by zero.
    if (best > 0)
        for (float &v : values) v /= best;
    return values;
}

// Falls in a straight line over recencyDays: 1 for a file changed now, 0.5 after 45 days, 0 from
// 90 days on. A date in the future counts as now.
float KnowledgeRanker::recencyBonus(const QDateTime &modified, const QDateTime &now) {
    const double days = std::max<double>(0, double(modified.msecsTo(now)) / 1000.0) / 86400.0;
    return std::max(0.0f, 1.0f - float(days / recencyDays));
}

// With norms 0.5 and 1 and a bonus of 1 the base is 0.3 + 0.4 = 0.7, and the result 0.7 * 0.95 +
// 0.05 = 0.715. When the vectors do not count, the lexical score takes the full weight. Without a
// date the result can reach at most 0.95.
float KnowledgeRanker::fusedSimilarity(float vectorNorm, float lexicalNorm, bool vectorCounts, std::optional<float> recency) {
    const float base = vectorCounts ? vectorWeight * vectorNorm + lexicalWeight * lexicalNorm : lexicalNorm;
    float similarity = base * (1.0f - recencyWeight);
    if (recency) similarity += *recency * recencyWeight;
    return finiteOrZero(similarity);
}

// The overloads differ in the norms the caller already has: none, the query's, or both.
float KnowledgeRanker::cosine(const float *a, const float *b, size_t n) {
    return finiteOrZero(embedding::cosineSimilarity({a, n}, {b, n}));
}

float KnowledgeRanker::cosine(const float *a, const float *b, size_t n, float queryNorm) {
    return finiteOrZero(embedding::cosineSimilarity({a, n}, {b, n}, queryNorm));
}

float KnowledgeRanker::cosine(const float *a, float aNorm, const float *b, size_t n, float queryNorm) {
    return finiteOrZero(embedding::cosineSimilarity({a, n}, aNorm, {b, n}, queryNorm));
}

void KnowledgeRanker::cosines(std::span<const float *const> rows, std::span<const float> norms, const float *b, size_t n,
                              float queryNorm, std::span<float> out) {
    embedding::cosineSimilarities(rows, norms, {b, n}, queryNorm, out);
    for (float &v : out) v = finiteOrZero(v);
}

// Refuses an absolute name and any empty, "." or ".." part, so "a//b" and "docs/../x" give nothing
// and the result stays below root as text. The disk is not consulted, so the file need not exist.
std::optional<QUrl> KnowledgeRanker::fileURL(const QString &root, const QString &sourceName) {
    if (root.isEmpty() || sourceName.isEmpty() || sourceName.startsWith(QLatin1Char('/')) ||
        sourceName.contains(QChar(u'\0')))
        return std::nullopt;
    for (const QString &part : sourceName.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return std::nullopt;
    QString base = root;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    // Otherwise a root of "/" would give "//a" instead of "/a".
    if (base == QLatin1String("/")) base.clear();
    return QUrl::fromLocalFile(base + QLatin1Char('/') + sourceName);
}

KnowledgeRanker::FloatBlock::FloatBlock(size_t floats) {
    // Rounds up to whole 64-byte units, so 10 floats take 64 bytes. aligned_alloc below needs a
    // size that is a multiple of the alignment.
    const size_t bytes = (floats * sizeof(float) + 63) / 64 * 64;
    if (bytes == 0) return;
    constexpr size_t huge = size_t(2) << 20;
    if (bytes >= 2 * huge) {
        // The extra 2 MiB leave room to move the start up to a 2 MiB boundary and still have all
        // the bytes after it.
        m_mappedBytes = bytes + huge;
        void *mapped = ::mmap(nullptr, m_mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            m_mapping = mapped;
            // Rounds the address up: a mapping at 5 MiB puts the data at 6 MiB. m_mapping keeps
            // the original address, which munmap needs. The huge page advice is only a hint, so
            // its result is not used.
            auto *start = reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(mapped) + huge - 1) & ~(huge - 1));
            ::madvise(start, bytes, MADV_HUGEPAGE);
            m_data = reinterpret_cast<float *>(start);
            return;
        }
        // The mapping failed; the ordinary allocation below takes over.
        m_mappedBytes = 0;
    }
    m_data = static_cast<float *>(std::aligned_alloc(64, bytes));
    if (!m_data) throw std::bad_alloc();
}

KnowledgeRanker::FloatBlock::~FloatBlock() {
    if (m_mapping) ::munmap(m_mapping, m_mappedBytes);
    else std::free(m_data);
}

// The stride rounds a row up to 16 floats, or 64 bytes, so each row starts aligned: 100 dimensions
// give a stride of 112. m_block needs m_stride, and m_data needs m_block, so the members must be
// declared in that order.
KnowledgeRanker::Vectors::Vectors(size_t dimensions, size_t capacity)
    : m_dimensions(dimensions), m_stride((dimensions + 15) / 16 * 16), m_capacity(capacity), m_block(m_stride * capacity),
      m_data(m_block.data()) {
    m_norms.reserve(capacity);
}

// Takes the norm as given and does not check it. A wrong byte length or a full block gives
// nothing; the block does not grow, so row pointers handed out earlier stay valid.
std::optional<size_t> KnowledgeRanker::Vectors::append(QByteArrayView floats, float norm) {
    if (m_dimensions == 0 || size_t(floats.size()) != m_dimensions * sizeof(float) || size() == m_capacity)
        return std::nullopt;
    const size_t at = size();
    std::memcpy(m_data + at * m_stride, floats.data(), size_t(floats.size()));
    m_norms.push_back(norm);
    return at;
}

std::vector<float> KnowledgeRanker::vectorSimilarities(const Query &query, const std::vector<Chunk> &chunks) {
    std::vector<float> vector(chunks.size(), 0.0f);
    if (!query.embedding) return vector;
    const auto &q = *query.embedding;
    const float qNorm = embedding::norm(q);
    // A block of another dimension is ignored, and the chunks then fall back on their own
    // embeddings.
    const Vectors *block = query.vectors && query.vectors->dimensions() == q.size() ? query.vectors.get() : nullptr;
    // The chunks whose norms are kept are scored together; the others one by one.
    std::vector<size_t> kept;
    std::vector<const float *> rows;
    std::vector<float> norms;
    kept.reserve(chunks.size());
    rows.reserve(chunks.size());
    norms.reserve(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (const auto &r = chunks[i].vectorRow; r && block && *r < block->size()) {
            kept.push_back(i);
            rows.push_back(block->row(*r));
            norms.push_back(block->norm(*r));
            continue;
        }
        const auto &e = chunks[i].embedding;
        // Without an embedding of the query's length there is nothing to compare, so the score
        // stays 0.
        if (e.empty() || e.size() != q.size()) continue;
        if (const auto &norm = chunks[i].embeddingNorm) {
            kept.push_back(i);
            rows.push_back(e.data());
            norms.push_back(*norm);
        } else {
            vector[i] = cosine(e.data(), q.data(), q.size(), qNorm);
        }
    }
    std::vector<float> scores(kept.size());
    cosines(rows, norms, q.data(), q.size(), qNorm, scores);
    // kept maps a place in the batch back to its chunk: if chunks 0 and 2 were kept, scores[1]
    // goes to vector[2].
    for (size_t k = 0; k < kept.size(); ++k) vector[kept[k]] = scores[k];
    return vector;
}

std::vector<chat::KnowledgeSearchResult> KnowledgeRanker::rank(const Query &query, const std::vector<Chunk> &chunks) {
    const QDateTime now = query.now.isValid() ? query.now : QDateTime::currentDateTimeUtc();
    const std::vector<float> vector = vectorSimilarities(query, chunks);
    // If every similarity is 0, the vector part is dropped and does not take 60 percent of the
    // weight for nothing.
    const bool vectorCounts = query.embedding && std::any_of(vector.begin(), vector.end(), [](float v) { return v != 0; });
    // The kept term statistics when every chunk has them (the same scores, no text read).
    std::vector<float> lexical;
    std::vector<QByteArrayView> statistics;
    statistics.reserve(chunks.size());
    for (const auto &c : chunks) {
        // One chunk without valid statistics leaves the list short, which sends all chunks to the
        // text path. They must be scored together because BM25 weighs a term by how many of the
        // chunks contain it.
        if (!text::TermStatistics(c.terms).isValid()) break;
        statistics.emplace_back(c.terms);
    }
    if (statistics.size() == chunks.size()) {
        lexical = BM25::scoresOfStatistics(query.text, statistics);
    } else {
        QStringList contents;
        contents.reserve(qsizetype(chunks.size()));
        for (const auto &c : chunks) contents.append(c.content);
        lexical = BM25::scores(query.text, contents);
    }
    for (float &v : lexical) v = finiteOrZero(v);
    const std::vector<float> vecNorm = normalisedScores(vector);
    const std::vector<float> lexNorm = normalisedScores(lexical);

    std::vector<chat::KnowledgeSearchResult> results;
    results.reserve(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto &c = chunks[i];
        chat::KnowledgeSearchResult r;
        r.sourceName = c.sourceName;
        r.content = c.content;
        r.chunkIndex = c.chunkIndex;
        // The result carries the raw scores; the scaled ones serve only the blended similarity.
        r.vectorSimilarity = vector[i];
        r.lexicalScore = lexical[i];
        std::optional<float> bonus;
        if (const auto it = query.modifiedDates.constFind(c.sourceName); it != query.modifiedDates.constEnd()) {
            bonus = recencyBonus(*it, now);
            r.modifiedAt = *it;
        }
        r.similarity = fusedSimilarity(vecNorm[i], lexNorm[i], vectorCounts, bonus);
        r.folderId = query.folderId;
        if (query.folderId && query.folderRoot) r.fileURL = fileURL(*query.folderRoot, c.sourceName);
        results.push_back(std::move(r));
    }
    // Every score is finite here, so this is a strict weak order.
    std::stable_sort(results.begin(), results.end(),
                     [](const auto &a, const auto &b) { return a.similarity > b.similarity; });
    // A negative topK counts as 0 and gives an empty result.
    if (results.size() > size_t(std::max(0, query.topK))) results.resize(size_t(std::max(0, query.topK)));
    return results;
}

}  // namespace pellix::knowledge
