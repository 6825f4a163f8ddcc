#pragma once

#include <QFile>

namespace pellix::test {

// Whether a library whose file name holds `name` is mapped into this process: what a library
// opened on first use must not have brought in before.
inline bool isMapped(const char *name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

}  // namespace pellix::test
