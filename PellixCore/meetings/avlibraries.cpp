/*
 * Loads the three FFmpeg libraries at run time and fills a table with the addresses of their
 * functions. avLibraries() runs load() once, and callers then share the one static table or get
 * the one stored error.
 */
#include "meetings/avlibraries.h"

#include "platform/ondemandlibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace pellix::meetings {

namespace {

struct Loaded {
    AvLibraries calls;
    QString problem;
};

void *openLibrary(const char *name, int major, QString &problem) {
    // Gives names such as libavutil.so.59. The major version must match the headers, because
    // FFmpeg changes struct layouts between major versions.
    const auto opened = platform::OnDemandLibrary::open(QStringLiteral("%1.so.%2").arg(QLatin1String(name)).arg(major),
                                                        QStringLiteral("audio encoder's library"));
    if (!opened) problem = opened.error();
    return opened.value_or(nullptr);
}

Loaded load() {
    Loaded loaded;
    QString &problem = loaded.problem;
    void *util = openLibrary("libavutil", LIBAVUTIL_VERSION_MAJOR, problem);
    // Each library is tried only if the one before it opened, so problem keeps the first failure.
    void *codec = util ? openLibrary("libavcodec", LIBAVCODEC_VERSION_MAJOR, problem) : nullptr;
    void *format = codec ? openLibrary("libavformat", LIBAVFORMAT_VERSION_MAJOR, problem) : nullptr;
    if (!format) return loaded;
    AvLibraries &calls = loaded.calls;
    // Stores a symbol under the type its header declares. Only the first missing name is reported,
    // though the rest are still looked up.
    const auto resolve = [&problem](void *handle, const char *name, auto &slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        if (!slot && problem.isEmpty()) problem = QStringLiteral("The audio encoder's libraries have no %1.").arg(QLatin1String(name));
    };
// The name serves both as the symbol to find and as the field to fill, so a call added to a list
// in the header is resolved here too.
#define PELLIX_AV_RESOLVE_UTIL(name) resolve(util, #name, calls.name);
#define PELLIX_AV_RESOLVE_CODEC(name) resolve(codec, #name, calls.name);
#define PELLIX_AV_RESOLVE_FORMAT(name) resolve(format, #name, calls.name);
    PELLIX_AVUTIL_CALLS(PELLIX_AV_RESOLVE_UTIL)
    PELLIX_AVCODEC_CALLS(PELLIX_AV_RESOLVE_CODEC)
    PELLIX_AVFORMAT_CALLS(PELLIX_AV_RESOLVE_FORMAT)
#undef PELLIX_AV_RESOLVE_UTIL
#undef PELLIX_AV_RESOLVE_CODEC
#undef PELLIX_AV_RESOLVE_FORMAT
    return loaded;
}

}  // namespace

std::expected<const AvLibraries *, QString> avLibraries() {
    static std::once_flag once;
    static Loaded loaded;
    // Other threads wait here until the first has finished loading. A failure is kept as well, so
    // it is not tried again.
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.problem.isEmpty()) return std::unexpected(loaded.problem);
    return &loaded.calls;
}

}  // namespace pellix::meetings
