#include "neural/networklibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace pellix::neural::NetworkLibrary {

namespace {

using CapThreads = void (*)(int);
using PrepareThread = void (*)(int);

thread_local int t_threadCount = 0;

struct Opened {
    std::once_flag once;
    std::atomic<void *> handle = nullptr;
    QString error;
    std::mutex capLock;
    int cap = 0;
};

Opened &opened() {
    static Opened state;
    return state;
}

void applyCap(void *handle, int intraOp) {
    if (intraOp <= 0) return;
    if (auto cap = reinterpret_cast<CapThreads>(dlsym(handle, "pellix_cap_threads"))) cap(intraOp);
}

void applyThreadCount(void *handle, int threads) {
    if (threads <= 0) return;
    if (auto prepare = reinterpret_cast<PrepareThread>(dlsym(handle, "pellix_prepare_thread"))) prepare(threads);
}

void *handleOrOpen() {
    Opened &state = opened();
    std::call_once(state.once, [&state] {
        auto handle = open(QString::fromLatin1(fileName));
        if (!handle) {
            state.error = handle.error();
            return;
        }
        std::lock_guard lock(state.capLock);
        applyCap(*handle, state.cap);
        applyThreadCount(*handle, t_threadCount);
        state.handle.store(*handle);
    });
    return state.handle.load();
}

}  // namespace

std::expected<void *, QString> open(const QString &file) {
    // Local: the library's own copies of the tree's code never take the place of the app's.
    if (void *handle = dlopen(file.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char *reason = dlerror();
    return std::unexpected(QStringLiteral("The image networks' library (%1) could not be opened: %2")
                               .arg(file, reason ? QString::fromLocal8Bit(reason) : QStringLiteral("unknown reason")));
}

std::expected<void *, QString> entry(const char *symbol) {
    void *handle = handleOrOpen();
    if (!handle) return std::unexpected(opened().error);
    if (void *found = dlsym(handle, symbol)) return found;
    return std::unexpected(QStringLiteral("The image networks' library (%1) has no entry %2.")
                               .arg(QString::fromLatin1(fileName), QString::fromLatin1(symbol)));
}

bool isOpen() { return opened().handle.load() != nullptr; }

void capThreads(int intraOp) {
    Opened &state = opened();
    std::lock_guard lock(state.capLock);
    state.cap = intraOp;
    if (void *handle = state.handle.load()) applyCap(handle, intraOp);
}

bool setThreadCountHere(int threads) {
    t_threadCount = threads;
    void *handle = opened().handle.load();
    if (!handle) return false;
    applyThreadCount(handle, threads);
    return true;
}

}  // namespace pellix::neural::NetworkLibrary
