#include "Pellix_Mac/memoryscreens/memorycardlistmodel.h"

#include "store/safenumeric.h"
#include "viewsupport/rowroles.h"
#include "text/textutil.h"

namespace pellix::memoryscreens {

namespace {

using Card = MemoryCardListModel::Card;

struct Shown {
    const Card &card;
    const QDateTime &now;
};

const viewsupport::RowRoles<Shown> &cardRoles() {
    using M = MemoryCardListModel;
    static const viewsupport::RowRoles<Shown> roles(
        M::ContentRole,
        {{M::EntryIdRole, "entryId", [](const Shown &s) { return QVariant(s.card.row.id.toString()); }},
         {M::ContentRole, "content", [](const Shown &s) { return QVariant(s.card.row.content.toString()); }},
         {M::CategoryLabelRole, "categoryLabel", [](const Shown &s) { return QVariant(text::capitalisedWords(s.card.row.category.toString())); }},
         {M::CategorySymbolRole, "categorySymbol", [](const Shown &s) { return QVariant(categoryStyle(s.card.row.category.toString()).symbol); }},
         {M::CategoryColorRole, "categoryColor", [](const Shown &s) { return QVariant(categoryStyle(s.card.row.category.toString()).colorToken); }},
         {M::IsPinnedRole, "isPinned", [](const Shown &s) { return QVariant(s.card.row.isPinned); }},
         {M::AgentNameRole, "agentName", [](const Shown &s) { return QVariant(s.card.row.sourceAgentName.value_or(store::Utf8Text()).toString()); }},
         {M::SummaryRole, "summary", [](const Shown &s) { return QVariant(s.card.row.summary.value_or(store::Utf8Text()).toString()); }},
         {M::StarsRole, "stars", [](const Shown &s) { return QVariant(store::SafeNumeric::stars(s.card.row.importance, 5)); }},
         {M::AccessCountRole, "accessCount", [](const Shown &s) { return QVariant(s.card.row.accessCount); }},
         {M::DateTextRole, "dateText",
          [](const Shown &s) { return QVariant(relativeDateText(store::toQDateTime(s.card.row.updatedAt), s.now)); }},
         {M::HasSimilarityRole, "hasSimilarity", [](const Shown &s) { return QVariant(s.card.similarity.has_value()); }},
         {M::SimilarityTextRole, "similarityText",
          [](const Shown &s) { return QVariant(s.card.similarity ? similarityText(*s.card.similarity) : QString()); }},
         {M::SimilarityColorRole, "similarityColor",
          [](const Shown &s) { return QVariant(s.card.similarity ? similarityColorToken(*s.card.similarity) : QString()); }}});
    return roles;
}

}  // namespace

int MemoryCardListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_cards.size()); }

QVariant MemoryCardListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return cardRoles().value(Shown{m_cards[size_t(index.row())], m_now}, role);
}

QHash<int, QByteArray> MemoryCardListModel::roleNames() const { return cardRoles().names(); }

void MemoryCardListModel::setCards(std::vector<Card> cards) {
    const int before = count();
    beginResetModel();
    m_cards = std::move(cards);
    endResetModel();
    if (count() != before) Q_EMIT countChanged();
}

void MemoryCardListModel::setNow(const QDateTime &now) {
    m_now = now;
    if (!m_cards.empty()) Q_EMIT dataChanged(index(0), index(count() - 1), {DateTextRole});
}

}  // namespace pellix::memoryscreens
