#pragma once

#include "budget/budgetgate.h"
#include "budget/requestturn.h"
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
    // Hears what a request reported whose caller saves it itself (the turn holds it until
    // then), so a caller that ends up saving nothing can still file it; none: not told.
    std::function<void(const PaidUsage &)> heldUsage;
};

// A provider's client whose every request is one paid request of the month, read against the
// cap by RequestTurn::clear: a turn of its own per request (it waits its turn in the gate's lane,
// the cap the raised one when honoringRaise), or, for the requests of a turn its caller holds
// (a chat reply's summaries and passes), that turn. Once the cap is used up it ends with
// BudgetExceededError and sends nothing. The tokens the answer reports (a failed or stopped
// one's too) are recorded before its own turn is let go, so the next request reads a spend that
// counts them; in the caller's turn they are recorded too (savesUsage) or held in the turn until
// the caller saves them with its reply. A provider that costs nothing is passed straight
// through. Streams on the UI thread.
class PaidClient final : public llm::LLMClient {
public:
    PaidClient(std::shared_ptr<llm::LLMClient> inner, QString providerId, std::shared_ptr<const PaidMeter> meter,
               bool honoringRaise);
    PaidClient(std::shared_ptr<llm::LLMClient> inner, QString providerId, std::shared_ptr<const PaidMeter> meter,
               std::shared_ptr<RequestTurn> turn, bool savesUsage);

    QString providerId() const override;
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

private:
    std::shared_ptr<llm::LLMClient> m_inner;
    QString m_providerId;
    std::shared_ptr<const PaidMeter> m_meter;
    bool m_honoringRaise = false;
    std::shared_ptr<RequestTurn> m_turn;  // none: a turn of its own for each request
    bool m_savesUsage = true;
};

}  // namespace pellix::budget
