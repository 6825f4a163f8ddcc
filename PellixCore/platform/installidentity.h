#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace pellix::platform {

// This data root's own name among the installs of one user that share a keychain, kept in a
// file of its own (0600 in a 0700 folder) and made once. Whether the items an earlier build
// kept under their bare names are this install's is decided when the file is made and kept with it.
struct InstallIdentity {
    static constexpr const char *fileName = "install.json";
    static constexpr int version = 1;

    QString id;  // an upper-case UUID
    bool ownsBareItems = false;

    bool operator==(const InstallIdentity &) const = default;

    // fileName in the application support folder.
    static QString defaultPath();
    // The identity kept at path; nothing when there is none or it does not read.
    static std::optional<InstallIdentity> load(const QString &path);
    // The identity kept at path, else a new one written there, owning the bare items when
    // ownsBareItems says so (asked only then); nothing when no identity can be kept.
    static std::optional<InstallIdentity> loadOrMake(const QString &path, const std::function<bool()> &ownsBareItems);
};

}  // namespace pellix::platform
