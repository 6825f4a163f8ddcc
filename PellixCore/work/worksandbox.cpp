/*
 * Turns path text into a location under one of the project's folders, and lists, reads, writes,
 * removes and moves files there without following links. locate works on text alone; the file
 * operations then start from the folder's open handle, walk down to a directory descriptor and act
 * on the last name relative to it. Failures come back as WorkFileError values, with errno
 * translated in one place. Whether a name is protected is a separate question put to isProtected,
 * which the operations here do not ask themselves.
 */
#include "work/worksandbox.h"

#include "platform/beneathopen.h"
#include "platform/regularfile.h"

#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::work {

using platform::FileDescriptor;
using platform::openBeneath;
using Kind = WorkFileError::Kind;

// A kind uses text, number or neither. The full stop is added here, so text must come without one:
// invalidPath with "contains a NUL" reads "That path cannot be used: contains a NUL." The switch
// has no default, which lets a compiler warn when a new kind has no message.
QString WorkFileError::message() const {
    switch (kind) {
    case Kind::invalidPath: return QStringLiteral("That path cannot be used: ") + text + QLatin1Char('.');
    case Kind::unknownFolder: return QLatin1Char('\'') + text + QStringLiteral("' is not one of this project's folders.");
    case Kind::tooLarge: return QStringLiteral("That is too large (%1 bytes).").arg(number);
    case Kind::binary: return QStringLiteral("That is a binary file (%1 bytes), not text.").arg(number);
    case Kind::ambiguous:
        return QStringLiteral("The text to replace appears %1 times; make it unique or set all=true.").arg(number);
    case Kind::io: return QStringLiteral("The file operation failed (") + text + QStringLiteral(").");
    case Kind::notFound: return QStringLiteral("Nothing exists at that path.");
    case Kind::notAFile: return QStringLiteral("That path is not a regular file.");
    case Kind::notADirectory: return QStringLiteral("That path is not a folder.");
    case Kind::alreadyExists: return QStringLiteral("Something already exists at the destination.");
    case Kind::isSymlink: return QStringLiteral("That path goes through a symbolic link; Work Mode never follows links.");
    case Kind::protected_:
        return QStringLiteral("That path looks like it holds secrets or version-control data; Work Mode does not touch it.");
    case Kind::notText: return QStringLiteral("That file is not valid UTF-8 text.");
    case Kind::noMatch: return QStringLiteral("The text to replace was not found.");
    case Kind::snapshotBudget:
        return QStringLiteral("This run has reached its limit for saved copies, so it cannot change more files safely.");
    case Kind::changedSince: return QStringLiteral("The file changed after the run touched it, so it was left alone.");
    case Kind::badArguments: return QStringLiteral("The tool's arguments cannot be used: ") + text + QLatin1Char('.');
    case Kind::hasOtherName:
        return QStringLiteral("That file has another name (a hard link), which may be a file outside the project's "
                              "folders; Work Mode does not open it.");
    }
    return {};
}

// Root "Docs" with components a and b.txt gives "Docs/a/b.txt"; the root alone gives "Docs".
// locate takes the same form, folder name first.
QString WorkLocation::label() const {
    return components.isEmpty() ? root.name : root.name + QLatin1Char('/') + components.join(QLatin1Char('/'));
}

QString rawValue(WorkSandbox::Entry::Kind kind) {
    switch (kind) {
    case WorkSandbox::Entry::Kind::file: return QStringLiteral("file");
    case WorkSandbox::Entry::Kind::directory: return QStringLiteral("directory");
    case WorkSandbox::Entry::Kind::symlink: return QStringLiteral("symlink");
    case WorkSandbox::Entry::Kind::other: return QStringLiteral("other");
    }
    return {};
}

// Finds the kind by comparing with each rawValue, so the strings are spelled in one place. A new
// kind must join this list as well, or its string will not be read back. The match is exact,
// letter case included.
std::optional<WorkSandbox::Entry::Kind> entryKindFrom(const QString &raw) {
    for (auto k : {WorkSandbox::Entry::Kind::file, WorkSandbox::Entry::Kind::directory, WorkSandbox::Entry::Kind::symlink,
                   WorkSandbox::Entry::Kind::other})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

namespace WorkProtectedPaths {

namespace {

// Built on first use and then shared. Entries are written in lower case because protectedName
// lowers the component before it looks here.
const QSet<QString> &folderNames() {
    static const QSet<QString> names{
        ".git", ".ssh", ".gnupg", ".aws", ".kube", ".docker", ".config", ".azure", "keychains", "launchagents",
        "launchdaemons",
        // Linux: ~/.local/bin is on PATH and share/keyrings holds the keyring; NSS and pass keep keys.
        ".local", ".pki", ".password-store"};
    return names;
}

// Looked up only with the lower-cased name, so an entry containing a capital would never match.
const QSet<QString> &fileNames() {
    static const QSet<QString> names{
        ".zshrc", ".zprofile", ".zshenv", ".zlogin", ".bashrc", ".bash_profile", ".bash_login", ".profile", ".inputrc",
        ".gitconfig", ".npmrc.local", ".netrc", ".npmrc", ".pypirc", ".git-credentials", "id_rsa", "id_dsa",
        "id_ecdsa", "id_ed25519", "credentials", "credentials.json", "secrets.json", "service-account.json",
        "authorized_keys", "known_hosts",
        // Linux session start-up files.
        ".xprofile", ".xsessionrc", ".xinitrc", ".pam_environment"};
    return names;
}

const QStringList &endings() {
    static const QStringList list{".pem", ".key", ".p12", ".pfx", ".keychain", ".keychain-db",
                                  ".kdbx", ".ovpn", ".tfstate", ".jks", ".keystore"};
    return list;
}

// Judges one path component by its name alone; it does not know whether that is a file or a
// folder, so every list applies to both.
bool protectedName(const QString &component) {
    const QString lower = component.toLower();
    if (folderNames().contains(lower) || folderNames().contains(component)) return true;
    // .env.local matches by its start and prod.env by its end; environment.txt matches neither.
    if (lower == QLatin1String(".env") || lower.startsWith(QLatin1String(".env.")) || lower.endsWith(QLatin1String(".env")))
        return true;
    if (fileNames().contains(lower)) return true;
    for (const QString &ending : endings())
        if (lower.endsWith(ending)) return true;
    // The prefix of the files writeAtomically fills before renaming them. It must stay the same as
    // the one in temporaryName.
    return lower.startsWith(QLatin1String(".pellix-tmp-"));
}

}  // namespace

// One protected component at any depth is enough: src, .git, config is protected because of its
// middle part. An empty list, the folder itself, is not.
bool isProtected(const QStringList &components) {
    return std::any_of(components.cbegin(), components.cend(), protectedName);
}

}  // namespace WorkProtectedPaths

namespace {

// Atomic because the hook may be set on one thread while another reads a file. read loads it once,
// so the pointer it tests is the pointer it calls.
std::atomic<void (*)()> g_afterOpen{nullptr};

// Tells mapErrno what the failed call was after, as ENOTDIR is reported differently for a
// directory walk and for the last item.
enum class Expecting { directory, finalItem };

WorkFileError mapErrno(int e, Expecting expecting) {
    switch (e) {
    case EPERM:
    case EACCES: return WorkFileError::io(QStringLiteral("permission denied"));
    case ENOENT: return WorkFileError::of(Kind::notFound);
    case EEXIST:
    case ENOTEMPTY: return WorkFileError::of(Kind::alreadyExists);
    // On Linux, opening a link with both O_DIRECTORY and O_NOFOLLOW fails with ENOTDIR, not ELOOP,
    // so during a directory walk this error is reported as a link.
    case ENOTDIR: return WorkFileError::of(expecting == Expecting::directory ? Kind::isSymlink : Kind::notADirectory);
    case EISDIR: return WorkFileError::of(Kind::notAFile);
    case ELOOP: return WorkFileError::of(Kind::isSymlink);
    default: return WorkFileError::io(QStringLiteral("error ") + QString::number(e));
    }
}

std::unexpected<WorkFileError> fail(WorkFileError e) { return std::unexpected(std::move(e)); }
// Reads errno at the moment of the call, so nothing that may change errno can stand between the
// failed system call and this one.
std::unexpected<WorkFileError> failErrno(Expecting expecting) { return fail(mapErrno(errno, expecting)); }

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory below dirfd; never through a link.
int openChildDirectory(int dirfd, const QByteArray &name) {
    const int fd = openBeneath(dirfd, name, dirFlags);
    // ENOSYS alone leads to the plain openat below; any other error is the answer. O_NOFOLLOW
    // guards only the last component of a path, so that fallback holds only while name is a single
    // component without a slash.
    if (fd >= 0 || errno != ENOSYS) return fd;
    int r;
    do r = ::openat(dirfd, name.constData(), dirFlags);
    while (r < 0 && errno == EINTR);
    return r;
}

// Hands out a duplicate, so that closing the result leaves the root's own handle open for the next
// operation. A root without a handle ends in the same error as a failed duplicate.
WorkResult<FileDescriptor> openRootDescriptor(const WorkRoot &root) {
    const int fd = root.handle ? root.handle->duplicate() : -1;
    if (fd < 0) return fail(WorkFileError::io(QStringLiteral("folder unavailable")));
    return FileDescriptor(fd);
}

QList<QByteArray> encoded(const QStringList &components) {
    QList<QByteArray> out;
    out.reserve(components.size());
    for (const QString &c : components) out << c.toUtf8();
    return out;
}

// The directory at components below the root, as a readable descriptor.
WorkResult<FileDescriptor> openDirectory(const WorkRoot &root, const QList<QByteArray> &components) {
    auto rootFd = openRootDescriptor(root);
    if (!rootFd) return fail(rootFd.error());
    if (components.isEmpty()) {
        // A duplicate shares its read position with the root's handle. Opening "." makes an
        // independent one, so a listing starts at the first entry however often the folder has
        // been listed.
        const int fd = ::openat(rootFd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(WorkFileError::io(QStringLiteral("folder unavailable")));
        return FileDescriptor(fd);
    }
    QByteArray joined;
    // Components a, b and c become "a/b/c", opened in one call that covers the whole path.
    for (const QByteArray &c : components) joined += (joined.isEmpty() ? QByteArray() : QByteArray("/")) + c;
    const int whole = openBeneath(rootFd->get(), joined, dirFlags);
    if (whole >= 0) return FileDescriptor(whole);
    if (errno != ENOSYS) return failErrno(Expecting::directory);
    // The walk for when that single call is not available: each name is opened relative to the
    // directory before it, so a link at any level is met as a last component and refused.
    FileDescriptor current = std::move(*rootFd);
    for (const QByteArray &c : components) {
        const int next = openChildDirectory(current.get(), c);
        if (next < 0) return failErrno(Expecting::directory);
        current = FileDescriptor(next);
    }
    return current;
}

// An open directory and the last name in it. Later calls use this pair instead of the full path,
// so renaming a folder higher up cannot send them elsewhere.
struct Parent {
    FileDescriptor dir;
    QByteArray leaf;
};

// The location must have at least one component, since takeLast needs one; callers turn the root
// away first. The last component is not looked at here, so it may be missing or be a link.
WorkResult<Parent> walkToParent(const WorkLocation &location, bool createParents = false) {
    QList<QByteArray> components = encoded(location.components);
    const QByteArray leaf = components.takeLast();
    if (!createParents) {
        auto dir = openDirectory(location.root, components);
        if (!dir) return fail(dir.error());
        return Parent{std::move(*dir), leaf};
    }
    auto current = openDirectory(location.root, {});
    if (!current) return fail(current.error());
    for (const QByteArray &c : components) {
        int next = openChildDirectory(current->get(), c);
        // Only a missing folder is made. EEXIST is accepted because another process may have made
        // it in between, and the second open then decides whether what stands there is a real
        // directory. Folders made here stay when a later step of the operation fails.
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current->get(), c.constData(), 0755) != 0 && errno != EEXIST) return failErrno(Expecting::finalItem);
            next = openChildDirectory(current->get(), c);
        }
        if (next < 0) return failErrno(Expecting::directory);
        *current = FileDescriptor(next);
    }
    return Parent{std::move(*current), leaf};
}

// Describes the item itself, not a link's target, which is what lets callers see a link and refuse
// it. Any failure gives nothing, and callers take that as no such item.
std::optional<struct stat> examine(int dirfd, const QByteArray &name) {
    struct stat st {};
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

WorkSandbox::Entry::Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return WorkSandbox::Entry::Kind::file;
    if (S_ISDIR(mode)) return WorkSandbox::Entry::Kind::directory;
    if (S_ISLNK(mode)) return WorkSandbox::Entry::Kind::symlink;
    return WorkSandbox::Entry::Kind::other;
}

std::optional<QString> decodedName(const char *raw) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy result; the conversion to QString does the work, so hasError means
    // something only after this line. Being stateless, the decoder counts a sequence cut off at
    // the end as an error instead of waiting for more bytes.
    QString name = decoder.decode(QByteArrayView(raw));
    if (decoder.hasError()) return std::nullopt;
    return name;
}

QByteArray temporaryName() {
    return ".pellix-tmp-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toUtf8();
}

// An accented letter stored as one code point equals the same letter stored as base plus combining
// accent. Letter case still counts.
bool sameName(const QString &a, const QString &b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Inode numbers repeat across file systems, so the device has to match too.
bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
bool sameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// One inotify instance a thread, kept for the thread's life: making and closing one costs
// milliseconds, a watch on it microseconds.
struct ThreadWatcher {
    // Non-blocking is essential: drain reads until the queue is empty, and a blocking read would
    // then wait for the next event. If this fails, fd stays -1 and watching() answers false.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ~ThreadWatcher() {
        if (fd >= 0) ::close(fd);
    }
};

// The kernel's reports on one open file from now on: a name of it made or taken away (its link
// count changed), a move of it, a write to it, its removal.
class ChangeWatch {
public:
    explicit ChangeWatch(int file) {
        // The queue is shared by every watch of this thread, so only one watch may live at a time:
        // a second one's drain would swallow the first one's reports.
        thread_local ThreadWatcher watcher;
        m_queue = watcher.fd;
        if (m_queue < 0) return;
        drain();  // what an earlier watch of this thread left
        // This path leads to the open file itself, whatever its old name points to by now, so the
        // watch cannot land on a replacement.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file);
        m_watch = ::inotify_add_watch(m_queue, self.constData(), IN_ATTRIB | IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF);
    }
    ~ChangeWatch() {
        // Removing a watch queues a final IN_IGNORED event, which the next watch clears when it
        // starts.
        if (m_watch >= 0) ::inotify_rm_watch(m_queue, m_watch);
    }
    ChangeWatch(const ChangeWatch &) = delete;
    ChangeWatch &operator=(const ChangeWatch &) = delete;
    bool watching() const { return m_watch >= 0; }
    // Nothing reported since the watch began.
    bool quiet() const { return !drain(); }

private:
    // Reads the queue empty; true when it held a report on this watch, or lost reports.
    bool drain() const {
        // Reading consumes the reports, so quiet() gives a full answer once; a second call covers
        // only what arrived since the first.
        bool reported = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t n = ::read(m_queue, events, sizeof events);
            if (n < 0 && errno == EINTR) continue;
            // An empty queue shows up here as EAGAIN, the normal way out of the loop.
            if (n <= 0) return reported;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                inotify_event event;
                std::memcpy(&event, events + at, sizeof event);
                // The overflow event belongs to no watch, so it is known by its mask. What was
                // lost may have concerned this file, so it counts as a report.
                reported = reported || (m_watch >= 0 && event.wd == m_watch) || (event.mask & IN_Q_OVERFLOW);
                // Events vary in length: a 16-byte header, then len bytes of padded name. Events
                // about a watched file itself carry no name, so the step is 16 and one buffer
                // holds up to 256 of them.
                at += ssize_t(sizeof(inotify_event) + event.len);
            }
        }
    }
    int m_queue = -1;
    int m_watch = -1;
};

// Takes a folder's lock and gives it back: reading its names takes it, as every change of them
// holds it until that change has been reported.
void passFolderLock(int dirfd) {
    // The entries and the result are ignored, and a buffer too small for a name does no harm: the
    // lock is taken before any entry is copied. The call may move the descriptor's read position,
    // so it is not for one that is being listed.
    alignas(8) char entries[64];
    (void)::getdents64(dirfd, entries, sizeof entries);
}

}  // namespace

void WorkSandbox::setForceComponentWalk(bool force) { platform::setForceComponentWalkForTests(force); }

void WorkSandbox::setAfterOpenForTests(void (*hook)()) { g_afterOpen.store(hook); }

// Text checks only: a location that comes back may name something that does not exist. The
// operations find that out when they open it.
WorkResult<WorkLocation> WorkSandbox::locate(const QString &input) const {
    QString path = input;
    // The limit is in UTF-8 bytes, not characters: 600 two-byte letters make 1200 bytes and are
    // refused.
    if (path.toUtf8().size() > 1024) return fail(WorkFileError::invalidPath(QStringLiteral("too long")));
    if (path.contains(QChar(0))) return fail(WorkFileError::invalidPath(QStringLiteral("contains a NUL")));
    // Drops one trailing slash, so "Docs/" equals "Docs". The length test keeps a lone "/" whole,
    // so the next check refuses it as absolute instead of seeing an empty path.
    if (path.size() >= 2 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~')))
        return fail(WorkFileError::invalidPath(QStringLiteral("absolute paths are not allowed; use Folder/relative/path")));
    if (path.contains(QLatin1Char('\\'))) return fail(WorkFileError::invalidPath(QStringLiteral("backslashes are not allowed")));
    const auto components = WorkLabels::normalisedComponents(path);
    if (!components)
        return fail(WorkFileError::invalidPath(
            QStringLiteral("use plain names separated by '/', with no '.', '..' or empty parts")));
    if (m_roots.empty()) return fail(WorkFileError::invalidPath(QStringLiteral("this project has no folders")));
    // An empty path means the folder itself, which is clear only when there is exactly one;
    // otherwise the error lists the names to choose from.
    if (components->isEmpty()) {
        if (m_roots.size() == 1) return WorkLocation{m_roots.front(), {}};
        QStringList names;
        for (const WorkRoot &r : m_roots) names << r.name;
        return fail(WorkFileError::invalidPath(QStringLiteral("name a folder first: ") + names.join(QStringLiteral(", "))));
    }
    // With folders Docs and Code, "Docs/a.txt" gives Docs and a.txt, while "x/a.txt" is an unknown
    // folder. With Docs alone, "x/a.txt" is taken as lying inside it. The folder name is tried
    // first, so a subfolder also called Docs has to be written "Docs/Docs". If two folders share a
    // name, the first one wins.
    for (const WorkRoot &r : m_roots)
        if (sameName(r.name, components->front())) return WorkLocation{r, components->mid(1)};
    if (m_roots.size() == 1) return WorkLocation{m_roots.front(), *components};
    return fail(WorkFileError::unknownFolder(components->front()));
}

// Reads and sorts all names before applying the limit, so the entries kept are the first in code
// point order and do not depend on the order the file system returns.
WorkResult<WorkSandbox::Listing> WorkSandbox::list(const WorkLocation &location, std::int64_t limit) const {
    auto folder = openDirectory(location.root, encoded(location.components));
    if (!folder) return fail(folder.error());
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate keeps
    // that apart from folder, which closes its own.
    const int fd = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
    DIR *dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        // When fdopendir fails it has not taken the descriptor, so it is closed here.
        if (fd >= 0) ::close(fd);
        return fail(WorkFileError::io(QStringLiteral("cannot list")));
    }
    struct Name {
        QString name;
        QByteArray raw;
        QByteArray order;  // UTF-8 of the composed form: code point order
    };
    std::vector<Name> names;
    errno = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // A name that is not UTF-8 is left out: any text for it would name another file, or none.
        const auto name = decodedName(e->d_name);
        if (!name) continue;
        names.push_back({*name, QByteArray(e->d_name), name->normalized(QString::NormalizationForm_C).toUtf8()});
    }
    std::sort(names.begin(), names.end(), [](const Name &a, const Name &b) { return a.order < b.order; });
    Listing out;
    for (const Name &n : names) {
        // Tested before adding, so the flag is set only when a name is left over: limit 2 with a,
        // b, c gives a, b and truncated; with a, b it stays unset. A limit of 0 gives no entries.
        if (std::int64_t(out.entries.size()) >= limit) {
            out.truncated = true;
            break;
        }
        // Looks the item up by the bytes the directory gave, not by re-encoded text. A name that
        // vanished since the listing is skipped and takes no place under the limit.
        const auto st = examine(::dirfd(dir), n.raw);
        if (!st) continue;
        const Entry::Kind k = kindOf(st->st_mode);
        out.entries.push_back({n.name, k, k == Entry::Kind::file ? std::int64_t(st->st_size) : 0});
    }
    ::closedir(dir);
    return out;
}

// Opens, starts the watch, checks, reads, checks again and only then asks the watch; data leaves
// only when all of these agree. Moving the watch after the first check, or its question before the
// last, would open a gap in which a change goes unnoticed.
WorkResult<WorkSandbox::ReadResult> WorkSandbox::read(const WorkLocation &location, std::int64_t maxBytes) const {
    if (location.isRoot()) return fail(WorkFileError::of(Kind::notAFile));
    auto parent = walkToParent(location);
    if (!parent) return fail(parent.error());
    // O_NONBLOCK: a FIFO opens at once and is refused below instead of waiting for a writer.
    const FileDescriptor file(
        ::openat(parent->dir.get(), parent->leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) return failErrno(Expecting::finalItem);
    // Runs after the open and before the watch, so a test can change the file at the point where
    // only the checks below can notice.
    if (const auto hook = g_afterOpen.load()) hook();
    // What is read must be a file whose one name is this one for the whole read. Looks at the
    // file and at its name are separate moments, and another process may make or take away a
    // name between them (the descriptor may be a second name of an outside file whose name here
    // went away just before a look), so the kernel watches the file from before the first look
    // to after the last: every name made or taken away, every move and every write is reported.
    const ChangeWatch watch(file.get());
    // Without a watch the later checks would be separate looks with gaps between them, so the read
    // is refused.
    if (!watch.watching()) return fail(WorkFileError::io(QStringLiteral("the file cannot be watched while it is read")));
    const auto changed = [] { return fail(WorkFileError::io(QStringLiteral("the file changed while it was read"))); };
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(WorkFileError::io(QStringLiteral("stat")));
    if (!S_ISREG(st.st_mode)) return fail(WorkFileError::of(Kind::notAFile));
    // A file with another name may be a file outside the folders: it is never read, copied
    // or hashed, whatever the read is for.
    if (st.st_nlink > 1) return fail(WorkFileError::of(Kind::hasOtherName));
    struct stat named {};
    if (::fstatat(parent->dir.get(), parent->leaf.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, st))
        return changed();
    // A 5000-byte file with maxBytes 4096 gives 4096 bytes of data beside the full size 5000,
    // which is how a caller sees the cut. A negative maxBytes counts as 0.
    const std::int64_t want = std::max<std::int64_t>(0, std::min<std::int64_t>(maxBytes, st.st_size));
    QByteArray data(qsizetype(want), Qt::Uninitialized);
    std::int64_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(file.get(), data.data() + got, std::size_t(want - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(WorkFileError::io(QStringLiteral("read")));
        // The end came early because the file shrank. The unfilled rest is cut off below, and the
        // size comparison then refuses the read.
        if (n == 0) break;
        got += n;
    }
    data.truncate(qsizetype(got));
    struct stat after {};
    if (::fstat(file.get(), &after) != 0) return fail(WorkFileError::io(QStringLiteral("stat")));
    // Tested before the general comparison, as a new link also changes the ctime: in this order
    // the caller learns of the other name and not just of some change.
    if (after.st_nlink > 1) return fail(WorkFileError::of(Kind::hasOtherName));
    if (!sameFile(after, st) || after.st_size != st.st_size || !sameTime(after.st_mtim, st.st_mtim) ||
        !sameTime(after.st_ctim, st.st_ctim))
        return changed();
    // The kernel changes a folder's names, and reports the change, under the folder's lock: one
    // taken and given back here lets a change that was under way at a look above report before
    // the watch is read (until then the folder's cache may still show the name's old file).
    passFolderLock(parent->dir.get());
    if (!watch.quiet()) return changed();
    return ReadResult{std::move(data), std::int64_t(st.st_size)};
}

// Three outcomes: an error, a kind, or success with no value when nothing is there. A link is
// reported as a link, not as what it points to.
WorkResult<std::optional<WorkSandbox::Entry::Kind>> WorkSandbox::kind(const WorkLocation &location) const {
    if (location.isRoot()) return Entry::Kind::directory;
    auto parent = walkToParent(location);
    if (!parent) {
        // A missing folder on the way also means that nothing exists at the location, so it is an
        // answer and not an error.
        if (parent.error().kind == Kind::notFound) return std::optional<Entry::Kind>();
        return fail(parent.error());
    }
    const auto st = examine(parent->dir.get(), parent->leaf);
    if (!st) return std::optional<Entry::Kind>();
    return kindOf(st->st_mode);
}

// Writes a temporary file beside the target, flushes it and renames it over the name, so a reader
// finds the old content or the new, never a part. It has to be the same directory because a rename
// cannot cross file systems. If the target had a second hard link, that other name keeps the old
// content.
WorkResult<void> WorkSandbox::writeAtomically(const WorkLocation &location, const QByteArray &data, bool createParents) const {
    if (location.isRoot()) return fail(WorkFileError::of(Kind::notAFile));
    auto parent = walkToParent(location, createParents);
    if (!parent) return fail(parent.error());
    const int dir = parent->dir.get();
    mode_t mode = 0644;
    if (const auto st = examine(dir, parent->leaf)) {
        if (S_ISLNK(st->st_mode)) return fail(WorkFileError::of(Kind::isSymlink));
        if (!S_ISREG(st->st_mode)) return fail(WorkFileError::of(Kind::notAFile));
        mode = st->st_mode & 0777;  // never a set-id bit on a file the model wrote
    }
    const QByteArray temporary = temporaryName();
    // O_EXCL makes the open fail if anything, even a link, already has this name, so an existing
    // file is never written into. The umask is taken off mode here.
    const int fd = ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return failErrno(Expecting::finalItem);
    // A full disk or quota on NFS and FUSE shows only at fsync or close: the rename must not
    // put a short file in place of a good one.
    bool written = platform::writeAllBytes(fd, data.constData(), data.size());
    written = written && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; with the operands swapped, the
    // short circuit would leave the descriptor open.
    written = (::close(fd) == 0) && written;
    if (!written) {
        ::unlinkat(dir, temporary.constData(), 0);
        return fail(WorkFileError::io(QStringLiteral("write")));
    }
    // A rename replaces the name itself and does not follow it, so a link put there since the
    // check above is replaced and its target left untouched.
    if (::renameat(dir, temporary.constData(), dir, parent->leaf.constData()) != 0) {
        // The error is built before the clean-up, as unlinkat may overwrite errno.
        const WorkFileError error = mapErrno(errno, Expecting::finalItem);
        ::unlinkat(dir, temporary.constData(), 0);
        return fail(error);
    }
    return {};
}

// Takes away regular files only; links and folders are refused. For a file with several hard
// links, just this name goes.
WorkResult<void> WorkSandbox::removeFile(const WorkLocation &location) const {
    if (location.isRoot()) return fail(WorkFileError::of(Kind::notAFile));
    auto parent = walkToParent(location);
    if (!parent) return fail(parent.error());
    const auto st = examine(parent->dir.get(), parent->leaf);
    if (!st) return fail(WorkFileError::of(Kind::notFound));
    if (S_ISLNK(st->st_mode)) return fail(WorkFileError::of(Kind::isSymlink));
    if (!S_ISREG(st->st_mode)) return fail(WorkFileError::of(Kind::notAFile));
    if (::unlinkat(parent->dir.get(), parent->leaf.constData(), 0) != 0) return failErrno(Expecting::finalItem);
    return {};
}

// The source is checked before the destination's folders are made, so a missing or unsuitable
// source leaves no new folders behind.
WorkResult<void> WorkSandbox::moveFile(const WorkLocation &from, const WorkLocation &to, bool createParents) const {
    if (from.isRoot() || to.isRoot()) return fail(WorkFileError::of(Kind::notAFile));
    auto source = walkToParent(from);
    if (!source) return fail(source.error());
    const auto st = examine(source->dir.get(), source->leaf);
    if (!st) return fail(WorkFileError::of(Kind::notFound));
    if (S_ISLNK(st->st_mode)) return fail(WorkFileError::of(Kind::isSymlink));
    if (!S_ISREG(st->st_mode)) return fail(WorkFileError::of(Kind::notAFile));
    auto destination = walkToParent(to, createParents);
    if (!destination) return fail(destination.error());
    // Gives the plain answer early. The guarantee that nothing is overwritten comes from
    // RENAME_NOREPLACE below, since something may appear between this look and the rename.
    if (examine(destination->dir.get(), destination->leaf)) return fail(WorkFileError::of(Kind::alreadyExists));
    const int sd = source->dir.get(), dd = destination->dir.get();
    const char *sl = source->leaf.constData(), *dl = destination->leaf.constData();
    if (::renameat2(sd, sl, dd, dl, RENAME_NOREPLACE) == 0) return {};
    // EINVAL is how a file system says it does not know the flag; other errors are final. A move
    // between two file systems fails with EXDEV, which mapErrno passes on as "error 18".
    if (errno != EINVAL) return failErrno(Expecting::finalItem);
    // A file system without the exclusive rename: a new name fails when one is there, then
    // the old name goes.
    if (::linkat(sd, sl, dd, dl, 0) != 0) return failErrno(Expecting::finalItem);
    // For a moment the file has both names, and a read in that moment refuses it as having another
    // name. If the old name cannot be removed, the new one is taken back, so that a failed move
    // leaves the file where it was.
    if (::unlinkat(sd, sl, 0) != 0) {
        const WorkFileError error = mapErrno(errno, Expecting::finalItem);
        ::unlinkat(dd, dl, 0);
        return fail(error);
    }
    return {};
}

}  // namespace pellix::work
