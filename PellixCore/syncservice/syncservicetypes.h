#pragma once

#include "sync/synctypes.h"

#include <QSet>
#include <QString>

#include <optional>

namespace pellix::syncservice {

enum class SyncAvailability { signedOut, serverOff, available };
enum class SyncPhase { idle, syncing, quotaFull, keyChanged, waitingRetry, signedOutError, clockWrong };
// A one-off notice shown until dismissed.
enum class SyncNotice { wipedElsewhere, deletedMyData, turnedOff, bundleRolledBack };

// The error of a service result.
struct SyncError {
    enum class Kind { server, offline, serverOff, signedOut };
    Kind kind = Kind::offline;
    QString code;  // with server

    static SyncError server(QString c) { return {Kind::server, std::move(c)}; }
    static SyncError offline() { return {Kind::offline, {}}; }
    static SyncError serverOff() { return {Kind::serverOff, {}}; }
    static SyncError signedOut() { return {Kind::signedOut, {}}; }
    bool operator==(const SyncError &) const = default;
};

struct SyncUsage {
    qint64 usedBytes = 0;
    qint64 quotaBytes = 0;
    int recordCount = 0;
    bool operator==(const SyncUsage &) const = default;
};

struct RotationProgress {
    int remaining = 0;
    bool operator==(const RotationProgress &) const = default;
};

// What the sync screens show.
struct SyncUiState {
    SyncAvailability availability = SyncAvailability::signedOut;
    bool enabled = false;
    SyncPhase phase = SyncPhase::idle;
    QSet<sync::SyncCategory> categories;
    bool wifiOnly = false;
    std::optional<qint64> lastSyncMs;
    int pending = 0;
    int conflicts = 0;
    int notSynced = 0;
    std::optional<SyncUsage> usage;
    bool clockWarning = false;
    // A deletion stamped far ahead of this device's clock is held (the server's word alone).
    bool aheadWarning = false;
    int replaysIgnored = 0;
    std::optional<SyncNotice> notice;
    std::optional<RotationProgress> rotation;
    std::optional<QString> lastError;
    bool operator==(const SyncUiState &) const = default;
};

// Sync is switched off at the server: its flag says so, or a cycle was refused for it since the
// flag was last heard (the availability counts both, so the flag's return ends it).
inline bool serverSwitchedOff(const SyncUiState &state) { return state.availability == SyncAvailability::serverOff; }

}  // namespace pellix::syncservice
