#pragma once

#include "store/savedprompt.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace pellix::chatlibrary {

// The library's rows: a saved prompt's id, title, content, category and tags.
class PromptListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the prompt library")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { PromptIdRole = Qt::UserRole + 1, TitleRole, ContentRole, CategoryRole, TagsRole };

    explicit PromptListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_prompts.size()); }
    const std::vector<std::shared_ptr<store::SavedPrompt>> &prompts() const { return m_prompts; }

    // Rows kept by id are changed in place, so a view keeps its scroll position and selection.
    void setPrompts(std::vector<std::shared_ptr<store::SavedPrompt>> prompts);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<std::shared_ptr<store::SavedPrompt>> m_prompts;
};

}  // namespace pellix::chatlibrary
