/*
 * Serves a flat list of shared prompts to a view, and swaps the whole list at once, either as an
 * in-place refresh or as a model reset.
 */
#include "Pellix_Mac/chatlibrary/promptlistmodel.h"

#include <algorithm>

namespace pellix::chatlibrary {

int PromptListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant PromptListModel::data(const QModelIndex &index, int role) const {
    // Rejects rows out of range, which keeps the unchecked vector access below within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto &prompt = *m_prompts[size_t(index.row())];
    switch (role) {
    case PromptIdRole: return prompt.id();
    case TitleRole:
    case Qt::DisplayRole: return prompt.title();
    case ContentRole: return prompt.content();
    case CategoryRole: return prompt.category();
    case TagsRole: return prompt.tags();
    default: return {};
    }
}

QHash<int, QByteArray> PromptListModel::roleNames() const {
    return {{PromptIdRole, "promptId"}, {TitleRole, "title"}, {ContentRole, "content"},
            {CategoryRole, "category"}, {TagsRole, "tags"}};
}

void PromptListModel::setPrompts(std::vector<std::shared_ptr<store::SavedPrompt>> prompts) {
    // Compares ids position by position, so a reordering such as A, B to B, A counts as different,
    // as does a change of length.
    const auto sameIds = std::ranges::equal(m_prompts, prompts, [](const auto &a, const auto &b) { return a->id() == b->id(); });
    if (sameIds) {
        // The same ids can carry edited texts, so the pointers are still replaced and the rows
        // announced as changed. An empty list has no first row to announce.
        m_prompts = std::move(prompts);
        if (!m_prompts.empty()) Q_EMIT dataChanged(index(0), index(count() - 1));
        return;
    }
    const int before = count();
    beginResetModel();
    m_prompts = std::move(prompts);
    endResetModel();
    if (before != count()) Q_EMIT countChanged();
}

}  // namespace pellix::chatlibrary
