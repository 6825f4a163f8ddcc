#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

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
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path)) return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

std::expected<void, QString> DataFolders::writePrivateFile(const QString &path, const QByteArray &bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir() && !ensurePrivateFolder(folder))
        return std::unexpected(QStringLiteral("could not create the folder %1").arg(folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) return std::unexpected(file.errorString());
    return {};
}

QString DataFolders::sharedData() {
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("shared"));
}

QString DataFolders::applicationSupport() {
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("support"));
}

// Not the shared temporary folder: there another user could make the folder first. The runtime
// folder is the user's own (Qt checks its owner and mode); the cache folder stands in without one.
QString DataFolders::exportTemp() {
    const bool hasRuntime = !QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).isEmpty();
    return under(hasRuntime ? QStandardPaths::RuntimeLocation : QStandardPaths::GenericCacheLocation,
                 QStringLiteral("exports"));
}

}  // namespace pellix::platform
