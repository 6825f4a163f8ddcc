// The kept indexes of one service: each base's lent from an idle-releasing cache, made from
// its file or the store on the pool, brought up to date with the saves the journal heard, and
// written to its file after the base's saves settle (after a search or an import).

#include "knowledge/keptsearchindexes.h"

#include "async/poolslices.h"
#include "async/poolwork.h"
#include "async/sleep.h"
#include "knowledge/keptsearchfile.h"
#include "knowledge/keptsearchjournal.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/writehook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <malloc.h>

namespace pellix::knowledge {

struct KeptSearchIndexes::Slot {
    QString key;
    QString knowledgeBaseId;
    std::shared_ptr<KeptSearchIndex> index;
    bool keptInFile = false;  // the base's file holds what the index holds
    quint64 currentAt = 0;    // the base's saves counted when the index was last made current
    async::TaskHandle keeping;
};

using SlotCache = async::IdleReleasingCache<std::shared_ptr<KeptSearchIndexes::Slot>>;

// What the tasks of a service share with it: none holds the service itself.
struct KeptSearchIndexes::Shared {
    std::shared_ptr<KeptSearchJournal> journal;
    std::shared_ptr<SlotCache> cache;
    std::shared_ptr<std::atomic<qint64>> wholeReads;
    std::shared_ptr<Makings> makings;
};

namespace {

using keptsearchfile::Fd;
using Shared = KeptSearchIndexes::Shared;

using Hits = std::optional<std::vector<KeptSearchIndex::Hit>>;

std::atomic<void (*)(KeptSearchIndexes::LoadStep)> g_loadStep{nullptr};

void reached(KeptSearchIndexes::LoadStep step) {
    if (const auto hook = g_loadStep.load()) hook(step);
}

struct Made {
    std::shared_ptr<KeptSearchIndex> index;
    bool fromFile = false;  // the file's as it stands
    Hits hits;              // the query ahead's, over it
};

struct Beside {
    std::shared_ptr<KeptSearchIndex> loaded;
    std::optional<KeptSearchIndex::Fingerprint> stored;
    Hits hits;
};

// The base's index loaded from the file fd, and beside it the store's fingerprint of the base,
// read in runs of keys each over a reader of its own: on the pool's threads at once. The
// query ahead is ranked with the load, its vectors scored while the load checks the rest and
// the keys are still read: its hits count only once the keys are the file's. The loaded
// index's vectors are checked by piece as its first rank reads them. The fingerprint is
// nothing when the store could not be read.
Beside loadedBeside(store::ModelContainer &container, const QString &knowledgeBaseId, int fd, const KeptSearchIndex::Query *ahead) {
    // The first run takes the reader the store's open left; a reader made for another costs
    // about what reading a few thousand keys does.
    constexpr size_t rowsARun = 8192, maxRuns = 3;
    const std::vector<qint64> cuts = KeptSearchIndex::keyCutsOf(fd, rowsARun, maxRuns);
    const size_t runs = cuts.size() + 1;
    Beside beside;
    std::vector<std::optional<KeptSearchIndex::Fingerprint>> parts(runs);
    // The load and its rank first: they take longest.
    async::runSlices(runs + 1, [&](size_t i) {
        if (i == 0) {
            if (!ahead) {
                beside.loaded = KeptSearchIndex::load(fd, knowledgeBaseId, std::nullopt);
                return;
            }
            auto ranked = KeptSearchIndex::loadRanked(fd, knowledgeBaseId, *ahead);
            beside.loaded = std::move(ranked.index);
            if (beside.loaded) beside.hits = std::move(ranked.hits);
            return;
        }
        const size_t run = i - 1;
        const std::optional<qint64> from = run == 0 ? std::nullopt : std::optional<qint64>(cuts[run - 1]);
        const std::optional<qint64> below = run == cuts.size() ? std::nullopt : std::optional<qint64>(cuts[run]);
        parts[run] = KeptSearchIndex::fingerprintOf(container, knowledgeBaseId, from, below);
    });
    KeptSearchIndex::Fingerprint whole;
    for (const auto &part : parts) {
        if (!part) return beside;
        whole = KeptSearchIndex::added(whole, *part);
    }
    beside.stored = whole;
    return beside;
}

// The base's index from its file when it holds the chunks the store holds now, or holds them
// once the rows saved since are read again; else read from the store. fromFile when it is the
// file's as it stands; the hits of the query ahead when they were ranked beside the load.
// Nothing when the store could not be read. A file with no saves since needs no connection of
// this thread's own.
Made indexOf(store::ModelContainer &container, const QString &knowledgeBaseId, const QString &file, const QString &changes,
             std::atomic<qint64> &wholeReads, const KeptSearchIndex::Query *ahead = nullptr) {
    std::unique_ptr<store::ModelContext> opened;
    const auto context = [&]() -> store::ModelContext * {
        if (!opened)
            if (auto made = container.makeContext()) opened = std::move(*made);
        return opened.get();
    };
    // Twice: a file put in place between its opening and its list's reading is taken again.
    for (int attempt = 0; !file.isEmpty() && attempt < 2; ++attempt) {
        Fd index{::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
        if (index.fd < 0) break;
        const auto mark = KeptSearchIndex::markOf(index.fd);
        reached(KeptSearchIndexes::LoadStep::opened);
        const auto listed = KeptSearchJournal::readChanges(changes);
        if (!mark || !listed) break;
        if (listed->first != *mark) continue;
        if (listed->second.empty()) {
            reached(KeptSearchIndexes::LoadStep::listRead);
            Beside beside = loadedBeside(container, knowledgeBaseId, index.fd, ahead);
            if (beside.loaded && beside.stored && *beside.stored == beside.loaded->fingerprint())
                return {std::move(beside.loaded), true, std::move(beside.hits)};
            break;
        }
        // Loaded beside the store's read as above (the file's vectors begin to come in as it
        // maps), then brought up to the store by the rows listed.
        Beside beside = loadedBeside(container, knowledgeBaseId, index.fd, nullptr);
        if (!beside.stored) break;
        if (!context()) return {};
        const auto &loaded = beside.loaded;
        if (loaded && loaded->update(*context(), knowledgeBaseId, listed->second) && loaded->fingerprint() == *beside.stored)
            return {std::move(beside.loaded), false, std::nullopt};
        break;
    }
    if (!context()) return {};
    wholeReads.fetch_add(1, std::memory_order_relaxed);
    return {KeptSearchIndex::read(*context(), knowledgeBaseId), false, std::nullopt};
}

using Ahead = std::shared_ptr<const KeptSearchIndex::Query>;

// On the pool, over a connection of its own, so that a large base read whole keeps the
// window's thread free; the query ahead ranked there at once. Nothing when the store could
// not be read.
QCoro::Task<Made> indexOnPool(std::shared_ptr<store::ModelContainer> container, QString knowledgeBaseId, QString file,
                              QString changes, std::shared_ptr<std::atomic<qint64>> wholeReads, Ahead ahead = nullptr) {
    auto reading = async::onPool<Made>([container = std::move(container), knowledgeBaseId, file, changes, wholeReads,
                                        ahead = std::move(ahead)]() -> Made {
        Made made = indexOf(*container, knowledgeBaseId, file, changes, *wholeReads, ahead.get());
        // The pages its connection read the rows through are freed now, not when the read ended.
        if (made.index && !made.fromFile) ::malloc_trim(0);
        if (made.index && ahead && !made.hits) made.hits = made.index->rank(*ahead);
        if (made.index && ahead && !file.isEmpty()) reached(KeptSearchIndexes::LoadStep::ranked);
        return made;
    });
    Made made = co_await std::move(reading);
    co_return made;
}

// `early`: the ahead query's hits, when there is one.
QCoro::Task<std::optional<std::shared_ptr<KeptSearchIndexes::Slot>>> loadSlot(std::shared_ptr<KeptSearchJournal> journal,
                                                                                std::shared_ptr<std::atomic<qint64>> wholeReads,
                                                                                QPointer<store::ModelContext> context,
                                                                                QString knowledgeBaseId, QString key, Ahead ahead,
                                                                                std::shared_ptr<Hits> early) {
    if (!context) co_return std::nullopt;
    const std::shared_ptr<store::ModelContainer> container = context->container();
    journal->track(key);
    const bool files = journal->keepsFilesOf(container->path());
    auto making = indexOnPool(container, knowledgeBaseId, files ? journal->fileFor(knowledgeBaseId) : QString(),
                              files ? journal->changesFor(knowledgeBaseId) : QString(), std::move(wholeReads), std::move(ahead));
    Made made = co_await std::move(making);
    std::shared_ptr<KeptSearchIndex> index = std::move(made.index);
    const bool fromFile = made.fromFile;
    *early = std::move(made.hits);
    if (!index) {
        journal->untrack(key);
        co_return std::nullopt;
    }
    journal->remember(key, index);
    co_return std::make_shared<KeptSearchIndexes::Slot>(KeptSearchIndexes::Slot{key, knowledgeBaseId, std::move(index), fromFile, 0, {}});
}

// Sets the event as the making it marks ends, however it ends.
struct SetOnExit {
    async::AsyncEvent event;
    ~SetOnExit() { event.set(); }
};

// The base's slot, brought up to date with the saves heard since it was last made current;
// from the cache, or made when `load` (from its file, else read from the store). Nothing when
// it could not be had. One making per base at a time: one asked meanwhile waits for it (an
// import's, a search's), and the base is not read twice. `held`: the caller marked it already.
// With a query ahead, the hits it had when this call made the index and no save came between.
struct Current {
    std::shared_ptr<KeptSearchIndexes::Slot> slot;
    Hits hits;
};
QCoro::Task<Current> madeCurrent(Shared shared, QPointer<store::ModelContext> context, QString knowledgeBaseId, bool load,
                                 std::optional<async::AsyncEvent> held, Ahead ahead = nullptr) {
    using Slot = KeptSearchIndexes::Slot;
    if (!context) co_return Current{};
    const QString path = context->container()->path();
    const QString key = KeptSearchJournal::keyOf(path, knowledgeBaseId);
    if (!held) {
        for (;;) {
            const auto it = shared.makings->find(key);
            if (it == shared.makings->end() || it->second.isSet()) break;
            const async::AsyncEvent making = it->second;
            co_await making.wait();
        }
        held.emplace();
        std::erase_if(*shared.makings, [](const auto &entry) { return entry.second.isSet(); });
        shared.makings->insert_or_assign(key, *held);
    }
    const SetOnExit done{*held};
    if (!context) co_return Current{};
    const std::shared_ptr<KeptSearchJournal> journal = shared.journal;
    const bool files = journal->keepsFilesOf(path);
    const quint64 at = files ? journal->writesTo(knowledgeBaseId) : 0;
    // Filled only when this call's own loading made the slot.
    const auto early = std::make_shared<Hits>();
    auto lending = shared.cache->lend(
        key, [journal, reads = shared.wholeReads, context, knowledgeBaseId, key, load, ahead,
              early]() -> QCoro::Task<std::optional<std::shared_ptr<Slot>>> {
            if (!load) return []() -> QCoro::Task<std::optional<std::shared_ptr<Slot>>> { co_return std::nullopt; }();
            return loadSlot(journal, reads, context, knowledgeBaseId, key, ahead, early);
        });
    auto loan = co_await std::move(lending);
    if (!loan || !context) co_return Current{};
    const std::shared_ptr<Slot> slot = loan->value();
    const KeptSearchJournal::Entry changes = journal->take(key);
    Hits hits = std::move(*early);
    if (!changes.pks.empty() || changes.whole) {
        // A save heard since the load: the file lacks it, and the hits ranked rows it changed.
        slot->keptInFile = false;
        hits.reset();
    }
    bool current = !changes.whole;
    if (current && !changes.pks.empty()) current = slot->index->update(*context, knowledgeBaseId, changes.pks);
    if (!current) {
        journal->track(key);
        auto reading = indexOnPool(context->container(), knowledgeBaseId, QString(), QString(), shared.wholeReads);
        auto read = co_await std::move(reading);
        auto again = std::move(read.index);
        if (!again || !context) co_return Current{};
        slot->index = std::move(again);
        journal->remember(key, slot->index);
    }
    if (files) slot->currentAt = at;
    co_return Current{slot, std::move(hits)};
}

}  // namespace

QString KeptSearchIndexes::defaultDirectory(const QString &storePath) {
    return QDir(QFileInfo(storePath).absolutePath()).filePath(QStringLiteral("knowledge-search"));
}

KeptSearchIndexes::KeptSearchIndexes(std::chrono::milliseconds idle) : KeptSearchIndexes(idle, Files{}) {}

KeptSearchIndexes::KeptSearchIndexes(std::chrono::milliseconds idle, Files files)
    : m_settle(files.settle), m_journal(std::make_shared<KeptSearchJournal>(files.storePath, files.directory)) {
    SlotCache::Options options;
    options.idle = idle;
    options.onRelease = [journal = std::weak_ptr<KeptSearchJournal>(m_journal)](std::shared_ptr<Slot> slot) {
        if (auto alive = journal.lock(); alive && slot) alive->untrack(slot->key);
        // A base read whole leaves its freed rows in the heap otherwise.
        slot.reset();
        ::malloc_trim(0);
    };
    m_cache = SlotCache::make(std::move(options));
    m_makings = std::make_shared<Makings>();
    // Heard from the start: a save this process makes before a base's first search must take
    // its file away too.
    if (!files.storePath.isEmpty())
        m_hooks.emplace(files.storePath, store::registerWriteHook(files.storePath, KeptSearchJournal::hook(m_journal, files.storePath)));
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
    for (const auto &task : m_importing) task.cancel();
}

void KeptSearchIndexes::hear(const store::ModelContext &context) {
    const QString path = context.container()->path();
    if (!m_hooks.contains(path)) m_hooks.emplace(path, context.container()->addWriteHook(KeptSearchJournal::hook(m_journal, path)));
}

QCoro::Task<KeptSearchIndexes::Ready> KeptSearchIndexes::ready(QPointer<store::ModelContext> context, QString knowledgeBaseId,
                                                                std::optional<KeptSearchIndex::Query> rankAhead) {
    if (!context) co_return Ready{};
    // Registered before the first read, so no save after that read goes unheard.
    hear(*context);
    const bool files = m_journal->keepsFilesOf(context->container()->path());
    Ahead ahead = rankAhead ? std::make_shared<const KeptSearchIndex::Query>(std::move(*rankAhead)) : nullptr;
    auto making = madeCurrent(shared(), context, knowledgeBaseId, true, std::nullopt, std::move(ahead));
    Current current = co_await std::move(making);
    const std::shared_ptr<Slot> slot = current.slot;
    if (!slot) co_return Ready{};
    // After an import its own wait writes the file, once the import's saves have settled.
    const auto importing = m_afterImport.find(knowledgeBaseId);
    if (files && !slot->keptInFile && (importing == m_afterImport.end() || importing->second.isDone())) keepFile(slot);
    co_return Ready{slot->index, std::move(current.hits)};
}

void KeptSearchIndexes::importing(QPointer<store::ModelContext> context, const QString &knowledgeBaseId) {
    if (!context) return;
    hear(*context);
    const QString key = KeptSearchJournal::keyOf(context->container()->path(), knowledgeBaseId);
    if (const auto it = m_makings->find(key); it != m_makings->end() && !it->second.isSet()) return;
    // Marked now, so that a search asked before the task starts waits for it too.
    const async::AsyncEvent making;
    std::erase_if(*m_makings, [](const auto &entry) { return entry.second.isSet(); });
    m_makings->insert_or_assign(key, making);
    std::erase_if(m_importing, [](const async::TaskHandle &task) { return task.isDone(); });
    m_importing.push_back(async::spawnOnMain([shared = shared(), context, knowledgeBaseId, making](std::stop_token stop) -> QCoro::Task<void> {
        const SetOnExit done{making};
        if (stop.stop_requested()) co_return;  // the service is gone
        auto made = madeCurrent(shared, context, knowledgeBaseId, true, making);
        co_await std::move(made);
    }));
}

QCoro::Task<void> KeptSearchIndexes::imported(QPointer<store::ModelContext> context, QString knowledgeBaseId) {
    if (!context) co_return;
    // Its wait for the saves to settle first, so that the index made current now is not also
    // written by the search path's own wait.
    keepAfterImport(context, knowledgeBaseId);
    auto readying = ready(context, knowledgeBaseId);
    co_await std::move(readying);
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
    m_afterImport.emplace(knowledgeBaseId, async::spawnOnMain([container = std::move(container), shared = shared(), context,
                                                               base = knowledgeBaseId, settle = m_settle](std::stop_token stop) -> QCoro::Task<void> {
        const std::shared_ptr<KeptSearchJournal> journal = shared.journal;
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
            // The index the import left live, made current: written as it stands, with no read.
            auto making = madeCurrent(shared, context, base, false, std::nullopt);
            const Current current = co_await std::move(making);
            const std::shared_ptr<Slot> &slot = current.slot;
            if (slot && slot->keptInFile) co_return;
            if (slot) {
                if (slot->currentAt != journal->writesTo(base)) continue;  // a save meanwhile
                slot->keptInFile = true;
                auto keeping = async::onPool<bool>([journal, index = slot->index, base, at = slot->currentAt] {
                    return journal->keep(*index, base, at);
                });
                const bool kept = co_await std::move(keeping);
                if (kept) co_return;
                slot->keptInFile = false;
                // A full disk: the next search tries again; a save meanwhile: once more.
                if (journal->writesTo(base) == slot->currentAt) co_return;
                continue;
            }
            // Given back meanwhile: read for the file alone, and given back again.
            // Done when the file is current, or kept, or failed with no save since (a full
            // disk: the next search tries again); a save meanwhile has it wait once more.
            auto keeping = async::onPool<bool>([container, journal, base, at, reads = shared.wholeReads] {
                Made made = indexOf(*container, base, journal->fileFor(base), journal->changesFor(base), *reads);
                if (!made.index || made.fromFile) return true;
                const bool kept = journal->keep(*made.index, base, at);
                made.index.reset();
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

void KeptSearchIndexes::setLoadStepForTests(void (*hook)(LoadStep)) { g_loadStep.store(hook); }

KeptSearchIndexes::Shared KeptSearchIndexes::shared() const { return {m_journal, m_cache, m_wholeReads, m_makings}; }

qint64 KeptSearchIndexes::wholeReads() const { return m_wholeReads->load(std::memory_order_relaxed); }

void KeptSearchIndexes::readAgain(const store::ModelContext &context, const QString &knowledgeBaseId) {
    m_journal->readAgain(KeptSearchJournal::keyOf(context.container()->path(), knowledgeBaseId));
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
