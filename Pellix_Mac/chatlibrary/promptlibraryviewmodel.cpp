/*
 * Keeps every undeleted prompt in memory and hands the list model the part that passes the
 * category and search filter. A store save, a merge or a filter change leads to the same reload,
 * which fetches afresh and filters again. Row actions arrive as ids and are looked up in the full
 * list, so a prompt hidden by the filter can still be found. Deleting takes two steps through a
 * pending prompt, and at most one editor is open at a time.
 */
#include "Pellix_Mac/chatlibrary/promptlibraryviewmodel.h"

#include "store/modelcontext.h"
#include "text/searchfold.h"
#include "viewsupport/setifchanged.h"

#include <chrono>

namespace pellix::chatlibrary {

bool promptMatches(const store::SavedPrompt &prompt, const QString &searchText, const std::optional<QString> &category) {
    if (category && prompt.category() != *category) return false;
    if (searchText.isEmpty()) return true;
    return text::containsFolded(prompt.title(), searchText) || text::containsFolded(prompt.content(), searchText);
}

PromptLibraryViewModel::PromptLibraryViewModel(store::ModelContext &context, QObject *parent)
    : QObject(parent), m_context(&context), m_list(new PromptListModel(this)) {
    connect(&context, &store::ModelContext::didSave, this, &PromptLibraryViewModel::reload);
    connect(&context, &store::ModelContext::didMergeChanges, this, &PromptLibraryViewModel::reload);
    reload();
}

void PromptLibraryViewModel::reload() {
    if (!m_context) return;
    store::FetchDescriptor<store::SavedPrompt> newestFirst;
    newestFirst.sortBy = {{QStringLiteral("createdAt"), false}};
    auto rows = m_context->fetch(newestFirst);
    // A failed fetch counts as no rows, so the list empties and emptyState() gives "noPrompts".
    m_all = rows ? std::move(*rows) : std::vector<std::shared_ptr<store::SavedPrompt>>{};
    // The context can hold a prompt as deleted before a save has gone through; dropping it here
    // keeps it out of the list and out of find().
    std::erase_if(m_all, [](const auto &p) { return p->isDeleted(); });
    std::vector<std::shared_ptr<store::SavedPrompt>> shown;
    for (const auto &prompt : m_all)
        if (promptMatches(*prompt, m_searchText, m_category)) shown.push_back(prompt);
    m_list->setPrompts(std::move(shown));
    Q_EMIT listChanged();
}

QString PromptLibraryViewModel::emptyState() const {
    // The unfiltered list is tested first: three stored prompts with none matching give
    // "noResults", while an empty store gives "noPrompts" whatever the filter.
    if (m_all.empty()) return QStringLiteral("noPrompts");
    return m_list->count() == 0 ? QStringLiteral("noResults") : QString();
}

void PromptLibraryViewModel::setSearchText(const QString &text) {
    // An unchanged text stops here, sparing the signal and a fetch.
    if (!viewsupport::setIfChanged(m_searchText, text)) return;
    Q_EMIT filterChanged();
    reload();
}

void PromptLibraryViewModel::selectAll() {
    if (!m_category) return;
    m_category.reset();
    Q_EMIT filterChanged();
    reload();
}

void PromptLibraryViewModel::selectCategory(const QString &category) {
    if (m_category == category) return;
    m_category = category;
    Q_EMIT filterChanged();
    reload();
}

std::shared_ptr<store::SavedPrompt> PromptLibraryViewModel::find(const QString &promptId) const {
    for (const auto &prompt : m_all)
        if (prompt->id() == promptId) return prompt;
    return nullptr;
}

void PromptLibraryViewModel::use(const QString &promptId) {
    const auto prompt = find(promptId);
    if (!prompt || !m_context) return;
    // The local shared pointer keeps the prompt alive even if a reload replaces m_all during the
    // save.
    prompt->setUsageCount(prompt->usageCount() + 1);
    prompt->setLastUsedAt(store::currentDate());
    (void)m_context->save();  // a failed save stays pending for the next one
    const QString content = prompt->content();
    // The content goes out before the dismissal, so the opener has it by the time the sheet
    // closes.
    Q_EMIT selected(content);
    Q_EMIT dismissed();
}

void PromptLibraryViewModel::addPrompt() { openEditor(nullptr); }

void PromptLibraryViewModel::edit(const QString &promptId) {
    if (auto prompt = find(promptId)) openEditor(std::move(prompt));
}

void PromptLibraryViewModel::openEditor(std::shared_ptr<store::SavedPrompt> prompt) {
    if (!m_context) return;
    // Any open editor goes first, which keeps m_editor the only one.
    closeEditor();
    m_editor = new PromptEditorViewModel(*m_context, std::move(prompt), {}, this);
    // Queued, so the editor's save() or cancel() has returned before closeEditor() runs.
    connect(m_editor, &PromptEditorViewModel::finished, this, &PromptLibraryViewModel::closeEditor, Qt::QueuedConnection);
    Q_EMIT editorChanged();
}

void PromptLibraryViewModel::closeEditor() {
    if (!m_editor) return;
    // Destruction waits for the event loop, so bindings can follow editorChanged to the new value
    // while the old editor still exists.
    m_editor->deleteLater();
    m_editor = nullptr;
    Q_EMIT editorChanged();
}

QString PromptLibraryViewModel::deleteQuestion() const {
    return m_pendingDelete ? QStringLiteral("Delete “%1”?").arg(m_pendingDelete->title()) : QString();
}

void PromptLibraryViewModel::askDelete(const QString &promptId) {
    // An id that is not found stores null, which also withdraws a question asked earlier.
    m_pendingDelete = find(promptId);
    Q_EMIT deleteChanged();
}

void PromptLibraryViewModel::cancelDelete() {
    if (!m_pendingDelete) return;
    m_pendingDelete.reset();
    Q_EMIT deleteChanged();
}

void PromptLibraryViewModel::confirmDelete() {
    // Taking the prompt out first clears the question before the store changes and makes a second
    // confirm do nothing.
    const auto prompt = std::exchange(m_pendingDelete, nullptr);
    Q_EMIT deleteChanged();
    if (!prompt || !m_context) return;
    m_context->remove(prompt);
    (void)m_context->save();
    reload();  // a failed save still hides the row, as the context holds it deleted
}

}  // namespace pellix::chatlibrary
