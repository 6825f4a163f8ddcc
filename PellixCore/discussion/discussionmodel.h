#pragma once

#include "budget/paidclient.h"
#include "chat/chatservices.h"
#include "llm/llmclient.h"
#include "llm/llmtypes.h"
#include "platform/secretstorage.h"
#include "store/discussionconfig.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::store {
class ModelContext;
}

namespace pellix::budget {
class AIConsentManager;
class BudgetGate;
}  // namespace pellix::budget

namespace pellix::discussion {

// The tokens one call used, as its provider reported them, with the provider and model asked.
using DiscussionCallUsage = budget::PaidUsage;

// What the analysis and report steps use to ask a model.
struct DiscussionModelServices {
    chat::ChatServices::ClientFactory clientFactory;
    std::shared_ptr<platform::SecretStorage> keychain;  // none: every key is empty
    std::shared_ptr<budget::AIConsentManager> consent;  // none: every request is refused
    std::shared_ptr<budget::BudgetGate> budget;         // none: no monthly cap
    // The caller's paid turn the call goes out in (a turn of several calls): the cap is read in
    // it, and tokens not recorded here stay in it until the caller saves them. None: the call
    // waits for a turn of its own, held until its usage is recorded.
    std::shared_ptr<budget::RequestTurn> turn;
    // Told of every call that reported tokens, so the month's spend counts them; none: nothing
    // is recorded.
    std::function<void(const DiscussionCallUsage &)> recordUsage;
};

// Files the call's tokens as a row of their own, where the month's spend reads them; nothing
// when the call reported none. A failed save keeps the row pending for the next one.
void saveCallUsage(store::ModelContext &context, const DiscussionCallUsage &usage);

// One reply read to its end or its stop event; `error` set when the call was refused or failed
// (the text then holds what arrived before the failure).
struct DiscussionModelReply {
    QString text;
    std::optional<QString> error;
    bool refused = false;  // consent or the monthly cap said no; nothing was sent
    DiscussionCallUsage usage;  // what the provider reported, also when the call failed or stopped
};

// Sees each event as it arrives, with the reply text read so far.
using DiscussionEventSink = std::function<void(const llm::LLMEvent &event, const QString &textSoFar)>;

// The base URL of the first custom provider of that id, if any.
std::optional<QString> customBaseURL(const QList<store::DiscussionConfig::CustomProviderEntry> &providers,
                                     const QString &providerId);

// Consent, then the monthly cap in the call's paid turn, then the key and the client (the override when given); a
// refusal sends nothing. A failure written as reply text counts as an error, not as text.
// Tokens a call reported go to `recordUsage`, a stopped or failed call's too.
// With a limit, reading ends once the text is that long (the rest of the reply is not awaited).
QCoro::Task<DiscussionModelReply> askDiscussionModel(DiscussionModelServices services, QString providerId,
                                                     std::optional<QString> baseURL,
                                                     std::shared_ptr<llm::LLMClient> clientOverride,
                                                     llm::LLMRequest request, std::stop_token stop = {},
                                                     qsizetype maxLength = 0, DiscussionEventSink onEvent = {});

}  // namespace pellix::discussion
