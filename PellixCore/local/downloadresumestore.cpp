#include "local/downloadresumestore.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace pellix::local {

DownloadResumeStore::DownloadResumeStore(std::optional<QString> directory) {
    if (directory) {
        m_directory = *directory;
        return;
    }
    QString caches = qEnvironmentVariable(platform::DataFolders::overrideVariable);
    if (!caches.isEmpty()) caches += QStringLiteral("/cache");
    else caches = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (caches.isEmpty()) caches = QDir::tempPath();
    m_directory = QDir(caches).filePath(QStringLiteral("LocalModelResume"));
}

QString DownloadResumeStore::fileName(const QString &id) const {
    QString safe;
    safe.reserve(id.size());
    for (const QChar c : id) safe.append(c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_' ? c : QChar(u'_'));
    return safe + QStringLiteral(".resume");
}

QString DownloadResumeStore::filePath(const QString &id) const { return QDir(m_directory).filePath(fileName(id)); }

void DownloadResumeStore::save(const QByteArray &data, const QString &id) const {
    platform::DataFolders::ensurePrivateFolder(m_directory);
    QSaveFile file(filePath(id));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(data);
    file.commit();
}

std::optional<QByteArray> DownloadResumeStore::load(const QString &id) const {
    QFile file(filePath(id));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

void DownloadResumeStore::clear(const QString &id) const { QFile::remove(filePath(id)); }

}  // namespace pellix::local
