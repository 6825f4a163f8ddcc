/*
 * Previews a backup against the open library or restores it, in merge or replace mode. Both
 * coroutines settle the mode with the sync guard and do the work on the pool, where apply reads
 * the document for both; the preview is a dry run that saves nothing. A restore keeps its database
 * changes in one held transaction, verifies the counts and commits, and only then installs meeting
 * files, settings and keys. RestoreRun carries the tallies and findings between the steps, and
 * errors travel as exceptions until guarded turns them into results.
 */
#include "backup/restoredriver.h"

#include "async/poolwork.h"
#include "backup/restorerun.h"
#include "backup/tableops.h"
#include "backup/toplevelscanner.h"
#include "meetings/meetingstore.h"
#include "platform/paths.h"
#include "store/customprovider.h"
#include "store/persona.h"
#include "store/heldwrite.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "text/textutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

namespace pellix::backup {

// Replace becomes merge while sync is on, and the flag lets the result report the change. An unset
// callback counts as sync off.
BackupSyncGuard::Mode BackupSyncGuard::effectiveMode(RestoreMode requested) const {
    if (requested == RestoreMode::replace && syncIsOn && syncIsOn()) return {RestoreMode::merge, true};
    return {requested, false};
}

// Without a callback this finishes at once, so callers need not check for one.
QCoro::Task<void> BackupSyncGuard::pauseSync() const {
    if (!pause) co_return;
    auto paused = pause();
    co_await std::move(paused);
}

QCoro::Task<void> BackupSyncGuard::resumeSync() const {
    if (!resume) co_return;
    auto resumed = resume();
    co_await std::move(resumed);
}

namespace BackupRestore {

namespace {

// Messages go before threads, knowledgeChunks before knowledgeBases and autonomousSteps before
// autonomousRuns, so no step leaves rows behind whose parent table has just been emptied. Keep
// that order when adding a table.
constexpr std::array<BackupTable, 15> deleteOrder = {
    BackupTable::messages,       BackupTable::knowledgeChunks, BackupTable::autonomousSteps, BackupTable::meetings,
    BackupTable::images,         BackupTable::autonomousRuns,  BackupTable::standingAgents,  BackupTable::prompts,
    BackupTable::personas,       BackupTable::knowledgeBases,  BackupTable::memories,        BackupTable::mcpServers,
    BackupTable::customProviders, BackupTable::agents,         BackupTable::threads};

// Used both to name a new staging folder and to find old ones, so the two always agree.
const QString stagePrefix = QStringLiteral(".restore-stage-");

// Ends the run by exception. Inside the held transaction this passes through the rollback, so a
// stop leaves the database as it was.
void checkStop(const std::stop_token &stop) {
    if (stop.stop_requested()) throw BackupError::cancelled();
}

// A store failure inside the run ends it as a BackupError with the store's sentence.
struct StoreFailure {
    store::StoreError error;
};

// Unwraps a store result or throws, which keeps the steps free of error passing. Call it only
// under guarded: StoreFailure is not a std::exception, and no other handler turns it into a
// result.
template <class T>
T take(std::expected<T, store::StoreError> value) {
    if (!value) throw StoreFailure{value.error()};
    return std::move(*value);
}
void take(std::expected<void, store::StoreError> value) {
    if (!value) throw StoreFailure{value.error()};
}

// What a replace's deletion of the table would remove: every row but the built-in personas.
qint64 deletable(BackupTable table, const TableOps &ops, store::ModelContext &ctx) {
    // The preview shows this number where the real run shows what deleteAll returned, so both must
    // leave out the same rows.
    qint64 n = take(ops.count(ctx));
    if (table == BackupTable::personas)
        for (const auto &p : take(ctx.fetch(store::FetchDescriptor<store::Persona>())))
            if (p->isBuiltIn()) --n;
    return n;
}

// The deletions of replace mode and the two passes over the document.
void apply(BackupArchive &archive, RestoreRun &run, const RestoreRequest &request) {
    const RestoreIndex &index = run.index;
    // At least 1, so progress for an empty document never has a total of zero.
    const qint64 total = std::max<qint64>(1, index.totalCount());
    qint64 processed = 0;
    auto saveStep = [&] {
        // A dry run must not reach the save; this return is what keeps the preview from writing.
        if (run.dryRun) return;
        take(run.ctx.save());
        // The saved objects are let go; threads are looked up again by the next page.
        run.threads.clear();
    };
    if (run.replace) {
        for (const auto table : deleteOrder) {
            // Replace clears only tables the document contains. A backup without memories leaves
            // the present memories alone.
            if (!index.presentTables.contains(table)) continue;
            checkStop(request.stop);
            TableTally tally = run.tally(table);
            if (table == BackupTable::meetings) {
                if (!run.meetingStore) continue;
                // Meetings are only counted here; restoreNow removes them after the commit. With
                // a, b and c stored and b and d in the document, the count is 2.
                const auto kept = index.ids.find(BackupTable::meetings);
                qint64 n = 0;
                for (const auto &id : run.meetingStore->storedIds())
                    if (kept == index.ids.end() || !kept->second.contains(id)) ++n;
                tally.deleted = n;
            } else {
                const auto ops = TableOps::make(table, run.meetingStore);
                tally.deleted = run.dryRun ? deletable(table, ops, run.ctx) : take(ops.deleteAll(run.ctx));
            }
            run.tallies[table] = tally;
            saveStep();
        }
    }
    // Reads the document twice, each time from a fresh source, so rows of childTables are handed
    // over after those of firstPassTables, whatever order the arrays have in the file.
    for (const bool children : {false, true}) {
        QSet<QString> keys;
        auto group = [&](auto tables) {
            for (const auto table : tables) {
                if (!index.presentTables.contains(table)) continue;
                if (table == BackupTable::meetings && !run.meetingStore) continue;
                keys.insert(rawValue(table));
            }
        };
        if (children) group(RestoreRun::childTables);
        else group(RestoreRun::firstPassTables);
        // Spares a full read of the document when this pass has no table to restore.
        if (keys.isEmpty()) continue;
        TopLevelJSONScanner scanner(
            archive.makeSource(), BackupFormat::maxRecordBytes, false,
            [](const QString &key) { return BackupFormat::maxElementBytes(key); },
            [keys](const QString &key) { return keys.contains(key); });
        std::optional<BackupTable> current;
        std::vector<text::Json> page;
        // Hands one page to its table, saves it and only then reports progress. An empty page does
        // nothing, so it may be called at any boundary. Rows that could not be read never enter a
        // page and are not part of processed.
        auto flush = [&] {
            if (!current || page.empty()) return;
            const auto ops = TableOps::make(*current, run.meetingStore);
            take(ops.restore(page, run));
            saveStep();
            processed += qint64(page.size());
            page.clear();
            if (request.progress)
                request.progress(BackupProgress{title(*current), int(std::min(processed, total)), int(total)});
            if (request.afterPage) request.afterPage(*current, processed);
        };
        for (;;) {
            checkStop(request.stop);
            auto event = scanner.next();
            if (!event) break;
            using Kind = TopLevelJSONScanner::Event::Kind;
            if (event->kind == Kind::arrayStart) {
                flush();
                // Without a current table the elements that follow are skipped.
                current = keys.contains(event->key) ? backupTableFromRawValue(event->key) : std::nullopt;
                page.clear();
            } else if (event->kind == Kind::element) {
                if (!current) continue;
                text::JsonReadLimits limits;
                limits.maxBytes = std::size_t(BackupFormat::maxElementBytes(event->key));
                auto row = text::readJson(std::string_view(event->raw.constData(), std::size_t(event->raw.size())), nullptr, limits);
                // A row that is unreadable or no object does not end the restore. It still counts
                // as incoming, because verify compares that number with the index.
                if (!row || !row->is_object()) {
                    TableTally tally = run.tally(*current);
                    ++tally.incoming;
                    ++tally.invalid;
                    run.tallies[*current] = tally;
                    continue;
                }
                page.push_back(std::move(*row));
                // Bounds how many rows are held in memory at once; images have a batch size of
                // their own.
                const int size = *current == BackupTable::images ? BackupFormat::imageRestoreBatch
                                                                  : TableOps::make(*current, {}).pageSize;
                if (qint64(page.size()) >= size) flush();
            } else if (event->kind == Kind::arrayEnd) {
                // Writes the last, partly filled page. With a page size of 100, 250 rows would go
                // as 100, 100 and 50.
                flush();
                current.reset();
            }
        }
        flush();
    }
}

// Drops unknown keys before counting, so previews and results report only preferences that can be
// stored.
BackupPrefs portablePrefs(const RestoreIndex &index) {
    BackupPrefs prefs;
    const auto &keys = PortableSettings::keys();
    for (auto it = index.prefs.cbegin(); it != index.prefs.cend(); ++it)
        if (keys.contains(it.key())) prefs.insert(it.key(), it.value());
    return prefs;
}

// Throws when there is no container or it cannot give a context, so it belongs inside guarded.
std::unique_ptr<store::ModelContext> makeContext(const RestoreRequest &request) {
    if (!request.container) throw BackupError::writeFailed(QStringLiteral("the library is not open"));
    auto made = request.container->makeContext();
    if (!made) throw BackupError::writeFailed(made.error().message());
    return std::move(*made);
}

// The border between exceptions and results. A stop or BackupError passes unchanged, a store
// failure becomes a write error, and any other std::exception is reported as a malformed document.
template <class F>
auto guarded(F body) -> std::expected<decltype(body()), BackupError> {
    try {
        return body();
    } catch (const BackupError &error) {
        return std::unexpected(error);
    } catch (const StoreFailure &failure) {
        return std::unexpected(BackupError::writeFailed(failure.error.message()));
    } catch (const std::exception &e) {
        return std::unexpected(BackupError::malformed(QString::fromUtf8(e.what())));
    }
}

// Rows of the present tables now, inside the held transaction.
std::map<BackupTable, qint64> tableCounts(const RestoreIndex &index, store::ModelContext &ctx) {
    std::map<BackupTable, qint64> counts;
    for (const auto table : index.presentTables)
        if (table != BackupTable::meetings) counts[table] = take(TableOps::make(table).count(ctx));
    return counts;
}

// Must run after the last save and before the commit, so that a mismatch can still be rolled back.
void verify(const RestoreRun &run, const std::map<BackupTable, qint64> &before, bool meetingsRead) {
    take(store::HeldWrite::checkIntegrity(run.ctx));
    for (const auto table : run.index.presentTables) {
        // Without a meeting store apply skips the meetings, so their incoming count stays behind
        // the index and must not be compared.
        if (table == BackupTable::meetings && !meetingsRead) continue;
        const auto counted = run.index.counts.find(table);
        const qint64 expected = counted == run.index.counts.end() ? 0 : counted->second;
        if (run.tally(table).incoming != expected) throw BackupError::malformed(QStringLiteral("the file changed while it was read"));
    }
    for (const auto &[table, n] : before) {
        const TableTally t = run.tally(table);
        const qint64 now = take(TableOps::make(table).count(run.ctx));
        // With 10 rows before, 10 deleted, 7 added and 1 kept as both, 8 must remain. Any other
        // number means that the tallies and the table disagree, and the restore is undone.
        if (now != n - t.deleted + t.add + t.keepBoth)
            throw StoreFailure{{store::StoreError::Code::saveFailed,
                                QStringLiteral("%1 hold %2 rows where the restore counted %3")
                                    .arg(title(table))
                                    .arg(now)
                                    .arg(n - t.deleted + t.add + t.keepBoth)}};
    }
}

void removeFolder(const QString &path) { QDir(path).removeRecursively(); }

}  // namespace

std::expected<RestorePreview, BackupError> previewNow(BackupArchive &archive, const RestoreRequest &request) {
    return guarded([&] {
        const RestoreIndex &index = archive.index(request.stop);
        auto ctx = makeContext(request);
        const bool replace = request.options.mode == RestoreMode::replace;
        // The third argument makes this a dry run and the fifth leaves activation off, whatever
        // the request says.
        RestoreRun run(*ctx, replace, true, index, false, request.meetingStore);
        apply(archive, run, request);
        const BackupPrefs prefs = portablePrefs(index);
        // Replace keeps no present setting, so nothing is held against the restored ones.
        const BackupPrefs existing = replace || !request.settings ? BackupPrefs{} : request.settings->snapshot();
        RestorePreview preview;
        preview.info = archive.info(index);
        preview.mode = request.options.mode;
        preview.tallies = run.tallies;
        preview.settingsToApply = prefs.size();
        preview.reembedNeeded = run.reembed;
        preview.activation = run.activation;
        preview.activation.embeddingSettings = RestoredPrefs::actingCount(prefs, existing);
        preview.replaceDowngradedForSync = request.downgraded;
        return preview;
    });
}

std::expected<RestoreResult, BackupError> restoreNow(BackupArchive &archive, const RestoreRequest &request) {
    const bool replace = request.options.mode == RestoreMode::replace;
    // Declared outside the guarded body so that the folder can be removed after a failure as well
    // as a success.
    std::optional<QString> staging;
    auto result = guarded([&] {
        const RestoreIndex &index = archive.index(request.stop);
        // The held transaction's journal and the restored rows need about the document and
        // the store again on disk; running out midway would only roll back.
        const QString storePath = request.container ? request.container->path() : QString();
        if (!storePath.isEmpty() && !storePath.startsWith(QLatin1Char(':'))) {
            // A 200 MB document and a 300 MB store ask for 500 MB free.
            const qint64 needed = QFileInfo(archive.path()).size() + QFileInfo(storePath).size();
            const qint64 free = request.freeBytes ? request.freeBytes()
                                                  : QStorageInfo(QFileInfo(storePath).absolutePath()).bytesAvailable();
            // A negative figure means the free space is unknown, as QStorageInfo reports for an
            // invalid volume; the restore then goes ahead.
            if (free >= 0 && free < needed) throw BackupError::writeFailed(QStringLiteral("there is not enough free disk space"));
        }
        auto ctx = makeContext(request);
        RestoreRun run(*ctx, replace, false, index, request.options.activate, request.meetingStore);
        if (request.meetingStore) {
            // Staged beside the meetings, so installation is a rename on one file system, in a
            // private folder; what an earlier restore left behind goes first.
            const QDir dir(request.meetingStore->directory());
            // The Hidden filter is needed because the prefix begins with a dot, and such names are
            // hidden on Unix systems.
            for (const auto &stale : dir.entryList({stagePrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
                removeFolder(dir.filePath(stale));
            staging = dir.filePath(stagePrefix + text::makeUUIDString());
            platform::DataFolders::ensurePrivateFolder(*staging);
            run.meetingStaging = staging;
        }
        // From here to the commit the saves made page by page are provisional, and a rollback
        // undoes them all.
        take(store::HeldWrite::begin(*ctx));
        try {
            // Has to be counted before apply changes anything; verify builds its expected totals
            // on it.
            const auto before = tableCounts(index, *ctx);
            if (replace && index.presentTables.contains(BackupTable::customProviders)) {
                // The addresses are noted now because apply deletes these providers before it
                // reads the restored ones.
                auto providers = take(ctx->fetch(store::FetchDescriptor<store::CustomProvider>()));
                for (const auto &p : providers) run.localProviderAddresses[p->id()] = p->baseURL();
            }
            apply(archive, run, request);
            checkStop(request.stop);
            take(ctx->save());
            verify(run, before, bool(request.meetingStore));
            // The last point at which a stop takes effect. After the commit the remaining steps
            // run to their end.
            checkStop(request.stop);
            take(store::HeldWrite::commit(*ctx));
        } catch (...) {
            // Rolls back whatever was thrown, then passes it on for guarded to translate.
            store::HeldWrite::rollback(*ctx);
            throw;
        }
        // Files cannot be rolled back with the database, so they are installed only once the
        // commit has succeeded. One that fails is counted and does not fail the restore.
        if (request.meetingStore && staging) {
            for (const auto &id : run.stagedMeetingIDs) {
                const QString file = QDir(*staging).filePath(id + QLatin1Char('/') + meetings::MeetingStore::recordFile);
                if (!request.meetingStore->installStaged(file, id)) ++run.meetingsNotWritten;
            }
            // Old meetings go last, after the new ones are in place. The test uses the ids of the
            // document, not those installed, so a stored meeting whose replacement failed to
            // install is not removed.
            if (replace && index.presentTables.contains(BackupTable::meetings)) {
                const auto kept = index.ids.find(BackupTable::meetings);
                for (const auto &id : request.meetingStore->storedIds())
                    if (kept == index.ids.end() || !kept->second.contains(id)) request.meetingStore->remove(id);
            }
        }
        RestoreResult out;
        out.tallies = run.tallies;
        out.reembedNeeded = run.reembed;
        out.meetingsNotWritten = run.meetingsNotWritten;
        out.activation = run.activation;
        out.activated = request.options.activate;
        out.keptOff.customProviders = run.movedProviders;
        out.replaceDowngradedForSync = request.downgraded;
        // Keys in an unencrypted backup are never restored; the result only says how many there
        // were.
        out.apiKeysIgnored = archive.isEncrypted() ? 0 : index.secrets.size();
        if (request.options.restoreSettings && request.settings) {
            const BackupPrefs prefs = portablePrefs(index);
            // Taken before the settings are applied; afterwards the restored keys would look like
            // existing ones and actingCount would miss them.
            const BackupPrefs existing = replace ? BackupPrefs{} : request.settings->snapshot();
            out.activation.embeddingSettings = RestoredPrefs::actingCount(prefs, existing);
            const BackupPrefs applied = RestoredPrefs::applicable(prefs, request.options.activate);
            request.settings->apply(applied, replace);
            out.settingsApplied = applied.size();
        }
        if (request.options.restoreAPIKeys && archive.isEncrypted() && request.secrets) {
            // Keys are accepted for these five names and for custom providers listed in the
            // document itself. A provider that exists only on this device gets none.
            QSet<QString> allowed{QStringLiteral("openai"), QStringLiteral("anthropic"), QStringLiteral("gemini"),
                                  QStringLiteral("openrouter"), QStringLiteral("ollama")};
            if (const auto it = index.ids.find(BackupTable::customProviders); it != index.ids.end()) allowed.unite(it->second);
            static const QRegularExpression keyForm(QStringLiteral("^[\\p{L}\\p{N}._-]+$"));
            for (auto it = index.secrets.cbegin(); it != index.secrets.cend(); ++it) {
                // The name must be 1 to 100 characters long, fit the pattern, be allowed and not
                // begin with "mcp"; an empty value is skipped as well.
                const QString &key = it.key();
                if (key.isEmpty() || it.value().isEmpty() || key.size() > 100 || key.startsWith(QLatin1String("mcp")) ||
                    !keyForm.match(key).hasMatch() || !allowed.contains(key))
                    continue;
                if (key == QLatin1String("ollama") && !request.options.activate) continue;
                if (!replace) {
                    // A merge keeps a key already stored. An empty stored value counts as absent
                    // and is filled.
                    const auto present = request.secrets->read(key);
                    if (present && !present->isEmpty()) continue;
                }
                // Only writes that succeed are counted.
                if (request.secrets->write(key, it.value())) ++out.apiKeysRestored;
            }
        }
        return out;
    });
    // Runs for every result, error or not. Installed meetings have already been moved out, so only
    // leftovers go.
    if (staging) removeFolder(*staging);
    return result;
}

QCoro::Task<std::expected<RestorePreview, BackupError>> preview(std::shared_ptr<BackupArchive> archive, BackupSyncGuard guard,
                                                                RestoreMode mode, RestoreRequest request) {
    // The mode argument decides here, not the one in the request, which is overwritten so that the
    // preview shows what a restore would really do. Sync is not paused, since nothing is written.
    const auto settled = guard.effectiveMode(mode);
    request.options.mode = settled.mode;
    request.downgraded = settled.downgraded;
    using Result = std::expected<RestorePreview, BackupError>;
    auto running = async::onPool<Result>([archive, request] { return previewNow(*archive, request); });
    co_return co_await std::move(running);
}

QCoro::Task<std::expected<RestoreResult, BackupError>> restore(std::shared_ptr<BackupArchive> archive, BackupSyncGuard guard,
                                                               store::OwnedWork *ownedWork, RestoreRequest request) {
    // The order matters: settle the mode, pause sync, quiet the background work, restore, resume
    // sync.
    const auto settled = guard.effectiveMode(request.options.mode);
    request.options.mode = settled.mode;
    request.downgraded = settled.downgraded;
    auto paused = guard.pauseSync();
    co_await std::move(paused);
    // Background work that writes the store would wait on the restore's lock and fail.
    if (ownedWork) {
        auto quiesced = ownedWork->quiesceEverything();
        co_await std::move(quiesced);
    }
    using Result = std::expected<RestoreResult, BackupError>;
    // The lambda holds its own copies of the archive pointer and the request, so both outlive the
    // work on the pool.
    auto running = async::onPool<Result>([archive, request] { return restoreNow(*archive, request); });
    Result result = co_await std::move(running);
    // Reached after a failed restore too, because restoreNow returns its errors as values instead
    // of throwing them; otherwise sync would stay paused.
    auto resumed = guard.resumeSync();
    co_await std::move(resumed);
    co_return result;
}

}  // namespace BackupRestore

}  // namespace pellix::backup
