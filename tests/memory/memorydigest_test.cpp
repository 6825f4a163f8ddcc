// The weekly digest on the real memory service and store, with a recording completion and
// notification sink.
#include "memory/memorydigest.h"
#include "memorystorefixture.h"
#include "text/textutil.h"

using namespace pellix;
using namespace pellix::memory;
using pellix::store::MemoryEntry;
using Kind = MemoryDigestService::Outcome::Kind;

namespace {

// One notification as the digest service handed it over; nothing is shown on a screen.
struct Posted {
    QString id, title, body;
};

// Puts the digest service on the fixture's store and clock. The completion records its prompt and
// returns digestReply, both of which a test can reach, so what is sent and what comes back are
// under its control.
struct MemoryDigestTest : memorytest::MemoryStoreFixture {
    QString digestReply = QStringLiteral("- You are planning a trip to Lisbon");
    std::vector<QString> prompts;
    std::vector<Posted> posted;
    bool locked = false;
    // Runs inside the completion, after the notes have been gathered and before the reply is
    // returned, so a test can change the store in the middle of a digest.
    std::function<void()> whileWriting;
    std::shared_ptr<MemoryExtractionService> extraction;
    std::unique_ptr<MemoryDigestService> digest;

    void SetUp() override {
        // Comes first, because it sets up the memory service, defaults and clock used below.
        memorytest::MemoryStoreFixture::SetUp();
        MemoryExtractionService::Hooks h;
        h.completion = [this](QString, QString, QString, QString prompt) -> QCoro::Task<QString> {
            prompts.push_back(prompt);
            if (whileWriting) whileWriting();
            co_return QString(digestReply);  // a copy: QCoro moves what it is given
        };
        h.backgroundProviderPermitted = [](const QString &) { return true; };
        h.localModelForBackground = [] { return std::optional<QString>(QStringLiteral("pellix-tiny")); };
        extraction = std::make_shared<MemoryExtractionService>(defaults, std::move(h));
        MemoryDigestService::Dependencies d;
        d.memory = memory;
        d.extraction = extraction;
        d.defaults = defaults;
        d.clock = clock;
        // Reads the fixture when called, as the next hook does, so a test can set locked between
        // two digests.
        d.postNotification = [this](QString id, QString title, QString body) { posted.push_back({id, title, body}); };
        d.appLockEnabled = [this] { return locked; };
        d.localeName = QStringLiteral("en_GB");
        digest = std::make_unique<MemoryDigestService>(std::move(d));
    }

    // Every note gets the same vector, so they differ in text, age, importance, chat and category
    // alone. The age is in microseconds.
    void note(const QString &text, qint64 ageUs = 0, float importance = 0.5f, std::optional<QString> thread = {},
              QString category = QStringLiteral("chat")) {
        auto e = put(pellix::text::makeUUIDString(), vectorOf(QStringLiteral("x")), ageUs, std::move(thread));
        e->setContent(text);
        e->setImportance(importance);
        e->setCategory(category);
        ASSERT_TRUE(context->save().has_value());
    }

    // With force, the six-day wait is skipped; without it the call acts like an automatic digest.
    MemoryDigestService::Outcome run(bool force = false) {
        return pellix::test::await(digest->generateAndStore(context.get(), force));
    }
    qint64 summaries() {
        store::FetchSpec s;
        s.predicate = store::Predicate::equal(QStringLiteral("category"), QStringLiteral("summary"));
        // A failed count gives -1, so a store that cannot be read does not pass for one with no
        // summaries.
        return context->fetchCount(MemoryEntry::description(), s).value_or(-1);
    }
};

TEST_F(MemoryDigestTest, DueEverySixDaysAndWhenTheLastDateIsAhead) {
    struct Row {
        const char *name;
        std::optional<qint64> ageSeconds;
        bool due;
    };
    // Six days are 6 * 86,400 = 518,400 seconds, and that exact age is already due. The negative
    // age puts the last date a year ahead; without its own rule, a clock that was set back would
    // hold up the digest until then.
    const std::vector<Row> rows{{"never", std::nullopt, true},
                                {"five days", 5 * 86'400, false},
                                {"exactly six days", 518'400, true},
                                {"a second short", 518'399, false},
                                {"a year ahead of the clock", -365 * 86'400, true}};
    for (const Row &row : rows) {
        if (row.ageSeconds)
            defaults->setValue(MemoryDigestService::lastGeneratedKey,
                               QDateTime::fromMSecsSinceEpoch(clock->nowMs() - *row.ageSeconds * 1000));
        else
            defaults->remove(MemoryDigestService::lastGeneratedKey);
        EXPECT_EQ(digest->isDueForAutoDigest(), row.due) << row.name;
    }
    defaults->setValue(MemoryDigestService::lastGeneratedKey, QStringLiteral("yesterday"));
    EXPECT_TRUE(digest->isDueForAutoDigest());  // not a date
    // A digest made at this very moment: an unforced run has to stop before it does any work.
    defaults->setValue(MemoryDigestService::lastGeneratedKey, QDateTime::fromMSecsSinceEpoch(clock->nowMs()));
    EXPECT_EQ(run().kind, Kind::throttled);
}

TEST_F(MemoryDigestTest, TheMostImportantRecentNotesAreSentAndTheDigestIsStoredAndAnnounced) {
    // Importance runs from 0.00 for note 00 to 0.60 for note 60, so the 40 highest are notes 60
    // down to 21.
    for (int i = 0; i < 61; ++i) note(QStringLiteral("note %1").arg(i, 2, 10, QLatin1Char('0')), 0, 0.01f * float(i));
    // More important than all the numbered notes, so it is its age that keeps it out.
    note(QStringLiteral("eight days old"), 8 * memorytest::day, 1.0f);
    // An earlier digest is quoted for continuity and is not listed among the notes.
    note(QStringLiteral("an older summary"), memorytest::day, 1.0f, std::nullopt, QStringLiteral("summary"));
    const auto outcome = run();
    ASSERT_EQ(outcome.kind, Kind::generated);
    EXPECT_EQ(outcome.digestText, digestReply);
    ASSERT_EQ(prompts.size(), 1u);
    const QString &prompt = prompts[0];
    EXPECT_TRUE(prompt.contains(QStringLiteral("- note 60\n")));  // most important first
    EXPECT_TRUE(prompt.contains(QStringLiteral("- note 21")));    // the 40th
    EXPECT_FALSE(prompt.contains(QStringLiteral("- note 20")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("eight days old")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("For continuity, the previous digest said:\nan older summary")));
    EXPECT_TRUE(prompt.contains(QStringLiteral(" type=memory>>>\n")));

    // The older summary and the new digest.
    EXPECT_EQ(summaries(), 2);
    store::FetchDescriptor<MemoryEntry> newest(store::Predicate::equal(QStringLiteral("content"), digestReply));
    auto stored = context->fetch(newest);
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_TRUE(stored->front()->summary()->startsWith(QStringLiteral("What I've learned about you · ")));
    EXPECT_FLOAT_EQ(stored->front()->importance(), 0.85f);
    // The digest draws on many chats, so it is tied to none.
    EXPECT_FALSE(stored->front()->sourceThreadId());
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].id.startsWith(QStringLiteral("pellix.memory.digest.")));
    EXPECT_EQ(posted[0].title, QStringLiteral("Your weekly memory digest"));
    EXPECT_EQ(posted[0].body, digestReply);
    EXPECT_TRUE(digest->lastGeneratedAt().has_value());
    EXPECT_EQ(run().kind, Kind::throttled);  // not due again for six days

    // Locked, only a pointer to the app; unlocked, the first 220 characters.
    digestReply = QString(500, QLatin1Char('d'));
    // With the app lock on, the notification must not show what the digest says.
    locked = true;
    ASSERT_EQ(run(true).kind, Kind::generated);
    EXPECT_EQ(posted.back().body, QStringLiteral("Open Pellix to read it."));
    locked = false;
    // Another letter, so the text checked below can come from this digest alone.
    digestReply = QString(500, QLatin1Char('e'));
    ASSERT_EQ(run(true).kind, Kind::generated);
    EXPECT_EQ(posted.back().body, QString(220, QLatin1Char('e')));
}

TEST_F(MemoryDigestTest, ChatsKeptOutOfMemoryStayOutOfTheDigest) {
    auto off = store::ChatThread::make();
    off->setId(QStringLiteral("PRIVATE"));
    off->setUseMemory(false);
    // Reaches the store with the save inside the first note().
    context->insert(off);
    note(QStringLiteral("one"));
    note(QStringLiteral("two"));
    // A third note by count, but from a chat with memory off. It leaves two that may be used,
    // which is too few.
    note(QStringLiteral("secret plans"), 0, 0.5f, QStringLiteral("PRIVATE"));
    const auto outcome = run();
    ASSERT_EQ(outcome.kind, Kind::failed);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind(), MemoryLLMFailure::Kind::notEnoughContent);
    // Brings the usable notes to three, which is enough. No chat was stored under this id, and the
    // note still counts.
    note(QStringLiteral("three"), 0, 0.5f, QStringLiteral("PUBLIC"));
    ASSERT_EQ(run().kind, Kind::generated);
    EXPECT_FALSE(prompts.back().contains(QStringLiteral("secret plans")));
}

TEST_F(MemoryDigestTest, NoDigestWhenTheChatsKeptOutOfMemoryCannotBeRead) {
    // Three notes would be enough for a digest, so the failure below comes from the unreadable
    // chats.
    for (const char *n : {"alpha", "beta", "gamma"}) note(QString::fromLatin1(n), 0, 0.5f, QStringLiteral("PRIVATE"));
    breakChatReads();
    const auto outcome = run();
    EXPECT_EQ(outcome.kind, Kind::failed);
    // Reported as a store error: without the list of chats kept out, the service cannot tell which
    // notes it may send, so it sends none.
    EXPECT_TRUE(outcome.storeError);
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(summaries(), 0);
    // No date is recorded for a failed digest, so the next automatic run is still due.
    EXPECT_FALSE(digest->lastGeneratedAt());
}

TEST_F(MemoryDigestTest, AClearOrAFailedSaveWhileWritingLeavesNoTrace) {
    for (const char *n : {"alpha", "beta", "gamma"}) note(QString::fromLatin1(n));
    // Clears everything after the notes were read, so the reply describes memories that no longer
    // exist and must not be stored.
    whileWriting = [this] { (void)pellix::test::await(memory->clearAll(context.get())); };
    auto outcome = run();
    ASSERT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.failure->kind(), MemoryLLMFailure::Kind::memoryWasCleared);
    EXPECT_EQ(summaries(), 0);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(digest->lastGeneratedAt());
    // A failure has to reset this as well, or the service would still appear busy.
    EXPECT_FALSE(digest->isGenerating());

    whileWriting = {};
    // The clear removed the first three notes, so new ones are needed to get as far as the save.
    for (const char *n : {"alpha", "beta", "gamma"}) note(QString::fromLatin1(n));
    {
        // Held in this block alone: the notes above could still be saved, and the refusal ends
        // before the checks.
        auto refusal = container->addWriteHook(std::make_shared<memorytest::RefusingMemoryWrites>());
        outcome = run();
    }
    ASSERT_EQ(outcome.kind, Kind::failed);
    EXPECT_TRUE(outcome.storeError) << (outcome.failure ? outcome.failure->description().toStdString() : "");
    // The notification has to wait for the save, or it would announce a digest that is not there.
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(digest->lastGeneratedAt());
    // The refused digest is also gone from the context; left there, the next save would write it.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(summaries(), 0);
}

TEST_F(MemoryDigestTest, TheTitleCarriesTodayInTheMediumStyle) {
    clock->setMs(1'741'944'413'000);  // 14 March 2025
    // The locale en_GB given in SetUp puts the day before the month, whatever the language of the
    // process.
    EXPECT_EQ(digest->titleLine(), QStringLiteral("What I've learned about you · 14 Mar 2025"));
}

}  // namespace
