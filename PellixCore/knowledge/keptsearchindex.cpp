#include "knowledge/keptsearchindex.h"

#include "embedding/vectormath.h"
#include "knowledge/knowledgeranker.h"
#include "store/knowledgechunk.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/writehook.h"
#include "text/searchtokens.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace pellix::knowledge {

namespace {

using store::KnowledgeChunk;
using store::Predicate;

Predicate ofBase(const QString &knowledgeBaseId) { return Predicate::equal(QStringLiteral("knowledgeBaseId"), knowledgeBaseId); }

QString keyOf(const QString &path, const QString &knowledgeBaseId) { return path + QChar(0x1f) + knowledgeBaseId; }

quint64 hashOf(QByteArrayView bytes) { return std::hash<std::string_view>()(std::string_view(bytes.data(), size_t(bytes.size()))); }

}  // namespace

// The rows' vectors side by side, each on a cache line of its own: scoring streams one run of
// memory.
struct KeptSearchIndex::Block {
    size_t stride;
    size_t capacity;
    KnowledgeRanker::FloatBlock floats;

    Block(size_t dimensions, size_t rows)
        : stride((dimensions + 15) / 16 * 16), capacity(std::max<size_t>(rows, 1)), floats(stride * capacity) {}
    float *row(size_t i) const { return floats.data() + i * stride; }
    size_t bytes() const { return stride * capacity * sizeof(float); }
};

// One row as the store hands it over, valid while it is handed over.
struct KeptSearchIndex::Row {
    qint64 pk = 0;
    QByteArrayView embedding;
    float norm = 0;
    QUtf8StringView source;
    QByteArrayView terms;
    QUtf8StringView content;
};

namespace {

// The base's rows (all, or these pks) with what the index keeps of each.
template <class Take>
bool readRows(store::ModelContext &context, Predicate predicate, Take &&take) {
    const auto read = context.readRawColumns(
        KnowledgeChunk::description(), predicate,
        {QStringLiteral("embedding"), QStringLiteral("embeddingNorm"), QStringLiteral("sourceName"), QStringLiteral("contentTerms"),
         QStringLiteral("content")},
        [&](qint64 pk, const store::RawRow &raw) { take(pk, raw); });
    return read.has_value();
}

}  // namespace

KeptSearchIndex::KeptSearchIndex() = default;
KeptSearchIndex::~KeptSearchIndex() = default;

quint32 KeptSearchIndex::sourceOf(QUtf8StringView name) {
    const std::string_view bytes(name.data(), size_t(name.size()));
    if (const auto it = m_sourceIds.find(bytes); it != m_sourceIds.end()) return it->second;
    const auto id = quint32(m_sourceNames.size());
    m_sourceNames.push_back(QString::fromUtf8(name.data(), name.size()));
    m_sourceIds.emplace(std::string(bytes), id);
    return id;
}

quint64 KeptSearchIndex::WordTable::hash(std::string_view word) {
    quint64 h = 14695981039346656037ull;  // FNV-1a: words are a few bytes long
    for (const char c : word) h = (h ^ quint8(c)) * 1099511628211ull;
    return h ^ (h >> 29);
}

size_t KeptSearchIndex::WordTable::slotOf(std::string_view word, quint64 h) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
        const quint32 id = m_slots[i];
        if (id == 0 || (m_hashes[id - 1] == h && m_words[id - 1] == word)) return i;
    }
}

std::optional<quint32> KeptSearchIndex::WordTable::find(std::string_view word) const {
    if (m_slots.empty()) return std::nullopt;
    const quint32 id = m_slots[slotOf(word, hash(word))];
    return id ? std::optional<quint32>(id - 1) : std::nullopt;
}

quint32 KeptSearchIndex::WordTable::add(std::string_view word) {
    const quint64 h = hash(word);
    if (!m_slots.empty())
        if (const quint32 id = m_slots[slotOf(word, h)]) return id - 1;
    // At most half full.
    if ((m_words.size() + 1) * 2 > m_slots.size()) {
        std::vector<quint32> grown(std::max<size_t>(1024, m_slots.size() * 2), 0);
        m_slots.swap(grown);
        const size_t mask = m_slots.size() - 1;
        for (size_t id = 0; id < m_words.size(); ++id) {
            size_t i = size_t(m_hashes[id]) & mask;
            while (m_slots[i] != 0) i = (i + 1) & mask;
            m_slots[i] = quint32(id + 1);
        }
    }
    m_words.emplace_back(word);
    m_hashes.push_back(h);
    m_slots[slotOf(word, h)] = quint32(m_words.size());
    return quint32(m_words.size() - 1);
}

size_t KeptSearchIndex::WordTable::bytes() const {
    size_t out = m_slots.capacity() * sizeof(quint32) + m_hashes.capacity() * sizeof(quint64) + m_words.capacity() * sizeof(std::string);
    for (const auto &w : m_words) out += w.capacity() > 15 ? w.capacity() : 0;
    return out;
}

void KeptSearchIndex::addWords(quint32 slot, QByteArrayView terms) {
    text::TermStatistics(terms).forEachWord([&](std::string_view word, quint32 count) {
        const quint32 id = m_words.add(word);
        if (id == m_postings.size()) m_postings.emplace_back();
        m_postings[id].push_back({slot, count});
    });
}

void KeptSearchIndex::append(const Row &row) {
    const auto slot = quint32(m_pks.size());
    // A row without valid statistics is counted from its text, as the ranker would count it.
    QByteArray counted;
    QByteArrayView terms = row.terms;
    if (!text::TermStatistics(terms).isValid()) {
        counted = text::termStatistics(QString::fromUtf8(row.content.data(), row.content.size()));
        terms = counted;
    }
    m_pks.push_back(row.pk);
    m_alive.push_back(1);
    m_norms.push_back(row.norm);
    m_lengths.push_back(text::TermStatistics(terms).words());
    m_sources.push_back(sourceOf(row.source));
    m_termsHashes.push_back(hashOf(terms));
    addWords(slot, terms);
    quint8 has = 0;
    const size_t bytes = size_t(row.embedding.size());
    if (bytes > 0 && bytes % sizeof(float) == 0) {
        const size_t dimensions = bytes / sizeof(float);
        if (m_dimensions == 0) m_dimensions = dimensions;
        if (dimensions == m_dimensions) {
            if (!m_block || slot >= m_block->capacity) {
                auto grown = std::make_unique<Block>(m_dimensions, m_block ? m_block->capacity + m_block->capacity / 8 + 64 : 64);
                if (m_block) std::memcpy(grown->row(0), m_block->row(0), m_block->bytes());
                m_block = std::move(grown);
            }
            std::memcpy(m_block->row(slot), row.embedding.data(), bytes);
            has = 1;
        } else {
            std::vector<float> floats(dimensions);
            std::memcpy(floats.data(), row.embedding.data(), bytes);
            m_others[slot] = std::move(floats);
            has = 2;
        }
    }
    m_hasVector.push_back(has);
}

void KeptSearchIndex::collectRows() {
    m_rowPointers.clear();
    m_rowNorms.clear();
    m_rowSlots.clear();
    for (size_t s = 0; s < m_pks.size(); ++s) {
        if (!m_alive[s] || m_hasVector[s] != 1) continue;
        m_rowPointers.push_back(m_block->row(s));
        m_rowNorms.push_back(m_norms[s]);
        m_rowSlots.push_back(quint32(s));
    }
}

std::shared_ptr<KeptSearchIndex> KeptSearchIndex::read(store::ModelContext &context, const QString &knowledgeBaseId) {
    auto index = std::make_shared<KeptSearchIndex>();
    const auto count = context.fetchCount(KnowledgeChunk::description(), store::FetchDescriptor<KnowledgeChunk>(ofBase(knowledgeBaseId)));
    if (!count) return nullptr;
    const size_t expected = size_t(std::max<qint64>(*count, 0));
    index->m_pks.reserve(expected);
    const bool read = readRows(context, ofBase(knowledgeBaseId), [&](qint64 pk, const store::RawRow &raw) {
        Row row{pk, raw.blob(0), float(raw.real(1)), raw.text(2), raw.blob(3), {}};
        // The text only where the statistics are missing.
        if (!text::TermStatistics(row.terms).isValid()) row.content = raw.text(4);
        // The block made once for every row counted, with room for a few more.
        if (!index->m_block && row.embedding.size() > 0 && row.embedding.size() % qsizetype(sizeof(float)) == 0) {
            index->m_dimensions = size_t(row.embedding.size()) / sizeof(float);
            index->m_block = std::make_unique<Block>(index->m_dimensions, expected + expected / 16 + 16);
        }
        index->append(row);
    });
    if (!read) return nullptr;
    index->collectRows();
    return index;
}

bool KeptSearchIndex::update(store::ModelContext &context, const QString &knowledgeBaseId, const std::vector<qint64> &changed) {
    std::unique_lock lock(m_lock);
    if (changed.size() * 4 > m_pks.size() + 64) return false;
    struct Saved {
        QByteArray embedding;
        float norm;
        QByteArray source;
        QByteArray terms;
        QByteArray content;
    };
    std::map<qint64, Saved> saved;
    std::vector<store::StoreValue> keys(changed.begin(), changed.end());
    const bool read = readRows(context, Predicate::allOf({ofBase(knowledgeBaseId), Predicate::in(QStringLiteral("pk"), std::move(keys))}),
                               [&](qint64 pk, const store::RawRow &raw) {
                                   saved[pk] = {raw.blob(0).toByteArray(), float(raw.real(1)),
                                                QByteArray(raw.text(2).data(), raw.text(2).size()), raw.blob(3).toByteArray(),
                                                QByteArray(raw.text(4).data(), raw.text(4).size())};
                               });
    if (!read) return false;
    for (const qint64 pk : changed) {
        const auto it = saved.find(pk);
        const auto at = std::lower_bound(m_pks.begin(), m_pks.end(), pk);
        const bool known = at != m_pks.end() && *at == pk;
        if (!known) {
            if (it == saved.end()) continue;  // made and removed, or another base's
            // New rows come last in pk order; one taken from another base may not.
            if (!m_pks.empty() && pk < m_pks.back()) return false;
            const Saved &s = it->second;
            append({pk, s.embedding, s.norm, QUtf8StringView(s.source), s.terms, QUtf8StringView(s.content)});
            continue;
        }
        const auto slot = quint32(at - m_pks.begin());
        if (!m_alive[slot]) {
            if (it != saved.end()) return false;
            continue;
        }
        if (it == saved.end()) {
            m_alive[slot] = 0;
            ++m_dead;
            continue;
        }
        const Saved &s = it->second;
        QByteArray counted;
        QByteArrayView terms = s.terms;
        if (!text::TermStatistics(terms).isValid()) {
            counted = text::termStatistics(QString::fromUtf8(s.content));
            terms = counted;
        }
        // Its words are in the postings of every word it held: a new text is read afresh.
            if (hashOf(terms) != m_termsHashes[slot]) return false;
        m_norms[slot] = s.norm;
        m_sources[slot] = sourceOf(QUtf8StringView(s.source));
        m_others.erase(slot);
        const size_t bytes = size_t(s.embedding.size());
        m_hasVector[slot] = 0;
        if (bytes > 0 && bytes % sizeof(float) == 0) {
            if (bytes / sizeof(float) == m_dimensions && m_block) {
                std::memcpy(m_block->row(slot), s.embedding.constData(), bytes);
                m_hasVector[slot] = 1;
            } else {
                std::vector<float> floats(bytes / sizeof(float));
                std::memcpy(floats.data(), s.embedding.constData(), bytes);
                m_others[slot] = std::move(floats);
                m_hasVector[slot] = 2;
            }
        }
    }
    if (tooManyDead()) return false;
    collectRows();
    return true;
}

size_t KeptSearchIndex::size() const {
    std::shared_lock lock(m_lock);
    return m_pks.size() - m_dead;
}

KeptSearchIndex::Memory KeptSearchIndex::memory() const {
    std::shared_lock lock(m_lock);
    Memory m;
    m.vectors = (m_block ? m_block->bytes() : 0) + m_norms.capacity() * sizeof(float) +
                m_rowPointers.capacity() * sizeof(const float *) + m_rowNorms.capacity() * sizeof(float) +
                m_rowSlots.capacity() * sizeof(quint32) + m_hasVector.capacity();
    for (const auto &[slot, floats] : m_others) m.vectors += floats.capacity() * sizeof(float);
    m.vectorsOwn = m_rowPointers.size() * m_dimensions * sizeof(float);
    for (const auto &[slot, floats] : m_others)
        if (m_alive[slot]) m.vectorsOwn += floats.size() * sizeof(float);
    m.words = m_lengths.capacity() * sizeof(quint32) + m_sources.capacity() * sizeof(quint32) +
              m_termsHashes.capacity() * sizeof(quint64) + m_pks.capacity() * sizeof(qint64) + m_alive.capacity();
    for (const auto &p : m_postings) m.words += p.capacity() * sizeof(BM25::Posting) + sizeof(p);
    m.words += m_words.bytes();
    return m;
}

std::vector<KeptSearchIndex::Hit> KeptSearchIndex::rank(const Query &query) const {
    std::shared_lock lock(m_lock);
    const size_t slots = m_pks.size();
    // The raw cosines, as the ranker's vectorSimilarities takes them: the rows of the query's
    // length in the store's order, scored together with their kept norms.
    std::vector<float> vector(slots, 0.0f);
    const bool embedded = query.embedding && !query.embedding->empty();
    if (embedded) {
        const auto &q = *query.embedding;
        const float qNorm = embedding::norm(q);
        std::vector<const float *> otherRows;
        std::vector<float> otherNorms;
        std::vector<quint32> otherSlots;
        const std::vector<const float *> *rows = &m_rowPointers;
        const std::vector<float> *norms = &m_rowNorms;
        const std::vector<quint32> *at = &m_rowSlots;
        if (q.size() != m_dimensions) {
            for (size_t s = 0; s < slots; ++s) {
                if (!m_alive[s] || m_hasVector[s] != 2) continue;
                const auto &floats = m_others.at(quint32(s));
                if (floats.size() != q.size()) continue;
                otherRows.push_back(floats.data());
                otherNorms.push_back(m_norms[s]);
                otherSlots.push_back(quint32(s));
            }
            rows = &otherRows;
            norms = &otherNorms;
            at = &otherSlots;
        }
        std::vector<float> scores(rows->size());
        KnowledgeRanker::cosines(*rows, *norms, q.data(), q.size(), qNorm, scores);
        for (size_t k = 0; k < scores.size(); ++k) vector[(*at)[k]] = scores[k];
    }
    const bool vectorCounts = embedded && std::any_of(vector.begin(), vector.end(), [](float v) { return v != 0; });

    // BM25 over the rows that hold a query word; every other row scores 0.
    std::vector<float> lexical(slots, 0.0f);
    std::vector<std::span<const BM25::Posting>> postings;
    for (const QString &term : BM25::queryTerms(query.text)) {
        const auto id = m_words.find(term.toStdString());
        if (!id) postings.emplace_back();
        else postings.emplace_back(m_postings[*id]);
    }
    size_t documents = 0;
    const float avgdl = BM25::averageLength(m_lengths, m_alive, documents);
    BM25::scoresOfPostings(postings, m_lengths, m_alive, documents, avgdl, lexical);
    for (float &v : lexical) v = std::isfinite(v) ? v : 0.0f;

    const std::vector<float> vecNorm = KnowledgeRanker::normalisedScores(vector);
    const std::vector<float> lexNorm = KnowledgeRanker::normalisedScores(lexical);
    std::vector<std::optional<float>> bonus(m_sourceNames.size());
    if (!query.modifiedDates.isEmpty())
        for (size_t s = 0; s < m_sourceNames.size(); ++s)
            if (const auto it = query.modifiedDates.constFind(m_sourceNames[s]); it != query.modifiedDates.constEnd())
                bonus[s] = KnowledgeRanker::recencyBonus(*it, query.now);
    std::vector<float> similarity(slots, 0.0f);
    std::vector<quint32> order;
    order.reserve(slots - m_dead);
    for (size_t s = 0; s < slots; ++s) {
        if (!m_alive[s]) continue;
        similarity[s] = KnowledgeRanker::fusedSimilarity(vecNorm[s], lexNorm[s], vectorCounts, bonus[m_sources[s]]);
        order.push_back(quint32(s));
    }
    // Slots are in pk order: ties keep the store's order, as the ranker's stable sort does.
    const auto better = [&](quint32 a, quint32 b) { return similarity[a] != similarity[b] ? similarity[a] > similarity[b] : a < b; };
    const size_t k = std::min(order.size(), size_t(std::max(0, query.topK)));
    std::partial_sort(order.begin(), order.begin() + qsizetype(k), order.end(), better);
    std::vector<Hit> hits;
    hits.reserve(k);
    for (size_t i = 0; i < k; ++i) {
        const quint32 s = order[i];
        hits.push_back({m_pks[s], similarity[s], vector[s], lexical[s]});
    }
    return hits;
}

// What the search indexes keep of the saves: the pks each tracked base's saves wrote.
struct KeptSearchIndexes::Journal {
    struct Entry {
        std::vector<qint64> pks;
        bool whole = false;
    };
    mutable std::mutex lock;
    QHash<QString, Entry> tracked;  // by key; only bases with an index
    std::map<QString, std::weak_ptr<KeptSearchIndex>> live;

    // From now on the base's saves are noted; what came before is in what is read next.
    void track(const QString &key) {
        const std::lock_guard guard(lock);
        tracked.insert(key, Entry{});
    }
    void untrack(const QString &key) {
        const std::lock_guard guard(lock);
        tracked.remove(key);
        live.erase(key);
    }
    void remember(const QString &key, const std::shared_ptr<KeptSearchIndex> &index) {
        const std::lock_guard guard(lock);
        live[key] = index;
    }
    void note(const QString &key, qint64 pk) {
        const std::lock_guard guard(lock);
        if (const auto it = tracked.find(key); it != tracked.end()) it->pks.push_back(pk);
    }
    void readAgain(const QString &key) {
        const std::lock_guard guard(lock);
        if (const auto it = tracked.find(key); it != tracked.end()) it->whole = true;
    }
    Entry take(const QString &key) {
        const std::lock_guard guard(lock);
        const auto it = tracked.find(key);
        if (it == tracked.end()) return {};
        Entry out = std::exchange(*it, Entry{});
        std::sort(out.pks.begin(), out.pks.end());
        out.pks.erase(std::unique(out.pks.begin(), out.pks.end()), out.pks.end());
        return out;
    }
};

struct KeptSearchIndexes::Slot {
    QString key;
    std::shared_ptr<KeptSearchIndex> index;
};

namespace {

// The fields whose change a kept index must hear of: the base (a row's move), its source, its
// text and its vector (not only its norm: a new vector often has the same one).
const std::vector<store::WriteWatch> &chunkWatches() {
    static const std::vector<store::WriteWatch> watches = {
        {&KnowledgeChunk::description(),
         {KnowledgeChunk::fKnowledgeBaseId, KnowledgeChunk::fSourceName, KnowledgeChunk::fContent, KnowledgeChunk::fEmbedding}}};
    return watches;
}

class ChunkObserver final : public store::WriteObserver {
public:
    ChunkObserver(std::shared_ptr<KeptSearchIndexes::Journal> journal, QString path) : m_journal(std::move(journal)), m_path(std::move(path)) {}
    std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &) override { return {}; }
    void didCommit(const std::vector<store::RowWrite> &writes) override {
        for (const store::RowWrite &w : writes) {
            for (const auto *values : {&w.before, &w.after})
                if (!values->empty())
                    if (const auto *base = std::get_if<QString>(&values->front())) m_journal->note(keyOf(m_path, *base), w.pk);
        }
    }

private:
    std::shared_ptr<KeptSearchIndexes::Journal> m_journal;
    QString m_path;
};

class ChunkHook final : public store::WriteHook {
public:
    ChunkHook(std::shared_ptr<KeptSearchIndexes::Journal> journal, QString path) : m_journal(std::move(journal)), m_path(std::move(path)) {}
    const std::vector<store::WriteWatch> &watches() const override { return chunkWatches(); }
    std::unique_ptr<store::WriteObserver> makeObserver() override { return std::make_unique<ChunkObserver>(m_journal, m_path); }

private:
    std::shared_ptr<KeptSearchIndexes::Journal> m_journal;
    QString m_path;
};

using SlotCache = async::IdleReleasingCache<std::shared_ptr<KeptSearchIndexes::Slot>>;

QCoro::Task<std::optional<std::shared_ptr<KeptSearchIndexes::Slot>>> loadSlot(std::shared_ptr<KeptSearchIndexes::Journal> journal,
                                                                                QPointer<store::ModelContext> context,
                                                                                QString knowledgeBaseId, QString key) {
    if (!context) co_return std::nullopt;
    journal->track(key);
    auto index = KeptSearchIndex::read(*context, knowledgeBaseId);
    if (!index) {
        journal->untrack(key);
        co_return std::nullopt;
    }
    journal->remember(key, index);
    co_return std::make_shared<KeptSearchIndexes::Slot>(KeptSearchIndexes::Slot{key, std::move(index)});
}

}  // namespace

KeptSearchIndexes::KeptSearchIndexes(std::chrono::milliseconds idle) : m_journal(std::make_shared<Journal>()) {
    SlotCache::Options options;
    options.idle = idle;
    options.onRelease = [journal = std::weak_ptr<Journal>(m_journal)](std::shared_ptr<Slot> slot) {
        if (auto alive = journal.lock(); alive && slot) alive->untrack(slot->key);
    };
    m_cache = SlotCache::make(std::move(options));
}

KeptSearchIndexes::~KeptSearchIndexes() = default;

QCoro::Task<std::shared_ptr<KeptSearchIndex>> KeptSearchIndexes::ready(QPointer<store::ModelContext> context, QString knowledgeBaseId) {
    if (!context) co_return std::shared_ptr<KeptSearchIndex>();
    const QString path = context->container()->path();
    // Registered before the first read, so no save after that read goes unheard.
    if (!m_hooks.contains(path)) m_hooks.emplace(path, context->container()->addWriteHook(std::make_shared<ChunkHook>(m_journal, path)));
    const QString key = keyOf(path, knowledgeBaseId);
    const std::shared_ptr<Journal> journal = m_journal;
    const std::shared_ptr<SlotCache> cache = m_cache;
    auto lending = cache->lend(key, [journal, context, knowledgeBaseId, key] { return loadSlot(journal, context, knowledgeBaseId, key); });
    auto loan = co_await std::move(lending);
    if (!loan || !context) co_return std::shared_ptr<KeptSearchIndex>();
    const std::shared_ptr<Slot> slot = loan->value();
    const Journal::Entry changes = journal->take(key);
    bool current = !changes.whole;
    if (current && !changes.pks.empty()) current = slot->index->update(*context, knowledgeBaseId, changes.pks);
    if (!current) {
        journal->track(key);
        auto again = KeptSearchIndex::read(*context, knowledgeBaseId);
        if (!again) co_return std::shared_ptr<KeptSearchIndex>();
        slot->index = std::move(again);
        journal->remember(key, slot->index);
    }
    // A copy: QCoro moves from what co_return names.
    co_return std::shared_ptr<KeptSearchIndex>(slot->index);
}

void KeptSearchIndexes::readAgain(const store::ModelContext &context, const QString &knowledgeBaseId) {
    m_journal->readAgain(keyOf(context.container()->path(), knowledgeBaseId));
}

KeptSearchIndex::Memory KeptSearchIndexes::memory() const {
    std::vector<std::shared_ptr<KeptSearchIndex>> indexes;
    {
        const std::lock_guard guard(m_journal->lock);
        for (const auto &[key, weak] : m_journal->live)
            if (auto index = weak.lock()) indexes.push_back(std::move(index));
    }
    KeptSearchIndex::Memory total;
    for (const auto &index : indexes) {
        const auto m = index->memory();
        total.vectors += m.vectors;
        total.vectorsOwn += m.vectorsOwn;
        total.words += m.words;
    }
    return total;
}

}  // namespace pellix::knowledge
