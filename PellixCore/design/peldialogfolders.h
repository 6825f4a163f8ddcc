#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace pellix::platform {
class Defaults;
}

namespace pellix::design {

// Where the app's file and folder dialogs start, and whether the desktop draws them: QML's
// PelDialogFolders. A dialog starts in the last folder chosen for its purpose, else in the
// user's home; the built-in dialog is used when the desktop offers none.
class PelDialogFolders : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool nativeDialogs READ nativeDialogs CONSTANT)

public:
    // defaults may be null: the folders are then remembered for this run only.
    // nativeDialogs: the desktop's own dialogs are used (the portal's platform theme is loaded).
    PelDialogFolders(std::shared_ptr<platform::Defaults> defaults, bool nativeDialogs, QObject *parent = nullptr);
    ~PelDialogFolders() override;

    // The composition root installs the instance QML gets; without one QML gets one that
    // remembers for this run and asks the platform theme.
    static void provide(PelDialogFolders *folders);
    static PelDialogFolders *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    // True when the platform theme in use is the desktop portal's.
    static bool platformThemeIsPortal();

    bool nativeDialogs() const { return m_native; }
    // The folder a dialog for this purpose opens in: the remembered one while it still is a
    // folder, else the home folder.
    Q_INVOKABLE QUrl startFolder(const QString &purpose) const;
    // Remembers where a choice was made: a chosen folder itself, a chosen file's folder.
    Q_INVOKABLE void remember(const QString &purpose, const QUrl &chosen, bool isFolder);
    // What a typed path names: "~" expanded, relative paths taken from folder; an empty URL
    // when nothing was typed.
    Q_INVOKABLE QUrl resolveTyped(const QString &typed, const QUrl &folder) const;
    Q_INVOKABLE bool isFolder(const QUrl &url) const;
    Q_INVOKABLE bool exists(const QUrl &url) const;
    Q_INVOKABLE QUrl parentFolder(const QUrl &url) const;
    Q_INVOKABLE QString displayPath(const QUrl &url) const;
    // Why a file chosen to be opened cannot be read, or "" when it can: a place off this
    // computer, something that is not a regular file (a pipe would block its reader), no read access.
    Q_INVOKABLE QString openProblem(const QUrl &url) const;

    static QString keyFor(const QString &purpose);

private:
    std::shared_ptr<platform::Defaults> m_defaults;
    bool m_native;
};

}  // namespace pellix::design
