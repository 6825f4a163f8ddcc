#pragma once

#include "chat/memoryservices.h"
#include "store/modelliveness.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::store {
class ChatThread;
class ModelContext;
}  // namespace pellix::store

namespace pellix::discussion {

class ConsensusTracker;

inline constexpr std::chrono::milliseconds factExtractionLimit{8000};

// The facts of one agent reply, or none when extraction fails or outlasts the limit (it is then
// stopped and awaited).
QCoro::Task<std::vector<chat::ExtractedFact>> extractFactsWithTimeout(std::shared_ptr<chat::FactExtracting> extraction,
                                                                      QString userMessage, QString assistantResponse,
                                                                      std::optional<QString> provider,
                                                                      std::chrono::milliseconds limit = factExtractionLimit,
                                                                      std::stop_token stop = {});

// Analyses one agent turn and stores the tracked claims with the thread, unless the work was
// stopped meanwhile (the stop also reaches the model call) or the thread is gone.
QCoro::Task<void> recordConsensusTurn(QPointer<ConsensusTracker> tracker, QString agentName, QString content,
                                      QStringList allAgentNames, std::shared_ptr<store::ChatThread> thread,
                                      store::ThreadAnchor anchor, QPointer<store::ModelContext> context,
                                      std::stop_token stop = {});

}  // namespace pellix::discussion
