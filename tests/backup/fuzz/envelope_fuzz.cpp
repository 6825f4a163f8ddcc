// libFuzzer target on opening a file: the sniff, the envelope reader and (for a version 3
// header) the first frame, on random bytes. Argon2 runs at the smallest cost a test hook
// allows, so a run stays fast; the rules are checked on the costs as written.
#include "backup/backuparchive.h"
#include "backup/backuperrors.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

using namespace pellix::backup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = ::memfd_create("pellix-backup-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    KeyDerivationEnvironment environment;
    environment.availableMemory = [] { return std::optional<quint64>(quint64(1) << 40); };
    environment.clampCost = [](const Argon2Cost &cost) { return Argon2Cost{8 * cost.parallelism, 1, cost.parallelism}; };
    try {
        (void)BackupArchive::sniffPrefix(QByteArray(reinterpret_cast<const char *>(data), qsizetype(std::min<size_t>(size, 8192))));
    } catch (const BackupError &) {
    }
    try {
        const BackupArchive archive = BackupArchive::open(path, QStringLiteral("fuzz"), environment);
        auto source = archive.makeSource();
        for (int i = 0; i < 64 && !source->read(4096).isEmpty(); ++i) {
        }
    } catch (const BackupError &) {
    }
    return 0;
}
