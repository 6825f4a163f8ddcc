/*
 * Derives the folder list from the chats themselves: a folder exists only as long as some chat
 * carries its name, so creating, renaming and deleting all come down to setFolder() on chats
 * followed by save(). Each save ends in reload(), which drops the cached chats, recounts the
 * folder column, hands the sorted result to the list model and emits changed(). The same reload
 * runs when the context reports a save or a merge. Every step that edits chats therefore finishes
 * its loop and clears its own mode before calling save(), so the views that re-read on changed()
 * see the finished state.
 */
#include "Pellix_Mac/chatlibrary/chatfolderssheet.h"

#include "store/modelcontext.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace pellix::chatlibrary {

// NFC makes "e" plus a combining accent compare like the single "é". UCS-4 gives true code-point
// order: in UTF-16 an emoji's surrogate (0xD83D) would sort before U+FF5E, though its code point
// is larger.
bool folderNameLess(const QString &a, const QString &b) {
    const auto ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const auto ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

int FolderListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant FolderListModel::data(const QModelIndex &index, int role) const {
    // Rejects invalid, foreign and out-of-range indexes, so the row below can index the vector
    // directly.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto &folder = m_folders[size_t(index.row())];
    if (role == NameRole || role == Qt::DisplayRole) return folder.name;
    if (role == CountRole) return folder.count;
    return {};
}

QHash<int, QByteArray> FolderListModel::roleNames() const { return {{NameRole, "name"}, {CountRole, "chatCount"}}; }

void FolderListModel::setFolders(std::vector<Folder> folders) {
    // reload() runs after every save, and most saves elsewhere need not touch folders; returning
    // here spares the views a full reset, which would discard their delegates.
    if (folders == m_folders) return;
    const int before = count();
    beginResetModel();
    m_folders = std::move(folders);
    endResetModel();
    if (before != count()) Q_EMIT countChanged();
}

ChatFoldersSheet::ChatFoldersSheet(store::ModelContext &context, std::chrono::milliseconds undoTime, QObject *parent)
    : QObject(parent), m_context(&context), m_folders(new FolderListModel(this)) {
    m_undoTimer.setSingleShot(true);
    m_undoTimer.setInterval(undoTime);
    connect(&m_undoTimer, &QTimer::timeout, this, [this] {
        m_undo.reset();
        Q_EMIT changed();
    });
    connect(&context, &store::ModelContext::didSave, this, &ChatFoldersSheet::reload);
    connect(&context, &store::ModelContext::didMergeChanges, this, &ChatFoldersSheet::reload);
    reload();
}

void ChatFoldersSheet::reload() {
    // m_context is a QPointer, so it reads null once the context has been destroyed.
    if (!m_context) return;
    // The counts come from the folder column alone; the chats themselves are read only when a
    // step needs them.
    m_chats.reset();
    static const int folderField = store::ChatThread::description().fieldIndex(QStringLiteral("folder"));
    auto rows = m_context->fetchColumns(store::ChatThread::description(), store::FetchSpec(), {folderField});
    QHash<QString, int> counts;
    // A chat without a folder holds no string and is skipped, while an empty string counts as a
    // folder of its own. Rows "Work", none, "Work", "" give Work 2 and "" 1. A failed fetch leaves
    // the list empty.
    if (rows)
        for (const auto &row : *rows)
            if (const auto *folder = std::get_if<QString>(&row.front())) ++counts[*folder];
    std::vector<FolderListModel::Folder> folders;
    folders.reserve(size_t(counts.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) folders.push_back({it.key(), it.value()});
    // QHash iterates in no fixed order, so without the sort setFolders() could take an unchanged
    // list for a new one.
    std::ranges::sort(folders, folderNameLess, &FolderListModel::Folder::name);
    m_folders->setFolders(std::move(folders));
    Q_EMIT changed();
}

// The returned reference is valid only until the next reload() resets the cache, which is why
// callers save after their loop and not inside it.
const std::vector<std::shared_ptr<store::ChatThread>> &ChatFoldersSheet::chats() const {
    if (!m_chats) {
        // Filled with an empty list first, so a failed fetch is remembered as "no chats" until the
        // next reload instead of being retried on each call.
        m_chats.emplace();
        if (!m_context) return *m_chats;
        if (auto rows = m_context->fetch(store::FetchDescriptor<store::ChatThread>())) m_chats = std::move(*rows);
        std::erase_if(*m_chats, [](const auto &chat) { return chat->isDeleted(); });
    }
    return *m_chats;
}

void ChatFoldersSheet::save() {
    if (m_context) (void)m_context->save();  // a failed save stays pending for the next one
    // Reloads whatever the save returned, so the list and the bindings are refreshed either way.
    reload();
}

void ChatFoldersSheet::setShowingNewFolder(bool showing) {
    if (showing == m_showingNewFolder) return;
    m_showingNewFolder = showing;
    Q_EMIT changed();
}

void ChatFoldersSheet::setNewFolderName(const QString &name) {
    if (name == m_newFolderName) return;
    m_newFolderName = name;
    Q_EMIT changed();
}

// Touches no chat: a non-blank name only becomes the pending one, which opens the chooser, and the
// folder appears once finishChoosing() files a chat under it. A blank name just closes the alert.
void ChatFoldersSheet::create() {
    const QString name = m_newFolderName.trimmed();
    m_newFolderName.clear();
    m_showingNewFolder = false;
    if (!name.isEmpty()) {
        m_pendingName = name;
        m_ticked.clear();
    }
    Q_EMIT changed();
}

void ChatFoldersSheet::cancelNewFolder() {
    m_newFolderName.clear();
    m_showingNewFolder = false;
    Q_EMIT changed();
}

QString ChatFoldersSheet::chooserTitle() const {
    return m_pendingName ? QStringLiteral("Add to \"%1\"").arg(*m_pendingName) : QString();
}

QString ChatFoldersSheet::chooserEmptyMessage() const {
    return QStringLiteral("Start a chat first, then move it into \"%1\" from here or from its context menu.")
        .arg(m_pendingName.value_or(QString()));
}

QVariantList ChatFoldersSheet::chooserRows() const {
    QVariantList rows;
    // This is re-read on every changed(); without the check each of those would load all the chats
    // even with no chooser open.
    if (!choosing()) return rows;
    for (const auto &chat : chats())
        rows.append(QVariantMap{{QStringLiteral("id"), chat->id()},
                                {QStringLiteral("title"), chat->title()},
                                {QStringLiteral("checked"), m_ticked.contains(chat->id())}});
    return rows;
}

void ChatFoldersSheet::toggleChat(const QString &chatId) {
    // remove() returns false when the id was not ticked, which makes the pair a toggle.
    if (!m_ticked.remove(chatId)) m_ticked.insert(chatId);
    Q_EMIT changed();
}

void ChatFoldersSheet::finishChoosing() {
    if (!m_pendingName || m_ticked.isEmpty()) return;
    for (const auto &chat : chats())
        if (m_ticked.contains(chat->id())) chat->setFolder(*m_pendingName);
    // Cleared before save(), because the changed() sent by its reload must already find the
    // chooser closed.
    m_pendingName.reset();
    m_ticked.clear();
    save();
}

void ChatFoldersSheet::cancelChoosing() {
    m_pendingName.reset();
    m_ticked.clear();
    Q_EMIT changed();
}

void ChatFoldersSheet::startRename(const QString &folder) {
    // The field's text and the folder being renamed are kept apart: typing changes only the first,
    // and the second still says which chats to move.
    m_editFolderName = folder;
    m_editingFolder = folder;
    m_askingMerge = false;
    Q_EMIT changed();
}

void ChatFoldersSheet::setEditFolderName(const QString &name) {
    if (name == m_editFolderName) return;
    m_editFolderName = name;
    // The merge question was asked about the previous text, so a new name withdraws it and
    // rename() has to decide again.
    m_askingMerge = false;
    Q_EMIT changed();
}

QString ChatFoldersSheet::mergeQuestion() const {
    return m_askingMerge ? QStringLiteral("Merge into “%1”?").arg(m_editFolderName) : QString();
}

void ChatFoldersSheet::rename() {
    if (!m_editingFolder || !canRename()) return;
    // With "Work" being edited and "Home" in the list, typing "Home" asks first, while leaving
    // "Work" goes straight through. Names are compared exactly, so "work" is not taken for "Work".
    const bool ontoAnother = m_editFolderName != *m_editingFolder &&
                             std::ranges::any_of(m_folders->folders(), [&](const auto &f) { return f.name == m_editFolderName; });
    if (ontoAnother) {
        // Two folders merged cannot be told apart again.
        m_askingMerge = true;
        Q_EMIT changed();
        return;
    }
    applyRename();
}

void ChatFoldersSheet::confirmMerge() {
    // m_askingMerge is set only in rename(), after it has checked m_editingFolder, and the two are
    // cleared together, so applyRename() can rely on a folder being edited.
    if (m_askingMerge) applyRename();
}

// Needs m_editingFolder to be set, since it is dereferenced unchecked; both callers see to that.
// Unfiled chats never match, not even when the old name is empty, because an empty optional
// differs from any string.
void ChatFoldersSheet::applyRename() {
    const QString from = *m_editingFolder;
    for (const auto &chat : chats())
        if (chat->folder() == from) chat->setFolder(m_editFolderName);
    m_editingFolder.reset();
    m_askingMerge = false;
    save();
}

void ChatFoldersSheet::cancelRename() {
    m_editingFolder.reset();
    m_askingMerge = false;
    Q_EMIT changed();
}

QString ChatFoldersSheet::undoText() const {
    return m_undo ? QStringLiteral("Deleted folder “%1”").arg(m_undo->first) : QString();
}

void ChatFoldersSheet::removeFolder(const QString &folder) {
    QStringList ids;
    for (const auto &chat : chats())
        if (chat->folder() == folder) {
            ids.append(chat->id());
            chat->setFolder(std::nullopt);
        }
    // No chat carried the name, so an earlier delete keeps its undo and its remaining time.
    if (ids.isEmpty()) return;
    // Only the latest delete can be undone: a second one replaces the pair and restarts the timer.
    // It is set before save() so that the reload's changed() already shows the banner.
    m_undo = std::pair{folder, ids};
    m_undoTimer.start();
    save();
}

void ChatFoldersSheet::undo() {
    if (!m_undo) return;
    // Takes the pair out and clears the member in one step, so the banner is gone by the time
    // save() emits changed().
    const auto [folder, ids] = *std::exchange(m_undo, std::nullopt);
    m_undoTimer.stop();
    const QSet<QString> wanted(ids.begin(), ids.end());
    // Only the chats the delete un-filed, and only while nothing filed them elsewhere since.
    for (const auto &chat : chats())
        if (wanted.contains(chat->id()) && !chat->folder()) chat->setFolder(folder);
    save();
}

}  // namespace pellix::chatlibrary
