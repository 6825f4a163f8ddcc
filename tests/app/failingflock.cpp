// Preloaded into a launch of the application: flock(2) on a data root's lock file fails as on a
// file system whose lock service is down (ENOLCK); every other lock is the real one.
#include <dlfcn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" int flock(int fd, int operation) {
    using Real = int (*)(int, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "flock"));
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof(path) - 1);
    if (n > 0) {
        path[n] = '\0';
        const char *name = std::strrchr(path, '/');
        if (name && std::strcmp(name, "/instance.lock") == 0) {
            errno = ENOLCK;
            return -1;
        }
    }
    return real(fd, operation);
}
