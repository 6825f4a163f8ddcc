#pragma once

#include "context/compactionmarker.h"
#include "context/contextplanner.h"
#include "context/tokenestimatecache.h"
#include "llm/generationparams.h"
#include "llm/llmclient.h"
#include "llm/llmtypes.h"
#include "platform/clock.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::context {

// Where fitting shows what it does: the chat view model, as the turn hands it over.
class CompactionTarget {
public:
    virtual ~CompactionTarget() = default;
    virtual void setCompactionNotice(const std::optional<QString> &notice) = 0;
    virtual void setCompactionState(const CompactionState &state) = 0;
};

// Everything one fitting reads; the turn builds it when it starts.
struct FitRequest {
    std::shared_ptr<store::ChatThread> thread;
    store::ThreadAnchor anchor;
    // What is sent when fitting cannot finish (cancelled, the thread deleted meanwhile).
    std::vector<llm::LLMMessage> fallback;
    QString providerId;
    QString model;
    // The chat's client and its key; the summary requests go to summaryClient when there is one
    // (the chat's client that reads the cap before each and counts it).
    std::shared_ptr<llm::LLMClient> client;
    std::shared_ptr<llm::LLMClient> summaryClient;
    QString apiKey;
    // The model's own context length; the thread's override wins over it.
    qint64 modelContextWindow = 0;
    // The chat's resolved settings, for the reply's reserve.
    std::optional<llm::GenerationParams> generation;
    // Turns the chosen messages, in order, into request messages.
    std::function<std::vector<llm::LLMMessage>(const store::MessageList &)> requestMessages;
    std::shared_ptr<const platform::Clock> clock;  // stamps a marker
    QPointer<store::ModelContext> context;
};

struct FitResult {
    std::vector<llm::LLMMessage> messages;
    std::optional<QString> summary;  // for the system prompt's section on earlier messages
};

// Fits a chat into its context window: plans what to send, summarises older messages into a
// marker when they no longer fit, and keeps the one per-message estimate cache of the chat
// (the context meter reads it too). UI thread only; a fitting under way holds the fitter
// only until its first wait, so the chat may go meanwhile.
class ContextFitter {
public:
    // Never fails. stop is the generation's token; target is held weakly and written only
    // while it lives.
    QCoro::Task<FitResult> fit(FitRequest request, std::weak_ptr<CompactionTarget> target, std::stop_token stop);

    // The thread's override, else the model's window up to the default working limit.
    static qint64 planningContextWindow(const store::ChatThread &thread, qint64 modelContextWindow);
    // The estimated size of the next request, from the kept per-message estimates.
    qint64 estimatedUsage(const store::ChatThread &thread);
    // The summary requests fitting the thread as it is now would send first (0 when it fits).
    int plannedSummaries(const store::ChatThread &thread, qint64 modelContextWindow, std::optional<qint64> maxTokens);
    TokenEstimateCache &estimates() { return m_estimates; }

    static const QString unfixableNotice;
    static QString compactionFailedNotice(const QString &description);

private:
    struct Planned {
        store::MessageList sorted;
        std::vector<ContextItem> items;
        ContextBudget budget;
        ContextPlan plan;
    };
    Planned planFor(const store::ChatThread &thread, qint64 modelContextWindow, std::optional<qint64> maxTokens);
    // Drops the estimates of messages the thread no longer has, once they pile up.
    void trimEstimates(const store::ChatThread &thread);

    TokenEstimateCache m_estimates;
};

}  // namespace pellix::context
