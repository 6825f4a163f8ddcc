#pragma once

#include "backup/restorerecords.h"
#include "backup/rowentities.h"
#include "store/storeerrors.h"
#include "text/json.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {
class ModelContext;
}
namespace pellix::meetings {
class MeetingStore;
}

namespace pellix::backup {

// The state of one restore or preview: its own context, its settings and every count. Used on
// one thread at a time.
class RestoreRun {
public:
    RestoreRun(store::ModelContext &ctx, bool replace, bool dryRun, const RestoreIndex &index, bool activate,
               std::shared_ptr<const meetings::MeetingStore> meetingStore = {})
        : ctx(ctx), replace(replace), dryRun(dryRun), index(index), activate(activate), meetingStore(std::move(meetingStore)) {}

    store::ModelContext &ctx;
    const bool replace;
    const bool dryRun;
    const RestoreIndex &index;
    const bool activate;
    ActivationCounts activation;
    TableTallies tallies;
    QHash<QString, std::shared_ptr<store::ChatThread>> threads;
    std::map<BackupTable, QSet<QString>> seen;
    qint64 reembed = 0;
    std::shared_ptr<const meetings::MeetingStore> meetingStore;
    std::optional<QString> meetingStaging;
    QStringList stagedMeetingIDs;
    qint64 meetingsNotWritten = 0;
    // Threads this run added: their messages arrive in order and are appended.
    QSet<QString> newThreads;
    // This device's custom providers before a replace removed them (id to address), and how
    // many restored ones were kept off because they took such an id under another address.
    std::map<QString, QString> localProviderAddresses;
    qint64 movedProviders = 0;

    static constexpr std::array<BackupTable, 3> childTables = {BackupTable::messages, BackupTable::knowledgeChunks,
                                                               BackupTable::autonomousSteps};
    static constexpr std::array<BackupTable, 12> firstPassTables = {
        BackupTable::threads,        BackupTable::agents,         BackupTable::customProviders, BackupTable::mcpServers,
        BackupTable::memories,       BackupTable::knowledgeBases, BackupTable::personas,        BackupTable::prompts,
        BackupTable::standingAgents, BackupTable::autonomousRuns, BackupTable::images,          BackupTable::meetings};

    TableTally tally(BackupTable table) const;
    bool lacksThread(const QString &id) const { return !threads.contains(id); }
    // The backup's ids of the parent table, else (merge only) the store; a failed fetch is false.
    bool parentExists(BackupTable child, const QString &parentId);

    static bool rowsEqual(const text::Json &a, const text::Json &b, const QStringList &ignoring = {});
    // Eight lowercase hex digits of SHA-256 over the row's canonical bytes: part of stored ids,
    // so the writer is fixed (compact, sorted keys, "/" unescaped).
    static QString rowDigest(const text::Json &row);
    static text::Json canonicalJSONFields(const text::Json &row);
    static std::string canonicalBytes(const text::Json &row);
};

// One page of rows of an entity table through the restore loop. Fails only with a fetch's error.
std::expected<void, store::StoreError> restoreBatch(BackupTable table, const std::vector<text::Json> &rows, RestoreRun &run);

// One page of meeting rows: counted, and unless a dry run staged in the run's staging folder
// (installed only after the save). An id the meeting store would not take is invalid. Throws
// BackupError writeFailed when a meeting cannot be staged.
void restoreMeetingPage(const std::vector<text::Json> &rows, RestoreRun &run);

// The tool switch-off of restored agents and chats (counts whether or not they switch off).
ActivationCounts prepareForRestore(store::AgentProfile &agent, bool activate);
ActivationCounts prepareForRestore(store::ChatThread &thread, bool activate);

struct SwitchedOffConfig {
    std::optional<QString> text;
    qint64 switchedOff = 0;
    bool namedServers = false;
    bool rewritten = false;
};
SwitchedOffConfig switchedOffDiscussionConfig(const std::optional<QString> &config);
// Gives a chat a restore has just updated its own tool settings back.
void restoreToolSettings(store::ChatThread &thread, std::optional<bool> useTools, const std::optional<QStringList> &servers,
                         const std::optional<QString> &discussionConfigJSON);

enum class ThreadDecision { update, localWins };
// Whether a stored thread takes the backup's row: only when the backup's activity is newer.
ThreadDecision restoreDecision(store::ChatThread &local, const store::ChatThread &incoming, const text::Json &row,
                               RestoreRun &run);

// A thread built from a row as the loop builds it; null for a row without a usable id.
std::shared_ptr<store::ChatThread> threadFromBackupRow(const text::Json &row);

}  // namespace pellix::backup
