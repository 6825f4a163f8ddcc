#include "Pellix_Mac/shell/singleinstance.h"

#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::shell {

namespace {

bool peerIsSameUser(QLocalSocket &socket) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_path(std::move(socketPath)) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() { m_server.close(); }

QString SingleInstance::defaultSocketPath() {
    // The runtime folder is the user's own (0700). Without one, a 0700 folder of ours in the
    // temporary folder, taken only when it is ours and no link: asking Qt for its stand-in
    // would warn on the console at every launch.
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        dir = QDir::temp().filePath(QStringLiteral("pellix-%1").arg(geteuid()));
        const QByteArray name = QFile::encodeName(dir);
        ::mkdir(name.constData(), 0700);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            ::chmod(name.constData(), 0700) != 0)
            return {};
    }
    return QDir(dir).filePath(socketName(qEnvironmentVariable(platform::DataFolders::overrideVariable)));
}

QString SingleInstance::socketName(const QString &dataRoot) {
    if (dataRoot.isEmpty()) return QStringLiteral("pellix-app.socket");
    // The spelling, not the resolved folder: the root may not exist before its first launch.
    const QString key = QDir::cleanPath(QFileInfo(dataRoot).absoluteFilePath());
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(key), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("pellix-app-%1.socket").arg(QString::fromLatin1(digest));
}

bool SingleInstance::handOff(const QStringList &arguments, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs)) return false;
    // Only hand the arguments to a server run by this same user.
    if (!peerIsSameUser(socket)) return false;
    QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    message.append('\n');
    if (message.size() > maxMessageBytes) return false;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The answer says the arguments were taken.
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readAll().startsWith("ok");
}

bool SingleInstance::listen() {
    if (m_server.listen(m_path)) return true;
    // A socket file left by a process that is gone: nobody answers on it.
    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(200)) return false;
    QLocalServer::removeServer(m_path);
    return m_server.listen(m_path);
}

void SingleInstance::accept() {
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (socket->bytesAvailable() > maxMessageBytes) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine(maxMessageBytes);
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (!doc.isArray()) {
                socket->abort();
                return;
            }
            QStringList arguments;
            for (const auto &v : doc.array())
                if (v.isString()) arguments.append(v.toString());
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT argumentsReceived(arguments);
        });
    }
}

}  // namespace pellix::shell
