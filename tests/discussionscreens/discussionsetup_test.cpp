/*
 * Exercises the view model behind the discussion setup sheet, from choosing agents, goals,
 * providers and documents to Start or Cancel. The fixture's sheet() hands it services that a test
 * steers: model lists come from a map, saves can be made to fail, and a started discussion lands
 * in a vector instead of opening a screen. Choices stay in the view model until start() writes the
 * thread and any new agents, so several tests compare stored rows and pending inserts around that
 * call.
 */
#include "Pellix_Mac/discussionscreens/discussionsetupviewmodel.h"
#include "app/shellfixture.h"
#include "discussion/discussionpeers.h"
#include "discussion/agentteampreset.h"
#include "discussion/groupchatorchestrator.h"
#include "store/customprovider.h"
#include "store/discussionconfig.h"
#include "store/mcpserverconfig.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::shelltest;
using namespace std::chrono_literals;
using discussionscreens::DiscussionSetupViewModel;

namespace {

// Every reply, streamed or not, is a short line; the discussion itself is the live screen's test.
test::Reply anyReply(const test::ReceivedRequest &r) {
    // A request without a "stream" field counts as unstreamed and gets the plain completion.
    const bool stream = nlohmann::json::parse(r.body.toStdString(), nullptr, false).value("stream", false);
    if (!stream) return test::DiscussionPeers::reply(QStringLiteral("Ada"));
    const nlohmann::json piece = {{"choices", {{{"index", 0}, {"delta", {{"content", "said"}}}, {"finish_reason", "stop"}}}}};
    // A server-sent event ends with a blank line, hence the double newline after the piece and
    // again after the [DONE] marker that closes the stream.
    return test::Reply::text(200, "data: " + QByteArray::fromStdString(piece.dump()) + "\n\ndata: [DONE]\n\n",
                             {{"Content-Type", "text/event-stream"}});
}

class SetupTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        peers.server.setHandler(anyReply);
    }

    // The callbacks capture the fixture and read its fields when called, so a test can change
    // fetched or failSaves after the sheet exists.
    std::unique_ptr<DiscussionSetupViewModel> sheet() {
        discussionscreens::DiscussionSetupServices s;
        s.context = context.get();
        s.fetchModels = [this](QString providerId, QString, std::optional<QString>) -> QCoro::Task<QStringList> {
            // A provider absent from the map gives an empty list, not an error.
            co_return fetched.value(providerId);
        };
        s.groupChatServices = [this] {
            discussion::GroupChatServices g;
            g.models = peers.services();
            // With both pauses at zero a started discussion goes ahead without timed waits.
            g.openingPause = 0ms;
            g.openPause = 0ms;
            return g;
        };
        s.saveStore = [this]() -> std::expected<void, store::StoreError> {
            // Returns without touching the context, so whatever the view model inserted is still
            // pending when it learns of the failure. That is the state its roll-back has to deal
            // with.
            if (failSaves) return std::unexpected(store::StoreError{store::StoreError::Code::saveFailed, QStringLiteral("disk full")});
            return context->save();
        };
        s.onStart = [this](shell::SelectedDiscussion d) { started.push_back(std::move(d)); };
        auto vm = std::make_unique<DiscussionSetupViewModel>(std::move(s));
        // Fatal mode aborts the run as soon as the agents model breaks the item model contract.
        // Each call replaces the tester, so with two sheets the later one is watched.
        tester = std::make_unique<QAbstractItemModelTester>(vm->agentsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return vm;
    }

    QList<std::shared_ptr<store::ChatThread>> groupThreads() {
        QList<std::shared_ptr<store::ChatThread>> out;
        const auto rows = context->fetch(store::FetchDescriptor<store::ChatThread>());
        for (const auto &t : *rows)
            if (t->mode() == store::ThreadMode::agentGroup) out << t;
        return out;
    }
    qsizetype agentCount() { return qsizetype(context->fetch(store::FetchDescriptor<store::AgentProfile>())->size()); }

    // Ends what a started discussion is doing before the fixture's store goes.
    void TearDown() override {
        for (auto &d : started) d.orchestrator->endDiscussion(*context);
        // Runs the event loop a little longer so that work queued by the ending can be delivered
        // while the context still exists.
        test::spinFor(50ms);
    }

    test::DiscussionPeers peers;
    QMap<QString, QStringList> fetched;
    bool failSaves = false;
    std::vector<shell::SelectedDiscussion> started;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

TEST_F(SetupTest, StartWritesTheThreadItsSettingsAndThePresetsNewAgentsOnce) {
    const auto &preset = discussion::AgentTeamPreset::allPresets().front();
    // A stored agent whose name differs from the first template's only in letter case.
    const auto namesake = addAgent(preset.agents().front().name.toUpper());
    auto web = store::MCPServerConfig::make(QStringLiteral("Web"), QStringLiteral("web_search"), std::nullopt, QStringList{}, std::nullopt);
    context->insert(web);
    // Stored as switched off; it still has to appear in the provider list and in the saved
    // settings.
    auto lab = store::CustomProvider::make(QStringLiteral("lab-1"), QStringLiteral("Lab"), QStringLiteral("http://127.0.0.1:9/v1"), false,
                                           store::fromMicroseconds(0));
    context->insert(lab);
    ASSERT_TRUE(context->save().has_value());
    const qsizetype agentsBefore = agentCount();

    auto vm = sheet();
    vm->appeared();
    EXPECT_TRUE(vm->enabledMCPServers().contains(web->id())) << "web search is on when the sheet comes on screen";
    EXPECT_EQ(vm->providers().size(), 7);
    EXPECT_EQ(vm->providers().last().toMap().value("label").toString(), QStringLiteral("\u26A1 Lab"));
    vm->applyTeamPreset(0);
    EXPECT_EQ(vm->topicTitle(), preset.name());
    EXPECT_EQ(vm->maxTurns(), preset.suggestedTurns());
    ASSERT_EQ(vm->selectedAgentIds().size(), 3);
    // The first template is matched to the stored agent without regard to letter case, so that
    // agent's id is selected and no copy is made.
    EXPECT_EQ(vm->selectedAgentIds().front(), namesake->id());
    vm->selectPlaybook(QStringLiteral("swotAnalysis"));
    vm->setGroundingDocumentText(QStringLiteral("Numbers"));
    vm->setUserInterventionInterval(0);
    ASSERT_TRUE(vm->canStart());
    EXPECT_EQ(agentCount(), agentsBefore) << "nothing is stored before Start";

    QSignalSpy dismissed(vm.get(), &DiscussionSetupViewModel::dismissed);
    ASSERT_TRUE(vm->start());
    EXPECT_FALSE(vm->start()) << "a second Start makes no second thread";
    // The refused second call emits nothing, which is why one signal is expected after two calls.
    EXPECT_EQ(dismissed.size(), 1);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(groupThreads().size(), 1);
    const auto thread = groupThreads().front();
    EXPECT_EQ(started.front().thread, thread);
    EXPECT_EQ(thread->title(), preset.name());
    EXPECT_EQ(thread->useMemory(), true);
    EXPECT_EQ(thread->useTools(), true);
    EXPECT_EQ(thread->enabledMCPServers(), QStringList{web->id()});
    EXPECT_EQ(thread->groundingDocumentText(), QStringLiteral("Numbers"));
    EXPECT_EQ(thread->groundingDocumentTitle(), QStringLiteral("Untitled Document"));
    // Three templates less the one matched to the namesake leaves 2 new agents.
    EXPECT_EQ(agentCount(), agentsBefore + 2) << "the two templates without a namesake, once";

    const auto json = nlohmann::json::parse(thread->discussionConfigJSON().value_or(QString()).toStdString());
    // Keys are looked up in the raw JSON, not through DiscussionConfig, so a renamed or omitted
    // key fails here even if its reader and writer agree with each other.
    for (const char *key : {"orchestratorProviderId", "orchestratorModel", "maxTurns", "userInterventionInterval",
                            "participatingAgentIds", "customProviderEntries", "enabledMCPServers", "playbookRaw",
                            "enableConsensusTracking", "enableVoting", "enableAutoSummary"})
        EXPECT_TRUE(json.contains(key)) << key;
    EXPECT_EQ(json["playbookRaw"], "swotAnalysis");
    EXPECT_EQ(json["userInterventionInterval"], 0);
    EXPECT_EQ(json["participatingAgentIds"][0], namesake->id().toStdString());
    EXPECT_EQ(json["customProviderEntries"][0]["id"], "lab-1");
    EXPECT_EQ(json["customProviderEntries"][0]["baseURL"], lab->sendableBaseURL().toStdString())
        << "a switched-off provider carries its turned-off address";
    EXPECT_EQ(started.front().orchestrator->playbook, discussion::DiscussionPlaybook::swotAnalysis);
    EXPECT_TRUE(started.front().orchestrator->isRunning());
}

TEST_F(SetupTest, CancelWritesNothing) {
    addAgent("Ann");
    const qsizetype agentsBefore = agentCount();
    auto vm = sheet();
    // A preset brings its own agents along, which gives Cancel something it could wrongly write.
    vm->applyTeamPreset(1);
    vm->setTopicTitle(QStringLiteral("Plans"));
    QSignalSpy dismissed(vm.get(), &DiscussionSetupViewModel::dismissed);
    vm->cancel();
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_TRUE(groupThreads().isEmpty());
    EXPECT_EQ(agentCount(), agentsBefore);
    // An insert left pending would be written by the next save of this context, whoever makes it.
    EXPECT_TRUE(context->insertedModels().empty());
    EXPECT_TRUE(started.empty());
}

TEST_F(SetupTest, AFailedSaveTakesTheThreadAndNewAgentsBackAndKeepsTheSheet) {
    auto vm = sheet();
    vm->applyTeamPreset(0);
    failSaves = true;
    QSignalSpy dismissed(vm.get(), &DiscussionSetupViewModel::dismissed);
    EXPECT_FALSE(vm->start());
    EXPECT_FALSE(vm->errorText().isEmpty());
    EXPECT_EQ(dismissed.size(), 0);
    EXPECT_TRUE(started.empty()) << "nothing starts, or spends, for a discussion that is not stored";
    EXPECT_TRUE(context->insertedModels().empty()) << "nothing is left for another save to write";
    // Gives a discussion started by mistake time to reach the server; without the wait the empty
    // list would show little.
    test::spinFor(100ms);
    EXPECT_TRUE(peers.server.requests().empty());

    failSaves = false;
    ASSERT_TRUE(vm->canStart()) << "the sheet can try again";
    ASSERT_TRUE(vm->start());
    EXPECT_EQ(groupThreads().size(), 1);
    // Exactly the preset's three: the failed attempt left no agents behind for the retry to
    // double.
    EXPECT_EQ(agentCount(), 3);
}

TEST_F(SetupTest, AnAgentDeletedWhileSelectedIsDroppedNotBroughtBack) {
    const auto a = addAgent("A"), b = addAgent("B"), c = addAgent("C");
    auto vm = sheet();
    vm->setTopicTitle(QStringLiteral("T"));
    vm->setInitialPrompt(QStringLiteral("G"));
    for (const auto &agent : {a, b, c}) vm->toggleAgent(agent->id());
    // The sheet has already selected B by id, so start() has to compare its selection with what
    // the store still holds.
    deleteElsewhere(store::AgentProfile::description(), b->id());
    ASSERT_TRUE(vm->start());
    const auto config = store::DiscussionConfig::fromJSON(*groupThreads().front()->discussionConfigJSON());
    ASSERT_TRUE(config);
    // The order of selection survives the drop: A, B, C becomes A, C.
    EXPECT_EQ(config->participatingAgentIds, (QStringList{a->id(), c->id()}));
    EXPECT_FALSE(store::liveModel<store::AgentProfile>(*context, b->id())) << "the deleted agent is not inserted again";
    EXPECT_EQ(started.front().orchestrator->agents().size(), 2);

    // Two selected, one deleted: too few to start.
    auto second = sheet();
    second->setTopicTitle(QStringLiteral("T"));
    second->setInitialPrompt(QStringLiteral("G"));
    second->toggleAgent(a->id());
    second->toggleAgent(c->id());
    deleteElsewhere(store::AgentProfile::description(), c->id());
    EXPECT_FALSE(second->start());
    EXPECT_FALSE(second->errorText().isEmpty());
    // The refusal still removes C from the selection, so the sheet counts the 1 agent that is
    // left.
    EXPECT_EQ(second->selectedCount(), 1);
    EXPECT_EQ(groupThreads().size(), 1);
}

TEST_F(SetupTest, SelectionTurnsGoalsAndFooters) {
    std::vector<std::shared_ptr<store::AgentProfile>> agents;
    for (int i = 0; i < 7; ++i) agents.push_back(addAgent(QStringLiteral("Agent %1").arg(i)));
    auto vm = sheet();
    EXPECT_EQ(vm->participantsCountText(), "0/6 selected");
    vm->setMaxTurns(4);
    // Turns follow the number of agents upward: 4 turns are enough for four agents, the fifth
    // makes it 5, and the sixth, added next, makes it 6.
    for (int i = 0; i < 5; ++i) vm->toggleAgent(agents[size_t(i)]->id());
    EXPECT_EQ(vm->maxTurns(), 5) << "a fifth agent raises the turns to 5";
    vm->toggleAgent(agents[5]->id());
    vm->toggleAgent(agents[6]->id());
    EXPECT_EQ(vm->selectedCount(), 6) << "a seventh is ignored";
    // Five stay selected while the turns remain at 6. The freed place then lets the seventh agent
    // in, at the end of the order.
    vm->toggleAgent(agents[0]->id());
    EXPECT_EQ(vm->maxTurns(), 6) << "removing never lowers the turns";
    vm->toggleAgent(agents[6]->id());
    EXPECT_EQ(vm->selectedAgentIds().last(), agents[6]->id());

    vm->setInitialPrompt(QStringLiteral("typed"));
    // Picking a suggestion replaces typed text. Toggling the same one again resets the index to -1
    // but leaves the prompt, while clearGoalSuggestion() empties the prompt.
    vm->toggleGoalSuggestion(1);
    EXPECT_TRUE(vm->initialPrompt().startsWith("Have a structured debate"));
    vm->toggleGoalSuggestion(1);
    EXPECT_EQ(vm->selectedGoalIndex(), -1);
    EXPECT_TRUE(vm->initialPrompt().startsWith("Have a structured debate")) << "deselecting keeps the text";
    vm->toggleGoalSuggestion(2);
    vm->clearGoalSuggestion();
    EXPECT_EQ(vm->initialPrompt(), "");

    // The text has three forms: a fixed number, a range, and nothing for a playbook without a
    // recommendation.
    vm->selectPlaybook(QStringLiteral("swotAnalysis"));
    EXPECT_EQ(vm->recommendationText(), "Recommended: 4 agents");
    vm->selectPlaybook(QStringLiteral("redTeamBlueTeam"));
    EXPECT_EQ(vm->recommendationText(), "Recommended: 4\u20136 agents");
    vm->selectPlaybook(QStringLiteral("freeDiscussion"));
    EXPECT_EQ(vm->recommendationText(), "");

    // An interval of 0 means that agents do not stop for the user, so it has its own wording
    // instead of a turn count.
    vm->setUserInterventionInterval(0);
    EXPECT_EQ(vm->participationFooter(), "Agents will discuss autonomously. You can still stop the discussion at any time.");
    vm->setUserInterventionInterval(4);
    EXPECT_TRUE(vm->participationFooter().contains("after every 4 agent turns."));

    // Checks both sides of the limit: 8000 characters give no warning, 8001 do. The reported
    // length of 8001 shows that the setter does not shorten the text.
    vm->setGroundingDocumentText(QString(8000, u'a'));
    EXPECT_FALSE(vm->showsTruncationWarning());
    vm->setGroundingDocumentText(QString(8001, u'a'));
    EXPECT_TRUE(vm->showsTruncationWarning());
    EXPECT_EQ(vm->documentLengthText(), "8001 characters");
}

// appeared() can run more than once for one sheet, so the default has to be applied at the first
// call alone, or it would undo the user's choice.
TEST_F(SetupTest, WebSearchIsTurnedOnOncePerPresentation) {
    auto web = store::MCPServerConfig::make(QStringLiteral("Web"), QStringLiteral("web_search"), std::nullopt, QStringList{}, std::nullopt);
    context->insert(web);
    ASSERT_TRUE(context->save().has_value());
    auto vm = sheet();
    vm->appeared();
    ASSERT_TRUE(vm->enabledMCPServers().contains(web->id()));
    vm->setServerEnabled(web->id(), false);
    vm->appeared();  // back from the file dialog
    EXPECT_FALSE(vm->enabledMCPServers().contains(web->id())) << "the user's switch-off stays";
}

TEST_F(SetupTest, AModelListForAProviderNoLongerChosenIsDropped) {
    fetched[QStringLiteral("openai")] = QStringList{QStringLiteral("gpt-a"), QStringLiteral("gpt-b")};
    fetched[QStringLiteral("anthropic")] = QStringList{};
    auto vm = sheet();
    // Starts a fetch for the provider chosen at first; the provider changes on the next line,
    // before the event loop is turned.
    vm->appeared();
    vm->setOrchestratorProviderId(QStringLiteral("anthropic"));
    ASSERT_TRUE(test::runUntil([&] { return !vm->isFetchingModels(); }));
    EXPECT_TRUE(vm->availableModels().isEmpty()) << "openai's list arrived after the change and was dropped";
    // An empty list leaves nothing to pick from, so the model area switches to manual entry.
    EXPECT_EQ(vm->modelArea(), "manual");
    vm->setOrchestratorProviderId(QStringLiteral("openai"));
    ASSERT_TRUE(test::runUntil([&] { return !vm->isFetchingModels(); }));
    EXPECT_EQ(vm->orchestratorModel(), "gpt-a") << "a list without the current model selects its first";
    EXPECT_EQ(vm->modelArea(), "picker");
}

TEST_F(SetupTest, AnImportedFileIsReadOffTheMainThreadWithinItsLimits) {
    QTemporaryDir files;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(files.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QUrl::fromLocalFile(f.fileName());
    };
    // The cases run on one view model in this order, so the text and title expected for a refused
    // file are those left by the case before it.
    struct Case {
        QString name;
        QByteArray bytes;
        QString text;   // what the document holds afterwards
        QString title;
        bool refusedWithLine;
    };
    // One byte over the limit, the smallest size that must be refused.
    const QByteArray big(int(DiscussionSetupViewModel::maxImportBytes) + 1, 'x');
    // The first file is valid UTF-8, where the bytes C3 A9 are é. In the second a lone E9 at the
    // end is not valid UTF-8, and the file is dropped without an error line. The third is dropped
    // with one.
    const std::vector<Case> cases{
        {"notes.txt", "Caf\xC3\xA9 plans", QStringLiteral("Caf\u00E9 plans"), "notes.txt", false},
        {"latin1.txt", "Caf\xE9", QStringLiteral("Caf\u00E9 plans"), "notes.txt", false},
        {"huge.txt", big, QStringLiteral("Caf\u00E9 plans"), "notes.txt", true},
    };
    auto vm = sheet();
    vm->setGroundingDocumentText(QStringLiteral("pasted"));
    for (const auto &c : cases) {
        // Created before the import so that the signal cannot be missed, and anew for each file so
        // that an earlier signal is not counted.
        QSignalSpy finished(vm.get(), &DiscussionSetupViewModel::importFinished);
        vm->importReferenceDocument(write(c.name, c.bytes));
        // Still true right after the call returns, because the result arrives later through the
        // event loop, which wait() runs.
        EXPECT_TRUE(vm->isImporting());
        ASSERT_TRUE(finished.wait(5000)) << c.name.toStdString();
        EXPECT_EQ(vm->groundingDocumentText(), c.text) << c.name.toStdString();
        EXPECT_EQ(vm->groundingDocumentTitle(), c.title) << c.name.toStdString();
        EXPECT_EQ(!vm->importError().isEmpty(), c.refusedWithLine) << c.name.toStdString();
    }
}
