// libFuzzer target on the GGUF header check: any bytes give a problem sentence or none, and
// the shape and pooling readers answer; nothing is read past the file and nothing escapes.
#include "local/ggufcheck.h"

#include <QFile>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

using pellix::local::GGUFCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A file in memory, read through its descriptor and its /proc name as the app reads one.
    static const int fd = memfd_create("gguf", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) __builtin_trap();
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    {
        QFile file;
        if (lseek(fd, 0, SEEK_SET) != 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) __builtin_trap();
        const auto problem = GGUFCheck::problem(file);
        if (problem && problem->isEmpty()) __builtin_trap();
    }
    (void)GGUFCheck::problem(path);
    (void)GGUFCheck::declaresPooling(path);
    (void)GGUFCheck::shape(path);
    return 0;
}
