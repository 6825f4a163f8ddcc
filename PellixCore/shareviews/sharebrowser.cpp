/*
 * Turns the text of a share link into a private redirect page on disk and hands that page to the
 * https handler. open() goes strictly in order: parse, check the folder, write the page, schedule
 * its removal, launch. Pages whose removal never ran are found again by their common name prefix.
 */
#include "shareviews/sharebrowser.h"

#include "platform/httpshandler.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::shareviews::ShareBrowser {

namespace {
using namespace std::chrono_literals;

// Created on first use and empty by default; while it is empty, open() uses its own 60-second
// timer.
RemoveScheduler &scheduler() {
    static RemoveScheduler s;
    return s;
}

// Shared by open() and removeLeftOverPages(), so the cleanup matches exactly the names that are
// created.
const QString pagePrefix = QStringLiteral("open-");

// The folder is ours alone: a real directory (not a link), owned by this user, mode 0700.
bool ensurePrivateFolder(const QString &folder) {
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is no error here; the checks below decide whether it may be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a link, so a link to a directory fails S_ISDIR.
    if (::lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

bool writeNewPrivateFile(const QString &path, const QByteArray &bytes) {
    // O_EXCL makes the call fail if the name exists, so nothing is overwritten.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    qsizetype written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than offered, so each round continues after those already
        // written.
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) break;
        written += n;
    }
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    // A page cut short is not left behind.
    if (!ok) QFile::remove(path);
    return ok;
}

QByteArray page(const QString &link) {
    // Escaping turns quotes and ampersands into entities, so the link cannot end the content
    // attribute early.
    const QByteArray escaped = link.toHtmlEscaped().toUtf8();
    return "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + escaped + "\">\n";
}
}  // namespace

void setRemoveScheduler(RemoveScheduler s) { scheduler() = std::move(s); }

QString defaultFolder() {
    const QString runtime = platform::DataFolders::runtimeFolder();
    const QString base = runtime.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) : runtime;
    return base + QStringLiteral("/pellix-share-pages");
}

bool open(const QString &linkText, const share::ShareLinks &links, const QString &folder) {
    const auto parsed = links.parse(linkText);
    if (!parsed.valid || folder.isEmpty() || !ensurePrivateFolder(folder)) return false;
    const QString canonical = links.build(parsed.valid->id, parsed.valid->key);
    const QString path = folder + QLatin1Char('/') + pagePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".html");
    if (!writeNewPrivateFile(path, page(canonical))) return false;
    // The path is captured by value because the job outlives this call.
    auto remove = [path] { QFile::remove(path); };
    if (scheduler())
        scheduler()(remove);
    else
        QTimer::singleShot(60s, qApp, remove);
    const auto started = platform::HttpsHandler::launch(QUrl::fromLocalFile(path));
    if (!started) {
        // The scheduled job still runs later and then finds no file, which does no harm.
        QFile::remove(path);
        return false;
    }
    return true;
}

void removeLeftOverPages(const QString &folder) {
    if (folder.isEmpty()) return;
    QDir dir(folder);
    for (const QString &name : dir.entryList({pagePrefix + QStringLiteral("*.html")}, QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

}  // namespace pellix::shareviews::ShareBrowser
