/*
 * Checks how claims and stances are gathered from a discussion. Each turn's text goes to a model
 * served by a local test server, and marker lines in the reply (NEW_CLAIM: and STANCE:) change the
 * tracker's list of items. The tests set the server's reply, await the turn, and then look at the
 * items, the requests received and the summary text. Others run two turns at once, block or fail
 * the call, and store and reread the list. The last one uses a real llama server in place of
 * prepared replies.
 */
#include "discussion/consensustracker.h"

#include "discussionpeers.h"
#include "peers/llama/llamaserverpeer.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace pellix;
using namespace pellix::discussion;
using namespace pellix::test;
using namespace std::chrono_literals;

namespace {

// The agents of the discussion. A new claim gets one stance entry for each of them.
const QStringList team{QStringLiteral("Alex"), QStringLiteral("Sam"), QStringLiteral("Kai")};

// Gives each test its own server and services through `peers`, so that requests and items from one
// test do not show up in another.
class ConsensusTrackerTest : public ::testing::Test {
protected:
    // The tracker uses the services of `peers`, so its calls reach the local server. `custom` is
    // empty unless a test brings its own providers.
    std::unique_ptr<ConsensusTracker> tracker(QList<store::DiscussionConfig::CustomProviderEntry> custom = {}) {
        return std::make_unique<ConsensusTracker>(QStringLiteral("openai"), QStringLiteral("analysis-model"),
                                                  std::move(custom), peers.services());
    }
    // Runs one whole turn. The reply has to be in place before the call, because the request goes
    // out while the turn is being processed.
    void turn(ConsensusTracker &t, const QString &agent, const QString &content, const QString &reply) {
        peers.serve(reply);
        await(t.processAgentTurn(agent, content, team));
    }
    DiscussionPeers peers;
};

}  // namespace

namespace pellix::discussion {
// GoogleTest finds this printer through the argument's namespace, so it cannot sit in the unnamed
// one; that is why the unnamed namespace is closed above and opened again below.
void PrintTo(const ConsensusItem &item, std::ostream *os) {
    *os << "{" << item.id.toStdString() << ", " << item.claim.toStdString() << ", " << item.raisedBy.toStdString() << ", "
        << item.stances.size() << " stances}";
}
}  // namespace pellix::discussion

namespace {

// Builds an item whose stances belong to agent0, agent1 and so on. The numbers keep the map keys
// apart; under one name a later stance would replace an earlier one.
ConsensusItem itemWith(std::initializer_list<AgentStance> stances) {
    ConsensusItem item{QStringLiteral("ID"), QStringLiteral("claim"), QStringLiteral("Alex"), {}};
    int i = 0;
    for (AgentStance s : stances) item.stances.insert(QStringLiteral("agent%1").arg(i++), s);
    return item;
}

}  // namespace

TEST_F(ConsensusTrackerTest, ClaimsAndStancesFromTheServersReplies) {
    auto t = tracker();
    int reads = 0;
    // Counts how often the tracker reads its items. At the end of the test the count must be 2,
    // one for each turn.
    t->testHookItemsRead = [&] { ++reads; };
    // Four lines look like input but one counts. The spaces around the first claim are trimmed,
    // while the plain line, the lower-case marker and the marker with a space before its colon are
    // passed over.
    turn(*t, QStringLiteral("Alex"), QStringLiteral("We should ship in May."),
         QStringLiteral("NEW_CLAIM:   Ship the beta in May  \n\nnoise line\nnew_claim: lower case is no marker\nNEW_CLAIM : nor a space before the colon"));
    ASSERT_EQ(t->items().size(), 1);
    const ConsensusItem first = t->items().front();
    EXPECT_EQ(first.claim, "Ship the beta in May");
    EXPECT_EQ(first.raisedBy, "Alex");
    // Ids are upper-case UUIDs without braces. The model sees them in the prompt and has to repeat
    // them in its STANCE lines.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first.id).hasMatch()) << first.id.toStdString();
    // Raising a claim counts as agreeing with it; the other members start as unaddressed.
    EXPECT_EQ(first.stances, (QMap<QString, AgentStance>{{"Alex", AgentStance::agree},
                                                         {"Sam", AgentStance::unaddressed},
                                                         {"Kai", AgentStance::unaddressed}}));
    // Unaddressed members are left out of the share: one agreement among one answer is 100, not a
    // third.
    EXPECT_EQ(first.consensusPercentage(), 100.0);

    // What the model was asked.
    auto bodies = peers.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["model"], "analysis-model");
    EXPECT_EQ(bodies[0]["stream"], false);
    // The analysis is a single plain request, neither streamed nor offered tools.
    EXPECT_FALSE(bodies[0].contains("tools"));
    ASSERT_EQ(bodies[0]["messages"].size(), 2u);
    // An empty list is put into the prompt as a fixed phrase, so the section under its heading is
    // not blank.
    EXPECT_EQ(QString::fromStdString(bodies[0]["messages"][0]["content"]),
              ConsensusTracker::systemPrompt(QStringLiteral("(No existing claims yet)")));
    EXPECT_TRUE(QString::fromStdString(bodies[0]["messages"][0]["content"]).contains(QStringLiteral("## Existing Claims\n(No existing claims yet)\n\n## Output Format")));
    EXPECT_EQ(bodies[0]["messages"][1]["content"], "Agent \"Alex\" said:\n\nWe should ship in May.");
    EXPECT_EQ(peers.server.requests()[0].header("Authorization"), QByteArray("Bearer sk-test-discussion-0000"));

    // Sam: a claim containing the first one is no new claim; his stance counts, not Kai's.
    turn(*t, QStringLiteral("Sam"), QString(5000, u'x'),
         QStringLiteral("NEW_CLAIM: We must ship the BETA in may, at the latest\n  STANCE: ") + first.id +
             QStringLiteral(" Disagree\nSTANCE: ") + first.id + QStringLiteral(" unaddressed\nSTANCE: ") + first.id +
             QStringLiteral("\nSTANCE: [") + first.id + QStringLiteral("] agree\nSTANCE: NO-SUCH-ID agree\nSTANCE: ") +
             first.id + QStringLiteral(" Kai agree"));
    ASSERT_EQ(t->items().size(), 1);
    EXPECT_EQ(t->items()[0].stances.value("Sam"), AgentStance::disagree);
    EXPECT_EQ(t->items()[0].stances.value("Kai"), AgentStance::unaddressed);
    // Alex agrees and Sam disagrees, so 1 of 2 answers is 50; Kai is still left out.
    EXPECT_EQ(t->items()[0].consensusPercentage(), 50.0);
    bodies = peers.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The turn was 5000 characters long, and the first 2000 are sent.
    EXPECT_EQ(QString::fromStdString(bodies[1]["messages"][1]["content"]),
              QStringLiteral("Agent \"Sam\" said:\n\n") + QString(2000, u'x'));
    // From the second turn on, the prompt lists the known claims with their ids, which is what
    // lets the reply refer to them.
    EXPECT_TRUE(QString::fromStdString(bodies[1]["messages"][0]["content"])
                    .contains(u'[' + first.id + QStringLiteral("] Ship the beta in May (raised by Alex)\n\n## Output")));
    EXPECT_EQ(reads, 2);

    EXPECT_EQ(t->summaryMarkdown(),
              QStringLiteral("## Consensus Analysis\n\n- \"Ship the beta in May\" \u2014 \U0001F7E1 50% consensus (1 agree, 1 disagree)"));
}

TEST_F(ConsensusTrackerTest, OneReplyAddsAtMostTwoShortClaimsAndADiscussionAHundred) {
    auto t = tracker();
    QStringList lines;
    for (int i = 0; i < 1000; ++i) lines << QStringLiteral("NEW_CLAIM: distinct claim number %1 about topic %2").arg(i).arg(i * 7919);
    turn(*t, QStringLiteral("Alex"), QStringLiteral("many"), lines.join(u'\n'));
    ASSERT_EQ(t->items().size(), 2);
    EXPECT_EQ(t->items()[1].claim, "distinct claim number 1 about topic 7919");

    // A claim of 1 << 20 = 1048576 characters is cut to the longest length allowed and still
    // added, not dropped.
    turn(*t, QStringLiteral("Kai"), QStringLiteral("long"), QStringLiteral("NEW_CLAIM: ") + QString(1 << 20, u'y'));
    ASSERT_EQ(t->items().size(), 3);
    EXPECT_EQ(t->items()[2].claim, QString(ConsensusTracker::maxClaimLength, u'y'));

    // The list stops growing at its bound; stances still apply.
    QList<ConsensusItem> full;
    // Fills the list exactly to its bound. The items carry no stances, so Sam's agreement with
    // ID-7 has to be inserted, not just changed.
    for (int i = 0; i < ConsensusTracker::maxItems; ++i)
        full.append({QStringLiteral("ID-%1").arg(i), QStringLiteral("stored claim %1").arg(i), QStringLiteral("Alex"), {}});
    t->setItems(full);
    turn(*t, QStringLiteral("Sam"), QStringLiteral("more"), QStringLiteral("NEW_CLAIM: one more thing entirely\nSTANCE: ID-7 agree"));
    EXPECT_EQ(t->items().size(), ConsensusTracker::maxItems);
    EXPECT_EQ(t->items()[7].stances.value("Sam"), AgentStance::agree);
}

TEST_F(ConsensusTrackerTest, OverlappingAnalysesInEitherOrderAddASharedClaimOnce) {
    for (bool firstFinishesFirst : {true, false}) {
        // A new server and new services for each round, so the handler and requests of the first
        // order do not reach the second.
        DiscussionPeers local;
        // Without a monthly cap no call waits for a paid turn: the two analyses overlap.
        local.defaults->remove(budget::BudgetManager::budgetKey);
        ConsensusTracker t(QStringLiteral("openai"), QStringLiteral("m"), {}, local.services());
        local.server.setHandler([&](const ReceivedRequest &r) {
            // The backslashes are part of the search text: the body is raw JSON, in which the
            // quotes around the name are escaped.
            const bool isFirst = r.body.contains("Agent \\\"Alex\\\"");
            // The request that should finish first gets 10 ms. With firstFinishesFirst false,
            // Alex's request gives true == false and waits 400 ms, while Sam's gives false ==
            // false and waits 10 ms.
            const auto delay = isFirst == firstFinishesFirst ? 10ms : 400ms;
            const QString content = isFirst ? QStringLiteral("NEW_CLAIM: Use Rust\nNEW_CLAIM: Hire two people")
                                            : QStringLiteral("NEW_CLAIM: use rust\nNEW_CLAIM: Rent an office");
            return Reply::chunkedHead(200, {{"Content-Type", "application/json"}})
                .pause(delay)
                .chunk(DiscussionPeers::completion(content))
                .endChunks();
        });
        // Both turns are started before either is awaited, so neither request can know the other's
        // claims.
        auto a = t.processAgentTurn(QStringLiteral("Alex"), QStringLiteral("a"), team);
        auto b = t.processAgentTurn(QStringLiteral("Sam"), QStringLiteral("b"), team);
        await(std::move(a));
        await(std::move(b));
        QStringList claims;
        for (const auto &item : t.items()) claims << item.claim;
        // The reply that arrives second must be compared with the items as they are by then. If
        // Alex finishes first, "use rust" matches his "Use Rust" and only the office is added; in
        // the other order Sam's spelling stays and only the hiring is added.
        const QStringList expected = firstFinishesFirst ? QStringList{"Use Rust", "Hire two people", "Rent an office"}
                                                        : QStringList{"use rust", "Rent an office", "Hire two people"};
        EXPECT_EQ(claims, expected) << firstFinishesFirst;
    }
}

TEST_F(ConsensusTrackerTest, RefusedOrFailedCallsSendNothingAndChangeNothing) {
    auto t = tracker();
    const QList<ConsensusItem> before{itemWith({AgentStance::agree})};
    // Starts from a stored item, so that a call which wrongly clears the list would show.
    t->setItems(before);

    peers.consent->revokeConsent();
    await(t->processAgentTurn(QStringLiteral("Alex"), QStringLiteral("x"), team));
    // Without consent the turn ends before anything is sent, and awaiting it does not throw.
    EXPECT_TRUE(peers.server.requests().empty());
    EXPECT_EQ(t->items(), before);

    // Consent is given back first, so that the spending cap alone stops the next call.
    peers.consent->grantConsent();
    peers.spend->spent = 5.0;  // over the 1 dollar cap
    await(t->processAgentTurn(QStringLiteral("Alex"), QStringLiteral("x"), team));
    EXPECT_TRUE(peers.server.requests().empty());
    EXPECT_EQ(t->items(), before);

    peers.spend->spent = 0;
    // A failing server, also on every retry.
    peers.server.setHandler([](const ReceivedRequest &) {
        return Reply::text(500, R"({"error":{"message":"boom"}})", {{"Content-Type", "application/json"}});
    });
    await(t->processAgentTurn(QStringLiteral("Alex"), QStringLiteral("x"), team));
    // This time requests did go out, so the unchanged list below shows how a failed reply is
    // handled, not a refusal.
    EXPECT_FALSE(peers.server.requests().empty());
    EXPECT_EQ(t->items(), before);
}

TEST_F(ConsensusTrackerTest, CustomProviderBaseURLIsHandedToTheFactory) {
    // Two entries share the id my-llm, and the first match wins. The address given to services()
    // leads nowhere, so the claim can arrive only if the entry's own address is used.
    auto t = std::make_unique<ConsensusTracker>(
        QStringLiteral("my-llm"), QStringLiteral("m"),
        QList<store::DiscussionConfig::CustomProviderEntry>{{QStringLiteral("other"), QStringLiteral("http://x")},
                                                            {QStringLiteral("my-llm"), peers.server.url(QStringLiteral("/v1"))},
                                                            {QStringLiteral("my-llm"), QStringLiteral("http://second")}},
        peers.services(QStringLiteral("http://unused.invalid")));
    peers.serve(QStringLiteral("NEW_CLAIM: Through the custom server"));
    await(t->processAgentTurn(QStringLiteral("Alex"), QStringLiteral("x"), team));
    EXPECT_EQ(peers.factoryBaseURLs, std::vector<QString>{peers.server.url(QStringLiteral("/v1"))});
    EXPECT_EQ(t->items().size(), 1);
}

TEST(ConsensusItem, PercentagesMarksAndBreakdownsUnderEitherDecimalSign) {
    using S = AgentStance;
    struct Case {
        std::vector<S> stances;
        QString line;
    };
    // The share is agreements over answers, with neutral counted as an answer: 2 agree, 1 disagree
    // and 1 neutral give 2 / 4 = 50%. Two of three shows as 67%, and 1 / 8 = 12.5 shows as 12%.
    // Kinds of stance with a count of zero are left out of the brackets.
    const Case cases[] = {
        {{S::unaddressed, S::unaddressed}, QStringLiteral("\U0001F534 0% consensus (no responses)")},
        {{S::agree, S::agree, S::disagree}, QStringLiteral("\U0001F7E1 67% consensus (2 agree, 1 disagree)")},
        {{S::agree, S::agree, S::agree, S::neutral}, QStringLiteral("\U0001F7E2 75% consensus (3 agree, 1 neutral)")},
        {{S::agree, S::disagree}, QStringLiteral("\U0001F7E1 50% consensus (1 agree, 1 disagree)")},
        {{S::agree, S::disagree, S::disagree, S::disagree, S::disagree, S::disagree, S::disagree, S::disagree},
         QStringLiteral("\U0001F534 12% consensus (1 agree, 7 disagree)")},
        {{S::agree, S::agree, S::disagree, S::neutral, S::unaddressed, S::unaddressed, S::unaddressed},
         QStringLiteral("\U0001F7E1 50% consensus (2 agree, 1 disagree, 1 neutral)")},
    };
    // Stays in place until the test ends, so the summaries are made while it is active.
    DecimalCommaLocale comma;
    EXPECT_TRUE(comma.ok());
    for (const Case &c : cases) {
        // The services can be empty because making a summary calls no model.
        ConsensusTracker t(QStringLiteral("openai"), QStringLiteral("m"), {}, {});
        ConsensusItem item{QStringLiteral("ID"), QStringLiteral("claim"), QStringLiteral("Alex"), {}};
        for (size_t i = 0; i < c.stances.size(); ++i) item.stances.insert(QStringLiteral("a%1").arg(i), c.stances[i]);
        t.setItems({item});
        EXPECT_EQ(t.summaryMarkdown(), QStringLiteral("## Consensus Analysis\n\n- \"claim\" \u2014 ") + c.line);
    }
    ConsensusTracker empty(QStringLiteral("openai"), QStringLiteral("m"), {}, {});
    EXPECT_EQ(empty.summaryMarkdown(), "## Consensus Analysis\n\nNo claims were tracked during this discussion.");
}

TEST(ConsensusItem, StoredFormRoundTripsAndOneBadItemIsDroppedAlone) {
    ConsensusTracker t(QStringLiteral("openai"), QStringLiteral("m"), {}, {});
    // B-ID comes before A-ID on purpose: the comparison after decoding also shows that the list
    // keeps its order. The first claim has accented text and an emoji to be carried through.
    const QList<ConsensusItem> items{
        {QStringLiteral("B-ID"), QStringLiteral("Zweite \u00DCberlegung \U0001F680"), QStringLiteral("Sam"),
         {{QStringLiteral("Sam"), AgentStance::agree}, {QStringLiteral("Alex"), AgentStance::neutral}}},
        {QStringLiteral("A-ID"), QStringLiteral("first"), QStringLiteral("Alex"), {}}};
    t.setItems(items);
    const auto json = t.itemsJSON();
    ASSERT_TRUE(json);
    EXPECT_TRUE(json->contains(u'\n'));
    // Searches for the first place of each key, which lies in the first item; the keys must come
    // in alphabetical order.
    const qsizetype claim = json->indexOf(QLatin1String("\"claim\"")), id = json->indexOf(QLatin1String("\"id\"")),
                    raised = json->indexOf(QLatin1String("\"raisedBy\"")), stances = json->indexOf(QLatin1String("\"stances\""));
    EXPECT_TRUE(claim < id && id < raised && raised < stances) << json->toStdString();
    // Stances are sorted by name although Sam was given first. Sam is searched for with his value
    // because his name alone would already match in raisedBy.
    EXPECT_LT(json->indexOf(QLatin1String("\"Alex\"")), json->indexOf(QLatin1String("\"Sam\": \"agree\"")));
    EXPECT_EQ(ConsensusTracker::decodeItems(*json), items);

    EXPECT_TRUE(ConsensusTracker::decodeItems(QStringLiteral("[]")).isEmpty());
    // Text that is no JSON, or JSON that is no array, gives an empty list and no error.
    for (const char *bad : {"", "not json", "{}", R"({"id":"x"})", "null"})
        EXPECT_TRUE(ConsensusTracker::decodeItems(QString::fromLatin1(bad)).isEmpty()) << bad;
    // Items 2, 3 and 4 each have one fault: a missing raisedBy, an unknown stance and a number as
    // id. An unknown extra key, as in item 5, is no fault.
    const QString mixed = QStringLiteral(
        R"([{"id":"1","claim":"kept","raisedBy":"Alex","stances":{"Alex":"agree"}},)"
        R"({"id":"2","claim":"no raisedBy","stances":{}},)"
        R"({"id":"3","claim":"bad stance","raisedBy":"Sam","stances":{"Sam":"maybe"}},)"
        R"({"id":4,"claim":"number id","raisedBy":"Sam","stances":{}},)"
        R"({"id":"5","claim":"also kept","raisedBy":"Kai","stances":{},"extra":true}])");
    const auto decoded = ConsensusTracker::decodeItems(mixed);
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_EQ(decoded[0].claim, "kept");
    EXPECT_EQ(decoded[1].claim, "also kept");
}

TEST(ConsensusTrackerLlama, ARealModelsFreeTextChangesNothing) {
    LlamaServerPeer llama;
    ASSERT_TRUE(llama.start()) << llama.errorString().toStdString();
    DiscussionPeers peers;
    ConsensusTracker t(QStringLiteral("openai"), llama.modelName(), {},
                       peers.services(llama.baseUrl().toString() + QStringLiteral("/v1")));
    const QList<ConsensusItem> before{{QStringLiteral("ID-1"), QStringLiteral("stored"), QStringLiteral("Alex"), {}}};
    t.setItems(before);
    // Allows up to 120 seconds, since a real server has to produce this reply.
    await(t.processAgentTurn(QStringLiteral("Alex"), QStringLiteral("I think we should ship."), team), 120s);
    // The tiny random model writes no marker lines.
    EXPECT_EQ(t.items(), before);
}
