#pragma once

#include <QString>

#include <atomic>
#include <expected>
#include <mutex>

namespace pellix::platform {

// A shared library opened the first time one of its entries is asked for (from any thread,
// once), so the libraries it pulls in are mapped only by a process that uses it.
class OnDemandLibrary {
public:
    // file: a name found through the executable's run path, or a path; what: how errors name it.
    OnDemandLibrary(QString file, QString what) : m_file(std::move(file)), m_what(std::move(what)) {}
    OnDemandLibrary(const OnDemandLibrary &) = delete;
    OnDemandLibrary &operator=(const OnDemandLibrary &) = delete;

    // The entry `symbol`, the library opened on the first call. The error names the library and
    // the loader's reason, and stays for later calls.
    std::expected<void *, QString> entry(const char *symbol);
    // Whether it was opened already (nothing is opened by asking).
    bool isOpen() const { return m_handle.load() != nullptr; }

    // Opens a library now, local: nothing it brings takes the place of a symbol the app has.
    static std::expected<void *, QString> open(const QString &file, const QString &what);

private:
    QString m_file, m_what;
    std::once_flag m_once;
    std::atomic<void *> m_handle = nullptr;
    QString m_error;
};

}  // namespace pellix::platform
