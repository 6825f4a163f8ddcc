#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace pellix::worksync {

// One of this device's run records on the server, as last written.
struct WorkSyncRecordState {
    std::optional<QString> etag;
    QString hlc;
    QString keyId;
    QString hash;  // empty: the next publish writes
    std::int64_t updatedAt = 0;
    bool terminal = false;
    std::int64_t lastWriteMs = 0;
    bool operator==(const WorkSyncRecordState &) const = default;
};

// A decision that could not be sent yet.
struct WorkSyncPendingDecision {
    QString id;
    QString runId;
    std::int64_t stepN = 0;
    QString decision;
    QString digest;
    std::int64_t at = 0;
    bool operator==(const WorkSyncPendingDecision &) const = default;
};

// What the channel keeps in the account's key-value store under "work.sync.state.v1".
struct WorkSyncState {
    std::optional<QString> cursor;
    std::optional<QString> node;
    std::map<QString, WorkSyncRecordState> records;
    std::map<QString, QString> seen;
    std::vector<WorkSyncPendingDecision> pending;
    QStringList answered;
    bool operator==(const WorkSyncState &) const = default;

    QString toText() const;
    // Nothing when a required member is missing or of another type; unknown members are ignored.
    static std::optional<WorkSyncState> fromText(const QString &text);
};

// The clock's persisted "l:c".
namespace WorkSyncClockText {
QString format(std::int64_t l, std::int64_t c);
// An optional sign, then digits only, in range, neither part empty.
std::optional<std::pair<std::int64_t, std::int64_t>> parse(const QString &text);
}  // namespace WorkSyncClockText

}  // namespace pellix::worksync
