/*
 * Asks the desktop portal for folders over D-Bus and turns its answer into signals. choose() works
 * out the path of the request object from the bus name and a fresh token, subscribes to that
 * object's Response, and then sends OpenFile without blocking. The call's own reply only confirms
 * or corrects that path; the folders arrive separately in onResponse(). m_requestPath ties the
 * steps together: while it is set an answer is awaited and a further choose() does nothing, and it
 * is cleared before an outcome is reported.
 */
#include "workviews/workfolderpicker.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

namespace pellix::workviews {

namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kChooser = "org.freedesktop.portal.FileChooser";
constexpr auto kRequest = "org.freedesktop.portal.Request";

}  // namespace

WorkFolderPicker::WorkFolderPicker(QObject *parent) : WorkFolderPicker(QDBusConnection::sessionBus(), parent) {}

WorkFolderPicker::WorkFolderPicker(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

void WorkFolderPicker::setTitle(const QString &title) {
    if (m_title == title) return;
    m_title = title;
    Q_EMIT titleChanged();
}

QVariantMap WorkFolderPicker::openFileOptions(const QString &handleToken) {
    return {{QStringLiteral("handle_token"), handleToken},
            {QStringLiteral("accept_label"), QStringLiteral("Add")},
            {QStringLiteral("modal"), true},
            {QStringLiteral("multiple"), true},
            {QStringLiteral("directory"), true}};
}

// The portal forms this path from the caller's unique name without its colon and with dots as
// underscores, so ":1.42" and "pellix_folders_1" give ".../request/1_42/pellix_folders_1". Any
// difference would leave the listener on an object that never answers.
QString WorkFolderPicker::requestPath(const QString &uniqueName, const QString &handleToken) {
    QString sender = uniqueName.startsWith(u':') ? uniqueName.mid(1) : uniqueName;
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + handleToken;
}

QList<QUrl> WorkFolderPicker::chosenFolders(const QVariantMap &results) {
    QVariant uris = results.value(QStringLiteral("uris"));
    QStringList list;
    // A value still in its marshalled D-Bus form has to be cast; a plain list is read directly. A
    // missing "uris" entry ends as an empty list.
    if (uris.canConvert<QDBusArgument>()) list = qdbus_cast<QStringList>(uris.value<QDBusArgument>());
    else list = uris.toStringList();
    QList<QUrl> folders;
    for (const QString &uri : std::as_const(list)) {
        const QUrl url(uri);
        if (url.isLocalFile()) folders.append(url);
    }
    return folders;
}

void WorkFolderPicker::listen(const QString &path) {
    m_requestPath = path;
    m_bus.connect(QString::fromLatin1(kService), path, QString::fromLatin1(kRequest), QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
}

void WorkFolderPicker::stopListening() {
    if (m_requestPath.isEmpty()) return;
    m_bus.disconnect(QString::fromLatin1(kService), m_requestPath, QString::fromLatin1(kRequest), QStringLiteral("Response"),
                     this, SLOT(onResponse(uint, QVariantMap)));
    // Cleared last, because the disconnect must name the same path as the connect did.
    m_requestPath.clear();
}

void WorkFolderPicker::choose() {
    if (!m_requestPath.isEmpty()) return;
    if (!m_bus.isConnected()) {
        Q_EMIT unavailable();
        return;
    }
    // The counter gives each request of this picker its own path, so an answer to an earlier one
    // is not taken for this one.
    const QString token = QStringLiteral("pellix_folders_%1").arg(++m_requests);
    // Listening before asking: the answer may come before the call's reply.
    listen(requestPath(m_bus.baseService(), token));
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                               QString::fromLatin1(kChooser), QStringLiteral("OpenFile"));
    call << QString() << m_title << openFileOptions(token);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            stopListening();
            Q_EMIT unavailable();
            return;
        }
        // An older portal names its own request object.
        const QString path = reply.value().path();
        // An empty path here means the Response has already been handled. Listening again would
        // then wait for nothing and block later picks.
        if (!m_requestPath.isEmpty() && path != m_requestPath) {
            stopListening();
            listen(path);
        }
    });
}

void WorkFolderPicker::onResponse(uint response, const QVariantMap &results) {
    // Done before the signals, so a slot connected to them can call choose() again at once.
    stopListening();
    if (response == 0) Q_EMIT chosen(chosenFolders(results));
    else if (response != 1) Q_EMIT unavailable();  // not cancelled: the dialog could not be shown
}

}  // namespace pellix::workviews
