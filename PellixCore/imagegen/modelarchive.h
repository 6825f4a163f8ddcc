#pragma once

#include <QString>

#include <expected>

namespace pellix::imagegen {

// Unpacking and copying model folders, refusing what could write outside the destination or
// fill the disk. Blocking: run off the UI thread.
class ModelArchive {
public:
    static constexpr int maxEntries = 20'000;
    static constexpr qint64 maxExpansion = 4;  // unpacked bytes per archive byte

    // Unpacks a ZIP file into destination (which exists). Refused: entries named with "..",
    // absolute names, links and anything but files and folders, more than maxEntries entries,
    // more than maxExpansion times the archive's size unpacked, and checksum failures. The
    // error is a sentence; what was unpacked before it stays for the caller to remove.
    static std::expected<void, QString> unpackZip(const QString &archive, const QString &destination);

    // Copies the folder's regular files and folders below destination/<its name>; links and
    // special files are left out.
    static std::expected<void, QString> copyFolder(const QString &source, const QString &destination);

    // The summed sizes of the regular files below a folder; 0 when it cannot be read.
    static qint64 folderSize(const QString &folder);
};

}  // namespace pellix::imagegen
