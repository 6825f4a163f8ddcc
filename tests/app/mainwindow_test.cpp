/*
 * Tests the main window's view model: which screen or placeholder its middle and detail columns
 * show, what clears a selection, and where search hits, voice requests, drafts and reopened
 * discussions lead. A typical test changes the selection or the store, then reads middleRoute() or
 * detailRoute(). The shared fixture supplies the window together with the context, notification
 * center, defaults and clock that it works with. Records are deleted both through the window's own
 * context and from outside it, and the selection guards must notice either way.
 */
#include "Pellix_Mac/shell/globalsearchviewmodel.h"
#include "Pellix_Mac/shell/voiceconversationlauncher.h"
#include "store/chatmessage.h"
#include "shellfixture.h"
#include "store/generatedimagerecord.h"
#include "store/modeldeletion.h"
#include "support/testsupport.h"

#include <QPointer>
#include <gmock/gmock.h>

using namespace pellix;
using namespace pellix::shell;
using store::ThreadMode;
using ::testing::ElementsAre;

namespace {

class MainWindowTest : public shelltest::ShellFixture {
protected:
    // Gives the visible sections as titles, so a mismatch prints readable names instead of enum
    // values.
    QStringList sectionTitles() const {
        QStringList out;
        for (auto s : window->visibleSections()) out << rawValue(s);
        return out;
    }
    // Takes the creation time in seconds and stores microseconds, so 100 becomes 100'000'000. The
    // time matters to tests that ask for the newest image.
    std::shared_ptr<store::GeneratedImageRecord> addImage(const QString &fileName, qint64 atSeconds) {
        auto r = store::GeneratedImageRecord::make();
        r->setId(text::makeUUIDString());
        r->setFileName(fileName);
        r->setCreatedAt(store::fromMicroseconds(atSeconds * 1'000'000));
        context->insert(r);
        EXPECT_TRUE(context->save().has_value());
        return r;
    }
    // Stores a thread with a complete discussion configuration. Ids are taken as given, so a test
    // can list an agent that does not exist. Extra JSON must begin with a comma, as it follows the
    // last key directly.
    std::shared_ptr<store::ChatThread> addDiscussion(const QStringList &agentIds, const QString &extraJSON = {}) {
        auto t = addThread(QStringLiteral("Discussion"), ThreadMode::agentGroup);
        QString ids;
        // The comma goes in front of each id but the first: ids A and B give "A","B", and an empty
        // list gives an empty array.
        for (const auto &id : agentIds) ids += (ids.isEmpty() ? "" : ",") + QStringLiteral("\"%1\"").arg(id);
        t->setDiscussionConfigJSON(QStringLiteral("{\"orchestratorProviderId\":\"openai\",\"orchestratorModel\":\"gpt\","
                                                  "\"maxTurns\":6,\"userInterventionInterval\":2,"
                                                  "\"participatingAgentIds\":[%1],\"customProviderEntries\":[]%2}")
                                       .arg(ids, extraJSON));
        EXPECT_TRUE(context->save().has_value());
        return t;
    }
};

}  // namespace

// ---- Sections and the sidebar.

TEST(SidebarSections, TitlesAreTheRawValuesAndOnlyExactTitlesParse) {
    // Both lists follow the order of allSidebarSections(), as the loop pairs them by index. Moving
    // a section means moving its title and its symbol too.
    const QStringList titles{"Chats", "Agents", "Work", "Image Studio", "Translator", "Memory", "Settings"};
    const QStringList symbols{"bubble.left.and.bubble.right", "person.3", "folder.badge.gearshape",
                              "photo.on.rectangle.angled", "translate", "brain", "gearshape"};
    // An ASSERT, because the loop below indexes seven entries and must not run past a shorter
    // list.
    ASSERT_EQ(allSidebarSections().size(), 7);
    for (int i = 0; i < 7; ++i) {
        const auto section = allSidebarSections().at(i);
        EXPECT_EQ(rawValue(section), titles[i]);
        EXPECT_EQ(symbol(section), symbols[i]);
        // The title must also lead back to its section, since the window is given its selection as
        // raw text.
        EXPECT_EQ(sidebarSectionFromRaw(titles[i]), section);
    }
    // Parsing is exact: a different case or an empty text gives no section.
    EXPECT_FALSE(sidebarSectionFromRaw("chats"));
    EXPECT_FALSE(sidebarSectionFromRaw("Image studio"));
    EXPECT_FALSE(sidebarSectionFromRaw(""));
}

TEST_F(MainWindowTest, ANewWindowOpensOnChatsWithGeneralSettingsAndWorkHidden) {
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::chats);
    EXPECT_EQ(window->selectedSettingsCategory(), MacSettingsCategory::general);
    EXPECT_EQ(window->detailRoute().title, "No Chat Selected");
    // Six of the seven sections are listed; Work is left out until it is made visible.
    EXPECT_THAT(sectionTitles(), ElementsAre("Chats", "Agents", "Image Studio", "Translator", "Memory", "Settings"));
}

TEST_F(MainWindowTest, AWorkVisibilityChangeRebuildsTheSidebar) {
    // Changing the flag does not tell the window anything by itself, so the tick is still 0 on the
    // next line. The notification is what raises it.
    work->visible = true;
    EXPECT_EQ(window->workVisibilityTick(), 0);
    center.post(AppNotifications::workVisibilityChanged);
    EXPECT_EQ(window->workVisibilityTick(), 1);
    EXPECT_THAT(sectionTitles(),
                ElementsAre("Chats", "Agents", "Work", "Image Studio", "Translator", "Memory", "Settings"));
}

TEST_F(MainWindowTest, DeselectingTheSidebarRowKeepsTheSection) {
    window->setSelectedSectionRaw("Agents");
    // An empty text is what a deselected row sends. It is ignored just as an unknown title is, so
    // Agents stays selected through both calls.
    window->setSelectedSectionRaw("");
    window->setSelectedSectionRaw("Nonsense");
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::agents);
}

// ---- Routing table 1: the middle column.

TEST_F(MainWindowTest, MiddleColumnBySection) {
    struct Case {
        MacSidebarSection section;
        const char *screen;
    };
    // Work leads to a placeholder because this window was made without a Work runtime; the next
    // test covers both situations.
    const Case cases[] = {
        {MacSidebarSection::chats, "MacSidebarView"},
        {MacSidebarSection::agents, "MacAgentListView"},
        {MacSidebarSection::work, "placeholder"},
        {MacSidebarSection::imageStudio, "MacImageStudioListView"},
        {MacSidebarSection::translator, "TranslatorView"},
        {MacSidebarSection::memory, "MacMemorySettingsView"},
        {MacSidebarSection::settings, "MacSettingsListView"},
    };
    for (const auto &c : cases) {
        window->setSelectedSection(c.section);
        // The section is added to the message because the failing line is the same for all the
        // cases.
        EXPECT_EQ(window->middleRoute().screen, c.screen) << rawValue(c.section).toStdString();
    }
}

TEST_F(MainWindowTest, WorkWithoutRuntimeSaysSoInBothColumnsAndWithOneShowsItsScreens) {
    window->setSelectedSection(MacSidebarSection::work);
    // One expected route serves both columns, so they must agree in title and symbol as well as in
    // being placeholders.
    const Route unavailable = Route::placeholder("Work Mode is not available in this build", "folder.badge.gearshape");
    EXPECT_EQ(window->middleRoute(), unavailable);
    EXPECT_EQ(window->detailRoute(), unavailable);

    // This makes a new window, now with a Work runtime. A new window opens on Chats, so the
    // section has to be chosen again.
    makeWindow(true);
    window->setSelectedSection(MacSidebarSection::work);
    EXPECT_EQ(window->middleRoute().screen, "WorkProjectsColumn");
    EXPECT_EQ(window->detailRoute().screen, "WorkMacDetail");
}

// ---- Routing table 2: chats, agents, translator.

TEST_F(MainWindowTest, ChatsDetailByThreadMode) {
    // Chats and workflows share one screen, while a model comparison has its own. No section is
    // set, because a new window already shows Chats.
    auto chat = addThread("Chat");
    auto workflow = addThread("Flow", ThreadMode::workflow);
    auto comparison = addThread("Compare", ThreadMode::modelComparison);
    window->setSelectedThread(chat);
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacChatView", chat->id()));
    window->setSelectedThread(workflow);
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacChatView", workflow->id()));
    window->setSelectedThread(comparison);
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacModelComparisonView", comparison->id()));
    // Clearing the thread must bring back the full placeholder, text included, and not the last
    // screen.
    window->setSelectedThread(nullptr);
    EXPECT_EQ(window->detailRoute(), Route::placeholder("No Chat Selected", "message",
                                                        "Select a chat from the sidebar, or create a new one."));
}

TEST_F(MainWindowTest, AgentsDetailPrefersTheLiveDiscussionThenTheReplayThenTheAgent) {
    window->setSelectedSection(MacSidebarSection::agents);
    EXPECT_EQ(window->detailRoute(), Route::placeholder("No Agent Selected", "person.crop.circle",
                                                        "Select an agent from the sidebar, or create a new one."));
    // The three selections are made from the weakest to the strongest and none is cleared in
    // between. Each new route therefore shows that the later choice outranks those still set.
    auto agent = addAgent("Ada");
    auto replay = addThread("Replay", ThreadMode::agentGroup);
    auto live = addThread("Live", ThreadMode::agentGroup);
    window->setSelectedAgent(agent);
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacAgentDetailView", agent->id()));
    window->setSelectedReplay(replay);
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacGroupChatReplayView", replay->id()));
    // The orchestrator is built with empty settings and no agents, since the route is expected to
    // depend on the thread alone.
    window->setSelectedDiscussion(SelectedDiscussion{live, discussion::GroupChatOrchestrator::make(live, {}, {}, {}, 0, 0, {}, {})});
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacGroupChatView", live->id()));
}

TEST_F(MainWindowTest, TranslatorDetailPointsToTheMiddleColumn) {
    // The translator works in the middle column, so the detail column has just a pointer to it.
    window->setSelectedSection(MacSidebarSection::translator);
    EXPECT_EQ(window->detailRoute(),
              Route::placeholder("Translator", "translate", "Use the Translator panel in the middle column."));
}

// ---- Routing table 3: the image studio.

TEST_F(MainWindowTest, ImageStudioShowsTheComposerOrTheChosenImage) {
    window->setSelectedSection(MacSidebarSection::imageStudio);
    // With no image chosen the detail column offers the composer. Storing an image does not select
    // it; the route changes once it is set.
    EXPECT_EQ(window->detailRoute().screen, "MacImageGenComposerView");
    auto image = addImage("a.png", 100);
    window->setSelectedGeneratedImage(image);
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacGeneratedImageDetailView", image->id()));
}

TEST_F(MainWindowTest, DeletingAnImageRemovesRecordAndFileAndClosesIt) {
    auto image = addImage("gone.png", 100);
    // The image is opened first, so the test also covers closing the detail view of what is being
    // deleted.
    window->setSelectedGeneratedImage(image);
    const QString id = image->id();
    window->deleteGeneratedImage(image);
    EXPECT_FALSE(window->selectedGeneratedImage());
    // The file name is recorded by the fixture, which shows that the window asked for the file's
    // removal as well as the record's.
    EXPECT_THAT(deletedFiles, ElementsAre("gone.png"));
    // A descriptor without a filter fetches all the image records, so an empty result proves that
    // the record is gone.
    store::FetchDescriptor<store::GeneratedImageRecord> all;
    EXPECT_TRUE(context->fetch(all)->empty());
}

TEST_F(MainWindowTest, TheNewestGeneratedImageIsSelectedAfterGenerating) {
    // Called on an empty store first: the selection must stay empty instead of failing.
    window->selectNewestGeneratedImage();
    EXPECT_FALSE(window->selectedGeneratedImage()) << "nothing stored: nothing changes";
    // The times are 100, 300 and 200 seconds, so the newest image is neither the first nor the
    // last one inserted. Choosing by insertion order would pick the wrong one.
    addImage("old.png", 100);
    auto newest = addImage("new.png", 300);
    addImage("middle.png", 200);
    window->selectNewestGeneratedImage();
    EXPECT_EQ(window->selectedGeneratedImage(), newest);
}

// ---- Routing table 4: memory.

TEST_F(MainWindowTest, MemoryDetailByDestinationAndLeavingMemoryForgetsIt) {
    window->setSelectedSection(MacSidebarSection::memory);
    EXPECT_EQ(window->detailRoute().title, "Memory");
    EXPECT_EQ(window->detailRoute().screen, "placeholder");
    // The buttons it points to by the names they carry in the middle column.
    EXPECT_EQ(window->detailRoute(), Route::placeholder("Memory", "brain",
                                                        "Your on-device memory settings are in the middle column. Open "
                                                        "Browse All Memories or the Memory Map to see entries here."));
    // Each destination has a screen of its own, and choosing one replaces the placeholder without
    // another change of section.
    const std::pair<MacMemoryDestination, const char *> cases[] = {
        {MacMemoryDestination::browser, "MacMemoryBrowserView"},
        {MacMemoryDestination::graph, "MacMemoryGraphView"},
        {MacMemoryDestination::knowledgeBases, "MacKnowledgeBaseView"},
        {MacMemoryDestination::meetings, "MeetingsView"},
    };
    for (const auto &[destination, screen] : cases) {
        window->setSelectedMemoryDestination(destination);
        EXPECT_EQ(window->detailRoute().screen, screen);
    }
    // Going to another section and back must drop the destination, so Memory starts from its
    // placeholder again.
    window->setSelectedSection(MacSidebarSection::chats);
    window->setSelectedSection(MacSidebarSection::memory);
    EXPECT_FALSE(window->selectedMemoryDestination());
    EXPECT_EQ(window->detailRoute().title, "Memory");
}

// ---- Routing table 5: settings.

TEST_F(MainWindowTest, SettingsDetailByCategory) {
    window->setSelectedSection(MacSidebarSection::settings);
    // The screens are listed in the order of allSettingsCategories(). A new category needs its
    // screen at the same index here, and the count below raised.
    const char *panes[] = {"MacGeneralSettingsView", "MacProviderSettingsView", "MacMCPServerSettingsView",
                           "MacComputerUseSettingsView", "MacPrivacySettingsView", "MacLocalModelsView",
                           "MacLocalImageModelsView", "MacUsageDashboardView", "PlusSettingsScreen",
                           "ShareSettingsScreen", "SyncSettingsScreen", "AgentsSettingsScreen",
                           "IncludedAISettingsScreen", "MacHelpGuideView"};
    ASSERT_EQ(allSettingsCategories().size(), 14);
    for (int i = 0; i < 14; ++i) {
        window->setSelectedSettingsCategory(allSettingsCategories().at(i));
        EXPECT_EQ(window->detailRoute().screen, panes[i]);
        // The raw text must lead back to the same category, because the window also accepts its
        // settings selection as raw text.
        EXPECT_EQ(settingsCategoryFromRaw(rawValue(allSettingsCategories().at(i))), allSettingsCategories().at(i));
    }
    // Unlike the sidebar section, which ignores an empty text, the settings category is cleared by
    // one.
    window->setSelectedSettingsCategoryRaw("");
    EXPECT_EQ(window->detailRoute(), Route::placeholder("Settings", "gearshape",
                                                        "Select a settings category from the middle column."));
}

// ---- Selection guards.

TEST_F(MainWindowTest, DeletingTheOpenChatAnywhereReturnsToNoChatSelected) {
    auto chat = addThread("Open");
    window->setSelectedThread(chat);
    // The deletion names the record type and id and does not touch the object the window holds, so
    // the window has to find out for itself.
    deleteElsewhere(store::ChatThread::description(), chat->id());
    EXPECT_FALSE(window->selectedThread());
    EXPECT_EQ(window->detailRoute().title, "No Chat Selected");
}

// Three selections lie on top of each other and are deleted from the top down. The route must fall
// to the next one that still exists, and to the placeholder when none is left.
TEST_F(MainWindowTest, DeletingTheLiveDiscussionFallsBackToTheReplayThenTheAgent) {
    window->setSelectedSection(MacSidebarSection::agents);
    auto agent = addAgent("Ada");
    auto replay = addThread("Replay", ThreadMode::agentGroup);
    auto live = addThread("Live", ThreadMode::agentGroup);
    window->setSelectedAgent(agent);
    window->setSelectedReplay(replay);
    window->setSelectedDiscussion(SelectedDiscussion{live, discussion::GroupChatOrchestrator::make(live, {}, {}, {}, 0, 0, {}, {})});

    // Through the safe deletion in the window's own context, which the caller announces.
    test::await(store::ModelDeletion::deleteThread(live, *context, ownedWork));
    watch->announce();
    // The discussion selection itself must be empty; a route that merely skipped a deleted thread
    // would not be enough.
    EXPECT_FALSE(window->selectedDiscussion());
    EXPECT_EQ(window->detailRoute().screen, "MacGroupChatReplayView");

    deleteElsewhere(store::ChatThread::description(), replay->id());
    EXPECT_EQ(window->detailRoute().screen, "MacAgentDetailView");
    deleteElsewhere(store::AgentProfile::description(), agent->id());
    EXPECT_EQ(window->detailRoute().title, "No Agent Selected");
}

TEST_F(MainWindowTest, AGuardWatchesTheRecordSelectedNowAndImagesHaveOneToo) {
    auto first = addThread("First");
    auto second = addThread("Second");
    // The second selection replaces the first, and the guard must move with it. Had it kept
    // watching the first thread, the deletion below would clear the wrong selection.
    window->setSelectedThread(first);
    window->setSelectedThread(second);
    deleteElsewhere(store::ChatThread::description(), first->id());
    EXPECT_EQ(window->selectedThread(), second) << "the earlier selection's deletion changes nothing";

    // Images are guarded in the same way, although they are another record type with a selection
    // of their own.
    auto image = addImage("x.png", 1);
    window->setSelectedGeneratedImage(image);
    deleteElsewhere(store::GeneratedImageRecord::description(), image->id());
    EXPECT_FALSE(window->selectedGeneratedImage());
}

TEST_F(MainWindowTest, AGuardFollowsTheWindowsOwnSavesAndIgnoresOtherRecords) {
    window->setSelectedSection(MacSidebarSection::agents);
    auto agent = addAgent("Ada");
    auto other = addAgent("Bob");
    window->setSelectedAgent(agent);
    // The other agent's record is deleted from outside and then removed from the window's context
    // as well. Neither may disturb the selection of Ada.
    deleteElsewhere(store::AgentProfile::description(), other->id());
    context->remove(other);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(window->selectedAgent(), agent) << "another agent's deletion";

    // Saved by the window's context with no announcement, as any screen of it may.
    context->remove(agent);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_FALSE(window->selectedAgent());
    EXPECT_EQ(window->detailRoute().title, "No Agent Selected");

    // The same is checked for a chat, since threads and agents are separate selections.
    auto chat = addThread("Mine");
    window->setSelectedThread(chat);
    context->remove(chat);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_FALSE(window->selectedThread());
}

// A guard has to tell a record that has not been stored yet from one that was deleted. It may
// clear the selection when a record it has seen goes missing, but not when the record was absent
// from the start.
TEST_F(MainWindowTest, ARecordAbsentWhenSelectedClearsOnlyAfterItAppearsAndGoes) {
    // Selected before it is stored (a new chat still unsaved elsewhere).
    auto pending = store::ChatThread::make(text::makeUUIDString(), QStringLiteral("Later"),
                                           store::fromMicroseconds(1'700'000'000'000'000), ThreadMode::singleChat,
                                           std::nullopt);
    // This object is not inserted into any context, so the first check finds no record with its
    // id.
    window->setSelectedThread(pending);
    window->checkSelectionGuards();
    EXPECT_EQ(window->selectedThread(), pending) << "absent at first is only noted";

    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    // A second object with the same id is saved through another context. From then on the guard
    // can find the record, and the selected object stays as it is.
    auto stored = store::ChatThread::make(pending->id(), QStringLiteral("Later"),
                                          store::fromMicroseconds(1'700'000'000'000'000), ThreadMode::singleChat,
                                          std::nullopt);
    (*other)->insert(stored);
    ASSERT_TRUE((*other)->save().has_value());
    EXPECT_EQ(window->selectedThread(), pending) << "its appearance changes nothing";

    // The record was present and is now gone, which is the step that clears the selection.
    deleteElsewhere(store::ChatThread::description(), pending->id());
    EXPECT_FALSE(window->selectedThread());
}

TEST_F(MainWindowTest, TheSelectedAgentsPictureFollowsItsEdits) {
    auto agent = addAgent("Ada");
    int redraws = 0;
    // The lambda captures a local counter by reference, so the signals it counts must all come
    // while this test is running.
    QObject::connect(window.get(), &MainWindowViewModel::selectedAgentAvatarChanged, [&] { ++redraws; });
    window->setSelectedAgent(agent);
    EXPECT_EQ(window->selectedAgentAvatar().value("symbol"), "person.crop.circle.fill");
    EXPECT_EQ(window->selectedAgentAvatar().value("themeColorHex"), "#007AFF");
    // Selecting the agent counts as the first change of picture.
    EXPECT_EQ(redraws, 1);

    // Two fields of the picture change but are saved together, and the count rises by one, from 1
    // to 2.
    agent->setThemeColorHex("#FF3B30");
    agent->setCharacterId(QStringLiteral("nova"));
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(window->selectedAgentAvatar().value("themeColorHex"), "#FF3B30");
    EXPECT_EQ(window->selectedAgentAvatar().value("characterId"), "nova");
    EXPECT_EQ(redraws, 2);
    // The name is not part of the picture, so saving it must leave the count at 2.
    agent->setName("Ada Lovelace");
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(redraws, 2) << "only the picture's fields redraw it";
}

// ---- Search.

// The search field of "Search Everything": hits by kind, and a hit opens its chat at its message.
TEST_F(MainWindowTest, SearchEverythingFindsAndOpensAMessage) {
    auto chat = addThread("Trip");
    // The accent and the capital letter are there on purpose: the query below is plain "cafe" and
    // must still match.
    auto message = store::ChatMessage::make(QStringLiteral("MSG-9"), store::MessageRole::user,
                                            QStringLiteral("Book the Café near the station"), store::currentDate());
    message->setThread(chat);
    context->insert(message);
    ASSERT_TRUE(context->save().has_value());
    // Starting in Settings makes the later move to Chats visible.
    window->setSelectedSection(MacSidebarSection::settings);
    window->setShowingGlobalSearch(true);
    GlobalSearchViewModel &search = window->globalSearch();
    search.setQuery(QStringLiteral("cafe"));
    // The chat's title does not contain the query, so the message is the sole kind of hit and
    // there is one section.
    ASSERT_EQ(search.sections().size(), 1);
    const QVariantMap section = search.sections().front().toMap();
    EXPECT_EQ(section.value("title").toString(), "Messages");
    const QVariantMap hit = section.value("hits").toList().front().toMap();
    EXPECT_EQ(hit.value("title").toString(), "Trip");
    EXPECT_EQ(hit.value("detail").toString(), "Book the Café near the station");
    // A hit is opened by the index it carries, so the view can hand back that number without
    // knowing about threads or messages.
    search.open(hit.value("index").toInt());
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::chats);
    EXPECT_EQ(window->selectedThread(), chat);
    EXPECT_EQ(window->scrollToMessageId(), "MSG-9");
    // Opening a hit also closes the search field.
    EXPECT_FALSE(window->showingGlobalSearch());
    // A single letter is too short to search for. The earlier hits are dropped and searched() is
    // false, so a short query can be told from one that found nothing.
    search.setQuery(QStringLiteral("c"));
    EXPECT_TRUE(search.sections().isEmpty());
    EXPECT_FALSE(search.searched());
}

TEST_F(MainWindowTest, SearchHitsForThreadsAndMessagesSelectTheirThread) {
    auto chat = addThread("Chat");
    window->setSelectedSection(MacSidebarSection::settings);
    // The id is the message's and the last field names its thread. The thread gets selected, and
    // the message id becomes the scroll target.
    window->handleSearchSelection({GlobalSearchResult::Kind::chatMessage, "MSG-1", chat->id()});
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::chats);
    EXPECT_EQ(window->selectedThread(), chat);
    EXPECT_EQ(window->scrollToMessageId(), "MSG-1");

    // Choosing in the sidebar keeps the scroll target; a thread hit clears it.
    auto other = addThread("Other");
    // Setting a thread directly leaves the scroll target from the earlier hit alone.
    window->setSelectedThread(other);
    EXPECT_EQ(window->scrollToMessageId(), "MSG-1");
    // For a thread hit the first id is the thread's own and there is no message to scroll to, so
    // the old target is cleared.
    window->handleSearchSelection({GlobalSearchResult::Kind::chatThread, chat->id(), {}});
    EXPECT_FALSE(window->scrollToMessageId());
    EXPECT_EQ(window->selectedThread(), chat);

    // A thread that is gone changes nothing.
    window->handleSearchSelection({GlobalSearchResult::Kind::chatThread, "MISSING", {}});
    EXPECT_EQ(window->selectedThread(), chat);
}

TEST_F(MainWindowTest, AMessageHitInADiscussionOpensItAsAReplay) {
    auto agent = addAgent("Ada");
    auto discussion = addThread("Debate", ThreadMode::agentGroup);
    // An agent is selected beforehand, so the test can show that opening the discussion clears it.
    window->setSelectedAgent(agent);
    // The hit looks like one in an ordinary chat. The mode of its thread decides that it opens
    // among the agents, as a replay and not as the selected chat.
    window->handleSearchSelection({GlobalSearchResult::Kind::chatMessage, "MSG-2", discussion->id()});
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::agents);
    EXPECT_EQ(window->selectedReplay(), discussion);
    EXPECT_FALSE(window->selectedAgent());
    EXPECT_EQ(window->scrollToMessageId(), "MSG-2");
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacGroupChatReplayView", discussion->id()));
}

TEST_F(MainWindowTest, AgentMemoryAndKnowledgeHits) {
    auto agent = addAgent("Ada");
    auto replay = addThread("Replay", ThreadMode::agentGroup);
    // A replay outranks an agent in the detail column, so an agent hit has to clear it or the
    // agent would stay hidden.
    window->setSelectedReplay(replay);
    window->handleSearchSelection({GlobalSearchResult::Kind::agent, agent->id(), {}});
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::agents);
    EXPECT_FALSE(window->selectedReplay());
    // Compared by id, so the test does not depend on the window holding this very object.
    EXPECT_EQ(window->selectedAgent()->id(), agent->id());

    window->handleSearchSelection({GlobalSearchResult::Kind::agent, "NO-SUCH-AGENT", {}});
    EXPECT_EQ(window->selectedAgent()->id(), agent->id()) << "a hit for a deleted agent is ignored";

    // The id in the hit is not stored anywhere. Memory and knowledge hits open a destination and
    // do not look the entry up first.
    window->handleSearchSelection({GlobalSearchResult::Kind::memory, "MEM", {}});
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::memory);
    EXPECT_EQ(window->selectedMemoryDestination(), MacMemoryDestination::browser);
    // Leaving Memory clears the destination, so the next hit has to set both the section and the
    // destination again.
    window->setSelectedSection(MacSidebarSection::chats);
    window->handleSearchSelection({GlobalSearchResult::Kind::knowledgeChunk, "CHUNK", {}});
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::memory);
    EXPECT_EQ(window->selectedMemoryDestination(), MacMemoryDestination::knowledgeBases);
}

// ---- Voice and draft requests.

TEST_F(MainWindowTest, AVoiceRequestOpensANewChatMarkedForVoice) {
    window->setSelectedSection(MacSidebarSection::memory);
    // The request is dated 30 seconds back, as if it had been stored before the window was shown.
    VoiceConversationLauncher::request(clock->now().addSecs(-30), *defaults);
    // Showing the window makes it look for a stored request; no notification is posted in this
    // test.
    window->windowShown();
    auto thread = window->selectedThread();
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->title(), "New Chat");
    EXPECT_EQ(window->selectedSection(), MacSidebarSection::chats);
    EXPECT_FALSE(context->hasChanges()) << "saved";
    EXPECT_FALSE(defaults->contains(VoiceConversationLauncher::requestKey)) << "consumed";
    // The new thread is marked for voice under its own id, and the mark can still be taken 60
    // seconds later.
    EXPECT_TRUE(VoiceConversationLauncher::takeAutoStart(thread->id(), clock->now().addSecs(60), *defaults));
}

TEST_F(MainWindowTest, VoiceRequestsTooOldOrFromTheFutureOpenNothing) {
    struct Case {
        int ageSeconds;
        bool opens;
    };
    // Ages are in seconds, and a negative one lies in the future. Both limits are inclusive: 120
    // still opens and 121 does not, and 5 seconds ahead is accepted while 6 is not.
    const Case cases[] = {{121, false}, {120, true}, {-5, true}, {-6, false}};
    for (const auto &c : cases) {
        // Clears the thread opened by the case before, which would otherwise count as a success
        // for this one.
        window->setSelectedThread(nullptr);
        VoiceConversationLauncher::request(clock->now().addSecs(-c.ageSeconds), *defaults);
        // An open window is told by notification, the second way to pick up a request besides
        // being shown.
        center.post(AppNotifications::voiceConversationRequested);
        EXPECT_EQ(bool(window->selectedThread()), c.opens) << c.ageSeconds;
        // A refused request is consumed too, so it cannot come up again when the window is next
        // shown.
        EXPECT_FALSE(defaults->contains(VoiceConversationLauncher::requestKey));
    }
    window->setSelectedThread(nullptr);
    // The earlier cases have used up their requests, so showing the window finds nothing and opens
    // no chat.
    window->windowShown();  // nothing stored
    EXPECT_FALSE(window->selectedThread());
}

TEST_F(MainWindowTest, AWaitingDraftOpensANewChatThatTakesIt) {
    // The notification on its own must not create an empty chat; a draft has to be waiting.
    center.post(AppNotifications::agentsDraftRequested);
    EXPECT_FALSE(window->selectedThread()) << "no draft waits";
    // The request leads to the new chat without a post from this test.
    handoff->request("Approved result text");
    auto thread = window->selectedThread();
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->title(), "New Chat");
    // The draft is no longer pending once it is assigned to the new thread, yet that thread can
    // still take its text. It can do so once, as the second take returns nothing.
    EXPECT_FALSE(handoff->hasPending());
    EXPECT_EQ(handoff->take(thread->id()), "Approved result text");
    EXPECT_FALSE(handoff->take(thread->id()));
}

// ---- Reopening a finished discussion.

TEST_F(MainWindowTest, ReopeningAReplaySelectsTheRebuiltDiscussion) {
    auto a = addAgent("Ada");
    auto b = addAgent("Bo");
    // Both listed agents exist, which meets the minimum of two for a rebuild.
    auto replay = addDiscussion({a->id(), b->id()});
    window->setSelectedSection(MacSidebarSection::agents);
    // The agent and the replay are both selected, so the test can show that a successful reopening
    // clears the two of them.
    window->setSelectedAgent(a);
    window->setSelectedReplay(replay);
    window->reopenDiscussion(replay);
    EXPECT_FALSE(window->selectedReplay());
    EXPECT_FALSE(window->selectedAgent());
    ASSERT_TRUE(window->selectedDiscussion());
    // The rebuilt discussion belongs to the same thread, so the id in the route is still the
    // replay's.
    EXPECT_EQ(window->detailRoute(), Route::screenOf("MacGroupChatView", replay->id()));
}

TEST_F(MainWindowTest, AReplayThatCannotBeRebuiltClosesAndShowsTheAgent) {
    auto a = addAgent("Ada");
    // One of the two ids is unknown, and a single agent is too few to rebuild from.
    auto replay = addDiscussion({a->id(), "DELETED"});
    window->setSelectedSection(MacSidebarSection::agents);
    // This selection must survive. When the rebuild fails just the replay closes, and the detail
    // column falls back to the agent beneath it.
    window->setSelectedAgent(a);
    window->setSelectedReplay(replay);
    window->reopenDiscussion(replay);
    EXPECT_FALSE(window->selectedReplay());
    EXPECT_FALSE(window->selectedDiscussion());
    EXPECT_EQ(window->detailRoute().screen, "MacAgentDetailView");
}

TEST(SettingsCategories, TheAccountTierAddsOnlyTheAccountCategoriesThisBuildHasPanesFor) {
    // Takes the raw titles out of the rows, so order and presence can be checked as plain text.
    auto raws = [](const QVariantList &rows) {
        QStringList out;
        for (const QVariant &row : rows) out.append(row.toMap().value(QStringLiteral("raw")).toString());
        return out;
    };
    // Without the account tier there are 9 rows. With it there are 12, the three more being Pellix
    // Plus, Share Links and Pellix Included.
    EXPECT_EQ(settingsCategoryRows(false).size(), 9) << "no account tier";
    EXPECT_EQ(settingsPaneRoute(MacSettingsCategory::privacy).screen, "MacPrivacySettingsView");
    const QStringList on = raws(settingsCategoryRows(true));
    EXPECT_EQ(on.size(), 12);
    // The positions are compared relative to Usage & Costs, so rows added further up do not break
    // the check.
    EXPECT_EQ(on.indexOf("Pellix Plus"), on.indexOf("Usage & Costs") + 1);
    EXPECT_EQ(on.indexOf("Share Links"), on.indexOf("Pellix Plus") + 1);
    EXPECT_TRUE(on.contains("Pellix Included"));
    // Sync has no pane here yet: no row leads to an empty one.
    EXPECT_FALSE(on.contains("Sync"));
    EXPECT_FALSE(raws(settingsCategoryRows(false)).contains("Pellix Plus"));
    EXPECT_FALSE(raws(settingsCategoryRows(false)).contains("Pellix Included"));
    // Each row carries its category's symbol; the two "sparkles" rows share one.
    for (const QVariant &row : settingsCategoryRows(true))
        EXPECT_FALSE(row.toMap().value(QStringLiteral("symbol")).toString().isEmpty()) << row.toMap().value("raw").toString().toStdString();
    EXPECT_EQ(symbol(MacSettingsCategory::plus), symbol(MacSettingsCategory::includedAI));
}

TEST_F(MainWindowTest, ASelectedChatGetsOneScreenWhichGoesWithTheChat) {
    // One entry is kept for each call of the screen factory, so the tests below can count how
    // often a screen was made and for which thread.
    struct Made {
        QString threadId;
        std::optional<QString> scrollTo;
    };
    std::vector<Made> made;
    // The factory returns a plain QObject, since the window is tested for when it creates and
    // drops a screen, not for what the screen does.
    makeWindow(false, [&made](std::shared_ptr<store::ChatThread> thread, std::optional<QString> scrollTo,
                              store::ModelContext &) -> std::unique_ptr<QObject> {
        made.push_back({thread->id(), scrollTo});
        return std::make_unique<QObject>();
    });
    EXPECT_EQ(window->chatScreen(), nullptr);

    auto first = addThread("First");
    auto second = addThread("Second");
    window->setSelectedThread(first);
    // QPointer turns null when its object is destroyed, so the test can see the end of a screen
    // that the window owns.
    QPointer<QObject> firstScreen = window->chatScreen();
    ASSERT_TRUE(firstScreen);
    window->setSelectedThread(first);  // the same chat keeps its screen
    EXPECT_EQ(window->chatScreen(), firstScreen.data());
    window->setSelectedThread(second);
    // Moving to the second chat must destroy the first one's screen and not merely hide it.
    EXPECT_FALSE(firstScreen);
    // Two chats gave two screens; selecting the first chat again added none. The size is asserted
    // because the next line reads index 1.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].threadId, second->id());

    deleteElsewhere(store::ChatThread::description(), second->id());
    EXPECT_EQ(window->chatScreen(), nullptr);
    // Deleting the open chat drops its screen without making another, so the count stays at 2.
    EXPECT_EQ(made.size(), 2u);
}
