/*
 * Runs a MeetingsCoordinator over a real MeetingStore in a temporary directory and over services
 * kept in memory, then checks how English due phrases become dates. Tests steer the services by
 * setting World's fields, and afterwards read World, the coordinator and sometimes the store to
 * see where data ended up. Filing and renaming go on in the background, so waitUntilIdle has to
 * come before a look at their results. The two gates hold a model or import call suspended, which
 * lets a test delete or repeat in the middle of it. The due phrase tests stand apart: one compares
 * parseDuePhrase with a fixed table, the other with chrono-node run as a child process.
 */
#include "meetings/duedate.h"
#include "meetings/meetingscoordinator.h"

#include "async/asyncevent.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "peers/mcp/mcppeer.h"

#include <gtest/gtest.h>

namespace pellix::meetings {
namespace {

// One final segment and one partial one, so a test can tell whether text that was still
// provisional leaks into the filed transcript.
MeetingRecord meetingAt(const QString &id, const QString &title, const QDateTime &created) {
    MeetingRecord r;
    r.id = id;
    r.title = title;
    r.createdAt = created;
    r.duration = 60;
    r.engine = "pocketsphinx";
    r.locale = "en_US";
    r.segments = {{"s1", "we ship on friday", 0, 2, 0, true}, {"s2", "partial", 3, 4, 0, false}};
    return r;
}

const QString idA = "11111111-2222-4333-8444-555555555555";
const QString idB = "22222222-2222-4333-8444-555555555555";

// The services as a small world of their own: a knowledge base of chunks by source, memories
// by id, reminders made, and a model whose reply the test holds back when asked.
struct World {
    std::map<QString, QString> chunks;  // source name -> text
    // Imports and removals in the order they were asked for. An import is noted before it waits at
    // its gate, so a test can see that it has begun.
    std::vector<QString> calls;
    std::map<QString, QString> memories;
    std::set<QString> mergeTargets;  // facts that merge into an earlier memory
    // Counts up before use, so the first id is mem1. Forgetting does not turn it back, and an id
    // is not handed out twice.
    int nextMemory = 0;
    // One summary and two decisions make three memories for a meeting; the single action item
    // feeds the reminder test.
    QString reply = R"({"summary": "Shipping friday.", "decisions": ["Ship", "Hire"], "action_items": [{"title": "Write notes", "owner": "Ana", "due": "tomorrow at 5pm"}]})";
    std::optional<QString> modelError;
    // While this is null the model answers without waiting. A test must install the event before
    // it starts the call that is to be held.
    std::shared_ptr<async::AsyncEvent> modelGate;
    std::shared_ptr<async::AsyncEvent> importGate;
    QString reminderAnswer = R"({"status": "created", "title": "Write notes"})";
    std::optional<QString> reminderDue;
    QString reminderNotes;

    // The callbacks capture this World's address, so it has to outlive the coordinator and stay
    // where it is. They read the fields when called, not now: a reply changed later reaches a
    // coordinator made earlier.
    MeetingsCoordinator::Services services() {
        MeetingsCoordinator::Services s;
        // The captured pointer lives in the closure and not in the coroutine's frame, so the
        // stored function must outlive a suspended call. The arguments are taken by value for the
        // same reason: they have to last past the first wait.
        s.completion = [this](QString, QString, QString, QString) -> QCoro::Task<QString> {
            // The local copy shares ownership of the event, which keeps it alive for the waiting
            // call even if the test replaces modelGate.
            if (auto gate = modelGate) co_await gate->wait();
            // Looked at after the gate, so an error set while the call is held still takes effect.
            if (modelError) throw std::runtime_error(modelError->toStdString());
            co_return QString(reply);
        };
        s.meetingsKnowledgeBase = [] { return QStringLiteral("kb-meetings"); };
        s.knowledgeBaseExists = [](const QString &id) { return id == "kb-meetings"; };
        s.importText = [this](QString text, QString source, QString, std::stop_token stop) -> QCoro::Task<void> {
            calls.push_back("import " + source);
            if (auto gate = importGate) co_await gate->wait();
            // The stop request is read after the wait, so an import cancelled while held at the
            // gate leaves no text behind.
            if (!stop.stop_requested()) chunks[source] = text;
        };
        s.removeSource = [this](const QString &source, const QString &) {
            calls.push_back("remove " + source);
            chunks.erase(source);
        };
        // Each text is checked for category, tag and importance on its way in, so any test that
        // makes memories also checks how they are labelled.
        s.remember = [this](chat::MemoryStoreRequest r) -> QCoro::Task<std::optional<QString>> {
            EXPECT_EQ(r.category, "meeting");
            EXPECT_EQ(r.tags, QStringList{"meeting"});
            EXPECT_EQ(r.importance, 0.7);
            // A merged text lands in the memory called earlier and gives no id back. The meeting
            // then has nothing to list for it, and so cannot later delete a memory it shares.
            if (mergeTargets.contains(r.text)) {
                memories["earlier"] += "\n---\n" + r.text;
                co_return std::nullopt;
            }
            const QString id = QStringLiteral("mem%1").arg(++nextMemory);
            memories[id] = r.text;
            co_return id;
        };
        s.forgetMemories = [this](const QStringList &ids) {
            // Erasing an id that is not there does nothing, so forgetting twice is harmless here.
            for (const QString &id : ids) memories.erase(id);
        };
        s.createReminder = [this](QString, std::optional<QString> due, QString notes) -> QCoro::Task<QString> {
            // Kept as received, so that a test can compare the exact due text and notes; nullopt
            // would mean that no due date was passed.
            reminderDue = due;
            reminderNotes = notes;
            co_return QString(reminderAnswer);
        };
        s.now = [] { return QDateTime(QDate(2025, 3, 6), QTime(10, 0)); };  // a Thursday, local time
        return s;
    }
};

// The members depend on their order: the store's path comes from tmp, so tmp is built first and
// removed last. A test's coordinator is a local variable and goes before the store and the world
// it refers to.
class CoordinatorTest : public ::testing::Test {
protected:
    // Dates in the texts are written in the user's language: English here, whatever the process's.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }
    // The default locale belongs to the whole process, so it is set back for tests that run
    // afterwards.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    QTemporaryDir tmp;
    MeetingStore store{tmp.path() + "/meetings"};
    World world;
    // Each call builds a new coordinator over the same store, which is how a test imitates a
    // restart. The new one sees only what was saved to disk.
    std::unique_ptr<MeetingsCoordinator> make() { return std::make_unique<MeetingsCoordinator>(store, world.services()); }
    QDateTime at(int hour) { return QDateTime(QDate(2025, 3, 1), QTime(hour, 0), Qt::UTC); }
};

TEST_F(CoordinatorTest, ProcessSavesFilesSummarisesAndRemembers) {
    auto c = make();
    const MeetingRecord recorded = meetingAt(idA, "Weekly sync", at(9));
    test::await(c->process(recorded, "openai", "gpt"));
    // Awaiting process covers the summary; this also drains the filing work, whose source name and
    // text are read below.
    test::await(c->waitUntilIdle());
    const auto m = c->meeting(idA);
    ASSERT_TRUE(m && m->summary);
    EXPECT_EQ(m->summary->summary, "Shipping friday.");
    EXPECT_EQ(m->summary->decisions, (QStringList{"Ship", "Hire"}));
    // The summary becomes mem1, then the decisions follow in the order of the reply: Ship is mem2
    // and Hire is mem3.
    EXPECT_EQ(m->memoryEntryIds, (QStringList{"mem1", "mem2", "mem3"}));
    // Only the two ends of this text are compared, which leaves open how the time after the date
    // is written.
    EXPECT_TRUE(world.memories["mem1"].startsWith("Meeting \"Weekly sync\" (1 Mar 2025"));
    EXPECT_TRUE(world.memories["mem1"].endsWith("): Shipping friday."));
    EXPECT_EQ(world.memories["mem2"], "Decision from \"Weekly sync\": Ship");
    EXPECT_EQ(m->knowledgeBaseId, "kb-meetings");
    ASSERT_TRUE(m->knowledgeSourceName);
    // The id in the source name keeps meetings with equal titles on the same day apart.
    EXPECT_TRUE(m->knowledgeSourceName->contains(idA));
    const QString filed = world.chunks.at(*m->knowledgeSourceName);
    EXPECT_TRUE(filed.startsWith("Weekly sync\n"));
    EXPECT_FALSE(filed.contains("Summary: "));  // filed before the summary came
    // The partial segment at 0:03 would come after this line if it were filed, so ending here
    // shows that it was left out.
    EXPECT_TRUE(filed.endsWith("[0:00] Speaker 1: we ship on friday"));
    EXPECT_EQ(store.load(idA)->memoryEntryIds, m->memoryEntryIds);  // dates are stored in whole seconds
    EXPECT_EQ(store.load(idA)->summary->summary, m->summary->summary);
    EXPECT_FALSE(c->isSummarising(idA));
    EXPECT_FALSE(c->lastError(idA));

    // A later rename files the summary too, under the new name, the old source gone first.
    c->rename(idA, "Renamed");
    test::await(c->waitUntilIdle());
    const auto renamed = c->meeting(idA);
    // m was read before the rename, so it still holds the old source name, whose text must be
    // gone.
    EXPECT_EQ(world.chunks.count(*m->knowledgeSourceName), 0u);
    EXPECT_TRUE(world.chunks.at(*renamed->knowledgeSourceName).contains("Summary: Shipping friday."));
    // The places of the two entries in the call log give their order: the old source has to be
    // removed before the new one is imported.
    const auto removeAt = std::find(world.calls.begin(), world.calls.end(), "remove " + *m->knowledgeSourceName);
    const auto importAt = std::find(world.calls.begin(), world.calls.end(), "import " + *renamed->knowledgeSourceName);
    EXPECT_LT(removeAt, importAt);
}

TEST_F(CoordinatorTest, ARepeatSummaryReplacesOnlyTheMemoriesTheMeetingMade) {
    auto c = make();
    world.memories["earlier"] = "An older memory";
    // Has to equal, letter for letter, the text built for the second decision, because World
    // merges on an exact match.
    world.mergeTargets = {"Decision from \"Weekly sync\": Hire"};
    test::await(c->process(meetingAt(idA, "Weekly sync", at(9)), "openai", "gpt"));
    // Three texts were sent but Hire merged and gave no id, so just mem1 and mem2 belong to this
    // meeting.
    EXPECT_EQ(c->meeting(idA)->memoryEntryIds, (QStringList{"mem1", "mem2"}));
    // No decisions and no action_items key: the repeat still succeeds and yields a single memory.
    // The counter already stands at two, so that one is mem3.
    world.reply = R"({"summary": "Second take.", "decisions": []})";
    test::await(c->summarise(idA, "openai", "gpt"));
    EXPECT_EQ(c->meeting(idA)->summary->summary, "Second take.");
    EXPECT_EQ(c->meeting(idA)->memoryEntryIds, QStringList{"mem3"});
    EXPECT_FALSE(world.memories.contains("mem1"));
    EXPECT_FALSE(world.memories.contains("mem2"));
    // Takes mem3 with the meeting. The one memory left is the older one, which the meeting added
    // to but does not own.
    test::await(c->remove(idA));
    EXPECT_EQ(world.memories.size(), 1u);
    EXPECT_TRUE(world.memories["earlier"].startsWith("An older memory\n---\n"));  // the merged memory stays
}

TEST_F(CoordinatorTest, SummaryFailuresAndRepeats) {
    auto c = make();
    MeetingRecord partialOnly = meetingAt(idB, "Quiet", at(8));
    // The only segment is not final, so there is no transcript to summarise. The attempt has to
    // end with its own message and must not stay marked as running.
    partialOnly.segments = {{"p", "hm", 0, 1, 0, false}};
    c->save(partialOnly);
    test::await(c->summarise(idB, "p", "m"));
    EXPECT_EQ(c->lastError(idB), MeetingsCoordinator::nothingTranscribed);
    EXPECT_FALSE(c->isSummarising(idB));

    c->save(meetingAt(idA, "Sync", at(9)));
    test::await(c->summarise(idA, "p", "m"));
    const auto first = c->meeting(idA)->summary;
    world.modelError = QStringLiteral("The provider is not allowed.");
    test::await(c->summarise(idA, "p", "m"));
    EXPECT_EQ(c->lastError(idA), "Summary failed: The provider is not allowed.");
    // A failed repeat sets the error but leaves the earlier summary in place.
    EXPECT_EQ(c->meeting(idA)->summary, first);

    world.modelError.reset();
    world.modelGate = std::make_shared<async::AsyncEvent>();
    bool done = false;
    // A QCoro task runs at once up to its first real wait, here the gate. The summary is therefore
    // already marked as running when connect returns, and the old error is already cleared. The
    // coordinator is the context object, which ties the callback to its lifetime.
    QCoro::connect(c->summarise(idA, "p", "m"), c.get(), [&] { done = true; });
    EXPECT_TRUE(c->isSummarising(idA));
    EXPECT_FALSE(c->lastError(idA));
    // This can finish only because it does not go to the model: the gate is still shut, and a
    // second request would hang there with the first.
    test::await(c->summarise(idA, "p", "m"));  // dropped at once
    EXPECT_FALSE(done);
    world.modelGate->set();
    // Opening the gate lets the first call go on, and the event loop has to turn until its
    // callback has run.
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_FALSE(c->isSummarising(idA));
}

TEST_F(CoordinatorTest, DeletingWhileSummarisingWritesNothingBack) {
    auto c = make();
    c->save(meetingAt(idA, "Sync", at(9)));
    world.modelGate = std::make_shared<async::AsyncEvent>();
    bool done = false;
    QCoro::connect(c->summarise(idA, "p", "m"), c.get(), [&] { done = true; });
    // The removal finishes while the model is still held, so it does not wait for the summary.
    // When the late answer arrives the meeting is gone, and neither the record, its folder nor any
    // memory may come back.
    test::await(c->remove(idA));
    world.modelGate->set();
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_FALSE(c->isSummarising(idA));
    EXPECT_FALSE(c->meeting(idA));
    // folder gives the path for a well-formed id whether or not the directory exists, so it can be
    // dereferenced after the removal.
    EXPECT_FALSE(QFileInfo::exists(*store.folder(idA)));
    EXPECT_TRUE(world.memories.empty());
}

TEST_F(CoordinatorTest, DeletingWhileFilingLeavesNoTextBehind) {
    auto c = make();
    world.importGate = std::make_shared<async::AsyncEvent>();
    MeetingRecord r = meetingAt(idA, "Sync", at(9));
    c->fileAndSave(r);
    // fileAndSave returns before the import is done. Waiting for the log entry makes sure that the
    // import is under way and held at the gate before the removal starts.
    ASSERT_TRUE(test::runUntil([&] { return !world.calls.empty(); }));
    bool deleted = false;
    // Connected and not awaited: the removal may have to wait for the held import, and the gate is
    // opened further down in this same function.
    QCoro::connect(c->remove(idA), c.get(), [&] { deleted = true; });
    // Gives the removal time to get as far as it can while the import is still held.
    test::spinFor(std::chrono::milliseconds(20));
    world.importGate->set();
    ASSERT_TRUE(test::runUntil([&] { return deleted; }));
    test::await(c->waitUntilIdle());
    // Holds in both good outcomes: the import saw the stop request and stored nothing, or it
    // stored its text and the removal then erased it.
    EXPECT_TRUE(world.chunks.empty());
    EXPECT_FALSE(QFileInfo::exists(*store.folder(idA)));
    EXPECT_FALSE(c->meeting(idA));
}

TEST_F(CoordinatorTest, SameDaySameTitleMeetingsKeepTheirOwnText) {
    auto c = make();
    MeetingRecord one = meetingAt(idA, "Standup", at(9));
    MeetingRecord two = meetingAt(idB, "Standup", at(10));
    two.segments = {{"t", "second meeting words", 0, 1, 0, true}};
    c->fileAndSave(one);
    c->fileAndSave(two);
    test::await(c->waitUntilIdle());
    // World keys its texts by source name, so two entries mean two different names. With a name
    // made of date and title alone the second import would overwrite the first, and deleting one
    // meeting would take the other's text.
    EXPECT_EQ(world.chunks.size(), 2u);
    test::await(c->remove(idA));
    ASSERT_EQ(world.chunks.size(), 1u);
    EXPECT_TRUE(world.chunks.begin()->second.contains("second meeting words"));
}

TEST_F(CoordinatorTest, SaveOrdersNewestFirstAndRenameSpeakerTrims) {
    auto c = make();
    c->save(meetingAt(idA, "Late", at(11)));
    c->save(meetingAt(idB, "Early", at(8)));
    EXPECT_EQ(c->meetings().back().id, idB);
    c->renameSpeaker(idA, 0, "  Ana \t");
    EXPECT_EQ(c->meeting(idA)->speakerNames.at(0), "Ana");
    // A name that is blank after trimming takes the entry out, so the speaker has no stored name
    // instead of an empty one.
    c->renameSpeaker(idA, 0, "   ");
    EXPECT_TRUE(c->meeting(idA)->speakerNames.empty());
    // An empty title is accepted and stored as it is, unlike a blank speaker name.
    c->rename(idA, "");
    EXPECT_EQ(store.load(idA)->title, "");
    // The renames have started filing work; it has to come to rest before a second coordinator
    // opens the same store.
    test::await(c->quiesce());
    auto again = make();
    EXPECT_EQ(again->meetings().size(), 2u);
}

TEST_F(CoordinatorTest, RemindersCarryNotesAndDueDateOrTheToolsMessage) {
    auto c = make();
    test::await(c->process(meetingAt(idA, "Weekly sync", at(9)), "p", "m"));
    // The model's reply carries no ids, so the item's id has to be taken from the stored summary.
    const QString item = c->meeting(idA)->summary->actionItems.at(0).id;
    EXPECT_EQ(test::await(c->createReminder(idA, item)), std::nullopt);
    EXPECT_EQ(world.reminderNotes, QString::fromUtf8("From meeting \"Weekly sync\" \u00B7 owner: Ana"));
    // World's clock stands at 6 March, 10:00 local, so "tomorrow at 5pm" is 7 March, 17:00 local.
    // The service gets it as UTC in ISO form, and the text compared here follows the machine's
    // time zone.
    EXPECT_EQ(world.reminderDue, QDateTime(QDate(2025, 3, 7), QTime(17, 0)).toUTC().toString(Qt::ISODate));
    EXPECT_TRUE(c->meeting(idA)->summary->actionItems.at(0).reminderCreated);
    EXPECT_TRUE(store.load(idA)->summary->actionItems.at(0).reminderCreated);

    world.reminderAnswer = R"({"error": "Reminders access is not authorized."})";
    MeetingRecord fresh = *c->meeting(idA);
    // The first reminder set this flag. Clearing it lets the check below show that a refused
    // reminder leaves it unset.
    fresh.summary->actionItems[0].reminderCreated = false;
    c->save(fresh);
    EXPECT_EQ(test::await(c->createReminder(idA, item)), "Reminders access is not authorized.");
    EXPECT_FALSE(c->meeting(idA)->summary->actionItems.at(0).reminderCreated);
    // Contains the word error but is not JSON, so the answer has to be parsed and not searched.
    // What cannot be parsed gives the general failure message.
    world.reminderAnswer = R"(no json "error" here)";
    EXPECT_EQ(test::await(c->createReminder(idA, item)), MeetingsCoordinator::reminderFailed);
    EXPECT_EQ(test::await(c->createReminder(idA, "nope")), MeetingsCoordinator::actionNotFound);
    // idB was not saved here: an unknown meeting and an unknown item give the same message.
    EXPECT_EQ(test::await(c->createReminder(idB, item)), MeetingsCoordinator::actionNotFound);
}

// English date phrases at a fixed reference (Thursday 6 March 2025, 10:00 local).
TEST(DuePhraseTest, Table) {
    const QDateTime now(QDate(2025, 3, 6), QTime(10, 0));
    // A phrase without a time means 09:00, even if that has passed: "today" stays on the 6th. A
    // bare time that has passed moves on a day, so "9am" is the 7th while "5pm" is still the 6th.
    // A day and month already gone move to the next year, as 2 March does. "Friday" is the coming
    // one, "next Friday" the one a week later.
    const struct {
        const char *text;
        // Empty when the phrase gives no usable date, which includes an impossible time such as
        // 13pm.
        std::optional<QDateTime> due;
    } cases[] = {
        {"today", QDateTime(QDate(2025, 3, 6), QTime(9, 0))},
        {"tomorrow at 5pm", QDateTime(QDate(2025, 3, 7), QTime(17, 0))},
        {"Friday", QDateTime(QDate(2025, 3, 7), QTime(9, 0))},
        {"next Friday", QDateTime(QDate(2025, 3, 14), QTime(9, 0))},
        {"by Thursday", QDateTime(QDate(2025, 3, 6), QTime(9, 0))},
        {"in 3 days", QDateTime(QDate(2025, 3, 9), QTime(9, 0))},
        {"in two weeks", QDateTime(QDate(2025, 3, 20), QTime(9, 0))},
        {"2025-04-01", QDateTime(QDate(2025, 4, 1), QTime(9, 0))},
        {"March 20 at 10:30", QDateTime(QDate(2025, 3, 20), QTime(10, 30))},
        {"the 2nd of March", QDateTime(QDate(2026, 3, 2), QTime(9, 0))},
        {"5pm", QDateTime(QDate(2025, 3, 6), QTime(17, 0))},
        {"9am", QDateTime(QDate(2025, 3, 7), QTime(9, 0))},
        {"Monday 12pm", QDateTime(QDate(2025, 3, 10), QTime(12, 0))},
        {"as soon as possible", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"13pm", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(parseDuePhrase(QString::fromUtf8(c.text), now), c.due) << c.text;
}

// The same phrases, and more, beside chrono-node read forward from references across a week:
// the same day, and the same hour and minute wherever the phrase names a time (without one,
// this parser's 09:00 stands where chrono-node guesses noon or the reference's hour).
TEST(DuePhraseTest, AgreesWithChronoNode) {
    ASSERT_TRUE(test::McpPeers::missing().isEmpty()) << test::McpPeers::missing().toStdString();
    const QStringList phrases{"today", "tomorrow", "tomorrow at 5pm", "Friday", "next Friday", "by Thursday",
                              "next Monday", "on Sunday", "this Wednesday", "in 3 days", "in two weeks", "in 1 week",
                              "2025-04-01", "March 20 at 10:30", "20 March", "the 2nd of March", "5pm", "9am",
                              "at noon", "17:00", "Monday 12pm", "as soon as possible", "soon", "", "13pm"};
    // 3 March 2025 is a Monday and the 9th a Sunday, so each weekday phrase also meets a reference
    // that falls on its own day.
    for (int day = 3; day <= 9; ++day) {
        const QDateTime now(QDate(2025, 3, day), QTime(10, 0));
        SCOPED_TRACE(now.toString(Qt::ISODate).toStdString());
        QJsonArray list;
        for (const QString &p : phrases) list.append(p);
        // The month is sent counted from one, as QDate counts it.
        const QJsonObject input{{"ref", QJsonArray{2025, 3, day, 10, 0}}, {"phrases", list}};
        QProcess node;
        node.start(test::McpPeers::node(), {QStringLiteral(PELLIX_CHRONO_SCRIPT), test::McpPeers::modulesDir()});
        ASSERT_TRUE(node.waitForStarted(10000));
        node.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
        // Closing the input tells the child that the request is complete; without it a script that
        // reads to the end would wait until the timeout.
        node.closeWriteChannel();
        ASSERT_TRUE(node.waitForFinished(30000)) << node.readAllStandardError().toStdString();
        const QJsonArray answers = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
        // Answers are matched to phrases by position, so a missing one would shift all those after
        // it.
        ASSERT_EQ(answers.size(), phrases.size()) << node.readAllStandardError().toStdString();
        for (qsizetype i = 0; i < phrases.size(); ++i) {
            const auto ours = parseDuePhrase(phrases[i], now);
            const QJsonValue theirs = answers[i];
            // A null answer means that chrono-node found no date. Both parsers must agree on that
            // before the date is read.
            ASSERT_EQ(ours.has_value(), !theirs.isNull()) << phrases[i].toStdString();
            if (!ours) continue;
            const QJsonObject o = theirs.toObject();
            EXPECT_EQ(ours->date().toString(Qt::ISODate), o["date"].toString()) << phrases[i].toStdString();
            if (o["timeCertain"].toBool()) {
                EXPECT_EQ(ours->time().toString(QStringLiteral("HH:mm")), o["time"].toString()) << phrases[i].toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace pellix::meetings
