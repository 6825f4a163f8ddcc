#include "platform/folderbookmark.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace pellix::platform {

namespace {

std::uint64_t fsidOf(const struct statfs &s) {
    std::uint64_t v = 0;
    static_assert(sizeof s.f_fsid == sizeof v);
    std::memcpy(&v, &s.f_fsid, sizeof v);
    return v;
}

bool identify(int fd, std::uint64_t &fsid, std::uint64_t &inode) {
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || ::fstatfs(fd, &fs) != 0) return false;
    fsid = fsidOf(fs);
    inode = std::uint64_t(st.st_ino);
    return true;
}

}  // namespace

FileDescriptor openDirectoryPath(const QString &path) {
    if (path.isEmpty()) return FileDescriptor();
    return FileDescriptor(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

QString descriptorPath(int fd) {
    char buf[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    if (n <= 0 || n >= ssize_t(sizeof buf) || buf[0] != '/') return {};
    return QFile::decodeName(QByteArray(buf, int(n)));
}

std::optional<FolderBookmark> FolderBookmark::make(const QString &path) {
    const FileDescriptor fd = openDirectoryPath(path);
    FolderBookmark b;
    if (!fd.isOpen() || !identify(fd.get(), b.fsid, b.inode)) return std::nullopt;
    b.path = path;
    return b;
}

QByteArray FolderBookmark::toBytes() const {
    const nlohmann::json j{{"version", 1}, {"path", path.toStdString()}, {"fsid", fsid}, {"inode", inode}};
    return QByteArray::fromStdString(j.dump());
}

std::optional<FolderBookmark> FolderBookmark::fromBytes(const QByteArray &bytes) {
    const auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto path = j.find("path"), fsid = j.find("fsid"), inode = j.find("inode"), version = j.find("version");
    if (path == j.end() || !path->is_string() || fsid == j.end() || !fsid->is_number_unsigned() || inode == j.end() ||
        !inode->is_number_unsigned() || version == j.end() || *version != 1)
        return std::nullopt;
    return FolderBookmark{QString::fromStdString(path->get<std::string>()), fsid->get<std::uint64_t>(),
                          inode->get<std::uint64_t>()};
}

FileDescriptor FolderBookmark::open() const {
    FileDescriptor fd = openDirectoryPath(path);
    std::uint64_t nowFsid = 0, nowInode = 0;
    if (!fd.isOpen() || !identify(fd.get(), nowFsid, nowInode) || nowFsid != fsid || nowInode != inode)
        return FileDescriptor();
    return fd;
}

}  // namespace pellix::platform
