#include "chat/threadsummary.h"

#include "context/contextfixture.h"
#include "memoryfakes.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace pellix::chat {
namespace {

using memorytest::ChatLogCapture;
using memorytest::RecordingMemory;
using memorytest::ScriptedExtraction;
using namespace std::chrono_literals;

using context::test::at;

// The context area's store fixture, its thread titled "Trip".
class ThreadSummary : public context::test::ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        if (HasFatalFailure()) return;
        thread->setTitle(QStringLiteral("Trip"));
        ASSERT_TRUE(context->save().has_value());
        memory->epoch = 4;
    }

    void addMessages(int count) {
        for (int i = 0; i < count; ++i)
            add(QStringLiteral("M%1").arg(i), i % 2 ? store::MessageRole::assistant : store::MessageRole::user,
                QStringLiteral("text %1").arg(i), 100 + i);
        ASSERT_TRUE(context->save().has_value());
    }

    QCoro::Task<void> summarize() {
        return summarizeAndStoreThread(thread, store::ThreadAnchor(*thread), memory, extraction,
                                       QPointer<store::ModelContext>(context.get()), stop.get_token());
    }
    void run() { pellix::test::await(summarize()); }

    // The flag as a fresh context reads it from the file.
    std::optional<bool> savedFlag() {
        auto other = container->makeContext();
        if (!other) return std::nullopt;
        auto row = store::liveThread(**other, QStringLiteral("T1"));
        return row ? row->hasBeenSummarized() : std::nullopt;
    }

    std::shared_ptr<RecordingMemory> memory = std::make_shared<RecordingMemory>();
    std::shared_ptr<ScriptedExtraction> extraction = std::make_shared<ScriptedExtraction>();
    std::stop_source stop;
};

TEST_F(ThreadSummary, onlyAQualifyingThreadIsSummarised) {
    struct Case {
        const char *name;
        int messages;
        std::optional<bool> useMemory;
        bool autoStore;
        std::optional<bool> summarized;
        bool expectSummary;
    };
    const Case cases[] = {
        {"four messages", 4, std::nullopt, true, std::nullopt, false},
        {"five messages, memory never set", 5, std::nullopt, true, std::nullopt, true},
        {"five messages, memory on", 5, true, true, false, true},
        {"memory off for the thread", 5, false, true, std::nullopt, false},
        {"automatic storing off", 5, true, false, std::nullopt, false},
        {"already summarised", 5, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        thread->setMessages({});
        addMessages(c.messages);
        thread->setUseMemory(c.useMemory);
        thread->setHasBeenSummarized(c.summarized);
        ASSERT_TRUE(context->save().has_value());
        memory = std::make_shared<RecordingMemory>();
        extraction = std::make_shared<ScriptedExtraction>();
        memory->autoStore = c.autoStore;
        run();
        EXPECT_EQ(extraction->summaryCalls.size(), c.expectSummary ? 1u : 0u);
        EXPECT_EQ(memory->stores.size(), c.expectSummary ? 1u : 0u);
        EXPECT_EQ(thread->hasBeenSummarized(), c.expectSummary ? std::optional<bool>(true) : c.summarized);
        EXPECT_EQ(savedFlag(), c.expectSummary ? std::optional<bool>(true) : c.summarized);
    }
}

TEST_F(ThreadSummary, storesTheSummaryEntryWithTheEpochReadBeforeTheSummary) {
    // Out of stored order: the transcript follows createdAt.
    const struct {
        store::MessageRole role;
        std::optional<QString> agent;
        QString content;
        qint64 second;
    } messages[] = {
        {store::MessageRole::assistant, QStringLiteral("Nova"), QStringLiteral("second"), 20},
        {store::MessageRole::user, std::nullopt, QStringLiteral("first"), 10},
        {store::MessageRole::assistant, std::nullopt, QStringLiteral("third"), 30},
        {store::MessageRole::tool, std::nullopt, QStringLiteral("fourth"), 40},
        {store::MessageRole::system, QStringLiteral("Guide"), QStringLiteral("fifth"), 50},
    };
    int n = 0;
    for (const auto &m : messages) {
        auto message = store::ChatMessage::make(QStringLiteral("M%1").arg(n++), m.role, m.content,
                                                            at(m.second));
        message->setAgentName(m.agent);
        message->setThread(thread);
    }
    auto odd = store::ChatMessage::make(QStringLiteral("M9"), store::MessageRole::user,
                                                    QStringLiteral("sixth"), at(60));
    odd->setRoleRaw(QStringLiteral("narrator"));
    odd->setAgentName(QStringLiteral("Ignored"));
    odd->setThread(thread);
    ASSERT_TRUE(context->save().has_value());
    extraction->onSummarize = [this] { memory->epoch = 9; };  // memories cleared while it writes

    run();

    ASSERT_EQ(extraction->summaryCalls.size(), 1u);
    const auto &call = extraction->summaryCalls[0];
    EXPECT_EQ(call.threadTitle, QStringLiteral("Trip"));
    EXPECT_EQ(call.provider, std::nullopt);
    const std::vector<std::pair<QString, QString>> transcript{
        {QStringLiteral("User"), QStringLiteral("first")},   {QStringLiteral("Nova"), QStringLiteral("second")},
        {QStringLiteral("Assistant"), QStringLiteral("third")}, {QStringLiteral("Assistant"), QStringLiteral("fourth")},
        {QStringLiteral("Guide"), QStringLiteral("fifth")},  {QStringLiteral("User"), QStringLiteral("sixth")},
    };
    EXPECT_EQ(call.messages, transcript);

    ASSERT_EQ(memory->stores.size(), 1u);
    EXPECT_EQ(memory->stores[0],
              memorytest::expectedStore(QStringLiteral("Thread Summary for 'Trip': S"), QStringLiteral("System"),
                                        QStringList{QStringLiteral("summary"), QStringLiteral("thread")},
                                        QStringLiteral("summary"), 0.8, QStringLiteral("Summary of: Trip"), 4));
    EXPECT_EQ(memory->contexts[0].data(), context.get());
    EXPECT_EQ(savedFlag(), true);
}

TEST_F(ThreadSummary, aSecondCallDuringTheFirstStopsAtOnce) {
    addMessages(5);
    extraction->holdSummary = true;
    auto first = summarize();
    EXPECT_EQ(thread->hasBeenSummarized(), true);  // claimed before the first await
    run();
    EXPECT_EQ(extraction->summaryCalls.size(), 1u);
    extraction->release.set();
    pellix::test::await(std::move(first));
    EXPECT_EQ(memory->stores.size(), 1u);
    run();  // a summarised thread is never summarised again
    EXPECT_EQ(extraction->summaryCalls.size(), 1u);
}

TEST_F(ThreadSummary, aFailedAttemptReopensTheThreadOnALaterTurn) {
    struct Case {
        const char *name;
        std::optional<QString> summary;
        bool storeFails;
        bool cancelled;
    };
    const Case cases[] = {
        {"no summary", std::nullopt, false, false},
        {"empty summary", QStringLiteral("  "), false, false},
        {"store failure", QStringLiteral("S"), true, false},
        {"cancelled while summarising", QStringLiteral("S"), false, true},
    };
    addMessages(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memory = std::make_shared<RecordingMemory>();
        extraction = std::make_shared<ScriptedExtraction>();
        stop = std::stop_source();
        extraction->summary = c.summary;
        if (c.storeFails) memory->failingStores = {0};
        if (c.cancelled) extraction->onSummarize = [this] { stop.request_stop(); };
        ChatLogCapture log;
        auto attempt = summarize();
        EXPECT_EQ(thread->hasBeenSummarized(), true);  // the fakes never suspend: reopening waits for a turn
        pellix::test::await(std::move(attempt));
        EXPECT_EQ(memory->stores.size(), c.storeFails ? 1u : 0u);
        EXPECT_TRUE(pellix::test::runUntil([&] { return thread->hasBeenSummarized() == false; }));
        if (c.storeFails) {
            ASSERT_EQ(log.lines.size(), 1);
            EXPECT_EQ(log.lines[0], QStringLiteral("Thread summarize store error: embedding provider not allowed"));
        } else {
            EXPECT_TRUE(log.lines.isEmpty());
        }
        // The next attempt tries again.
        extraction->summary = QStringLiteral("S");
        memory->failingStores.clear();
        stop = std::stop_source();
        run();
        EXPECT_EQ(extraction->summaryCalls.size(), 2u);
        EXPECT_EQ(thread->hasBeenSummarized(), true);
        thread->setHasBeenSummarized(std::nullopt);
    }
}

TEST_F(ThreadSummary, aDeletedThreadIsLeftAlone) {
    addMessages(5);
    const store::ThreadAnchor anchor(*thread);
    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    pellix::test::await(summarizeAndStoreThread(thread, anchor, memory, extraction,
                                                QPointer<store::ModelContext>(context.get()), stop.get_token()));
    EXPECT_TRUE(extraction->summaryCalls.empty());
    EXPECT_EQ(thread->hasBeenSummarized(), std::nullopt);
}

TEST_F(ThreadSummary, aThreadDeletedWhileSummarisingStoresNothingAndIsNotReopened) {
    addMessages(5);
    extraction->holdSummary = true;
    auto task = summarize();
    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    extraction->release.set();
    pellix::test::await(std::move(task));
    pellix::test::spinFor(20ms);
    EXPECT_TRUE(memory->stores.empty());
    EXPECT_EQ(thread->hasBeenSummarized(), true);
}

TEST_F(ThreadSummary, aThreadNeverSavedNeedsNoStore) {
    auto loose = store::ChatThread::make();
    loose->setId(QStringLiteral("L1"));
    loose->setTitle(QStringLiteral("Draft"));
    for (int i = 0; i < 5; ++i)
        store::ChatMessage::make(QStringLiteral("L%1").arg(i), store::MessageRole::user,
                                             QStringLiteral("x"), at(i))
            ->setThread(loose);
    pellix::test::await(summarizeAndStoreThread(loose, store::ThreadAnchor(*loose), memory, extraction, nullptr,
                                                stop.get_token()));
    ASSERT_EQ(memory->stores.size(), 1u);
    EXPECT_EQ(memory->stores[0].text, QStringLiteral("Thread Summary for 'Draft': S"));
}

TEST_F(ThreadSummary, secretsInTheSummaryAreMasked) {
    addMessages(5);
    extraction->summary = QStringLiteral("- uses key sk-ant-api03-abcDEF123");
    run();
    ASSERT_EQ(memory->stores.size(), 1u);
    EXPECT_EQ(memory->stores[0].text, QStringLiteral("Thread Summary for 'Trip': - uses key [redacted]"));
}

}  // namespace
}  // namespace pellix::chat
