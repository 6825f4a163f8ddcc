#pragma once

#include "Pellix_Mac/chatlibrary/prompteditorviewmodel.h"
#include "Pellix_Mac/chatlibrary/promptlistmodel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::store {
class ModelContext;
}

namespace pellix::chatlibrary {

// Whether a prompt is listed: the search text (not trimmed) in its title or content, folded as
// the search field compares; the category exactly, when one is chosen.
bool promptMatches(const store::SavedPrompt &prompt, const QString &searchText, const std::optional<QString> &category);

// The prompt library sheet: the saved prompts newest first, filtered by category and search
// text; using one hands its content to the opener.
class PromptLibraryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY filterChanged)
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY filterChanged)
    Q_PROPERTY(QString selectedCategory READ selectedCategoryText NOTIFY filterChanged)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(pellix::chatlibrary::PromptListModel *prompts READ prompts CONSTANT)
    // "" while rows show, "noPrompts" for an empty store, "noResults" when the filter hides all.
    Q_PROPERTY(QString emptyState READ emptyState NOTIFY listChanged)
    Q_PROPERTY(pellix::chatlibrary::PromptEditorViewModel *editor READ editor NOTIFY editorChanged)
    // The delete question's title, empty while none is asked.
    Q_PROPERTY(QString deleteQuestion READ deleteQuestion NOTIFY deleteChanged)
public:
    explicit PromptLibraryViewModel(store::ModelContext &context, QObject *parent = nullptr);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool allSelected() const { return !m_category; }
    QString selectedCategoryText() const { return m_category.value_or(QString()); }
    QStringList categories() const { return promptCategories(); }
    PromptListModel *prompts() const { return m_list; }
    QString emptyState() const;
    PromptEditorViewModel *editor() const { return m_editor; }
    QString deleteQuestion() const;

    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void selectCategory(const QString &category);
    // Counts the use, hands the content to the opener and closes.
    Q_INVOKABLE void use(const QString &promptId);
    Q_INVOKABLE void addPrompt();
    Q_INVOKABLE void edit(const QString &promptId);
    // Asks first: nothing brings a deleted prompt back.
    Q_INVOKABLE void askDelete(const QString &promptId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void close() { Q_EMIT dismissed(); }

    // Reads the store again (it also follows the store's saves by itself).
    void reload();

Q_SIGNALS:
    void filterChanged();
    void listChanged();
    void editorChanged();
    void deleteChanged();
    void selected(const QString &content);
    void dismissed();

private:
    std::shared_ptr<store::SavedPrompt> find(const QString &promptId) const;
    void openEditor(std::shared_ptr<store::SavedPrompt> prompt);
    void closeEditor();

    QPointer<store::ModelContext> m_context;
    PromptListModel *m_list;
    std::vector<std::shared_ptr<store::SavedPrompt>> m_all;  // newest first
    QString m_searchText;
    std::optional<QString> m_category;
    PromptEditorViewModel *m_editor = nullptr;
    std::shared_ptr<store::SavedPrompt> m_pendingDelete;
};

}  // namespace pellix::chatlibrary
