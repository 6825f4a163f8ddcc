#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::workruntime {
class WorkRuntime;
}

namespace pellix::workviews {

// The input of the new-project sheet: a name as typed and the chosen folders, each once.
class WorkNewProjectSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the projects column")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QStringList folderPaths READ folderPaths NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(QString foldersTitle READ foldersTitle CONSTANT)
    Q_PROPERTY(QString addFolderTitle READ addFolderTitle CONSTANT)
    Q_PROPERTY(QString foldersExplain READ foldersExplain CONSTANT)

public:
    explicit WorkNewProjectSheetModel(std::shared_ptr<workruntime::WorkRuntime> runtime, QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QStringList folderPaths() const { return m_paths; }
    bool canCreate() const { return !m_paths.isEmpty(); }

    // Adds the chosen folders not yet in the list, in order; an empty name (a name of blanks is
    // not empty) then becomes the first folder's last path component.
    Q_INVOKABLE void addFolders(const QList<QUrl> &folders);
    // Hands the name as typed and the folders to the runtime; nothing without a folder.
    Q_INVOKABLE bool create();

    static QString foldersTitle();
    static QString addFolderTitle();
    static QString foldersExplain();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<workruntime::WorkRuntime> m_runtime;
    QString m_name;
    QStringList m_paths;
};

}  // namespace pellix::workviews
