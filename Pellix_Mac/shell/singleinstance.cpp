#include "Pellix_Mac/shell/singleinstance.h"

#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::shell {

namespace {

// The holder's answer may wait for its event loop, busy while the application starts.
constexpr int connectMs = 1000;
constexpr auto retryEvery = std::chrono::milliseconds(50);

bool peerIsSameUser(QLocalSocket &socket) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

// Ours, 0700 and a folder itself, not a link to one: no other user can have put a socket in it.
bool isOwnPrivateFolder(const QString &path) {
    struct stat st {};
    return QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

// A socket of ours in a folder of ours alone: what a file in the data root names is trusted only
// so (the peer's uid is checked again on connecting).
bool isOwnSocket(const QString &path) {
    struct stat st {};
    return QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
           st.st_uid == geteuid() && isOwnPrivateFolder(QFileInfo(path).absolutePath());
}

// One line naming a socket, complete only with its line's end (a writer may be at it).
QString namedSocket(const QByteArray &bytes) {
    if (bytes.size() <= 1 || !bytes.endsWith('\n')) return {};
    const QString path = QFile::decodeName(bytes.chopped(1));
    return isOwnSocket(path) ? path : QString();
}

QString sharedTempFolder() { return QDir(QDir::tempPath()).filePath(QStringLiteral("pellix-%1").arg(geteuid())); }

enum class Delivery { taken, noServer, noAnswer };

// The answer is awaited for answerMs once the arguments are written: a server that took the
// connection has them, so they are never sent twice.
Delivery deliver(const QString &path, const QStringList &arguments, int connectTimeoutMs, int answerMs) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs)) return Delivery::noServer;
    // Only hand the arguments to a server run by this same user.
    if (!peerIsSameUser(socket)) return Delivery::noServer;
    QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    message.append('\n');
    if (message.size() > SingleInstance::maxMessageBytes) return Delivery::noServer;
    socket.write(message);
    if (!socket.waitForBytesWritten(connectTimeoutMs)) return Delivery::noServer;
    // The answer says the arguments were taken.
    if (!socket.waitForReadyRead(answerMs)) return socket.state() == QLocalSocket::ConnectedState ? Delivery::noAnswer : Delivery::noServer;
    return socket.readAll().startsWith("ok") ? Delivery::taken : Delivery::noServer;
}

}  // namespace

QString DataRootLock::defaultDataRoot() {
    const QString root = qEnvironmentVariable(platform::DataFolders::overrideVariable);
    if (!root.isEmpty()) return QFileInfo(root).absoluteFilePath();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Pellix"));
}

DataRootLock::DataRootLock(QString dataRoot, bool create, LockCall lock)
    : m_root(std::move(dataRoot)), m_lock(lock ? lock : &::flock) {
    if (create) platform::DataFolders::ensurePrivateFolder(m_root);
    if (!QFileInfo(m_root).isDir()) return;
    const QByteArray name = QFile::encodeName(QDir(m_root).filePath(QLatin1String(fileName)));
    m_file = platform::FileDescriptor(::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool DataRootLock::tryHold() {
    if (m_held) return true;
    if (!m_file.isOpen()) return false;
    int locked;
    do {
        locked = m_lock(m_file.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // A file system that keeps no locks: nobody can hold the root, so none is waited for.
        if (errno != EWOULDBLOCK) m_file = platform::FileDescriptor();
        return false;
    }
    m_held = true;
    // What an earlier holder (or the data root this one was copied from) announced is gone.
    [[maybe_unused]] const int cleared = ::ftruncate(m_file.get(), 0);
    return true;
}

QString DataRootLock::holdersSocket() const {
    if (!m_file.isOpen()) return {};
    char bytes[4096];
    const ssize_t n = ::pread(m_file.get(), bytes, sizeof(bytes), 0);
    if (n <= 0) return {};
    return namedSocket(QByteArray(bytes, n));
}

bool DataRootLock::announce(const QString &socketPath) {
    if (!m_held) return false;
    const QByteArray line = QFile::encodeName(socketPath) + '\n';
    return ::ftruncate(m_file.get(), 0) == 0 && ::pwrite(m_file.get(), line.constData(), size_t(line.size()), 0) == line.size();
}

QString DataRootLock::runnersSocket() const {
    struct stat st {};
    const platform::FileDescriptor file = platform::openRegularFileForReading(
        QDir(m_root).filePath(QLatin1String(runnerFileName)), platform::LastLink::refuse, st);
    if (!file.isOpen()) return {};
    char bytes[4096];
    const ssize_t n = ::pread(file.get(), bytes, sizeof(bytes), 0);
    if (n <= 0) return {};
    return namedSocket(QByteArray(bytes, n));
}

bool DataRootLock::announceRunner(const QString &socketPath) const {
    if (!QFileInfo(m_root).isDir()) return false;
    return platform::DataFolders::writePrivateFile(QDir(m_root).filePath(QLatin1String(runnerFileName)),
                                                   QFile::encodeName(socketPath) + '\n')
        .has_value();
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), m_path(std::move(socketPath)) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() {
    const bool listened = m_server.isListening();
    m_server.close();
    // A folder made for this socket alone goes with it (rmdir takes only an empty one).
    const QString folder = QFileInfo(m_path).absolutePath();
    if (listened && folder.startsWith(sharedTempFolder() + QLatin1Char('-'))) ::rmdir(QFile::encodeName(folder).constData());
}

QString SingleInstance::socketFolder() {
    const QString runtime = platform::DataFolders::runtimeFolder();
    if (isOwnPrivateFolder(runtime)) return runtime;
    const QString shared = sharedTempFolder();
    ::mkdir(QFile::encodeName(shared).constData(), 0700);
    if (isOwnPrivateFolder(shared)) return shared;
    // Another user's, a link, or open to others: a folder of our own that nobody could make first.
    QByteArray made = QFile::encodeName(shared + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(made.data()) == nullptr) return {};
    return QFile::decodeName(made);
}

QString SingleInstance::socketName(const QString &dataRoot) {
    struct stat st {};
    if (dataRoot.isEmpty() || ::stat(QFile::encodeName(dataRoot).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    const QByteArray identity = QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("pellix-app-%1.socket").arg(QString::fromLatin1(digest));
}

QString SingleInstance::socketPathFor(const QString &dataRoot) {
    const QString name = socketName(dataRoot);
    if (name.isEmpty()) return {};
    const QString folder = socketFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

SingleInstance::Launch SingleInstance::claim(DataRootLock &lock, const QStringList &arguments, bool handOffOnly,
                                             std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const auto left = [&] {
        return int(std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    };
    // Whoever answers on the socket the root's runner file names (an instance that listens in
    // another runtime folder, or with none) or on the root's own socket in this launch's folder,
    // which every instance listens on, locked or not. A named socket nobody answers on is stale.
    const auto askRootsSocket = [&]() -> Launch {
        QStringList sockets;
        if (const QString named = lock.runnersSocket(); !named.isEmpty()) sockets << named;
        if (const QString own = socketPathFor(lock.dataRoot()); !own.isEmpty() && !sockets.contains(own)) sockets << own;
        for (const QString &socket : sockets) {
            switch (deliver(socket, arguments, connectMs, std::max(connectMs, left()))) {
            case Delivery::taken: return Launch::handedOff;
            case Delivery::noAnswer: return Launch::unanswered;
            case Delivery::noServer: break;
            }
        }
        return handOffOnly ? Launch::notHandedOff : Launch::runs;
    };
    for (;;) {
        // Nobody else holds the data root. One that could not lock it (its lock call failed, as
        // where a lock service was down) may run on it all the same: when it answers, it is the one.
        if (lock.tryHold()) return askRootsSocket();
        // No lock to hold (none could be opened, or the file system keeps none): an instance
        // already running is found, as before there were locks, on the root's socket.
        if (!lock.isOpen()) return askRootsSocket();
        const QString socket = lock.holdersSocket();
        if (!socket.isEmpty()) {
            switch (deliver(socket, arguments, connectMs, std::max(connectMs, left()))) {
            case Delivery::taken: return Launch::handedOff;
            case Delivery::noAnswer: return Launch::unanswered;
            case Delivery::noServer: break;
            }
        }
        // The holder is still starting, or ending.
        if (left() == 0) return Launch::unanswered;
        std::this_thread::sleep_for(retryEvery);
    }
}

bool SingleInstance::handOff(const QStringList &arguments, int timeoutMs) {
    return deliver(m_path, arguments, timeoutMs, timeoutMs) == Delivery::taken;
}

bool SingleInstance::listen() {
    m_answered = false;
    if (m_path.isEmpty()) return false;
    if (m_server.isListening()) return true;
    // Qt's listen puts its socket over whatever file has the name, an instance's that answers
    // too. So the socket is asked first, and launches that meet here (none could lock its data
    // root) ask and listen one at a time, under a lock on the sockets' folder: a local one,
    // where locks hold.
    platform::FileDescriptor folder(
        ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.isOpen())
        while (::flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(connectMs)) {
        m_answered = true;
        return false;
    }
    // A socket file left by a process that is gone: nobody answers on it.
    QLocalServer::removeServer(m_path);
    return m_server.listen(m_path);
}

SingleInstance::Launch SingleInstance::listenOrHandOff(const QStringList &arguments, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (listen() || !m_answered) return Launch::runs;
        const int left = int(std::max<qint64>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
        switch (deliver(m_path, arguments, connectMs, std::max(connectMs, left))) {
        case Delivery::taken: return Launch::handedOff;
        case Delivery::noAnswer: return Launch::unanswered;
        case Delivery::noServer: break;  // it ended meanwhile
        }
        if (left == 0) return Launch::unanswered;
        std::this_thread::sleep_for(retryEvery);
    }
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
