#pragma once

#include "async/idlereleasingcache.h"
#include "knowledge/bm25.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellix::store {
class ModelContext;
class WriteHookRegistration;
}  // namespace pellix::store

namespace pellix::knowledge {

// One knowledge base's chunks as a search ranks them, kept between searches: each chunk's
// vector side by side in one block with the norm the store keeps, its word count, its source,
// and an inverted index of its words. Rows are in pk order (the store's order); a removed
// chunk's row stays dead until the base is read again. A query reads only the rows that hold
// one of its words and scores every vector in place, with the ranker's own steps, so it gives
// what KnowledgeRanker::rank gives over all the base's chunks.
class KeptSearchIndex {
public:
    struct Query {
        QString text;
        std::optional<std::vector<float>> embedding;
        QHash<QString, QDateTime> modifiedDates;  // by source name
        QDateTime now;
        int topK = 0;
    };
    struct Hit {
        qint64 pk = 0;
        float similarity = 0;
        float vectorSimilarity = 0;
        float lexicalScore = 0;
    };
    struct Memory {
        size_t vectors = 0;     // what the vector block and its norms hold
        size_t vectorsOwn = 0;  // the vectors' own floats
        size_t words = 0;       // the inverted index and the rows' counts
    };

    KeptSearchIndex();
    ~KeptSearchIndex();
    KeptSearchIndex(const KeptSearchIndex &) = delete;
    KeptSearchIndex &operator=(const KeptSearchIndex &) = delete;

    // The base's saved chunks, read from the store; nothing when the read failed.
    static std::shared_ptr<KeptSearchIndex> read(store::ModelContext &context, const QString &knowledgeBaseId);
    // Reads again the rows of these pks (ascending, distinct) that saves changed; false when only
    // reading the whole base again can bring it up to date (a text changed in place, many rows
    // changed or dead). Not while rank runs on another thread.
    bool update(store::ModelContext &context, const QString &knowledgeBaseId, const std::vector<qint64> &changed);
    // At most topK hits, best first; equal scores in pk order. Any thread, with other ranks.
    std::vector<Hit> rank(const Query &query) const;
    size_t size() const;  // living chunks
    Memory memory() const;

private:
    struct Row;
    struct Block;
    void append(const Row &row);
    void addWords(quint32 slot, QByteArrayView terms);
    quint32 sourceOf(QUtf8StringView name);
    void collectRows();
    bool tooManyDead() const { return m_dead * 4 > m_pks.size() + 64; }

    mutable std::shared_mutex m_lock;
    size_t m_dimensions = 0;  // of the block's rows: the first vector read
    std::unique_ptr<Block> m_block;
    std::vector<qint64> m_pks;
    std::vector<quint8> m_alive;
    std::vector<quint8> m_hasVector;  // 1: a row of the block, 2: another length (m_others)
    std::vector<float> m_norms;
    std::vector<quint32> m_lengths;
    std::vector<quint32> m_sources;
    std::vector<quint64> m_termsHashes;
    std::unordered_map<quint32, std::vector<float>> m_others;
    std::vector<QString> m_sourceNames;
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, quint32, StringHash, std::equal_to<>> m_sourceIds;
    // The words' ids, open addressing over their hashes: a first search looks up every word of
    // every chunk, where a node map's misses cost more than the rest of the reading.
    class WordTable {
    public:
        std::optional<quint32> find(std::string_view word) const;
        quint32 add(std::string_view word);  // its id, new or not
        size_t bytes() const;

    private:
        static quint64 hash(std::string_view word);
        size_t slotOf(std::string_view word, quint64 h) const;
        std::vector<quint32> m_slots;  // id + 1; 0: empty
        std::vector<quint64> m_hashes;
        std::vector<std::string> m_words;
    };
    WordTable m_words;
    std::vector<std::vector<BM25::Posting>> m_postings;
    size_t m_dead = 0;
    // The living rows with a vector of the block, as the ranker's cosines take them.
    std::vector<const float *> m_rowPointers;
    std::vector<float> m_rowNorms;
    std::vector<quint32> m_rowSlots;
};

// Every base's kept index for one service: made by a base's first search, brought up to date by
// the next one with what the saves since changed (a write hook on the store file hears every
// context's saves in this process), and given back after a while unused.
class KeptSearchIndexes {
public:
    explicit KeptSearchIndexes(std::chrono::milliseconds idle);
    ~KeptSearchIndexes();

    // The base's index as the store holds it now; nothing when the store could not be read.
    QCoro::Task<std::shared_ptr<KeptSearchIndex>> ready(QPointer<store::ModelContext> context, QString knowledgeBaseId);
    // A hit that was gone: the base is read whole at its next search.
    void readAgain(const store::ModelContext &context, const QString &knowledgeBaseId);
    KeptSearchIndex::Memory memory() const;

    struct Journal;
    struct Slot;

private:
    std::shared_ptr<Journal> m_journal;
    std::shared_ptr<async::IdleReleasingCache<std::shared_ptr<Slot>>> m_cache;
    std::map<QString, std::unique_ptr<store::WriteHookRegistration>> m_hooks;  // by store path
};

}  // namespace pellix::knowledge
