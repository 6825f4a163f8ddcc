#pragma once

#include "async/taskhandle.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "store/chatthread.h"
#include "store/persona.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::shell {

class MainWindowViewModel;

// The chat list beside the chat: every listed thread newest first, creating chats, deleting them
// safely. The selection belongs to the main window; the list sets it on creation and clears it
// before a deletion starts. Made while the list is on screen; so is its "New Chat" observer.
class ChatListViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pellix::shell::MainWindowViewModel *mainWindow READ mainWindow WRITE setMainWindow NOTIFY mainWindowChanged)
    Q_PROPERTY(QVariantList personas READ personas CONSTANT)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    Q_PROPERTY(bool showingManageFolders READ showingManageFolders WRITE setShowingManageFolders NOTIFY
                   showingManageFoldersChanged)

public:
    enum Role { ThreadIdRole = Qt::UserRole + 1, TitleRole, KindRole, PreviewRole, IsSelectedRole };

    explicit ChatListViewModel(QObject *parent = nullptr);
    ~ChatListViewModel() override;

    MainWindowViewModel *mainWindow() const { return m_window; }
    void setMainWindow(MainWindowViewModel *window);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    std::shared_ptr<store::ChatThread> threadAt(int row) const;
    int selectedRow() const;
    QVariantList personas() const;
    bool showingManageFolders() const { return m_showingManageFolders; }
    void setShowingManageFolders(bool showing);

    // Row highlight while hovered, never over the selected row.
    Q_INVOKABLE static bool showsHoverBackground(bool hovering, bool selected) { return hovering && !selected; }

    Q_INVOKABLE void select(int row);
    // personaId empty: "Default Chat".
    Q_INVOKABLE void createNewChat(const QString &personaId = {});
    Q_INVOKABLE void createWorkflow();
    Q_INVOKABLE void createComparison();
    // The context menu's "Delete"; no confirmation.
    Q_INVOKABLE void deleteThread(int row);
    // The list's Delete command over several rows.
    Q_INVOKABLE void deleteThreads(const QList<int> &rows);

    void createNewChat(const std::shared_ptr<store::Persona> &persona);
    // The deletion started last, for tests and quitting.
    const std::optional<async::TaskHandle> &lastDeletion() const { return m_lastDeletion; }

    // The row's second line: the first message that is latest by time, earlier on ties.
    static std::shared_ptr<store::ChatMessage> latestMessage(const store::ChatThread &thread);
    // A message's Markdown as one line of plain text: marks, fences and formula delimiters go,
    // link texts and code stay, blocks are joined by single spaces.
    static QString previewText(const QString &markdown);

Q_SIGNALS:
    void mainWindowChanged();
    void selectionChanged();
    void showingManageFoldersChanged();

private:
    struct Row {
        std::shared_ptr<store::ChatThread> thread;
        QString id;
        QString title;
        QString kind;  // "comparison", "workflow" or "chat"
        QString preview;
    };
    void reload();
    Row makeRow(const std::shared_ptr<store::ChatThread> &thread) const;
    // After the window's context saved: the rows of the threads it wrote are read again; a
    // save that adds, removes or reorders chats rebuilds the list.
    void refreshSaved(const std::vector<store::StoreChange> &changes);
    void insertAndSelect(std::shared_ptr<store::ChatThread> thread);
    void startDeletion(std::vector<std::shared_ptr<store::ChatThread>> threads);

    QPointer<MainWindowViewModel> m_window;
    std::vector<Row> m_rows;
    QString m_selectedId;
    bool m_showingManageFolders = false;
    AppNotificationCenter::Token m_newChatToken;
    std::optional<async::TaskHandle> m_lastDeletion;
};

}  // namespace pellix::shell
