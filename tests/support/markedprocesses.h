// The processes a test started, however deep (a bus, what a bus or launcher started in turn):
// those whose environment carries the test's mark ("NAME=value"), this process aside.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace pellix::test {

inline std::vector<pid_t> processesMarked(const QString &mark) {
    std::vector<pid_t> out;
    const QByteArray wanted = mark.toUtf8();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid == ::getpid()) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        if (environ.readAll().split('\0').contains(wanted)) out.push_back(pid);
    }
    return out;
}

}  // namespace pellix::test
