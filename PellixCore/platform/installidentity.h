#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace pellix::platform {

// This data root's own name among the installs of one user that share a keychain, kept in a
// file of its own (0600 in a 0700 folder) and made once. Whether the items an earlier build
// kept under their bare names are this install's is decided when the file is made and kept with it.
// The file also names the folder it was made in: a data root copied elsewhere carries the file
// along, and there it is an install of its own. The same folder under another path is not a copy.
struct InstallIdentity {
    static constexpr const char *fileName = "install.json";
    // Beside the file: held while a launch reads or makes it.
    static constexpr const char *lockName = "install.lock";
    static constexpr int version = 1;

    // A folder as the file system knows it: its path, the file system it lies on, its inode and
    // its birth time (0 where the file system keeps none). A copy has another inode or birth
    // time; the same folder may be reached by another path or on a file system whose id changed.
    struct Place {
        QString path;
        quint64 fileSystem = 0;
        quint64 inode = 0;
        qint64 birthNs = 0;
        bool operator==(const Place &) const = default;
        bool isSameFolder(const Place &other) const;
    };

    QString id;  // an upper-case UUID
    bool ownsBareItems = false;
    std::optional<Place> place;  // where the file was made; absent in a file of an earlier build

    bool operator==(const InstallIdentity &) const = default;

    // fileName in the application support folder.
    static QString defaultPath();
    // The folder at path; nothing when it cannot be looked at.
    static std::optional<Place> placeOf(const QString &folder);
    // The identity kept at path; nothing when there is none or it does not read.
    static std::optional<InstallIdentity> load(const QString &path);
    // The identity kept at path when it was made in the folder it lies in (the place recorded
    // anew when that folder is now reached otherwise), else a new one written
    // there, owning the bare items when ownsBareItems says so (asked only for a folder with no
    // file); nothing when no identity can be kept. One launch at a time reads or makes the file.
    // A file made in another folder was copied with its data root: before the new
    // identity replaces it, leftState must make what the data root kept of the old install
    // its own (a sync node id of its own); when it cannot, there is no identity this time.
    static std::optional<InstallIdentity> loadOrMake(const QString &path, const std::function<bool()> &ownsBareItems,
                                                     const std::function<bool()> &leftState = {});
};

}  // namespace pellix::platform
