#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace pellix::workviews {

// Several folders in one pick through the desktop portal's file chooser; where the session has
// no portal (or it cannot answer) it says so, and the screen opens its own one-folder dialog.
class WorkFolderPicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    explicit WorkFolderPicker(QObject *parent = nullptr);
    WorkFolderPicker(QDBusConnection bus, QObject *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);

    // Asks the portal; one of the signals follows, none when the person cancels. A second call
    // while one is open is ignored.
    Q_INVOKABLE void choose();

    // The OpenFile options: several folders, "Add" on the accept button, the reply on this token.
    static QVariantMap openFileOptions(const QString &handleToken);
    // The request object the portal answers on for this sender and token.
    static QString requestPath(const QString &uniqueName, const QString &handleToken);
    // The chosen folders of a Response's results; file URLs only.
    static QList<QUrl> chosenFolders(const QVariantMap &results);

Q_SIGNALS:
    void titleChanged();
    void chosen(const QList<QUrl> &folders);
    void unavailable();

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);

private:
    void listen(const QString &path);
    void stopListening();

    QDBusConnection m_bus;
    QString m_title;
    QString m_requestPath;  // the open request's; empty when none is open
    quint64 m_requests = 0;
};

}  // namespace pellix::workviews
