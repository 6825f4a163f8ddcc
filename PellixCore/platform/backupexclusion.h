#pragma once

#include <QString>

namespace pellix::platform {

// Marks a file or folder for our backups to leave out: an extended user attribute, kept only
// where the file system keeps user attributes (not tmpfs on older kernels).
namespace BackupExclusion {
inline constexpr const char *attribute = "user.pellix.excludeFromBackup";
// False when the file system refused the mark.
bool mark(const QString &path);
bool isMarked(const QString &path);
}  // namespace BackupExclusion

}  // namespace pellix::platform
