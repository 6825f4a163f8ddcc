#pragma once

#include "platform/regularfile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace pellix::platform {

// A chosen folder remembered across launches: its path, its file system's id and its inode.
// There is no bookmark service here: a folder that was moved or renamed is not found, and one
// replaced by another folder or a link is refused.
struct FolderBookmark {
    QString path;
    std::uint64_t fsid = 0;
    std::uint64_t inode = 0;

    // The bookmark of the directory at path (links in it followed), or nothing.
    static std::optional<FolderBookmark> make(const QString &path);
    static std::optional<FolderBookmark> fromBytes(const QByteArray &bytes);
    QByteArray toBytes() const;

    // An O_PATH descriptor of the directory at the stored path, only when it is the same folder
    // (same file system, same inode); not open otherwise.
    FileDescriptor open() const;
};

// An O_PATH descriptor of the directory at path, links in the path followed; not open otherwise.
FileDescriptor openDirectoryPath(const QString &path);
// The path the kernel gives an open descriptor (links resolved); empty when it has none.
QString descriptorPath(int fd);

}  // namespace pellix::platform
