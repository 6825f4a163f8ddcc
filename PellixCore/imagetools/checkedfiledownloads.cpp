/*
 * Downloads files into a folder, one per id, and publishes a state for each. download() registers
 * a numbered task whose run() fetches into a staging file, verifies it and renames it into place,
 * while cancel() and remove() withdraw the number so that a late task can no longer report. After
 * each wait run() checks that the object still exists and that no stop was asked for. The object,
 * its states and its task tables belong to the main thread.
 */
#include "imagetools/checkedfiledownloads.h"

#include "async/exceptions.h"
#include "local/fileintegrity.h"
#include "local/resumabledownload.h"
#include "platform/backupexclusion.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pellix::imagetools {

using Kind = LocalToolModelDownloadState::Kind;

std::optional<QString> renameOver(const QString &from, const QString &to) {
    // std::rename replaces an existing target on POSIX systems, whereas QFile::rename() refuses
    // one.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(errno));
}

namespace {

bool isBareName(const QString &name) {
    // The id becomes part of a path, so "../x" or "a/b" is refused before it can lead out of the
    // folder.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") && name != QLatin1String("..");
}

}  // namespace

CheckedFileDownloads::CheckedFileDownloads(QString directory, QString suffix, std::shared_ptr<network::HttpTransport> transport,
                                           QObject *parent)
    : QObject(parent), m_directory(std::move(directory)), m_suffix(std::move(suffix)), m_transport(std::move(transport)) {
    // Clears every staging file in the folder, including those of another live object, so only one
    // object may serve a folder at a time.
    QDir(stagingDirectory()).removeRecursively();
}

CheckedFileDownloads::~CheckedFileDownloads() {
    *m_alive = false;
    // The flag drops before the cancels, so a task that wakes because of them finds the object
    // gone and writes no state.
    for (const auto &task : std::as_const(m_activeTasks)) task.cancel();
}

QString CheckedFileDownloads::directory() const {
    // The backup mark is set only when the folder is created here. filePath() comes through this
    // method, so merely asking for a path can create the folder.
    if (!QFileInfo::exists(m_directory) && platform::DataFolders::ensurePrivateFolder(m_directory))
        platform::BackupExclusion::mark(m_directory);
    return m_directory;
}

QString CheckedFileDownloads::stagingDirectory() const {
    // Built from m_directory and not directory(), so the constructor's clearing does not create
    // the folder.
    return QDir(m_directory).filePath(QLatin1String(stagingFolderName));
}

QString CheckedFileDownloads::filePath(const QString &id) const {
    return QDir(directory()).filePath(id + m_suffix);
}

void CheckedFileDownloads::setState(const QString &id, const State &state) {
    // An equal state sends no signal, so repeated progress reports with the same fraction cost
    // listeners nothing.
    if (const auto it = m_states.constFind(id); it != m_states.constEnd() && *it == state) return;
    m_states.insert(id, state);
    Q_EMIT statesChanged();
}

void CheckedFileDownloads::refresh(const QStringList &ids) {
    for (const QString &id : ids) {
        if (QFileInfo(filePath(id)).isFile()) {
            setState(id, {Kind::downloaded});
        } else if (!m_states.contains(id) || m_states.value(id).kind == Kind::downloaded) {
            // Without a file, a running download or an error keeps its state, so a refresh wipes
            // neither progress nor message.
            setState(id, {Kind::notDownloaded});
        }
    }
}

void CheckedFileDownloads::download(const QString &id, const QUrl &url, std::optional<QString> sha256) {
    if (state(id).kind == Kind::downloading) return;
    setState(id, {Kind::downloading, 0});
    // Numbers start at 1 and only grow. If task 1 is cancelled and the id started again as task 2,
    // task 1 later finds 2 and stays silent; after a cancel alone it finds 0, which no task ever
    // has.
    const quint64 generation = ++m_nextGeneration;
    m_generations.insert(id, generation);
    const std::shared_ptr<bool> alive = m_alive;
    m_activeTasks.insert(id, async::spawnOnMain([this, alive, id, url, sha256, generation](std::stop_token stop) -> QCoro::Task<void> {
        if (!*alive) co_return;
        auto running = run(id, url, sha256, stop, generation);
        co_await std::move(running);
    }));
}

void CheckedFileDownloads::cancel(const QString &id) {
    if (const auto it = m_activeTasks.find(id); it != m_activeTasks.end()) {
        it->cancel();
        m_activeTasks.erase(it);
    }
    // With the number gone the old task cannot write a state, so it is written here. This holds
    // for an id without a task too, and remove() relies on it.
    m_generations.remove(id);
    setState(id, {Kind::notDownloaded});
}

void CheckedFileDownloads::remove(const QString &id) {
    cancel(id);
    QFile::remove(filePath(id));
}

QCoro::Task<void> CheckedFileDownloads::run(QString id, QUrl url, std::optional<QString> sha256, std::stop_token stop,
                                            quint64 generation) {
    const std::shared_ptr<bool> alive = m_alive;
    // Only the newest task of an id writes its state or leaves the task list.
    const auto current = [this, alive, id, generation] { return *alive && m_generations.value(id) == generation; };
    // A fresh name per run keeps a cancelled task and its successor for the same id from writing
    // to one file.
    const QString staging = QDir(stagingDirectory()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + m_suffix);
    const auto end = [&](const State &state) {
        // The files go first, whether or not the task is still current, because a replaced task
        // must clean up after itself too. After a successful install the staging file has already
        // moved, and removing it does nothing.
        QFile::remove(staging);
        QFile::remove(staging + QStringLiteral(".download"));
        if (!current()) return;
        setState(id, state);
        m_activeTasks.remove(id);
        m_generations.remove(id);
    };
    const auto failWith = [&](const QString &text) { end(State{Kind::error, 0, text}); };
    if (stop.stop_requested()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    if (!m_transport || !isBareName(id) || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        failWith(QStringLiteral("Invalid download URL."));
        co_return;
    }
    if (!platform::DataFolders::ensurePrivateFolder(stagingDirectory())) {
        failWith(QStringLiteral("The folder for downloads could not be made."));
        co_return;
    }
    const auto progress = [this, alive, current, id](double fraction) {
        async::postToMain([this, alive, current, id, fraction] {
            // The report runs later than it was sent, so the object, the task and the downloading
            // state are all checked again and a late fraction is dropped.
            if (*alive && current() && state(id).kind == Kind::downloading) setState(id, {Kind::downloading, fraction});
        });
    };
    std::exception_ptr error;
    try {
        auto transfer = local::ResumableDownload::run(*m_transport, url, staging + QStringLiteral(".download"), staging,
                                                      std::nullopt, progress, stop);
        co_await std::move(transfer);
    } catch (...) {
        // Kept for later, so that the checks for a gone object and a stop come first: a cancelled
        // transfer that throws ends as not downloaded, not as an error.
        error = std::current_exception();
    }
    // Leaves without end(), which would reach into the destroyed object. Staging files left behind
    // are cleared when the folder is next opened.
    if (!*alive) co_return;
    if (stop.stop_requested()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    if (error) {
        const auto failed = async::exceptionAs<local::DownloadError>(error);
        // A positive code is shown as the HTTP status, such as 404; other failures get a described
        // text.
        if (failed && failed->code() > 0)
            failWith(QStringLiteral("Download failed with HTTP %1.").arg(failed->code()));
        else
            failWith(local::describeDownloadFailure(error));
        co_return;
    }
    // An empty digest counts as none, so a caller that insists on a check must pass some text.
    if (sha256 && sha256->isEmpty()) sha256.reset();
    auto verifying = local::FileIntegrity::verify(staging, sha256, stop);
    const auto integrity = co_await std::move(verifying);
    if (!*alive) co_return;
    if (stop.stop_requested()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    // A value here is the fault that was found; an empty result means the file passed.
    if (integrity) {
        failWith(integrity->errorDescription());
        co_return;
    }
    // A replaced task must not install over its successor's file. end() then only removes the
    // staging files, since it makes the same test.
    if (!current()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    // Inside the folder, so installing is a rename on one file system.
    if (const auto failure = renameOver(staging, filePath(id))) {
        failWith(QStringLiteral("The downloaded file could not be moved into place: %1").arg(*failure));
        co_return;
    }
    end(State{Kind::downloaded});
}

}  // namespace pellix::imagetools
