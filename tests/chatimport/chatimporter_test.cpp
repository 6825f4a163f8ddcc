// The importer over a real store: batches, progress, repeated and existing ids, cancellation and
// the summary sentence.
#include "chatimport/chatimporter.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QFile>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chatimport;

namespace {

// Writes export files into a temporary directory, runs ChatImporter::run on them against a real
// store and then reads that store back through a fresh context. Each test builds records with
// claudeChat or by hand, joins them with exportOf and calls run, with commit deciding between an
// import and a scan. The fixture's options carry the progress callback and a fixed clock, and
// tests change the callback between runs. Several tests run the importer more than once on the
// same store, so the order of calls within them matters.
QByteArray claudeChat(const QString &id, const QStringList &messageIds, const QString &created = QString()) {
    QStringList messages;
    for (const QString &m : messageIds)
        messages << QStringLiteral(R"({"uuid": "%1", "sender": "human", "text": "text of %1"})").arg(m);
    // The fragment carries its own trailing comma, so leaving it out still gives valid JSON.
    const QString date = created.isEmpty() ? QString() : QStringLiteral(R"("created_at": "%1",)").arg(created);
    // The three values are put in by one arg call, so a percent sign inside an inserted value is
    // not taken for another placeholder.
    return QStringLiteral(R"({"uuid": "%1", "name": "Chat %1", %2 "chat_messages": [%3]})")
        .arg(id, date, messages.join(QLatin1Char(',')))
        .toUtf8();
}

class ChatImporterTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the context and the container are released before the
    // directory holding the store is deleted.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    ChatImporter::Options options;

    void SetUp() override {
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        options.workingParent = dir.filePath(QStringLiteral("working"));
        // A fixed clock, in milliseconds, lets the fallback date be checked exactly as
        // 1,800,000,000 seconds.
        options.nowMs = [] { return qint64(1'800'000'000'000); };
    }

    // The file is closed, and so flushed, when f goes out of scope on return, before the importer
    // opens it. A second call with the same name replaces the earlier file.
    QString exportOf(const QList<QByteArray> &records, const QString &name = QStringLiteral("conversations.json")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[" + records.join(',') + "]");
        return path;
    }

    // For runs expected to succeed. A failure is recorded with its message and an empty report is
    // returned, so the caller's own checks still run. The default stop token can never be
    // triggered.
    ImportReport ok(const QString &path, bool commit, std::stop_token stop = {}) {
        auto result = ChatImporter::run(path, container, options, commit, stop);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message().toStdString());
        return result.value_or(ImportReport{});
    }

    std::vector<std::shared_ptr<store::ChatThread>> threads() {
        auto context = container->makeContext();
        auto all = (*context)->fetch(store::FetchDescriptor<store::ChatThread>());
        // Keeps the context alive after the return, while the caller reads the threads fetched
        // through it. The next call replaces it.
        keep = std::move(*context);
        return *all;
    }
    std::unique_ptr<store::ModelContext> keep;
};

TEST_F(ChatImporterTest, BatchesReportProgressAndASecondImportFindsThemAll) {
    QList<QByteArray> records;
    for (int i = 0; i < 250; ++i) records << claudeChat(QStringLiteral("c%1").arg(i), {QStringLiteral("m%1").arg(i)});
    // Inserted after 120 good records, so it falls inside the second batch.
    records.insert(120, "7");  // one unreadable record on the way
    const QString path = exportOf(records);
    QList<int> completed;
    options.progress = [&](const backup::BackupProgress &p) {
        EXPECT_EQ(p.stage, "Importing");
        EXPECT_EQ(p.total, 0);
        completed << p.completed;
    };
    const ImportReport first = ok(path, true);
    // A batch fills up by readable conversations, while progress counts every record passed. The
    // second batch needs 100 good ones and also passes the bad record, giving 201, and the
    // remaining 50 end at 251.
    EXPECT_EQ(completed, (QList<int>{100, 201, 251}));
    EXPECT_EQ(first.newConversations, 250);
    EXPECT_EQ(first.messages, 250);
    EXPECT_EQ(first.unreadable, 1);
    EXPECT_EQ(first.source, ImportSource::claude);
    EXPECT_EQ(threads().size(), 250u);
    EXPECT_EQ(threads().front()->folder(), "Imported from Claude");

    completed.clear();
    // Clears the callback, whose "Importing" checks and list belong to the first run; an empty
    // callback is allowed.
    options.progress = {};
    const ImportReport again = ok(path, true);
    // Stored conversations are recognised by id, so running the same file again adds nothing.
    EXPECT_EQ(again.alreadyImported, 250);
    EXPECT_EQ(again.newConversations, 0);
    EXPECT_EQ(threads().size(), 250u);
}

TEST_F(ChatImporterTest, AScanWritesNothing) {
    QList<int> completed;
    options.progress = [&](const backup::BackupProgress &p) {
        EXPECT_EQ(p.stage, "Reading");
        completed << p.completed;
    };
    QList<QByteArray> records;
    for (int i = 0; i < 200; ++i) records << claudeChat(QStringLiteral("s%1").arg(i), {QStringLiteral("sm%1").arg(i)});
    const ImportReport report = ok(exportOf(records), false);
    // A scan reports what an import would add, using the same counts, while the store stays empty.
    EXPECT_EQ(report.newConversations, 200);
    EXPECT_EQ(completed, (QList<int>{100, 200}));  // the last batch is empty
    EXPECT_TRUE(threads().empty());
    // Only unreadable records: no source, no progress.
    completed.clear();
    // The callback is still installed, so its silence is a real check. The source comes from
    // readable records, and neither a source nor a progress report follows from unreadable ones.
    const ImportReport unreadable = ok(exportOf({"1", "2"}, "u.json"), false);
    EXPECT_EQ(unreadable.unreadable, 2);
    EXPECT_FALSE(unreadable.source);
    EXPECT_TRUE(completed.isEmpty());
}

TEST_F(ChatImporterTest, CancelKeepsSavedBatchesAndTheNextRunImportsTheRest) {
    QList<QByteArray> records;
    for (int i = 0; i < 250; ++i) records << claudeChat(QStringLiteral("k%1").arg(i), {QStringLiteral("km%1").arg(i)});
    const QString path = exportOf(records);
    std::stop_source stop;
    // The stop is requested from inside the first progress call. Exactly 100 threads in the store
    // afterwards shows that a batch is saved before it is reported, and that the token is looked
    // at before the next batch is saved.
    options.progress = [&](const backup::BackupProgress &) { stop.request_stop(); };
    auto result = ChatImporter::run(path, container, options, true, stop.get_token());
    ASSERT_FALSE(result.has_value());
    // Checked before the dereference below, since the error need not hold an ImportError.
    ASSERT_TRUE(result.error().importError());
    EXPECT_EQ(*result.error().importError(), ImportError::cancelled());
    EXPECT_EQ(threads().size(), 100u);
    options.progress = {};
    // Runs with a fresh token, because a stop request cannot be withdrawn. The 100 saved chats are
    // found by id and the other 150 are added.
    const ImportReport rest = ok(path, true);
    EXPECT_EQ(rest.alreadyImported, 100);
    EXPECT_EQ(rest.newConversations, 150);
    EXPECT_EQ(threads().size(), 250u);
}

TEST_F(ChatImporterTest, RepeatedConversationAndSharedMessageIds) {
    // A message already in the store under an id the export also uses.
    {
        auto context = container->makeContext();
        auto thread = store::ChatThread::make(QStringLiteral("local"), QStringLiteral("Local"), store::Date{},
                                              store::ThreadMode::singleChat, std::nullopt);
        (*context)->insert(thread);
        auto m = store::ChatMessage::make(QStringLiteral("claude-shared"), store::MessageRole::user, QStringLiteral("mine"),
                                          store::Date{});
        (*context)->insert(m);
        m->setThread(thread);
        ASSERT_TRUE((*context)->save());
    }
    // "shared" clashes with the store and the second "x" with an earlier chat in the same file;
    // both messages are kept under new ids. The second "one" counts as already imported although
    // it first appeared in this run, so its "z" is dropped. The four conversations are two new,
    // one repeated and one empty.
    const ImportReport report = ok(exportOf({claudeChat("one", {"shared", "x"}), claudeChat("two", {"x", "y"}),
                                             claudeChat("one", {"z"}), claudeChat("empty", {})}),
                                   true);
    EXPECT_EQ(report.newConversations, 2);
    EXPECT_EQ(report.alreadyImported, 1);
    EXPECT_EQ(report.emptyConversations, 1);
    EXPECT_EQ(report.conversations, 4);
    auto context = container->makeContext();
    auto messages = (*context)->fetch(store::FetchDescriptor<store::ChatMessage>());
    ASSERT_TRUE(messages);
    QSet<QString> ids;
    // The set drops duplicates, so equal sizes mean that no two messages share an id.
    for (const auto &m : *messages) ids.insert(m->id());
    EXPECT_EQ(ids.size(), qsizetype(messages->size()));  // every id unique
    // One local message plus two from each of the two imported chats.
    EXPECT_EQ(messages->size(), 5u);
    EXPECT_TRUE(ids.contains("claude-x"));  // the first use keeps the file's id
}

TEST_F(ChatImporterTest, DatesBefore1970AndWithout) {
    // Its create_time of -100 is not a positive number and so counts as missing. This record is in
    // the ChatGPT form and the next in the Claude form, so the format is recognised for each
    // record and not once for the file.
    const QByteArray early = R"({"mapping": {"n": {"children": [], "message": {"id": "e1", "author": {"role": "assistant"}, "create_time": 86400, "metadata": {"model_slug": "gpt"}, "content": {"content_type": "text", "parts": ["a"]}}}}, "id": "early", "create_time": -100})";
    const QByteArray undated = claudeChat("undated", {"u1", "u2"}, "1969-07-20T20:17:40Z");
    const ImportReport report = ok(exportOf({early, undated}), true);
    EXPECT_EQ(report.newConversations, 2);
    auto context = container->makeContext();
    auto all = (*context)->fetch(store::FetchDescriptor<store::ChatThread>());
    ASSERT_EQ(all->size(), 2u);
    for (const auto &t : *all) {
        const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(t->createdAt().time_since_epoch()).count();
        // The fetch asks for no order, so the threads are told apart by id.
        if (t->id() == "chatgpt-early") {
            EXPECT_EQ(seconds, 86400);  // the first dated message
            EXPECT_EQ(t->messages().front()->providerModel(), "gpt");
        } else {
            // The chat's 1969 date can be parsed but is negative, and it is not used.
            EXPECT_EQ(seconds, 1'800'000'000);  // no message has a time: now
            const auto msgs = t->messages();
            ASSERT_EQ(msgs.size(), 2);
            // Messages without times are spaced a millisecond apart, so sorting by time keeps the
            // file's order.
            EXPECT_EQ(msgs[1]->createdAt() - msgs[0]->createdAt(), std::chrono::milliseconds(1));
        }
    }
}

TEST(ImportReportSummary, Sentences) {
    // The grouping in "1,234" depends on the locale. The default applies to the whole process and
    // stays set after this test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        ImportReport report;
        const char *text;
    };
    ImportReport a;
    a.newConversations = 12;
    a.messages = 340;
    a.alreadyImported = 3;
    a.attachmentsNotImported = 1;
    ImportReport b;
    b.alreadyImported = 7;
    ImportReport c;
    c.newConversations = 1;
    c.messages = 1;
    c.branchPointsSkipped = 1;
    c.emptyConversations = 2;
    c.unreadable = 1234;
    // The chat and message counts are stated even at zero, while the other clauses appear only
    // when their count is above zero. One takes the singular, as in "1 new chat with 1 message",
    // and the clauses keep a fixed order separated by semicolons.
    const std::vector<Case> cases{
        {a, "12 new chats with 340 messages; 3 already imported; 1 image or file attachment not included."},
        {b, "0 new chats with 0 messages; 7 already imported."},
        {c, "1 new chat with 1 message; 2 empty; 1,234 could not be read; 1 edited or regenerated alternative not imported."},
        {ImportReport{}, "0 new chats with 0 messages."},
    };
    for (const Case &k : cases) EXPECT_EQ(k.report.summary(), k.text);
}

}  // namespace
