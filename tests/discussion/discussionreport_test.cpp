/*
 * Tests a discussion report in three ways: its JSON form, the parsing of a model's reply into it,
 * and whole generation runs over a stored thread. The first three tests call static functions on
 * literal text and need no store. The later ones share a fixture that fills a thread message by
 * message, lets a peer server answer, then compares the request that was sent and the report that
 * came back. Message counts are taken from the thread, so the replies carry wrong counts on
 * purpose. Messages must be saved before a report is generated.
 */
#include "discussion/discussionreport.h"
#include "discussion/discussionreportgenerator.h"

#include "context/contextplanner.h"
#include "discussionpeers.h"
#include "memory/memorystorefixture.h"
#include "peers/llama/llamaserverpeer.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::discussion;
using namespace pellix::test;
using namespace std::chrono_literals;
using Generator = DiscussionReportGenerator;

namespace {

// Reads an ISO literal into the store's millisecond date. The literals end in Z, so Qt reads them
// as UTC and the results don't depend on the time zone of the machine that runs the tests.
store::Date at(const char *iso) {
    return store::Date(std::chrono::milliseconds(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch()));
}

// Picks values that a careless writer or reader would lose: a line break, a character outside the
// basic plane, two identical key points, an empty decision, an empty summary, a count of 0, and
// 750 ms past the whole second.
DiscussionReport sample() {
    return DiscussionReport{QStringLiteral("First paragraph.\nSecond \u00FCber \U0001F680."),
                            {{QStringLiteral("Ship in May"), QStringLiteral("Alex")}, {QStringLiteral("Ship in May"), QStringLiteral("Alex")}},
                            {QStringLiteral("Use Rust"), QString()},
                            {{QStringLiteral("Write the plan"), QStringLiteral("Sam")}},
                            {{QStringLiteral("Alex"), QStringLiteral("Led."), 3}, {QStringLiteral("Sam"), QString(), 0}},
                            at("2025-03-14T09:26:53Z") + std::chrono::milliseconds(750)};
}

// Builds a model's reply, which has no generatedAt of its own. The default contributions disagree
// with the thread on purpose: Alex claims 99 messages and Ghost isn't a participant, so a test can
// tell a counted number from a copied one.
QString reportJson(const QString &contributions = QStringLiteral(
                       R"("agentContributions":[{"agentName":"Alex","summary":"Led.","messageCount":99},{"agentName":"Ghost","summary":"?","messageCount":4}])")) {
    // The fixed part ends in a comma, so `contributions` must be a complete "key":value pair. A
    // test that passes another key gets valid JSON that lacks agentContributions.
    return QStringLiteral(R"({"executiveSummary":"It went well.","keyPoints":[{"point":"Ship in May","raisedBy":"Alex"}],)"
                          R"("decisions":["Use Rust"],"actionItems":[{"item":"Plan","assignee":"Sam"}],)") +
           contributions + u'}';
}

}  // namespace

// Compares JSON with JSON, not report with report, because the time is written in whole seconds:
// the sample's 09:26:53.750 comes back as 09:26:53. After that first cut a second round trip
// changes nothing.
TEST(DiscussionReport, RoundTripsEveryFieldToTheSecond) {
    const DiscussionReport r = sample();
    const auto json = r.toJSON();
    ASSERT_TRUE(json);
    // The closing brace is part of the expected ending, so this checks at once that generatedAt is
    // the last key and that it has no fraction.
    EXPECT_TRUE(json->endsWith(QLatin1String(R"("generatedAt":"2025-03-14T09:26:53Z"})"))) << json->toStdString();
    EXPECT_TRUE(json->startsWith(QLatin1String(R"({"executiveSummary":)")));
    const auto back = DiscussionReport::fromJSON(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJSON(), json);
    EXPECT_EQ(back->generatedAt, at("2025-03-14T09:26:53Z"));
    // The sample holds the same key point twice; a size of 2 shows that equal entries are not
    // merged.
    EXPECT_EQ(back->keyPoints.size(), 2);
    EXPECT_EQ(back->agentContributions[0].messageCount, 3);
    EXPECT_EQ(back->executiveSummary, r.executiveSummary);

    // Default strings and lists are written as "" and [], neither as null nor left out. That
    // matters because the reader refuses a report with a missing key or a null summary.
    const DiscussionReport empty{{}, {}, {}, {}, {}, at("2025-01-01T00:00:00Z")};
    EXPECT_EQ(empty.toJSON(), QStringLiteral(R"({"executiveSummary":"","keyPoints":[],"decisions":[],"actionItems":[],"agentContributions":[],"generatedAt":"2025-01-01T00:00:00Z"})"));
}

// Reading is all or nothing: one missing, mistyped or badly formed field makes the whole text no
// report, while an unknown extra field is let through.
TEST(DiscussionReport, AnythingButACompleteReportReadsAsNone) {
    // Left without its closing brace, so each case can edit or extend the text and then close it.
    // The assertion below proves the base text is readable, so a refusal further down comes from
    // the edit alone.
    const QString good = QStringLiteral(R"({"executiveSummary":"s","keyPoints":[],"decisions":[],"actionItems":[{"item":"i","assignee":"a"}],)"
                                        R"("agentContributions":[{"agentName":"A","summary":"x","messageCount":2}],"generatedAt":"2025-03-14T09:26:53Z")");
    ASSERT_TRUE(DiscussionReport::fromJSON(good + u'}'));
    EXPECT_TRUE(DiscussionReport::fromJSON(good + QStringLiteral(R"(,"extra":{"nested":[1]}})")));
    // QString::replace changes the string in place, hence the copy of `good`. The offset is
    // applied, not dropped: 09:26:53+01:00 is 08:26:53Z.
    const auto offset = DiscussionReport::fromJSON(QString(good).replace(QLatin1String("53Z"), QLatin1String("53+01:00")) + u'}');
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->generatedAt, at("2025-03-14T08:26:53Z"));
    // Up to the last three, each entry spoils one thing in the readable text. The label goes into
    // the failure message, as the edited texts look much alike.
    const std::pair<const char *, QString> bad[] = {
        {"fractional seconds", QString(good).replace(QLatin1String("53Z"), QLatin1String("53.250Z")) + u'}'},
        {"no zone", QString(good).replace(QLatin1String("53Z"), QLatin1String("53")) + u'}'},
        {"missing contributions", QString(good).replace(QLatin1String(R"("agentContributions")"), QLatin1String(R"("other")")) + u'}'},
        {"fractional count", QString(good).replace(QLatin1String(R"("messageCount":2)"), QLatin1String(R"("messageCount":2.5)")) + u'}'},
        {"string count", QString(good).replace(QLatin1String(R"("messageCount":2)"), QLatin1String(R"("messageCount":"2")")) + u'}'},
        {"action without assignee", QString(good).replace(QLatin1String(R"(,"assignee":"a")"), QString()) + u'}'},
        {"null summary", QString(good).replace(QLatin1String(R"("s")"), QLatin1String("null")) + u'}'},
        {"not JSON", QStringLiteral("report")},
        {"empty", QString()},
        {"array", QStringLiteral("[]")},
    };
    for (const auto &[name, text] : bad) EXPECT_FALSE(DiscussionReport::fromJSON(text)) << name;
}

// Goes through the parser's two paths. A reply that holds the JSON, fenced or not, is used as
// such; otherwise the text is searched for headed sections and the contributions are made up from
// the agent list and the counts.
TEST(DiscussionReportParsing, FencesFallbackSectionsAndListItems) {
    const QStringList agents{QStringLiteral("Alex"), QStringLiteral("Sam")};
    // Sam is listed with 0 messages, so the fallback has to give a contribution to an agent who
    // never spoke.
    const QHash<QString, qint64> counts{{QStringLiteral("Alex"), 3}, {QStringLiteral("Sam"), 0}};
    const store::Date now = at("2025-05-01T10:00:00Z");
    // Three accepted shapes: bare JSON, a fence marked json, and an unmarked fence with spaces
    // around it whose closing marks follow the brace without a line break.
    for (const QString &reply : {reportJson(), QStringLiteral("```json\n") + reportJson() + QStringLiteral("\n```"),
                                 QStringLiteral("  ```\n") + reportJson() + QStringLiteral("```  ")}) {
        const auto r = Generator::parseReport(reply, agents, counts, now);
        EXPECT_EQ(r.executiveSummary, "It went well.") << reply.toStdString();
        ASSERT_EQ(r.agentContributions.size(), 2);
        // The counted messages, never the model's: 0 for a name the thread never had.
        EXPECT_EQ(r.agentContributions[0].messageCount, 3);
        EXPECT_EQ(r.agentContributions[1].agentName, "Ghost");
        EXPECT_EQ(r.agentContributions[1].messageCount, 0);
        // The reply has no time in it; the report takes the time passed by the caller, which also
        // makes this comparison exact.
        EXPECT_EQ(r.generatedAt, now);
    }
    // Three replies that must not count as a report: prose ahead of the JSON, JSON without
    // agentContributions, and an empty reply. Each gives one stock contribution per listed agent,
    // in list order, with the counted messages 3 and 0.
    for (const QString &reply : {QStringLiteral("Here is the report: ") + reportJson(),
                                 reportJson(QStringLiteral(R"("other":[])")), QString()}) {
        const auto r = Generator::parseReport(reply, agents, counts, now);
        ASSERT_EQ(r.agentContributions.size(), 2) << reply.toStdString();
        EXPECT_EQ(r.agentContributions[0].summary, "Participated in the discussion.");
        EXPECT_EQ(r.agentContributions[0].messageCount, 3);
        EXPECT_EQ(r.agentContributions[1].messageCount, 0);
    }
    EXPECT_EQ(Generator::parseReport(QString(), agents, counts, now).executiveSummary, QString());

    // With no summary section, the summary is the first 2000 characters of the text, here nothing
    // but the letter z out of 2100. The Decisions heading ends the text with no lines under it and
    // must give an empty list.
    const QString text = QString(2100, u'z') + QStringLiteral("\n## Key Points\n1. First point\n- Second point\n## Decisions");
    const auto fallback = Generator::parseReport(text, agents, counts, now);
    ASSERT_EQ(fallback.keyPoints.size(), 2);
    // The numbering and the dash are stripped, and since a plain list line names nobody, the
    // speaker is filled in as "Multiple participants".
    EXPECT_EQ(fallback.keyPoints[0].point, "First point");
    EXPECT_EQ(fallback.keyPoints[1].point, "Second point");
    EXPECT_EQ(fallback.keyPoints[1].raisedBy, "Multiple participants");
    EXPECT_TRUE(fallback.decisions.isEmpty());
    EXPECT_TRUE(fallback.actionItems.isEmpty());
    EXPECT_EQ(fallback.executiveSummary, text.left(2000));

    // A bold heading opens a section as a # heading does, and either kind closes the one before
    // it: "**Next**" keeps "ignored" out of the action items, and "# End" ends the summary after
    // "All good."
    const QString bold = QStringLiteral("**Action Items:**\n- Call Sam\n**Next**\nignored\n**Executive Summary:**\nAll good.\n# End");
    const auto actions = Generator::parseReport(bold, agents, counts, now);
    ASSERT_EQ(actions.actionItems.size(), 1);
    EXPECT_EQ(actions.actionItems[0].item, "Call Sam");
    EXPECT_EQ(actions.actionItems[0].assignee, "Unassigned");
    EXPECT_EQ(actions.executiveSummary, "All good.");
    // A section that isn't found is nullopt, which a caller can tell from a section that is there
    // but empty. The text "x" under the heading must not be returned for this shorter, lower-case
    // name.
    EXPECT_EQ(Generator::extractSection(QStringLiteral("**Action Items**\nx"), QStringLiteral("action")), std::nullopt);

    const std::pair<const char *, const char *> items[] = {
        {"  3. Third ", "Third"}, {"12. Twelfth", "Twelfth"}, {"123. Kept", "123. Kept"}, {"3.5 percent", "3.5 percent"},
        {"- \u2022 9. Both", "Both"}, {"* Star", "* Star"}, {"\u2022 Bullet", "Bullet"}};
    // The table holds narrow literals with non-ASCII bullets, so both sides are decoded as UTF-8
    // before the comparison.
    for (const auto &[in, out] : items) EXPECT_EQ(Generator::cleanListItem(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

namespace {

// Holds a stored thread titled "Launch plan" and the peers that stand for provider, consent and
// spending. The title matters: it is quoted in each decision that is filed as a memory.
class ReportGenerationTest : public memory::memorytest::MemoryStoreFixture {
protected:
    std::shared_ptr<store::ChatThread> thread = store::ChatThread::make();
    DiscussionPeers peers;
    // Moves on with each added message, so creation times rise by one minute and the order of time
    // is the order of the add() calls.
    qint64 minute = 0;

    void SetUp() override {
        MemoryStoreFixture::SetUp();
        thread->setId(QStringLiteral("THREAD"));
        thread->setTitle(QStringLiteral("Launch plan"));
        context->insert(thread);
    }
    // Inserts without saving; the test saves once after its last add(). The message is returned so
    // that a test can still change it, such as giving it a raw role the enum doesn't have.
    std::shared_ptr<store::ChatMessage> add(store::MessageRole role, const QString &content, std::optional<QString> agent,
                                            std::optional<QString> providerType = std::nullopt) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), role, content,
                                          store::fromMicroseconds((++minute) * 60'000'000), providerType, std::nullopt,
                                          std::nullopt, agent);
        m->setThread(thread);
        context->insert(m);
        return m;
    }
    std::unique_ptr<Generator> generator() { return std::make_unique<Generator>(peers.services(), memory); }
    // Runs the generation to its end before returning, so the peers can be inspected right after.
    // The empty last argument leaves the remaining option at its default.
    DiscussionReport generate(Generator &g, const QStringList &agents, const QString &provider = QStringLiteral("openai"),
                              const QString &model = QStringLiteral("report-model")) {
        return await(g.generateReport(thread, agents, provider, model, {}));
    }
    qint64 memoryCount() { return qint64(context->fetch(store::FetchDescriptor<store::MemoryEntry>())->size()); }
};

}  // namespace

// Feeds one message per rule of the transcript and compares the request as a whole. Counting and
// quoting follow different rules: Alex's blank message is missing from the transcript but is still
// one of his 3 messages.
TEST_F(ReportGenerationTest, TheTranscriptAndTheCountsReachTheModel) {
    using R = store::MessageRole;
    add(R::user, QStringLiteral("  \n What should we do?\n"), std::nullopt);
    // An orchestrator notice without an agent name is left out of the transcript; the next one,
    // which has the name, is quoted and gives the count of 1 for Orchestrator.
    add(R::assistant, QStringLiteral("Orchestrator notice"), std::nullopt, QStringLiteral("orchestrator"));
    add(R::assistant, QStringLiteral("Alex speaks next"), QStringLiteral("Orchestrator"), QStringLiteral("orchestrator"));
    // The pair sits on both sides of the limit: 1501 characters are cut to 1500 plus "...",
    // exactly 1500 stay as they are.
    add(R::assistant, QString(1501, u'a'), QStringLiteral("Alex"));
    add(R::assistant, QString(1500, u'b'), QStringLiteral("Alex"));
    add(R::assistant, QStringLiteral("   "), QStringLiteral("Alex"));
    add(R::system, QStringLiteral("A system line"), std::nullopt);
    // A raw role that the enum doesn't know must not drop the message; it is quoted under the
    // label User.
    add(R::assistant, QStringLiteral("odd role"), std::nullopt)->setRoleRaw(QStringLiteral("narrator"));
    ASSERT_TRUE(context->save());
    peers.serve(reportJson());
    auto g = generator();
    QStringList progress;
    // Copies the text at each signal, which checks the order of the steps as well as their
    // wording. The final empty string shows that the progress is cleared at the end.
    QObject::connect(g.get(), &Generator::progressChanged, [&] { progress << g->progress(); });
    const auto report = generate(*g, {QStringLiteral("Alex"), QStringLiteral("Sam")});
    EXPECT_EQ(progress, (QStringList{"Generating report with AI...", "Parsing report...", ""}));
    EXPECT_FALSE(g->isGenerating());

    auto bodies = peers.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["model"], "report-model");
    EXPECT_EQ(bodies[0]["stream"], false);
    const QString system = QString::fromStdString(bodies[0]["messages"][0]["content"]);
    EXPECT_TRUE(system.contains(QStringLiteral("## Participants\nAlex, Sam\n\n## Participation Stats\n")));
    EXPECT_TRUE(system.contains(QStringLiteral("Alex: 3 messages")) && system.contains(QStringLiteral("Sam: 0 messages")));
    EXPECT_TRUE(system.contains(QStringLiteral("Orchestrator: 1 messages")));
    EXPECT_TRUE(system.endsWith(QStringLiteral("EACH participant: Alex, Sam\n- Use the actual message counts from the stats provided\n"
                                               "- Output ONLY valid JSON \u2014 no markdown fences, no explanation text")));
    // Compares the whole user message, so the labels, the trimming, the blank lines between
    // entries and the closing instruction are all fixed here. A change to the prompt's layout has
    // to be made in this literal too.
    EXPECT_EQ(QString::fromStdString(bodies[0]["messages"][1]["content"]),
              QStringLiteral("## Discussion Transcript\n\n[User]: What should we do?\n\n[Orchestrator]: Alex speaks next\n\n[Alex]: ") +
                  QString(1500, u'a') + QStringLiteral("...\n\n[Alex]: ") + QString(1500, u'b') +
                  QStringLiteral("\n\n[System]: A system line\n\n[User]: odd role\n\n\n\nGenerate the structured report JSON:"));
    ASSERT_EQ(report.agentContributions.size(), 2);
    // The served reply claims 99 messages for Alex; the 3 counted in the thread win.
    EXPECT_EQ(report.agentContributions[0].messageCount, 3);
}

// A refused or unusable generation still returns a report: an empty or free summary and a stock
// contribution per agent. The callers get no error to handle, so the tests look at the request
// count to prove that nothing left the machine.
TEST_F(ReportGenerationTest, RefusalsSendNothingAndALlamaReplyFallsBack) {
    add(store::MessageRole::assistant, QStringLiteral("hello"), QStringLiteral("Alex"));
    ASSERT_TRUE(context->save());
    auto g = generator();
    peers.consent->revokeConsent();
    auto refused = generate(*g, {QStringLiteral("Alex"), QStringLiteral("Sam")});
    // Consent is given back before the spending is raised, so the second refusal can come from the
    // budget alone.
    peers.consent->grantConsent();
    peers.spend->spent = 3.0;
    auto capped = generate(*g, {QStringLiteral("Alex"), QStringLiteral("Sam")});
    EXPECT_TRUE(peers.server.requests().empty());
    for (const auto &r : {refused, capped}) {
        EXPECT_EQ(r.executiveSummary, QString());
        ASSERT_EQ(r.agentContributions.size(), 2);
        EXPECT_EQ(r.agentContributions[0].summary, "Participated in the discussion.");
        EXPECT_EQ(r.agentContributions[0].messageCount, 1);
    }

    // Without this reset the budget would refuse the real call below as well, and the fallback
    // would appear without the server ever being asked.
    peers.spend->spent = 0;
    LlamaServerPeer llama;
    ASSERT_TRUE(llama.start()) << llama.errorString().toStdString();
    Generator real(peers.services(llama.baseUrl().toString() + QStringLiteral("/v1")), memory);
    // A real model is free in what it writes, so the checks name only what must hold for any
    // unusable text. The wait is longer than the default because the reply has to be generated.
    const auto report = await(real.generateReport(thread, {QStringLiteral("Alex")}, QStringLiteral("openai"), llama.modelName(), {}), 120s);
    ASSERT_EQ(report.agentContributions.size(), 1);
    EXPECT_EQ(report.agentContributions[0].summary, "Participated in the discussion.");
    EXPECT_FALSE(real.isGenerating());
}

TEST_F(ReportGenerationTest, ALongDiscussionIsCutToTheModelsWindowNewestKept) {
    // 3000 messages of over 1400 characters make more than 4 million characters, far beyond the
    // 200000 tokens checked below, so the transcript has to be cut.
    for (int i = 0; i < 3000; ++i)
        add(store::MessageRole::assistant, QStringLiteral("message %1 ").arg(i) + QString(1400, u'w'), QStringLiteral("Alex"));
    ASSERT_TRUE(context->save());
    peers.serve(reportJson());
    auto g = generator();
    const auto report = generate(*g, {QStringLiteral("Alex")}, QStringLiteral("anthropic"), QStringLiteral("claude-x"));
    auto bodies = peers.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const QString user = QString::fromStdString(bodies[0]["messages"].back()["content"]);
    const QString system = QString::fromStdString(bodies[0]["messages"][0]["content"]);
    // System prompt and transcript share one window, so the bound is checked on their sum.
    EXPECT_LE(context::TokenEstimator::text(user) + context::TokenEstimator::text(system), 200000);
    EXPECT_TRUE(user.contains(QStringLiteral("[Alex]: message 2999 "))) << "the newest message is kept";
    // The space after the number and the label before it make the match exact: "message 0 " can't
    // be found inside "message 10 ".
    EXPECT_FALSE(user.contains(QStringLiteral("[Alex]: message 0 ")));
    EXPECT_TRUE(user.contains(QStringLiteral(" earlier messages left out to fit the model's context window]")));
    // Counts are made over the whole thread, so the messages that were cut from the prompt are
    // still in the total.
    EXPECT_EQ(report.agentContributions[0].messageCount, 3000);
}

// Four steps run against the same store, so each relies on what the one before left: one entry,
// still one with memory off, none after the clear, and then the bounded set.
TEST_F(ReportGenerationTest, DecisionsAreFiledUpToTheBoundsAndNotAfterAClear) {
    ASSERT_TRUE(context->save());
    auto g = generator();
    // The blank decision is dropped before filing, which is why one entry is expected from a list
    // of two.
    DiscussionReport report{{}, {}, {QStringLiteral("   "), QStringLiteral("Adopt the May date")}, {}, {}, store::currentDate()};
    await(g->saveDecisions(report, thread, context.get()));
    auto stored = context->fetch(store::FetchDescriptor<store::MemoryEntry>());
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front()->content(), QStringLiteral("Decision (from \u201CLaunch plan\u201D): Adopt the May date"));
    EXPECT_EQ(stored->front()->category(), "decision");

    // The thread's own switch stops the filing: the count stays at the 1 entry from before. It is
    // unset again afterwards, because the next two steps need filing to happen.
    thread->setUseMemory(false);
    report.decisions = {QStringLiteral("Another decision entirely")};
    await(g->saveDecisions(report, thread, context.get()));
    EXPECT_EQ(memoryCount(), 1);
    thread->setUseMemory(std::nullopt);

    // Every memory cleared while the decisions are filed: none of them stays.
    report.decisions.clear();
    for (int i = 0; i < 5; ++i) report.decisions << QStringLiteral("Distinct decision %1 on topic %2").arg(i).arg(i * 7717);
    // The task is held, not awaited: a QCoro task runs at once up to its first suspension, so the
    // clear on the next line falls into the middle of the filing. Awaiting here would test a clear
    // after the work was done.
    auto saving = g->saveDecisions(report, thread, context.get());
    await(memory->clearAll(context.get()));
    await(std::move(saving));
    EXPECT_EQ(memoryCount(), 0);

    report.decisions.clear();
    // Goes over both bounds at once: 25 decisions of more than 600 characters. Each uses another
    // letter, so that they differ in most of their text and aren't taken for repeats of one
    // another.
    for (int i = 0; i < 25; ++i) report.decisions << QStringLiteral("Decision %1: ").arg(i) + QString(600, QChar(u'a' + i));
    await(g->saveDecisions(report, thread, context.get()));
    stored = context->fetch(store::FetchDescriptor<store::MemoryEntry>());
    EXPECT_EQ(stored->size(), size_t(Generator::maxSavedDecisions));
    for (const auto &m : *stored) EXPECT_LE(m->content().size(), 500 + 40);
}
