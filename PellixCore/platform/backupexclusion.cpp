#include "platform/backupexclusion.h"

#include <QFile>

#include <sys/xattr.h>

namespace pellix::platform::BackupExclusion {

bool mark(const QString &path) {
    return ::setxattr(QFile::encodeName(path).constData(), attribute, "1", 1, 0) == 0;
}

bool isMarked(const QString &path) {
    char value[8] = {};
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), attribute, value, sizeof value);
    return n == 1 && value[0] == '1';
}

}  // namespace pellix::platform::BackupExclusion
