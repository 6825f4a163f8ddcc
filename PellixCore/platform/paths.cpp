#include "platform/paths.h"

#include "platform/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::platform {

namespace {

QString overrideRoot() { return qEnvironmentVariable(DataFolders::overrideVariable); }

QString under(QStandardPaths::StandardLocation location, const QString &leaf) {
    const QString root = overrideRoot();
    QString path;
    if (!root.isEmpty()) {
        path = QDir(root).filePath(leaf);
    } else {
        path = QDir(QStandardPaths::writableLocation(location)).filePath(QStringLiteral("Pellix/") + leaf);
    }
    DataFolders::ensurePrivateFolder(path);
    return path;
}

}  // namespace

bool DataFolders::ensurePrivateFolder(const QString &path) {
    // Missing folders are made 0700 from the start, so none is ever open to others.
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    QString made;
    for (const QString &part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(made).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    // The mode is set on the folder itself: a link planted at its name is not followed, so the
    // folder it names keeps its own mode. A link the user made to a folder still serves.
    const QByteArray name = QFile::encodeName(absolute);
    const FileDescriptor folder(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.isOpen()) return ::fchmod(folder.get(), 0700) == 0;
    struct stat entry {};
    if (::lstat(name.constData(), &entry) != 0) return false;
    if (S_ISLNK(entry.st_mode)) return QFileInfo(absolute).isDir();
    // A folder of ours we may not read yet.
    return S_ISDIR(entry.st_mode) && ::chmod(name.constData(), 0700) == 0;
}

std::expected<void, QString> DataFolders::writePrivateFile(const QString &path, const QByteArray &bytes) {
    const QFileInfo info(path);
    const QString folderPath = info.absolutePath();
    if (!QFileInfo(folderPath).isDir() && !ensurePrivateFolder(folderPath))
        return std::unexpected(QStringLiteral("could not create the folder %1").arg(folderPath));
    const FileDescriptor folder(::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) return std::unexpected(QStringLiteral("could not open the folder %1: %2").arg(folderPath, errnoText()));

    // A new file beside the target, renamed over its name: whatever stood there (a link
    // included) is replaced, never written through.
    const QByteArray name = QFile::encodeName(info.fileName());
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = "." + name.left(100) + "." + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".tmp";
        fd = ::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(QStringLiteral("could not create a file in %1: %2").arg(folderPath, errnoText()));
    const FileDescriptor file(fd);
    const bool written = writeAllBytes(file.get(), bytes.constData(), bytes.size()) && ::fsync(file.get()) == 0;
    if (!written || ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0) {
        const QString why = errnoText();
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return std::unexpected(QStringLiteral("could not write %1: %2").arg(path, why));
    }
    ::fsync(folder.get());  // the rename itself reaches the disk
    return {};
}

QString DataFolders::sharedData() {
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("shared"));
}

QString DataFolders::applicationSupport() {
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("support"));
}

QString DataFolders::documents() {
    const QString root = overrideRoot();
    return root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                          : QDir(root).filePath(QStringLiteral("documents"));
}

// Not the shared temporary folder: there another user could make the folder first. The runtime
// folder is the user's own (Qt checks its owner and mode); the cache folder stands in without one.
QString DataFolders::exportTemp() {
    const bool hasRuntime = !runtimeFolder().isEmpty();
    return under(hasRuntime ? QStandardPaths::RuntimeLocation : QStandardPaths::GenericCacheLocation,
                 QStringLiteral("exports"));
}

QString DataFolders::runtimeFolder() {
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return {};
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString DataFolders::workingCache() {
    return under(QStandardPaths::GenericCacheLocation, QStringLiteral("working"));
}

}  // namespace pellix::platform
