/*
 * Presents memory rows as cards from a shared read-only vector, a list of positions that gives the
 * shown order, and an optional similarity for each card. The contents are replaced as a whole
 * inside a model reset, either in one call or as a refill split in two, so that a caller can reuse
 * the storage between the halves. One table of roles supplies both the role names and the values.
 */
#include "Pellix_Mac/memoryscreens/memorycardlistmodel.h"

#include "store/agentnames.h"
#include "store/safenumeric.h"
#include "text/textutil.h"
#include "viewsupport/rowroles.h"

namespace pellix::memoryscreens {

namespace {

// A view of one card for the length of a data() call. It holds references, so it must not be kept.
struct Shown {
    const MemoryRow &row;
    std::optional<float> similarity;
    const QDateTime &now;
};

const viewsupport::RowRoles<Shown> &cardRoles() {
    using M = MemoryCardListModel;
    // Built on first use and shared by all instances. Missing optional texts become empty strings;
    // a card without a similarity gives an empty text and colour, and hasSimilarity tells that
    // case apart.
    static const viewsupport::RowRoles<Shown> roles(
        M::ContentRole,
        {{M::EntryIdRole, "entryId", [](const Shown &s) { return QVariant(s.row.id.toString()); }},
         {M::ContentRole, "content", [](const Shown &s) { return QVariant(s.row.content.toString()); }},
         {M::CategoryLabelRole, "categoryLabel", [](const Shown &s) { return QVariant(text::capitalisedWords(s.row.category.toString())); }},
         {M::CategorySymbolRole, "categorySymbol", [](const Shown &s) { return QVariant(categoryStyle(s.row.category.toString()).symbol); }},
         {M::CategoryColorRole, "categoryColor", [](const Shown &s) { return QVariant(categoryStyle(s.row.category.toString()).colorToken); }},
         {M::IsPinnedRole, "isPinned", [](const Shown &s) { return QVariant(s.row.isPinned); }},
         {M::AgentNameRole, "agentName", [](const Shown &s) { return QVariant(store::shownAgentName(s.row.sourceAgentName.value_or(store::Utf8Text()).toString())); }},
         {M::SummaryRole, "summary", [](const Shown &s) { return QVariant(s.row.summary.value_or(store::Utf8Text()).toString()); }},
         {M::StarsRole, "stars", [](const Shown &s) { return QVariant(store::SafeNumeric::stars(s.row.importance, 5)); }},
         {M::AccessCountRole, "accessCount", [](const Shown &s) { return QVariant(s.row.accessCount); }},
         {M::DateTextRole, "dateText",
          [](const Shown &s) { return QVariant(relativeDateText(store::toQDateTime(s.row.updatedAt), s.now)); }},
         {M::HasSimilarityRole, "hasSimilarity", [](const Shown &s) { return QVariant(s.similarity.has_value()); }},
         {M::SimilarityTextRole, "similarityText",
          [](const Shown &s) { return QVariant(s.similarity ? similarityText(*s.similarity) : QString()); }},
         {M::SimilarityColorRole, "similarityColor",
          [](const Shown &s) { return QVariant(s.similarity ? similarityColorToken(*s.similarity) : QString()); }}});
    return roles;
}

}  // namespace

int MemoryCardListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant MemoryCardListModel::data(const QModelIndex &index, int role) const {
    // A view may still hold an index from before a reset; one past the end stops here, before the
    // rows and similarities are accessed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto i = size_t(index.row());
    // An empty vector means the list carries no similarities. Otherwise there is one for each card
    // at its shown position, so it is indexed by the model row and not by the position in the row
    // vector.
    const std::optional<float> similarity = m_similarities.empty() ? std::nullopt : m_similarities[i];
    return cardRoles().value(Shown{row(index.row()), similarity, m_now}, role);
}

QHash<int, QByteArray> MemoryCardListModel::roleNames() const { return cardRoles().names(); }

// The cards arrive in display order, so the order is simply counted up: three cards give 0, 1, 2.
void MemoryCardListModel::setCards(std::vector<Card> cards) {
    auto rows = std::make_shared<std::vector<MemoryRow>>();
    std::vector<quint32> order;
    std::vector<std::optional<float>> similarities;
    rows->reserve(cards.size());
    for (Card &card : cards) {
        // Read before the row is added, the size is the position that row will get.
        order.push_back(quint32(rows->size()));
        rows->push_back(std::move(card.row));
        similarities.push_back(card.similarity);
    }
    reset(std::move(rows), std::move(order), std::move(similarities));
}

// Shares the vector without copying it. Its owner must not alter it while the model holds it,
// except between beginRefill() and endRefill().
void MemoryCardListModel::setRows(std::shared_ptr<const std::vector<MemoryRow>> rows, std::vector<quint32> order) {
    reset(std::move(rows), std::move(order), {});
}

void MemoryCardListModel::reset(std::shared_ptr<const std::vector<MemoryRow>> rows, std::vector<quint32> order,
                                std::vector<std::optional<float>> similarities) {
    const int before = count();
    // Rows, order and similarities change together inside the reset; a view reading halfway would
    // apply old positions to new rows.
    beginResetModel();
    m_rows = std::move(rows);
    m_order = std::move(order);
    m_similarities = std::move(similarities);
    endResetModel();
    if (count() != before) Q_EMIT countChanged();
}

// Opens a model reset and leaves it open until endRefill(), so the two must be called as a pair.
// In between, the list is empty and holds no share of the caller's rows.
void MemoryCardListModel::beginRefill() {
    // Remembered in a member because the order is cleared below; endRefill() would otherwise
    // compare with zero.
    m_countBeforeRefill = count();
    beginResetModel();
    m_rows = std::make_shared<const std::vector<MemoryRow>>();
    m_order.clear();
    m_similarities.clear();
}

void MemoryCardListModel::endRefill(std::shared_ptr<const std::vector<MemoryRow>> rows, std::vector<quint32> order) {
    m_rows = std::move(rows);
    m_order = std::move(order);
    endResetModel();
    // Puts back -1, which no count can equal. A refill from 100 rows to 100 rows emits no
    // countChanged.
    const int before = std::exchange(m_countBeforeRefill, -1);
    if (count() != before) Q_EMIT countChanged();
}

void MemoryCardListModel::setNow(const QDateTime &now) {
    m_now = now;
    // An empty list has no first or last index to report, but the new time is kept for rows that
    // come later. Naming the one role spares views from reading the others again.
    if (!m_order.empty()) Q_EMIT dataChanged(index(0), index(count() - 1), {DateTextRole});
}

}  // namespace pellix::memoryscreens
