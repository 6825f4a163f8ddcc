#include "chat/exchangememory.h"

#include "memoryfakes.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

namespace pellix::chat {
namespace {

using memorytest::ChatLogCapture;
using memorytest::RecordingMemory;
using memorytest::ScriptedExtraction;
using namespace std::chrono_literals;

class ExchangeMemory : public ::testing::Test {
protected:
    void run(std::chrono::milliseconds limit = 8s) {
        pellix::test::await(rememberExchange(exchange, memory, extraction, nullptr, stop.get_token(), limit));
    }
    ExchangeToRemember exchange{QStringLiteral("hi"), QStringLiteral("hello"), QStringLiteral("T1"), true, 3};
    std::shared_ptr<RecordingMemory> memory = std::make_shared<RecordingMemory>();
    std::shared_ptr<ScriptedExtraction> extraction = std::make_shared<ScriptedExtraction>();
    std::stop_source stop;
};

MemoryStoreRequest exchangeEntry(const QString &text, qint64 epoch) {
    return memorytest::expectedStore(text, QStringLiteral("Assistant"),
                                     QStringList{QStringLiteral("chat_turn"), QStringLiteral("session")},
                                     QStringLiteral("chat"), 0.5, std::nullopt, epoch);
}

TEST_F(ExchangeMemory, eachGateStoresNothingAndAsksNoModel) {
    struct Case {
        const char *name;
        bool autoStore;
        bool useMemory;
        QString reply;
        bool stopped;
    };
    const Case cases[] = {
        {"auto store off", false, true, QStringLiteral("hello"), false},
        {"memory off for the thread", true, false, QStringLiteral("hello"), false},
        {"empty reply", true, true, QString(), false},
        {"turn cancelled", true, true, QStringLiteral("hello"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memory = std::make_shared<RecordingMemory>();
        extraction = std::make_shared<ScriptedExtraction>();
        stop = std::stop_source();
        memory->autoStore = c.autoStore;
        exchange.useMemory = c.useMemory;
        exchange.replyText = c.reply;
        if (c.stopped) stop.request_stop();
        run();
        EXPECT_TRUE(memory->stores.empty());
        EXPECT_TRUE(extraction->factsCalls.empty());
    }
}

TEST_F(ExchangeMemory, smartExtractionOffStoresTheExchangeOnce) {
    extraction->smart = false;
    run();
    ASSERT_EQ(memory->stores.size(), 1u);
    EXPECT_EQ(memory->stores[0], exchangeEntry(QStringLiteral("[User]: hi\n[Assistant]: hello"), 3));
    EXPECT_TRUE(extraction->factsCalls.empty());
    EXPECT_TRUE(memory->importanceCalls.empty());
}

TEST_F(ExchangeMemory, extractedFactsAreStoredInOrderAndTheExchangeIsNot) {
    // 81 user-perceived characters, 162 UTF-16 units: the summary keeps 80 whole ones.
    const QString longFact = QString(QStringLiteral("e\u0301")).repeated(81);
    extraction->facts = {{QStringLiteral("Likes tea"), QStringLiteral("preference")},
                         {longFact, QStringLiteral("fact")}};
    exchange.userText = QString(700, QLatin1Char('u'));
    exchange.replyText = QString(4500, QLatin1Char('r'));
    run();

    ASSERT_EQ(extraction->factsCalls.size(), 1u);
    EXPECT_EQ(extraction->factsCalls[0].userMessage, exchange.userText);         // whole
    EXPECT_EQ(extraction->factsCalls[0].assistantResponse, exchange.replyText);  // whole
    EXPECT_EQ(extraction->factsCalls[0].provider, std::nullopt);

    ASSERT_EQ(memory->importanceCalls.size(), 2u);
    EXPECT_EQ(memory->importanceCalls[0], std::make_tuple(QStringLiteral("Likes tea"),
                                                          QStringList{QStringLiteral("preference")},
                                                          QStringLiteral("preference"), false));
    EXPECT_EQ(std::get<1>(memory->importanceCalls[1]), QStringList{QStringLiteral("fact")});

    ASSERT_EQ(memory->stores.size(), 2u);
    EXPECT_EQ(memory->stores[0],
              memorytest::expectedStore(QStringLiteral("Likes tea"), QStringLiteral("Assistant"),
                                        QStringList{QStringLiteral("preference"), QStringLiteral("extracted")},
                                        QStringLiteral("preference"), 0.25, QStringLiteral("Likes tea"), 3));
    EXPECT_EQ(memory->stores[1].text, longFact);
    EXPECT_EQ(memory->stores[1].tags, (QStringList{QStringLiteral("fact"), QStringLiteral("extracted")}));
    EXPECT_EQ(memory->stores[1].importance, 0.5);
    EXPECT_EQ(memory->stores[1].summary, QString(QStringLiteral("e\u0301")).repeated(80));
}

TEST_F(ExchangeMemory, withoutFactsInTimeTheExchangeIsStored) {
    struct Case {
        const char *name;
        bool hold;
    };
    for (const Case &c : {Case{"no facts", false}, Case{"extraction past the limit", true}}) {
        SCOPED_TRACE(c.name);
        memory = std::make_shared<RecordingMemory>();
        extraction = std::make_shared<ScriptedExtraction>();
        extraction->holdFacts = c.hold;
        extraction->events = &memory->events;
        run(5ms);
        ASSERT_EQ(memory->stores.size(), 1u);
        EXPECT_EQ(memory->stores[0], exchangeEntry(QStringLiteral("[User]: hi\n[Assistant]: hello"), 3));
        // The extraction that lost the race has ended before the store.
        const QStringList expected = c.hold ? QStringList{QStringLiteral("extraction stopped"), QStringLiteral("store")}
                                            : QStringList{QStringLiteral("store")};
        EXPECT_EQ(memory->events, expected);
    }
}

TEST_F(ExchangeMemory, aCancelAfterTheGateStopsTheExtractionAndStillStores) {
    extraction->holdFacts = true;
    extraction->events = &memory->events;
    auto task = rememberExchange(exchange, memory, extraction, nullptr, stop.get_token(), 1h);
    pellix::test::spinFor(5ms);
    stop.request_stop();
    pellix::test::await(std::move(task));
    EXPECT_EQ(memory->events, (QStringList{QStringLiteral("extraction stopped"), QStringLiteral("store")}));
    ASSERT_EQ(memory->stores.size(), 1u);
    EXPECT_EQ(memory->stores[0].category, QStringLiteral("chat"));
}

TEST_F(ExchangeMemory, theExchangeKeeps500And4000Characters) {
    extraction->smart = false;
    // Combining sequences and surrogate pairs: the cut counts user-perceived characters.
    const QString userChar = QStringLiteral("e\u0301");
    const QString replyChar = QString::fromUtf8("\xF0\x9F\x91\x8D");  // one emoji, two UTF-16 units
    exchange.userText = userChar.repeated(600);
    exchange.replyText = replyChar.repeated(5000);
    run();
    ASSERT_EQ(memory->stores.size(), 1u);
    EXPECT_EQ(memory->stores[0].text, QStringLiteral("[User]: ") + userChar.repeated(500) +
                                          QStringLiteral("\n[Assistant]: ") + replyChar.repeated(4000));
}

TEST_F(ExchangeMemory, aFailingStoreIsLoggedRedactedAndTheNextFactIsStillStored) {
    extraction->facts = {{QStringLiteral("A"), QStringLiteral("x")}, {QStringLiteral("B"), QStringLiteral("y")}};
    memory->failingStores = {0};
    memory->failure = QStringLiteral("rejected token ghp_abcdefghijklmnop");
    ChatLogCapture log;
    run();
    ASSERT_EQ(memory->stores.size(), 2u);
    EXPECT_EQ(memory->stores[1].text, QStringLiteral("B"));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_EQ(log.lines[0], QStringLiteral("Memory store error: rejected token [redacted]"));
}

TEST_F(ExchangeMemory, everyStoreOfATurnPassesTheEpochReadAtSend) {
    memory->epoch = 10;  // memory was cleared after the send, and each store moves it again
    extraction->facts = {{QStringLiteral("A"), QStringLiteral("x")},
                         {QStringLiteral("B"), QStringLiteral("y")},
                         {QStringLiteral("C"), QStringLiteral("z")}};
    run();
    ASSERT_EQ(memory->stores.size(), 3u);
    for (const auto &store : memory->stores) EXPECT_EQ(store.unlessClearedSince, 3);
}

TEST_F(ExchangeMemory, secretsAreMaskedInWhatIsStored) {
    const QString key = QStringLiteral("sk-ant-api03-abcDEF123");
    exchange.userText = QStringLiteral("my key is ") + key;
    exchange.replyText = QStringLiteral("noted: ") + key;
    extraction->smart = false;
    run();
    extraction->smart = true;
    extraction->facts = {{QStringLiteral("API key ") + key, QStringLiteral("credential")}};
    run();
    ASSERT_EQ(memory->stores.size(), 2u);
    EXPECT_EQ(memory->stores[0].text,
              QStringLiteral("[User]: my key is [redacted]\n[Assistant]: noted: [redacted]"));
    EXPECT_EQ(memory->stores[1].text, QStringLiteral("API key [redacted]"));
    EXPECT_EQ(memory->stores[1].summary, QStringLiteral("API key [redacted]"));
    EXPECT_EQ(std::get<0>(memory->importanceCalls[0]), QStringLiteral("API key [redacted]"));
}

}  // namespace
}  // namespace pellix::chat
