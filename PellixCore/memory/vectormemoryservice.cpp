/*
 * Stores texts as embedded memories and finds them again by similarity. A store request is
 * embedded first, then either inserted directly or compared with recent entries and dropped,
 * merged or inserted. A search embeds the query, walks the rows in pages, ranks the matches by
 * similarity, recency and importance, and loads only the winners. Vectors are compared only under
 * the same embedder tag and length. Since the context may vanish and a clear may start during an
 * await, the context pointer is tested again afterwards, and requests can carry the clear epoch
 * they began in.
 */
#include "memory/vectormemoryservice.h"

#include "context/contexterrors.h"
#include "embedding/embeddingservice.h"
#include "embedding/vectormath.h"
#include "memory/memorypolicy.h"
#include "memory/nextturn.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "store/safenumeric.h"
#include "text/textutil.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace pellix::memory {

namespace {

using store::MemoryEntry;
using store::Predicate;

// The recency term divides by the same 180 days, so an unpinned entry reaches recency 0 at the age
// where search stops returning it. Change both together.
constexpr qint64 maxAgeSeconds = 15'552'000;  // 180 days
constexpr double secondsPerDay = 86'400;

// A request that noted no epoch is not bound to one, so no clear counts as having overtaken it.
bool epochMoved(const std::optional<qint64> &since, qint64 now) { return since && *since != now; }

// Keeps the order of the first list and appends only what is new: [a, b] with [b, c] gives [a, b,
// c].
QStringList unionOf(QStringList a, const QStringList &b) {
    for (const auto &t : b)
        if (!a.contains(t)) a << t;
    return a;
}


// Carries just the id and the ranking figures, so a long scan does not hold the texts and vectors
// of its matches; the entries are loaded by id once the ranking is final.
struct Hit {
    QString id;
    float similarity = 0;
    float score = 0;
    qint64 arrival = 0;  // page order, then row order: the tie-break
};

// Highest score first; equal scores keep their order of arrival.
bool ranksBefore(const Hit &a, const Hit &b) {
    if (a.score != b.score) return a.score > b.score;
    return a.arrival < b.arrival;
}

// A failed read and an unknown id both give null, so callers treat either as an entry that is
// gone.
std::shared_ptr<MemoryEntry> entryById(store::ModelContext &context, const QString &id) {
    store::FetchDescriptor<MemoryEntry> fetch(Predicate::equal(QStringLiteral("id"), id));
    fetch.fetchLimit = 1;
    auto rows = context.fetch(fetch);
    if (!rows || rows->empty()) return nullptr;
    return rows->front();
}

}  // namespace

// The base class is initialised before the member, so the message is read before the error is
// moved from.
MemoryStoreFailure::MemoryStoreFailure(store::StoreError error)
    : std::runtime_error(error.message().toStdString()), m_error(std::move(error)) {}

VectorMemoryService::VectorMemoryService(Dependencies dependencies) : m_deps(std::move(dependencies)) {
    // Writes the default only when the key is absent, so a stored false survives a restart. The
    // getter falls back to false, which makes this the line that turns automatic storing on for a
    // new user.
    if (m_deps.defaults && !m_deps.defaults->contains(autoStoreKey)) m_deps.defaults->setValue(autoStoreKey, true);
}

qint64 VectorMemoryService::clearEpoch() const {
    std::lock_guard guard(m_epochLock);
    return m_clearEpoch;
}

// Called by clearAll before it deletes. The number only has to differ from the one a request
// noted, which is why epochMoved tests for inequality.
void VectorMemoryService::advanceClearEpoch() {
    std::lock_guard guard(m_epochLock);
    ++m_clearEpoch;
}

bool VectorMemoryService::autoStoreEnabled() const { return m_deps.defaults->boolValue(autoStoreKey, false); }
void VectorMemoryService::setAutoStoreEnabled(bool on) { m_deps.defaults->setValue(autoStoreKey, on); }

float VectorMemoryService::similarityThreshold() const {
    if (!m_deps.defaults->contains(similarityThresholdKey)) return defaultSimilarityThreshold;
    const double stored = m_deps.defaults->doubleValue(similarityThresholdKey, defaultSimilarityThreshold);
    // Needed before the clamp, because NaN compares false with both bounds and would pass through
    // it; each later comparison with the floor would then be false too.
    if (std::isnan(stored)) return defaultSimilarityThreshold;
    return std::clamp(float(stored), 0.0f, 1.0f);
}

// Maps the user's threshold to the scale of the local embedder with two straight lines: 0 stays 0,
// the default becomes the hashing floor, and 1 stays 1. Half the default therefore gives half the
// hashing floor, and a point midway between the default and 1 lands midway between the hashing
// floor and 1. Other providers use the threshold unchanged.
float VectorMemoryService::similarityFloor(embedding::EmbeddingProvider provider) const {
    const float threshold = similarityThreshold();
    if (provider != embedding::EmbeddingProvider::local) return threshold;
    // The default has to lie strictly between 0 and 1, since the two lines below divide by it and
    // by its distance from 1.
    constexpr float d = defaultSimilarityThreshold, h = hashingFloorAtDefault;
    if (threshold <= d) return threshold * (h / d);
    return h + (threshold - d) * ((1.0f - h) / (1.0f - d));
}

// Stores the value as given; the range is enforced on reading, so a stored 5 acts as 1.
void VectorMemoryService::setSimilarityThreshold(float value) {
    m_deps.defaults->setValue(similarityThresholdKey, double(value));
}

// Adds bonuses to a base and caps the sum. A user-created decision gets 0.8 + 0.15 = 0.95; a plain
// fact gets 0.5 + 0.1 = 0.6; a user-created summary that is also tagged as a decision would reach
// 1.15 and is cut to 1.
float VectorMemoryService::importanceFor(const QString &text, const QStringList &tags, const QString &category,
                                         bool isUserCreated) {
    float importance = isUserCreated ? 0.8f : 0.5f;
    // A label counts once, whether it is the category, a tag or both.
    auto marked = [&](const char *name) {
        const QString n = QString::fromLatin1(name);
        return category == n || tags.contains(n);
    };
    if (marked("summary")) importance += 0.2f;
    if (marked("decision")) importance += 0.15f;
    if (marked("fact")) importance += 0.1f;
    // Unlike the labels above, this one counts only as the category; a tag of the same name adds
    // nothing.
    if (category == QStringLiteral("preference")) importance += 0.1f;
    if (text::graphemeCount(text) > 500) importance += 0.05f;
    return std::min(importance, 1.0f);
}

double VectorMemoryService::computeImportance(const QString &text, const QStringList &tags, const QString &category,
                                              bool isUserCreated) const {
    return importanceFor(text, tags, category, isUserCreated);
}

// Without an origin the work is treated as background, so a caller has to ask explicitly for the
// interactive choice of provider.
embedding::EmbeddingProvider VectorMemoryService::providerFor(std::optional<embedding::Origin> origin) const {
    return m_deps.embedding->effectiveProvider(origin.value_or(embedding::Origin::background));
}

// The clock gives milliseconds and the store keeps microseconds. Entries made within one
// millisecond share a date, which is why paging in search also needs the id.
store::Date VectorMemoryService::now() const { return store::fromMicroseconds(m_deps.clock->nowMs() * 1000); }

QCoro::Task<embedding::Embedding> VectorMemoryService::embedText(QString text, std::optional<embedding::Origin> origin,
                                                                 std::stop_token stop) {
    // Resolved once so that the choice of provider and the embedding call work from the same
    // origin.
    const auto resolved = origin.value_or(embedding::Origin::background);
    auto embedding = m_deps.embedding->embed(std::move(text), providerFor(resolved), resolved, stop);
    co_return co_await std::move(embedding);
}

// Builds the entry without inserting it, so that storeBatch can add many before one save. The tag
// comes from the provider that answered, which need not be the one asked for.
std::shared_ptr<MemoryEntry> VectorMemoryService::makeEntry(const chat::MemoryStoreRequest &request,
                                                            const embedding::Embedding &vector) const {
    // Read once, so that the three dates of a new entry are equal.
    const store::Date created = now();
    auto entry = MemoryEntry::make();
    entry->setId(text::makeUUIDString());
    entry->setContent(request.text);
    entry->setEmbedding(vector.vector);
    entry->setEmbeddingProvider(embedding::rawValue(vector.provider));
    entry->setSourceThreadId(request.threadId);
    entry->setSourceAgentName(request.agentName);
    entry->setTags(request.tags);
    entry->setCreatedAt(created);
    entry->setUpdatedAt(created);
    entry->setLastAccessedAt(created);
    entry->setCategory(request.category);
    entry->setImportance(store::SafeNumeric::clampedImportance(float(request.importance)));
    entry->setAccessCount(0);
    entry->setIsPinned(request.isPinned);
    entry->setIsUserCreated(request.isUserCreated);
    entry->setSummary(request.summary);
    return entry;
}

std::shared_ptr<MemoryEntry> VectorMemoryService::insertEntry(const chat::MemoryStoreRequest &request,
                                                              const embedding::Embedding &vector,
                                                              store::ModelContext &context) {
    auto entry = makeEntry(request, vector);
    context.insert(entry);
    (void)context.save();  // a failed save stays pending for the next one
    return entry;
}

// Inserts a vector that is already made, unless the context has gone or a clear began after the
// request noted its epoch; both end as a cancellation. The epoch is read again after the insert to
// tell the caller that the entry will not last.
std::shared_ptr<MemoryEntry> VectorMemoryService::storeEmbedded(const chat::MemoryStoreRequest &request,
                                                                const embedding::Embedding &vector,
                                                                QPointer<store::ModelContext> context) {
    if (!context) throw context::CancellationError();
    if (epochMoved(request.unlessClearedSince, clearEpoch())) throw context::CancellationError();
    auto entry = insertEntry(request, vector, *context);
    // A clear that moved the epoch meanwhile deletes this entry when its own deletion runs.
    if (epochMoved(request.unlessClearedSince, clearEpoch())) throw context::CancellationError();
    return entry;
}

// Stores without looking for duplicates. A text the user created is embedded as interactive work,
// whatever origin the caller passed.
QCoro::Task<std::shared_ptr<MemoryEntry>> VectorMemoryService::store(chat::MemoryStoreRequest request,
                                                                    QPointer<store::ModelContext> context,
                                                                    std::optional<embedding::Origin> origin,
                                                                    std::stop_token stop) {
    auto embedding = embedText(request.text, request.isUserCreated ? embedding::Origin::interactive : origin, stop);
    const embedding::Embedding vector = co_await std::move(embedding);
    co_return storeEmbedded(request, vector, context);
}

// Fetches the most recently updated entries, at most candidateCount, from the request's thread or
// from all threads when it has none. Older entries are not compared, so a repeat of one of them is
// stored as new.
std::vector<MemoryCandidate> VectorMemoryService::recentEntries(const std::optional<QString> &threadId,
                                                                store::ModelContext &context) const {
    store::FetchSpec spec;
    if (threadId) spec.predicate = Predicate::equal(QStringLiteral("sourceThreadId"), *threadId);
    // False means descending, so newest first; the fetch limit then cuts off the oldest.
    spec.sortBy = {{QStringLiteral("updatedAt"), false}};
    spec.fetchLimit = candidateCount;
    auto rows = context.fetchColumns(MemoryEntry::description(), spec,
                                     {MemoryEntry::fId, MemoryEntry::fEmbedding, MemoryEntry::fEmbeddingProvider});
    // An empty list here would look like a memory without duplicates, so a failed read has to stop
    // the store.
    if (!rows) throw MemoryStoreFailure(rows.error());
    std::vector<MemoryCandidate> out;
    out.reserve(rows->size());
    for (const auto &row : *rows)
        out.push_back({store::StoreCodec<QString>::decode(row[0]), store::StoreCodec<std::vector<float>>::decode(row[1]),
                       store::StoreCodec<QString>::decode(row[2])});
    return out;
}

QCoro::Task<std::shared_ptr<MemoryEntry>> VectorMemoryService::storeDeduplicated(chat::MemoryStoreRequest request,
                                                                                QPointer<store::ModelContext> context,
                                                                                std::optional<embedding::Origin> origin,
                                                                                std::stop_token stop) {
    auto embedding = embedText(request.text, request.isUserCreated ? embedding::Origin::interactive : origin, stop);
    const embedding::Embedding vector = co_await std::move(embedding);
    if (!context) throw context::CancellationError();
    const auto candidates = recentEntries(request.threadId, *context);

    const QString tag = embedding::rawValue(vector.provider);
    float best = 0;
    const MemoryCandidate *target = nullptr;
    for (const auto &c : candidates) {
        // Vectors of different embedders live in different spaces, so even equal lengths would not
        // make their cosine meaningful.
        if (c.embedding.size() != vector.vector.size() || c.embeddingProvider != tag) continue;
        const float similarity = embedding::cosineSimilarity(c.embedding, vector.vector);
        // An infinite value would otherwise beat each real candidate and make the new text look
        // like a duplicate.
        if (!std::isfinite(similarity)) continue;
        // Strictly greater, starting from 0: similarities of zero or below select no target, and
        // on a tie the more recently updated entry stays, because candidates arrive newest first.
        if (similarity > best) {
            best = similarity;
            target = &c;
        }
    }
    if (best > 0.85f) co_return std::shared_ptr<MemoryEntry>{};
    // Checked before the merge, since text added to an entry that a clear is about to delete would
    // be lost with it. The caller gets null, as for a duplicate.
    if (epochMoved(request.unlessClearedSince, clearEpoch())) co_return std::shared_ptr<MemoryEntry>{};
    if (best > 0.7f && target) {
        // The candidate is only a copy of three columns; the entry itself is needed to change it.
        auto entry = entryById(*context, target->id);
        if (!entry) co_return std::shared_ptr<MemoryEntry>{};
        entry->setContent(entry->content() + QStringLiteral("\n---\n") + request.text);
        entry->setEmbedding(vector.vector);
        entry->setEmbeddingProvider(tag);
        entry->setUpdatedAt(now());
        // An absent summary leaves the old one in place instead of erasing it.
        if (request.summary) entry->setSummary(request.summary);
        entry->setTags(unionOf(entry->tags(), request.tags));
        const float importance = store::SafeNumeric::clampedImportance(float(request.importance));
        // A merge can raise the importance but not lower it: 0.8 merged with 0.5 stays 0.8.
        if (importance > entry->importance()) entry->setImportance(importance);
        // "chat" is the general category, so it does not replace one that says more, such as
        // "decision".
        if (request.category != QStringLiteral("chat")) entry->setCategory(request.category);
        // Both flags can only be switched on by a merge; an unpinned repeat does not unpin the
        // entry.
        if (request.isPinned) entry->setIsPinned(true);
        if (request.isUserCreated) entry->setIsUserCreated(true);
        (void)context->save();
        co_return entry;
    }
    // A new entry: the vector in hand is the text's, so it is not asked for again.
    co_return storeEmbedded(request, vector, context);
}

// For callers that do not care whether the text was stored, merged or dropped. Failures still
// reach them as exceptions.
QCoro::Task<void> VectorMemoryService::storeWithDedup(chat::MemoryStoreRequest request,
                                                      QPointer<store::ModelContext> context, std::stop_token stop) {
    auto storing = storeDeduplicated(std::move(request), context, std::nullopt, stop);
    co_await std::move(storing);
}

// Embeds the texts in one call and writes them with one save, without comparing them to existing
// entries. Items get the general category and an importance of 0.5.
QCoro::Task<void> VectorMemoryService::storeBatch(std::vector<MemoryBatchItem> items, std::optional<QString> threadId,
                                                  QPointer<store::ModelContext> context,
                                                  std::optional<embedding::Origin> origin, std::stop_token stop) {
    // Built in the order of the items, because the vectors are matched to them by index further
    // down.
    QStringList texts;
    for (const auto &item : items) texts << item.text;
    const auto provider = providerFor(origin);
    auto embedding = m_deps.embedding->embedBatch(texts, provider, origin.value_or(embedding::Origin::background), stop);
    const std::vector<embedding::Embedding> vectors = co_await std::move(embedding);
    // Pairing by position would put vectors on the wrong texts.
    if (vectors.size() != items.size()) throw embedding::EmbeddingError(embedding::EmbeddingError::Kind::invalidResponse);
    if (!context) throw context::CancellationError();
    for (size_t i = 0; i < items.size(); ++i) {
        chat::MemoryStoreRequest request;
        request.text = items[i].text;
        request.threadId = threadId;
        request.agentName = items[i].agentName;
        request.tags = items[i].tags;
        request.category = QStringLiteral("chat");
        request.importance = 0.5;
        context->insert(makeEntry(request, vectors[i]));
    }
    (void)context->save();
}

// Falls in a straight line from 0.2 to 0 over 180 days: a fresh entry gets 0.2, one of 90 days
// 0.1, one of 180 days or more 0. A pinned entry stays at the full 0.2 whatever its age.
float VectorMemoryService::recency(bool pinned, store::Date updatedAt, store::Date now) {
    if (pinned) return 0.2f;
    // A date ahead of the clock is age 0, never more than fresh.
    const double seconds = std::max<double>(0, double(store::toMicroseconds(now) - store::toMicroseconds(updatedAt)) / 1e6);
    const float days = float(seconds / secondsPerDay);
    return 0.2f * std::max(0.0f, 1.0f - days / 180.0f);
}

// The weights add up to 1, with similarity worth most. A similarity of 0.8, an age of 90 days and
// an importance of 0.5 give 0.48 + 0.1 + 0.1 = 0.68.
float VectorMemoryService::score(float similarity, bool pinned, store::Date updatedAt, float importance,
                                 store::Date now) {
    return 0.6f * similarity + recency(pinned, updatedAt, now) +
           0.2f * store::SafeNumeric::clampedImportance(importance);
}

// Embeds the query, collects matching rows page by page, ranks them, then loads the best topK and
// marks them as used. A stop is answered with a cancellation up to the end of the paging, while a
// vanished context ends the search with no results.
QCoro::Task<std::vector<chat::MemorySearchResult>> VectorMemoryService::search(chat::MemorySearchQuery query,
                                                                               std::stop_token stop) {
    const auto provider = providerFor(embedding::Origin::interactive);
    auto embedding = m_deps.embedding->embed(query.query, provider, embedding::Origin::interactive, stop);
    const embedding::Embedding queryVector = co_await std::move(embedding);
    // One instant for the whole search, so that ages do not drift between pages and the chosen
    // entries share one access date.
    const store::Date at = now();
    // Uses the provider that answered, not the one asked for: a query served by the local fallback
    // needs the local scale.
    const float floor = similarityFloor(queryVector.provider);
    if (testHookAfterQueryEmbedding) {
        auto hook = testHookAfterQueryEmbedding();
        co_await std::move(hook);
    }
    if (stop.stop_requested()) throw context::CancellationError();
    // A negative topK becomes 0 before the cast; converted directly to an unsigned type it would
    // turn into a huge limit.
    const size_t topK = size_t(std::max(0, query.topK));
    std::vector<chat::MemorySearchResult> results;
    QPointer<store::ModelContext> context = m_deps.context;
    if (!context) co_return results;

    QSet<QString> excluded;
    if (query.excludingThreadId) excluded.insert(*query.excludingThreadId);
    if (query.excludingMemoryOffThreads) {
        // Failing closed: without the list, memories of chats kept out could leak into this one.
        auto off = MemoryPolicy::memoryOffThreadIds(*context);
        if (!off) throw MemoryStoreFailure(off.error());
        excluded.unite(*off);
    }
    if (topK == 0) co_return results;

    const QString tag = embedding::rawValue(queryVector.provider);
    // Computed once here, since it is the same for each row the query is compared with.
    const float queryNorm = embedding::norm(queryVector.vector);
    const qint64 maxAgeUs = maxAgeSeconds * 1'000'000;
    std::vector<Hit> hits;
    qint64 arrival = 0;
    // Pages by key, not offset: a row deleted from an earlier page cannot shift a later one out.
    std::optional<std::pair<qint64, QString>> last;
    const std::vector<int> columns{MemoryEntry::fId,         MemoryEntry::fCreatedAt,       MemoryEntry::fSourceThreadId,
                                   MemoryEntry::fSourceAgentName, MemoryEntry::fCategory, MemoryEntry::fUpdatedAt,
                                   MemoryEntry::fIsPinned,   MemoryEntry::fImportance,      MemoryEntry::fEmbeddingProvider,
                                   MemoryEntry::fEmbedding,  MemoryEntry::fEmbeddingNorm};
    for (;;) {
        if (stop.stop_requested()) throw context::CancellationError();
        if (!context) co_return results;
        store::FetchSpec spec;
        std::vector<Predicate> where;
        if (query.filterByThreadId) where.push_back(Predicate::equal(QStringLiteral("sourceThreadId"), *query.filterByThreadId));
        if (last) {
            // Continues after the last row in the order of date, then id. After a page ending at
            // date 1000 and id "b", the next one may hold 1000 with "c" or 1001 with "a", but not
            // 1000 with "a". Comparing dates alone would skip rows that share the last date.
            const auto createdAt = Predicate::compare(QStringLiteral("createdAt"), Predicate::Op::Greater, last->first);
            const auto sameTime = Predicate::allOf({Predicate::equal(QStringLiteral("createdAt"), last->first),
                                                    Predicate::compare(QStringLiteral("id"), Predicate::Op::Greater, last->second)});
            where.push_back(Predicate::anyOf({createdAt, sameTime}));
        }
        if (!where.empty()) spec.predicate = where.size() == 1 ? where.front() : Predicate::allOf(std::move(where));
        // Has to be the same order as the key comparison above, both ascending; otherwise pages
        // would overlap or leave gaps.
        spec.sortBy = {{QStringLiteral("createdAt"), true}, {QStringLiteral("id"), true}};
        spec.fetchLimit = pageSize;
        auto rows = context->fetchColumns(MemoryEntry::description(), spec, columns);
        if (!rows) co_return results;
        for (const auto &row : *rows) {
            const QString id = store::StoreCodec<QString>::decode(row[0]);
            const auto threadId = store::StoreCodec<std::optional<QString>>::decode(row[2]);
            const auto agent = store::StoreCodec<std::optional<QString>>::decode(row[3]);
            const auto updatedAt = store::StoreCodec<store::Date>::decode(row[5]);
            const bool pinned = store::StoreCodec<bool>::decode(row[6]);
            // Counted before the filters, so it gives the row's place in the scan, and ties
            // between equal scores resolve the same way whatever was filtered out.
            ++arrival;
            if (query.filterByThreadId && threadId != query.filterByThreadId) continue;
            if (query.filterCategory && store::StoreCodec<QString>::decode(row[4]) != *query.filterCategory) continue;
            if (query.filterAgentName && agent != query.filterAgentName) continue;
            // A memory without a source thread cannot be excluded by thread and stays a candidate.
            if (threadId && excluded.contains(*threadId)) continue;
            // Unpinned entries drop out at exactly 180 days since their last update; pinned ones
            // do not age out.
            if (!pinned && store::toMicroseconds(at) - store::toMicroseconds(updatedAt) >= maxAgeUs) continue;
            // The tag is compared before the vector is decoded, so rows of another embedder cost
            // little.
            if (store::StoreCodec<QString>::decode(row[8]) != tag) continue;
            const auto vector = store::StoreCodec<std::vector<float>>::decode(row[9]);
            if (vector.size() != queryVector.vector.size()) continue;
            // The row's norm is kept with its vector: one pass of dot products.
            const float similarity = embedding::cosineSimilarity(vector, store::StoreCodec<float>::decode(row[10]),
                                                                 queryVector.vector, queryNorm);
            if (!std::isfinite(similarity) || similarity < floor) continue;
            const float importance = store::StoreCodec<float>::decode(row[7]);
            hits.push_back({id, similarity, score(similarity, pinned, updatedAt, importance, at), arrival});
        }
        // Keeps memory bounded on a long scan. With topK 5 the list may grow to 36 hits and is
        // then cut to the best 18 after a page. Nothing that belongs in the result is lost,
        // because a hit ranked below 18 others cannot climb back into the top 5.
        if (hits.size() > 4 * topK + 16) {
            std::sort(hits.begin(), hits.end(), ranksBefore);
            hits.resize(2 * topK + 8);
        }
        // A short page is the last one. When the row count is an exact multiple of the page size,
        // one more, empty page is read to find that out.
        if (rows->size() < size_t(pageSize)) break;
        const auto &tail = rows->back();
        // The date is taken as the raw stored integer, the form the key predicate compares with.
        last = std::pair{store::StoreCodec<qint64>::decode(tail[1]), store::StoreCodec<QString>::decode(tail[0])};
        // Lets other work on this thread run between pages. Rows, context and stop state can
        // change meanwhile, so they are looked at again before the next read.
        co_await NextTurn{};
        if (stop.stop_requested()) throw context::CancellationError();
    }
    if (hits.empty()) co_return results;
    std::sort(hits.begin(), hits.end(), ranksBefore);
    if (hits.size() > topK) hits.resize(topK);

    if (!context) co_return results;
    // Keeps an entry from being returned, and its access counted, twice should the scan have met
    // its id more than once.
    QSet<QString> seen;
    for (const Hit &hit : hits) {
        if (seen.contains(hit.id)) continue;
        seen.insert(hit.id);
        auto entry = entryById(*context, hit.id);
        // An entry deleted since its page was read is passed over, so fewer than topK results may
        // come back.
        if (!entry) continue;
        // Only the access date and count change. The update date, which drives recency and expiry,
        // stays, so being found does not make a memory younger.
        entry->setLastAccessedAt(at);
        entry->setAccessCount(entry->accessCount() + 1);
        chat::MemorySearchResult r;
        r.entryId = entry->id();
        r.content = entry->content();
        // The plain similarity goes out; the combined score only decides the order.
        r.similarity = hit.similarity;
        r.sourceAgentName = entry->sourceAgentName();
        r.category = entry->category();
        r.summary = entry->summary();
        r.importance = entry->importance();
        r.createdAt = entry->createdAt();
        r.updatedAt = entry->updatedAt();
        results.push_back(std::move(r));
    }
    (void)context->save();
    co_return results;
}

// Restricts the search to memories recorded under exactly this agent name; entries without an
// agent name do not match.
QCoro::Task<std::vector<chat::MemorySearchResult>> VectorMemoryService::searchForAgent(QString query, QString agentName,
                                                                                       int topK, std::stop_token stop) {
    chat::MemorySearchQuery q;
    q.query = std::move(query);
    q.filterAgentName = std::move(agentName);
    q.topK = topK;
    auto searching = search(std::move(q), stop);
    co_return co_await std::move(searching);
}

// Searches for use inside a chat: that chat's own memories are left out, as are those of chats
// with memory switched off. If the list of such chats cannot be read, the search throws instead of
// answering without it.
QCoro::Task<std::vector<chat::MemorySearchResult>> VectorMemoryService::searchForThread(QString query,
                                                                                        QString excludingThreadId,
                                                                                        int topK, std::stop_token stop) {
    chat::MemorySearchQuery q;
    q.query = std::move(query);
    q.excludingThreadId = std::move(excludingThreadId);
    q.excludingMemoryOffThreads = true;
    q.topK = topK;
    auto searching = search(std::move(q), stop);
    co_return co_await std::move(searching);
}

}  // namespace pellix::memory
