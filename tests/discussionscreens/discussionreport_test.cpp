/*
 * Drives the report sheet's view model against a store context and a test model server, checking
 * when a report is requested, shown, stored, kept or shared. SetUp stores one thread with one
 * message and builds the runs object that the sheets of a test share. A test then sets a server
 * reply or puts JSON on the thread, calls appeared() and turns the event loop until the state
 * settles. Screen and thread are checked separately, because a report can be shown without being
 * stored.
 */
#include "Pellix_Mac/discussionscreens/discussionreportviewmodel.h"
#include "app/shellfixture.h"
#include "design/pelsymbols.h"
#include "discussion/discussionpeers.h"
#include "share/sharehost.h"
#include "shareviews/shareflow.h"
#include "store/chatmessage.h"
#include "support/testsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::shelltest;
using namespace std::chrono_literals;
using discussionscreens::DiscussionReportViewModel;

namespace {

// The text lives in a static string, so the returned pointer holds until the next call overwrites
// it. The summary is pasted in unescaped and must contain no quote or backslash.
const char *reportJSON(const char *summary) {
    static std::string text;
    text = std::string(R"({"executiveSummary":")") + summary +
           R"(","keyPoints":[{"point":"Ship","raisedBy":"Ada"}],"decisions":["Ship in May"],"actionItems":[],)"
           R"("agentContributions":[{"agentName":"Ada","summary":"Led.","messageCount":1}]})";
    return text.c_str();
}

class ReportTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        thread = addThread(QStringLiteral("Launch"), store::ThreadMode::agentGroup);
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QStringLiteral("We ship."),
                                          store::fromMicroseconds(1), std::nullopt, std::nullopt, std::nullopt,
                                          QStringLiteral("Ada"));
        m->setThread(thread);
        context->insert(m);
        ASSERT_TRUE(context->save().has_value());
        runs = std::make_unique<discussionscreens::ReportRuns>(
            [this] { return std::make_unique<discussion::DiscussionReportGenerator>(peers.services(), nullptr); });
    }

    // Builds the body once and copies it into the handler, which outlives this call. The head goes
    // out before the pause and the body after it, so with a delay a test can act while the request
    // has arrived but is still unanswered.
    void answerWith(const char *summary, std::chrono::milliseconds delay = 0ms) {
        const QByteArray body = test::DiscussionPeers::completion(QString::fromUtf8(reportJSON(summary)));
        peers.server.setHandler([body, delay](const test::ReceivedRequest &) {
            return test::Reply::chunkedHead(200, {{"Content-Type", "application/json"}}).pause(delay).chunk(body).endChunks();
        });
    }

    std::unique_ptr<DiscussionReportViewModel> sheet() {
        return std::make_unique<DiscussionReportViewModel>(
            discussionscreens::ReportSheetInputs{thread, QStringLiteral("openai"), QStringLiteral("gpt-test"), {}}, context.get(),
            runs.get());
    }
    // Reads the thread, not a view model, and gives nullopt both when no report is stored and when
    // the stored JSON does not parse.
    std::optional<QString> storedSummary() const {
        const auto json = thread->reportDataJSON();
        const auto report = json ? discussion::DiscussionReport::fromJSON(*json) : std::nullopt;
        return report ? std::optional<QString>(report->executiveSummary) : std::nullopt;
    }

    test::DiscussionPeers peers;
    std::shared_ptr<store::ChatThread> thread;
    // Declared after peers and so destroyed before it, since its factory lambda calls into peers.
    std::unique_ptr<discussionscreens::ReportRuns> runs;
};

}  // namespace

TEST_F(ReportTest, AStoredReportShowsWithoutAModelCall) {
    discussion::DiscussionReport stored;
    stored.executiveSummary = QStringLiteral("Kept");
    stored.generatedAt = store::fromMicroseconds(1'700'000'000'000'000);
    thread->setReportDataJSON(stored.toJSON());
    auto vm = sheet();
    vm->appeared();
    EXPECT_EQ(vm->state(), "report");
    EXPECT_EQ(vm->executiveSummary(), "Kept");
    // Gives a model call made by mistake time to reach the server; checked at once, the request
    // list could be empty merely because the call was still on its way.
    test::spinFor(100ms);
    EXPECT_TRUE(peers.server.requests().empty());
}

TEST_F(ReportTest, AMadeReportIsStoredAndAReopenedSheetJoinsTheRunningOne) {
    // The 300 ms pause keeps the run open long enough to close the first sheet and open the
    // second. With an instant reply the second could find a finished report and show nothing about
    // joining.
    answerWith("Agreed", 300ms);
    auto first = sheet();
    first->appeared();
    EXPECT_EQ(first->state(), "generating");
    EXPECT_EQ(first->progressText(), "Analyzing discussion...") << "before the generator says more";
    EXPECT_TRUE(test::runUntil([&] { return first->progressText() == "Generating report with AI..."; }));
    // Puts the first call on the server's list before the sheet closes, so the count of 1 checked
    // later shows that the second sheet sent none.
    ASSERT_TRUE(test::runUntil([&] { return !peers.server.requests().empty(); }));
    first->close();
    first.release();  // closed mid-run; the run goes on
    auto second = sheet();
    second->appeared();
    EXPECT_EQ(second->state(), "generating") << "the running one, not a second";
    ASSERT_TRUE(test::runUntil([&] { return second->state() == "report"; }));
    EXPECT_EQ(peers.server.requests().size(), 1u);
    EXPECT_EQ(second->executiveSummary(), "Agreed");
    EXPECT_EQ(storedSummary(), "Agreed");
    // The view model adds the dash: "Ada" in the JSON becomes "— Ada" for display.
    EXPECT_EQ(second->keyPoints().front().toMap().value("raisedBy").toString(), QStringLiteral("\u2014 Ada"));
    EXPECT_EQ(second->contributions().front().toMap().value("countText").toString(), "1 msgs");
    EXPECT_FALSE(second->contributions().front().toMap().value("divider").toBool()) << "the last row has none";

    ASSERT_TRUE(second->exportPDF());
    EXPECT_TRUE(QFile::exists(*second->pdfPath()));
    QTemporaryDir out;
    const QString saved = out.filePath(QStringLiteral("report.pdf"));
    EXPECT_TRUE(second->savePDFAs(QUrl::fromLocalFile(saved)));
    EXPECT_GT(QFileInfo(saved).size(), 1000);
}

// Three phases on one sheet: a refused call with nothing stored ends in "failed", a retry ends in
// "report", and a server error after that stays in "report" with failure text beside the old
// summary.
TEST_F(ReportTest, ARefusedOrFailedCallIsNotStoredAndAFailedRegenerationKeepsTheOld) {
    peers.consent->revokeConsent();
    // The good reply is in place before the refused call, so the empty request list below shows
    // that the call stopped before the network, and the retry needs no further setup.
    answerWith("Never");
    auto vm = sheet();
    vm->appeared();
    ASSERT_TRUE(test::runUntil([&] { return vm->state() != "generating"; }));
    EXPECT_EQ(vm->state(), "failed");
    EXPECT_FALSE(vm->failureText().isEmpty());
    EXPECT_EQ(thread->reportDataJSON(), std::nullopt) << "the fallback text is not stored as the report";
    EXPECT_TRUE(peers.server.requests().empty());

    peers.consent->grantConsent();
    vm->regenerate();  // "Try Again"
    ASSERT_TRUE(test::runUntil([&] { return vm->state() == "report"; }));
    EXPECT_EQ(storedSummary(), "Never");
    EXPECT_TRUE(vm->failureText().isEmpty());

    peers.server.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(500, "{}"); });
    vm->regenerate();
    EXPECT_EQ(storedSummary(), "Never") << "kept while the new one is made";
    ASSERT_TRUE(test::runUntil([&] { return vm->state() != "generating"; }, 20s));
    // With an older report to fall back on the state returns to "report", so the non-empty
    // failureText is what tells this outcome from a success.
    EXPECT_EQ(vm->state(), "report");
    EXPECT_EQ(vm->executiveSummary(), "Never");
    EXPECT_FALSE(vm->failureText().isEmpty());
    EXPECT_EQ(storedSummary(), "Never") << "a failed regeneration loses nothing";
}

TEST_F(ReportTest, AThreadDeletedMidGenerationGetsNothing) {
    // The deletion has to land between the request and its reply: the wait below confirms the
    // first, the 400 ms pause holds back the second.
    answerWith("Late", 400ms);
    auto vm = sheet();
    vm->appeared();
    ASSERT_TRUE(test::runUntil([&] { return !peers.server.requests().empty(); }));
    deleteElsewhere(store::ChatThread::description(), thread->id());
    ASSERT_TRUE(test::runUntil([&] { return vm->state() == "report"; }));
    EXPECT_EQ(vm->executiveSummary(), "Late") << "it stays on screen";
    // The test's shared pointer keeps the deleted thread object readable, which allows this check
    // that the late report was not written to it.
    EXPECT_EQ(thread->reportDataJSON(), std::nullopt);
    // A change left pending here would go out with the next save of this context.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(store::liveModel<store::ChatThread>(*context, thread->id()));
}

TEST_F(ReportTest, ParticipantsAndConsensusChips) {
    auto t = addThread(QStringLiteral("P"), store::ThreadMode::agentGroup);
    struct Line {
        store::MessageRole role;
        std::optional<QString> agent;
    };
    // Traced through participantNames: the second A is a duplicate, "Orchestrator" is left out,
    // the user's U and the nameless assistant line do not count, and lower-case "orchestrator"
    // stays because the match is case-sensitive. A, B and orchestrator remain.
    for (const auto &l : {Line{store::MessageRole::assistant, QStringLiteral("A")}, Line{store::MessageRole::assistant, QStringLiteral("Orchestrator")},
                          Line{store::MessageRole::assistant, QStringLiteral("B")}, Line{store::MessageRole::assistant, QStringLiteral("A")},
                          Line{store::MessageRole::user, QStringLiteral("U")}, Line{store::MessageRole::assistant, std::nullopt},
                          Line{store::MessageRole::assistant, QStringLiteral("orchestrator")}}) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), l.role, QStringLiteral("x"), store::fromMicroseconds(1),
                                          std::nullopt, std::nullopt, std::nullopt, l.agent);
        m->setThread(t);
    }
    EXPECT_EQ(DiscussionReportViewModel::participantNames(*t), (QStringList{"A", "B", "orchestrator"}));

    thread->setConsensusDataJSON(QStringLiteral(
        R"([{"id":"C1","claim":"Ship","raisedBy":"Ada","stances":{"Zed":"agree","Ann":"disagree","Max":"neutral","Bo":"unaddressed"}},)"
        R"({"id":"C2","claim":"Wait","raisedBy":"Ben","stances":{}}])"));
    // An empty stored report is enough for the sheet to appear without asking the model, for which
    // no reply is set up here.
    discussion::DiscussionReport stored;
    stored.generatedAt = store::fromMicroseconds(0);
    thread->setReportDataJSON(stored.toJSON());
    auto vm = sheet();
    vm->appeared();
    const auto items = vm->consensus();
    ASSERT_EQ(items.size(), 2);
    QStringList names;
    for (const auto &chip : items.front().toMap().value("stances").toList()) {
        names << chip.toMap().value("name").toString();
        EXPECT_TRUE(design::PelSymbols::contains(chip.toMap().value("symbol").toString()));
    }
    // Chips are ordered by name: Zed, Ann, Max, Bo in the JSON come out as Ann, Bo, Max, Zed.
    EXPECT_EQ(names, (QStringList{"Ann", "Bo", "Max", "Zed"}));
    EXPECT_TRUE(items.front().toMap().value("divider").toBool());
    EXPECT_FALSE(items.last().toMap().value("divider").toBool());
    EXPECT_TRUE(items.last().toMap().value("stances").toList().isEmpty());
    // The open sheet picks up the new text without another appeared(), and JSON that does not
    // parse yields an empty list instead of the earlier items.
    thread->setConsensusDataJSON(QStringLiteral("not json"));
    EXPECT_TRUE(vm->consensus().isEmpty());
}

// The menu's share entries: offered while sharing is available; the decision record only with a
// report shown, the conversation always.
TEST_F(ReportTest, TheShareEntriesStartTheFlowWithTheRecordOrTheConversation) {
    auto host = std::make_shared<share::ShareHost>(true, QStringLiteral("share.example.test"));
    shareviews::ShareFlow flow(host, QStringLiteral("share.example.test"), [] { return QDateTime::currentDateTimeUtc(); });
    auto vm = sheet();
    vm->setShareFlow(&flow);
    // The host has no service installed yet, which keeps sharing closed even with a flow attached.
    EXPECT_FALSE(vm->canShare());
    vm->shareConversation();
    EXPECT_FALSE(flow.sheet()) << "closed gate";
    host->install(std::make_shared<share::ShareService>(nullptr, nullptr, nullptr, share::ShareGate{}, nullptr, nullptr, nullptr,
                                                        share::ShareRandom::system(), share::ShareLinks(QStringLiteral("share.example.test"))));
    ASSERT_TRUE(vm->canShare());

    // The gate is open now, so the missing report alone holds this back: the thread has none and
    // appeared() was not called on this sheet.
    vm->shareDecision();
    EXPECT_FALSE(flow.sheet()) << "no report shown yet";
    vm->shareConversation();
    ASSERT_TRUE(flow.sheet());
    EXPECT_EQ(flow.sheet()->baseSource().kind, share::ShareKind::transcript);
    EXPECT_EQ(flow.sheet()->baseSource().messages.size(), 1);

    discussion::DiscussionReport stored;
    stored.executiveSummary = QStringLiteral("We ship.");
    stored.decisions = {QStringLiteral("Ship in May")};
    stored.generatedAt = store::fromMicroseconds(1'700'000'000'000'000);
    thread->setReportDataJSON(stored.toJSON());
    auto shown = sheet();
    shown->setShareFlow(&flow);
    shown->appeared();
    ASSERT_EQ(shown->state(), "report");
    shown->shareDecision();
    ASSERT_TRUE(flow.sheet());
    // A share sheet was already open from the conversation, so its presence proves little; the
    // changed kind shows that a new source took over.
    EXPECT_EQ(flow.sheet()->baseSource().kind, share::ShareKind::decision);
    EXPECT_TRUE(flow.sheet()->baseSource().defaultTitle.contains(QStringLiteral("Launch")));
    ASSERT_TRUE(flow.sheet()->baseSource().decision);
    EXPECT_EQ(flow.sheet()->baseSource().decision->decisions, QList<QString>{QStringLiteral("Ship in May")});
}
