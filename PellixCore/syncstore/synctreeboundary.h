#pragma once

#include "syncstore/syncgateway.h"
#include "syncstore/synclocalrow.h"
#include "syncstore/syncrecordstate.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>

#include <optional>

namespace pellix::syncstore {

class SyncStateStoring;

// Between the branch fields stored on messages and the tree fields of message records.
namespace SyncTreeBoundary {

struct ChatContext {
    bool branched = false;
    QHash<QString, SyncAppleBranches::Link> links;
    bool operator==(const ChatContext &) const = default;
    static const ChatContext &empty();
};

struct Received {
    SyncRow unknown;
    std::optional<SyncRow> pointers;
    bool pointerless = false;
    std::optional<SyncLocalTreeFields> appleFields;
    bool operator==(const Received &) const = default;
};

ChatContext chatContext(const std::vector<SyncAppleBranches::Row> &rows);
// The tree fields to set on an outgoing message row; empty for none.
SyncRow outgoingPointers(const SyncLocalRow &row, const std::optional<SyncRecordState> &state, bool branched,
                         const QHash<QString, SyncAppleBranches::Link> *links);
// The tree fields to keep after a write; nothing when the row had none.
std::optional<SyncRow> localPointers(const SyncRow &row, const std::optional<QString> &roleRaw);
bool hasPointers(const SyncRow &row);
Received received(const SyncRow &row, sync::SyncType type);

// Rebuilds one thread's stored branch fields from the tree fields received for it; answers
// how many messages were written.
QCoro::Task<int> retree(QString thread, QSet<QString> newIds, SyncStateStoring &store, SyncGateway &gateway);

}  // namespace SyncTreeBoundary

}  // namespace pellix::syncstore
