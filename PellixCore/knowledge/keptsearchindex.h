#pragma once

// One knowledge base's chunks as a search ranks them, kept between searches. Its file's format
// is keptsearchfile.cpp's; the indexes of a service are keptsearchindexes.h's.

#include "knowledge/bm25.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellix::store {
class ModelContainer;
class ModelContext;
}  // namespace pellix::store

namespace pellix::knowledge {

// One knowledge base's chunks as a search ranks them, kept between searches: each chunk's
// vector side by side in one block with the norm the store keeps, its word count, its source,
// and an inverted index of its words. Rows are in pk order (the store's order); a removed
// chunk's row stays dead until the base is read again. A query reads only the rows that hold
// one of its words and scores every vector in place, with the ranker's own steps, so it gives
// what KnowledgeRanker::rank gives over all the base's chunks.
//
// It can be saved to a file and mapped from it again: a base's first search then costs what a
// later one does, not a read of every chunk. The file is a cache of the store's rows; one that
// does not match the base's rows as the store holds them now is not taken.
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

    // The base's living chunks as a set: a cheap check that a saved index still holds the
    // chunks the store holds (every import or removal gives new or fewer pks).
    struct Fingerprint {
        qint64 count = 0;
        qint64 newest = 0;
        qint64 sum = 0;
        qint64 mixed = 0;  // ModelContext::mixedKey's
        bool operator==(const Fingerprint &) const = default;
    };

    KeptSearchIndex();
    ~KeptSearchIndex();
    KeptSearchIndex(const KeptSearchIndex &) = delete;
    KeptSearchIndex &operator=(const KeptSearchIndex &) = delete;

    // The base's saved chunks, read from the store; nothing when the read failed.
    static std::shared_ptr<KeptSearchIndex> read(store::ModelContext &context, const QString &knowledgeBaseId);
    // Reads again the rows of these pks (ascending, distinct) that saves changed; false when only
    // reading the whole base again can bring it up to date (a text changed in place, many rows
    // changed or dead). A rank on another thread waits for it, and it for the ranks running.
    bool update(store::ModelContext &context, const QString &knowledgeBaseId, const std::vector<qint64> &changed);
    // At most topK hits, best first; equal scores in pk order. Any thread, with other ranks.
    std::vector<Hit> rank(const Query &query) const;
    // A loaded file's words' rows or vectors that did not read true when a rank or a save first
    // read them: the ranks since left them out, and the base must be read whole.
    bool damaged() const { return m_damaged.load(std::memory_order_acquire); }
    size_t size() const;  // living chunks
    Memory memory() const;

    // The fingerprint of the base's saved chunks, read from the store's index of bases over one
    // of the container's readers; of those whose keys lie in [from, below) when either is given.
    // Parts of the key range add up.
    static std::optional<Fingerprint> fingerprintOf(store::ModelContainer &container, const QString &knowledgeBaseId,
                                                    std::optional<qint64> from = std::nullopt, std::optional<qint64> below = std::nullopt);
    static Fingerprint added(const Fingerprint &a, const Fingerprint &b);
    Fingerprint fingerprint() const;
    // Keys of the saved file fd that cut its rows into runs of keys of about rowsAPart rows, at
    // most mostParts, ascending: where a read of the base's keys is split while the file loads.
    // None when the file is too small to split or not a saved index.
    static std::vector<qint64> keyCutsOf(int fd, size_t rowsAPart, size_t mostParts);
    // A saved file's own mark, which the list of chunks saved since it was written repeats.
    struct Mark {
        quint64 high = 0, low = 0;
        bool operator==(const Mark &) const = default;
    };
    // Writes the index to the open file fd (empty, at its start). False when a write failed or
    // an update asked for the index meanwhile (the file is then incomplete). Any thread.
    bool save(int fd, const QString &knowledgeBaseId, Mark mark) const;
    static std::optional<Mark> markOf(int fd);
    // The index saved in the open file fd, when it is a whole index of this base whose chunks
    // match `stored` (none: changes are still to be applied, and its chunks are checked after
    // them); nothing otherwise (another base's, stale, damaged).
    static std::shared_ptr<KeptSearchIndex> load(int fd, const QString &knowledgeBaseId, const std::optional<Fingerprint> &stored);
    static std::shared_ptr<KeptSearchIndex> load(const QString &path, const QString &knowledgeBaseId, const Fingerprint &stored);
    // load's index with the query ranked over it, its vectors scored while the load checks the
    // rest, as rank scores them. No index, and no hits, where load gives none.
    struct Ranked {
        std::shared_ptr<KeptSearchIndex> index;
        std::vector<Hit> hits;
    };
    static Ranked loadRanked(int fd, const QString &knowledgeBaseId, const Query &query);

private:
    struct Row;
    struct Block;
    struct Mapping;
    // Pages of their own, given back whole once freed. From the heap, whose threshold for its own
    // pages rises after any large free, a whole read's notes would stay in the reading thread's
    // arena after the read.
    template <class T>
    struct OwnPages {
        using value_type = T;
        OwnPages() = default;
        template <class U>
        OwnPages(const OwnPages<U> &) {}
        T *allocate(size_t n);
        void deallocate(T *p, size_t n);
        bool operator==(const OwnPages &) const = default;
    };
    using Notes = std::vector<quint8, OwnPages<quint8>>;
    // A whole read notes each row's words in `words` (see codePostings); later rows go to m_postings.
    void append(const Row &row, Notes *words = nullptr);
    void addWords(quint32 slot, QByteArrayView terms, Notes *words);
    quint32 sourceOf(QUtf8StringView name);
    void collectRows();
    void codePostings(const Notes &words);
    std::optional<std::span<const BM25::Posting>> basePostingsOf(quint32 id) const;
    // Hands a word's rows to each in row order, in runs: a file's in place or a whole read's
    // decoded a piece at a time, then those added since. False, and nothing handed, when a
    // file's piece is damaged.
    template <class Each>
    bool forEachRun(quint32 id, Each &&each) const;
    bool appendPostingsOf(quint32 id, std::vector<BM25::Posting> &out) const;  // forEachRun's into out
    // How many living rows hold the word with a count, as BM25 weighs it; nothing when damaged.
    std::optional<int> frequencyOf(quint32 id) const;
    void releaseFilePages() const;
    // A loaded file's piece of vectors as it was written, checked the first time it is read; a
    // piece that is not marks the index damaged.
    bool vectorPieceTrue(size_t piece) const;
    bool vectorsTrue() const;  // every piece
    // load's, and with `ahead` its raw cosines of every file row into `cosines`, scored beside the checks.
    static std::shared_ptr<KeptSearchIndex> load(int fd, const QString &knowledgeBaseId, const std::optional<Fingerprint> &stored,
                                                 const std::vector<float> *ahead, std::vector<float> *cosines);
    // rank's, over the raw cosines of every slot when they are given (scored beside a load).
    std::vector<Hit> rankScored(const Query &query, std::vector<float> cosines) const;
    // The runs a block's rows are scored in on the pool, cut on multiples of `unit` rows.
    struct CosineRuns {
        size_t rows, unit, count;
        size_t cut(size_t i) const { return i == count ? rows : i * rows / count / unit * unit; }
    };
    CosineRuns cosineRuns(size_t rows, bool checked) const;
    // The cosines of rows from..to of these (slots: their slots, or empty when row k is slot k)
    // into out, each piece of a file's vectors checked first; a damaged piece's rows score 0.
    void checkedRun(std::span<const float *const> rows, std::span<const float> norms, std::span<const quint32> slots,
                    const std::vector<float> &q, float qNorm, std::span<float> out, size_t from, size_t to) const;
    // The same over all of them, in runs on the pool.
    void checkedCosines(std::span<const float *const> rows, std::span<const float> norms, std::span<const quint32> slots,
                        const std::vector<float> &q, float qNorm, std::span<float> out) const;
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
    // every chunk, where a node map's misses cost more than the rest of the reading. The words
    // of a loaded file stay in its mapping (ids below frozenCount); new words follow them.
    class WordTable {
    public:
        struct Frozen {
            std::span<const quint32> slots;  // id + 1; 0: empty
            std::span<const quint64> hashes;
            std::span<const quint32> ends;  // each word's end in chars
            std::span<const char> chars;
        };
        static quint64 hash(std::string_view word);
        std::optional<quint32> find(std::string_view word) const;
        std::optional<quint32> find(std::string_view word, quint64 h) const;
        quint32 add(std::string_view word);  // its id, new or not
        size_t size() const { return m_frozen.hashes.size() + m_words.size(); }
        std::string_view word(quint32 id) const;
        quint64 hashOf(quint32 id) const;
        void freeze(Frozen frozen) { m_frozen = frozen; }
        size_t bytes() const;

    private:
        size_t slotOf(std::string_view word, quint64 h) const;
        Frozen m_frozen;
        std::vector<quint32> m_slots;  // id - frozen + 1; 0: empty
        std::vector<quint64> m_hashes;
        std::vector<std::string> m_words;
    };
    WordTable m_words;
    // A word's rows: those of a loaded file (by id, below m_basePostingEnds.size()) or of a
    // whole read (below m_codedEnds.size()), then those added since. A file's are checked by
    // piece, each the first time a rank or a save reads it (0 not yet, 1 true, 2 damaged).
    std::span<const quint64> m_basePostingEnds;
    std::span<const BM25::Posting> m_basePostings;
    // A whole read's, a few bytes a row instead of a Posting's eight: per word, each row as
    // its distance from the word's previous row with its count (codePostings).
    std::vector<quint64> m_codedEnds;  // each word's end in bytes
    std::vector<quint8> m_codedPostings;
    std::vector<quint32> m_codedFrequencies;  // each word's rows with a count: its weight while no row has died
    std::span<const quint64> m_pieceSums;
    std::unique_ptr<std::atomic<quint8>[]> m_pieceStates;
    size_t m_fileRows = 0;
    std::optional<Fingerprint> m_fingerprint;  // a loaded file's, checked against its rows, until an update
    // A file's vectors, checked the same way by piece of m_vectorPieceRows rows (below m_fileRows).
    std::span<const quint64> m_vectorSums;
    std::unique_ptr<std::atomic<quint8>[]> m_vectorStates;
    size_t m_vectorPieceRows = 0;
    mutable std::atomic<size_t> m_vectorPiecesUnchecked{0};
    mutable std::atomic<bool> m_damaged{false};
    std::vector<std::vector<BM25::Posting>> m_postings;
    std::shared_ptr<Mapping> m_file;  // what the spans above and the block may lie in
    mutable std::atomic<bool> m_stopSaving{false};
    size_t m_dead = 0;
    // The living rows with a vector of the block, as the ranker's cosines take them. Norms and
    // slots are empty when every row is one: they are m_norms and the slots themselves.
    std::vector<const float *> m_rowPointers;
    std::vector<float> m_rowNorms;
    std::vector<quint32> m_rowSlots;
};

}  // namespace pellix::knowledge
