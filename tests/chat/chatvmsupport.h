#pragma once

// Small in-process neighbours for the chat view model's tests: a client whose replies the
// test scripts (or feeds by hand), a tool registry, an approval policy and prompt, memory and
// extraction that record their calls, and a store file with one saved thread.

#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/cacheusageledger.h"
#include "chat/chatextras.h"
#include "chat/chatviewmodel.h"
#include "chat/memoryservices.h"
#include "async/sleep.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/secretstorage.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include "store/storefixture.h"
#include "support/memorysecrets.h"
#include "support/scriptedclient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace pellix::chat::test {

inline llm::LLMEvent textEvent(const QString &t) {
    llm::LLMEvent e;
    e.tokenDelta = t;
    return e;
}

inline llm::LLMEvent stopEvent(std::optional<qint64> prompt = std::nullopt, std::optional<qint64> completion = std::nullopt) {
    llm::LLMEvent e;
    e.isStop = true;
    e.extra().promptTokens = prompt;
    e.extra().completionTokens = completion;
    if (prompt && completion) e.extra().totalTokens = *prompt + *completion;
    return e;
}

inline llm::LLMEvent toolCallEvent(const QString &id, const QString &name, const QString &arguments, int position = 0) {
    llm::LLMEvent e;
    std::vector<llm::LLMToolCall> calls(size_t(position + 1));
    calls[size_t(position)] = llm::LLMToolCall{id, name, arguments};
    e.extra().toolCalls = calls;
    return e;
}

using MemorySecrets = pellix::test::MemorySecrets;

using FakeClient = pellix::test::ScriptedLLMClient;

// The title request gets `answer` whenever it comes: the title and the follow-ups are asked
// after a reply in either order, so neither may take the other's scripted answer.
inline void answerTitleWith(FakeClient &client, const QString &answer) {
    client.route = [answer](const llm::LLMRequest &r) -> std::optional<FakeClient::Reply> {
        if (r.systemPrompt != ChatTitles::titleSystemPrompt) return std::nullopt;
        return FakeClient::Reply{{textEvent(answer), stopEvent()}, nullptr, false};
    };
}

class FakeTools final : public ChatToolServices {
public:
    QCoro::Task<std::vector<llm::LLMTool>> getAvailableTools(QPointer<store::ModelContext>,
                                                             std::optional<QStringList> enabledServerIDs, bool useTools,
                                                             std::stop_token stop) override {
        listings.push_back({enabledServerIDs, useTools});
        lastStop = stop;
        std::vector<llm::LLMTool> answer = offered;  // g++ 12 would move the member out
        co_return answer;
    }
    QCoro::Task<ToolExecution> executeToolCall(QString name, QString arguments, std::stop_token) override {
        executed.push_back({name, arguments});
        ToolExecution e{QStringLiteral("{\"temperature\":21}"), std::nullopt};
        if (name == QLatin1String("make_image"))
            e.generatedImage = store::ChatAttachment{QStringLiteral("IMG"), std::nullopt, QStringLiteral("image/png"),
                                                     QStringLiteral("aW1n"), std::nullopt};
        co_return e;
    }
    static llm::LLMTool tool(const QString &name) {
        llm::LLMTool t;
        t.function.name = name;
        return t;
    }
    std::vector<llm::LLMTool> offered;
    std::vector<std::pair<std::optional<QStringList>, bool>> listings;
    std::stop_token lastStop;
    std::vector<std::pair<QString, QString>> executed;
};

// Asks the user for every call; the prompt answers from a list, or waits for the stop.
class FakePresenter final : public ToolApprovalPresenting {
public:
    QCoro::Task<ToolApprovalDecision> requestToolApproval(ToolApprovalRequest request, std::stop_token stop) override {
        asked.push_back(request.toolName);
        if (!waitForStop) co_return ToolApprovalDecision(answer);
        while (!stop.stop_requested()) {
            auto nap = async::sleepFor(std::chrono::milliseconds(5), stop);
            co_await std::move(nap);
        }
        co_return ToolApprovalDecision::deny;
    }
    ToolApprovalDecision answer = ToolApprovalDecision::allowOnce;
    bool waitForStop = false;
    std::vector<QString> asked;
};

class FakePolicy final : public ToolApprovalPolicy {
public:
    ToolVerdict evaluate(const QString &, const QString &, const std::optional<QSet<QString>> &,
                         ToolApprovalSession &) override {
        return ToolVerdict::needsApproval(ToolApprovalReason{QStringLiteral("It changes things.")}, false);
    }
    std::shared_ptr<ToolApprovalPresenting> presenter() const override { return prompt; }
    std::optional<ComputerUseReviewer> computerUseReviewer() const override { return std::nullopt; }
    std::optional<ToolServerInfo> server(const QString &) const override { return std::nullopt; }
    platform::Defaults &defaults() override { return store; }
    void setAlwaysAllowedTools(const QSet<QString> &) override {}
    QMap<QString, QString> alwaysAllowedServers() const override { return {}; }
    void setAlwaysAllowedServers(const QMap<QString, QString> &) override {}
    std::shared_ptr<FakePresenter> prompt = std::make_shared<FakePresenter>();
    platform::InMemoryDefaults store;
};

// Memory that answers searches from a list and records queries and stores.
class SearchableMemory final : public LongTermMemory {
public:
    QCoro::Task<std::vector<MemorySearchResult>> search(MemorySearchQuery query, std::stop_token) override {
        queries.push_back(query);
        std::vector<MemorySearchResult> answer = results;  // g++ 12 would move the member out
        co_return answer;
    }
    bool autoStoreEnabled() const override { return autoStore; }
    qint64 clearEpoch() const override { return 7; }
    double computeImportance(const QString &, const QStringList &, const QString &, bool) const override { return 0.5; }
    QCoro::Task<void> storeWithDedup(MemoryStoreRequest request, QPointer<store::ModelContext>,
                                     std::stop_token) override {
        stored.push_back(request);
        co_return;
    }
    std::vector<MemorySearchResult> results;
    std::vector<MemorySearchQuery> queries;
    std::vector<MemoryStoreRequest> stored;
    bool autoStore = true;
};

// Extraction that finds nothing, or holds until stopped or released.
class HoldingExtraction final : public FactExtracting {
public:
    bool smartExtractionEnabled() const override { return true; }
    QCoro::Task<std::vector<ExtractedFact>> extractFacts(QString, QString, std::optional<QString>,
                                                         std::stop_token stop) override {
        ++calls;
        while (hold && !stop.stop_requested()) {
            auto nap = async::sleepFor(std::chrono::milliseconds(5), stop);
            co_await std::move(nap);
        }
        co_return std::vector<ExtractedFact>{};
    }
    QCoro::Task<std::optional<QString>> summarizeThread(std::vector<std::pair<QString, QString>>, QString,
                                                        std::optional<QString>, std::stop_token) override {
        co_return QStringLiteral("A summary.");
    }
    bool hold = false;
    int calls = 0;
};

class FakeSpend final : public budget::SpendSource {
public:
    double spendSince(qint64) override { return spent; }
    double spent = 0;
};

// A store file per test, one saved thread, and the view model's neighbours.
class ChatVMFixture : public store::test::StoreFixture {
public:
    // Open to the tables of cases, which set up through the fixture.
    using StoreFixture::container;
    using StoreFixture::context;
    using StoreFixture::dir;

    void SetUp() override {
        StoreFixture::SetUp();
        freshThread(QStringLiteral("T1"));

        clock = std::make_shared<platform::TestClock>();
        defaults = std::make_shared<platform::InMemoryDefaults>();
        consent = std::make_shared<budget::AIConsentManager>(
            defaults, [this](const QString &id) { return localIds.contains(id); },
            std::make_shared<budget::NoIncludedConsentGate>(), clock);
        consent->grantConsent();
        spend = std::make_shared<FakeSpend>();
        budgetGate = std::make_shared<budget::BudgetGate>(defaults, budget::MonthCalendar(clock), spend,
                                                          [this](const QString &id) { return localIds.contains(id); },
                                                          QStringLiteral("en_US"));
        ledger = std::make_shared<budget::CacheUsageLedger>(dir.filePath(QStringLiteral("ledger.json")));
        secrets->values[QStringLiteral("anthropic")] = QStringLiteral("sk-ant-test-key-000000000000");
    }

    void freshThread(const QString &id) {
        thread = store::ChatThread::make();
        thread->setId(id);
        thread->setTitle(QStringLiteral("New Chat"));
        thread->setSelectedProviderId(QStringLiteral("anthropic"));
        thread->setSelectedModel(QStringLiteral("claude-test"));
        context->insert(thread);
        ASSERT_TRUE(context->save().has_value());
    }

    struct TickingClock final : platform::Clock {
        explicit TickingClock(std::shared_ptr<platform::TestClock> base) : base(std::move(base)) {}
        qint64 nowMs() const override { return base->nowMs() + ticks.fetch_add(1); }
        std::shared_ptr<platform::TestClock> base;
        mutable std::atomic<qint64> ticks{0};
    };

    std::shared_ptr<ChatServices> services() {
        auto s = std::make_shared<ChatServices>();
        // Each read a millisecond on, so the messages of one turn (written at one instant of a
        // frozen clock) keep the order they were written in: same-instant messages go by id.
        s->clock = std::make_shared<TickingClock>(clock);
        s->keychain = secrets;
        s->clientFactory = [this](const QString &id, const std::optional<QString> &base) {
            factoryCalls.push_back({id, base});
            return std::static_pointer_cast<llm::LLMClient>(client);
        };
        s->consent = consent;
        s->budget = budgetGate;
        s->cacheLedger = ledger;
        s->promptCacheDefaults = defaults;
        s->memory = memory;
        s->extraction = extraction;
        s->tools = tools;
        s->toolPolicy = policy;
        s->toolSummary = ToolApprovalSummaryFunctions{
            [](const QString &name, const QString &) { return QStringLiteral("Run ") + name; },
            [](const QString &, const QString &) { return std::optional<QString>(); }};
        s->readsPrivateData = [](const QString &) { return false; };
        s->speakIfEnabled = [this](const QString &t) { spoken.push_back(t); };
        s->ownedWork = ownedWork;
        return s;
    }

    std::shared_ptr<ChatViewModel> makeModel() { return ChatViewModel::make(thread, services(), *context); }

    // Runs the loop until the model is at rest and its trailing work is done.
    void settle(const std::shared_ptr<ChatViewModel> &model) {
        ASSERT_TRUE(pellix::test::runUntil([&] { return !model->isGenerating(); }, std::chrono::seconds(10)));
        pellix::test::spinFor(std::chrono::milliseconds(30));
    }

    std::vector<std::shared_ptr<store::ChatMessage>> sortedMessages() const {
        auto list = chronological(thread->messages());
        return {list.begin(), list.end()};
    }

    std::shared_ptr<store::ChatThread> thread;
    std::shared_ptr<platform::TestClock> clock;
    std::shared_ptr<platform::InMemoryDefaults> defaults;
    QSet<QString> localIds;
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<FakeSpend> spend;
    std::shared_ptr<budget::BudgetGate> budgetGate;
    std::shared_ptr<budget::CacheUsageLedger> ledger;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<store::OwnedWork> ownedWork = std::make_shared<store::OwnedWork>();
    std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
    std::shared_ptr<FakePolicy> policy = std::make_shared<FakePolicy>();
    std::shared_ptr<SearchableMemory> memory = std::make_shared<SearchableMemory>();
    std::shared_ptr<HoldingExtraction> extraction = std::make_shared<HoldingExtraction>();
    std::vector<std::pair<QString, std::optional<QString>>> factoryCalls;
    std::vector<QString> spoken;
};

}  // namespace pellix::chat::test
