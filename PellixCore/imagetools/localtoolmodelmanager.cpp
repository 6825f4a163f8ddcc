#include "imagetools/localtoolmodelmanager.h"

#include "imagetools/loadedtoolmodelcache.h"

#include "async/exceptions.h"
#include "local/fileintegrity.h"
#include "local/resumabledownload.h"
#include "platform/backupexclusion.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pellix::imagetools {

using Kind = LocalToolModelDownloadState::Kind;

namespace {

// Replaces `to` by `from` in one step: a reader sees the old file or the new one.
std::optional<QString> renameOver(const QString &from, const QString &to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool isBareName(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") && name != QLatin1String("..");
}

}  // namespace

LocalToolModelManager::LocalToolModelManager(Options options, QObject *parent)
    : QObject(parent), m_directory(std::move(options.modelsDirectory)), m_legacyDirectory(std::move(options.legacyDirectory)),
      m_transport(std::move(options.transport)), m_hubBaseURL(std::move(options.hubBaseURL)), m_cache(std::move(options.cache)) {
    if (m_directory.isEmpty())
        m_directory = QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("LocalToolModels"));
    if (m_legacyDirectory.isEmpty()) {
        const QString root = qEnvironmentVariable(platform::DataFolders::overrideVariable);
        const QString documents = root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                                 : QDir(root).filePath(QStringLiteral("documents"));
        m_legacyDirectory = QDir(documents).filePath(QStringLiteral("LocalToolModels"));
    }
    // What an interrupted download left behind is of no use: nothing is resumed.
    QDir(stagingDirectory()).removeRecursively();
    migrateLegacyFolder();
    refreshDownloadStates();
}

LocalToolModelManager::~LocalToolModelManager() {
    *m_alive = false;
    for (const auto &task : std::as_const(m_activeTasks)) task.cancel();
}

QString LocalToolModelManager::modelsDirectory() const {
    if (!QFileInfo::exists(m_directory) && platform::DataFolders::ensurePrivateFolder(m_directory))
        platform::BackupExclusion::mark(m_directory);
    return m_directory;
}

QString LocalToolModelManager::stagingDirectory() const {
    return QDir(m_directory).filePath(QLatin1String(stagingFolderName));
}

QString LocalToolModelManager::modelFilePath(const ToolModelVariant &variant) const {
    return QDir(modelsDirectory()).filePath(variant.id + QStringLiteral(".safetensors"));
}

bool LocalToolModelManager::isDownloaded(const ToolModelVariant &variant) const {
    return state(variant.id).kind == Kind::downloaded;
}

void LocalToolModelManager::setState(const QString &variantId, const State &state) {
    if (const auto it = m_states.constFind(variantId); it != m_states.constEnd() && *it == state) return;
    m_states.insert(variantId, state);
    Q_EMIT downloadStatesChanged();
}

void LocalToolModelManager::migrateLegacyFolder() {
    QDir legacy(m_legacyDirectory);
    if (!legacy.exists()) return;
    const QDir models(modelsDirectory());
    bool everyItemSafe = true;
    for (const QString &name : legacy.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (models.exists(name)) continue;  // the copy here wins; the legacy one goes with the folder
        if (renameOver(legacy.filePath(name), models.filePath(name))) everyItemSafe = false;
    }
    // A weight file that could not be moved stays where it was rather than being deleted.
    if (everyItemSafe) legacy.removeRecursively();
}

void LocalToolModelManager::refreshDownloadStates() {
    for (const ToolModelVariant &v : ToolModelCatalog::all()) {
        if (QFileInfo(modelFilePath(v)).isFile()) {
            setState(v.id, {Kind::downloaded});
        } else if (!m_states.contains(v.id) || m_states.value(v.id).kind == Kind::downloaded) {
            setState(v.id, {Kind::notDownloaded});
        }
    }
}

void LocalToolModelManager::downloadModel(const ToolModelVariant &variant) {
    if (state(variant.id).kind == Kind::downloading) return;
    setState(variant.id, {Kind::downloading, 0});
    const quint64 generation = ++m_nextGeneration;
    m_generations.insert(variant.id, generation);
    const std::shared_ptr<bool> alive = m_alive;
    m_activeTasks.insert(variant.id, async::spawnOnMain([this, alive, variant, generation](std::stop_token stop) -> QCoro::Task<void> {
        if (!*alive) co_return;
        auto running = runDownload(variant, stop, generation);
        co_await std::move(running);
    }));
}

void LocalToolModelManager::cancelDownload(const ToolModelVariant &variant) {
    if (const auto it = m_activeTasks.find(variant.id); it != m_activeTasks.end()) {
        it->cancel();
        m_activeTasks.erase(it);
    }
    m_generations.remove(variant.id);
    setState(variant.id, {Kind::notDownloaded});
}

void LocalToolModelManager::deleteModel(const ToolModelVariant &variant) {
    // A download still running would put the file back after it was deleted.
    cancelDownload(variant);
    QFile::remove(modelFilePath(variant));
    if (m_cache) {
        async::spawnOnMain([cache = m_cache, id = variant.id](std::stop_token) -> QCoro::Task<void> {
            auto evicting = cache->evict(id);
            co_await std::move(evicting);
        });
    }
}

QCoro::Task<void> LocalToolModelManager::runDownload(ToolModelVariant variant, std::stop_token stop, quint64 generation) {
    const std::shared_ptr<bool> alive = m_alive;
    const QString id = variant.id;
    // Only the newest task of an id writes its state or leaves the task list.
    const auto current = [this, alive, id, generation] { return *alive && m_generations.value(id) == generation; };
    const QString staging = QDir(stagingDirectory()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                              QStringLiteral(".safetensors"));
    const auto end = [&](const State &state) {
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
    QString base = m_hubBaseURL;
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    const QUrl url(base + variant.huggingFaceRepo + QStringLiteral("/resolve/main/") + variant.fileName, QUrl::StrictMode);
    if (!m_transport || !isBareName(id) || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        failWith(QStringLiteral("Invalid download URL."));
        co_return;
    }
    if (!platform::DataFolders::ensurePrivateFolder(stagingDirectory())) {
        failWith(QStringLiteral("The folder for downloading tool models could not be made."));
        co_return;
    }
    const auto progress = [this, alive, current, id](double fraction) {
        async::postToMain([this, alive, current, id, fraction] {
            if (*alive && current() && state(id).kind == Kind::downloading) setState(id, {Kind::downloading, fraction});
        });
    };
    std::exception_ptr error;
    try {
        auto transfer = local::ResumableDownload::run(*m_transport, url, staging + QStringLiteral(".download"), staging,
                                                      std::nullopt, progress, stop);
        co_await std::move(transfer);
    } catch (...) {
        error = std::current_exception();
    }
    if (!*alive) co_return;
    if (stop.stop_requested()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    if (error) {
        const auto failed = async::exceptionAs<local::DownloadError>(error);
        if (failed && failed->code() > 0)
            failWith(QStringLiteral("Download failed with HTTP %1.").arg(failed->code()));
        else
            failWith(local::describeDownloadFailure(error));
        co_return;
    }
    std::optional<QString> expected = variant.sha256;
    if (expected && expected->isEmpty()) expected.reset();
    auto verifying = local::FileIntegrity::verify(staging, expected, stop);
    const auto integrity = co_await std::move(verifying);
    if (!*alive) co_return;
    if (stop.stop_requested()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    if (integrity) {
        failWith(integrity->errorDescription());
        co_return;
    }
    if (!current()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    // Inside the models folder, so installing is a rename on one file system.
    if (const auto failure = renameOver(staging, modelFilePath(variant))) {
        failWith(QStringLiteral("The downloaded model could not be moved into place: %1").arg(*failure));
        co_return;
    }
    end(State{Kind::downloaded});
}

}  // namespace pellix::imagetools
