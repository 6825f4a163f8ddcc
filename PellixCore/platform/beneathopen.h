#pragma once

#include <QByteArray>

namespace pellix::platform {

// Opens path relative to dirfd without leaving it and without following a link of any kind
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). -1 with errno ENOSYS where the kernel,
// or a container's filter, has no openat2: the caller then walks the path itself.
int openBeneath(int dirfd, const QByteArray &path, int flags);

// The same, with the fallback built in: where openat2 is missing, each folder of path is opened
// in turn with O_NOFOLLOW | O_DIRECTORY and the last piece with flags | O_NOFOLLOW. A path that is
// empty, absolute or holds an empty, "." or ".." piece is refused (EINVAL).
int openBeneathWalking(int dirfd, const QByteArray &path, int flags, int mode = 0600);

// Tests: take the per-component walk even where openat2 works.
void setForceComponentWalkForTests(bool force);

}  // namespace pellix::platform
