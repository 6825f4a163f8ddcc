// The kept index itself: its rows and their vectors' block, the words' table and their rows as
// a whole read codes them, a rank over them, and an update with the rows the saves changed.
// Its file is keptsearchfile.cpp's; the indexes of a service are KeptSearchIndexes'.

#include "knowledge/keptsearchindex.h"

#include "async/poolslices.h"
#include "embedding/vectormath.h"
#include "knowledge/keptsearchblock.h"
#include "knowledge/keptsearchfile.h"
#include "knowledge/knowledgeranker.h"
#include "store/knowledgechunk.h"
#include "store/modelcontext.h"
#include "text/searchtokens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <numeric>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pellix::knowledge {

namespace {

using keptsearchfile::checksumOf;
using keptsearchfile::postingsPerPiece;
using store::KnowledgeChunk;
using store::Predicate;

Predicate ofBase(const QString &knowledgeBaseId) { return Predicate::equal(QStringLiteral("knowledgeBaseId"), knowledgeBaseId); }

quint64 hashOf(QByteArrayView bytes) { return std::hash<std::string_view>()(std::string_view(bytes.data(), size_t(bytes.size()))); }

// Unsigned LEB128: seven bits a byte, low first, the high bit set on every byte but the last.
template <class Bytes>
void putVarint(Bytes &out, quint64 v) {
    for (; v >= 0x80; v >>= 7) out.push_back(quint8(v) | 0x80);
    out.push_back(quint8(v));
}
quint8 *putVarint(quint8 *out, quint64 v) {
    for (; v >= 0x80; v >>= 7) *out++ = quint8(v) | 0x80;
    *out++ = quint8(v);
    return out;
}
size_t varintBytes(quint64 v) {
    size_t n = 1;
    for (; v >= 0x80; v >>= 7) ++n;
    return n;
}
quint64 getVarint(const quint8 *&at) {
    quint64 v = 0;
    for (int shift = 0;; shift += 7) {
        const quint8 b = *at++;
        v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80)) return v;
    }
}

// A coded posting: its row's distance from the word's previous row (from 0 for the first) times
// four plus a tag, counts of 1 to 3 as tags 0 to 2 and any other as tag 3 with the count after.
// Most rows of a common word take one byte.
size_t codedBytes(quint32 delta, quint32 count) {
    const quint64 head = quint64(delta) << 2 | (count - 1u < 3u ? count - 1u : 3u);
    return varintBytes(head) + (count - 1u < 3u ? 0 : varintBytes(count));
}
quint8 *putCoded(quint8 *out, quint32 delta, quint32 count) {
    const bool small = count - 1u < 3u;
    out = putVarint(out, quint64(delta) << 2 | (small ? count - 1u : 3u));
    return small ? out : putVarint(out, count);
}

// A whole read's words as rows give them: per row, each word's id + 1 and its count, then 0.
template <class Bytes, class Each>
void forEachNoted(const Bytes &noted, Each &&each) {
    const quint8 *at = noted.data(), *end = at + noted.size();
    for (quint32 slot = 0; at < end;) {
        const quint64 id = getVarint(at);
        if (id == 0) {
            ++slot;
            continue;
        }
        each(slot, quint32(id - 1), quint32(getVarint(at)));
    }
}

}  // namespace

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

template <class T>
T *KeptSearchIndex::OwnPages<T>::allocate(size_t n) {
    if (n == 0) return nullptr;
    void *pages = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T *>(pages);
}

template <class T>
void KeptSearchIndex::OwnPages<T>::deallocate(T *p, size_t n) {
    if (p) ::munmap(p, n * sizeof(T));
}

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

std::string_view KeptSearchIndex::WordTable::word(quint32 id) const {
    const size_t frozen = m_frozen.hashes.size();
    if (id >= frozen) return m_words[id - frozen];
    const size_t from = id == 0 ? 0 : m_frozen.ends[id - 1];
    return {m_frozen.chars.data() + from, m_frozen.ends[id] - from};
}

quint64 KeptSearchIndex::WordTable::hashOf(quint32 id) const {
    const size_t frozen = m_frozen.hashes.size();
    return id < frozen ? m_frozen.hashes[id] : m_hashes[id - frozen];
}

size_t KeptSearchIndex::WordTable::slotOf(std::string_view word, quint64 h) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
        const quint32 id = m_slots[i];
        if (id == 0 || (m_hashes[id - 1] == h && m_words[id - 1] == word)) return i;
    }
}

std::optional<quint32> KeptSearchIndex::WordTable::find(std::string_view word) const { return find(word, hash(word)); }

std::optional<quint32> KeptSearchIndex::WordTable::find(std::string_view word, quint64 h) const {
    if (!m_frozen.slots.empty()) {
        // A loaded table has an empty slot (checked as it was loaded): every probe ends.
        const size_t mask = m_frozen.slots.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            const quint32 id = m_frozen.slots[i];
            if (id == 0) break;
            if (m_frozen.hashes[id - 1] == h && this->word(id - 1) == word) return id - 1;
        }
    }
    if (m_slots.empty()) return std::nullopt;
    const quint32 id = m_slots[slotOf(word, h)];
    return id ? std::optional<quint32>(quint32(m_frozen.hashes.size()) + id - 1) : std::nullopt;
}

quint32 KeptSearchIndex::WordTable::add(std::string_view word) {
    const quint64 h = hash(word);
    const auto frozen = quint32(m_frozen.hashes.size());
    if (const auto id = find(word, h)) return *id;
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
    return frozen + quint32(m_words.size() - 1);
}

size_t KeptSearchIndex::WordTable::bytes() const {
    size_t out = m_slots.capacity() * sizeof(quint32) + m_hashes.capacity() * sizeof(quint64) + m_words.capacity() * sizeof(std::string);
    for (const auto &w : m_words) out += w.capacity() > 15 ? w.capacity() : 0;
    out += m_frozen.slots.size_bytes() + m_frozen.hashes.size_bytes() + m_frozen.ends.size_bytes() + m_frozen.chars.size_bytes();
    return out;
}

void KeptSearchIndex::addWords(quint32 slot, QByteArrayView terms, Notes *noted) {
    text::TermStatistics(terms).forEachWord([&](std::string_view word, quint32 count) {
        const quint32 id = m_words.add(word);
        if (noted) {
            putVarint(*noted, quint64(id) + 1);
            putVarint(*noted, count);
            return;
        }
        if (id >= m_postings.size()) m_postings.resize(id + 1);
        m_postings[id].push_back({slot, count});
    });
    if (noted) noted->push_back(0);
}

void KeptSearchIndex::append(const Row &row, Notes *noted) {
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
    addWords(slot, terms, noted);
    quint8 has = 0;
    const size_t bytes = size_t(row.embedding.size());
    if (bytes > 0 && bytes % sizeof(float) == 0) {
        const size_t dimensions = bytes / sizeof(float);
        if (m_dimensions == 0) m_dimensions = dimensions;
        if (dimensions == m_dimensions) {
            if (!m_block || slot >= m_block->capacity) {
                auto grown = std::make_unique<Block>(m_dimensions, m_block ? m_block->capacity + m_block->capacity / 8 + 64 : 64);
                if (m_block) std::memcpy(grown->row(0), m_block->row(0), slot * m_block->stride * sizeof(float));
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
    size_t rows = 0;
    for (size_t s = 0; s < m_pks.size(); ++s) rows += m_alive[s] && m_hasVector[s] == 1;
    const bool every = rows == m_pks.size();
    std::vector<const float *>(rows).swap(m_rowPointers);
    std::vector<float>(every ? 0 : rows).swap(m_rowNorms);
    std::vector<quint32>(every ? 0 : rows).swap(m_rowSlots);
    for (size_t s = 0, k = 0; s < m_pks.size(); ++s) {
        if (!m_alive[s] || m_hasVector[s] != 1) continue;
        m_rowPointers[k] = m_block->row(s);
        if (!every) {
            m_rowNorms[k] = m_norms[s];
            m_rowSlots[k] = quint32(s);
        }
        ++k;
    }
}

std::shared_ptr<KeptSearchIndex> KeptSearchIndex::read(store::ModelContext &context, const QString &knowledgeBaseId) {
    auto index = std::make_shared<KeptSearchIndex>();
    const auto count = context.fetchCount(KnowledgeChunk::description(), store::FetchDescriptor<KnowledgeChunk>(ofBase(knowledgeBaseId)));
    if (!count) return nullptr;
    const size_t expected = size_t(std::max<qint64>(*count, 0));
    index->m_pks.reserve(expected);
    index->m_alive.reserve(expected);
    index->m_hasVector.reserve(expected);
    index->m_norms.reserve(expected);
    index->m_lengths.reserve(expected);
    index->m_sources.reserve(expected);
    index->m_termsHashes.reserve(expected);
    Notes noted;
    noted.reserve(size_t(1) << 20);
    const bool read = readRows(context, ofBase(knowledgeBaseId), [&](qint64 pk, const store::RawRow &raw) {
        Row row{pk, raw.blob(0), float(raw.real(1)), raw.text(2), raw.blob(3), {}};
        // The text only where the statistics are missing.
        if (!text::TermStatistics(row.terms).isValid()) row.content = raw.text(4);
        // The block made once for every row counted, with room for a few more.
        if (!index->m_block && row.embedding.size() > 0 && row.embedding.size() % qsizetype(sizeof(float)) == 0) {
            index->m_dimensions = size_t(row.embedding.size()) / sizeof(float);
            index->m_block = std::make_unique<Block>(index->m_dimensions, expected + expected / 16 + 16);
        }
        index->append(row, &noted);
    });
    if (!read) return nullptr;
    // Reserved for the rows counted; a save between the count and the read may have added some.
    index->m_pks.shrink_to_fit();
    index->m_alive.shrink_to_fit();
    index->m_hasVector.shrink_to_fit();
    index->m_norms.shrink_to_fit();
    index->m_lengths.shrink_to_fit();
    index->m_sources.shrink_to_fit();
    index->m_termsHashes.shrink_to_fit();
    index->codePostings(noted);
    Notes().swap(noted);
    index->collectRows();
    ::malloc_trim(0);
    return index;
}

// A whole read's words' rows, noted row by row, coded word by word into one run of its exact
// size: a few bytes a row where a Posting takes eight, and one allocation in place of one per word.
void KeptSearchIndex::codePostings(const Notes &noted) {
    std::vector<quint64> ends(m_words.size(), 0);
    std::vector<quint32> last(m_words.size(), 0);
    std::vector<quint32> frequencies(m_words.size(), 0);
    forEachNoted(noted, [&](quint32 slot, quint32 id, quint32 count) {
        ends[id] += codedBytes(slot - last[id], count);
        last[id] = slot;
        frequencies[id] += count > 0;
    });
    quint64 total = 0;
    for (quint64 &end : ends) end = total += end;
    std::vector<quint8> coded(total);
    // Each word's cursor from its start, as the rows come.
    std::vector<quint64> at(ends.size());
    for (size_t id = 0; id < ends.size(); ++id) at[id] = id == 0 ? 0 : ends[id - 1];
    std::fill(last.begin(), last.end(), 0);
    forEachNoted(noted, [&](quint32 slot, quint32 id, quint32 count) {
        at[id] = quint64(putCoded(coded.data() + at[id], slot - last[id], count) - coded.data());
        last[id] = slot;
    });
    m_codedEnds = std::move(ends);
    m_codedPostings = std::move(coded);
    m_codedFrequencies = std::move(frequencies);
}

// A file's words' rows read by a rank or a save are given back once read: they stay in the
// page cache, as an FTS5 index's pages do, and not in the process. With them go all the file's
// pages before the vectors, which nothing writes, so a later read faults them in again from the
// file: those the kernel mapped around a faulted row too, and the rows' sections copied at load.
void KeptSearchIndex::releaseFilePages() const {
    if (!m_file || m_basePostings.empty()) return;
    const auto *last = reinterpret_cast<const char *>(m_basePostings.data() + m_basePostings.size());
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(m_file->data);
    // The vectors begin on a page of their own after the words' rows.
    const uintptr_t end = (reinterpret_cast<uintptr_t>(last) + page - 1) / page * page;
    ::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED);
}

std::optional<std::span<const BM25::Posting>> KeptSearchIndex::basePostingsOf(quint32 id) const {
    if (id >= m_basePostingEnds.size()) return std::span<const BM25::Posting>();
    const size_t from = id == 0 ? 0 : m_basePostingEnds[id - 1], to = m_basePostingEnds[id];
    const auto rows = m_basePostings.subspan(from, to - from);
    if (!m_pieceStates || from == to) return rows;
    for (size_t p = from / postingsPerPiece; p <= (to - 1) / postingsPerPiece; ++p) {
        quint8 state = m_pieceStates[p].load(std::memory_order_acquire);
        if (state == 0) {
            const auto piece = m_basePostings.subspan(p * postingsPerPiece, std::min(postingsPerPiece, m_basePostings.size() - p * postingsPerPiece));
            bool good = checksumOf(piece.data(), piece.size_bytes()) == m_pieceSums[p];
            for (size_t i = 0; good && i < piece.size(); ++i) good = piece[i].row < m_fileRows;
            state = good ? 1 : 2;
            m_pieceStates[p].store(state, std::memory_order_release);
        }
        if (state != 1) {
            m_damaged.store(true, std::memory_order_release);
            return std::nullopt;
        }
    }
    return rows;
}

template <class Each>
bool KeptSearchIndex::forEachRun(quint32 id, Each &&each) const {
    const auto base = basePostingsOf(id);
    if (!base) return false;
    if (!base->empty()) each(*base);
    if (id < m_codedEnds.size()) {
        const quint8 *at = m_codedPostings.data() + (id == 0 ? 0 : m_codedEnds[id - 1]);
        const quint8 *const end = m_codedPostings.data() + m_codedEnds[id];
        // Decoded into a piece that stays in the cache, not a copy of every row.
        std::array<BM25::Posting, 512> piece;
        size_t n = 0;
        for (quint32 row = 0; at < end;) {
            // Most take one byte: a near row with a small count.
            const quint64 head = *at < 0x80 ? *at++ : getVarint(at);
            row += quint32(head >> 2);
            const auto tag = quint32(head & 3);
            piece[n++] = {row, tag < 3 ? tag + 1 : quint32(getVarint(at))};
            if (n == piece.size() || at == end) {
                each(std::span<const BM25::Posting>(piece.data(), n));
                n = 0;
            }
        }
    }
    if (id < m_postings.size() && !m_postings[id].empty()) each(std::span<const BM25::Posting>(m_postings[id]));
    return true;
}

bool KeptSearchIndex::vectorPieceTrue(size_t piece) const {
    quint8 state = m_vectorStates[piece].load(std::memory_order_acquire);
    if (state == 0) {
        const size_t from = piece * m_vectorPieceRows, rows = std::min(m_vectorPieceRows, m_fileRows - from);
        const quint8 found = checksumOf(m_block->row(from), rows * m_block->stride * sizeof(float)) == m_vectorSums[piece] ? 1 : 2;
        // Counted once, by the check that settled it; another's answer is the same.
        if (m_vectorStates[piece].compare_exchange_strong(state, found, std::memory_order_acq_rel)) {
            state = found;
            if (found == 1) m_vectorPiecesUnchecked.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    if (state == 1) return true;
    m_damaged.store(true, std::memory_order_release);
    return false;
}

bool KeptSearchIndex::vectorsTrue() const {
    if (m_vectorPiecesUnchecked.load(std::memory_order_acquire) == 0) return true;
    for (size_t p = 0; p < m_vectorSums.size(); ++p)
        if (!vectorPieceTrue(p)) return false;
    return true;
}

// Piece by piece of the file's rows, each scored while its check has left it in the cache;
// rows added since the file lie after them.
void KeptSearchIndex::checkedRun(std::span<const float *const> rows, std::span<const float> norms, std::span<const quint32> slots,
                                 const std::vector<float> &q, float qNorm, std::span<float> out, size_t from, size_t to) const {
    const auto slotOf = [&](size_t k) { return slots.empty() ? k : size_t(slots[k]); };
    for (size_t k = from; k < to;) {
        const size_t slot = slotOf(k);
        size_t end = to;
        bool good = true;
        if (slot < m_fileRows) {
            const size_t piece = slot / m_vectorPieceRows, next = (piece + 1) * m_vectorPieceRows;
            if (slots.empty()) {
                end = std::min(end, next);
            } else {
                end = k + 1;
                while (end < to && slotOf(end) < next) ++end;
            }
            good = vectorPieceTrue(piece);
        }
        const size_t n = end - k;
        if (good) KnowledgeRanker::cosines(rows.subspan(k, n), norms.subspan(k, n), q.data(), q.size(), qNorm, out.subspan(k, n));
        else std::fill_n(out.begin() + qsizetype(k), n, 0.0f);
        k = end;
    }
}

// A large block is scored in runs on the pool's threads beside this one, each checking the
// pieces it reads first. Cut on a multiple of 16 rows, so each row meets the kernel it would
// in one run, and while pieces are unchecked on their ends too, so that none is checked twice.
KeptSearchIndex::CosineRuns KeptSearchIndex::cosineRuns(size_t rows, bool checked) const {
    constexpr size_t rowsARun = 256;
    const size_t unit = checked || m_vectorPieceRows == 0 ? 16 : std::lcm<size_t>(16, m_vectorPieceRows);
    return {rows, unit, std::min<size_t>({64, (rows + rowsARun - 1) / rowsARun, (rows + unit - 1) / unit})};
}

void KeptSearchIndex::checkedCosines(std::span<const float *const> rows, std::span<const float> norms, std::span<const quint32> slots,
                                     const std::vector<float> &q, float qNorm, std::span<float> out) const {
    const bool checked = m_vectorPiecesUnchecked.load(std::memory_order_acquire) == 0;
    if (!checked && !slots.empty()) return checkedRun(rows, norms, slots, q, qNorm, out, 0, rows.size());
    const CosineRuns runs = cosineRuns(rows.size(), checked);
    async::runSlices(runs.count, [&](size_t i) {
        const size_t from = runs.cut(i), to = runs.cut(i + 1);
        if (checked) KnowledgeRanker::cosines(rows.subspan(from, to - from), norms.subspan(from, to - from), q.data(), q.size(), qNorm,
                                              out.subspan(from, to - from));
        else checkedRun(rows, norms, {}, q, qNorm, out, from, to);
    });
}

std::optional<int> KeptSearchIndex::frequencyOf(quint32 id) const {
    // Every row of a whole read lives until one dies: the coded rows need not be read for it.
    if (m_dead == 0 && id < m_codedFrequencies.size())
        return int(m_codedFrequencies[id]) + (id < m_postings.size() ? BM25::documentFrequency(m_postings[id], m_alive) : 0);
    int df = 0;
    if (!forEachRun(id, [&](std::span<const BM25::Posting> run) { df += BM25::documentFrequency(run, m_alive); })) return std::nullopt;
    return df;
}

bool KeptSearchIndex::update(store::ModelContext &context, const QString &knowledgeBaseId, const std::vector<qint64> &changed) {
    // A save to a file in progress gives way; the index is written again once it is current.
    m_stopSaving = true;
    std::unique_lock lock(m_lock);
    m_stopSaving = false;
    m_fingerprint.reset();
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
    // Whatever the answer, the rows' pointers follow the rows as they now stand: an added row may
    // have moved the block, and a rank that still holds this index reads through them.
    const bool applied = [&] {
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
                    // A file's piece is checked before a row of it changes, or it would never read true.
                    if (slot < m_fileRows && m_vectorStates && !vectorPieceTrue(slot / m_vectorPieceRows)) return false;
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
        return !tooManyDead();
    }();
    collectRows();
    return applied;
}

bool KeptSearchIndex::appendPostingsOf(quint32 id, std::vector<BM25::Posting> &out) const {
    return forEachRun(id, [&](std::span<const BM25::Posting> run) { out.insert(out.end(), run.begin(), run.end()); });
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
    m.vectors += m_vectorSums.size_bytes() + m_vectorSums.size();
    m.words += m_words.bytes() + m_basePostingEnds.size_bytes() + m_basePostings.size_bytes() + m_pieceSums.size_bytes() +
               m_codedEnds.capacity() * sizeof(quint64) + m_codedPostings.capacity() + m_codedFrequencies.capacity() * sizeof(quint32);
    return m;
}

std::vector<KeptSearchIndex::Hit> KeptSearchIndex::rank(const Query &query) const { return rankScored(query, {}); }

std::vector<KeptSearchIndex::Hit> KeptSearchIndex::rankScored(const Query &query, std::vector<float> cosines) const {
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
        std::span<const float *const> rows = m_rowPointers;
        const bool every = m_rowSlots.empty() && m_rowPointers.size() == slots;
        std::span<const float> norms = every ? std::span<const float>(m_norms) : std::span<const float>(m_rowNorms);
        std::span<const quint32> at = m_rowSlots;
        if (q.size() != m_dimensions) {
            for (size_t s = 0; s < slots; ++s) {
                if (!m_alive[s] || m_hasVector[s] != 2) continue;
                const auto &floats = m_others.at(quint32(s));
                if (floats.size() != q.size()) continue;
                otherRows.push_back(floats.data());
                otherNorms.push_back(m_norms[s]);
                otherSlots.push_back(quint32(s));
            }
            rows = otherRows;
            norms = otherNorms;
            at = otherSlots;
        }
        // Every row one of the block's: the scores are the slots' own.
        if (every && q.size() == m_dimensions) {
            // Scored beside the load over the same rows and norms: each slot's, as below.
            if (cosines.size() == slots) vector = std::move(cosines);
            else checkedCosines(rows, norms, {}, q, qNorm, vector);
        } else {
            std::vector<float> scores(rows.size());
            if (q.size() == m_dimensions) checkedCosines(rows, norms, at, q, qNorm, scores);
            else KnowledgeRanker::cosines(rows, norms, q.data(), q.size(), qNorm, scores);
            for (size_t k = 0; k < scores.size(); ++k) vector[at[k]] = scores[k];
        }
    }
    const bool vectorCounts = embedded && std::any_of(vector.begin(), vector.end(), [](float v) { return v != 0; });

    // BM25 over the rows that hold a query word; every other row scores 0.
    // Term by term in the query's order, as scoresOfPostings takes them: a word's weight, then
    // its rows' scores.
    std::vector<float> lexical(slots, 0.0f);
    size_t documents = 0;
    const float avgdl = BM25::averageLength(m_lengths, m_alive, documents);
    for (const QString &term : BM25::queryTerms(query.text)) {
        const auto id = m_words.find(term.toStdString());
        if (!id) continue;
        // A damaged piece's rows are left out; the caller reads the base whole.
        const auto df = frequencyOf(*id);
        if (!df || *df == 0) continue;
        const float idf = BM25::termWeightOf(documents, *df);
        forEachRun(*id, [&](std::span<const BM25::Posting> run) { BM25::addTermScores(run, idf, m_lengths, m_alive, avgdl, lexical); });
    }
    releaseFilePages();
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

}  // namespace pellix::knowledge
