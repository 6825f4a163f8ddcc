// libFuzzer target on the archive reader's inventory and path check: the bytes are written as a
// file and read with small limits; every name is also passed through the path check.
#include "backup/backuperrors.h"
#include "chatimport/chatarchivereader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <system_error>

using namespace pellix::chatimport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QTemporaryDir dir;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)ChatArchiveReader::isRefusedPath(QString::fromUtf8(bytes));
    (void)ChatArchiveReader::isConversationsFile(QString::fromUtf8(bytes));
    const QString path = dir.filePath(QStringLiteral("input"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return 0;
    f.write(QByteArray("PK\x03\x04", 4) + bytes);
    f.close();
    ImportLimits limits;
    limits.maxEntries = 64;
    limits.maxEntryBytes = 1 << 20;
    limits.maxConversationBytes = 1 << 16;
    try {
        ChatArchiveReader::forEachConversation(path, limits, [](ChatArchiveReader::Parsed) {}, dir.filePath("working"));
    } catch (const ImportError &) {
    } catch (const pellix::backup::BackupError &) {
    } catch (const std::system_error &) {
    }
    if (!QDir(dir.filePath("working")).entryList({"chatimport-*"}, QDir::Dirs).isEmpty()) __builtin_trap();
    return 0;
}
