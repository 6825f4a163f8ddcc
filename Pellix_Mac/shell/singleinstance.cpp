#include "Pellix_Mac/shell/singleinstance.h"

#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pellix::shell {

namespace {

using Clock = std::chrono::steady_clock;

// The holder's answer may wait for its event loop, busy while the application starts.
constexpr int connectMs = 1000;
// A Pellix that listens answers a greeting at once from its event loop; one unanswered for this
// long is asked again (a holder still starting), or its name taken (nobody holds the root).
constexpr int greetingMs = 1000;
constexpr auto retryEvery = std::chrono::milliseconds(50);

// What a launch sends first, and the key of a Pellix's answer, which names its data root.
constexpr const char *greetingLine = "{\"hello\":\"pellix\"}\n";
constexpr const char *answerKey = "pellix";

int msLeft(Clock::time_point deadline) {
    return int(std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

bool peerIsSameUser(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

// Ours, 0700 and a folder itself, not a link to one: no other user can have put a socket in it.
bool isOwnPrivateFolder(const QString &path) {
    struct stat st {};
    return QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

// A socket of ours, not a link to one, in a folder of ours alone: only such a name is connected
// to (the peer's uid is checked again on connecting).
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

// A connection to a local socket, made, written and read without an event loop: a launch has
// none yet.
class Connection {
public:
    Connection(const QString &path, int timeoutMs) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.isEmpty() || size_t(name.size()) >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        platform::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.isOpen()) return;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // A full backlog refuses at once: the listener is busy, and is asked again.
        while (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN || msLeft(deadline) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_fd = std::move(fd);
    }
    bool isOpen() const { return m_fd.isOpen(); }
    int fd() const { return m_fd.get(); }
    // The peer ended the connection (or it failed).
    bool closed() const { return m_closed; }

    bool send(const QByteArray &bytes, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(m_fd.get(), bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0) sent += n;
            else if (n < 0 && errno == EINTR) continue;
            else if (n == 0 || errno != EAGAIN || !wait(POLLOUT, deadline)) return false;
        }
        return true;
    }
    // The next line, without its end; none when no whole line came within the time.
    std::optional<QByteArray> readLine(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const qsizetype end = m_buffer.indexOf('\n'); end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                return line;
            }
            if (m_closed || m_buffer.size() > SingleInstance::maxMessageBytes) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd.get(), chunk, sizeof chunk, 0);
            if (n > 0) m_buffer.append(chunk, n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN)) m_closed = true;
            else if (errno == EAGAIN && !wait(POLLIN, deadline)) return std::nullopt;
        }
    }

private:
    bool wait(short events, Clock::time_point deadline) const {
        for (;;) {
            pollfd p{m_fd.get(), events, 0};
            const int ready = ::poll(&p, 1, msLeft(deadline));
            if (ready >= 0) return ready > 0;
            if (errno != EINTR) return false;
        }
    }

    platform::FileDescriptor m_fd;
    QByteArray m_buffer;
    bool m_closed = false;
};

// A connection to the Pellix of the data root identity names, listening at path: a socket of
// this user's in a folder of this user's alone, a peer of this user's, and the greeting answered
// with that identity. None otherwise; what is not that Pellix is sent nothing but the greeting.
std::optional<Connection> greet(const QString &path, const QString &identity) {
    if (!isOwnSocket(path)) return std::nullopt;
    Connection pellix(path, connectMs);
    if (!pellix.isOpen() || !peerIsSameUser(pellix.fd()) || !pellix.send(greetingLine, greetingMs)) return std::nullopt;
    const std::optional<QByteArray> answer = pellix.readLine(greetingMs);
    if (!answer) return std::nullopt;
    const QJsonValue root = QJsonDocument::fromJson(*answer).object().value(QLatin1String(answerKey));
    if (!root.isString() || root.toString() != identity) return std::nullopt;
    return pellix;
}

enum class Delivery { taken, noServer, noAnswer };

// The answer is awaited for answerMs once the arguments are written: a server that took the
// connection has them, so they are never sent twice.
Delivery deliver(const QString &path, const QString &identity, const QStringList &arguments, int answerMs) {
    QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    message.append('\n');
    if (message.size() > SingleInstance::maxMessageBytes) return Delivery::noServer;
    std::optional<Connection> pellix = greet(path, identity);
    if (!pellix || !pellix->send(message, connectMs)) return Delivery::noServer;
    // The answer says the arguments were taken.
    const std::optional<QByteArray> answer = pellix->readLine(answerMs);
    if (!answer) return pellix->closed() ? Delivery::noServer : Delivery::noAnswer;
    return answer->startsWith("ok") ? Delivery::taken : Delivery::noServer;
}

// The first line of a small system file, trimmed.
QByteArray firstLine(const char *path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readLine(256).trimmed() : QByteArray();
}

bool isHexOrDigits(const QByteArray &field) {
    return !field.isEmpty() &&
           std::all_of(field.begin(), field.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A process's start, in clock ticks after the computer's: with its id, it names the process once.
std::optional<quint64> startTimeOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray stat = file.readAll();
    // The name, in parentheses, may hold spaces; the fields after it start with the state (3rd).
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    bool ok = false;
    const quint64 started = fields.size() > 19 ? fields.at(19).toULongLong(&ok) : 0;
    return ok ? std::optional(started) : std::nullopt;
}

// What the root's claim names a process by, in its entry's name.
struct Claimant {
    QByteArray machine;   // a digest of this computer's machine id
    QByteArray boot;      // this start of it
    QByteArray pids;      // the process-id namespace its id is read in
    qint64 pid = 0;
    quint64 started = 0;  // the process's start time
    quint64 root = 0;     // the data root's inode, the same on every computer that mounts it

    QByteArray entry() const {
        return machine + '.' + boot + '.' + pids + '.' + QByteArray::number(pid) + '.' + QByteArray::number(started) + '.' +
               QByteArray::number(root);
    }
    static std::optional<Claimant> parse(const QByteArray &entry) {
        const QList<QByteArray> f = entry.split('.');
        if (f.size() != 6 || !isHexOrDigits(f[0]) || !isHexOrDigits(f[1]) || !isHexOrDigits(f[2])) return std::nullopt;
        Claimant c{f[0], f[1], f[2]};
        bool pid = false, started = false, root = false;
        c.pid = f[3].toLongLong(&pid);
        c.started = f[4].toULongLong(&started);
        c.root = f[5].toULongLong(&root);
        if (!pid || !started || !root || c.pid <= 0) return std::nullopt;
        return c;
    }
    static Claimant thisProcess(quint64 rootInode) {
        Claimant c;
        QByteArray machine = firstLine("/etc/machine-id");
        if (machine.isEmpty()) machine = firstLine("/var/lib/dbus/machine-id");
        if (machine.isEmpty()) machine = QSysInfo::machineHostName().toUtf8();
        c.machine = QCryptographicHash::hash(machine, QCryptographicHash::Sha256).toHex().left(16);
        c.boot = firstLine("/proc/sys/kernel/random/boot_id").replace('-', QByteArray()).toLower();
        if (!isHexOrDigits(c.boot)) c.boot = "0";
        char link[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof(link) - 1);
        for (const char ch : QByteArray(link, n > 0 ? n : 0))
            if (ch >= '0' && ch <= '9') c.pids += ch;
        if (c.pids.isEmpty()) c.pids = "0";
        c.pid = ::getpid();
        c.started = startTimeOf(c.pid).value_or(0);
        c.root = rootInode;
        return c;
    }
};

enum class Standing { live, gone, elsewhere };

// What a claim's entry says of its claimant, as seen from this process. lockHeld: this process
// holds the root's lock, which a claimant on another computer would hold too while it lives.
Standing standingOf(const Claimant &claimant, const Claimant &self, bool lockHeld) {
    // A copy of the root holds its original's claim.
    if (claimant.root != self.root) return Standing::gone;
    // This computer started again since.
    if (claimant.machine == self.machine && claimant.boot != self.boot) return Standing::gone;
    // Another computer's (or another container's) process: its id says nothing here.
    if (claimant.machine != self.machine || claimant.pids != self.pids) return lockHeld ? Standing::gone : Standing::elsewhere;
    // Without start times to compare (no /proc), a process that exists is taken for the claimant.
    if (claimant.started == 0 || self.started == 0)
        return ::kill(pid_t(claimant.pid), 0) == 0 || errno == EPERM ? Standing::live : Standing::gone;
    return startTimeOf(claimant.pid) == claimant.started ? Standing::live : Standing::gone;
}

QList<QByteArray> entriesOf(int folder) {
    QList<QByteArray> names;
    DIR *dir = ::fdopendir(::dup(folder));
    if (!dir) return names;
    while (const dirent *e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names << QByteArray(e->d_name);
    ::closedir(dir);
    return names;
}

enum class Put { done, occupied, failed };

// This process's entry in a folder of its own, renamed to the claim's name in one step: onto a
// missing or empty folder that succeeds for one launch alone, onto one holding an entry it fails.
Put putClaim(int root, const QByteArray &entry) {
    const QByteArray staged =
        QByteArray(".") + DataRootLock::claimName + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    if (::mkdirat(root, staged.constData(), 0700) != 0) return Put::failed;
    const platform::FileDescriptor folder(::openat(root, staged.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const bool made =
        folder.isOpen() &&
        platform::FileDescriptor(::openat(folder.get(), entry.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
            .isOpen();
    if (made && ::renameat(root, staged.constData(), root, DataRootLock::claimName) == 0) return Put::done;
    const int error = errno;
    // A rename may be done and still be answered with an error (NFS retrying a request whose
    // answer was lost): nobody else knows the staged name, so its being gone says so.
    struct stat st {};
    if (made && ::fstatat(root, staged.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return Put::done;
    if (folder.isOpen()) ::unlinkat(folder.get(), entry.constData(), 0);
    ::unlinkat(root, staged.constData(), AT_REMOVEDIR);
    if (!made) return Put::failed;
    return error == ENOTEMPTY || error == EEXIST || error == ENOTDIR || error == EISDIR ? Put::occupied : Put::failed;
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
    // Another user's lock file is not ours to wait on, nor to name our socket in.
    struct stat st {};
    if (m_file.isOpen() && (::fstat(m_file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
        m_file = platform::FileDescriptor();
}

DataRootLock::~DataRootLock() {
    if (m_claimEntry.isEmpty()) return;
    const platform::FileDescriptor folder(::open(QFile::encodeName(QDir(m_root).filePath(QLatin1String(claimName))).constData(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.isOpen()) ::unlinkat(folder.get(), m_claimEntry.constData(), 0);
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

DataRootLock::Claim DataRootLock::claim(bool take) {
    if (!m_claimEntry.isEmpty()) return Claim::taken;
    const platform::FileDescriptor root(::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat rootInfo {};
    if (!root.isOpen() || ::fstat(root.get(), &rootInfo) != 0) return Claim::unavailable;
    const Claimant self = Claimant::thisProcess(rootInfo.st_ino);
    const QByteArray mine = self.entry();
    for (int round = 0; round < 4; ++round) {
        if (take) {
            switch (putClaim(root.get(), mine)) {
            case Put::done: m_claimEntry = mine; return Claim::taken;
            case Put::failed: return Claim::unavailable;
            case Put::occupied: break;
            }
        }
        const platform::FileDescriptor folder(::openat(root.get(), claimName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isOpen()) {
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) return Claim::unavailable;
            if (!take) return Claim::free;
            // A file or a link has the name: no claim, and it goes.
            if (errno != ENOENT && ::unlinkat(root.get(), claimName, 0) != 0 && errno != ENOENT) return Claim::unavailable;
            continue;
        }
        // The live claimant, once the entries of those gone are cleared.
        std::optional<Claim> held;
        bool cleared = true;
        for (const QByteArray &name : entriesOf(folder.get())) {
            struct stat st {};
            if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const std::optional<Claimant> claimant = Claimant::parse(name);
            const Standing standing = claimant && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
                                          ? standingOf(*claimant, self, m_held)
                                          : Standing::gone;
            if (standing == Standing::live) held = Claim::heldHere;
            else if (standing == Standing::elsewhere) held = held.value_or(Claim::heldElsewhere);
            else if (::unlinkat(folder.get(), name.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
                cleared = false;
        }
        if (held) return *held;
        if (!take) return Claim::free;
        if (!cleared) return Claim::unavailable;
    }
    return Claim::contended;
}

SingleInstance::SingleInstance(QString socketPath, QString rootIdentity, QObject *parent)
    : QObject(parent), m_path(std::move(socketPath)), m_identity(std::move(rootIdentity)) {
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

QString SingleInstance::rootIdentity(const QString &dataRoot) {
    struct stat st {};
    if (dataRoot.isEmpty() || ::stat(QFile::encodeName(dataRoot).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    const QByteArray identity = QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleInstance::socketName(const QString &dataRoot) {
    const QString identity = rootIdentity(dataRoot);
    return identity.isEmpty() ? QString() : QStringLiteral("pellix-app-%1.socket").arg(identity);
}

QString SingleInstance::socketPathFor(const QString &dataRoot) {
    const QString name = socketName(dataRoot);
    if (name.isEmpty()) return {};
    const QString folder = socketFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

SingleInstance::Launch SingleInstance::claim(DataRootLock &lock, const QStringList &arguments, bool handOffOnly,
                                             std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    const QString identity = rootIdentity(lock.dataRoot());
    // The arguments, to the first of sockets that answers as this root's Pellix; nothing when
    // none does (yet).
    const auto handTo = [&](const QStringList &sockets) -> std::optional<Launch> {
        for (const QString &socket : sockets) {
            if (socket.isEmpty()) continue;
            switch (deliver(socket, identity, arguments, std::max(connectMs, msLeft(deadline)))) {
            case Delivery::taken: return Launch::handedOff;
            case Delivery::noAnswer: return Launch::unanswered;
            case Delivery::noServer: break;
            }
        }
        return std::nullopt;
    };
    // Where the claimant listens: the socket it named in the root's runner file (an instance in
    // another runtime folder, or with none), else the root's own socket in this launch's folder.
    const QString own = socketPathFor(lock.dataRoot());
    const auto rootsSockets = [&] {
        QStringList sockets{lock.runnersSocket()};
        if (!sockets.contains(own)) sockets << own;
        return sockets;
    };
    for (;;) {
        if (!lock.tryHold() && lock.isOpen()) {
            // Another process holds the root's lock: it is the one, once it answers.
            if (const auto handed = handTo({lock.holdersSocket()})) return *handed;
        } else {
            // This process holds the lock, or the root keeps none: its claim decides, which a
            // process whose lock call failed (a lock service that was down) takes too.
            switch (lock.claim(!handOffOnly)) {
            case DataRootLock::Claim::taken: return Launch::runs;
            case DataRootLock::Claim::free: return Launch::notHandedOff;
            case DataRootLock::Claim::heldElsewhere: return Launch::elsewhere;
            case DataRootLock::Claim::heldHere:
                if (const auto handed = handTo(rootsSockets())) return *handed;
                break;  // the claimant is still starting, or ending
            case DataRootLock::Claim::contended: break;
            case DataRootLock::Claim::unavailable:
                // No claim can be made in the root: whoever answers on its sockets is the one.
                if (const auto handed = handTo(rootsSockets())) return *handed;
                return handOffOnly ? Launch::notHandedOff : Launch::runs;
            }
        }
        if (msLeft(deadline) == 0) return Launch::unanswered;
        std::this_thread::sleep_for(retryEvery);
    }
}

bool SingleInstance::handOff(const QStringList &arguments, int timeoutMs) {
    return deliver(m_path, m_identity, arguments, timeoutMs) == Delivery::taken;
}

bool SingleInstance::listen() {
    m_answered = false;
    if (m_path.isEmpty()) return false;
    if (m_server.isListening()) return true;
    // Qt's listen puts its socket over whatever file has the name, an instance's that answers
    // too. So the socket is asked first, and launches that meet here ask and listen one at a
    // time, under a lock on the sockets' folder: a local one, where locks hold.
    platform::FileDescriptor folder(
        ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.isOpen())
        while (::flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    if (greet(m_path, m_identity)) {
        m_answered = true;
        return false;
    }
    // Whatever else has the name goes (the folder is this user's alone): a socket file left by
    // a process that is gone, a link, another user's socket, one that does not answer as Pellix.
    QLocalServer::removeServer(m_path);
    return m_server.listen(m_path);
}

SingleInstance::Launch SingleInstance::listenOrHandOff(const QStringList &arguments, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        if (listen() || !m_answered) return Launch::runs;
        const int left = msLeft(deadline);
        switch (deliver(m_path, m_identity, arguments, std::max(connectMs, left))) {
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
        if (!peerIsSameUser(int(socket->socketDescriptor()))) {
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
            while (socket->canReadLine()) {
                const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine(maxMessageBytes));
                // A launch's greeting, answered with this root's identity before any argument comes.
                if (doc.isObject() && doc.object().value(QLatin1String("hello")).toString() == u"pellix") {
                    const QJsonObject answer{{QLatin1String(answerKey), m_identity}};
                    socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
                    socket->flush();
                    continue;
                }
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
                return;
            }
        });
    }
}

}  // namespace pellix::shell
