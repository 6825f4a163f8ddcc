/*
 * Exercises the store's contexts and container against a real SQLite file, from opening and
 * upgrading it through saving, fetching, merging and deleting to damage and a full disk. The usual
 * path is to change models in the fixture's context, save, and then judge the outcome twice:
 * through the models or a second context, and through raw SQL on the file, which goes round the
 * models altogether. Tests that alter the file behind the store first drop the context and then
 * the container, and open it again afterwards. Failures are checked by their error code and also
 * by what the file still holds, so a half-written save would show. One test runs a context on a
 * thread of its own, where a mutex and a condition variable order the steps.
 */
#include "storefixture.h"

#include "store/chatthread.h"
#include "store/knowledgechunk.h"
#include "store/memoryentry.h"
#include "store/modelliveness.h"
#include "support/testsupport.h"
#include "text/searchtokens.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

namespace {

// Gives null both when nothing matches and when the fetch fails, but a failed fetch also fails the
// running test. Ids need not be unique, so with duplicates this is just the first row returned.
std::shared_ptr<ChatThread> fetchThread(ModelContext &ctx, const QString &id) {
    auto rows = ctx.fetch(FetchDescriptor<ChatThread>(Predicate::equal(QStringLiteral("id"), id)));
    EXPECT_TRUE(rows.has_value());
    return rows && !rows->empty() ? rows->front() : nullptr;
}

// Builds a user message stamped with the present time that belongs to no thread and no context
// yet. The tests below pass it to setMessages of an inserted thread, and the next save then writes
// it without an insert call of its own.
std::shared_ptr<ChatMessage> message(const QString &id, const QString &content) {
    return ChatMessage::make(id, MessageRole::user, content, currentDate());
}

}  // namespace

class ModelContextTest : public StoreFixture {};

TEST_F(ModelContextTest, OpenSetsUpTheFile) {
    // The refusal test below relies on this number: it sets the version one above and one below 11
    // and expects both to be turned away.
    EXPECT_EQ(rawInt("PRAGMA user_version"), 11);
    EXPECT_EQ(rawText("PRAGMA journal_mode"), QStringLiteral("wal"));
    // Column order follows the declaration order; pk first.
    EXPECT_EQ(rawText("SELECT group_concat(name, ',') FROM pragma_table_info('ChatMessage')"),
              QStringLiteral("pk,id,roleRaw,content,createdAt,providerType,providerModel,providerRequestId,agentName,"
                             "promptTokens,completionTokens,totalTokens,attachmentsJSON,isBookmarked,branchId,"
                             "branchIndex,thinkingContent,variantSetId,variantOrdinal,archivedBranchId,compactionJSON,"
                             "thread,threadOrder,contentFolded"));
    // Zero means the index is not unique. Two threads may carry the same id, which
    // DuplicateIdsAreStorable depends on, so making this index unique would break the saving of
    // such rows.
    EXPECT_EQ(rawInt("SELECT \"unique\" FROM pragma_index_list('ChatThread') WHERE name = 'ChatThread_id'"), 0);
    // Masks out all but the group's and others' read bits and expects none left: the file may not
    // be readable beyond its owner.
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// Opening a file already of the current version commits nothing, so no open waits on a sync of
// the disk: another connection's data version stays where it was.
TEST_F(ModelContextTest, ReopeningACurrentFileWritesNothing) {
    // SQLite's data_version is meaningful only within one connection: it changes when some other
    // connection has committed. The same watcher must therefore stay open for all the readings
    // that are compared.
    sqlite3 *watcher = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &watcher, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // A failed read gives -1. Two failed reads would look equal, so the later check that a save
    // does change the number also proves that this helper works.
    const auto dataVersion = [&] {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &st, nullptr);
        const qint64 v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return v;
    };
    const qint64 before = dataVersion();
    // Opens the file twice while the fixture's own container is still open, dropping each new
    // container at once, so closing is covered by the comparison as well as opening.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(ModelContainer::open(path).has_value());
    EXPECT_EQ(dataVersion(), before);
    // A write still shows, so the watch would have seen one.
    context->insert(ChatThread::make());
    ASSERT_TRUE(context->save().has_value());
    EXPECT_NE(dataVersion(), before);
    sqlite3_close(watcher);
}

// Every widget request opens the store: opening a current file takes no write lock, so it
// neither waits for a writer nor makes one wait. A file that still lacks some of the schema's
// work (here an index) gets it, which needs the lock.
TEST_F(ModelContextTest, OpeningACurrentFileTakesNoWriteLock) {
    auto kept = ChatThread::make();
    kept->setTitle(QStringLiteral("Kept"));
    context->insert(kept);
    ASSERT_TRUE(context->save().has_value());
    // The context goes before its container. With both gone, the writer opened below is the only
    // other connection the new opens have to deal with.
    context.reset();
    container.reset();
    // A short wait, so that the open expected to fail on the lock gives up after about 100 ms
    // instead of holding up the test.
    const ModelContainer::Options quick{.busyTimeoutMs = 100};
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &writer), SQLITE_OK);
    const auto exec = [&](const char *sql) { return sqlite3_exec(writer, sql, nullptr, nullptr, nullptr); };
    // IMMEDIATE takes the write lock at once, before anything is written. In WAL mode readers can
    // go on beside it, so only an open that itself wants to write would be stopped.
    ASSERT_EQ(exec("BEGIN IMMEDIATE"), SQLITE_OK);
    {
        // Everything in this block, context and rows included, is gone before the index is dropped
        // below. The fetch shows that the open gives a usable store under the foreign lock, not
        // just a success code.
        auto opened = ModelContainer::open(path, pellixSchemaV11(), quick);
        ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
        auto reading = (*opened)->makeContext();
        ASSERT_TRUE(reading.has_value());
        auto rows = (*reading)->fetch(FetchDescriptor<ChatThread>());
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front()->title(), QStringLiteral("Kept"));
    }
    // The writer still holds its lock: the open left it alone.
    EXPECT_EQ(exec("CREATE TABLE heldByTheWriter(x)"), SQLITE_OK);
    // Takes back the table as well, so the schema is as it was before the next part changes it.
    ASSERT_EQ(exec("ROLLBACK"), SQLITE_OK);

    // Dropping an index leaves user_version untouched, so the version number alone cannot tell the
    // next open that work remains.
    ASSERT_EQ(exec("DROP INDEX \"ChatThread_id\""), SQLITE_OK);
    // The same lock as before, and now it matters: the open has an index to create, waits out its
    // 100 ms and fails.
    ASSERT_EQ(exec("BEGIN IMMEDIATE"), SQLITE_OK);
    auto blocked = ModelContainer::open(path, pellixSchemaV11(), quick);
    EXPECT_FALSE(blocked.has_value()) << "the missing index needs the write lock";
    ASSERT_EQ(exec("ROLLBACK"), SQLITE_OK);
    sqlite3_close(writer);
    // The same call with the lock released. That it now succeeds shows the failure above came from
    // the lock and left nothing behind that hinders a later open.
    auto mended = ModelContainer::open(path, pellixSchemaV11(), quick);
    ASSERT_TRUE(mended.has_value()) << mended.error().detail.toStdString();
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'ChatThread_id'"), 1);
}

// A text searched case and accent blind keeps its folded copy in the row: written with every
// insert and update of the field, and filled when a file written without it is opened.
TEST_F(ModelContextTest, FoldedSearchReadsTheCopyKeptWithTheRow) {
    auto thread = ChatThread::make();
    thread->setTitle(QStringLiteral("Notes"));
    context->insert(thread);
    // Hides the file's helper of the same name: this one also ties the message to the thread and
    // inserts it directly, without going through the thread's list.
    auto message = [&](const QString &id, const QString &content) {
        auto m = ChatMessage::make(id, MessageRole::user, content, currentDate());
        m->setThread(thread);
        context->insert(m);
        return m;
    };
    auto cafe = message(QStringLiteral("A"), QStringLiteral("Meet at the CAFÉ on the corner"));
    message(QStringLiteral("B"), QStringLiteral("Straße und Ärger"));
    message(QStringLiteral("C"), QStringLiteral("nothing here"));
    ASSERT_TRUE(context->save().has_value());
    // Searches through a new context each time, so no object loaded earlier takes part. The ids
    // are sorted because the fetch asks for no order.
    const auto found = [&](const QString &query) {
        auto ctx = newContext();
        auto rows = ctx->fetch(FetchDescriptor<ChatMessage>(Predicate::containsFolded(QStringLiteral("content"), query)));
        EXPECT_TRUE(rows.has_value());
        QStringList ids;
        if (rows)
            for (const auto &m : *rows) ids << m->id();
        ids.sort();
        return ids;
    };
    // Run once on the rows as saved and once after the upgrade, so both ways of filling the copy
    // must give the same hits. "Café ON" finds A because query and text are both folded, to "cafe
    // on", and "arger" finds the Ä of "Ärger" in B.
    const auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(found(QStringLiteral("cafe")), QStringList{"A"});
        EXPECT_EQ(found(QStringLiteral("Café ON")), QStringList{"A"});
        EXPECT_EQ(found(QStringLiteral("arger")), QStringList{"B"});
        EXPECT_EQ(found(QStringLiteral("zebra")), QStringList{});
    };
    check("as written");
    // The copy is read straight from the column, since a search that folded the text while reading
    // would give the same hits.
    EXPECT_EQ(rawText("SELECT contentFolded FROM ChatMessage WHERE id = 'C'"), QStringLiteral("nothing here"));

    // An update refolds; the old words are gone.
    cafe->setContent(QStringLiteral("Zebra crossing"));
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(found(QStringLiteral("zebra")), QStringList{"A"});
    EXPECT_EQ(found(QStringLiteral("cafe")), QStringList{});
    // Puts the first text back, because check runs again after the upgrade and expects "cafe" to
    // hit A and "zebra" to hit nothing.
    cafe->setContent(QStringLiteral("Meet at the CAFÉ on the corner"));
    ASSERT_TRUE(context->save().has_value());

    // A file from before the copies: the column comes back filled from the rows.
    context.reset();
    container.reset();
    // Only the column goes; user_version stays the same. The open that follows has to notice the
    // missing column itself and fill it from content.
    rawExec("ALTER TABLE ChatMessage DROP COLUMN contentFolded");
    reopen();
    EXPECT_EQ(rawText("SELECT contentFolded FROM ChatMessage WHERE id = 'C'"), QStringLiteral("nothing here"));
    check("after the upgrade");
}

TEST_F(ModelContextTest, RefusesSchemaVersionsItCannotRead) {
    struct Case {
        int version;
        StoreError::Code code;
    };
    // One version above the current 11 and one below. The two get different codes, so a caller can
    // tell a file from a newer build from one that is too old.
    for (auto c : {Case{12, StoreError::Code::newerSchema}, Case{10, StoreError::Code::olderSchema}}) {
        // The store has to be closed before the version is changed under it. In the second round
        // both pointers are already empty and the resets do nothing.
        context.reset();
        container.reset();
        rawExec("PRAGMA user_version=" + std::to_string(c.version));
        auto opened = ModelContainer::open(path);
        ASSERT_FALSE(opened.has_value()) << c.version;
        EXPECT_EQ(opened.error().code, c.code) << c.version;
    }
}

TEST_F(ModelContextTest, ThreadWithMessagesRoundTripsThroughAReopenedStore) {
    // The time has digits down to the last microsecond, so rounding to milliseconds or passing
    // through a coarser type would show in the comparison after reopening.
    auto thread = ChatThread::make(QStringLiteral("T1"), QStringLiteral("Trip"), fromMicroseconds(1'700'000'000'123'456),
                                               ThreadMode::agentGroup, std::nullopt);
    // One flag is set to false, one to true and one is left alone. Storing "not set" as false
    // would lose the difference between the first and the last.
    thread->setUseMemory(false);
    thread->setUseTools(true);
    // hasBeenSummarized stays nil: three values must survive, not two.
    thread->setEnabledMCPServers(QStringList{QStringLiteral("a/b"), QStringLiteral("ü")});
    // 2 to the 40th does not fit in 32 bits, so a narrowing anywhere on the way to the file and
    // back would be caught.
    thread->setContextWindowOverride(qint64(1) << 40);
    // A mode this build does not know. The raw text has to survive the round trip while mode()
    // falls back to singleChat, so saving the thread does not destroy the unknown value.
    thread->setModeRaw(QStringLiteral("future_mode"));
    context->insert(thread);

    QList<ChatAttachment> atts{ChatAttachment(QStringLiteral("A"), std::nullopt, QStringLiteral("image/png"), QStringLiteral("AAAA"))};
    // The token counts are 0, unset and -5: zero must not turn into null, null must not turn into
    // zero, and the sign must be kept. The quotes and the accent in the content would show faulty
    // escaping or encoding.
    auto m1 = ChatMessage::make(QStringLiteral("M1"), MessageRole::assistant, QStringLiteral("héllo 'quoted'"),
                                            fromMicroseconds(1'700'000'000'000'001), QStringLiteral("openai"),
                                            QStringLiteral("gpt"), std::nullopt, QStringLiteral("Agent"), qint64(0),
                                            std::nullopt, qint64(-5), atts);
    auto m2 = message(QStringLiteral("M2"), QString());
    // An archived message stays in the thread but leaves its visible list: below, allMessages()
    // gives two entries and messages() only one.
    m2->setArchivedBranchId(QStringLiteral("M1"));
    // Set, but empty. It has to come back as a present empty string and not as null, which is what
    // the optional in the comparison below tells apart.
    m2->setCompactionJSON(QString());
    thread->setMessages({m1, m2});
    ASSERT_TRUE(context->save().has_value());

    // Lets go of the loaded objects before reopening, so the values checked below come from the
    // file and not from memory.
    thread.reset();
    m1.reset();
    m2.reset();
    reopen();

    auto t = fetchThread(*context, QStringLiteral("T1"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->title(), QStringLiteral("Trip"));
    EXPECT_EQ(toMicroseconds(t->createdAt()), 1'700'000'000'123'456);
    EXPECT_EQ(t->modeRaw(), QStringLiteral("future_mode"));
    EXPECT_EQ(t->mode(), ThreadMode::singleChat);
    EXPECT_EQ(t->useMemory(), std::optional<bool>(false));
    EXPECT_EQ(t->useTools(), std::optional<bool>(true));
    EXPECT_EQ(t->hasBeenSummarized(), std::nullopt);
    EXPECT_EQ(t->systemPrompt(), std::nullopt);
    EXPECT_EQ(t->enabledMCPServers(), (QStringList{QStringLiteral("a/b"), QStringLiteral("ü")}));
    EXPECT_EQ(t->contextWindowOverride(), std::optional<qint64>(qint64(1) << 40));
    EXPECT_EQ(t->selectedProviderId(), std::optional<QString>(QStringLiteral("openai")));

    auto all = t->allMessages();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0]->id(), QStringLiteral("M1"));
    EXPECT_EQ(all[0]->content(), QStringLiteral("héllo 'quoted'"));
    EXPECT_EQ(all[0]->role(), MessageRole::assistant);
    EXPECT_EQ(toMicroseconds(all[0]->createdAt()), 1'700'000'000'000'001);
    EXPECT_EQ(all[0]->providerRequestId(), std::nullopt);
    EXPECT_EQ(all[0]->promptTokens(), std::optional<qint64>(0));
    EXPECT_EQ(all[0]->completionTokens(), std::nullopt);
    EXPECT_EQ(all[0]->totalTokens(), std::optional<qint64>(-5));
    EXPECT_EQ(all[0]->attachments(), atts);
    // The way back from the message leads to the very object that was fetched, not to a second
    // copy of the same thread.
    EXPECT_EQ(all[0]->thread().get(), t.get());
    EXPECT_EQ(all[1]->content(), QString());
    EXPECT_EQ(all[1]->compactionJSON(), std::optional<QString>(QString()));
    EXPECT_TRUE(all[1]->isCompactionMarker());
    EXPECT_EQ(t->messages().size(), 1);
}

TEST_F(ModelContextTest, DeletingAThreadDeletesEveryMessageArchivedOnesIncluded) {
    auto thread = ChatThread::make();
    context->insert(thread);
    auto live = message(QStringLiteral("L"), QStringLiteral("x"));
    auto archived = message(QStringLiteral("A"), QStringLiteral("y"));
    // Marks the second message as archived, so it is missing from messages(). A delete that walked
    // only the visible list would leave its row behind.
    archived->setArchivedBranchId(QStringLiteral("L"));
    thread->setMessages({live, archived});
    // A second thread with a message of its own serves as the control: the delete must not reach
    // it, in the file or in the first context.
    auto other = ChatThread::make();
    context->insert(other);
    other->setMessages({message(QStringLiteral("O"), QStringLiteral("z"))});
    ASSERT_TRUE(context->save().has_value());
    ASSERT_EQ(rawInt("SELECT count(*) FROM ChatMessage"), 3);

    // A fresh context that never loaded the list: the file's cascade does the work.
    auto second = newContext();
    auto t2 = fetchThread(*second, thread->id());
    // Loads the archived message by its id and not through the thread's list, so the list stays
    // unread in this context.
    auto held = second->fetch(FetchDescriptor<ChatMessage>(Predicate::equal(QStringLiteral("id"), QStringLiteral("A"))));
    ASSERT_TRUE(held && held->size() == 1);
    // The message already loaded is marked deleted at this call, before any save; the one that was
    // never loaded goes with the save.
    second->remove(t2);
    EXPECT_TRUE(held->front()->isDeleted()) << "a loaded message goes with its thread at once";
    ASSERT_TRUE(second->save().has_value());
    // Three messages less the thread's two leaves the control's one.
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage"), 1);
    EXPECT_EQ(rawText("SELECT id FROM ChatMessage"), QStringLiteral("O"));
    // The first context hears of both the thread and its messages.
    EXPECT_TRUE(thread->isDeleted());
    EXPECT_TRUE(live->isDeleted());
    EXPECT_TRUE(archived->isDeleted());
    EXPECT_FALSE(other->isDeleted());
}

TEST_F(ModelContextTest, FailedSaveOnAFullDatabaseKeepsChangesPendingAndTheFileIntact) {
    auto thread = ChatThread::make();
    thread->setTitle(QStringLiteral("kept"));
    context->insert(thread);
    thread->setMessages({message(QStringLiteral("M0"), QStringLiteral("first"))});
    ASSERT_TRUE(context->save().has_value());
    const QString threadId = thread->id();
    // Only the id is needed from here on. The thread belongs to the context about to be dropped
    // and is fetched again through the capped store.
    thread.reset();

    // Every connection is capped at the file's present size: the next growth finds the disk full.
    context.reset();
    ModelContainer::Options capped;
    // The page count is read after the save above, so the cap equals the size of the file with
    // that save in it.
    capped.maxPageCount = int(rawInt("PRAGMA page_count"));
    auto c = ModelContainer::open(path, pellixSchemaV11(), capped);
    ASSERT_TRUE(c);
    container = *c;
    context = newContext();

    auto t = fetchThread(*context, threadId);
    ASSERT_TRUE(t);
    t->setTitle(QStringLiteral("changed"));
    // SQLite's pages are at most 65,536 bytes, so 300,000 characters need at least five of them.
    // The new title is small, so it is the message that hits the cap.
    auto big = message(QStringLiteral("BIG"), QString(300'000, QLatin1Char('x')));
    auto list = t->messages();
    list.append(big);
    t->setMessages(list);

    // The title and the big message go into one transaction. Failing on one of them must undo
    // both, which the raw reads below confirm.
    auto result = context->save();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, StoreError::Code::saveFailed);
    EXPECT_TRUE(context->hasChanges());
    // The pending state has to outlive the failure: were the marks cleared, the retry below would
    // save nothing and the title would be lost without notice.
    EXPECT_TRUE(t->hasChanges());
    EXPECT_EQ(big->persistentId(), 0) << "a rolled-back insertion keeps no pk";
    // The thread came from the file, so the big message is the one insertion still waiting.
    EXPECT_EQ(context->insertedModels().size(), 1u);

    // The file still holds exactly the last good save and passes its own check.
    EXPECT_EQ(rawText("PRAGMA integrity_check"), QStringLiteral("ok"));
    EXPECT_EQ(rawText("SELECT title FROM ChatThread"), QStringLiteral("kept"));
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage"), 1);

    // Without the payload that did not fit, the title change still pending goes through.
    list.removeLast();
    t->setMessages(list);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(rawText("SELECT title FROM ChatThread"), QStringLiteral("changed"));
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage"), 1);
}

// One page of a 400-message thread zeroed on disk, as a failing disk or a torn copy leaves it.
TEST_F(ModelContextTest, DamagedFileIsAReadErrorAndIsNotWrittenOn) {
    {
        auto thread = ChatThread::make();
        thread->setId(QStringLiteral("T"));
        thread->setTitle(QStringLiteral("before"));
        context->insert(thread);
        MessageList list;
        // 400 texts of 120 characters make 48,000 characters of content alone, enough to spread
        // the table over many leaf pages.
        for (int i = 0; i < 400; ++i) list.append(message(QString::number(i), QString(120, QLatin1Char('a' + i % 26))));
        thread->setMessages(list);
        ASSERT_TRUE(context->save().has_value());
    }
    // The models were let go with the block above. Context and container follow, since the page is
    // overwritten in the main file and a log still in use could hide the damage.
    context.reset();
    container.reset();  // the last connection checkpoints the log into the file
    const qint64 pageSize = rawInt("PRAGMA page_size");
    // dbstat is SQLite's own table of which page belongs to which table, and is present only where
    // SQLite is built with it. Leaf pages hold the rows themselves.
    const qint64 leaves = rawInt("SELECT count(*) FROM dbstat WHERE name = 'ChatMessage' AND pagetype = 'leaf'");
    // With more than four leaves, the middle one has good pages before and after it, so a read
    // gets part of the rows before it fails.
    ASSERT_GT(leaves, 4);
    // The offset picks the middle leaf in page order: with 12 leaves it is 6, which gives the
    // seventh.
    const qint64 page = rawInt("SELECT pageno FROM dbstat WHERE name = 'ChatMessage' AND pagetype = 'leaf' "
                               "ORDER BY pageno LIMIT 1 OFFSET " + std::to_string(leaves / 2));
    {
        // The block closes the file before the store opens it again, so the zeros are written out
        // by then.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // SQLite numbers pages from 1, so page n starts at (n - 1) times the page size: page 5 of
        // 4,096-byte pages starts at byte 16,384.
        ASSERT_TRUE(file.seek((page - 1) * pageSize));
        // Zeros are no valid page type in SQLite, so reading this page reports corruption instead
        // of giving an empty page. The schema and the thread's row lie elsewhere, which is why the
        // reopen and the thread's fetch still work.
        ASSERT_EQ(file.write(QByteArray(pageSize, '\0')), pageSize);
    }
    reopen();

    auto thread = liveThread(*context, QStringLiteral("T"));
    ASSERT_TRUE(thread);
    // The pages before the bad one could be read, yet the result is empty: a partial list taken
    // for the whole could later be saved as such. The error is the only way to tell this from a
    // thread without messages, so callers have to ask for it.
    EXPECT_TRUE(thread->allMessages().isEmpty()) << "no part of the list passes for all of it";
    auto error = thread->messagesReadError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, StoreError::Code::damaged);
    EXPECT_FALSE(thread->hasMessagesStorage()) << "the failed read is not kept as loaded";
    EXPECT_TRUE(thread->messages().isEmpty());
    EXPECT_TRUE(thread->messagesReadError().has_value()) << "read again, failed again";
    // The damage met by one context's read is recorded on the container, which all its contexts
    // share.
    ASSERT_TRUE(container->damage().has_value());
    EXPECT_EQ(container->damage()->code, StoreError::Code::damaged);

    // The title's row lies in another table, on a page that was not touched. The save is still
    // refused as damaged, so nothing more is written to a file known to be broken.
    thread->setTitle(QStringLiteral("after"));
    thread->setMessages({message(QStringLiteral("new"), QStringLiteral("new"))});
    auto saved = context->save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, StoreError::Code::damaged);
    EXPECT_EQ(rawText("SELECT title FROM ChatThread"), QStringLiteral("before"));
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage WHERE id = 'new'"), 0);
}

TEST_F(ModelContextTest, FailedSaveCanBeRetriedInTheSameContext) {
    auto thread = ChatThread::make();
    context->insert(thread);
    auto m = message(QStringLiteral("M"), QStringLiteral("ok"));
    thread->setMessages({m});
    ASSERT_TRUE(context->save().has_value());

    // A NOT NULL column given NULL breaks a constraint inside the transaction.
    thread->setTitle(QStringLiteral("new title"));
    // Goes round the typed setter, which takes a string and so could not put a NULL here. The
    // value is checked only when SQLite runs the update.
    m->setRawValue(ChatMessage::fContent, std::monostate{});
    auto extra = message(QStringLiteral("E"), QStringLiteral("extra"));
    auto list = thread->messages();
    list.append(extra);
    thread->setMessages(list);
    // Three changes wait at once: the new title, the bad content and an added message. The file
    // keeps none of them, whichever was written before the failing one.
    ASSERT_FALSE(context->save().has_value());
    EXPECT_EQ(rawText("SELECT title FROM ChatThread"), QStringLiteral("New Chat"));
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage"), 1);
    EXPECT_TRUE(context->hasChanges());

    // Only the bad field is put right. The title and the added message are not set again, so the
    // second save proves they stayed pending.
    m->setContent(QStringLiteral("fixed"));
    ASSERT_TRUE(context->save().has_value());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(rawText("SELECT title FROM ChatThread"), QStringLiteral("new title"));
    // The inner query sorts by threadOrder before the texts are joined, so "fixed,extra" checks
    // the stored order of the list too.
    EXPECT_EQ(rawText("SELECT group_concat(content, ',') FROM (SELECT content FROM ChatMessage ORDER BY threadOrder)"),
              QStringLiteral("fixed,extra"));
    // The insertion that was rolled back gets its pk with the save that succeeds.
    EXPECT_GT(extra->persistentId(), 0);
}

TEST_F(ModelContextTest, SaveWritesOnlyChangedColumns) {
    auto thread = ChatThread::make();
    context->insert(thread);
    auto m = message(QStringLiteral("M"), QStringLiteral("original"));
    thread->setMessages({m});
    ASSERT_TRUE(context->save().has_value());

    // Two contexts change different fields of one row; neither overwrites the other.
    auto second = newContext();
    auto m2 = second->fetch(FetchDescriptor<ChatMessage>(Predicate::equal(QStringLiteral("id"), QStringLiteral("M"))));
    ASSERT_TRUE(m2 && m2->size() == 1);
    // Left unsaved while the other context saves, so the merge meets an object with a pending
    // change: it must keep the bookmark and still take the new content.
    m->setIsBookmarked(true);
    m2->front()->setContent(QStringLiteral("edited elsewhere"));
    m2->front()->setIsBookmarked(false);  // equal to the stored value: nothing to write
    EXPECT_FALSE(m2->front()->isFieldDirty(ChatMessage::fIsBookmarked));
    // The other context saves first. Were whole rows written, the save after it would put the old
    // content back over the edit.
    ASSERT_TRUE(second->save().has_value());
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(rawText("SELECT content FROM ChatMessage"), QStringLiteral("edited elsewhere"));
    EXPECT_EQ(rawInt("SELECT isBookmarked FROM ChatMessage"), 1);
    // The first context merged the other's edit into its clean field.
    EXPECT_EQ(m->content(), QStringLiteral("edited elsewhere"));
}

TEST_F(ModelContextTest, SecondContextSeesWhatTheFirstSaved) {
    auto second = newContext();
    auto thread = ChatThread::make();
    thread->setTitle(QStringLiteral("one"));
    context->insert(thread);
    ASSERT_TRUE(context->save().has_value());

    auto seen = fetchThread(*second, thread->id());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->title(), QStringLiteral("one"));
    // Reads the list while it is still empty, so it counts as loaded. Without this, the later
    // check could pass on a first read and would not show that a loaded list is renewed.
    EXPECT_TRUE(seen->messages().isEmpty());

    int merges = 0;
    // Both contexts live on this thread and no event loop runs in the test, so the merge and its
    // signal have to happen within the save call itself.
    QObject::connect(second.get(), &ModelContext::didMergeChanges, [&] { ++merges; });
    thread->setTitle(QStringLiteral("two"));
    thread->setMessages({message(QStringLiteral("N"), QStringLiteral("new"))});
    ASSERT_TRUE(context->save().has_value());
    // The save changes a thread and adds a message, but is announced once, not once for each row.
    EXPECT_EQ(merges, 1);
    EXPECT_EQ(seen->title(), QStringLiteral("two"));
    ASSERT_EQ(seen->messages().size(), 1) << "the list is read again after the other save";
    EXPECT_EQ(seen->messages().front()->content(), QStringLiteral("new"));

    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    // The object held here outlives its row. It is marked deleted, and a new fetch no longer
    // returns it.
    EXPECT_TRUE(seen->isDeleted());
    auto again = second->fetch(FetchDescriptor<ChatThread>());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

namespace {

// A thread with an event loop that holds its own context on the store.
class ContextThread : public QThread {
public:
    // Takes the thread's id and not its object: models belong to the context that loaded them, so
    // the worker fetches its own.
    ContextThread(std::shared_ptr<ModelContainer> c, QString id) : container(std::move(c)), threadId(std::move(id)) {}

    // The context is made, used and destroyed on this thread. The order matters: fetch the thread,
    // connect the signal, report ready, then run the event loop until told to quit.
    void run() override {
        auto ctx = std::move(*container->makeContext());
        auto rows = ctx->fetch(FetchDescriptor<ChatThread>(Predicate::equal(QStringLiteral("id"), threadId)));
        auto mine = rows && !rows->empty() ? rows->front() : nullptr;
        // Runs on the worker and reads the title from its own object, after the merge. The mutex
        // is held while the result is stored, because the test's thread reads the same fields.
        QObject::connect(ctx.get(), &ModelContext::didMergeChanges, [&] {
            std::lock_guard lock(mutex);
            titleSeen = mine ? mine->title() : QString();
            merged = true;
            changed.notify_all();
        });
        {
            // Ready is reported only once the signal is connected, so the save the test makes
            // after it cannot be missed.
            std::lock_guard lock(mutex);
            ready = true;
            changed.notify_all();
        }
        // News of a save made on another thread reaches this context through the event loop, so
        // the worker has to keep one running until quit().
        exec();
        // Ordered after the quit request (sent under the same lock), for the sanitizers' sake.
        std::lock_guard lock(mutex);
        ctx.reset();
    }

    std::shared_ptr<ModelContainer> container;
    QString threadId;
    // Guards ready, merged and titleSeen, which both threads use; changed is signalled whenever
    // ready or merged is set.
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool merged = false;
    QString titleSeen;
};

}  // namespace

TEST_F(ModelContextTest, ContextOnAnotherThreadHearsOfSaves) {
    auto thread = ChatThread::make();
    context->insert(thread);
    ASSERT_TRUE(context->save().has_value());

    ContextThread worker(container, thread->id());
    worker.start();
    {
        std::unique_lock lock(worker.mutex);
        // The condition is tested before waiting, so it does not matter if the worker was ready
        // first.
        worker.changed.wait(lock, [&] { return worker.ready; });
    }
    thread->setTitle(QStringLiteral("from main"));
    ASSERT_TRUE(context->save().has_value());
    // Copied out under the lock and judged only after the worker has ended.
    bool merged = false;
    QString seen;
    {
        std::unique_lock lock(worker.mutex);
        // Bounded to ten seconds, so a notification that never comes fails the test instead of
        // hanging it.
        merged = worker.changed.wait_for(lock, std::chrono::seconds(10), [&] { return worker.merged; });
        seen = worker.titleSeen;
    }
    {
        std::lock_guard lock(worker.mutex);
        worker.quit();
    }
    // A QThread must have finished before its object is destroyed, and the worker is a local here.
    worker.wait();
    EXPECT_TRUE(merged);
    EXPECT_EQ(seen, QStringLiteral("from main"));
}

TEST_F(ModelContextTest, IdentityMapHoldsOneObjectPerRowAndCleanOnesWeakly) {
    auto thread = ChatThread::make();
    context->insert(thread);
    ASSERT_TRUE(context->save().has_value());
    const qint64 pk = thread->persistentId();
    EXPECT_GT(pk, 0);
    // A fetch of a row already loaded hands back the existing object, so changes made through one
    // pointer are seen through the other.
    auto a = fetchThread(*context, thread->id());
    EXPECT_EQ(a.get(), thread.get());

    std::weak_ptr<ChatThread> weak = thread;
    // The two pointers are the last owners. Once they are gone the object must go too, which the
    // weak pointer can observe without keeping it alive.
    thread.reset();
    a.reset();
    EXPECT_TRUE(weak.expired()) << "a clean object is not kept alive by its context";

    // The row is loaded again as a new object with the same pk: the context lets go of objects,
    // not of their identity.
    auto all = context->fetch(FetchDescriptor<ChatThread>());
    ASSERT_TRUE(all && all->size() == 1);
    EXPECT_EQ(all->front()->persistentId(), pk);

    // A changed object is held until saved.
    all->front()->setTitle(QStringLiteral("dirty"));
    std::weak_ptr<ChatThread> dirty = all->front();
    // Drops the test's last owning pointer. With a change pending the context itself keeps the
    // object, or the edit would vanish before it could be saved.
    all->clear();
    EXPECT_FALSE(dirty.expired());
    // Saving makes the object clean, so the context lets it go, and with no other owner it is
    // destroyed.
    ASSERT_TRUE(context->save().has_value());
    EXPECT_TRUE(dirty.expired());
    EXPECT_EQ(rawText("SELECT title FROM ChatThread"), QStringLiteral("dirty"));

    // Identity across contexts follows the row, not the object.
    auto second = newContext();
    auto x = second->fetch(FetchDescriptor<ChatThread>());
    auto y = context->fetch(FetchDescriptor<ChatThread>());
    ASSERT_TRUE(x && y && x->size() == 1 && y->size() == 1);
    EXPECT_NE(x->front().get(), y->front().get());
    EXPECT_TRUE(*x->front() == *y->front());
    // Threads that were never saved have no row in common, so two of them are not equal although
    // neither has a pk yet.
    EXPECT_FALSE(*ChatThread::make() == *ChatThread::make());
}

TEST_F(ModelContextTest, FetchBindsValuesAndSeesPendingChanges) {
    // In ascending order the text with SQL in it comes first, then b, then c. It is saved second,
    // so insertion order and sorted order differ and the cases can tell them apart.
    const QStringList titles{QStringLiteral("b"), QStringLiteral("a'); DROP TABLE ChatThread; --"), QStringLiteral("c")};
    for (const auto &title : titles) {
        auto t = ChatThread::make();
        t->setTitle(title);
        t->setIsPinned(title == QStringLiteral("c"));
        context->insert(t);
    }
    ASSERT_TRUE(context->save().has_value());

    struct Case {
        const char *name;
        FetchSpec spec;
        QStringList expected;
    };
    // With the defaults a spec has no predicate, no order and no limit, and so stands for all rows
    // in insertion order.
    auto spec = [](std::optional<Predicate> p, std::vector<SortDescriptor> sort = {}, std::optional<int> limit = {}) {
        FetchSpec s;
        s.predicate = std::move(p);
        s.sortBy = std::move(sort);
        s.fetchLimit = limit;
        return s;
    };
    // Each case names its expected titles in order. In "bool and or", c matches as pinned and b by
    // its title, and they come back in insertion order: b, c.
    const std::vector<Case> cases{
        {"value with SQL in it is a value", spec(Predicate::equal(QStringLiteral("title"), titles[1])), {titles[1]}},
        {"insertion order without sort", spec(std::nullopt), titles},
        {"sorted descending", spec(std::nullopt, {{QStringLiteral("title"), false}}), {titles[2], titles[0], titles[1]}},
        {"limit", spec(std::nullopt, {{QStringLiteral("title"), true}}, 1), {titles[1]}},
        {"bool and or",
         spec(Predicate::anyOf({Predicate::equal(QStringLiteral("isPinned"), qint64(1)),
                                Predicate::equal(QStringLiteral("title"), QStringLiteral("b"))})),
         {titles[0], titles[2]}},
        {"not", spec(Predicate::negate(Predicate::equal(QStringLiteral("title"), QStringLiteral("b")))), {titles[1], titles[2]}},
        {"null test", spec(Predicate::isNull(QStringLiteral("folder"))), titles},
    };
    for (const auto &c : cases) {
        // Fetching by description gives rows of the common model type, hence the casts to
        // ChatThread below.
        auto rows = context->fetch(ChatThread::description(), c.spec);
        ASSERT_TRUE(rows) << c.name;
        QStringList got;
        for (auto &r : *rows) got << std::static_pointer_cast<ChatThread>(r)->title();
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // The three rows are still there, so the SQL inside the title was never run, neither on saving
    // nor on searching.
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatThread"), 3);

    // A field name becomes part of the statement and cannot be bound like a value, so it is looked
    // up among the entity's fields and an unknown one is refused.
    auto bad = context->fetch(ChatThread::description(), spec(Predicate::equal(QStringLiteral("title; --"), QString())));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, StoreError::Code::unknownField);

    // Pending changes: an insertion appears, a deletion vanishes, an edit is re-tested.
    auto rows = context->fetch(FetchDescriptor<ChatThread>());
    ASSERT_TRUE(rows);
    // Rows come in insertion order, so this removes b, and the next line renames c to "0".
    context->remove(rows->at(0));
    rows->at(2)->setTitle(QStringLiteral("0"));
    auto fresh = ChatThread::make();
    fresh->setTitle(QStringLiteral("d"));
    context->insert(fresh);
    // Three titles are left: "0", the one with SQL in it, and "d". Sorted and cut to two, "0"
    // comes first; the file alone would still have put the SQL title and b there.
    auto pending = context->fetch(ChatThread::description(), spec(std::nullopt, {{QStringLiteral("title"), true}}, 2));
    ASSERT_TRUE(pending);
    QStringList got;
    for (auto &r : *pending) got << std::static_pointer_cast<ChatThread>(r)->title();
    EXPECT_EQ(got, (QStringList{QStringLiteral("0"), titles[1]}));
    FetchSpec savedOnly = spec(Predicate::equal(QStringLiteral("title"), QStringLiteral("d")));
    // Leaves unsaved changes out, so the pending "d" is not found although it matches.
    savedOnly.includePendingChanges = false;
    auto none = context->fetch(ChatThread::description(), savedOnly);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(ModelContextTest, CountsAndColumnReadsAgreeWithFetchUnderPendingChanges) {
    for (int i = 0; i < 6; ++i) {
        auto m = MemoryEntry::make();
        m->setId(QStringLiteral("m%1").arg(i));
        // In steps of three the times are 1000, 999, 998, so m2 and m5 come first, then m1 and m4,
        // then m0 and m3. Without the id as second key, the order within a pair would be open.
        m->setCreatedAt(fromMicroseconds(1000 - i % 3));  // createdAt ties, broken by id
        m->setSourceThreadId(i % 2 ? std::optional<QString>(QStringLiteral("t")) : std::nullopt);
        context->insert(m);
    }
    ASSERT_TRUE(context->save().has_value());
    const auto &entity = MemoryEntry::description();
    // Reads the id column alone, with no objects built, to compare with what a full fetch gives
    // for the same spec.
    auto ids = [&](const FetchSpec &spec) {
        QStringList out;
        auto rows = context->fetchColumns(entity, spec, {MemoryEntry::fId});
        EXPECT_TRUE(rows.has_value());
        if (rows)
            for (const auto &r : *rows) out << std::get<QString>(r.at(0));
        return out;
    };
    auto spec = [](std::optional<Predicate> p, std::optional<int> limit) {
        FetchSpec s;
        s.predicate = std::move(p);
        s.sortBy = {{QStringLiteral("createdAt"), true}, {QStringLiteral("id"), true}};
        s.fetchLimit = limit;
        return s;
    };
    // Tries four specs, with and without a filter and a limit, and compares three ways of asking.
    // The count honours the limit too: with a limit of 2 it must be 2, not the number of all
    // matches.
    auto check = [&](const char *when) {
        for (const auto &s : {spec(std::nullopt, std::nullopt), spec(std::nullopt, 2),
                              spec(Predicate::equal(QStringLiteral("sourceThreadId"), QStringLiteral("t")), 2),
                              spec(Predicate::equal(QStringLiteral("sourceThreadId"), QStringLiteral("t")), std::nullopt)}) {
            auto rows = context->fetch(entity, s);
            ASSERT_TRUE(rows) << when;
            QStringList fetched;
            for (auto &r : *rows) fetched << std::static_pointer_cast<MemoryEntry>(r)->id();
            EXPECT_EQ(ids(s), fetched) << when;
            auto count = context->fetchCount(entity, s);
            ASSERT_TRUE(count) << when;
            EXPECT_EQ(*count, fetched.size()) << when;
        }
    };
    check("saved");
    EXPECT_EQ(ids(spec(std::nullopt, 3)), (QStringList{QStringLiteral("m2"), QStringLiteral("m5"), QStringLiteral("m1")}));

    // Unsaved: the two first rows deleted and edited away, one inserted; a limit still fills.
    auto all = context->fetch(FetchDescriptor<MemoryEntry>(Predicate::isNotNull(QStringLiteral("id")),
                                                           {{QStringLiteral("createdAt"), true}, {QStringLiteral("id"), true}}));
    ASSERT_TRUE(all && all->size() == 6);
    // The first two in order are m2 and m5. One is removed and the other gets time 5000, which
    // moves it to the end.
    context->remove(all->at(0));
    all->at(1)->setCreatedAt(fromMicroseconds(5000));
    auto fresh = MemoryEntry::make();
    fresh->setId(QStringLiteral("n"));
    fresh->setCreatedAt(fromMicroseconds(1));
    context->insert(fresh);
    check("pending");
    // The file's own first three are m2, m5 and m1, two of which no longer belong there. Stopping
    // at three saved rows would leave the result short, so reading has to go on to m4, with the
    // unsaved n placed in front.
    EXPECT_EQ(ids(spec(std::nullopt, 3)), (QStringList{QStringLiteral("n"), QStringLiteral("m1"), QStringLiteral("m4")}));
    auto total = context->fetchCount(entity, FetchSpec{});
    ASSERT_TRUE(total);
    // Six saved, less the one removed, plus the one inserted.
    EXPECT_EQ(*total, 6);
}

TEST_F(ModelContextTest, MemoryKeyOrderReadsAreIndexed) {
    // Looks the indexes up by name, so renaming one or changing its columns has to be done here
    // too.
    for (const char *name : {"MemoryEntry_createdAt_id", "MemoryEntry_sourceThreadId_createdAt_id", "MemoryEntry_updatedAt"})
        EXPECT_EQ(rawInt(std::string("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='") + name + "'"), 1)
            << name;
}

// Rows are told apart by their pk. The id is plain data, so a second thread with the same id is
// stored beside the first and not merged with it or refused.
TEST_F(ModelContextTest, DuplicateIdsAreStorable) {
    for (int i = 0; i < 2; ++i) {
        auto t = ChatThread::make();
        t->setId(QStringLiteral("SAME"));
        context->insert(t);
    }
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(rawInt("SELECT count(*) FROM ChatThread WHERE id = 'SAME'"), 2);
}

TEST_F(ModelContextTest, HeavyColumnIsReadOnlyWhenAsked) {
    auto thread = ChatThread::make();
    context->insert(thread);
    auto m = ChatMessage::make(
        QStringLiteral("M"), MessageRole::user, QString(), currentDate(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt,
        QList<ChatAttachment>{ChatAttachment(QStringLiteral("A"), std::nullopt, QStringLiteral("image/png"), QStringLiteral("Zm9v"))});
    thread->setMessages({m});
    ASSERT_TRUE(context->save().has_value());
    // Taken before the column is cleared. The last check uses it to show that there was something
    // to read, without which the null found later would prove nothing.
    const QString stored = rawText("SELECT attachmentsJSON FROM ChatMessage");

    auto second = newContext();
    auto t = fetchThread(*second, thread->id());
    ASSERT_TRUE(t);
    auto loaded = t->messages().front();
    // Changed under the context's feet: the lazily read column shows what the file holds
    // when first read, which proves it was not part of the first load.
    rawExec("UPDATE ChatMessage SET attachmentsJSON = NULL");
    EXPECT_EQ(loaded->attachmentsJSON(), std::nullopt);
    EXPECT_EQ(loaded->content(), QString());
    EXPECT_FALSE(stored.isEmpty());
}

// Knowledge chunks are read by base and by document: one index serves both filters.
TEST_F(ModelContextTest, KnowledgeChunksAreIndexedByBaseAndSourceName) {
    // The order matters: SQLite can use such an index for its leading columns, so a filter on the
    // base alone works only because knowledgeBaseId comes first.
    EXPECT_EQ(rawText("SELECT group_concat(name, ',') FROM pragma_index_info('KnowledgeChunk_knowledgeBaseId_sourceName')"),
              QStringLiteral("knowledgeBaseId,sourceName"));
}

// A column scan hands over only the asked columns of saved rows (the unsaved insertion is not
// among them), in pk order.
TEST_F(ModelContextTest, ReadColumnsScansOnlySavedRows) {
    // C0 and C1 go to base K, C2 to L, so the filter on K should give two rows.
    for (int i = 0; i < 3; ++i)
        context->insert(KnowledgeChunk::make(QStringLiteral("C%1").arg(i), i < 2 ? QStringLiteral("K") : QStringLiteral("L"),
                                             QStringLiteral("s"), QStringLiteral("text %1").arg(i), i,
                                             std::vector<float>{float(i), 1}, QStringLiteral("local"), currentDate()));
    ASSERT_TRUE(context->save().has_value());
    // It matches the filter on K and would be the third row if unsaved changes counted.
    context->insert(KnowledgeChunk::make(QStringLiteral("C9"), QStringLiteral("K"), QStringLiteral("s"),
                                         QStringLiteral("unsaved"), 9, std::vector<float>{}, QStringLiteral("local"),
                                         currentDate()));
    std::vector<std::pair<qint64, QString>> seen;
    std::vector<std::vector<float>> vectors;
    const auto read = context->readColumns(KnowledgeChunk::description(),
                                         Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("K")),
                                           {QStringLiteral("content"), QStringLiteral("embedding")},
                                         [&](qint64 pk, const std::vector<StoreValue> &values) {
                                             // The values come in the order the columns were asked
                                             // for, content and then embedding, while the pk is
                                             // passed separately and need not be asked for.
                                             ASSERT_EQ(values.size(), 2u);
                                             seen.emplace_back(pk, StoreCodec<QString>::decode(values[0]));
                                             vectors.push_back(StoreCodec<std::vector<float>>::decode(values[1]));
                                         });
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(seen[0].first, seen[1].first);
    EXPECT_EQ(seen[0].second, QStringLiteral("text 0"));
    // The second row is C1, whose vector was built as its number followed by 1.
    EXPECT_EQ(vectors[1], (std::vector<float>{1, 1}));
    const auto unknown = context->readColumns(KnowledgeChunk::description(), std::nullopt, {QStringLiteral("nope")},
                                            [](qint64, const std::vector<StoreValue> &) {});
    ASSERT_FALSE(unknown.has_value());
    // A column the entity does not have is an error, not an empty result.
    EXPECT_EQ(unknown.error().code, StoreError::Code::unknownField);
}

// A chunk keeps its text's term statistics in the narrow table beside its own, rewritten with the
// text, read by name, gone with the row, and filled from the rows for a file written before them
// (one that kept them in the chunk's row has that column emptied).
TEST_F(ModelContextTest, ChunksKeepTheirTermStatisticsBesideTheText) {
    // Folded, the text holds "otter" twice and "ecole" twice, in different case each time, so the
    // counts below show that words are folded before counting.
    const QString first = QStringLiteral("The Otter sailed; the otter \u00c9COLE \u00e9cole");
    auto chunk = KnowledgeChunk::make(QStringLiteral("C1"), QStringLiteral("K"), QStringLiteral("s"), first, 0,
                                      std::vector<float>{}, QStringLiteral("local"), currentDate());
    context->insert(chunk);
    // An empty text still gets statistics of its own, which check compares with those of an empty
    // string.
    context->insert(KnowledgeChunk::make(QStringLiteral("C2"), QStringLiteral("K"), QStringLiteral("s"), QString(), 1,
                                         std::vector<float>{}, QStringLiteral("local"), currentDate()));
    ASSERT_TRUE(context->save().has_value());
    // Asks for contentTerms by name like any other column although it lies in another table, and
    // through a new context, so the answer comes from the file.
    const auto kept = [&] {
        std::map<QString, QByteArray> byId;
        auto ctx = newContext();
        const auto read = ctx->readRawColumns(KnowledgeChunk::description(), std::nullopt,
                                              {QStringLiteral("id"), QStringLiteral("contentTerms")},
                                              [&](qint64, const RawRow &row) {
                                                  byId[row.text(0).toString()] = row.blob(1).toByteArray();
                                              });
        EXPECT_TRUE(read.has_value());
        return byId;
    };
    const auto check = [&](const char *when, const QString &content) {
        SCOPED_TRACE(when);
        const auto byId = kept();
        ASSERT_EQ(byId.size(), 2u);
        EXPECT_EQ(byId.at(QStringLiteral("C1")), pellix::text::termStatistics(content));
        EXPECT_EQ(byId.at(QStringLiteral("C2")), pellix::text::termStatistics(QString()));
    };
    check("as written", first);
    EXPECT_EQ(pellix::text::TermStatistics(kept().at(QStringLiteral("C1"))).count("otter"), 2u);
    EXPECT_EQ(pellix::text::TermStatistics(kept().at(QStringLiteral("C1"))).count("ecole"), 2u);

    chunk->setContent(QStringLiteral("zebra crossing"));
    ASSERT_TRUE(context->save().has_value());
    check("after an update", QStringLiteral("zebra crossing"));
    // The old words are gone: statistics are replaced with the text, not added to.
    EXPECT_EQ(pellix::text::TermStatistics(kept().at(QStringLiteral("C1"))).count("otter"), 0u);

    // The chunk's own table has no such column; what kept() reads comes from the table beside it.
    EXPECT_EQ(rawInt("SELECT count(*) FROM pragma_table_info('KnowledgeChunk') WHERE name = 'contentTerms'"), 0);

    context.reset();
    container.reset();
    // Rebuilds the older layout by hand: no table beside, and the statistics as a column of the
    // chunk's row, with a filler in it.
    rawExec("DROP TABLE KnowledgeChunkTerms; ALTER TABLE KnowledgeChunk ADD COLUMN contentTerms BLOB; "
            "UPDATE KnowledgeChunk SET contentTerms = x'01'");
    reopen();
    // The filler byte is not carried over. The statistics have to equal those worked out from the
    // text.
    check("after the upgrade", QStringLiteral("zebra crossing"));
    // The old column stays in the table, but all its values are emptied.
    EXPECT_EQ(rawInt("SELECT count(*) FROM KnowledgeChunk WHERE contentTerms IS NOT NULL"), 0);

    // Written after the upgrade, with the old column still in the row.
    chunk = context->fetch(FetchDescriptor<KnowledgeChunk>(Predicate::equal(QStringLiteral("id"), QStringLiteral("C1"))))->front();
    // Reopening replaced the context, so the chunk had to be fetched again: a change to the old
    // object would not reach the new context's save.
    chunk->setContent(QStringLiteral("otter"));
    ASSERT_TRUE(context->save().has_value());
    check("after an update of an upgraded file", QStringLiteral("otter"));

    // A row with nothing beside it (written by a build that kept none) is still read, without them.
    rawExec("DELETE FROM KnowledgeChunkTerms WHERE pk = (SELECT pk FROM KnowledgeChunk WHERE id = 'C2')");
    // Both rows still arrive. A read that required a partner row in the other table would drop C2
    // here.
    ASSERT_EQ(kept().size(), 2u);
    EXPECT_TRUE(kept().at(QStringLiteral("C2")).isNull());

    context->remove(chunk);
    ASSERT_TRUE(context->save().has_value());
    // C2's statistics were deleted by hand above, so none are left once C1 takes its own along.
    EXPECT_EQ(rawInt("SELECT count(*) FROM KnowledgeChunkTerms"), 0);
    EXPECT_EQ(kept().size(), 1u);
}

// A key summary is the rows' own: their count, the largest key and the keys' sums, wrapping as
// 64-bit integers, over any predicate, none of the rows or all; keys near the top wrap the sums.
TEST_F(ModelContextTest, AKeySummaryIsTheRowsKeysSummedAsTheyWrap) {
    // Of 300 rows, the 100 whose number divides by three go to B and the other 200 to A.
    for (int i = 0; i < 300; ++i)
        context->insert(KnowledgeChunk::make(QStringLiteral("c%1").arg(i), i % 3 ? QStringLiteral("A") : QStringLiteral("B"),
                                             QStringLiteral("s.md"), QStringLiteral("text"), qint64(i), std::vector<float>{1.0f}, QStringLiteral("local"),
                                             currentDate()));
    ASSERT_TRUE(context->save().has_value());
    // Rows of a writer of its own, whose keys lie near the top of the range.
    for (const qint64 pk : {qint64(1) << 62, (qint64(1) << 62) + 7, std::numeric_limits<qint64>::max() - 1}) {
        const std::string key = std::to_string(pk);
        // Copies an existing row under a chosen pk, all three in base A. The keys are set by hand
        // because ones handed out in turn would never come near the top of the range.
        rawExec("INSERT INTO KnowledgeChunk (pk, id, knowledgeBaseId, sourceName, content, chunkIndex, embedding, "
                "embeddingProvider, createdAt, embeddingNorm) SELECT " + key + ", 'far" + key + "', 'A', sourceName, content, 0, "
                "embedding, embeddingProvider, createdAt, embeddingNorm FROM KnowledgeChunk LIMIT 1");
    }
    auto reader = newContext();
    ASSERT_NE(reader, nullptr);
    // Works out the expected summary the plain way. The sums run in unsigned integers, where
    // wrapping is defined, and are turned back to signed at the end. With no keys it is a default
    // summary, which the "no row" case expects.
    const auto described = [](std::vector<qint64> keys) {
        KeySummary s;
        quint64 sum = 0, mixed = 0;
        for (const qint64 pk : keys) {
            ++s.count;
            s.newest = std::max(s.newest, pk);
            sum += quint64(pk);
            mixed += quint64(ModelContext::mixedKey(pk));
        }
        s.sum = qint64(sum);
        s.mixed = qint64(mixed);
        return s;
    };
    // The range takes in key 40 and stops short of 2 to the 62nd, so it leaves out all three far
    // rows and its sum stays small.
    const std::vector<std::pair<const char *, std::optional<Predicate>>> cases = {
        {"every row", std::nullopt},
        {"one base", Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("A"))},
        {"a range of keys", Predicate::allOf({Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("A")),
                                              Predicate::compare(QStringLiteral("pk"), Predicate::Op::GreaterOrEqual, qint64(40)),
                                              Predicate::compare(QStringLiteral("pk"), Predicate::Op::Less, qint64(1) << 62)})},
        {"no row", Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("none"))},
    };
    for (const auto &[what, predicate] : cases) {
        const FetchDescriptor<KnowledgeChunk> fetch = predicate ? FetchDescriptor<KnowledgeChunk>(*predicate) : FetchDescriptor<KnowledgeChunk>();
        const auto rows = reader->fetch(fetch);
        ASSERT_TRUE(rows.has_value()) << what;
        std::vector<qint64> keys;
        for (const auto &row : *rows) keys.push_back(row->persistentId());
        // The container reads the summary on its own, while the keys it is checked against come
        // from a context's fetch with the same predicate.
        const auto summary = container->fetchKeySummary(KnowledgeChunk::description(), predicate);
        ASSERT_TRUE(summary.has_value()) << what;
        EXPECT_EQ(*summary, described(keys)) << what;
        EXPECT_EQ(summary->count, qint64(keys.size())) << what;
    }
    // The sums did wrap: the far keys alone pass the top.
    const auto all = container->fetchKeySummary(KnowledgeChunk::description(), std::nullopt);
    ASSERT_TRUE(all.has_value());
    // The far keys add up to 2 to the 64th plus 5, which wraps to 5. Only that and the small keys
    // remain, so the sum ends far below a single far key.
    EXPECT_LT(all->sum, qint64(1) << 62);
    EXPECT_EQ(all->newest, std::numeric_limits<qint64>::max() - 1);
}

// The container's readers are kept between reads: each still reads the file as saved since, by
// a context or by a writer of its own, and reads on many threads at once each have their own.
TEST_F(ModelContextTest, AKeySummaryOverAKeptReaderIsTheFilesAsItStandsNow) {
    const auto chunk = [](int i) {
        return KnowledgeChunk::make(QStringLiteral("c%1").arg(i), QStringLiteral("A"), QStringLiteral("s.md"), QStringLiteral("text"),
                                    qint64(i), std::vector<float>{1.0f}, QStringLiteral("local"), currentDate());
    };
    // A failed read gives -1, which no expected count equals, so an error cannot pass for a
    // result.
    const auto countOfA = [&](ModelContainer &c) -> qint64 {
        const auto s = c.fetchKeySummary(KnowledgeChunk::description(), Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("A")));
        return s ? s->count : -1;
    };
    // Reads before anything is saved, so the later counts would show a reader that held on to its
    // first view of the file.
    EXPECT_EQ(countOfA(*container), 0);
    for (int i = 0; i < 5; ++i) context->insert(chunk(i));
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(countOfA(*container), 5);
    // Rows a writer of its own adds, which no context hears of.
    rawExec("INSERT INTO KnowledgeChunk (id, knowledgeBaseId, sourceName, content, chunkIndex, embedding, embeddingProvider, createdAt, "
            "embeddingNorm) SELECT 'raw' || pk, knowledgeBaseId, sourceName, content, chunkIndex, embedding, embeddingProvider, createdAt, "
            "embeddingNorm FROM KnowledgeChunk");
    // The raw insert copied all five rows, which doubles them to ten.
    EXPECT_EQ(countOfA(*container), 10);

    // Reads at once, more than the readers kept, each its own reader.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // Eight threads of 25 reads each make 200. Wrong answers are only tallied in the atomic and
    // judged once the threads are done.
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                if (countOfA(*container) != 10) ++wrong;
        });
    // The threads use this test's locals by reference, so they have to end before the tally is
    // read and the locals go.
    for (auto &t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
