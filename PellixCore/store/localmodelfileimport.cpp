#include "store/localmodelfileimport.h"

#include "text/textutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace pellix::store::LocalModelFileImport {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &detail) {
    throw ImportError((what + QStringLiteral(" ") + path + QStringLiteral(": ") + detail).toStdString());
}

void copyInto(const QString &source, const QString &temporary) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) fail(QStringLiteral("Cannot read"), source, in.errorString());
    QFile out(temporary);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) fail(QStringLiteral("Cannot create"), temporary, out.errorString());
    constexpr qint64 chunk = 4 << 20;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), chunk);
        if (n < 0) fail(QStringLiteral("Cannot read"), source, in.errorString());
        if (n == 0) break;
        if (out.write(buffer.constData(), n) != n) fail(QStringLiteral("Cannot write"), temporary, out.errorString());
    }
    if (!out.flush()) fail(QStringLiteral("Cannot write"), temporary, out.errorString());
    if (::fsync(out.handle()) != 0) fail(QStringLiteral("Cannot flush"), temporary, QString::fromLocal8Bit(std::strerror(errno)));
    out.close();
}

}  // namespace

qint64 copyReplacing(const QString &source, const QString &destination) {
    const QFileInfo dest(destination);
    const QString temporary =
        dest.absoluteDir().filePath(QStringLiteral(".import-") + text::makeUUIDString() + QStringLiteral(".part"));
    try {
        copyInto(source, temporary);
        // rename(2) replaces the destination atomically: it is never missing or half-written.
        const QByteArray from = QFile::encodeName(temporary);
        const QByteArray to = QFile::encodeName(dest.absoluteFilePath());
        if (std::rename(from.constData(), to.constData()) != 0)
            fail(QStringLiteral("Cannot move into place"), destination, QString::fromLocal8Bit(std::strerror(errno)));
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    const QFileInfo written(destination);
    if (!written.exists()) fail(QStringLiteral("Cannot read attributes of"), destination, QStringLiteral("missing"));
    return written.size();
}

}  // namespace pellix::store::LocalModelFileImport
