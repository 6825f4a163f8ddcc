/*
 * Declares the view model that stands between the memory store and a QML screen showing either
 * memories or search results. It owns two card lists, the chosen chip and sort, the query text and
 * the slot for the add sheet. Filtering and sorting are static functions that depend only on their
 * arguments, so they work without a view model. State reaches QML through properties that share
 * one change signal.
 */
#pragma once

#include "Pellix_Mac/memoryscreens/addmemoryviewmodel.h"
#include "Pellix_Mac/memoryscreens/memorycardlistmodel.h"
#include "Pellix_Mac/memoryscreens/memoryrows.h"
#include "Pellix_Mac/memoryscreens/screenwork.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::memoryscreens {

// Every memory: category chips, a sort, a semantic search over all memories, pin, delete and
// the add sheet. The list follows the store: a save of any context that writes a memory reads
// the shown columns again.
class MemoryBrowserViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory screens")
    Q_PROPERTY(QVariantList filters READ filters NOTIFY changed)
    Q_PROPERTY(int selectedFilter READ selectedFilter WRITE selectFilter NOTIFY changed)
    Q_PROPERTY(QStringList sortOptions READ sortOptions CONSTANT)
    Q_PROPERTY(int sortOption READ sortOptionIndex WRITE setSortOption NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY changed)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)
    Q_PROPERTY(bool showsResults READ showsResults NOTIFY changed)
    Q_PROPERTY(bool showsEntries READ showsEntries NOTIFY changed)
    Q_PROPERTY(QString entriesHeader READ entriesHeader NOTIFY changed)
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY changed)
    Q_PROPERTY(bool showsAddButton READ showsAddButton NOTIFY changed)
    Q_PROPERTY(MemoryCardListModel *entries READ entries CONSTANT)
    Q_PROPERTY(MemoryCardListModel *results READ results CONSTANT)
    Q_PROPERTY(AddMemoryViewModel *addMemory READ addMemory NOTIFY changed)

public:
    // The values double as the index QML reads and writes, from 0 for newest to 3 for
    // mostAccessed.
    enum class Sort { newest, oldest, mostImportant, mostAccessed };
    struct Filter {
        // The stored category to match; empty for the chip that shows everything.
        std::optional<QString> id;
        // colorToken is a colour's name, such as "systemBlue", not a colour value.
        QString label, icon, colorToken;
    };
    static const std::vector<Filter> &filterRows();
    struct Services {
        std::shared_ptr<memory::VectorMemoryService> memory;
        // Borrowed, not owned; the view model tracks its lifetime through m_context.
        store::ModelContext *context = nullptr;
        // Makes the add sheet's model when the sheet is opened, and gives up ownership of it to
        // the caller.
        std::function<std::unique_ptr<AddMemoryViewModel>()> makeAddMemory;
    };
    explicit MemoryBrowserViewModel(Services services, QObject *parent = nullptr);
    ~MemoryBrowserViewModel() override;

    QVariantList filters() const;
    int selectedFilter() const { return m_filter; }
    void selectFilter(int index);
    QStringList sortOptions() const;
    Sort sort() const { return m_sort; }
    int sortOptionIndex() const { return int(m_sort); }
    void setSortOption(int index);
    QString searchQuery() const { return m_query; }
    void setSearchQuery(const QString &query);
    bool isSearching() const { return m_searching > 0; }
    bool showsResults() const { return m_results->count() > 0; }
    // Results take precedence, so the two lists never show together. With 0 results and 12 entries
    // the entries show; with neither, both properties are false and the empty texts apply.
    bool showsEntries() const { return !showsResults() && m_entries->count() > 0; }
    QString entriesHeader() const;
    QString emptySymbol() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    // Offered only under the chip without a category.
    bool showsAddButton() const { return !selectedCategory(); }
    MemoryCardListModel *entries() const { return m_entries.get(); }
    MemoryCardListModel *results() const { return m_results.get(); }
    AddMemoryViewModel *addMemory() const { return m_addMemory.get(); }
    std::optional<QString> selectedCategory() const;

    // The shown memories: the store's order narrowed to the category, stably sorted.
    static std::vector<MemoryRow> filtered(std::vector<MemoryRow> rows, const std::optional<QString> &category, Sort sort);
    // The same as positions in `rows`, nothing copied.
    static std::vector<quint32> shownOrder(const std::vector<MemoryRow> &rows, const std::optional<QString> &category,
                                           Sort sort);

    Q_INVOKABLE void performSearch();
    Q_INVOKABLE void clearSearch();
    Q_INVOKABLE void togglePin(const QString &entryId);
    Q_INVOKABLE void deleteEntry(const QString &entryId);
    Q_INVOKABLE void openAddMemory();
    Q_INVOKABLE void closeAddMemory();
    // Reads the shown columns again (the store watch calls it).
    void reload();

Q_SIGNALS:
    void changed();

private:
    // Works on the rows already read, whereas reload() reads them anew. Both end in showResults(),
    // which emits changed().
    void rebuild();
    void showResults();

    Services m_services;
    // Use this and not m_services.context: it turns null once the context is destroyed.
    QPointer<store::ModelContext> m_context;
    std::unique_ptr<MemoryStoreWatch> m_watch;
    std::shared_ptr<std::vector<MemoryRow>> m_rows = std::make_shared<std::vector<MemoryRow>>();  // shared with the cards
    // The entries share m_rows and see it through an order of positions; the results hold copies
    // of the hit rows with their similarity.
    std::unique_ptr<MemoryCardListModel> m_entries, m_results;
    MemoryHits m_hits;  // the last search's, in its order
    // A position in filterRows(), kept in range by selectFilter().
    int m_filter = 0;
    Sort m_sort = Sort::newest;
    // The text in the field, which may already differ from the query that produced m_hits.
    QString m_query;
    int m_searching = 0;  // searches running
    AddMemorySlot m_addMemory;
    // Fires once a minute to move the relative date texts on.
    QTimer m_minute;
};

}  // namespace pellix::memoryscreens
