#pragma once

#include "chat/memorysearching.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::chat {

// The arguments of one de-duplicating memory store.
struct MemoryStoreRequest {
    QString text;
    std::optional<QString> threadId;
    std::optional<QString> agentName;
    QStringList tags;
    QString category;
    double importance = 0;
    bool isPinned = false;
    bool isUserCreated = false;
    std::optional<QString> summary;
    // The clear epoch the caller read; the store drops the entry when it has moved since.
    // None: no guard.
    std::optional<qint64> unlessClearedSince;
    bool operator==(const MemoryStoreRequest &) const = default;
};

// Long-term (vector) memory as the chat sees it. Main thread only.
class LongTermMemory : public MemorySearching {
public:
    // The "memoryAutoStore" setting.
    virtual bool autoStoreEnabled() const = 0;
    // Changes whenever every memory is cleared; read under the service's lock.
    virtual qint64 clearEpoch() const = 0;
    // A number from 0 to 1.
    virtual double computeImportance(const QString &text, const QStringList &tags, const QString &category,
                                     bool isUserCreated) const = 0;
    // Throws on failure (an embedding provider that is not allowed ...); stores nothing when the
    // epoch moved, nothing for a near-duplicate, merges into a similar entry.
    virtual QCoro::Task<void> storeWithDedup(MemoryStoreRequest request, QPointer<store::ModelContext> context,
                                             std::stop_token stop) = 0;
};

struct ExtractedFact {
    QString text;
    QString category;
    bool operator==(const ExtractedFact &) const = default;
};

// Fact extraction and thread summaries as the chat sees them. Main thread only.
class FactExtracting {
public:
    virtual ~FactExtracting() = default;
    // The "memorySmartExtraction" setting.
    virtual bool smartExtractionEnabled() const = 0;
    // Never throws: a failed request or nothing worth keeping gives an empty list.
    virtual QCoro::Task<std::vector<ExtractedFact>> extractFacts(QString userMessage, QString assistantResponse,
                                                                 std::optional<QString> provider,
                                                                 std::stop_token stop) = 0;
    // (role, content) pairs in order; nothing when no model could write a summary.
    virtual QCoro::Task<std::optional<QString>> summarizeThread(std::vector<std::pair<QString, QString>> messages,
                                                                QString threadTitle, std::optional<QString> provider,
                                                                std::stop_token stop) = 0;
};

}  // namespace pellix::chat
