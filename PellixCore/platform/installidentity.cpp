#include "platform/installidentity.h"

#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/regularfile.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace pellix::platform {

namespace {

constexpr qint64 maxFileBytes = 4096;

bool isUpperUuid(const QString &text) {
    const QUuid parsed = QUuid::fromString(text);
    return !parsed.isNull() && parsed.toString(QUuid::WithoutBraces).toUpper() == text;
}

// The file system's own id rather than the device number: a btrfs subvolume's or a mapped
// volume's device number may change from one boot to the next, which would make every data root
// on it look copied.
quint64 fileSystemId(const struct statfs &fs) {
    int parts[2] = {};
    static_assert(sizeof(parts) == sizeof(fs.f_fsid));
    std::memcpy(parts, &fs.f_fsid, sizeof(parts));
    return (quint64(quint32(parts[0])) << 32) | quint32(parts[1]);
}

std::optional<InstallIdentity::Place> readPlace(const text::Json &json) {
    if (!json.is_object()) return std::nullopt;
    const auto path = json.find("path");
    const auto fileSystem = json.find("fileSystem");
    const auto inode = json.find("inode");
    const auto born = json.find("birthNs");
    if (born != json.end() && !born->is_number_integer()) return std::nullopt;
    if (path == json.end() || !path->is_string() || fileSystem == json.end() || !fileSystem->is_number_unsigned() ||
        inode == json.end() || !inode->is_number_unsigned())
        return std::nullopt;
    // A file of an earlier build knows no birth time.
    return InstallIdentity::Place{QString::fromStdString(path->get<std::string>()), fileSystem->get<quint64>(), inode->get<quint64>(),
                                  born == json.end() ? 0 : born->get<qint64>()};
}

std::expected<void, QString> writeIdentity(const QString &path, const InstallIdentity &identity) {
    text::Json json = text::Json::object();
    json["v"] = InstallIdentity::version;
    json["installId"] = identity.id.toStdString();
    json["ownsBareItems"] = identity.ownsBareItems;
    if (identity.place)
        json["place"] = {{"path", identity.place->path.toStdString()}, {"fileSystem", identity.place->fileSystem},
                         {"inode", identity.place->inode}, {"birthNs", identity.place->birthNs}};
    return DataFolders::writePrivateFile(path, QByteArray::fromStdString(json.dump()));
}

// Held from the open to the end of the scope; the lock goes with the process when it ends.
FileDescriptor lockBeside(const QString &path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!DataFolders::ensurePrivateFolder(folder)) return {};
    const QByteArray name = QFile::encodeName(QDir(folder).filePath(QLatin1String(InstallIdentity::lockName)));
    FileDescriptor lock(::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.isOpen()) return {};
    int locked;
    do {
        locked = ::flock(lock.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return {};
    return lock;
}

}  // namespace

QString InstallIdentity::defaultPath() {
    return QDir(DataFolders::applicationSupport()).filePath(QLatin1String(fileName));
}

std::optional<InstallIdentity::Place> InstallIdentity::placeOf(const QString &folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty()) return std::nullopt;
    const FileDescriptor fd(::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    struct statfs fs {};
    if (!fd.isOpen() || ::fstat(fd.get(), &st) != 0 || ::fstatfs(fd.get(), &fs) != 0) return std::nullopt;
    struct statx sx {};
    qint64 born = 0;
    if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        born = qint64(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return Place{canonical, fileSystemId(fs), quint64(st.st_ino), born};
}

// The inode and, where both are known, the birth time name the folder on any file system: no
// copy (cp -a, rsync, a tar restored) carries either, while a bind mount, a renamed parent or a
// disk mounted elsewhere changes the path, and a file system whose id is its device number may
// get another id at boot. Without birth times, the same file system, or the same path where the
// file system's id changed.
bool InstallIdentity::Place::isSameFolder(const Place &other) const {
    if (inode != other.inode) return false;
    if (birthNs != 0 && other.birthNs != 0) return birthNs == other.birthNs;
    return fileSystem == other.fileSystem || path == other.path;
}

std::optional<InstallIdentity> InstallIdentity::load(const QString &path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes) return std::nullopt;
    const auto json = text::Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto v = json.find("v");
    const auto id = json.find("installId");
    const auto owns = json.find("ownsBareItems");
    const auto place = json.find("place");
    if (v == json.end() || !v->is_number_integer() || v->get<int>() != version) return std::nullopt;
    if (id == json.end() || !id->is_string() || owns == json.end() || !owns->is_boolean()) return std::nullopt;
    InstallIdentity identity{QString::fromStdString(id->get<std::string>()), owns->get<bool>(), std::nullopt};
    if (!isUpperUuid(identity.id)) return std::nullopt;
    if (place != json.end()) {
        identity.place = readPlace(*place);
        if (!identity.place) return std::nullopt;
    }
    return identity;
}

std::optional<InstallIdentity> InstallIdentity::loadOrMake(const QString &path, const std::function<bool()> &ownsBareItems,
                                                           const std::function<bool()> &leftState) {
    // Launches at once would each make an id of their own, and all but the last would go on
    // under an id the file no longer names.
    const FileDescriptor lock = lockBeside(path);
    if (!lock.isOpen()) qCWarning(lcPlatform) << "The install file cannot be locked; reading it unlocked";
    const auto here = placeOf(QFileInfo(path).absolutePath());
    auto kept = load(path);
    if (kept && (!kept->place || !here || kept->place->isSameFolder(*here))) {
        if (here && kept->place != here) {
            // A file of an earlier build is taken for the folder it was made in; a folder reached
            // otherwise is recorded as it is now, its file system's id and birth time included.
            kept->place = here;
            if (const auto written = writeIdentity(path, *kept); !written)
                qCWarning(lcPlatform) << "The install file's folder cannot be recorded:" << written.error();
        }
        return kept;
    }
    // A file that does not read is replaced by one that owns nothing: what it owned may have
    // been taken up already, so its items are left to a new sign-in and join. A file made in
    // another folder belongs to the data root it was copied from.
    const bool replacing = QFileInfo::exists(path);
    if (kept) {
        qCWarning(lcPlatform) << "The data root was copied; it becomes an install of its own";
        if (leftState && !leftState()) {
            qCWarning(lcPlatform) << "The copied data root's state cannot be made its own";
            return std::nullopt;
        }
    } else if (replacing) {
        qCWarning(lcPlatform) << "The install file does not read; making a new one";
    }
    InstallIdentity made{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                         !replacing && ownsBareItems && ownsBareItems(), here};
    if (const auto written = writeIdentity(path, made); !written) {
        qCWarning(lcPlatform) << "The install file cannot be kept:" << written.error();
        return std::nullopt;
    }
    return made;
}

}  // namespace pellix::platform
