#pragma once

#include "chat/memoryservices.h"
#include "store/modelliveness.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace pellix::chat {

constexpr qsizetype threadSummaryMinimumMessages = 5;

// The transcript a summariser sees: (role, content) per message in chronological order; the
// role is the agent's name (or "Assistant") for system, assistant and tool messages, else "User".
std::vector<std::pair<QString, QString>> summaryTranscript(const store::ChatThread &thread);

// Folds a finished conversation into long-term memory as one summary entry, at most once per
// thread; a failed attempt re-opens the thread on a later main-loop turn. Main thread only;
// never throws. `anchor` tells whether the thread had been saved, so a deleted one is left alone.
QCoro::Task<void> summarizeAndStoreThread(std::shared_ptr<store::ChatThread> thread, store::ThreadAnchor anchor,
                                          std::shared_ptr<LongTermMemory> memory,
                                          std::shared_ptr<FactExtracting> extraction,
                                          QPointer<store::ModelContext> context, std::stop_token stop);

}  // namespace pellix::chat
