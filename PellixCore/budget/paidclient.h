#pragma once

#include "budget/budgetgate.h"
#include "llm/llmclient.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::budget {

// The tokens one paid request used, as its provider reported them, with the provider and model
// asked.
struct PaidUsage {
    QString providerId;
    QString model;
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> totalTokens;
    bool any() const { return promptTokens || completionTokens || totalTokens; }
};

// Where paid requests take their turns and file their tokens. Empty until the cap is built:
// requests then go out uncounted.
struct PaidMeter {
    std::shared_ptr<const BudgetGate> gate;
    // Saves the tokens where the month's spend reads them, before the turn is let go.
    std::function<void(const PaidUsage &)> recordUsage;
};

// A provider's client whose every request is one paid request of the month: it waits its turn
// in the gate's lane and, once the cap (the raised one when honoringRaise) is used up, ends with
// BudgetExceededError and sends nothing. The tokens the answer reports (a failed or stopped
// one's too) are recorded before the turn is let go, so the next request reads a spend that
// counts them. A provider that costs nothing (on this machine or the local network) is passed
// straight through. A client for the requests of a turn its caller already holds (a chat
// reply's summaries) takes no turn of its own: it only reads the cap before each request and
// records its tokens. Streams on the UI thread.
class PaidClient final : public llm::LLMClient {
public:
    PaidClient(std::shared_ptr<llm::LLMClient> inner, QString providerId, std::shared_ptr<const PaidMeter> meter,
               bool honoringRaise, bool takesTurn = true);

    QString providerId() const override;
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

private:
    std::shared_ptr<llm::LLMClient> m_inner;
    QString m_providerId;
    std::shared_ptr<const PaidMeter> m_meter;
    bool m_honoringRaise;
    bool m_takesTurn;
};

}  // namespace pellix::budget
