#include "knowledge/keptsearchindex.h"

#include "async/poolwork.h"
#include "async/sleep.h"
#include "embedding/vectormath.h"
#include "knowledge/knowledgeranker.h"
#include "platform/paths.h"
#include "store/knowledgechunk.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/writehook.h"
#include "text/searchtokens.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::knowledge {

namespace {

using store::KnowledgeChunk;
using store::Predicate;

Predicate ofBase(const QString &knowledgeBaseId) { return Predicate::equal(QStringLiteral("knowledgeBaseId"), knowledgeBaseId); }

QString keyOf(const QString &path, const QString &knowledgeBaseId) { return path + QChar(0x1f) + knowledgeBaseId; }

quint64 hashOf(QByteArrayView bytes) { return std::hash<std::string_view>()(std::string_view(bytes.data(), size_t(bytes.size()))); }

// What the kept files' bytes are checked with: fast enough to read every vector at a first search.
quint64 checksumOf(const void *data, size_t bytes) { return XXH3_64bits(data, bytes); }

// The words' rows of a file are checked in pieces of this many, as queries first read them.
constexpr size_t postingsPerPiece = 2048;
size_t piecesOf(size_t postings) { return (postings + postingsPerPiece - 1) / postingsPerPiece; }

// Unsigned LEB128: seven bits a byte, low first, the high bit set on every byte but the last.
void putVarint(std::vector<quint8> &out, quint64 v) {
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
template <class Each>
void forEachNoted(const std::vector<quint8> &noted, Each &&each) {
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

// A rename or unlink is durable only once its folder is.
void syncFolder(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// A saved index's file mapped privately (writes to it stay in this process), with room after
// it for rows the index gains: the vectors lie last in the file, so the block goes on past its
// end into memory of its own.
struct KeptSearchIndex::Mapping {
    char *data = nullptr;
    size_t bytes = 0;  // mapped in all: the file's pages, then the room after them
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() {
        if (data) ::munmap(data, bytes);
    }
    static std::shared_ptr<Mapping> map(int fd, size_t fileBytes, size_t room) {
        const auto page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t filePages = (fileBytes + page - 1) / page * page;
        auto m = std::make_shared<Mapping>();
        m->bytes = filePages + (room + page - 1) / page * page;
        void *reserved = ::mmap(nullptr, m->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved == MAP_FAILED) return nullptr;
        m->data = static_cast<char *>(reserved);
        if (::mmap(reserved, filePages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) return nullptr;
        return m;
    }
};

// The rows' vectors side by side, each on a cache line of its own: scoring streams one run of
// memory. Its own memory, or the end of a loaded file's mapping.
struct KeptSearchIndex::Block {
    size_t stride;
    size_t capacity;
    std::unique_ptr<KnowledgeRanker::FloatBlock> floats;
    std::shared_ptr<Mapping> mapping;
    float *data;

    static size_t strideOf(size_t dimensions) { return (dimensions + 15) / 16 * 16; }
    Block(size_t dimensions, size_t rows)
        : stride(strideOf(dimensions)), capacity(std::max<size_t>(rows, 1)),
          floats(std::make_unique<KnowledgeRanker::FloatBlock>(stride * capacity)), data(floats->data()) {}
    Block(size_t dimensions, std::shared_ptr<Mapping> mapped, size_t offset)
        : stride(strideOf(dimensions)), capacity((mapped->bytes - offset) / (stride * sizeof(float))), mapping(std::move(mapped)),
          data(reinterpret_cast<float *>(mapping->data + offset)) {}
    float *row(size_t i) const { return data + i * stride; }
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

void KeptSearchIndex::addWords(quint32 slot, QByteArrayView terms, std::vector<quint8> *noted) {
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

void KeptSearchIndex::append(const Row &row, std::vector<quint8> *noted) {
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
    std::vector<quint8> noted;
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
    std::vector<quint8>().swap(noted);
    index->collectRows();
    ::malloc_trim(0);
    return index;
}

// A whole read's words' rows, noted row by row, coded word by word into one run of its exact
// size: a few bytes a row where a Posting takes eight, and one allocation in place of one per word.
void KeptSearchIndex::codePostings(const std::vector<quint8> &noted) {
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
// page cache, as an FTS5 index's pages do, and not in the process. Only pages before the
// vectors, which nothing writes, so a later read faults them in again from the file.
void KeptSearchIndex::releasePostings(std::span<const BM25::Posting> rows) const {
    if (!m_file || rows.empty() || m_basePostings.empty()) return;
    const auto *from = reinterpret_cast<const char *>(rows.data()), *to = reinterpret_cast<const char *>(rows.data() + rows.size());
    const auto *first = reinterpret_cast<const char *>(m_basePostings.data());
    const auto *last = reinterpret_cast<const char *>(m_basePostings.data() + m_basePostings.size());
    if (from < first || to > last) return;  // rows of their own, not the file's
    // The pieces a check read, whole.
    const size_t piece = postingsPerPiece * sizeof(BM25::Posting);
    from = first + size_t(from - first) / piece * piece;
    to = std::min(last, first + (size_t(to - first) + piece - 1) / piece * piece);
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(from) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(to) + page - 1) / page * page;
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

namespace {

// A saved index: a header, then sections each on 64 bytes of its own, the vectors last and on a
// page of their own so that the block can be mapped in place. Numbers are in this machine's
// order: the file is a cache of this store, never carried elsewhere.
// Each section has its checksum in the header, the header its own; the words' rows are checked
// by piece. A file of an earlier version is not taken, and written again.
constexpr char fileMagic[8] = {'P', 'L', 'X', 'K', 'S', 'I', '2', '\n'};

enum Section : size_t {
    sBase,
    sPks,
    sAlive,
    sHasVector,
    sNorms,
    sLengths,
    sSources,
    sTermsHashes,
    sOthers,  // per row of another length: its slot, its length, its floats
    sSourceNames,  // per source: its length, its UTF-8
    sWordSlots,
    sWordHashes,
    sWordEnds,
    sWordChars,
    sPostingEnds,
    sPieceSums,  // per piece of the postings: its checksum
    sPostings,
    sVectors,
    sectionCount
};

struct FileHeader {
    char magic[8];
    quint64 headerBytes;
    quint64 fileBytes;
    quint64 markHigh, markLow;
    quint64 rows, dead, dimensions, stride, words, sources, others;
    qint64 fingerprintCount, fingerprintNewest, fingerprintSum, fingerprintMixed;
    struct Place {
        quint64 offset, bytes;
    } sections[sectionCount];
    quint64 sums[sectionCount];  // the postings' is unused: they are checked by piece
    quint64 headerSum;           // of every byte before it
};
quint64 headerSumOf(const FileHeader &h) { return checksumOf(&h, offsetof(FileHeader, headerSum)); }
static_assert(std::is_trivially_copyable_v<FileHeader>);

void take(KeptSearchIndex::Fingerprint &f, qint64 pk) {
    ++f.count;
    f.newest = std::max(f.newest, pk);
    f.sum += pk;
    f.mixed += store::ModelContext::mixedKey(pk);
}

KeptSearchIndex::Fingerprint fingerprintOfLiving(const std::vector<qint64> &pks, const std::vector<quint8> &alive) {
    KeptSearchIndex::Fingerprint f;
    for (size_t s = 0; s < pks.size(); ++s)
        if (alive[s]) take(f, pks[s]);
    return f;
}

class FileWriter {
public:
    FileWriter(int fd, const std::atomic<bool> &stop) : m_fd(fd), m_stop(stop) {}
    bool section(FileHeader &header, Section s, const void *data, size_t bytes, size_t align = 64) {
        m_at = (m_at + align - 1) / align * align;
        header.sections[s] = {m_at, bytes};
        header.sums[s] = s == sPostings || bytes == 0 ? 0 : checksumOf(data, bytes);
        const auto *from = static_cast<const char *>(data);
        constexpr size_t piece = size_t(8) << 20;
        for (size_t done = 0; done < bytes;) {
            if (m_stop.load(std::memory_order_relaxed)) return false;
            const ssize_t wrote = ::pwrite(m_fd, from + done, std::min(piece, bytes - done), off_t(m_at + done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += size_t(wrote);
        }
        m_at += bytes;
        return true;
    }
    template <class T>
    bool section(FileHeader &header, Section s, const std::vector<T> &values) {
        return section(header, s, values.data(), values.size() * sizeof(T));
    }
    bool finish(FileHeader &header) {
        header.fileBytes = m_at;
        header.headerSum = headerSumOf(header);
        // The header last: a file cut short by a crash is refused by its size.
        return ::ftruncate(m_fd, off_t(m_at)) == 0 && ::pwrite(m_fd, &header, sizeof header, 0) == ssize_t(sizeof header);
    }

private:
    int m_fd;
    const std::atomic<bool> &m_stop;
    size_t m_at = sizeof(FileHeader);
};

template <class T>
std::span<const T> viewOf(const char *data, const FileHeader::Place &place) {
    return {reinterpret_cast<const T *>(data + place.offset), place.bytes / sizeof(T)};
}

template <class T>
std::vector<T> copyOf(const char *data, const FileHeader::Place &place) {
    const auto view = viewOf<T>(data, place);
    return {view.begin(), view.end()};
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<KeptSearchIndex::Fingerprint> KeptSearchIndex::fingerprintOf(store::ModelContext &context, const QString &knowledgeBaseId) {
    // The store's index of bases answers it without reading a chunk.
    const auto summary =
        context.fetchKeySummary(KnowledgeChunk::description(), store::FetchDescriptor<KnowledgeChunk>(ofBase(knowledgeBaseId)));
    if (!summary) return std::nullopt;
    return Fingerprint{summary->count, summary->newest, summary->sum, summary->mixed};
}

KeptSearchIndex::Fingerprint KeptSearchIndex::fingerprint() const {
    std::shared_lock lock(m_lock);
    return fingerprintOfLiving(m_pks, m_alive);
}

bool KeptSearchIndex::save(int fd, const QString &knowledgeBaseId, Mark mark) const {
    std::shared_lock lock(m_lock);
    FileHeader header{};
    std::memcpy(header.magic, fileMagic, sizeof fileMagic);
    header.headerBytes = sizeof header;
    header.markHigh = mark.high;
    header.markLow = mark.low;
    header.rows = m_pks.size();
    header.dead = m_dead;
    header.dimensions = m_block ? m_dimensions : 0;
    header.stride = m_block ? m_block->stride : 0;
    header.words = m_words.size();
    header.sources = m_sourceNames.size();
    header.others = m_others.size();
    const Fingerprint f = fingerprintOfLiving(m_pks, m_alive);
    header.fingerprintCount = f.count;
    header.fingerprintNewest = f.newest;
    header.fingerprintSum = f.sum;
    header.fingerprintMixed = f.mixed;

    FileWriter out(fd, m_stopSaving);
    const QByteArray base = knowledgeBaseId.toUtf8();
    std::vector<char> others;
    std::map<quint32, const std::vector<float> *> othersInOrder;
    for (const auto &[slot, floats] : m_others) othersInOrder.emplace(slot, &floats);
    for (const auto &[slot, floats] : othersInOrder) {
        const quint32 head[2] = {slot, quint32(floats->size())};
        others.insert(others.end(), reinterpret_cast<const char *>(head), reinterpret_cast<const char *>(head + 2));
        others.insert(others.end(), reinterpret_cast<const char *>(floats->data()),
                      reinterpret_cast<const char *>(floats->data() + floats->size()));
    }
    std::vector<char> sources;
    for (const QString &name : m_sourceNames) {
        const QByteArray utf8 = name.toUtf8();
        const auto length = quint32(utf8.size());
        sources.insert(sources.end(), reinterpret_cast<const char *>(&length), reinterpret_cast<const char *>(&length + 1));
        sources.insert(sources.end(), utf8.begin(), utf8.end());
    }
    // Every word in one table, as a loaded file's words are looked up.
    const size_t words = m_words.size();
    size_t slotCount = words ? 16 : 0;
    while (slotCount && slotCount < words * 2 + 1) slotCount *= 2;
    std::vector<quint32> slots(slotCount, 0);
    std::vector<quint64> hashes(words);
    std::vector<quint32> ends(words);
    std::vector<char> chars;
    std::vector<quint64> postingEnds(words);
    std::vector<BM25::Posting> postings;
    for (quint32 id = 0; id < words; ++id) {
        const std::string_view word = m_words.word(id);
        hashes[id] = m_words.hashOf(id);
        chars.insert(chars.end(), word.begin(), word.end());
        ends[id] = quint32(chars.size());
        size_t i = size_t(hashes[id]) & (slotCount - 1);
        while (slots[i] != 0) i = (i + 1) & (slotCount - 1);
        slots[i] = id + 1;
        // A damaged piece is not written again under a new checksum.
        if (!forEachRun(id, [&](std::span<const BM25::Posting> run) { postings.insert(postings.end(), run.begin(), run.end()); }))
            return false;
        postingEnds[id] = postings.size();
    }
    std::vector<quint64> pieceSums(piecesOf(postings.size()));
    for (size_t p = 0; p < pieceSums.size(); ++p)
        pieceSums[p] = checksumOf(postings.data() + p * postingsPerPiece,
                                  std::min(postingsPerPiece, postings.size() - p * postingsPerPiece) * sizeof(BM25::Posting));
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    const bool written = out.section(header, sBase, base.constData(), size_t(base.size())) && out.section(header, sPks, m_pks) &&
                         out.section(header, sAlive, m_alive) && out.section(header, sHasVector, m_hasVector) &&
                         out.section(header, sNorms, m_norms) && out.section(header, sLengths, m_lengths) &&
                         out.section(header, sSources, m_sources) && out.section(header, sTermsHashes, m_termsHashes) &&
                         out.section(header, sOthers, others) && out.section(header, sSourceNames, sources) &&
                         out.section(header, sWordSlots, slots) && out.section(header, sWordHashes, hashes) &&
                         out.section(header, sWordEnds, ends) && out.section(header, sWordChars, chars) &&
                         out.section(header, sPostingEnds, postingEnds) && out.section(header, sPieceSums, pieceSums) &&
                         out.section(header, sPostings, postings) &&
                         out.section(header, sVectors, m_block ? m_block->row(0) : nullptr,
                                     m_block ? m_pks.size() * m_block->stride * sizeof(float) : 0, page);
    releasePostings(m_basePostings);
    return written && out.finish(header);
}

std::optional<KeptSearchIndex::Mark> KeptSearchIndex::markOf(int fd) {
    FileHeader h{};
    if (::pread(fd, &h, sizeof h, 0) != ssize_t(sizeof h) || std::memcmp(h.magic, fileMagic, sizeof fileMagic) != 0 ||
        h.headerSum != headerSumOf(h))
        return std::nullopt;
    return Mark{h.markHigh, h.markLow};
}

std::shared_ptr<KeptSearchIndex> KeptSearchIndex::load(const QString &path, const QString &knowledgeBaseId, const Fingerprint &stored) {
    Fd file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    return file.fd < 0 ? nullptr : load(file.fd, knowledgeBaseId, stored);
}

std::shared_ptr<KeptSearchIndex> KeptSearchIndex::load(int fd, const QString &knowledgeBaseId, const std::optional<Fingerprint> &stored) {
    struct stat st {};
    FileHeader h{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) < sizeof h || ::pread(fd, &h, sizeof h, 0) != ssize_t(sizeof h))
        return nullptr;
    // Everything the header claims is checked before anything is read by it.
    const quint64 size = quint64(st.st_size);
    const auto page = quint64(::sysconf(_SC_PAGESIZE));
    if (std::memcmp(h.magic, fileMagic, sizeof fileMagic) != 0 || h.headerSum != headerSumOf(h) || h.headerBytes != sizeof h ||
        h.fileBytes != size)
        return nullptr;
    const Fingerprint saved{h.fingerprintCount, h.fingerprintNewest, h.fingerprintSum, h.fingerprintMixed};
    if (stored && saved != *stored) return nullptr;
    constexpr quint64 most = quint64(1) << 36;  // no count reaches it; products below stay far from overflow
    if (h.rows >= most || h.words >= most || h.sources >= most || h.others > h.rows || h.dead > h.rows || h.dimensions >= (1u << 20))
        return nullptr;
    if (h.stride != Block::strideOf(h.dimensions)) return nullptr;
    // The sections lie as save lays them: in order, each at the first place it may take.
    quint64 next = sizeof h;
    for (size_t s = 0; s < sectionCount; ++s) {
        const auto &at = h.sections[s];
        const quint64 align = s == sVectors ? page : 64;
        if (at.offset != (next + align - 1) / align * align || at.offset > size || at.bytes > size - at.offset) return nullptr;
        next = at.offset + at.bytes;
    }
    const auto bytesOf = [&](Section s) { return h.sections[s].bytes; };
    const quint64 slotBytes = bytesOf(sWordSlots), slotCount = slotBytes / 4;
    const bool sized = bytesOf(sPks) == h.rows * 8 && bytesOf(sAlive) == h.rows && bytesOf(sHasVector) == h.rows &&
                       bytesOf(sNorms) == h.rows * 4 && bytesOf(sLengths) == h.rows * 4 && bytesOf(sSources) == h.rows * 4 &&
                       bytesOf(sTermsHashes) == h.rows * 8 && bytesOf(sWordHashes) == h.words * 8 && bytesOf(sWordEnds) == h.words * 4 &&
                       bytesOf(sPostingEnds) == h.words * 8 && bytesOf(sPostings) % sizeof(BM25::Posting) == 0 &&
                       bytesOf(sPieceSums) == piecesOf(bytesOf(sPostings) / sizeof(BM25::Posting)) * 8 &&
                       slotBytes % 4 == 0 && (h.words == 0 ? slotCount == 0 : slotCount > h.words && (slotCount & (slotCount - 1)) == 0) &&
                       bytesOf(sVectors) == h.rows * h.stride * 4 && h.sections[sVectors].offset % page == 0 &&
                       h.sections[sVectors].offset + bytesOf(sVectors) == size;
    if (!sized) return nullptr;

    const size_t room = h.dimensions ? size_t(h.rows / 32 + 16) * size_t(h.stride) * sizeof(float) : 0;
    auto mapping = Mapping::map(fd, size_t(size), room);
    if (!mapping) return nullptr;
    const char *data = mapping->data;
    // Every section is read whole below, or by the first rank (the vectors): each is checked
    // now. The words' rows are checked by piece as ranks read them.
    for (size_t s = 0; s < sectionCount; ++s)
        if (s != sPostings && h.sums[s] != (h.sections[s].bytes ? checksumOf(data + h.sections[s].offset, h.sections[s].bytes) : 0))
            return nullptr;
    const QByteArray base = knowledgeBaseId.toUtf8();
    if (QByteArrayView(data + h.sections[sBase].offset, qsizetype(bytesOf(sBase))) != QByteArrayView(base)) return nullptr;

    auto index = std::make_shared<KeptSearchIndex>();
    index->m_pks = copyOf<qint64>(data, h.sections[sPks]);
    index->m_alive = copyOf<quint8>(data, h.sections[sAlive]);
    index->m_hasVector = copyOf<quint8>(data, h.sections[sHasVector]);
    index->m_norms = copyOf<float>(data, h.sections[sNorms]);
    index->m_lengths = copyOf<quint32>(data, h.sections[sLengths]);
    index->m_sources = copyOf<quint32>(data, h.sections[sSources]);
    index->m_termsHashes = copyOf<quint64>(data, h.sections[sTermsHashes]);
    Fingerprint f;
    size_t dead = 0, others = 0;
    for (size_t s = 0; s < h.rows; ++s) {
        if (index->m_alive[s] > 1 || index->m_hasVector[s] > 2 || (index->m_hasVector[s] == 1 && !h.dimensions) ||
            index->m_sources[s] >= h.sources || (s > 0 && index->m_pks[s] <= index->m_pks[s - 1]))
            return nullptr;
        if (index->m_alive[s]) take(f, index->m_pks[s]);
        else ++dead;
        others += index->m_hasVector[s] == 2;
    }
    if (f != saved || dead != h.dead || others != h.others) return nullptr;
    index->m_dead = dead;

    for (const char *at = data + h.sections[sOthers].offset, *end = at + bytesOf(sOthers); at < end;) {
        quint32 head[2];
        if (size_t(end - at) < sizeof head) return nullptr;
        std::memcpy(head, at, sizeof head);
        at += sizeof head;
        if (head[0] >= h.rows || index->m_hasVector[head[0]] != 2 || head[1] == 0 || size_t(end - at) / sizeof(float) < head[1] ||
            index->m_others.contains(head[0]))
            return nullptr;
        std::vector<float> floats(head[1]);
        std::memcpy(floats.data(), at, head[1] * sizeof(float));
        at += head[1] * sizeof(float);
        index->m_others.emplace(head[0], std::move(floats));
    }
    if (index->m_others.size() != h.others) return nullptr;
    for (const char *at = data + h.sections[sSourceNames].offset, *end = at + bytesOf(sSourceNames); at < end;) {
        quint32 length = 0;
        if (size_t(end - at) < sizeof length) return nullptr;
        std::memcpy(&length, at, sizeof length);
        at += sizeof length;
        if (size_t(end - at) < length) return nullptr;
        const std::string_view name(at, length);
        at += length;
        if (index->m_sourceIds.contains(name)) return nullptr;
        index->m_sourceIds.emplace(std::string(name), quint32(index->m_sourceNames.size()));
        index->m_sourceNames.push_back(QString::fromUtf8(name.data(), qsizetype(name.size())));
    }
    if (index->m_sourceNames.size() != h.sources) return nullptr;

    // The words and their rows stay in the mapping; what a lookup would trust is checked once
    // here, the rows a score would trust as a rank reads them.
    WordTable::Frozen words{viewOf<quint32>(data, h.sections[sWordSlots]), viewOf<quint64>(data, h.sections[sWordHashes]),
                            viewOf<quint32>(data, h.sections[sWordEnds]), viewOf<char>(data, h.sections[sWordChars])};
    size_t used = 0;
    for (const quint32 id : words.slots) {
        if (id > h.words) return nullptr;
        used += id != 0;
    }
    if (used != h.words) return nullptr;
    for (size_t id = 0; id < words.ends.size(); ++id)
        if (words.ends[id] < (id ? words.ends[id - 1] : 0) || words.ends[id] > words.chars.size()) return nullptr;
    if ((words.ends.empty() ? 0 : words.ends.back()) != words.chars.size()) return nullptr;
    const auto postingEnds = viewOf<quint64>(data, h.sections[sPostingEnds]);
    const auto postings = viewOf<BM25::Posting>(data, h.sections[sPostings]);
    for (size_t id = 0; id < postingEnds.size(); ++id)
        if (postingEnds[id] < (id ? postingEnds[id - 1] : 0) || postingEnds[id] > postings.size()) return nullptr;
    if ((postingEnds.empty() ? 0 : postingEnds.back()) != postings.size()) return nullptr;
    index->m_words.freeze(words);
    index->m_basePostingEnds = postingEnds;
    index->m_basePostings = postings;
    index->m_pieceSums = viewOf<quint64>(data, h.sections[sPieceSums]);
    index->m_pieceStates = std::make_unique<std::atomic<quint8>[]>(index->m_pieceSums.size() + 1);
    index->m_fileRows = size_t(h.rows);

    if (h.dimensions) {
        index->m_dimensions = size_t(h.dimensions);
        index->m_block = std::make_unique<Block>(index->m_dimensions, mapping, size_t(h.sections[sVectors].offset));
    }
    index->m_file = std::move(mapping);
    index->collectRows();
    return index;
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
    m.words += m_words.bytes() + m_basePostingEnds.size_bytes() + m_basePostings.size_bytes() + m_pieceSums.size_bytes() +
               m_codedEnds.capacity() * sizeof(quint64) + m_codedPostings.capacity() + m_codedFrequencies.capacity() * sizeof(quint32);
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
            KnowledgeRanker::cosines(rows, norms, q.data(), q.size(), qNorm, vector);
        } else {
            std::vector<float> scores(rows.size());
            KnowledgeRanker::cosines(rows, norms, q.data(), q.size(), qNorm, scores);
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
        if (const auto rows = basePostingsOf(*id)) releasePostings(*rows);
    }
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

// What the search indexes keep of the saves: the pks each tracked base's saves wrote, and for
// the store kept in files, how many saves have touched each base (a file is put in place only
// when none has since its index was made current).
struct KeptSearchIndexes::Journal {
    struct Entry {
        std::vector<qint64> pks;
        bool whole = false;
    };
    mutable std::mutex lock;
    QHash<QString, Entry> tracked;  // by key; only bases with an index
    std::map<QString, std::weak_ptr<KeptSearchIndex>> live;
    const QString filesStore;
    const QString filesDirectory;
    QHash<QString, quint64> writes;  // by base, of filesStore
    bool closed = false;             // its service is gone, and with it the hook: no file is put in place

    Journal(QString store, QString directory) : filesStore(std::move(store)), filesDirectory(std::move(directory)) {}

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

    bool keepsFilesOf(const QString &storePath) const { return !filesStore.isEmpty() && storePath == filesStore; }
    // The base's file, and the list beside it of the chunks saved since it was written.
    QString fileFor(const QString &knowledgeBaseId, QLatin1StringView suffix = QLatin1StringView(".index")) const {
        const QByteArray name = QCryptographicHash::hash(knowledgeBaseId.toUtf8(), QCryptographicHash::Sha256).toHex();
        return QDir(filesDirectory).filePath(QString::fromLatin1(name) + suffix);
    }
    QString changesFor(const QString &knowledgeBaseId) const { return fileFor(knowledgeBaseId, QLatin1StringView(".changes")); }
    quint64 writesTo(const QString &knowledgeBaseId) const {
        const std::lock_guard guard(lock);
        return writes.value(knowledgeBaseId);
    }
    // Before a save that changes the base commits: its pks join the list beside its file, so
    // that a start reads those rows again; when they cannot, the file goes.
    void willWrite(const QString &knowledgeBaseId, std::vector<qint64> pks) {
        const std::lock_guard guard(lock);
        ++writes[knowledgeBaseId];
        const QByteArray file = QFile::encodeName(fileFor(knowledgeBaseId));
        const QByteArray changes = QFile::encodeName(changesFor(knowledgeBaseId));
        if (::access(file.constData(), F_OK) != 0) return;
        bool listed = false;
        std::sort(pks.begin(), pks.end());
        pks.erase(std::unique(pks.begin(), pks.end()), pks.end());
        if (const int fd = ::open(changes.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
            struct stat st {};
            // One entry: its count, its pks, and their checksum, so that one cut short is seen.
            std::vector<quint64> entry;
            entry.reserve(pks.size() + 2);
            entry.push_back(pks.size());
            entry.insert(entry.end(), pks.begin(), pks.end());
            entry.push_back(checksumOf(entry.data(), entry.size() * sizeof(quint64)));
            const auto bytes = qint64(entry.size() * sizeof(quint64));
            // A long list would be read again whole anyway.
            listed = ::fstat(fd, &st) == 0 && st.st_size >= qint64(changesHeader) && st.st_size + bytes <= mostChangesBytes &&
                     ::write(fd, entry.data(), size_t(bytes)) == bytes && ::fdatasync(fd) == 0;
            ::close(fd);
        }
        if (!listed) {
            ::unlink(file.constData());
            ::unlink(changes.constData());
            syncFolder(filesDirectory);
        }
    }
    // And after: a file made from a read that began before the commit is not put in place.
    void wrote(const QString &knowledgeBaseId) {
        const std::lock_guard guard(lock);
        ++writes[knowledgeBaseId];
    }
    // On the pool: the index written beside its file, with an empty list of changes, and both
    // put in place when no save has touched the base since `at`.
    bool keep(const KeptSearchIndex &index, const QString &knowledgeBaseId, quint64 at) {
        if (!platform::DataFolders::ensurePrivateFolder(filesDirectory)) return false;
        const KeptSearchIndex::Mark mark{QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
        const QString file = fileFor(knowledgeBaseId), changes = changesFor(knowledgeBaseId);
        QByteArray filePart = QFile::encodeName(file + QStringLiteral(".part-XXXXXX"));
        QByteArray changesPart = QFile::encodeName(changes + QStringLiteral(".part-XXXXXX"));
        const int fd = ::mkostemp(filePart.data(), O_CLOEXEC);  // 0600
        if (fd < 0) return false;
        bool kept = index.save(fd, knowledgeBaseId, mark) && ::fdatasync(fd) == 0;
        kept = ::close(fd) == 0 && kept;
        const int listFd = kept ? ::mkostemp(changesPart.data(), O_CLOEXEC) : -1;
        if (listFd >= 0) {
            char head[changesHeader];
            std::memcpy(head, changesMagic, 8);
            std::memcpy(head + 8, &mark.high, 8);
            std::memcpy(head + 16, &mark.low, 8);
            kept = ::write(listFd, head, sizeof head) == ssize_t(sizeof head) && ::fdatasync(listFd) == 0;
            kept = ::close(listFd) == 0 && kept;
        } else {
            kept = false;
            changesPart.clear();
        }
        if (kept) {
            const std::lock_guard guard(lock);
            kept = !closed && writes.value(knowledgeBaseId) == at && ::rename(changesPart.constData(), QFile::encodeName(changes).constData()) == 0 &&
                   ::rename(filePart.constData(), QFile::encodeName(file).constData()) == 0;
        }
        if (!kept) {
            ::unlink(filePart.constData());
            if (!changesPart.isEmpty()) ::unlink(changesPart.constData());
        } else {
            syncFolder(filesDirectory);
        }
        return kept;
    }
    static constexpr char changesMagic[8] = {'P', 'L', 'X', 'K', 'S', 'C', '2', '\n'};
    static constexpr size_t changesHeader = 24;  // the magic and the file's mark
    static constexpr qint64 mostChangesBytes = qint64(changesHeader) + (qint64(1) << 20) * qint64(sizeof(qint64));
};

struct KeptSearchIndexes::Slot {
    QString key;
    QString knowledgeBaseId;
    std::shared_ptr<KeptSearchIndex> index;
    bool keptInFile = false;  // the base's file holds what the index holds
    quint64 currentAt = 0;    // the base's saves counted when the index was last made current
    async::TaskHandle keeping;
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

template <class Each>
void forEachBase(const std::vector<store::RowWrite> &writes, Each &&each) {
    for (const store::RowWrite &w : writes)
        for (const auto *values : {&w.before, &w.after})
            if (!values->empty())
                if (const auto *base = std::get_if<QString>(&values->front())) each(*base, w.pk);
}

class ChunkObserver final : public store::WriteObserver {
public:
    ChunkObserver(std::shared_ptr<KeptSearchIndexes::Journal> journal, QString path)
        : m_journal(std::move(journal)), m_path(std::move(path)), m_files(m_journal->keepsFilesOf(m_path)) {}
    std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &writes) override {
        if (!m_files) return {};
        std::map<QString, std::vector<qint64>> bases;
        forEachBase(writes, [&](const QString &base, qint64 pk) { bases[base].push_back(pk); });
        for (const auto &[base, pks] : bases) m_journal->willWrite(base, pks);
        return {};
    }
    void didCommit(const std::vector<store::RowWrite> &writes) override {
        QSet<QString> bases;
        forEachBase(writes, [&](const QString &base, qint64 pk) {
            m_journal->note(keyOf(m_path, base), pk);
            bases.insert(base);
        });
        if (m_files)
            for (const QString &base : bases) m_journal->wrote(base);
    }

private:
    std::shared_ptr<KeptSearchIndexes::Journal> m_journal;
    QString m_path;
    bool m_files;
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

// The base's index, from its file when that holds the chunks the store holds now, else read
// from the store: on the pool, over a connection of its own, so a large base read whole keeps
// the window's thread free. Nothing when the store could not be read.
// The list beside a base's file: the file's mark and the pks saved since.
std::optional<std::pair<KeptSearchIndex::Mark, std::vector<qint64>>> readChanges(const QString &path) {
    using Journal = KeptSearchIndexes::Journal;
    Fd list{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (list.fd < 0 || ::fstat(list.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < qint64(Journal::changesHeader) ||
        st.st_size > Journal::mostChangesBytes)
        return std::nullopt;
    std::vector<char> bytes(size_t(st.st_size));
    if (::pread(list.fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()) || std::memcmp(bytes.data(), Journal::changesMagic, 8) != 0)
        return std::nullopt;
    std::pair<KeptSearchIndex::Mark, std::vector<qint64>> out;
    std::memcpy(&out.first.high, bytes.data() + 8, 8);
    std::memcpy(&out.first.low, bytes.data() + 16, 8);
    // Only a list whose every entry reads whole and true: one cut short by a crash may have
    // lost pks, whose rows the file would then hold stale.
    for (size_t at = Journal::changesHeader; at < bytes.size();) {
        quint64 count = 0;
        if (bytes.size() - at < 2 * sizeof count) return std::nullopt;
        std::memcpy(&count, bytes.data() + at, sizeof count);
        if (count > (bytes.size() - at) / sizeof(quint64) - 2) return std::nullopt;
        const size_t entry = (size_t(count) + 1) * sizeof(quint64);
        quint64 sum = 0;
        std::memcpy(&sum, bytes.data() + at + entry, sizeof sum);
        if (sum != checksumOf(bytes.data() + at, entry)) return std::nullopt;
        const size_t had = out.second.size();
        out.second.resize(had + size_t(count));
        std::memcpy(out.second.data() + had, bytes.data() + at + sizeof count, size_t(count) * sizeof(qint64));
        at += entry + sizeof sum;
    }
    // A row named twice counts once.
    std::sort(out.second.begin(), out.second.end());
    out.second.erase(std::unique(out.second.begin(), out.second.end()), out.second.end());
    return out;
}

// The base's index from its file when it holds the chunks the store holds now, or holds them
// once the rows saved since are read again; else read from the store. True when it is the
// file's as it stands.
std::pair<std::shared_ptr<KeptSearchIndex>, bool> indexOf(store::ModelContext &context, const QString &knowledgeBaseId,
                                                          const QString &file, const QString &changes) {
    // Twice: a file put in place between its opening and its list's reading is taken again.
    for (int attempt = 0; !file.isEmpty() && attempt < 2; ++attempt) {
        Fd index{::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
        if (index.fd < 0) break;
        const auto mark = KeptSearchIndex::markOf(index.fd);
        const auto listed = readChanges(changes);
        if (!mark || !listed) break;
        if (listed->first != *mark) continue;
        const auto stored = KeptSearchIndex::fingerprintOf(context, knowledgeBaseId);
        if (!stored) break;
        if (listed->second.empty()) {
            if (auto loaded = KeptSearchIndex::load(index.fd, knowledgeBaseId, *stored)) return {std::move(loaded), true};
            break;
        }
        auto loaded = KeptSearchIndex::load(index.fd, knowledgeBaseId, std::nullopt);
        if (loaded && loaded->update(context, knowledgeBaseId, listed->second) && loaded->fingerprint() == *stored)
            return {std::move(loaded), false};
        break;
    }
    return {KeptSearchIndex::read(context, knowledgeBaseId), false};
}

// On the pool, over a connection of its own, so that a large base read whole keeps the
// window's thread free. Nothing when the store could not be read.
QCoro::Task<std::pair<std::shared_ptr<KeptSearchIndex>, bool>> indexOnPool(std::shared_ptr<store::ModelContainer> container,
                                                                           QString knowledgeBaseId, QString file, QString changes) {
    using Made = std::pair<std::shared_ptr<KeptSearchIndex>, bool>;
    auto reading = async::onPool<Made>([container = std::move(container), knowledgeBaseId, file, changes]() -> Made {
        Made made;
        {
            auto context = container->makeContext();
            if (!context) return {};
            made = indexOf(**context, knowledgeBaseId, file, changes);
        }
        // The pages its connection read the rows through are freed now, not when the read ended.
        if (made.first && !made.second) ::malloc_trim(0);
        return made;
    });
    Made made = co_await std::move(reading);
    co_return made;
}

QCoro::Task<std::optional<std::shared_ptr<KeptSearchIndexes::Slot>>> loadSlot(std::shared_ptr<KeptSearchIndexes::Journal> journal,
                                                                                QPointer<store::ModelContext> context,
                                                                                QString knowledgeBaseId, QString key) {
    if (!context) co_return std::nullopt;
    const std::shared_ptr<store::ModelContainer> container = context->container();
    journal->track(key);
    const bool files = journal->keepsFilesOf(container->path());
    auto making = indexOnPool(container, knowledgeBaseId, files ? journal->fileFor(knowledgeBaseId) : QString(),
                              files ? journal->changesFor(knowledgeBaseId) : QString());
    auto made = co_await std::move(making);
    auto [index, fromFile] = std::move(made);
    if (!index) {
        journal->untrack(key);
        co_return std::nullopt;
    }
    journal->remember(key, index);
    co_return std::make_shared<KeptSearchIndexes::Slot>(KeptSearchIndexes::Slot{key, knowledgeBaseId, std::move(index), fromFile, 0, {}});
}

}  // namespace

QString KeptSearchIndexes::defaultDirectory(const QString &storePath) {
    return QDir(QFileInfo(storePath).absolutePath()).filePath(QStringLiteral("knowledge-search"));
}

KeptSearchIndexes::KeptSearchIndexes(std::chrono::milliseconds idle) : KeptSearchIndexes(idle, Files{}) {}

KeptSearchIndexes::KeptSearchIndexes(std::chrono::milliseconds idle, Files files)
    : m_settle(files.settle), m_journal(std::make_shared<Journal>(files.storePath, files.directory)) {
    SlotCache::Options options;
    options.idle = idle;
    options.onRelease = [journal = std::weak_ptr<Journal>(m_journal)](std::shared_ptr<Slot> slot) {
        if (auto alive = journal.lock(); alive && slot) alive->untrack(slot->key);
        // A base read whole leaves its freed rows in the heap otherwise.
        slot.reset();
        ::malloc_trim(0);
    };
    m_cache = SlotCache::make(std::move(options));
    // Heard from the start: a save this process makes before a base's first search must take
    // its file away too.
    if (!files.storePath.isEmpty())
        m_hooks.emplace(files.storePath, store::registerWriteHook(files.storePath, std::make_shared<ChunkHook>(m_journal, files.storePath)));
}

KeptSearchIndexes::~KeptSearchIndexes() {
    // A write still on the pool would not hear the saves made from now on.
    {
        const std::lock_guard guard(m_journal->lock);
        m_journal->closed = true;
    }
    for (const auto &weak : m_keeping)
        if (const auto slot = weak.lock()) slot->keeping.cancel();
    for (const auto &[base, task] : m_afterImport) task.cancel();
}

QCoro::Task<std::shared_ptr<KeptSearchIndex>> KeptSearchIndexes::ready(QPointer<store::ModelContext> context, QString knowledgeBaseId) {
    if (!context) co_return std::shared_ptr<KeptSearchIndex>();
    const QString path = context->container()->path();
    // Registered before the first read, so no save after that read goes unheard.
    if (!m_hooks.contains(path)) m_hooks.emplace(path, context->container()->addWriteHook(std::make_shared<ChunkHook>(m_journal, path)));
    const QString key = keyOf(path, knowledgeBaseId);
    const bool files = m_journal->keepsFilesOf(path);
    const quint64 at = files ? m_journal->writesTo(knowledgeBaseId) : 0;
    const std::shared_ptr<Journal> journal = m_journal;
    const std::shared_ptr<SlotCache> cache = m_cache;
    auto lending = cache->lend(key, [journal, context, knowledgeBaseId, key] { return loadSlot(journal, context, knowledgeBaseId, key); });
    auto loan = co_await std::move(lending);
    if (!loan || !context) co_return std::shared_ptr<KeptSearchIndex>();
    const std::shared_ptr<Slot> slot = loan->value();
    const Journal::Entry changes = journal->take(key);
    bool current = !changes.whole;
    if (!changes.pks.empty() || changes.whole) slot->keptInFile = false;
    if (current && !changes.pks.empty()) current = slot->index->update(*context, knowledgeBaseId, changes.pks);
    if (!current) {
        journal->track(key);
        auto reading = indexOnPool(context->container(), knowledgeBaseId, QString(), QString());
        auto read = co_await std::move(reading);
        auto again = std::move(read.first);
        if (!again || !context) co_return std::shared_ptr<KeptSearchIndex>();
        slot->index = std::move(again);
        journal->remember(key, slot->index);
    }
    if (files) {
        slot->currentAt = at;
        if (!slot->keptInFile) keepFile(slot);
    }
    // A copy: QCoro moves from what co_return names.
    co_return std::shared_ptr<KeptSearchIndex>(slot->index);
}

void KeptSearchIndexes::keepFile(const std::shared_ptr<Slot> &slot) {
    if (!slot->keeping.isDone()) return;  // the write waiting picks up what the index holds then
    std::erase_if(m_keeping, [](const std::weak_ptr<Slot> &weak) { return weak.expired(); });
    m_keeping.push_back(slot);
    slot->keeping = async::spawnOnMain([weak = std::weak_ptr<Slot>(slot), journal = m_journal,
                                        settle = m_settle](std::stop_token stop) -> QCoro::Task<void> {
        // Saves come in bursts (an import saves each document): the file waits until they end.
        for (;;) {
            auto waiting = async::sleepFor(settle, stop);
            const bool slept = co_await std::move(waiting);
            const auto s = weak.lock();
            if (!slept || !s || s->keptInFile) co_return;
            // Written as the index stands now, and no save may have touched the base since.
            s->keptInFile = true;
            auto keeping = async::onPool<bool>([journal, index = s->index, base = s->knowledgeBaseId, at = s->currentAt] {
                return journal->keep(*index, base, at);
            });
            const bool kept = co_await std::move(keeping);
            const auto after = weak.lock();
            if (!after) co_return;
            // Not kept (a save meanwhile, a full disk): the next search tries again. Kept: a
            // search that changed the index meanwhile marked it again, and it is written once more.
            if (!kept) {
                after->keptInFile = false;
                co_return;
            }
        }
    });
}

void KeptSearchIndexes::keepAfterImport(QPointer<store::ModelContext> context, const QString &knowledgeBaseId) {
    if (!context) return;
    std::shared_ptr<store::ModelContainer> container = context->container();
    if (!m_journal->keepsFilesOf(container->path())) return;
    std::erase_if(m_afterImport, [](const auto &entry) { return entry.second.isDone(); });
    // One waiting per base: its wait starts over at each save to the base.
    if (m_afterImport.contains(knowledgeBaseId)) return;
    m_afterImport.emplace(knowledgeBaseId, async::spawnOnMain([container = std::move(container), journal = m_journal, base = knowledgeBaseId,
                                                               settle = m_settle](std::stop_token stop) -> QCoro::Task<void> {
        for (;;) {
            // An import saves each document: the file waits until a settle passes with no save.
            quint64 at = journal->writesTo(base);
            for (;;) {
                auto waiting = async::sleepFor(settle, stop);
                const bool slept = co_await std::move(waiting);
                if (!slept) co_return;
                const quint64 now = journal->writesTo(base);
                if (now == at) break;
                at = now;
            }
            // Done when the file is current, or kept, or failed with no save since (a full
            // disk: the next search tries again); a save meanwhile has it wait once more.
            auto keeping = async::onPool<bool>([container, journal, base, at] {
                auto context = container->makeContext();
                if (!context) return true;
                auto [index, fromFile] = indexOf(**context, base, journal->fileFor(base), journal->changesFor(base));
                if (!index || fromFile) return true;
                const bool kept = journal->keep(*index, base, at);
                index.reset();
                ::malloc_trim(0);
                return kept || journal->writesTo(base) == at;
            });
            const bool settled = co_await std::move(keeping);
            if (settled) co_return;
        }
    }));
}

QCoro::Task<void> KeptSearchIndexes::filesKept() {
    for (;;) {
        std::optional<async::TaskHandle> pending;
        for (const auto &[base, task] : m_afterImport)
            if (!task.isDone()) pending = task;
        for (const auto &weak : m_keeping)
            if (const auto slot = weak.lock(); slot && !slot->keeping.isDone()) pending = slot->keeping;
        if (!pending) co_return;
        co_await pending->waitUntilDone();
    }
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
