#pragma once

#include <QString>

#include <optional>

namespace pellix::syncengine {

// Why a cycle cannot go on until something outside the engine changes.
enum class SyncBlock { keyChanged, quotaFull, serverOff, clockWrong, signedOut, wiped };

QString rawValue(SyncBlock block);
std::optional<SyncBlock> syncBlockFromRaw(const QString &raw);  // exact raw values only

// How a cycle ended.
struct SyncOutcome {
    enum class Kind { blocked, retryLater, done };
    Kind kind = Kind::done;
    SyncBlock block = SyncBlock::keyChanged;  // when blocked
    qint64 afterMs = 0;                       // when retryLater

    static SyncOutcome blocked(SyncBlock b) { return {Kind::blocked, b, 0}; }
    static SyncOutcome retryLater(qint64 ms) { return {Kind::retryLater, SyncBlock::keyChanged, ms}; }
    static SyncOutcome done() { return {}; }

    bool operator==(const SyncOutcome &o) const {
        if (kind != o.kind) return false;
        if (kind == Kind::blocked) return block == o.block;
        if (kind == Kind::retryLater) return afterMs == o.afterMs;
        return true;
    }
};

struct SyncCycleResult {
    SyncOutcome outcome;
    int pulled = 0;
    int pushed = 0;
    int conflicts = 0;
    int replaysIgnored = 0;
    int unverified = 0;
    bool skewDetected = false;  // a sealed stamp beyond the clock's bound: a device's clock
    // A deletion without a seal stamped beyond the clock's bound is held here.
    bool stampedAhead = false;
    // The server served a key bundle older than the ring's current key; it was refused.
    bool bundleRolledBack = false;
    // Changes still waiting after a write was refused in every round: the cycle ends retryLater.
    int unsent = 0;
    bool operator==(const SyncCycleResult &) const = default;
};

// The user-facing texts the engine writes into the store.
struct SyncTexts {
    QString conflictCopySuffix;
};

// Why an engine step stopped: the state store or the gateway did not give an answer or did not
// keep a change. Nothing is decided on a missing answer; the cycle ends and tries again later.
struct SyncEngineError {
    QString message;
    bool cancelled = false;  // the caller's stop was requested
    static SyncEngineError cancellation() { return {QStringLiteral("cancelled"), true}; }
    bool operator==(const SyncEngineError &) const = default;
};

}  // namespace pellix::syncengine
