// Preloaded into the thread-sanitized test runs only. QProcess starts a child with
// clone(CLONE_VM | CLONE_VFORK): until it runs the program, the child shares the parent's memory
// and calls the sanitizer's interceptors (close, dup2, prctl, ...) on the parent's own state. That
// state no longer matches the parent's threads afterwards, and the sanitizer then reported
// thousands of races between accesses that one mutex guarded, and mutexes "already destroyed",
// in every test that started a process. Here the child gets a copy of the parent's memory
// instead, as fork() gives it; the parent goes on at once rather than when the program starts.
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {
using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
}

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
    va_list more;
    va_start(more, arg);
    auto *parentTid = va_arg(more, pid_t *);
    void *tls = va_arg(more, void *);
    auto *childTid = va_arg(more, pid_t *);
    va_end(more);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
