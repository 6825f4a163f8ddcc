#pragma once

#include "store/chatthread.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::chatlibrary {

// Folder names in code-point order of their NFC forms ("" first, "Work" before "work").
bool folderNameLess(const QString &a, const QString &b);

// The folders: a name each (verbatim) and the number of chats filed under it.
class FolderListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the folders sheet")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { NameRole = Qt::UserRole + 1, CountRole };
    struct Folder {
        QString name;
        int count = 0;
        bool operator==(const Folder &) const = default;
    };
    explicit FolderListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_folders.size()); }
    const std::vector<Folder> &folders() const { return m_folders; }
    void setFolders(std::vector<Folder> folders);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Folder> m_folders;
};

// Files chats into folders (a folder is the name its chats carry): create with the chats it is
// to hold, rename (asking before a merge), delete with a few seconds to undo.
class ChatFoldersSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(pellix::chatlibrary::FolderListModel *folders READ folders CONSTANT)
    Q_PROPERTY(bool showingNewFolder READ showingNewFolder WRITE setShowingNewFolder NOTIFY changed)
    Q_PROPERTY(QString newFolderName READ newFolderName WRITE setNewFolderName NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(bool choosing READ choosing NOTIFY changed)
    Q_PROPERTY(QString chooserTitle READ chooserTitle NOTIFY changed)
    Q_PROPERTY(QString chooserEmptyMessage READ chooserEmptyMessage NOTIFY changed)
    // [{id, title, checked}] in the store's order.
    Q_PROPERTY(QVariantList chooserRows READ chooserRows NOTIFY changed)
    Q_PROPERTY(bool canFinishChoosing READ canFinishChoosing NOTIFY changed)
    Q_PROPERTY(bool renaming READ renaming NOTIFY changed)
    Q_PROPERTY(QString editFolderName READ editFolderName WRITE setEditFolderName NOTIFY changed)
    Q_PROPERTY(bool canRename READ canRename NOTIFY changed)
    // "Merge into “X”?" while a rename onto another folder's name waits for an answer.
    Q_PROPERTY(QString mergeQuestion READ mergeQuestion NOTIFY changed)
    // The undo banner's text after a delete, empty once it has gone.
    Q_PROPERTY(QString undoText READ undoText NOTIFY changed)
public:
    explicit ChatFoldersSheet(store::ModelContext &context, std::chrono::milliseconds undoTime = std::chrono::seconds(6),
                              QObject *parent = nullptr);

    FolderListModel *folders() const { return m_folders; }
    bool showingNewFolder() const { return m_showingNewFolder; }
    void setShowingNewFolder(bool showing);
    QString newFolderName() const { return m_newFolderName; }
    void setNewFolderName(const QString &name);
    bool canCreate() const { return !m_newFolderName.trimmed().isEmpty(); }
    bool choosing() const { return m_pendingName.has_value(); }
    QString chooserTitle() const;
    QString chooserEmptyMessage() const;
    QVariantList chooserRows() const;
    bool canFinishChoosing() const { return !m_ticked.isEmpty(); }
    bool renaming() const { return m_editingFolder.has_value(); }
    QString editFolderName() const { return m_editFolderName; }
    void setEditFolderName(const QString &name);
    bool canRename() const { return !m_editFolderName.isEmpty(); }
    QString mergeQuestion() const;
    QString undoText() const;

    // The New Folder alert's Create and Cancel.
    Q_INVOKABLE void create();
    Q_INVOKABLE void cancelNewFolder();
    Q_INVOKABLE void toggleChat(const QString &chatId);
    // Files the ticked chats under the pending name.
    Q_INVOKABLE void finishChoosing();
    Q_INVOKABLE void cancelChoosing();
    Q_INVOKABLE void startRename(const QString &folder);
    // Renames, or first asks when the new name is another folder's.
    Q_INVOKABLE void rename();
    Q_INVOKABLE void confirmMerge();
    Q_INVOKABLE void cancelRename();
    // Un-files the folder's chats at once; undo() puts exactly those back.
    Q_INVOKABLE void removeFolder(const QString &folder);
    Q_INVOKABLE void undo();
    Q_INVOKABLE void done() { Q_EMIT dismissed(); }

    void reload();

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    void applyRename();
    void save();
    // Every chat, read on first need after a reload.
    const std::vector<std::shared_ptr<store::ChatThread>> &chats() const;

    QPointer<store::ModelContext> m_context;
    FolderListModel *m_folders;
    mutable std::optional<std::vector<std::shared_ptr<store::ChatThread>>> m_chats;
    bool m_showingNewFolder = false;
    QString m_newFolderName;
    std::optional<QString> m_pendingName;
    QSet<QString> m_ticked;
    std::optional<QString> m_editingFolder;
    QString m_editFolderName;
    bool m_askingMerge = false;
    // The deleted folder's name and the ids of the chats it held.
    std::optional<std::pair<QString, QStringList>> m_undo;
    QTimer m_undoTimer;
};

}  // namespace pellix::chatlibrary
