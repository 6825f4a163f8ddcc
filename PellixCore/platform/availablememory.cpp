#include "platform/availablememory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>

namespace pellix::platform {

namespace {

QByteArray readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

std::optional<quint64> availableMemoryBytes(const QString &procRoot, const QString &sysRoot) {
    std::optional<quint64> available;
    for (const QByteArray &line : readText(procRoot + QStringLiteral("/meminfo")).split('\n')) {
        if (!line.startsWith("MemAvailable:")) continue;
        const QList<QByteArray> parts = line.simplified().split(' ');
        bool ok = false;
        const quint64 kib = parts.value(1).toULongLong(&ok);
        if (ok) available = kib * 1024;
    }
    if (!available) return std::nullopt;
    // cgroup v2: "0::/path" names this process's group; its memory.max may be lower.
    for (const QByteArray &line : readText(procRoot + QStringLiteral("/self/cgroup")).split('\n')) {
        if (!line.startsWith("0::")) continue;
        const QString group = sysRoot + QStringLiteral("/fs/cgroup") + QString::fromUtf8(line.mid(3)).trimmed();
        const QByteArray max = readText(group + QStringLiteral("/memory.max")).trimmed();
        bool ok = false;
        const quint64 limit = max.toULongLong(&ok);
        if (!ok) break;  // "max" or unreadable: no limit
        bool usedOk = false;
        const qint64 current = readText(group + QStringLiteral("/memory.current")).trimmed().toLongLong(&usedOk);
        const quint64 used = usedOk ? quint64(std::max<qint64>(current, 0)) : 0;
        available = std::min(*available, limit > used ? limit - used : 0);
    }
    return available;
}

}  // namespace pellix::platform
