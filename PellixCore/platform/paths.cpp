#include "platform/paths.h"

#include <QDir>
#include <QFile>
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

QString DataFolders::sharedData() {
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("shared"));
}

QString DataFolders::applicationSupport() {
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("support"));
}

QString DataFolders::exportTemp() {
    return under(QStandardPaths::TempLocation, QStringLiteral("exports"));
}

}  // namespace pellix::platform
