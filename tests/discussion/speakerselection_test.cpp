/*
 * Checks how the next speaker of a discussion is chosen, from stored messages to the chosen roster
 * index. The fixture writes agents and messages into the store, takes a snapshot of them, and
 * sends it as a chat request to a peer server whose reply each test sets. Tests about matching the
 * reply skip the store and build their snapshots by hand. The last two tests put the question to a
 * llama server and check the consensus average.
 */
#include "discussion/consensustracker.h"
#include "discussion/speakerselection.h"

#include "discussionpeers.h"
#include "memory/memorystorefixture.h"
#include "peers/llama/llamaserverpeer.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::discussion;
using namespace pellix::test;
using namespace std::chrono_literals;

namespace {

class SelectionTest : public memory::memorytest::MemoryStoreFixture {
protected:
    void SetUp() override {
        MemoryStoreFixture::SetUp();
        thread->setId(QStringLiteral("T"));
        context->insert(thread);
    }
    // The default prompt is 150 characters long, more than the 100 a roster summary keeps, so an
    // agent made without a prompt of its own also exercises the cut.
    std::shared_ptr<store::AgentProfile> agent(const QString &id, const QString &name, const QString &prompt = QString(150, u'p')) {
        auto a = store::AgentProfile::make(id, name, prompt, QStringLiteral("openai"), QStringLiteral("m"), std::nullopt,
                                           std::nullopt, QStringLiteral("person"), QStringLiteral("#000000"), std::nullopt);
        context->insert(a);
        // The list keeps an agent even after a test removes it from the context, so a snapshot is
        // handed removed agents too and has to leave them out of the roster itself.
        agents.append(a);
        return a;
    }
    void say(const QString &role, const QString &content, std::optional<QString> agentName,
             std::optional<QString> providerType = std::nullopt) {
        // The role given here is a placeholder that setRoleRaw replaces below. The counter puts
        // messages one second apart (1 s, 2 s, 3 s), so the order of the say calls is also the
        // order in time.
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, content,
                                          store::fromMicroseconds((++n) * 1'000'000), providerType, std::nullopt, std::nullopt,
                                          agentName);
        m->setRoleRaw(role);
        m->setThread(thread);
        context->insert(m);
    }
    SelectionSnapshot snapshot() { return selectionSnapshot(*thread, agents, *context); }
    SpeakerChoice ask(const SelectionSnapshot &s) {
        return await(askForNextSpeaker(peers.services(), QStringLiteral("openai"), std::nullopt, nullptr,
                                       QStringLiteral("orchestrator-model"), s));
    }

    std::shared_ptr<store::ChatThread> thread = store::ChatThread::make();
    QList<std::shared_ptr<store::AgentProfile>> agents;
    DiscussionPeers peers;
    int n = 0;
};

// Builds a snapshot without the store: the id is the name in upper case and the summary stays
// empty. A negative count leaves the name out of the participation table, which lets a case tell a
// missing count from a zero.
SelectionSnapshot rosterOf(std::initializer_list<std::pair<const char *, qint64>> entries) {
    SelectionSnapshot s;
    for (const auto &[name, count] : entries) {
        s.roster.append({QString::fromUtf8(name).toUpper(), QString::fromUtf8(name), QString()});
        if (count >= 0) s.participation.insert(QString::fromUtf8(name), count);
    }
    return s;
}

}  // namespace

TEST_F(SelectionTest, SnapshotCountsRepliesListsLiveAgentsAndTheLastEightMessages) {
    agent(QStringLiteral("A"), QStringLiteral("Ada"));
    auto gone = agent(QStringLiteral("B"), QStringLiteral("Bo"));
    agent(QStringLiteral("C"), QStringLiteral("Cy"), QStringLiteral("short"));
    // Ten messages follow, so the last eight start at "rules", and Bo's two replies count as turns
    // without being among the recent messages.
    say(QStringLiteral("assistant"), QStringLiteral("one"), QStringLiteral("Bo"));
    say(QStringLiteral("assistant"), QStringLiteral("two"), QStringLiteral("Bo"));
    say(QStringLiteral("system"), QStringLiteral("rules"), std::nullopt);
    say(QStringLiteral("user"), QStringLiteral(" hi \n"), std::nullopt);
    say(QStringLiteral("assistant"), QStringLiteral("notice"), std::nullopt, QStringLiteral("orchestrator"));
    say(QStringLiteral("assistant"), QStringLiteral("summary"), QStringLiteral("Orchestrator"), QStringLiteral("orchestrator"));
    for (int i = 0; i < 4; ++i) say(QStringLiteral("assistant"), QStringLiteral("ada %1").arg(i), QStringLiteral("Ada"));
    ASSERT_TRUE(context->save());
    // Bo is saved first and removed afterwards, so his replies outlive him in the thread.
    context->remove(gone);
    ASSERT_TRUE(context->save());

    const auto s = snapshot();
    ASSERT_EQ(s.roster.size(), 2);
    EXPECT_EQ(s.roster[0].name, "Ada");
    EXPECT_EQ(s.roster[0].summary, QString(100, u'p'));
    EXPECT_EQ(s.roster[1].summary, "short");
    // Cy is listed with 0 because she is on the roster, and Bo keeps his 2 although he is not. The
    // notice has no agent name and adds nothing; the summary, which has one, counts for
    // Orchestrator.
    EXPECT_EQ(s.participation, (QHash<QString, qint64>{{"Ada", 4}, {"Cy", 0}, {"Bo", 2}, {"Orchestrator", 1}}));
    ASSERT_EQ(s.recentMessages.size(), 8);
    EXPECT_EQ(s.recentMessages[0].text, "rules");
    // A system message enters the snapshot under the assistant role; the speaker name is what
    // still tells it apart.
    EXPECT_EQ(s.recentMessages[0].role, "assistant");
    EXPECT_EQ(s.recentMessages[0].speaker, "System");
    EXPECT_EQ(s.recentMessages[1].text, "hi");
    EXPECT_EQ(s.recentMessages[1].speaker, "User");
    // Both messages have the orchestrator provider type. The missing agent name is what makes this
    // one a note.
    EXPECT_TRUE(s.recentMessages[2].isOrchestratorNote);
    EXPECT_FALSE(s.recentMessages[3].isOrchestratorNote);

    // The request: the roster, the counts and at most six messages, notices left out.
    peers.serve(QStringLiteral("Cy"));
    const auto choice = ask(s);
    // The index refers to the snapshot's roster, Ada then Cy, not to the agent list, where Cy is
    // third.
    EXPECT_EQ(choice.rosterIndex, 1);
    const auto body = peers.bodies().at(0);
    EXPECT_EQ(body["model"], "orchestrator-model");
    const QString system = QString::fromStdString(body["messages"][0]["content"]);
    EXPECT_TRUE(system.startsWith(QStringLiteral("You are a discussion orchestrator. Choose the NEXT SPEAKER from this list:\n- Ada: ")));
    EXPECT_TRUE(system.contains(QStringLiteral("Ada: 4 turns")) && system.contains(QStringLiteral("Bo: 2 turns")));
    EXPECT_TRUE(system.endsWith(QStringLiteral("Respond with ONLY one name from this list: Ada, Cy\nNothing else \u2014 just the name.")));
    // One system prompt, six messages and the closing question make 8. The notice has to go before
    // the cut to six: the eight recent messages become seven, and the last six start at "hi".
    // Cutting first would leave only five, and 7 entries in all.
    ASSERT_EQ(body["messages"].size(), 8u);
    EXPECT_EQ(body["messages"][1]["content"], "[User]: hi");
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body["messages"][2]["content"], "[Orchestrator]: summary");
    EXPECT_EQ(body["messages"][6]["content"], "[Ada]: ada 3");
    // Closed by a user turn asking for the choice; a closing user line carries it instead.
    EXPECT_EQ(body["messages"][7]["role"], "user");
    EXPECT_EQ(body["messages"][7]["content"], "Who speaks next? Respond with ONLY one name from this list: Ada, Cy");
    SelectionSnapshot userLast = rosterOf({{"Ada", 0}});
    userLast.recentMessages.append({QStringLiteral("assistant"), QStringLiteral("Ada"), QStringLiteral("one"), false});
    userLast.recentMessages.append({QStringLiteral("user"), QStringLiteral("User"), QStringLiteral("two"), false});
    const auto closing = selectionMessages(userLast);
    // Two messages in, two out: the question is joined to the user's line instead of following as
    // a third entry.
    ASSERT_EQ(closing.size(), 2u);
    EXPECT_EQ(closing[1].content, "[User]: two\n\nWho speaks next? Respond with ONLY one name from this list: Ada");
}

TEST_F(SelectionTest, AnswersAreMatchedExactlyThenByContainmentThenByFewestTurns) {
    struct Case {
        const char *name;
        QString reply;
        SelectionSnapshot snapshot;
        std::optional<qsizetype> expected;
    };
    // The name stands after 1,048,576 other characters, far beyond the part that is read. Ada has
    // fewer turns than Bo, so index 0 shows the fallback at work, where a full read would give 1.
    const QString megabyte = QString(1 << 20, u'z') + QStringLiteral(" Bo");
    // Counts are picked so that a wrong step often shows as a wrong index. The empty name, for
    // instance, is contained in any reply and also has the fewest turns, yet the answer must be Bo
    // at 1. With "Maxine!" no name is equal to the reply, so the first one contained in it, Max,
    // wins.
    const Case cases[] = {
        {"bold", QStringLiteral("**Ada**"), rosterOf({{"Ada", 0}, {"Bo", 0}}), 0},
        {"quoted with a line break", QStringLiteral("\"bo\"\n"), rosterOf({{"Ada", 0}, {"Bo", 0}}), 1},
        {"two names: roster order", QStringLiteral("I suggest Bo, then Ada."), rosterOf({{"Ada", 0}, {"Bo", 0}}), 0},
        {"nobody: least spoken", QStringLiteral("Chris"), rosterOf({{"Ada", 2}, {"Bo", 1}}), 1},
        {"equal counts keep roster order", QString(), rosterOf({{"Ada", 1}, {"Bo", 1}}), 0},
        {"missing counts are 0", QStringLiteral("?"), rosterOf({{"Ada", 1}, {"Bo", -1}}), 1},
        {"exact beats containment", QStringLiteral("Maxine"), rosterOf({{"Max", 0}, {"Maxine", 0}}), 1},
        {"no exact: first contained", QStringLiteral("Maxine!"), rosterOf({{"Max", 0}, {"Maxine", 0}}), 0},
        {"an empty name matches no answer", QStringLiteral("I pick Bo."), rosterOf({{"", 0}, {"Bo", 3}}), 1},
        {"a megabyte is read to its first 200 characters", megabyte, rosterOf({{"Ada", 1}, {"Bo", 2}}), 0},
        {"empty roster", QStringLiteral("Ada"), rosterOf({}), std::nullopt},
    };
    for (const Case &c : cases) {
        peers.serve(c.reply);
        EXPECT_EQ(ask(c.snapshot).rosterIndex, c.expected) << c.name;
    }
    // One request per case: an empty reply is not asked again, and the empty roster still makes
    // its call.
    EXPECT_EQ(peers.server.requests().size(), std::size(cases));
}

TEST_F(SelectionTest, ARefusedCallSendsNothingAndFallsBackToTheLeastSpoken) {
    peers.consent->revokeConsent();
    const auto refused = ask(rosterOf({{"Ada", 1}, {"Bo", 0}}));
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(refused.rosterIndex, 1);
    // Consent is given back before the spend goes up, so the second refusal comes from the spend
    // alone.
    peers.consent->grantConsent();
    peers.spend->spent = 9;
    EXPECT_TRUE(ask(rosterOf({{"Ada", 1}, {"Bo", 0}})).error);
    EXPECT_TRUE(peers.server.requests().empty());
}

// llama.cpp's chat templates refuse a list that ends in two assistant turns, which is how a
// discussion's history mostly ends: the choice must still be asked, not fall back to rotation.
TEST_F(SelectionTest, ALlamaServerAnswersTheChoiceAfterSeveralAgentReplies) {
    LlamaServerPeer llama;
    ASSERT_TRUE(llama.start()) << llama.errorString().toStdString();
    agent(QStringLiteral("A"), QStringLiteral("Ada"));
    agent(QStringLiteral("B"), QStringLiteral("Bo"));
    say(QStringLiteral("user"), QStringLiteral("Shall we ship?"), std::nullopt);
    say(QStringLiteral("assistant"), QStringLiteral("Yes."), QStringLiteral("Ada"));
    say(QStringLiteral("assistant"), QStringLiteral("Not yet."), QStringLiteral("Bo"));
    ASSERT_TRUE(context->save());
    const auto choice = await(askForNextSpeaker(peers.services(llama.baseUrl().toString() + QStringLiteral("/v1")),
                                                QStringLiteral("openai"), std::nullopt, nullptr, llama.modelName(),
                                                snapshot()),
                              120s);
    // A failed call still yields an index through the fallback, so the index would not reveal it;
    // the error does. Which agent the model names is left open.
    EXPECT_EQ(choice.error, std::nullopt);
    EXPECT_FALSE(choice.refused);
}

TEST(AverageConsensus, MeanOfTheItemsOrZero) {
    EXPECT_EQ(averageConsensus(nullptr), 0);
    ConsensusTracker t(QStringLiteral("openai"), QStringLiteral("m"), {}, {});
    EXPECT_EQ(averageConsensus(&t), 0);
    // The first item has one agreement in two stances, 50, and the second one in one, 100, so the
    // mean is 75. Pooling the three stances would give about 67 instead.
    t.setItems({{QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("A"), {{QStringLiteral("A"), AgentStance::agree}, {QStringLiteral("B"), AgentStance::disagree}}},
                {QStringLiteral("2"), QStringLiteral("b"), QStringLiteral("A"), {{QStringLiteral("A"), AgentStance::agree}}}});
    EXPECT_EQ(averageConsensus(&t), 75);
}
