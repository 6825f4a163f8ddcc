/*
 * Feeds a memory browser with a filtered, sorted list of memories and a separate list of search
 * hits. reload() reads the store into one shared vector of rows; category and sort only produce an
 * order of positions over it, so rebuild() can change either without a new read. Hits are matched
 * against the current rows each time, so a deleted memory drops out of the results. Pinning and
 * deleting write to the store and leave the refresh to the store watch.
 */
#include "Pellix_Mac/memoryscreens/memorybrowserviewmodel.h"

#include "memory/vectormemoryservice.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellix::memoryscreens {

// m_filter is a position in this table, and the chips appear in its order. The first row has no id
// and means no filtering, which the initial m_filter of 0 relies on. The id is what gets compared
// with a row's category; the label is only shown.
const std::vector<MemoryBrowserViewModel::Filter> &MemoryBrowserViewModel::filterRows() {
    static const std::vector<Filter> rows{
        {std::nullopt, QStringLiteral("All"), QStringLiteral("tray.full.fill"), QStringLiteral("systemPurple")},
        {QStringLiteral("fact"), QStringLiteral("Facts"), QStringLiteral("lightbulb.fill"), QStringLiteral("systemBlue")},
        {QStringLiteral("decision"), QStringLiteral("Decisions"), QStringLiteral("checkmark.seal.fill"),
         QStringLiteral("systemOrange")},
        {QStringLiteral("user"), QStringLiteral("User"), QStringLiteral("person.fill"), QStringLiteral("systemPurple")},
        {QStringLiteral("summary"), QStringLiteral("Summaries"), QStringLiteral("doc.text.fill"), QStringLiteral("systemGreen")},
        {QStringLiteral("chat"), QStringLiteral("Chat"), QStringLiteral("bubble.left.fill"), QStringLiteral("systemGray")},
        {QStringLiteral("discussion"), QStringLiteral("Discussion"), QStringLiteral("bubble.left.and.bubble.right.fill"),
         QStringLiteral("systemCyan")},
        {QStringLiteral("preference"), QStringLiteral("Preferences"), QStringLiteral("heart.fill"), QStringLiteral("systemPink")},
    };
    return rows;
}

MemoryBrowserViewModel::MemoryBrowserViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_context(m_services.context),
      m_entries(std::make_unique<MemoryCardListModel>()), m_results(std::make_unique<MemoryCardListModel>()) {
    if (m_context) {
        m_watch = std::make_unique<MemoryStoreWatch>(*m_context->container());
        connect(m_watch.get(), &MemoryStoreWatch::changed, this, &MemoryBrowserViewModel::reload);
    }
    // Relative dates move on while the screen shows.
    m_minute.setInterval(60'000);
    connect(&m_minute, &QTimer::timeout, this, [this] {
        // Both lists get the same instant, and only their date texts are refreshed; the store is
        // not read.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_entries->setNow(now);
        m_results->setNow(now);
    });
    m_minute.start();
    reload();
}

MemoryBrowserViewModel::~MemoryBrowserViewModel() = default;

QVariantList MemoryBrowserViewModel::filters() const {
    QVariantList out;
    // Counts along with the rows, so exactly the chip at position m_filter is marked as selected.
    int i = 0;
    for (const Filter &f : filterRows())
        out.append(QVariantMap{{QStringLiteral("label"), f.label},
                               {QStringLiteral("icon"), f.icon},
                               {QStringLiteral("color"), f.colorToken},
                               {QStringLiteral("selected"), i++ == m_filter}});
    return out;
}

// The access is unchecked because m_filter starts at 0 and selectFilter() refuses positions
// outside the table.
std::optional<QString> MemoryBrowserViewModel::selectedCategory() const { return filterRows()[size_t(m_filter)].id; }

void MemoryBrowserViewModel::selectFilter(int index) {
    if (index < 0 || index >= int(filterRows().size()) || index == m_filter) return;
    m_filter = index;
    rebuild();
}

// Must list the labels in the order of the Sort enumerators, since setSortOption() casts the
// position back.
QStringList MemoryBrowserViewModel::sortOptions() const {
    return {QStringLiteral("Newest First"), QStringLiteral("Oldest First"), QStringLiteral("Most Important"),
            QStringLiteral("Most Accessed")};
}

void MemoryBrowserViewModel::setSortOption(int index) {
    // mostAccessed serves as the upper bound because it is the last enumerator; a sort added after
    // it has to replace it here.
    if (index < 0 || index > int(Sort::mostAccessed) || Sort(index) == m_sort) return;
    m_sort = Sort(index);
    rebuild();
}

void MemoryBrowserViewModel::setSearchQuery(const QString &query) {
    if (query == m_query) return;
    m_query = query;  // typing neither searches nor clears the results
    Q_EMIT changed();
}

// Counts the list after filtering, so under the Facts chip this is the number of facts.
QString MemoryBrowserViewModel::entriesHeader() const { return QString::number(m_entries->count()) + QStringLiteral(" Memories"); }

QString MemoryBrowserViewModel::emptySymbol() const { return selectedCategory() ? QStringLiteral("tray") : QStringLiteral("brain"); }

QString MemoryBrowserViewModel::emptyTitle() const {
    // Built from the category id "fact", not from the chip's label "Facts".
    if (const auto category = selectedCategory())
        return QStringLiteral("No ") + text::capitalisedWords(*category) + QStringLiteral(" Memories");
    return QStringLiteral("No Memories Yet");
}

QString MemoryBrowserViewModel::emptyMessage() const {
    if (selectedCategory())
        return QStringLiteral("No memories match this filter. Try a different category or add a new memory.");
    return QStringLiteral("Start a conversation with Auto-store enabled, or click + to add a memory manually.");
}

std::vector<quint32> MemoryBrowserViewModel::shownOrder(const std::vector<MemoryRow> &rows,
                                                       const std::optional<QString> &category, Sort sort) {
    // The keys are sorted beside their row numbers: a row is large, and a stable sort of
    // 100,000 of them would move each one many times.
    std::optional<store::Utf8Text> wanted;
    if (category) wanted = store::Utf8Text(*category);  // compared as bytes, no row decoded
    // Builds a pair of key and row position for each row that passes the category, sorts the pairs
    // and returns just the positions.
    const auto by = [&](auto key, bool descending) {
        using Key = decltype(key(rows.front()));
        std::vector<std::pair<Key, quint32>> order;
        order.reserve(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            if (!wanted || rows[i].category == *wanted) order.emplace_back(key(rows[i]), quint32(i));
        std::stable_sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
            // Descending swaps the operands instead of reversing the result, so equal keys keep
            // the row order in both directions: keys 5, 9, 5 give positions 1, 0, 2 descending and
            // 0, 2, 1 ascending.
            return descending ? b.first < a.first : a.first < b.first;
        });
        std::vector<quint32> out;
        out.reserve(order.size());
        for (const auto &o : order) out.push_back(o.second);
        return out;
    };
    if (rows.empty()) return {};
    const auto updated = [](const MemoryRow &r) { return store::toMicroseconds(r.updatedAt); };
    switch (sort) {
    case Sort::newest: return by(updated, true);
    case Sort::oldest: return by(updated, false);
    // A stored importance that is not a number sorts as the lowest, so the order stays total.
    case Sort::mostImportant:
        // NaN compares false with every number, which would break the strict ordering
        // std::stable_sort requires.
        return by([](const MemoryRow &r) { return std::isnan(r.importance) ? -std::numeric_limits<float>::infinity() : r.importance; },
                  true);
    case Sort::mostAccessed: return by([](const MemoryRow &r) { return r.accessCount; }, true);
    }
    return {};
}

std::vector<MemoryRow> MemoryBrowserViewModel::filtered(std::vector<MemoryRow> rows, const std::optional<QString> &category,
                                                        Sort sort) {
    std::vector<MemoryRow> out;
    // Rows can be moved out because the vector is this function's own and the order names each
    // position at most once.
    for (quint32 i : shownOrder(rows, category, sort)) out.push_back(std::move(rows[i]));
    return out;
}

void MemoryBrowserViewModel::reload() {
    // One set of rows at a time, read into the storage of the last: a list of 100,000 read
    // again touches no fresh memory, which is slow to come by the first time.
    m_entries->beginRefill();
    // beginRefill() has just made the entries model let go of the rows; called later, it would
    // leave the count above one and the storage would not be reused. If another holder remains, a
    // new vector is started so that its rows do not change underneath it.
    if (m_rows.use_count() > 1) m_rows = std::make_shared<std::vector<MemoryRow>>();  // still held elsewhere
    if (m_context)
        readMemoryRows(*m_context, *m_rows);
    else
        m_rows->clear();
    // Ends the model reset that beginRefill() opened, so this has to be reached on each path.
    m_entries->endRefill(m_rows, shownOrder(*m_rows, selectedCategory(), m_sort));
    showResults();
}

// For a new filter, sort or set of hits: the rows in memory stay and only their order is worked
// out again.
void MemoryBrowserViewModel::rebuild() {
    m_entries->setRows(m_rows, shownOrder(*m_rows, selectedCategory(), m_sort));
    showResults();
}

void MemoryBrowserViewModel::showResults() {
    // A hit shows while its memory is in the store, whatever the chip.
    std::vector<MemoryCardListModel::Card> results;
    if (!m_hits.empty()) {
        // The result runs parallel to m_hits, with an empty entry where the memory is gone. Hits
        // A, B, C with B deleted show A and C, each with its own similarity.
        const auto found = rowsById(*m_rows, m_hits);
        for (size_t i = 0; i < m_hits.size(); ++i)
            if (found[i]) results.push_back({*found[i], m_hits[i].second});
    }
    // setCards() puts the cards into a vector of its own, so the results do not hold on to m_rows
    // and reload() can reuse that storage.
    m_results->setCards(std::move(results));
    Q_EMIT changed();
}

void MemoryBrowserViewModel::performSearch() {
    if (m_query.isEmpty() || !m_services.memory) return;  // a query of blanks is searched
    // A count and not a flag, since a second search can start while the first runs: it goes 2, 1,
    // 0, and isSearching stays true until the last one ends.
    ++m_searching;
    Q_EMIT changed();
    startMemorySearch(this, m_services.memory, m_query, 10, [this](std::optional<MemoryHits> hits) {
        --m_searching;
        // A search without a result leaves the earlier hits in place, while an empty result clears
        // them.
        if (hits) m_hits = std::move(*hits);
        rebuild();
    });
}

void MemoryBrowserViewModel::clearSearch() {
    // Typing leaves the hits alone; dropping them here turns showsResults false and brings the
    // entries back.
    m_hits.clear();
    m_query.clear();
    rebuild();
}

void MemoryBrowserViewModel::togglePin(const QString &entryId) {
    if (!m_context) return;
    auto found = m_context->fetch(store::FetchDescriptor<store::MemoryEntry>(
        store::Predicate::equal(QStringLiteral("id"), entryId)));
    // Covers a failed fetch as well as an id no longer in the store.
    if (!found || found->empty()) return;
    const auto &entry = found->front();
    // Toggles the value held by the store's entry, not the one on the card, which may be older.
    entry->setIsPinned(!entry->isPinned());
    (void)m_context->save();  // a failed save keeps the change pending
}

void MemoryBrowserViewModel::deleteEntry(const QString &entryId) {
    if (m_context && m_services.memory) (void)m_services.memory->forget(entryId, *m_context);
}

void MemoryBrowserViewModel::openAddMemory() {
    // The sheet is handed a callback through which it can close itself. changed() goes out only if
    // the slot reports that it opened.
    if (m_addMemory.open(m_services.makeAddMemory, this, [this] { closeAddMemory(); })) Q_EMIT changed();
}

void MemoryBrowserViewModel::closeAddMemory() {
    if (m_addMemory.close()) Q_EMIT changed();
}

}  // namespace pellix::memoryscreens
