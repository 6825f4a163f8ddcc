// The research screen's and report sheet's models over a real coordinator, store and knowledge
// service; the model calls answer from a table.
#include "knowledge/knowledgefixture.h"

#include "budget/aiconsentmanager.h"
#include "budget/includedconsentgate.h"
#include "platform/clock.h"
#include "research/researchcoordinator.h"
#include "researchviews/researchscreenmodel.h"
#include "store/standingagent.h"
#include "support/qtprinters.h"
#include "text/textutil.h"

using namespace pellix;
using namespace pellix::research;
using namespace pellix::researchviews;
using namespace std::chrono_literals;

namespace {

// Every search comes back empty and every fetch gives empty text, so a run through this provider
// touches no network and gathers no web sources.
class NoSources final : public ResearchSourceProvider {
public:
    QCoro::Task<QList<ResearchHit>> search(QString, int, std::stop_token) override { co_return {}; }
    QCoro::Task<QString> fetch(QString, std::stop_token) override { co_return QString(); }
    bool snippetIsSourceText() const override { return false; }
};

// Builds the whole chain for each test: knowledge service, consent manager, coordinator, then the
// screen model on top. The screen holds raw pointers to the coordinator, the consent manager and
// the context, so it is declared after the first two and destroyed before them.
struct ScreenTest : knowledge::test::KnowledgeFixture {
    std::shared_ptr<knowledge::KnowledgeBaseService> kb;
    std::unique_ptr<budget::AIConsentManager> consent;
    std::unique_ptr<ResearchCoordinator> coordinator;
    std::unique_ptr<ResearchScreenModel> screen;
    // The default agent's model. The screen reads it through a lambda at each call, so a test can
    // switch it after the screen is built.
    std::optional<ResearchScreenModel::Model> agent = ResearchScreenModel::Model{"openai", "gpt-4o"};
    // Ids that count as local-network providers. It starts empty, and the consent manager's lambda
    // looks in it at the time of the question.
    QSet<QString> lanProviders;
    QList<std::pair<QString, QString>> calls;  // provider, model

    void SetUp() override {
        KnowledgeFixture::SetUp();
        kb = std::shared_ptr<knowledge::KnowledgeBaseService>(makeKnowledge());
        consent = std::make_unique<budget::AIConsentManager>(
            defaults, [this](const QString &id) { return lanProviders.contains(id); },
            std::make_shared<budget::NoIncludedConsentGate>(), std::make_shared<platform::SystemClock>());
        ResearchCoordinator::Dependencies d;
        d.knowledge = kb;
        d.defaults = defaults;
        d.webSources = [] { return std::make_shared<NoSources>(); };
        // The arguments are taken by value so that they live in the coroutine frame. Each call is
        // recorded before the reply, so the front of the list is the first model call of a run.
        d.completion = [this](QString provider, QString model, QString, QString, std::stop_token) -> QCoro::Task<QString> {
            calls.append({provider, model});
            // Every prompt gets this same reply, a JSON array with one string, whichever step of
            // the run is asking.
            co_return QStringLiteral("[\"Only\"]");
        };
        coordinator = std::make_unique<ResearchCoordinator>(ResearchStore(dir.filePath("research")), std::move(d), context.get());
        ResearchScreenModel::Dependencies s;
        s.coordinator = coordinator.get();
        s.context = context.get();
        s.consent = consent.get();
        s.defaultModel = [this] { return agent; };
        // W alone has a watched folder, which gives it the folder symbol while B shows the books.
        s.hasWatchedFolder = [](const QString &id) { return id == "W"; };
        screen = std::make_unique<ResearchScreenModel>(std::move(s));
    }
    // Waits for the coordinator to come to rest before the members go. A completion still running
    // would append to the call list, which is declared after the coordinator and so destroyed
    // before it.
    void TearDown() override { pellix::test::await(coordinator->quiesce()); }

    // Stores a finished report without a run. The minutes set its age, so a larger number is a
    // newer report. The caller gets a copy it can change and save again under the same id.
    ResearchReport saved(const QString &question, int minutes) {
        ResearchReport r;
        r.id = text::makeUUIDString();
        r.question = question;
        r.createdAt = QDateTime(QDate(2026, 6, 1), QTime(10, minutes), Qt::UTC);
        r.providerId = "anthropic";
        r.model = "claude";
        r.depth = ResearchReport::Depth::thorough;
        r.markdown = "# Title\nText [1].";
        coordinator->save(r);
        return r;
    }
    // Runs the event loop until no run is reported, then awaits the coordinator's own idle task,
    // so the checks that follow read a settled state. A failed assertion here returns from this
    // helper alone; the calling test goes on.
    void finish() {
        ASSERT_TRUE(pellix::test::runUntil([&] { return !coordinator->isRunning(); }));
        pellix::test::await(coordinator->waitUntilIdle());
    }
};

TEST_F(ScreenTest, TheStartButtonFollowsQuestionSourcesAndConsent) {
    EXPECT_EQ(screen->mode(), "web");
    EXPECT_EQ(screen->depth(), "standard");
    consent->grantConsent();
    // Nothing, spaces with a tab, and bare line breaks all count as no question, although consent
    // is already granted.
    for (const char *blank : {"", "   \t ", "\n\n"}) {
        screen->setQuestion(blank);
        EXPECT_FALSE(screen->canStart()) << blank;
    }
    screen->setQuestion("Why?");
    EXPECT_TRUE(screen->canStart());

    // My files only: a base must be ticked; none at all shows the note.
    screen->setMode("local");
    EXPECT_TRUE(screen->knowledgeBases().isEmpty());
    EXPECT_FALSE(screen->canStart());
    // B is added after W, so B stands at the front of the list and W at the back.
    addBase("W");
    addBase("B");
    ASSERT_EQ(screen->knowledgeBases().size(), 2);
    const auto first = screen->knowledgeBases().front().toMap();
    EXPECT_EQ(first["id"], "B");  // newest first
    EXPECT_EQ(first["symbol"], "books.vertical");
    EXPECT_EQ(screen->knowledgeBases().back().toMap()["symbol"], "folder");
    // The tick belongs to the base and not to the mode: it outlives the switch back to the web and
    // ends up in the saved report.
    screen->setKnowledgeBaseSelected("W", true);
    EXPECT_TRUE(screen->canStart());
    EXPECT_TRUE(screen->knowledgeBases().back().toMap()["selected"].toBool());
    screen->setMode("web");
    EXPECT_TRUE(screen->canStart());

    // Consent: a cloud provider needs it; the included, on-device and local-network ones don't.
    consent->revokeConsent();
    EXPECT_TRUE(screen->needsConsent());
    EXPECT_FALSE(screen->canStart());
    EXPECT_TRUE(screen->consentBody().contains("excerpts of the pages it reads"));
    // Declining leaves the question open, so the screen goes on asking and the button stays off.
    screen->answerConsent(false);
    EXPECT_TRUE(screen->needsConsent());
    // Consent is still revoked here, so each result comes from the provider alone. The first two
    // are known by their ids, the third through the local-network set.
    for (const char *provider : {"pellix_included", "local", "lanbox"}) {
        lanProviders = {"lanbox"};
        agent = ResearchScreenModel::Model{provider, "m"};
        EXPECT_FALSE(screen->needsConsent()) << provider;
    }
    // A cloud provider again, so that it is the granted answer that clears the need and not the
    // kind of provider.
    agent = ResearchScreenModel::Model{"openai", "gpt-4o"};
    screen->answerConsent(true);
    EXPECT_FALSE(screen->needsConsent());
    EXPECT_TRUE(screen->canStart());

    // A run passes the ticks whichever the mode, with the default agent's model.
    screen->start();
    // Read before the event loop runs again: start has already marked the run when it returns. The
    // question and the consent are still in place, so the running state alone turns the button off
    // and keeps a second run out.
    EXPECT_TRUE(screen->isRunning());
    EXPECT_EQ(screen->startTitle(), "Researching…");
    EXPECT_FALSE(screen->canStart());
    EXPECT_TRUE(screen->showsProgress());
    EXPECT_EQ(screen->progressHeader(), "Why?");
    EXPECT_EQ(screen->stageText(), "Planning sub-questions…");
    finish();
    EXPECT_EQ(screen->question(), "Why?");  // the composer keeps its contents
    EXPECT_FALSE(screen->showsProgress());
    ASSERT_EQ(screen->reports().size(), 1);
    EXPECT_EQ(coordinator->reports().front().knowledgeBaseIds, QStringList{"W"});
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.front(), (std::pair<QString, QString>{"openai", "gpt-4o"}));
}

// Positions count in the list as shown, newest first: C is 0, B is 1 and A is 2. So 2 and 0 take A
// and C, while 9 lies past the end and removes nothing.
TEST_F(ScreenTest, DeletingByPositionsRemovesExactlyThoseReports) {
    const ResearchReport a = saved("A", 1), b = saved("B", 2), c = saved("C", 3);
    ASSERT_EQ(screen->reports().size(), 3);  // C, B, A
    screen->deleteReports({2, 0, 9});
    ASSERT_EQ(screen->reports().size(), 1);
    EXPECT_EQ(screen->reports().front().toMap()["id"], b.id);
    (void)a;
    (void)c;
}

TEST_F(ScreenTest, TheReportSheetFollowsTheCoordinatorAndRerunsWithTheReportsModel) {
    consent->grantConsent();
    ResearchReport r = saved("Rerun me", 1);
    r.unverifiedClaims = {"Invented [unverified]."};
    r.diffSummary = "Sources: 1 → 2\n\nNew: x";
    r.cancelled = true;
    r.error = "Synthesis failed: down";
    r.ledger.add(ResearchSource::Origin::web, "https://a.example", "A", "x", 0);
    // The second save under the same id replaces the first, so the sheet shows the fields added
    // since.
    coordinator->save(r);
    screen->openReport(r.id);
    ASSERT_TRUE(screen->reportOpen());
    ResearchReportModel *sheet = screen->report();
    ASSERT_TRUE(sheet->found());
    // The markdown has no blank line, yet the heading line ends its own block: the title is one
    // and the text the other.
    ASSERT_EQ(sheet->blocks().size(), 2);
    EXPECT_TRUE(sheet->blocks()[0].toMap()["heading"].toBool());
    // The summary is cut at each line break, and the blank line between its parts stays as an
    // empty row.
    EXPECT_EQ(sheet->comparisonRows(), (QStringList{"Sources: 1 → 2", "", "New: x"}));
    EXPECT_EQ(sheet->errorText(), "Synthesis failed: down");
    EXPECT_EQ(sheet->cancelledNote(), ResearchReportModel::cancelledText);
    EXPECT_EQ(sheet->sources().front().toMap()["link"], "https://a.example");
    // The report was saved by hand, so it counts no model calls. Only the end is compared, which
    // leaves the date out of the check.
    EXPECT_TRUE(sheet->caption().endsWith("0 model calls · anthropic · claude"));

    sheet->createWeeklyStandingAgent();
    EXPECT_TRUE(sheet->weeklyCreated());
    EXPECT_EQ(sheet->weeklyTitle(), "Weekly Standing Agent created");
    // A second press during the same presentation adds nothing: the store still holds one agent.
    sheet->createWeeklyStandingAgent();
    auto agents = context->fetch(store::FetchDescriptor<store::StandingAgent>());
    EXPECT_EQ(agents->size(), 1u);

    // Run again & compare: the sheet closes and the run uses the report's own model.
    ASSERT_TRUE(sheet->canRerun());
    sheet->rerun();
    EXPECT_FALSE(screen->reportOpen());
    EXPECT_TRUE(coordinator->isRunning());
    finish();
    ASSERT_FALSE(calls.isEmpty());
    // The default agent is openai here, so this pair can only have come from the report.
    EXPECT_EQ(calls.front(), (std::pair<QString, QString>{"anthropic", "claude"}));
    EXPECT_EQ(coordinator->reports().front().comparedToReportId, r.id);

    // A fresh presentation may make another agent; a deleted report reads as missing.
    screen->openReport(r.id);
    EXPECT_FALSE(sheet->weeklyCreated());
    // Removed while the sheet is open, which has to notice it without being opened again.
    coordinator->remove(r.id);
    EXPECT_FALSE(sheet->found());
    EXPECT_TRUE(sheet->blocks().isEmpty());
}

}  // namespace
