#pragma once

#include "backup/backupformat.h"
#include "backup/portablesettings.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <optional>

namespace pellix::backup {

enum class RestoreMode { merge, replace };

struct RestoreOptions {
    RestoreMode mode = RestoreMode::merge;
    bool restoreSettings = true;
    bool restoreAPIKeys = false;
    bool activate = false;
};

// The nine counters of one table in a restore or preview.
struct TableTally {
    qint64 incoming = 0;
    qint64 add = 0;
    qint64 update = 0;
    qint64 keepBoth = 0;
    qint64 unchanged = 0;
    qint64 localWins = 0;
    qint64 orphans = 0;
    qint64 invalid = 0;
    qint64 deleted = 0;  // the rows replace mode removed first ("delete")

    qint64 skipped() const { return unchanged + localWins; }
    friend bool operator==(const TableTally &, const TableTally &) = default;
};

using TableTallies = std::map<BackupTable, TableTally>;

// What a restore brings back that acts on its own, and the sentences about it.
struct ActivationCounts {
    qint64 mcpServers = 0;
    qint64 customProviders = 0;
    qint64 standingAgents = 0;
    qint64 chatProviderAddresses = 0;
    qint64 toolAgents = 0;
    qint64 toolChats = 0;
    qint64 embeddingSettings = 0;

    qint64 customProviderAddresses() const { return customProviders + chatProviderAddresses; }
    qint64 toolSwitches() const { return toolAgents + toolChats; }
    bool isEmpty() const {
        return mcpServers == 0 && customProviderAddresses() == 0 && standingAgents == 0 && toolSwitches() == 0 &&
               embeddingSettings == 0;
    }
    void add(const ActivationCounts &other);
    QString groupsDescription(const QLocale &locale = QLocale()) const;
    std::optional<QString> sentence(bool activate, const QLocale &locale = QLocale()) const;
    std::optional<QString> restoredOffSentence(const QLocale &locale = QLocale()) const;

    friend bool operator==(const ActivationCounts &, const ActivationCounts &) = default;
};

// A base address that names no reachable host: a switched-off provider entry.
inline const QString switchedOffAddress = QStringLiteral("pellix-disabled://provider.invalid/");

// What the index pass learns of a document.
struct RestoreIndex {
    std::set<BackupTable> presentTables;
    std::map<BackupTable, QSet<QString>> ids;
    std::map<BackupTable, qint64> counts;
    std::map<QString, qint64> threadLastMessageMs;
    QStringList unrecognisedArrays;
    std::optional<int> schemaVersion;
    std::optional<int> minReaderSchema;
    std::optional<QString> platform;
    std::optional<QString> appVersion;
    std::optional<QDateTime> exportedAt;
    BackupPrefs prefs;
    BackupPrefs secrets;

    qint64 totalCount() const;
};

struct BackupInfo {
    int schemaVersion = 1;
    std::optional<QString> platform;
    std::optional<QString> appVersion;
    std::optional<QDateTime> exportedAt;
    bool encrypted = false;
    int envelopeVersion = 0;
    std::map<BackupTable, qint64> counts;
    qint64 settingsCount = 0;
    qint64 apiKeyCount = 0;
    qint64 ignoredKeyCount = 0;
    QStringList unrecognisedTables;
};

struct RestorePreview {
    BackupInfo info;
    RestoreMode mode = RestoreMode::merge;
    TableTallies tallies;
    qint64 settingsToApply = 0;
    qint64 reembedNeeded = 0;
    ActivationCounts activation;
    bool replaceDowngradedForSync = false;

    TableTally tally(BackupTable table) const;
    qint64 totalAdd() const;
    qint64 totalUpdate() const;
    qint64 totalKeepBoth() const;
    qint64 totalSkipped() const;
    qint64 totalDelete() const;
    qint64 totalOrphans() const;
    qint64 totalInvalid() const;
    bool activateByDefault() const { return false; }
    // English text built here, the counts in the locale's digit grouping.
    QString summary(const QLocale &locale = QLocale()) const;
};

struct RestoreResult {
    TableTallies tallies;
    qint64 settingsApplied = 0;
    qint64 apiKeysRestored = 0;
    qint64 reembedNeeded = 0;
    qint64 meetingsNotWritten = 0;
    ActivationCounts activation;
    bool activated = false;
    qint64 apiKeysIgnored = 0;
    bool replaceDowngradedForSync = false;
    // Kept off even with activation: custom providers that took one of this device's ids under
    // another address (the key stored for the id would go there).
    ActivationCounts keptOff;

    ActivationCounts turnedOff() const {
        if (!activated) return activation;
        return keptOff;
    }
};

}  // namespace pellix::backup
