// The kept index's file: its layout (a header, then sections, the vectors last on a page of
// their own), writing it, and mapping it again with every count, section, word slot and row
// number it names checked before use; and the fingerprint a file's chunks are matched by.

#include "knowledge/keptsearchfile.h"

#include "async/poolslices.h"
#include "async/poolwork.h"
#include "embedding/vectormath.h"
#include "knowledge/keptsearchblock.h"
#include "knowledge/keptsearchindex.h"
#include "store/knowledgechunk.h"
#include "store/modelcontext.h"

#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <xxhash.h>
#if defined(__x86_64__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::knowledge {

namespace keptsearchfile {

quint64 checksumOf(const void *data, size_t bytes) {
#if defined(__x86_64__)
    // The same hash, by the widest vector unit this processor has: a first search checks every
    // vector it reads, and the baseline's takes longer than the scoring.
    return XXH3_64bits_dispatch(data, bytes);
#else
    return XXH3_64bits(data, bytes);
#endif
}

}  // namespace keptsearchfile

namespace {

using keptsearchfile::checksumOf;
using keptsearchfile::Fd;
using keptsearchfile::piecesOf;
using keptsearchfile::postingsPerPiece;
using keptsearchfile::vectorPiecesOf;
using keptsearchfile::vectorRowsPerPiece;
using store::KnowledgeChunk;

// A saved index: a header, then sections each on 64 bytes of its own, the vectors last and on a
// page of their own so that the block can be mapped in place. Numbers are in this machine's
// order: the file is a cache of this store, never carried elsewhere.
// Each section has its checksum in the header, the header its own; the words' rows and the
// vectors are checked by piece, as ranks first read them. A file of an earlier version is not
// taken, and written again.
constexpr char fileMagic[8] = {'P', 'L', 'X', 'K', 'S', 'I', '3', '\n'};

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
    sPieceSums,   // per piece of the postings: its checksum
    sVectorSums,  // per piece of the vectors (vectorRowsPerPiece rows): its checksum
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
    quint64 sums[sectionCount];  // the postings' and the vectors' are unused: they are checked by piece
    quint64 headerSum;           // of every byte before it
};
quint64 headerSumOf(const FileHeader &h) { return checksumOf(&h, offsetof(FileHeader, headerSum)); }

// The header at the start of the open file fd, when it is a saved index's and reads true.
std::optional<FileHeader> headerOf(int fd) {
    FileHeader h{};
    if (::pread(fd, &h, sizeof h, 0) != ssize_t(sizeof h) || std::memcmp(h.magic, fileMagic, sizeof fileMagic) != 0 ||
        h.headerSum != headerSumOf(h))
        return std::nullopt;
    return h;
}
static_assert(std::is_trivially_copyable_v<FileHeader>);

void take(KeptSearchIndex::Fingerprint &f, qint64 pk) {
    f = KeptSearchIndex::added(f, {1, pk, pk, store::ModelContext::mixedKey(pk)});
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
        header.sums[s] = s == sPostings || s == sVectors || bytes == 0 ? 0 : checksumOf(data, bytes);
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

}  // namespace

// The pages of [offset, offset + bytes) of a loaded file's mapping read in and mapped, a huge
// page's run at a time, until the mapping is given back: a first search ranking later finds its
// vectors in memory instead of reading them from the disk then (412 MB at 200k rows once the
// page cache has dropped them). Faulted in through the mapping, they come in the huge folios its
// advice asks for; a kernel without MADV_POPULATE_READ is asked to read them ahead instead. On
// threads of their own, not the pool's: they wait on the disk, beside the load's own work there.
// Two, for two bases loaded at once.
void KeptSearchIndex::Mapping::readIn(const std::shared_ptr<Mapping> &mapping, size_t offset, size_t bytes) {
    static QThreadPool *const disk = [] {
        auto *pool = new QThreadPool;  // never destroyed: a read-in outliving the exit ends with its mapping
        pool->setMaxThreadCount(2);
        return pool;
    }();
    async::startOnPool(*disk, [weak = std::weak_ptr<Mapping>(mapping), offset, bytes] {
        for (size_t at = offset; at < offset + bytes; at += hugePage) {
            const std::shared_ptr<Mapping> m = weak.lock();
            if (!m) return;
            const size_t run = std::min(hugePage, offset + bytes - at);
            if (::madvise(m->data + at, run, MADV_POPULATE_READ) == 0 || errno == EINTR || errno == EAGAIN) continue;
            if (errno == EINVAL) ::madvise(m->data + at, offset + bytes - at, MADV_WILLNEED);
            return;
        }
    });
}

std::optional<KeptSearchIndex::Fingerprint> KeptSearchIndex::fingerprintOf(store::ModelContainer &container, const QString &knowledgeBaseId,
                                                                          std::optional<qint64> from, std::optional<qint64> below) {
    // The store's index of bases answers it without reading a chunk: a key range is a range of it.
    using store::Predicate;
    std::vector<Predicate> parts{Predicate::equal(QStringLiteral("knowledgeBaseId"), knowledgeBaseId)};
    if (from) parts.push_back(Predicate::compare(QStringLiteral("pk"), Predicate::Op::GreaterOrEqual, *from));
    if (below) parts.push_back(Predicate::compare(QStringLiteral("pk"), Predicate::Op::Less, *below));
    const auto summary =
        container.fetchKeySummary(KnowledgeChunk::description(), parts.size() == 1 ? parts.front() : Predicate::allOf(std::move(parts)));
    if (!summary) return std::nullopt;
    return Fingerprint{summary->count, summary->newest, summary->sum, summary->mixed};
}

KeptSearchIndex::Fingerprint KeptSearchIndex::added(const Fingerprint &a, const Fingerprint &b) {
    // As the store sums them: wrapping 64-bit integers.
    return {a.count + b.count, std::max(a.newest, b.newest), qint64(quint64(a.sum) + quint64(b.sum)),
            qint64(quint64(a.mixed) + quint64(b.mixed))};
}

KeptSearchIndex::Fingerprint KeptSearchIndex::fingerprint() const {
    std::shared_lock lock(m_lock);
    return m_fingerprint ? *m_fingerprint : fingerprintOfLiving(m_pks, m_alive);
}

bool KeptSearchIndex::save(int fd, const QString &knowledgeBaseId, Mark mark) const {
    std::shared_lock lock(m_lock);
    // A damaged piece of a loaded file's vectors is not written again under a new checksum.
    if (!vectorsTrue()) return false;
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
        if (!appendPostingsOf(id, postings)) return false;
        postingEnds[id] = postings.size();
    }
    std::vector<quint64> pieceSums(piecesOf(postings.size()));
    for (size_t p = 0; p < pieceSums.size(); ++p)
        pieceSums[p] = checksumOf(postings.data() + p * postingsPerPiece,
                                  std::min(postingsPerPiece, postings.size() - p * postingsPerPiece) * sizeof(BM25::Posting));
    const size_t vectorRows = m_block ? vectorRowsPerPiece(m_block->stride) : 0;
    std::vector<quint64> vectorSums(m_block ? vectorPiecesOf(m_pks.size(), m_block->stride) : 0);
    for (size_t p = 0; p < vectorSums.size(); ++p)
        vectorSums[p] =
            checksumOf(m_block->row(p * vectorRows), std::min(vectorRows, m_pks.size() - p * vectorRows) * m_block->stride * sizeof(float));
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    const bool written = out.section(header, sBase, base.constData(), size_t(base.size())) && out.section(header, sPks, m_pks) &&
                         out.section(header, sAlive, m_alive) && out.section(header, sHasVector, m_hasVector) &&
                         out.section(header, sNorms, m_norms) && out.section(header, sLengths, m_lengths) &&
                         out.section(header, sSources, m_sources) && out.section(header, sTermsHashes, m_termsHashes) &&
                         out.section(header, sOthers, others) && out.section(header, sSourceNames, sources) &&
                         out.section(header, sWordSlots, slots) && out.section(header, sWordHashes, hashes) &&
                         out.section(header, sWordEnds, ends) && out.section(header, sWordChars, chars) &&
                         out.section(header, sPostingEnds, postingEnds) && out.section(header, sPieceSums, pieceSums) &&
                         out.section(header, sVectorSums, vectorSums) &&
                         out.section(header, sPostings, postings) &&
                         out.section(header, sVectors, m_block ? m_block->row(0) : nullptr,
                                     m_block ? m_pks.size() * m_block->stride * sizeof(float) : 0, page);
    releaseFilePages();
    return written && out.finish(header);
}

std::optional<KeptSearchIndex::Mark> KeptSearchIndex::markOf(int fd) {
    const auto h = headerOf(fd);
    if (!h) return std::nullopt;
    return Mark{h->markHigh, h->markLow};
}

std::vector<qint64> KeptSearchIndex::keyCutsOf(int fd, size_t rowsAPart, size_t mostParts) {
    // Read ahead of the checks: a cut only balances the runs, and runs cut anywhere add up.
    std::vector<qint64> cuts;
    const auto read = headerOf(fd);
    if (!read || read->sections[sPks].bytes != read->rows * sizeof(qint64)) return cuts;
    const FileHeader &h = *read;
    const size_t parts = std::min<size_t>(mostParts, size_t(h.rows) / std::max<size_t>(rowsAPart, 1));
    for (size_t i = 1; i < parts; ++i) {
        qint64 pk = 0;
        const off_t at = off_t(h.sections[sPks].offset + i * h.rows / parts * sizeof pk);
        if (::pread(fd, &pk, sizeof pk, at) != ssize_t(sizeof pk)) return {};
        cuts.push_back(pk);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

std::shared_ptr<KeptSearchIndex> KeptSearchIndex::load(const QString &path, const QString &knowledgeBaseId, const Fingerprint &stored) {
    Fd file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    return file.fd < 0 ? nullptr : load(file.fd, knowledgeBaseId, stored);
}

std::shared_ptr<KeptSearchIndex> KeptSearchIndex::load(int fd, const QString &knowledgeBaseId, const std::optional<Fingerprint> &stored) {
    return load(fd, knowledgeBaseId, stored, nullptr, nullptr);
}

KeptSearchIndex::Ranked KeptSearchIndex::loadRanked(int fd, const QString &knowledgeBaseId, const Query &query) {
    std::vector<float> cosines;
    const bool embedded = query.embedding && !query.embedding->empty();
    auto index = load(fd, knowledgeBaseId, std::nullopt, embedded ? &*query.embedding : nullptr, &cosines);
    if (!index) return {};
    auto hits = index->rankScored(query, std::move(cosines));
    return {std::move(index), std::move(hits)};
}

std::shared_ptr<KeptSearchIndex> KeptSearchIndex::load(int fd, const QString &knowledgeBaseId, const std::optional<Fingerprint> &stored,
                                                       const std::vector<float> *ahead, std::vector<float> *cosines) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) < sizeof(FileHeader)) return nullptr;
    const auto read = headerOf(fd);
    if (!read) return nullptr;
    const FileHeader &h = *read;
    // Everything the header claims is checked before anything is read by it.
    const quint64 size = quint64(st.st_size);
    const auto page = quint64(::sysconf(_SC_PAGESIZE));
    if (h.headerBytes != sizeof h || h.fileBytes != size) return nullptr;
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
                       bytesOf(sVectorSums) == vectorPiecesOf(h.rows, h.stride) * 8 &&
                       slotBytes % 4 == 0 && (h.words == 0 ? slotCount == 0 : slotCount > h.words && (slotCount & (slotCount - 1)) == 0) &&
                       bytesOf(sVectors) == h.rows * h.stride * 4 && h.sections[sVectors].offset % page == 0 &&
                       h.sections[sVectors].offset + bytesOf(sVectors) == size;
    if (!sized) return nullptr;

    const size_t room = h.dimensions ? size_t(h.rows / 32 + 16) * size_t(h.stride) * sizeof(float) : 0;
    auto mapping = Mapping::map(fd, size_t(size), room);
    if (!mapping) return nullptr;
    const char *data = mapping->data;
    const QByteArray base = knowledgeBaseId.toUtf8();
    if (QByteArrayView(data + h.sections[sBase].offset, qsizetype(bytesOf(sBase))) != QByteArrayView(base)) return nullptr;
    // Loaded ahead of its search (as an import begins): the vectors are read in from now on,
    // beside the load's own reads and checks rather than after them (at 200k rows those took
    // 60-90 ms cold, and a search asked as the import returned found half the vectors still on
    // the disk). A file found unsound below gives its mapping back, and the read-in stops. A load
    // that ranks at once reads them itself, or needs none.
    if (!cosines && h.dimensions && h.rows) Mapping::readIn(mapping, size_t(h.sections[sVectors].offset), size_t(bytesOf(sVectors)));

    // Every other section is read whole below: each is checked now, on the pool's free threads
    // beside the reading, whose bounds checks keep a damaged section from reading outside the
    // file and whose results are dropped unless every section checks. The words' rows and the
    // vectors are checked by piece as ranks read them.
    auto index = std::make_shared<KeptSearchIndex>();
    std::atomic<bool> sound{true};
    const auto fail = [&] { sound.store(false, std::memory_order_relaxed); };
    const auto rowsAndOthers = [&] {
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
                return fail();
            if (index->m_alive[s]) take(f, index->m_pks[s]);
            else ++dead;
            others += index->m_hasVector[s] == 2;
        }
        if (f != saved || dead != h.dead || others != h.others) return fail();
        index->m_dead = dead;
        for (const char *at = data + h.sections[sOthers].offset, *end = at + bytesOf(sOthers); at < end;) {
            quint32 head[2];
            if (size_t(end - at) < sizeof head) return fail();
            std::memcpy(head, at, sizeof head);
            at += sizeof head;
            if (head[0] >= h.rows || index->m_hasVector[head[0]] != 2 || head[1] == 0 || size_t(end - at) / sizeof(float) < head[1] ||
                index->m_others.contains(head[0]))
                return fail();
            std::vector<float> floats(head[1]);
            std::memcpy(floats.data(), at, head[1] * sizeof(float));
            at += head[1] * sizeof(float);
            index->m_others.emplace(head[0], std::move(floats));
        }
        if (index->m_others.size() != h.others) fail();
    };
    const auto sourceNames = [&] {
        const size_t expected = size_t(std::min<quint64>(h.sources, bytesOf(sSourceNames) / sizeof(quint32)));
        index->m_sourceIds.reserve(expected);
        index->m_sourceNames.reserve(expected);
        for (const char *at = data + h.sections[sSourceNames].offset, *end = at + bytesOf(sSourceNames); at < end;) {
            quint32 length = 0;
            if (size_t(end - at) < sizeof length) return fail();
            std::memcpy(&length, at, sizeof length);
            at += sizeof length;
            if (size_t(end - at) < length) return fail();
            const std::string_view name(at, length);
            at += length;
            if (!index->m_sourceIds.try_emplace(std::string(name), quint32(index->m_sourceNames.size())).second) return fail();
            index->m_sourceNames.push_back(QString::fromUtf8(name.data(), qsizetype(name.size())));
        }
        if (index->m_sourceNames.size() != h.sources) fail();
    };
    // The words and their rows stay in the mapping; what a lookup would trust is checked once
    // here, the rows a score would trust as a rank reads them.
    const WordTable::Frozen words{viewOf<quint32>(data, h.sections[sWordSlots]), viewOf<quint64>(data, h.sections[sWordHashes]),
                                  viewOf<quint32>(data, h.sections[sWordEnds]), viewOf<char>(data, h.sections[sWordChars])};
    const auto postingEnds = viewOf<quint64>(data, h.sections[sPostingEnds]);
    const auto postings = viewOf<BM25::Posting>(data, h.sections[sPostings]);
    // Without a branch a row: the compiler takes a whole register of rows at a time.
    const auto wordSlots = [&] {
        size_t used = 0;
        bool bad = false;
        for (const quint32 id : words.slots) {
            bad |= id > h.words;
            used += id != 0;
        }
        if (bad || used != h.words) fail();
    };
    const auto wordEnds = [&] {
        const auto rising = [](const auto &ends, quint64 last) {
            bool wrong = (ends.empty() ? 0 : ends.back()) != last;
            for (size_t id = 1; id < ends.size(); ++id) wrong |= ends[id] < ends[id - 1];
            return !wrong;
        };
        if (!rising(words.ends, words.chars.size()) || !rising(postingEnds, postings.size())) fail();
    };
    index->m_fileRows = size_t(h.rows);
    if (h.dimensions) {
        index->m_vectorSums = viewOf<quint64>(data, h.sections[sVectorSums]);
        index->m_vectorStates = std::make_unique<std::atomic<quint8>[]>(index->m_vectorSums.size());
        index->m_vectorPieceRows = vectorRowsPerPiece(size_t(h.stride));
        index->m_vectorPiecesUnchecked = index->m_vectorSums.size();
        index->m_dimensions = size_t(h.dimensions);
        index->m_block = std::make_unique<Block>(index->m_dimensions, mapping, size_t(h.sections[sVectors].offset));
    }
    // A query ahead has every file row's vector scored in runs beside the checks, each piece
    // checked as rank checks it; the scores count only if every row turns out to be a living
    // one with a vector of the block, as rank's own scoring would have read them. A file that
    // says it holds a dead row or one of another length is scored by the rank alone.
    const bool scoring = ahead && cosines && h.rows > 0 && h.dimensions && ahead->size() == size_t(h.dimensions) && h.dead == 0 &&
                         h.others == 0;
    const auto norms = viewOf<float>(data, h.sections[sNorms]);
    const float qNorm = scoring ? embedding::norm(*ahead) : 0.0f;
    const CosineRuns runs = scoring ? index->cosineRuns(size_t(h.rows), false) : CosineRuns{0, 16, 0};
    std::unique_ptr<const float *[]> rows(scoring ? new const float *[size_t(h.rows)] : nullptr);
    if (scoring) cosines->resize(size_t(h.rows));
    const auto scored = [&](size_t run) {
        const size_t from = runs.cut(run), to = runs.cut(run + 1);
        for (size_t r = from; r < to; ++r) rows[r] = index->m_block->row(r);
        const std::span<const float *const> all(rows.get(), size_t(h.rows));
        index->checkedRun(all, norms, {}, *ahead, qNorm, *cosines, from, to);
    };
    // The longest first: the caller's thread starts at once, the pool's as they wake. The
    // vectors last: a file read from the disk is read in its order, as far as the slices go.
    constexpr size_t readings = 4;
    async::runSlices(readings + runs.count + sectionCount, [&](size_t i) {
        switch (i) {
        case 0: return wordSlots();
        case 1: return sourceNames();
        case 2: return rowsAndOthers();
        case 3: return wordEnds();
        default: break;
        }
        if (i >= readings + sectionCount) return scored(i - readings - sectionCount);
        const size_t s = i - readings;
        if (s != sPostings && s != sVectors &&
            h.sums[s] != (h.sections[s].bytes ? checksumOf(data + h.sections[s].offset, h.sections[s].bytes) : 0))
            fail();
    });
    if (!sound.load(std::memory_order_relaxed)) return nullptr;

    index->m_words.freeze(words);
    index->m_basePostingEnds = postingEnds;
    index->m_basePostings = postings;
    index->m_pieceSums = viewOf<quint64>(data, h.sections[sPieceSums]);
    index->m_pieceStates = std::make_unique<std::atomic<quint8>[]>(index->m_pieceSums.size() + 1);
    index->m_fingerprint = saved;
    index->m_file = std::move(mapping);
    index->collectRows();
    return index;
}

}  // namespace pellix::knowledge
