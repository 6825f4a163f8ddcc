/*
 * Unpacks ZIP files, copies folders and sums folder sizes for the model manager. Unpacking streams
 * each entry from a libarchive reader to a disk writer, and checks its name, type and declared
 * size before anything of it is written. The bytes really produced are counted against a budget
 * derived from the archive's size. Unpacking and copying stop at the first error and leave what
 * they have written, so the caller has to delete the destination.
 */
#include "imagegen/modelarchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace pellix::imagegen {

namespace {

// Readers and writers need their own free functions. Held in unique_ptr, both are released on each
// of the early returns in unpackZip.
struct ReaderDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};

// Refuses ".." only as a whole path part: "a/../b" fails while "a..b" passes. Backslashes are
// refused outright because some platforms treat them as separators.
bool isSafeEntryName(const QString &name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String("..")) return false;
    return true;
}

// libarchive gives a null text when no message was set, which must not reach the string
// conversion.
QString archiveError(archive *a) {
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

}  // namespace

std::expected<void, QString> ModelArchive::unpackZip(const QString &archivePath, const QString &destination) {
    const auto fail = [](const QString &why) { return std::unexpected(QStringLiteral("The archive could not be unpacked: ") + why); };
    const qint64 archiveSize = QFileInfo(archivePath).size();
    // An archive of 100 MB may unpack to 400 MB in total. A missing or empty file has size 0 and
    // so a budget of 0.
    const qint64 budget = archiveSize * maxExpansion;
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return fail(archiveError(reader.get()));
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    // Entry names are checked above and written below the destination's absolute path (the
    // process has one working folder for all its threads), so the absolute-path refusal is ours.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const QString root = QDir::cleanPath(QDir(destination).absolutePath());
    int entries = 0;
    qint64 written = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int header = archive_read_next_header(reader.get(), &entry);
        if (header == ARCHIVE_EOF) break;
        if (header != ARCHIVE_OK) return fail(archiveError(reader.get()));
        // Counts folders as well as files, and the first entry past the limit ends the run before
        // it is written.
        if (++entries > maxEntries) return fail(QStringLiteral("it holds more than %1 entries.").arg(maxEntries));
        // The UTF-8 form of the name is preferred, with the raw stored name as the fallback when
        // there is none.
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                   : archive_entry_pathname(entry));
        if (!isSafeEntryName(name)) return fail(QStringLiteral("the entry \"%1\" points outside its folder.").arg(name));
        const auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return fail(QStringLiteral("the entry \"%1\" is a link or a special file.").arg(name));
        // Stops an entry that declares too much before any of it reaches the disk. Comparing with
        // the remaining budget avoids a sum that could overflow, and the remainder is never
        // negative because the loop below returns once the budget is passed.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > budget - written)
            return fail(QStringLiteral("it unpacks to more than %1 times its size.").arg(maxExpansion));
        const QByteArray target = QFile::encodeName(root + QLatin1Char('/') + name);
        archive_entry_set_pathname(entry, target.constData());
        // Replaces the stored permissions, so execute and special bits from the archive are lost.
        // Folders keep the owner's execute bit, without which nothing could be created inside
        // them.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0700 : 0600);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return fail(archiveError(writer.get()));
        if (type == AE_IFREG) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                // A checksum mismatch or a damaged entry ends the import.
                if (r != ARCHIVE_OK) return fail(archiveError(reader.get()));
                // The declared size may be absent or wrong, so the real bytes count too. They are
                // added before the write, so the block that passes the budget is not written.
                written += qint64(size);
                if (written > budget) return fail(QStringLiteral("it unpacks to more than %1 times its size.").arg(maxExpansion));
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return fail(archiveError(writer.get()));
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return fail(archiveError(writer.get()));
    }
    // Closed explicitly because the deleter ignores results, and an error in the writer's last
    // work would go unnoticed.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail(archiveError(writer.get()));
    return {};
}

std::expected<void, QString> ModelArchive::copyFolder(const QString &source, const QString &destination) {
    const QString from = QDir(source).absolutePath();
    // Keeps the source's own name as a level: copying /a/model into /b/x gives /b/x/model.
    const QString to = QDir(destination).absolutePath() + QLatin1Char('/') + QFileInfo(from).fileName();
    if (!QDir().mkpath(to)) return std::unexpected(QStringLiteral("The folder %1 could not be made.").arg(to));
    // Hidden and system entries are included so that the copy is complete. Linked folders are not
    // entered, since the iterator follows links only when asked to.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) continue;  // never followed, never copied
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(info.filePath());
        if (info.isDir()) {
            if (!QDir().mkpath(target)) return std::unexpected(QStringLiteral("The folder %1 could not be made.").arg(target));
        } else if (info.isFile()) {
            // QFile::copy does not overwrite, so a target that already exists ends the copy with
            // an error.
            if (!QFile::copy(info.filePath(), target))
                return std::unexpected(QStringLiteral("The file %1 could not be copied.").arg(info.fileName()));
        }
    }
    return {};
}

qint64 ModelArchive::folderSize(const QString &folder) {
    qint64 total = 0;
    // Links are left out, so a file outside the folder does not add to its size.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

}  // namespace pellix::imagegen
