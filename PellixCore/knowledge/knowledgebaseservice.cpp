/*
 * Cuts documents into overlapping chunks, embeds and stores them in a knowledge base, and answers
 * queries by ranking that base's chunks. An import embeds every piece before it changes the store,
 * saves once, then has the kept index catch up. A search embeds the query when a provider allows
 * it and hands over to searchKept, which ranks over the kept index and reads just the hits from
 * the store. The context is held weakly and may vanish during a wait, so it is tested again before
 * it is used. Which base a chat thread has chosen is held in the defaults, under a key made from
 * the thread's id, and not in the store.
 */
#include "knowledge/knowledgebaseservice.h"

#include "async/poolwork.h"
#include "embedding/embeddingservice.h"
#include "knowledge/bm25.h"
#include "knowledge/keptsearchindexes.h"
#include "knowledge/knowledgeranker.h"
#include "network/urlerror.h"
#include "platform/defaults.h"
#include "platform/regularfile.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "text/searchtokens.h"
#include "text/textutil.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace pellix::knowledge {

namespace {

using store::KnowledgeBase;
using store::KnowledgeChunk;
using store::Predicate;

Predicate ofBase(const QString &knowledgeBaseId) { return Predicate::equal(QStringLiteral("knowledgeBaseId"), knowledgeBaseId); }

// A document is known only by its source name within its base; the same name in another base is
// another document.
Predicate ofDocument(const QString &knowledgeBaseId, const QString &sourceName) {
    return Predicate::allOf({ofBase(knowledgeBaseId), Predicate::equal(QStringLiteral("sourceName"), sourceName)});
}

// A fetch that fails gives the same empty list as one that finds nothing.
std::vector<std::shared_ptr<KnowledgeChunk>> fetchChunks(store::ModelContext &context, Predicate predicate,
                                                         std::optional<int> limit = std::nullopt) {
    store::FetchDescriptor<KnowledgeChunk> d(std::move(predicate));
    d.fetchLimit = limit;
    auto rows = context.fetch(d);
    return rows ? std::move(*rows) : std::vector<std::shared_ptr<KnowledgeChunk>>{};
}

// A name that is not recognised falls back to the local provider.
embedding::EmbeddingProvider providerNamed(const QString &raw) {
    return embedding::embeddingProviderFrom(raw).value_or(embedding::EmbeddingProvider::local);
}

// Every code unit must be a space: a space that carries a combining mark is kept.
bool isTrimmable(QStringView grapheme) {
    for (QChar c : grapheme)
        if (!c.isSpace()) return false;
    return true;
}

// The text cut into user-perceived characters.
std::vector<QStringView> graphemes(const QString &text) {
    // The views point into text, so the caller's string must outlive them unchanged.
    std::vector<QStringView> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) out.emplace_back(QStringView(text).mid(start, end - start));
        start = end;
    }
    return out;
}

// Joins the characters from `from` up to but not including `to`; a range of nothing but spaces
// gives an empty string.
QString joinTrimmed(const std::vector<QStringView> &chars, size_t from, size_t to) {
    while (from < to && isTrimmable(chars[from])) ++from;
    while (to > from && isTrimmable(chars[to - 1])) --to;
    QString out;
    for (size_t i = from; i < to; ++i) out += chars[i];
    return out;
}

// The pointer must hold an exception, since rethrowing an empty one is undefined. Anything that is
// neither of the two caught types gets the general sentence at the end.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const embedding::EmbeddingError &e) {
        return e.errorDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("The text could not be embedded.");
}


// The search after the query is embedded: the base's kept index ranks every chunk, and only
// the chunks returned are read from the store. A returned chunk that is gone (a write the kept
// index did not hear of), or a file found damaged, has the base read whole again, and the query
// ranked once more.
QCoro::Task<std::vector<chat::KnowledgeSearchResult>> searchKept(std::shared_ptr<KeptSearchIndexes> kept,
                                                                 KnowledgeBaseService::FolderLookup folders, QDateTime rankedAt,
                                                                 QString query, std::optional<std::vector<float>> queryVector,
                                                                 QString knowledgeBaseId, int topK,
                                                                 QPointer<store::ModelContext> context,
                                                                 std::optional<KnowledgeFolder> folder) {
    if (!context || topK <= 0) co_return {};
    // A folder passed by the caller wins; the lookup is asked only when there is none.
    if (!folder && folders) folder = folders(knowledgeBaseId);
    KeptSearchIndex::Query ranking;
    ranking.text = query;
    // An empty vector counts as no vector, which leaves the ranking without an embedding to
    // compare.
    if (queryVector && !queryVector->empty()) ranking.embedding = std::move(queryVector);
    if (folder) ranking.modifiedDates = folder->modifiedAt;
    ranking.now = rankedAt;
    ranking.topK = topK;
    // Two tries at most: the first may find the index damaged or out of date and ask for a whole
    // read, the second ranks over what that read gave. Without the limit, a base that keeps
    // changing could hold the search here for good.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Ranked where the index is made when it has to be, with no turn of this thread between.
        auto readying = kept->ready(context, knowledgeBaseId, ranking);
        KeptSearchIndexes::Ready ready = co_await std::move(readying);
        const std::shared_ptr<KeptSearchIndex> index = ready.index;
        // No index means the store could not be read, and trying again at once is not attempted.
        if (!index || !context) co_return {};
        std::vector<KeptSearchIndex::Hit> hits;
        // Hits come along only when the index had to be made for this query; an index already kept
        // is ranked here.
        if (ready.hits) {
            hits = std::move(*ready.hits);
        } else {
            // The work holds its own copy of the index pointer and of the query, so the index
            // stays alive on the pool even if the cache gives it back meanwhile.
            auto ranked = async::onPool<std::vector<KeptSearchIndex::Hit>>([index, ranking] { return index->rank(ranking); });
            std::vector<KeptSearchIndex::Hit> rankedHits = co_await std::move(ranked);
            hits = std::move(rankedHits);
        }
        // The ranking was a wait too, and the rows are about to be read through the context.
        if (!context) co_return {};
        // Its file's words' rows did not read true: ranked again over the base read whole.
        if (index->damaged()) {
            kept->readAgain(*context, knowledgeBaseId);
            continue;
        }
        // Started afresh at each try, so results gathered before a missing hit are not mixed with
        // those of the next ranking.
        std::vector<chat::KnowledgeSearchResult> results;
        results.reserve(hits.size());
        bool gone = false;
        for (const auto &hit : hits) {
            const auto chunk = std::static_pointer_cast<KnowledgeChunk>(context->model(KnowledgeChunk::description(), hit.pk));
            // A row moved to another base counts as gone as well: its text no longer belongs in
            // this base's answers.
            if (!chunk || chunk->isDeleted() || chunk->knowledgeBaseId() != knowledgeBaseId) {
                gone = true;
                break;
            }
            chat::KnowledgeSearchResult r;
            r.sourceName = chunk->sourceName();
            r.content = chunk->content();
            r.chunkIndex = chunk->chunkIndex();
            r.vectorSimilarity = hit.vectorSimilarity;
            r.lexicalScore = hit.lexicalScore;
            r.similarity = hit.similarity;
            if (folder) {
                // Dates are keyed by source name; a source the folder does not list keeps its
                // result's default date.
                if (const auto it = folder->modifiedAt.constFind(r.sourceName); it != folder->modifiedAt.constEnd()) r.modifiedAt = *it;
                r.folderId = folder->id;
                r.fileURL = KnowledgeRanker::fileURL(folder->displayPath, r.sourceName);
            }
            results.push_back(std::move(r));
        }
        if (!gone) co_return results;
        kept->readAgain(*context, knowledgeBaseId);
    }
    // Both tries met damage or a missing row; nothing is returned rather than part of a ranking.
    co_return {};
}

}  // namespace

// The index's initializer reads m_deps, not the moved parameter, so m_deps must be declared before
// m_keptSearch. An empty store path gives an empty directory too, and then no base is kept in
// files.
KnowledgeBaseService::KnowledgeBaseService(Dependencies dependencies)
    : m_deps(std::move(dependencies)),
      m_keptSearch(std::make_shared<KeptSearchIndexes>(
          m_deps.keptSearchIdle, KeptSearchIndexes::Files{m_deps.keptSearchFilesOf,
                                                          m_deps.keptSearchFilesOf.isEmpty()
                                                              ? QString()
                                                              : KeptSearchIndexes::defaultDirectory(m_deps.keptSearchFilesOf),
                                                          m_deps.keptSearchSettle})) {}

QCoro::Task<void> KnowledgeBaseService::keptSearchFilesKept() {
    // A copy of its own, so the indexes outlive the wait even if the service does not.
    const std::shared_ptr<KeptSearchIndexes> kept = m_keptSearch;
    co_await kept->filesKept();
}

KnowledgeBaseService::~KnowledgeBaseService() = default;

KnowledgeBaseService::KeptSearchMemory KnowledgeBaseService::keptSearchMemory() const {
    const auto m = m_keptSearch->memory();
    return {m.vectors, m.vectorsOwn, m.words};
}

qint64 KnowledgeBaseService::keptSearchWholeReads() const { return m_keptSearch->wholeReads(); }

size_t KnowledgeBaseService::keptSearchBytes() const {
    const auto m = keptSearchMemory();
    return m.vectors + m.words;
}

// A clock passed in the dependencies takes the place of the system's.
QDateTime KnowledgeBaseService::now() const { return m_deps.now ? m_deps.now() : QDateTime::currentDateTimeUtc(); }

// Sizes count user-perceived characters, not code units. With a target of 1000, an overlap of 100
// and 1500 characters without a full stop or newline, the pieces are 0 to 1000 and 900 to 1500. A
// full stop at index 949 would end the first piece at 950 and start the second at 850.
QStringList KnowledgeBaseService::chunk(const QString &text, int targetSize, int overlap) {
    QString normalised = text;
    // A CR and LF pair is one grapheme, so left as it is it would not match the "\n" looked for
    // when choosing a cut.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The views point into normalised, which must stay unchanged until the last piece is joined.
    const std::vector<QStringView> all = graphemes(normalised);
    size_t first = 0, last = all.size();
    while (first < last && isTrimmable(all[first])) ++first;
    while (last > first && isTrimmable(all[last - 1])) --last;
    if (first == last) return {};
    const std::vector<QStringView> chars(all.begin() + qsizetype(first), all.begin() + qsizetype(last));
    const qsizetype n = qsizetype(chars.size());
    // A negative target becomes zero. Each cut then falls on its own start, each piece is empty
    // and dropped, and the list comes back empty.
    const qsizetype target = std::max(0, targetSize);
    if (n <= target) return {joinTrimmed(chars, 0, chars.size())};

    QStringList out;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = start + target;
        qsizetype cut = n;
        if (end < n) {
            cut = end;
            // The search for a break covers the last 200 characters of the piece and does not go
            // back past its start: with start 900 and end 1900 it looks from 1899 down to 1700.
            const qsizetype low = std::max(start, end - 200);
            for (qsizetype i = end - 1; i >= low && low < end; --i)
                if (chars[size_t(i)] == u"\n" || chars[size_t(i)] == u".") {
                    // Just after the mark, so the full stop or newline belongs to the piece it
                    // ends; the nearest to the end wins.
                    cut = i + 1;
                    break;
                }
        }
        const QString piece = joinTrimmed(chars, size_t(start), size_t(cut));
        // A blank stretch adds no piece, so the pieces' positions, stored later as chunk indexes,
        // have no gaps.
        if (!piece.isEmpty()) out.append(piece);
        // The piece that reaches the end is the last; going on would add another holding only the
        // overlap.
        if (cut == n) break;
        // Always at least one character on, or an overlap as long as the piece would loop forever:
        // start 0, cut 50 and overlap 100 give -50, and the next start is 1.
        start = std::max(cut - qsizetype(overlap), start + 1);
        if (start >= n) break;
    }
    return out;
}

// An empty result means there was nothing to do, the base or context was gone, or the import was
// stopped. A refusal by the provider and an error text come back in fields of their own.
QCoro::Task<KnowledgeBaseService::ImportResult> KnowledgeBaseService::importTextCore(
    QString text, QString sourceName, QString knowledgeBaseId, QPointer<store::ModelContext> context,
    std::optional<embedding::Origin> origin, std::stop_token stop) {
    const QStringList pieces = chunk(text, chunkTargetSize, chunkOverlap);
    // Text without content returns before the store is touched, so chunks from an earlier import
    // of the same source stay.
    if (pieces.isEmpty() || !context) co_return ImportResult{};
    const auto base = store::liveModel<KnowledgeBase>(*context, knowledgeBaseId);
    if (!base) co_return ImportResult{};
    // The raw name is what each chunk stores; the parsed one only chooses how to embed and whether
    // it is allowed.
    const QString providerString = base->embeddingProvider();
    const embedding::EmbeddingProvider provider = providerNamed(providerString);
    // Nothing of this object is used past the first wait: it may be gone by then.
    const std::shared_ptr<embedding::EmbeddingService> embedder = m_deps.embedding;
    const std::shared_ptr<KeptSearchIndexes> kept = m_keptSearch;
    const QDateTime createdAt = now();
    if (!embedder) co_return ImportResult{0, std::nullopt, QStringLiteral("No embedding service is configured.")};
    // Asked before the index is begun, so a refused import does not cause one to be made.
    if (auto reason = embedder->denialReason(provider, origin)) co_return ImportResult{0, *reason, std::nullopt};
    // The base's index is made on the pool while the chunks are embedded, and brought up to
    // date with them once they are saved: the search asked as the import returns ranks over it.
    kept->importing(context, knowledgeBaseId);

    // Every chunk or none: a document half stored after a network hiccup would look complete.
    std::vector<std::vector<float>> vectors;
    vectors.reserve(size_t(pieces.size()));
    for (const QString &piece : pieces) {
        // The exception is carried out of the handler so that the stop can be looked at before it.
        std::exception_ptr failure;
        try {
            auto embedding = embedder->embed(piece, provider, origin, stop);
            auto embedded = co_await std::move(embedding);
            vectors.push_back(std::move(embedded.vector));
        } catch (...) {
            failure = std::current_exception();
        }
        // Tested ahead of the failure: an embedding that throws because it was stopped ends as a
        // quiet empty result, not as an error shown to the user.
        if (stop.stop_requested()) co_return ImportResult{};
        if (failure) co_return ImportResult{0, std::nullopt, errorText(failure)};
    }

    if (stop.stop_requested() || !context) co_return ImportResult{};
    // Looked up again, because the base may have been deleted while the pieces were embedded; the
    // one found before the waits is not used for changes.
    const auto live = store::liveModel<KnowledgeBase>(*context, knowledgeBaseId);
    if (!live) co_return ImportResult{};
    // Importing a source again replaces it. From here to the save there is no wait, so no other
    // work on this thread sees the old chunks removed and the new ones not yet in.
    const auto previous = fetchChunks(*context, ofDocument(knowledgeBaseId, sourceName));
    for (const auto &old : previous) context->remove(old);
    for (qsizetype i = 0; i < pieces.size(); ++i)
        context->insert(KnowledgeChunk::make(text::makeUUIDString(), knowledgeBaseId, sourceName, pieces[i], qint64(i),
                                             vectors[size_t(i)], providerString, store::fromQDateTime(createdAt)));
    const qint64 added = pieces.size();
    // Only the difference is added: a base of 10 chunks whose document goes from 4 to 6 ends at 10
    // + 6 - 4 = 12. The document count rises only for a source that had no chunks.
    live->setChunkCount(live->chunkCount() + added - qint64(previous.size()));
    if (previous.empty()) live->setDocumentCount(live->documentCount() + 1);
    // Its file is written from that index once the base's saves settle.
    const bool saved = context->save().has_value();
    // After a failed save there are no new rows for the index to catch up with.
    if (saved) {
        auto keeping = kept->imported(context, knowledgeBaseId);
        co_await std::move(keeping);
    }
    co_return ImportResult{int(added), std::nullopt, std::nullopt};
}

// Gathers only the pks of chunks whose vector is null or empty, then loads and embeds them one at
// a time. Returns how many were given a vector.
QCoro::Task<qint64> KnowledgeBaseService::embedChunksWithoutVectors(QPointer<store::ModelContext> context, std::stop_token stop) {
    const std::shared_ptr<embedding::EmbeddingService> embedder = m_deps.embedding;
    if (!context || !embedder) co_return 0;
    std::vector<qint64> bare;
    (void)context->readRawColumns(KnowledgeChunk::description(), std::nullopt, {QStringLiteral("embedding")},
                                  [&](qint64 pk, const store::RawRow &row) {
                                      if (row.isNull(0) || row.blob(0).isEmpty()) bare.push_back(pk);
                                  });
    QHash<QString, std::optional<QString>> providers;  // by base id; none: no base, or refused
    qint64 embedded = 0;
    int unsaved = 0;
    constexpr int savePer = 32;
    for (const qint64 pk : bare) {
        // Leaves the loop instead of returning, so vectors set since the last save are still saved
        // below.
        if (stop.stop_requested() || !context) break;
        const auto chunk = std::static_pointer_cast<KnowledgeChunk>(context->model(KnowledgeChunk::description(), pk));
        // The list was made before the waits: a chunk may since have been deleted or given its
        // vector by other work.
        if (!chunk || !chunk->embedding().empty()) continue;
        const QString baseId = chunk->knowledgeBaseId();
        // Each base is asked about once per run. Its refusal or absence is stored as well, so its
        // other chunks are passed over without asking again.
        if (!providers.contains(baseId)) {
            const auto base = store::liveModel<KnowledgeBase>(*context, baseId);
            std::optional<QString> provider;
            if (base && !embedder->denialReason(providerNamed(base->embeddingProvider()), std::nullopt))
                provider = base->embeddingProvider();
            providers.insert(baseId, provider);
        }
        const std::optional<QString> provider = providers.value(baseId);
        if (!provider) continue;
        std::vector<float> vector;
        try {
            auto embedding = embedder->embed(chunk->content(), providerNamed(*provider), std::nullopt, stop);
            auto done = co_await std::move(embedding);
            vector = std::move(done.vector);
        } catch (...) {
            // One failure does not end the run; the chunk keeps its empty vector, by which a later
            // run can find it.
            continue;
        }
        // The pointer keeps the chunk object alive through the wait, but not its row in the store.
        if (!context || chunk->isDeleted() || vector.empty()) continue;
        chunk->setEmbedding(vector);
        chunk->setEmbeddingProvider(*provider);
        ++embedded;
        // Saved in batches, so a run cut short loses at most the last unsaved ones: 70 vectors are
        // saved at 32, at 64, and the last 6 after the loop.
        if (++unsaved == savePer) {
            (void)context->save();
            unsaved = 0;
        }
    }
    if (context && unsaved > 0) (void)context->save();
    co_return embedded;
}

// Gives the whole result, so the caller can tell a refusal or an error from an import with nothing
// to add.
QCoro::Task<KnowledgeBaseService::ImportResult> KnowledgeBaseService::importTextChecked(
    QString text, QString sourceName, QString knowledgeBaseId, QPointer<store::ModelContext> context,
    std::optional<embedding::Origin> origin, std::stop_token stop) {
    auto importing = importTextCore(std::move(text), std::move(sourceName), std::move(knowledgeBaseId), std::move(context),
                                    origin, std::move(stop));
    co_return co_await std::move(importing);
}

QCoro::Task<int> KnowledgeBaseService::importText(QString text, QString sourceName, QString knowledgeBaseId,
                                                  QPointer<store::ModelContext> context,
                                                  std::optional<embedding::Origin> origin, std::stop_token stop) {
    auto importing = importTextCore(std::move(text), std::move(sourceName), std::move(knowledgeBaseId), std::move(context),
                                    origin, std::move(stop));
    auto imported = co_await std::move(importing);
    // Only the count is passed on; a refusal, an error and a stop all come out as 0.
    co_return std::move(imported.added);
}

void KnowledgeBaseService::removeDocument(const QString &sourceName, const QString &knowledgeBaseId,
                                          store::ModelContext &context) {
    const auto chunks = fetchChunks(context, ofDocument(knowledgeBaseId, sourceName));
    // With no chunks under that name the counts are left alone, so removing a document twice does
    // not lower them twice.
    if (chunks.empty()) return;
    for (const auto &c : chunks) context.remove(c);
    // The chunks go even when the base's own row is missing; there are then just no counts to
    // correct. Neither count is let below zero.
    if (const auto base = store::liveModel<KnowledgeBase>(context, knowledgeBaseId)) {
        base->setChunkCount(std::max<qint64>(0, base->chunkCount() - qint64(chunks.size())));
        base->setDocumentCount(std::max<qint64>(0, base->documentCount() - 1));
    }
    (void)context.save();
}

// Chunks and base are removed in one save. The threads' choices live in the defaults, outside that
// save, and are cleared first.
void KnowledgeBaseService::deleteKnowledgeBase(const QString &knowledgeBaseId, store::ModelContext &context) {
    detachFromAllThreads(knowledgeBaseId, context);
    for (const auto &c : fetchChunks(context, ofBase(knowledgeBaseId))) context.remove(c);
    if (const auto base = store::liveModel<KnowledgeBase>(context, knowledgeBaseId)) context.remove(base);
    (void)context.save();
}

// The choice is stored under each thread's key, with nothing leading from a base back to its
// threads, so every thread has to be looked at.
void KnowledgeBaseService::detachFromAllThreads(const QString &knowledgeBaseId, store::ModelContext &context) {
    if (!m_deps.defaults) return;
    auto threads = context.fetch(store::FetchDescriptor<store::ChatThread>());
    if (!threads) return;
    for (const auto &thread : *threads)
        if (selectedKnowledgeBaseId(*m_deps.defaults, thread->id()) == knowledgeBaseId)
            setSelectedKnowledgeBase(*m_deps.defaults, std::nullopt, thread->id());
}

std::optional<QString> KnowledgeBaseService::selectedKnowledgeBaseId(const QString &threadId) const {
    if (!m_deps.defaults) return std::nullopt;
    return selectedKnowledgeBaseId(*m_deps.defaults, threadId);
}

void KnowledgeBaseService::setSelectedKnowledgeBase(const std::optional<QString> &knowledgeBaseId,
                                                    const QString &threadId) {
    if (m_deps.defaults) setSelectedKnowledgeBase(*m_deps.defaults, knowledgeBaseId, threadId);
}

std::optional<QString> KnowledgeBaseService::selectedKnowledgeBaseId(const platform::Defaults &defaults,
                                                                     const QString &threadId) {
    const QString key = threadKeyPrefix + threadId;
    // Tested by the key's presence, so a thread without a choice differs from one whose stored
    // value is an empty string.
    if (!defaults.contains(key)) return std::nullopt;
    return defaults.value(key).toString();
}

void KnowledgeBaseService::setSelectedKnowledgeBase(platform::Defaults &defaults,
                                                    const std::optional<QString> &knowledgeBaseId,
                                                    const QString &threadId) {
    // No id removes the key rather than storing an empty value, which is what the reading side
    // takes as no choice.
    if (knowledgeBaseId) defaults.setValue(threadKeyPrefix + threadId, *knowledgeBaseId);
    else defaults.remove(threadKeyPrefix + threadId);
}

// Gives nothing for a missing, oversized or unreadable file, or once stopped. An extractor, when
// there is one, decides alone; otherwise the file is read as UTF-8 text.
std::optional<QString> KnowledgeBaseService::extractText(const QString &path, std::stop_token stop) const {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxDocumentBytes || stop.stop_requested()) return std::nullopt;
    if (m_deps.extractor) {
        const auto outcome = m_deps.extractor(path, stop);
        // An extractor's empty text counts as none, while an empty file read directly below gives
        // an empty string.
        if (outcome.kind != documenttext::DocumentTextExtractor::Outcome::Kind::text || outcome.payload.isEmpty())
            return std::nullopt;
        return outcome.payload;
    }
    // Only a regular file: a pipe swapped in after the look above would block the read.
    struct stat st {};
    const platform::FileDescriptor fd = platform::openRegularFileForReading(path, platform::LastLink::follow, st);
    QFile file;
    // The descriptor stays the property of fd, which is declared first and so closes after the
    // QFile is gone; without DontCloseHandle it would be closed twice.
    if (!fd.isOpen() || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    // One byte more than allowed is asked for, so a file that grew after its size was checked
    // shows itself by exceeding the limit, and is never read whole.
    const QByteArray bytes = file.read(maxDocumentBytes + 1);
    if (bytes.size() > maxDocumentBytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Bytes that are not valid UTF-8 refuse the whole file, rather than letting replacement
    // characters into the chunks. Stateless decoding makes a sequence cut off at the end an error
    // too.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QCoro::Task<std::vector<chat::KnowledgeSearchResult>> KnowledgeBaseService::search(
    QString query, QString knowledgeBaseId, QString provider, int topK, QPointer<store::ModelContext> context,
    std::stop_token stop) {
    // Passing no folder leaves it to the service's folder lookup, if there is one.
    auto searching = search(std::move(query), std::move(knowledgeBaseId), std::move(provider), topK, std::move(context),
                            std::nullopt, std::move(stop));
    co_return co_await std::move(searching);
}

QCoro::Task<std::vector<chat::KnowledgeSearchResult>> KnowledgeBaseService::search(
    QString query, QString knowledgeBaseId, QString provider, int topK, QPointer<store::ModelContext> context,
    std::optional<KnowledgeFolder> folder, std::stop_token stop) {
    const auto embeddingProvider = providerNamed(provider);
    // Nothing of this object is used past the first wait: it may be gone by then.
    const std::shared_ptr<embedding::EmbeddingService> embedder = m_deps.embedding;
    const std::shared_ptr<KeptSearchIndexes> kept = m_keptSearch;
    const FolderLookup folders = m_deps.folders;
    // Taken before the query is embedded, so a slow provider does not shift the ages that recency
    // is judged by.
    const QDateTime rankedAt = now();

    std::optional<std::vector<float>> queryVector;
    // Without an embedder, or when the provider is refused, the search still runs, with no query
    // vector.
    if (embedder && !embedder->denialReason(embeddingProvider, embedding::Origin::interactive)) {
        try {
            // The stop token goes to the embedding alone; the ranking that follows does not look
            // at it.
            auto embedding = embedder->embed(query, embeddingProvider, embedding::Origin::interactive, stop);
            auto embedded = co_await std::move(embedding);
            queryVector = std::move(embedded.vector);
        } catch (...) {
            queryVector.reset();  // ranked by words and recency alone
        }
    }
    auto searching = searchKept(kept, folders, rankedAt, std::move(query), std::move(queryVector), std::move(knowledgeBaseId), topK,
                                std::move(context), std::move(folder));
    co_return co_await std::move(searching);
}

// For a caller that already has the query's vector. This is no coroutine itself: the index pointer
// and the folder lookup are copied into searchKept's parameters, so the task returned does not
// lean on the service.
QCoro::Task<std::vector<chat::KnowledgeSearchResult>> KnowledgeBaseService::searchEmbedded(
    QString query, std::optional<std::vector<float>> queryVector, QString knowledgeBaseId, int topK,
    QPointer<store::ModelContext> context, std::optional<KnowledgeFolder> folder) {
    return searchKept(m_keptSearch, m_deps.folders, now(), std::move(query), std::move(queryVector), std::move(knowledgeBaseId), topK,
                      std::move(context), std::move(folder));
}

std::vector<std::pair<qint64, QByteArray>> KnowledgeBaseService::queryTermStatistics(store::ModelContext &context,
                                                                                     const QString &knowledgeBaseId,
                                                                                     const QString &query) {
    // In the order of their bytes, as the statistics keep their words.
    std::vector<std::string> words;
    // Turned into UTF-8 before sorting, because UTF-16 order can differ: U+1F600 sorts before
    // U+FF5E by its code units (D83D against FF5E), but after it by its bytes (F0 against EF).
    for (const QString &t : BM25::queryTerms(query)) words.push_back(t.toStdString());
    std::sort(words.begin(), words.end());
    std::vector<std::pair<qint64, QByteArray>> out;
    (void)context.readRawColumns(KnowledgeChunk::description(), ofBase(knowledgeBaseId), {QStringLiteral("contentTerms")},
                                 [&](qint64 pk, const store::RawRow &raw) {
                                     const text::TermStatistics stats(raw.blob(0));
                                     // A chunk whose statistics do not read as valid is left out,
                                     // so a pk missing from the result does not mean that its text
                                     // lacks the words.
                                     if (stats.isValid()) out.emplace_back(pk, stats.only(words));
                                 });
    return out;
}

}  // namespace pellix::knowledge
