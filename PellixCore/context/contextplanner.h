#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pellix::context {

class TokenEstimateCache;

// One message as the planner sees it.
struct ContextItem {
    QString id;
    QString role;  // "user", "assistant", "tool" or "system"
    QString text;  // for a marker, the summary
    qint64 imageCount = 0;
    bool isMarker = false;
    // For a marker, the newest message its summary covers: what sorts after that message is
    // not in the summary, even where it sorts before the marker itself.
    QString coveredThroughId;

    bool operator==(const ContextItem &) const = default;
};

// The space of one request, in estimated tokens.
struct ContextBudget {
    qint64 contextWindow = 0;
    qint64 replyReserve = 0;
    qint64 systemTokens = 0;  // the system prompt plus a fixed allowance for what the engine adds

    static constexpr qint64 defaultWorkingLimit = 32000;
    static constexpr qint64 defaultReplyReserve = 4096;
    static constexpr qint64 minimumInputBudget = 512;
    static constexpr qint64 hiddenSystemOverhead = 1200;

    static ContextBudget of(qint64 contextWindow, std::optional<qint64> maxTokens,
                            const std::optional<QString> &systemPrompt);

    // The room left for the conversation, without the floor.
    qint64 rawInputBudget() const { return contextWindow - replyReserve - systemTokens - contextWindow / 20; }
    qint64 inputBudget() const;

    bool operator==(const ContextBudget &) const = default;
};

// A cheap character-based estimate: every non-ASCII scalar is a token, ASCII counts four to one.
namespace TokenEstimator {
inline constexpr qint64 perMessage = 4;
inline constexpr qint64 perImage = 800;

qint64 text(const QString &text);
qint64 message(const ContextItem &item);
qint64 messages(const std::vector<ContextItem> &items);
}  // namespace TokenEstimator

struct ContextPlan {
    std::optional<QString> summary;
    QStringList sendIds;
    bool needsCompaction = false;
    QStringList summariseIds;
    bool unfixable = false;
    qint64 estimatedTokens = 0;

    bool operator==(const ContextPlan &) const = default;
};

namespace ContextPlanner {
inline constexpr double tailShare = 0.5;

// Items oldest first. With a cache, message estimates are reused for unchanged messages.
ContextPlan plan(const std::vector<ContextItem> &items, const ContextBudget &budget,
                 TokenEstimateCache *cache = nullptr);
// What a request built from the items would carry, at least 1.
qint64 usage(const std::vector<ContextItem> &items, TokenEstimateCache *cache = nullptr);
}  // namespace ContextPlanner

}  // namespace pellix::context
