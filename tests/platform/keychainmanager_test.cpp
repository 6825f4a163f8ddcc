/*
 * Exercises the keychain layer through backends that the tests own, with a clock that moves only
 * when a test advances it. Most cases change an item directly in the backend and then ask the
 * manager, so a stale answer shows a cache hit and a fresh one shows a read. A fixture shares its
 * backend between test body and manager, which lets a test act as another process. Later tests
 * hold a read open to overlap it with a save, wait for a read made on another lane, and check the
 * JSON layer that keeps a set of pairs in one item.
 */
#include "platform/keychaininteraction.h"
#include "platform/keychainmanager.h"
#include "platform/mcpsecretstore.h"
#include "support/heldkeychain.h"
#include "support/testsupport.h"

#include <QDebug>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace pellix::platform;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so neither items nor elapsed time leak from one
// test to the next. Rows of a table inside one test get no such reset, which is why those loops
// replace the backend themselves.
class KeychainFixture : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    const QString service = KeychainManager::apiKeyService();

    // Takes whatever the backend member holds at the time of the call. A test that swaps the
    // backend has to do so before calling this, or storeBehind would write to a store the manager
    // does not read.
    KeychainManager make(bool cachesReads = true) {
        return KeychainManager(service, KeychainAccessibility::afterFirstUnlockThisDeviceOnly, cachesReads, backend, clock);
    }
    // Changes an item behind the manager's back, as another process would.
    void storeBehind(const QString &account, const QByteArray &data) {
        // Going straight to the backend leaves the manager's caches as they were, which saveKey
        // would not. The service has to be the manager's own, since an item is found by service
        // and account together.
        backend->write(service, account, data, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    }
};

}  // namespace

TEST(KeychainServices, NamesComeFromTheBundleIdentifier) {
    // The macro has to expand to a string literal, because it is joined with the suffix at compile
    // time.
    EXPECT_EQ(KeychainManager::apiKeyService(), QStringLiteral(PELLIX_BUNDLE_ID ".apikeys"));
    EXPECT_EQ(MCPSecretStore::service(), QStringLiteral(PELLIX_BUNDLE_ID ".mcpsecrets"));
    // The suffix is appended as given, so the caller supplies the leading dot.
    EXPECT_EQ(KeychainManager::serviceName(QStringLiteral(".handoff")), QStringLiteral(PELLIX_BUNDLE_ID ".handoff"));
}

// Each row reads once to fill the cache, changes the item unseen, moves the clock and reads again.
// The lifetime excludes its end: at 19 999 ms the old value still answers, at 20 000 ms the
// keychain is asked.
TEST_F(KeychainFixture, ReadCacheAndCachedAbsenceLastTwentySeconds) {
    struct Case {
        const char *name;
        // No value means that there is no item at all, which differs from an item holding zero
        // bytes.
        std::optional<QByteArray> before;  // stored when first read
        std::optional<QByteArray> after;   // stored behind the manager's back afterwards
        // Signed on purpose: a negative wait sets the clock back.
        std::chrono::milliseconds wait;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"value within 20 s is cached", "sk-old", "sk-new", 19'999ms, QStringLiteral("sk-old")},
        {"value after 20 s is read again", "sk-old", "sk-new", 20'000ms, QStringLiteral("sk-new")},
        {"absence within 20 s is cached", std::nullopt, "sk-new", 10'000ms, std::nullopt},
        {"absence after 20 s is read again", std::nullopt, "sk-new", 25'000ms, QStringLiteral("sk-new")},
        {"clock set back reads again", "sk-old", "sk-new", -1ms, QStringLiteral("sk-new")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The new backend and manager start the row with no items and no cached answers. The clock
        // is kept and runs on from row to row, so only differences in time may matter here.
        backend = std::make_shared<InMemoryKeychainBackend>();
        KeychainManager manager = make();
        if (c.before)
            storeBehind(QStringLiteral("openai"), *c.before);
        const auto first = manager.getKey(QStringLiteral("openai"));
        EXPECT_EQ(first.has_value(), c.before.has_value());
        if (c.after)
            storeBehind(QStringLiteral("openai"), *c.after);
        // With -1 ms the cached entry comes from the future and its age is negative. A check for
        // "younger than 20 s" alone would accept it, and a clock set back by an hour would then
        // keep a stale key for an extra hour.
        clock->advance(c.wait);
        EXPECT_EQ(manager.getKey(QStringLiteral("openai")), c.expected);
    }
}

// The clock stands still here, so with caching on the second read of "a" would still give "one"
// and "b" would still be absent.
TEST_F(KeychainFixture, WithoutCacheEveryReadReachesTheKeychain) {
    KeychainManager manager = make(false);
    storeBehind(QStringLiteral("a"), "one");
    EXPECT_EQ(manager.getKey(QStringLiteral("a")), QStringLiteral("one"));
    storeBehind(QStringLiteral("a"), "two");
    EXPECT_EQ(manager.getKey(QStringLiteral("a")), QStringLiteral("two"));
    EXPECT_FALSE(manager.hasKey(QStringLiteral("b")));
    storeBehind(QStringLiteral("b"), "x");
    EXPECT_TRUE(manager.hasKey(QStringLiteral("b")));
    // Two getKey and two hasKey calls make four reads. A presence check therefore costs a read as
    // well, while writes are not counted.
    EXPECT_EQ(backend->readCount(), 4);
}

TEST_F(KeychainFixture, StoredBytesDecideTheAnswer) {
    struct Case {
        const char *name;
        std::optional<QByteArray> stored;
        std::optional<QString> expected;
    };
    // Decoding is all or nothing. The truncated row holds "ab" and then two bytes of a three-byte
    // sequence, and the readable "ab" is not returned on its own. An empty item, by contrast, is a
    // valid answer.
    const Case cases[] = {
        {"no item", std::nullopt, std::nullopt},
        {"empty item is the empty text", QByteArray(""), QStringLiteral("")},
        {"UTF-8 text", QByteArray("cl\xc3\xa9-\xf0\x9f\x94\x91"), QString::fromUtf8("clé-🔑")},
        {"invalid UTF-8 is nothing", QByteArray("\xff\xfe\x41"), std::nullopt},
        {"truncated sequence is nothing", QByteArray("ab\xe2\x82"), std::nullopt},
        {"ollama address", QByteArray("http://192.168.1.5:11434"), QStringLiteral("http://192.168.1.5:11434")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<InMemoryKeychainBackend>();
        KeychainManager manager = make();
        if (c.stored)
            storeBehind(QStringLiteral("ollama"), *c.stored);
        const auto got = manager.getKey(QStringLiteral("ollama"));
        EXPECT_EQ(got, c.expected);
        if (got) {
            // Qt compares a null QString equal to an empty one, so the comparison above cannot
            // tell them apart. This pins the empty item to a text that is empty but not null.
            EXPECT_FALSE(got->isNull());
        }
    }
}

TEST_F(KeychainFixture, EmptyTextIsStoredNotDeleted) {
    KeychainManager manager = make();
    ASSERT_TRUE(manager.saveKey(QStringLiteral("sk-1"), QStringLiteral("ollama")));
    // A null QString is saved like an empty one: it replaces "sk-1" with an item of zero bytes, so
    // the count stays at one and hasKey still answers true.
    ASSERT_TRUE(manager.saveKey(QString(), QStringLiteral("ollama")));
    EXPECT_EQ(backend->itemCount(), 1);
    EXPECT_EQ(manager.getKey(QStringLiteral("ollama")), QStringLiteral(""));
    EXPECT_TRUE(manager.hasKey(QStringLiteral("ollama")));
}

// The save and the delete name "anthropic", an account that is never read here. Fresh answers for
// the other two accounts therefore show that a change clears the caches as a whole, not just the
// entry it touches. The clock stands still, so expiry cannot be the cause.
TEST_F(KeychainFixture, WritesAndDeletesEmptyEveryCache) {
    enum class Op { save, remove, becameActive };
    const struct {
        const char *name;
        Op op;
    } cases[] = {{"save", Op::save}, {"delete", Op::remove}, {"application became active", Op::becameActive}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<InMemoryKeychainBackend>();
        KeychainManager manager = make();
        storeBehind(QStringLiteral("openai"), "o-1");
        // Fill both caches for two accounts, one of them absent.
        EXPECT_EQ(manager.getKey(QStringLiteral("openai")), QStringLiteral("o-1"));
        EXPECT_EQ(manager.getKey(QStringLiteral("gemini")), std::nullopt);
        EXPECT_FALSE(manager.hasKey(QStringLiteral("gemini")));
        storeBehind(QStringLiteral("openai"), "o-2");
        storeBehind(QStringLiteral("gemini"), "g-1");
        switch (c.op) {
        case Op::save:
            ASSERT_TRUE(manager.saveKey(QStringLiteral("a-1"), QStringLiteral("anthropic")));
            break;
        // Even a delete that finds nothing to remove has to clear the caches.
        case Op::remove:
            manager.deleteKey(QStringLiteral("anthropic"));  // no such item: no error
            break;
        case Op::becameActive:
            manager.applicationDidBecomeActive();
            break;
        }
        EXPECT_EQ(manager.getKey(QStringLiteral("openai")), QStringLiteral("o-2"));
        EXPECT_EQ(manager.getKey(QStringLiteral("gemini")), QStringLiteral("g-1"));
        EXPECT_TRUE(manager.hasKey(QStringLiteral("gemini")));
    }
}

TEST_F(KeychainFixture, SaveReplacesAndDeleteRemoves) {
    KeychainManager manager = make();
    ASSERT_TRUE(manager.saveKey(QStringLiteral("first"), QStringLiteral("openai")));
    ASSERT_TRUE(manager.saveKey(QStringLiteral("second"), QStringLiteral("openai")));
    EXPECT_EQ(manager.getKey(QStringLiteral("openai")), QStringLiteral("second"));
    // One item after two saves shows that the second overwrote the first and did not add a
    // duplicate.
    EXPECT_EQ(backend->itemCount(), 1);
    manager.deleteKey(QStringLiteral("openai"));
    EXPECT_EQ(manager.getKey(QStringLiteral("openai")), std::nullopt);
    EXPECT_FALSE(manager.hasKey(QStringLiteral("openai")));
    EXPECT_EQ(backend->itemCount(), 0);
}

TEST_F(KeychainFixture, PresenceCacheLastsTwentySeconds) {
    KeychainManager manager = make();
    EXPECT_FALSE(manager.hasKey(QStringLiteral("openrouter")));
    storeBehind(QStringLiteral("openrouter"), "k");
    // Asking at 19 s must not renew the entry. If it did, the entry would be only 1 s old at the
    // 20 s mark below and the absence would still be reported.
    clock->advance(19s);
    EXPECT_FALSE(manager.hasKey(QStringLiteral("openrouter")));
    clock->advance(1s);
    EXPECT_TRUE(manager.hasKey(QStringLiteral("openrouter")));
    // The presence cache is its own: a read does not answer from it.
    EXPECT_EQ(manager.getKey(QStringLiteral("openrouter")), QStringLiteral("k"));
}

TEST_F(KeychainFixture, WithoutAServiceSavingFailsAndNothingIsKept) {
    KeychainManager manager = make();
    backend->setAvailable(false);
    EXPECT_FALSE(manager.saveKey(QStringLiteral("sk-secret"), QStringLiteral("openai")));
    // A refused save must not leave its text in the cache, or a key that was never stored would
    // seem to exist until the entry aged out.
    EXPECT_EQ(manager.getKey(QStringLiteral("openai")), std::nullopt);
    EXPECT_FALSE(manager.hasKey(QStringLiteral("openai")));
    // Deleting while the keychain is unavailable has to return quietly, as the call gives the
    // caller no result to check.
    manager.deleteKey(QStringLiteral("openai"));
    backend->setAvailable(true);
    EXPECT_EQ(backend->itemCount(), 0);
}

TEST_F(KeychainFixture, TextWithoutAUtf8FormIsRefused) {
    KeychainManager manager = make();
    // 0xD800 is the first half of a surrogate pair with no second half. An ordinary conversion to
    // UTF-8 would put a replacement in its place and store a key other than the one given, so the
    // save has to fail before anything is written.
    const QString loneSurrogate = QStringLiteral("key") + QChar(0xD800);
    EXPECT_FALSE(manager.saveKey(loneSurrogate, QStringLiteral("openai")));
    EXPECT_EQ(backend->itemCount(), 0);
}

TEST_F(KeychainFixture, NoSecretReachesTheLog) {
    // A message handler is a plain function pointer, so the lambda cannot capture. A static list
    // can be used without capturing, but it outlives the test body and has to be cleared on entry.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { lines << message; });
    // Opens every level of the application's categories, debug included, so that a secret cannot
    // go unnoticed in a line that is normally filtered out.
    QLoggingCategory::setFilterRules(QStringLiteral("pellix.*=true"));
    KeychainManager manager = make();
    // An unavailable keychain sends both calls down their failure paths, where a message is
    // written and a careless one could quote the key.
    backend->setAvailable(false);
    manager.saveKey(QStringLiteral("sk-very-secret"), QStringLiteral("openai"));
    manager.getKey(QStringLiteral("openai"));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // With no captured line the loop below would pass without checking anything.
    EXPECT_FALSE(lines.isEmpty());  // the failure is reported
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(QLatin1String("sk-very-secret"))) << line.toStdString();
}

namespace {

// Holds a read inside the keychain until told to go on.
class GatedBackend final : public KeychainBackend {
public:
    InMemoryKeychainBackend items;
    // Guards the two flags below. The condition variable serves both directions: the reader
    // announces that it has arrived, and the test announces that it may go on.
    std::mutex mutex;
    std::condition_variable changed;
    bool holdReads = false;
    bool readWaiting = false;

    // The item is fetched before the wait, so the result is a snapshot from before the gate. A
    // write made while the read is held does not alter it, and that is how the test gets a stale
    // value to return late.
    KeychainReadResult read(const QString &service, const QString &account) override {
        KeychainReadResult result = items.read(service, account);
        std::unique_lock lock(mutex);
        readWaiting = true;
        changed.notify_all();
        // Waiting releases the mutex, so the test can take it to open the gate. When holdReads is
        // false the condition holds at once and the read passes straight through.
        changed.wait(lock, [&] { return !holdReads; });
        readWaiting = false;
        return result;
    }
    KeychainStatus write(const QString &service, const QString &account, const QByteArray &data,
                         KeychainAccessibility accessible) override {
        // Writes do not touch the gate, so a save can finish while a read is being held.
        return items.write(service, account, data, accessible);
    }
    KeychainStatus remove(const QString &service, const QString &account) override {
        return items.remove(service, account);
    }
};

}  // namespace

TEST(KeychainManagerRaces, AReadOverlappingASaveDoesNotCacheTheOldValue) {
    auto backend = std::make_shared<GatedBackend>();
    auto clock = std::make_shared<TestClock>();
    KeychainManager manager(QStringLiteral("s"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly, true, backend, clock);
    ASSERT_TRUE(manager.saveKey(QStringLiteral("old"), QStringLiteral("openai")));
    // Set without the mutex because the reader does not exist yet, and starting a thread orders
    // this write before everything the thread does.
    backend->holdReads = true;
    std::optional<QString> seenByReader;
    std::thread reader([&] { seenByReader = manager.getKey(QStringLiteral("openai")); });
    {
        std::unique_lock lock(backend->mutex);
        // By the time readWaiting is true the reader has already fetched "old". Without this wait
        // the save could come first, and the reader would simply see "new" with no overlap at all.
        backend->changed.wait(lock, [&] { return backend->readWaiting; });
    }
    // This returns only if the manager holds no lock that saving needs while it is inside a
    // backend read. Otherwise the test would hang here, since the gate is opened further down.
    ASSERT_TRUE(manager.saveKey(QStringLiteral("new"), QStringLiteral("openai")));
    {
        std::lock_guard lock(backend->mutex);
        // Changed under the mutex so that the reader cannot check the flag, miss the notification
        // and then sleep for good.
        backend->holdReads = false;
    }
    backend->changed.notify_all();
    // The join also makes seenByReader readable here, since it orders the reader's write before
    // what follows.
    reader.join();
    EXPECT_EQ(seenByReader, QStringLiteral("old"));  // it began before the save
    // The clock has not moved, so had the late reader put "old" into the cache after the save
    // cleared it, that entry would answer here.
    EXPECT_EQ(manager.getKey(QStringLiteral("openai")), QStringLiteral("new"));
}

// What the UI thread may ask at once: the keychain's last answer, read on the keychain lane.
TEST(KeychainKnownKeys, TheLastAnswerComesAtOnceAndIsReadOnTheLane) {
    using pellix::test::runUntil;
    const QString service = KeychainManager::apiKeyService();
    const QString account = QStringLiteral("ollama");
    // Starts closed: a call is counted as started but does not finish until setOpen(true). That
    // separates an answer given at once from one that waited.
    auto held = std::make_shared<pellix::test::HeldKeychain>();
    auto clock = std::make_shared<TestClock>();
    held->set(account, QStringLiteral("http://192.168.1.5:11434"), service);
    auto manager = KeychainManager::apiKeys(held, clock);

    EXPECT_EQ(manager->lastKnownKey(account), std::nullopt) << "nothing known yet";
    EXPECT_EQ(held->callsFinished(), 0) << "and the answer did not wait for the keychain";
    ASSERT_TRUE(runUntil([&] { return held->callsStarted() == 1; }));
    EXPECT_EQ(manager->lastKnownKey(account), std::nullopt);
    held->setOpen(true);
    ASSERT_TRUE(runUntil([&] { return manager->lastKnownKey(account) == QStringLiteral("http://192.168.1.5:11434"); }));
    EXPECT_EQ(held->callsStarted(), 1) << "one read queued however often asked, none while fresh";

    // Writes through the manager are known at once; a change behind its back once the answer is old.
    ASSERT_TRUE(manager->saveKey(QStringLiteral("http://10.0.0.2:11434"), account));
    EXPECT_EQ(manager->lastKnownKey(account), QStringLiteral("http://10.0.0.2:11434"));
    held->set(account, QStringLiteral("http://10.0.0.3:11434"), service);
    // The age now equals the lifetime exactly, which already counts as old. The next question
    // returns the previous address and also queues the read that brings the new one.
    clock->advance(std::chrono::milliseconds(KeychainManager::cacheLifetimeMs));
    EXPECT_EQ(manager->lastKnownKey(account), QStringLiteral("http://10.0.0.2:11434")) << "stands until the read lands";
    ASSERT_TRUE(runUntil([&] { return manager->lastKnownKey(account) == QStringLiteral("http://10.0.0.3:11434"); }));
    // A delete is known at once too, so the old address does not linger until the next read.
    manager->deleteKey(account);
    EXPECT_EQ(manager->lastKnownKey(account), std::nullopt);

    // A keychain that fails is asked again only once the answer is old.
    auto failing = std::make_shared<InMemoryKeychainBackend>();
    failing->setAvailable(false);
    auto unanswered = KeychainManager::apiKeys(failing, clock);
    EXPECT_EQ(unanswered->lastKnownKey(account), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return failing->readCount() == 1; }));
    // The count may rise before the manager has taken in the failure, so it gets time to do that
    // before the next questions.
    pellix::test::spinFor(std::chrono::milliseconds(50));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(unanswered->lastKnownKey(account), std::nullopt);
    // A read queued by mistake would run a little later. Without this pause the count below could
    // be checked too early to see it.
    pellix::test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(failing->readCount(), 1);
    clock->advance(std::chrono::milliseconds(KeychainManager::cacheLifetimeMs));
    (void)unanswered->lastKnownKey(account);
    EXPECT_TRUE(runUntil([&] { return failing->readCount() == 2; }));
}

TEST(KeychainInteraction, HostsThatTurnPromptsOff) {
    struct Case {
        const char *name;
        QHash<QString, QString> environment;
        QStringList arguments;
        bool headless;
    };
    // The switch counts only with the exact value "1", whereas the test configuration counts by
    // being present, even with no text in it. An argument has to begin with "-uitest"; "--uitest"
    // merely contains it and leaves prompts on.
    const Case cases[] = {
        {"ordinary launch", {{QStringLiteral("HOME"), QStringLiteral("/home/u")}}, {QStringLiteral("pellix")}, false},
        {"switch set", {{QStringLiteral("PELLIX_NO_KEYCHAIN_UI"), QStringLiteral("1")}}, {}, true},
        {"switch not 1", {{QStringLiteral("PELLIX_NO_KEYCHAIN_UI"), QStringLiteral("true")}}, {}, false},
        {"test configuration", {{QStringLiteral("XCTestConfigurationFilePath"), QString()}}, {}, true},
        {"test bundle", {{QStringLiteral("XCTestBundlePath"), QStringLiteral("/x")}}, {}, true},
        {"ui test argument", {}, {QStringLiteral("pellix"), QStringLiteral("-uitestReset")}, true},
        {"argument only containing it", {}, {QStringLiteral("--uitest")}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The setting is static and survives from row to row. Without this reset a row that turned
        // prompts off would decide the outcome of the next one.
        KeychainInteraction::setPromptsAllowed(true);
        EXPECT_EQ(KeychainInteraction::configureForHost(c.environment, c.arguments), c.headless);
        EXPECT_EQ(KeychainInteraction::promptsAllowed(), !c.headless);
    }
    // Leaves prompts allowed for whatever runs next in this process, even if a row failed.
    KeychainInteraction::setPromptsAllowed(true);
}

class MCPSecretStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    // Members are initialised in the order they are declared, so the backend has to stand before
    // the manager and the manager before the store.
    std::shared_ptr<KeychainManager> manager = std::make_shared<KeychainManager>(
        MCPSecretStore::service(), KeychainAccessibility::afterFirstUnlockThisDeviceOnly, true, backend,
        std::make_shared<TestClock>());
    MCPSecretStore store{manager};
    void storeBehind(const QByteArray &data) {
        backend->write(MCPSecretStore::service(), QStringLiteral("S1"), data,
                       KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
        // Empties the manager's caches. This clock never moves, so without it the second row of a
        // table would be answered with the first row's bytes.
        manager->applicationDidBecomeActive();
    }
};

TEST_F(MCPSecretStoreTest, PairsRoundTripAsAJsonObject) {
    const QHash<QString, QString> pairs{{QStringLiteral("API_TOKEN"), QStringLiteral("t/1\"x")},
                                        {QStringLiteral("URL"), QString::fromUtf8("https://é.example/a")}};
    ASSERT_TRUE(store.save(pairs, QStringLiteral("S1")));
    EXPECT_EQ(store.load(QStringLiteral("S1")), pairs);
    const auto stored = backend->read(MCPSecretStore::service(), QStringLiteral("S1"));
    // The bytes are fixed although QHash has no set order: the names come out sorted, slashes and
    // quotes are escaped, and é stays as its two UTF-8 bytes. The value t/1"x is therefore stored
    // as t\/1\"x.
    EXPECT_EQ(stored.data, QByteArray("{\"API_TOKEN\":\"t\\/1\\\"x\",\"URL\":\"https:\\/\\/\xc3\xa9.example\\/a\"}"));
}

TEST_F(MCPSecretStoreTest, ItemsThatAreNotAnObjectOfStringsLoadAsNothing) {
    // One value that is not a string rejects the whole item; no partial set is returned. An empty
    // object is valid and loads as an empty set, which differs from nothing.
    const struct {
        const char *name;
        QByteArray stored;
        std::optional<QHash<QString, QString>> expected;
    } cases[] = {
        {"object of strings", "{\"A\":\"1\"}", QHash<QString, QString>{{QStringLiteral("A"), QStringLiteral("1")}}},
        {"empty object", "{}", QHash<QString, QString>{}},
        {"number value", "{\"A\":1}", std::nullopt},
        {"array", "[\"A\"]", std::nullopt},
        {"not JSON", "A=1", std::nullopt},
        {"empty item", "", std::nullopt},
        {"not UTF-8", "{\"A\":\"\xff\"}", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        storeBehind(c.stored);
        EXPECT_EQ(store.load(QStringLiteral("S1")), c.expected);
    }
    store.remove(QStringLiteral("S1"));
    EXPECT_EQ(store.load(QStringLiteral("S1")), std::nullopt);
}

TEST_F(MCPSecretStoreTest, EmptyPairsDeleteAndFailuresAreReported) {
    ASSERT_TRUE(store.save({{QStringLiteral("K"), QStringLiteral("v")}}, QStringLiteral("S1")));
    // An empty set removes the item and does not store "{}", so a later load answers nothing and
    // not an empty set.
    EXPECT_TRUE(store.save({}, QStringLiteral("S1")));
    EXPECT_EQ(backend->itemCount(), 0);
    EXPECT_EQ(store.load(QStringLiteral("S1")), std::nullopt);

    // The keychain is still available at this point, so the refusal comes from the text: a lone
    // second half of a surrogate pair has no UTF-8 form.
    EXPECT_FALSE(store.save({{QStringLiteral("K"), QString(QChar(0xDC00))}}, QStringLiteral("S1")));
    backend->setAvailable(false);
    EXPECT_FALSE(store.save({{QStringLiteral("K"), QStringLiteral("v")}}, QStringLiteral("S1")));
    EXPECT_TRUE(store.save({}, QStringLiteral("S1")));  // a refused delete still answers true
    backend->setAvailable(true);
    EXPECT_EQ(backend->itemCount(), 0);
}

TEST(KeychainShared, TheAPIKeyAndLiveMCPManagersUseTheirServicesWithTheReadCacheOn) {
    const auto backend = std::make_shared<InMemoryKeychainBackend>();
    const auto apiKeys = KeychainManager::apiKeys(backend, std::make_shared<TestClock>());
    EXPECT_EQ(apiKeys->service(), KeychainManager::apiKeyService());
    EXPECT_TRUE(apiKeys->cachesReads());

    const auto secrets = MCPSecretStore::live(backend, std::make_shared<TestClock>());
    // The store hands out its keychain as a base type, and the service name and cache setting are
    // read from the concrete manager. The assertion below stops the test before a failed cast is
    // dereferenced.
    const auto mcp = std::dynamic_pointer_cast<KeychainManager>(secrets->keychain());
    ASSERT_TRUE(mcp);
    EXPECT_EQ(mcp->service(), MCPSecretStore::service());
    EXPECT_TRUE(mcp->cachesReads());
}
