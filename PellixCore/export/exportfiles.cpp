/*
 * Moves an export through its short life: write puts it into the private folder and returns its
 * path, which the caller later passes to saveCopy or to discard.
 */
#include "export/exportfiles.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace pellix::exports::ExportFiles {

QString folder() { return platform::DataFolders::exportTemp(); }

bool isPlainFileName(const QString &name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

std::optional<QString> write(const QString &fileName, const QByteArray &bytes) {
    if (!isPlainFileName(fileName)) return std::nullopt;
    const QString path = QDir(folder()).filePath(fileName);
    if (!platform::DataFolders::writePrivateFile(path, bytes)) return std::nullopt;
    return path;
}

bool saveCopy(const QString &exportedPath, const QString &destination) {
    // Saving the export onto itself keeps it: copying and then removing would lose it.
    const QFileInfo from(exportedPath), to(destination);
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath()) return from.exists();
    QFile source(exportedPath);
    if (!source.open(QIODevice::ReadOnly)) return false;
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // Copies in pieces of 64 KiB, so a large export is never held in memory whole. Any return
    // before commit drops the QSaveFile's temporary file and leaves an existing destination as it
    // was.
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 16);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) return false;
        if (out.write(chunk) != chunk.size()) return false;
    }
    if (!out.commit()) return false;
    // Reached only after the commit succeeded, so the export is never removed before its copy is
    // complete. A failed removal still counts as success: the user has the file.
    source.close();
    QFile::remove(exportedPath);
    return true;
}

void discard(const QString &exportedPath) {
    // Only files of the export folder: a caller cannot remove anything else through this.
    if (QFileInfo(exportedPath).absolutePath() == QFileInfo(folder()).absoluteFilePath()) QFile::remove(exportedPath);
}

}  // namespace pellix::exports::ExportFiles
