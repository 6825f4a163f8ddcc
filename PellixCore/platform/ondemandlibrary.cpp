/*
 * Opens a shared library on the first request for an entry, then looks symbols up in the handle it
 * keeps; the handle is not closed here.
 */
#include "platform/ondemandlibrary.h"

#include <QFile>

#include <dlfcn.h>

namespace pellix::platform {

std::expected<void *, QString> OnDemandLibrary::open(const QString &file, const QString &what) {
    if (void *handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char *reason = dlerror();
    return std::unexpected(QStringLiteral("The %1 (%2) could not be opened: %3")
                               .arg(what, file, reason ? QString::fromLocal8Bit(reason) : QStringLiteral("unknown reason")));
}

std::expected<void *, QString> OnDemandLibrary::entry(const char *symbol) {
    std::call_once(m_once, [this] {
        // A failed open also completes the call_once, so it is not tried again. m_error is written
        // only in here, which lets later callers read it without a lock.
        if (const auto opened = open(m_file, m_what)) m_handle.store(*opened);
        else m_error = opened.error();
    });
    void *handle = m_handle.load();
    if (!handle) return std::unexpected(m_error);
    if (void *found = dlsym(handle, symbol)) return found;
    return std::unexpected(QStringLiteral("The %1 (%2) has no entry %3.").arg(m_what, m_file, QString::fromLatin1(symbol)));
}

}  // namespace pellix::platform
