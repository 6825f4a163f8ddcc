#pragma once

#include "context/contexterrors.h"
#include "context/contextplanner.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::context {

// Sends one system prompt and one user message to a model and gives back its reply text.
class ConversationSummarising {
public:
    virtual ~ConversationSummarising() = default;
    virtual QCoro::Task<QString> summarise(QString system, QString user) = 0;
};

// Folds older messages into one running summary, chunk by chunk, fencing everything of the
// conversation as untrusted data. Knows nothing of threads, stores or providers.
namespace ConversationCompactor {

inline constexpr qsizetype maxMessageCharacters = 12000;
inline constexpr qsizetype maxPreviousSummaryCharacters = 24000;
inline constexpr qint64 maxItemChunkCost = 3000;

extern const QString instructions;

// The items in the chunks summarise() sends one request each for, in order.
std::vector<std::vector<ContextItem>> chunked(std::vector<ContextItem> items, qint64 chunkTokens);

// Raises EmptySummary, or whatever the summariser raises (cancellation included).
QCoro::Task<QString> summarise(std::optional<QString> previous, std::vector<ContextItem> items, qint64 chunkTokens,
                               std::shared_ptr<ConversationSummarising> summariser);

// Pieces of one chunk's prompt, for callers and tests that need to see them.
QString speakerLabel(const QString &role);
QString transcript(const std::vector<ContextItem> &chunk);
QString userMessage(const std::optional<QString> &currentSummary, const std::vector<ContextItem> &chunk,
                    const QString &boundary);
// Removes closed "<think>" blocks; a reply without one is returned unchanged.
QString stripReasoning(const QString &reply);

}  // namespace ConversationCompactor

}  // namespace pellix::context
