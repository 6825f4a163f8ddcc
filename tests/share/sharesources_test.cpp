// What the share builders take from a real store: threads read back from the file, agents and
// personas as stored.
#include "share/sharesources.h"

#include "../store/storefixture.h"
#include "discussion/discussionreport.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/persona.h"

using namespace pellix;
using namespace pellix::share;
using store::MessageRole;

namespace {

// Times are whole seconds after one fixed base, so the order of messages and any tie between them
// follow from the argument alone, whatever the clock says.
store::Date at(int second) { return store::Date(std::chrono::seconds(1'700'000'000 + second)); }

// Builds one thread message by message in the fixture's context. The thread always gets the id T-1
// and stored() expects exactly one row, so a test calls thread() once and keeps its variations in
// the title and the messages.
class Sources : public store::test::StoreFixture {
protected:
    std::shared_ptr<store::ChatThread> thread(const QString &title) {
        auto t = store::ChatThread::make();
        t->setId(QStringLiteral("T-1"));
        t->setTitle(title);
        context->insert(t);
        return t;
    }
    // The message reaches the store through the thread it is appended to; it is not inserted on
    // its own. The store's factory takes its optional values by position, so the runs of nullopt
    // keep the agent name and the attachments in their places.
    std::shared_ptr<store::ChatMessage> add(const std::shared_ptr<store::ChatThread> &t, const QString &id, MessageRole role,
                                            const QString &content, int second, std::optional<QString> provider = std::nullopt,
                                            std::optional<QString> agent = std::nullopt,
                                            QList<store::ChatAttachment> attachments = {}) {
        auto m = store::ChatMessage::make(id, role, content, at(second), provider, std::nullopt, std::nullopt, agent,
                                          std::nullopt, std::nullopt, std::nullopt, attachments);
        t->appendMessage(m);
        return m;
    }
    // Saved, then read back from the file by a fresh context.
    std::shared_ptr<store::ChatThread> stored() {
        // The save has to come before the reopening, since the fresh context sees only what
        // reached the file.
        EXPECT_TRUE(context->save().has_value());
        reopen();
        auto rows = context->fetch(store::FetchDescriptor<store::ChatThread>());
        EXPECT_TRUE(rows && rows->size() == 1);
        // EXPECT records a failure and runs on, so the rows are tested again here before the first
        // one is taken.
        return rows && !rows->empty() ? rows->front() : nullptr;
    }
};

// Twelve messages go in and nine come out. Each one added below differs from a plain message in
// one or two ways, and its id links it to its line in the expected list.
TEST_F(Sources, ATranscriptCarriesOnlyConversationTextInTimeOrderWithTheRolesTable) {
    auto t = thread(QStringLiteral("  \tPlanning\n"));
    // Added first but dated last: it must end up at the bottom, which shows that the order comes
    // from the times and not from the order of insertion.
    add(t, u"m-late"_qs, MessageRole::user, u"last"_qs, 50);
    // A user message loses its agent name, while the blanks at the start of its text stay.
    add(t, u"m-a"_qs, MessageRole::user, u"  hello, keeps its blanks"_qs, 10, std::nullopt, u"Ignored"_qs);
    // Shares second 10 with m-a and must follow it. The name of 81 letters is one over the limit
    // and comes back as 80.
    add(t, u"m-b"_qs, MessageRole::assistant, u"same time, after a"_qs, 10, u"openai"_qs, QString(81, u'x'));
    // Tool results are left out whatever they contain.
    add(t, u"m-tool"_qs, MessageRole::tool, u"tool result"_qs, 11);
    auto compacted = add(t, u"m-comp"_qs, MessageRole::assistant, u"summary"_qs, 12);
    // Any compaction JSON, even an empty object, marks the message as a summary to be left out;
    // its role and text are otherwise ordinary.
    compacted->setCompactionJSON(u"{}"_qs);
    // Text of nothing but white space drops the message. Blanks matter only for this decision:
    // text that is kept is not trimmed, as m-a shows.
    add(t, u"m-blank"_qs, MessageRole::user, u"\n\n\r\t "_qs, 13);
    // The provider "orchestrator" turns an assistant message into a system one named
    // "Orchestrator", and the agent name Ada is not used. The match is exact: with a capital O the
    // next message stays an assistant's and has no name.
    add(t, u"m-orch"_qs, MessageRole::assistant, u"next speaker"_qs, 14, u"orchestrator"_qs, u"Ada"_qs);
    add(t, u"m-Orch"_qs, MessageRole::assistant, u"capital O"_qs, 15, u"Orchestrator"_qs);
    // A system message with a blank agent name falls back to "Orchestrator"; the one after it has
    // a real name and keeps it.
    add(t, u"m-sys"_qs, MessageRole::system, u"moderator"_qs, 16, std::nullopt, u"   "_qs);
    add(t, u"m-sys2"_qs, MessageRole::system, u"named"_qs, 17, std::nullopt, u"Chair"_qs);
    auto odd = add(t, u"m-odd"_qs, MessageRole::user, u"odd role"_qs, 18, std::nullopt, u"Someone"_qs);
    // A raw role outside the known ones is written as "user", and the name is then dropped as for
    // any user message.
    odd->setRoleRaw(u"narrator"_qs);
    // Only the number of attachments is carried, as the last value of the expected entry. File
    // names, types and contents have no place in it.
    add(t, u"m-files"_qs, MessageRole::user, u"two files"_qs, 19, std::nullopt, std::nullopt,
        {store::ChatAttachment(u"a1"_qs, u"secret-name.txt"_qs, u"text/plain"_qs, u"c2VjcmV0"_qs),
         store::ChatAttachment(u"a2"_qs, u"other.png"_qs, u"image/png"_qs, u"iVBO"_qs)});

    const ShareReviewSource source = ShareSources::transcript(*stored());
    EXPECT_EQ(source.kind, ShareKind::transcript);
    // The title loses the blanks, tab and line break around it, unlike the message texts.
    EXPECT_EQ(source.defaultTitle, u"Planning"_qs);
    EXPECT_TRUE(source.defaultNotes.isEmpty());
    EXPECT_FALSE(source.decision || source.pack);
    using M = ShareSourceMessage;
    const QList<M> expected{
        M{u"m-a"_qs, u"user"_qs, std::nullopt, u"  hello, keeps its blanks"_qs, 0},
        M{u"m-b"_qs, u"assistant"_qs, QString(80, u'x'), u"same time, after a"_qs, 0},
        M{u"m-orch"_qs, u"system"_qs, u"Orchestrator"_qs, u"next speaker"_qs, 0},
        M{u"m-Orch"_qs, u"assistant"_qs, std::nullopt, u"capital O"_qs, 0},
        M{u"m-sys"_qs, u"system"_qs, u"Orchestrator"_qs, u"moderator"_qs, 0},
        M{u"m-sys2"_qs, u"system"_qs, u"Chair"_qs, u"named"_qs, 0},
        M{u"m-odd"_qs, u"user"_qs, std::nullopt, u"odd role"_qs, 0},
        M{u"m-files"_qs, u"user"_qs, std::nullopt, u"two files"_qs, 2},
        M{u"m-late"_qs, u"user"_qs, std::nullopt, u"last"_qs, 0},
    };
    EXPECT_EQ(source.messages, expected);
}

// The limits count UTF-8 bytes, and a cut never splits what a reader sees as one character.
TEST_F(Sources, TitlesAndNamesAreCutToWholeCharactersWithinTheirBytes) {
    EXPECT_EQ(ShareSources::byteClipped(QString(250, u'a'), 200), QString(200, u'a'));
    const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB");  // one cluster of 11 bytes
    // 195 letters and the 11 bytes of the emoji make 206, so the whole cluster goes. Its first
    // code point alone would have fitted, at 199 bytes, but would show a different picture. In the
    // next case 189 + 11 is exactly 200: the cluster stays and only the b is cut.
    EXPECT_EQ(ShareSources::byteClipped(QString(195, u'a') + emoji, 200), QString(195, u'a'));
    EXPECT_EQ(ShareSources::byteClipped(QString(189, u'a') + emoji + u'b', 200), QString(189, u'a') + emoji);
    EXPECT_EQ(ShareSources::byteClipped(u"short"_qs, 200), u"short"_qs);

    auto t = thread(QString(3, u' '));
    // Each é takes two bytes, so twenty of them use 40 of the 80 bytes and leave room for 40 of
    // the 50 z's. Counted in characters, all 70 would have passed.
    add(t, u"m"_qs, MessageRole::assistant, u"text"_qs, 1, std::nullopt, QString(20, u'\u00E9') + QString(50, u'z'));
    const ShareReviewSource source = ShareSources::transcript(*stored());
    EXPECT_TRUE(source.defaultTitle.isEmpty());
    ASSERT_EQ(source.messages.size(), 1);
    EXPECT_EQ(source.messages[0].name, QString(20, u'\u00E9') + QString(40, u'z'));
}

// Numbers its entries from 0, so the last of 50 kept decisions is "Decision 49". The counts are
// chosen by the caller to fall below or above the caps.
discussion::DiscussionReport report(int decisions, int points, int items, int agents) {
    discussion::DiscussionReport r;
    r.executiveSummary = u"We agreed."_qs;
    for (int i = 0; i < decisions; ++i) r.decisions << QStringLiteral("Decision %1").arg(i);
    for (int i = 0; i < points; ++i) r.keyPoints.append({QStringLiteral("Point %1").arg(i), u"Ada"_qs});
    for (int i = 0; i < items; ++i) r.actionItems.append({QStringLiteral("Item %1").arg(i), u"Unassigned"_qs});
    for (int i = 0; i < agents; ++i) r.agentContributions.append({QStringLiteral("Agent %1").arg(i), u"said things"_qs, 3});
    r.generatedAt = at(0);
    return r;
}

TEST_F(Sources, ADecisionRecordIsCappedAndWrittenAsMarkdown) {
    // Only a thread whose report decodes has one.
    auto t = thread(u"Launch"_qs);
    EXPECT_FALSE(ShareSources::decision(*t));
    // Valid JSON with the wrong type in a field: the report does not decode, which counts the same
    // as having none.
    t->setReportDataJSON(u"{\"executiveSummary\":1}"_qs);
    EXPECT_FALSE(ShareSources::decision(*t));
    // 60 decisions and 30 agents lie above the caps of 50 and 24; the first ones are kept.
    t->setReportDataJSON(report(60, 2, 1, 30).toJSON());
    const auto fromThread = ShareSources::decision(*stored());
    ASSERT_TRUE(fromThread);
    EXPECT_EQ(fromThread->kind, ShareKind::decision);
    EXPECT_EQ(fromThread->defaultTitle, u"Decision: Launch"_qs);
    ASSERT_TRUE(fromThread->decision);
    EXPECT_EQ(fromThread->decision->decisions.size(), 50);
    EXPECT_EQ(fromThread->decision->decisions.back(), u"Decision 49"_qs);
    EXPECT_EQ(fromThread->decision->participants.size(), 24);
    EXPECT_TRUE(fromThread->messages.isEmpty());
    EXPECT_TRUE(fromThread->defaultNotes.startsWith(u"## Decision record\n\n**Summary.** We agreed.\n\n### Decisions\n- Decision 0\n"_qs));
    EXPECT_TRUE(fromThread->defaultNotes.endsWith(
        u"### Key points\n- Point 0 (Ada)\n- Point 1 (Ada)\n\n### Action items\n- Item 0 (Unassigned)"_qs));
    EXPECT_FALSE(fromThread->defaultNotes.contains(u"Agent 0"_qs)) << "participants are not in the notes";

    // The overload that takes a report and a title directly. With an empty title no blank is left
    // after the colon, and a section without entries loses its heading too.
    const auto bare = ShareSources::decision(report(0, 0, 0, 0), QString());
    EXPECT_EQ(bare.defaultTitle, u"Decision:"_qs);
    EXPECT_EQ(bare.defaultNotes, u"## Decision record\n\n**Summary.** We agreed."_qs);

    // Nine full bullets come to about 18,000 bytes, and ten with the closing line would pass
    // 20,000. The lower bound of 19,990 therefore needs a cut inside a bullet, with the closing
    // line counted in the limit.
    auto big = report(50, 0, 0, 0);
    for (QString &d : big.decisions) d = QString(1990, u'd');
    const QString notes = ShareSources::decision(big, u"x"_qs).defaultNotes;
    EXPECT_TRUE(notes.endsWith(u"\n(continues in the app)"_qs));
    EXPECT_LE(notes.toUtf8().size(), 20'000);
    EXPECT_GE(notes.toUtf8().size(), 19'990);
}

TEST_F(Sources, APackTakesOnlyWhatAReaderWouldAcceptAndNoBuiltInPersona) {
    QList<std::shared_ptr<store::AgentProfile>> agents;
    // Ids follow the size of the list, so the call order is the order in the pack. Each call
    // varies only the name, model and look; prompt, server list and character are the same for
    // all.
    auto agent = [&](QString name, QString provider, QString model, QString avatar, QString colour) {
        auto a = store::AgentProfile::make(QStringLiteral("A-%1").arg(agents.size()), name, u"  prompt kept as is "_qs,
                                           provider, model, true, QStringList{u"server"_qs}, avatar, colour, u"char"_qs);
        context->insert(a);
        agents.append(a);
    };
    // An empty name becomes "Agent", a model with a blank in it gives no suggestion, and the
    // colour is written in capitals.
    agent(u""_qs, u"openai"_qs, u"gpt 4"_qs, u"star.fill"_qs, u"#a1b2c3"_qs);
    // The model of a local provider is not suggested. A symbol with characters outside the
    // accepted ones and a colour without its # are dropped, but the agent itself stays.
    agent(u"Local"_qs, u"ollama"_qs, u"llama3"_qs, u"bad symbol!"_qs, u"a1b2c3"_qs);
    // Slash, hyphen and colon are accepted in a model name; a colour of eight digits is not.
    agent(u"Router"_qs, u"openrouter"_qs, u"meta/llama-3:free"_qs, QString(), u"#A1B2C3D4"_qs);
    // Three agents above and ten here make 13, one more than a pack holds. The twelfth is "Agent
    // 8", and "Agent 9" falls off.
    for (int i = 0; i < 10; ++i) agent(QStringLiteral("Agent %1").arg(i), u"anthropic"_qs, u"claude"_qs, QString(), QString());
    ASSERT_EQ(agents.size(), 13);

    QList<std::shared_ptr<store::Persona>> personas;
    for (int i = 0; i < 27; ++i) {
        // Built-in personas are left out before the cap of 20 is applied. The custom ones run 1 to
        // 4, 6 to 9 and so on, so the twentieth is number 24 and number 26 is cut.
        const bool builtIn = i % 5 == 0;  // 6 built in, 21 custom
        auto p = store::Persona::make(QStringLiteral("P-%1").arg(i), i == 1 ? u"   "_qs : QStringLiteral("Persona %1").arg(i),
                                      u"be kind"_qs, u"person.fill"_qs, u"#ffeedd"_qs, builtIn, at(i));
        context->insert(p);
        personas.append(p);
    }
    ASSERT_TRUE(context->save().has_value());

    // The pack's name is taken as given, leading blanks included, where a transcript's title is
    // trimmed.
    const ShareReviewSource source = ShareSources::agentPack(agents, personas, u"  My pack"_qs);
    EXPECT_EQ(source.kind, ShareKind::agentPack);
    EXPECT_EQ(source.defaultTitle, u"  My pack"_qs);
    ASSERT_TRUE(source.pack);
    const SharePackSource &pack = *source.pack;
    EXPECT_EQ(pack.name, u"  My pack"_qs);
    EXPECT_TRUE(pack.description.isEmpty() && pack.author.isEmpty() && !pack.team);
    ASSERT_EQ(pack.agents.size(), 12);
    EXPECT_EQ(pack.agents[0], (SharePackAgent{u"Agent"_qs, u"  prompt kept as is "_qs, u"star.fill"_qs, u"#A1B2C3"_qs,
                                              std::nullopt, {}}));
    EXPECT_EQ(pack.agents[1], (SharePackAgent{u"Local"_qs, u"  prompt kept as is "_qs, std::nullopt, std::nullopt,
                                              std::nullopt, {}}));
    EXPECT_EQ(pack.agents[2].modelSuggestion, (ShareModelSuggestion{u"openrouter"_qs, u"meta/llama-3:free"_qs}));
    EXPECT_FALSE(pack.agents[2].themeColorHex);
    EXPECT_EQ(pack.agents[3].modelSuggestion, (ShareModelSuggestion{u"anthropic"_qs, u"claude"_qs}));
    EXPECT_EQ(pack.agents.back().name, u"Agent 8"_qs);

    ASSERT_EQ(pack.personas.size(), 20);
    EXPECT_EQ(pack.personas[0], (SharePackPersona{u"Persona"_qs, u"be kind"_qs, u"person.fill"_qs, u"#FFEEDD"_qs}));
    EXPECT_EQ(pack.personas[1].name, u"Persona 2"_qs);
    for (const SharePackPersona &p : pack.personas) EXPECT_NE(p.name, u"Persona 5"_qs) << "built in";
    EXPECT_EQ(pack.personas.back().name, u"Persona 24"_qs);
}

}  // namespace
