/*
 * Drives the standing-agent list and its editor through their view models, on the fixture's
 * context, defaults and clock. Each test builds its view models from one bundle of services, acts
 * on them, then reads the stored agents and the folder triggers back to see what was really
 * written. Agents live in the store context, while folder triggers live in the defaults under the
 * agent's id, so saving and deleting must keep the two in step. Saves made by a view model pass
 * through a hook that can be told to fail, whereas the tests' own saves go straight to the
 * context.
 */
#include "Pellix_Mac/agentscreens/standingscreens.h"
#include "agents/standingagentrunner.h"
#include "agentscreens/rolecolumn.h"
#include "app/shellfixture.h"
#include "providerdefaults/modeldefaults.h"
#include "store/modelliveness.h"
#include "store/storeerrors.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace pellix;
using namespace pellix::shelltest;
using pellix::agentscreenstest::column;
using agentscreens::StandingAgentEditorViewModel;
using agentscreens::StandingAgentsViewModel;
using providers::ModelDefaults;
using store::StandingAgentFrequency;

namespace {

// Seeds agents and builds services for both view models. The hooks read the fields below when they
// are called, not when the services are made, so a test may change them under a live view model.
class StandingScreensTest : public ShellFixture {
protected:
    // The context and watch are handed over as raw pointers and stay owned by the fixture, so a
    // view model must not outlive the test body that made it.
    agentscreens::StandingScreenServices services() {
        agentscreens::StandingScreenServices s;
        s.context = context.get();
        s.ownedWork = &ownedWork;
        s.storeWatch = watch.get();
        s.defaults = defaults;
        s.clock = clock;
        // The request may run after the test that made it: it counts into what it holds.
        s.requestNotificationAuthorization = [count = permissionRequests]() -> QCoro::Task<bool> {
            ++*count;
            co_return true;
        };
        // A refusal returns before the context is touched, so whatever the view model inserted or
        // changed is still pending there unless the view model undoes it.
        s.saveStore = [this]() -> std::expected<void, store::StoreError> {
            if (failSaves) return std::unexpected(store::StoreError{store::StoreError::Code::saveFailed, "disk full"});
            return context->save();
        };
        return s;
    }

    // Both offsets are in seconds from the fixture clock, with opposite signs: lastRunSecondsAgo
    // counts back and createdAt counts forward. With 10800 and 3 the agent last ran three hours
    // ago and was created three seconds from now. Without a lastRunSecondsAgo it has never run.
    std::shared_ptr<store::StandingAgent> addStanding(const QString &name, StandingAgentFrequency f, qint64 hour,
                                                      std::optional<qint64> lastRunSecondsAgo, bool enabled = true,
                                                      std::optional<QString> failure = std::nullopt, qint64 createdAt = 0) {
        const auto now = store::fromQDateTime(clock->now());
        auto a = store::StandingAgent::make(
            text::makeUUIDString(), name, QStringLiteral("Brief me."), QStringLiteral("openai"), QStringLiteral("gpt-x"),
            enabled, f, hour,
            lastRunSecondsAgo ? std::optional(now - std::chrono::seconds(*lastRunSecondsAgo)) : std::nullopt, failure,
            now + std::chrono::seconds(createdAt), std::nullopt, QStringLiteral("sun.max"), QStringLiteral("#FF9500"));
        context->insert(a);
        // Saved on the context itself, so failSaves has no effect on seeding. It is an EXPECT
        // because gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(context->save().has_value());
        return a;
    }


    bool failSaves = false;
    // Shared with the permission closure, which holds its own reference and so keeps the counter
    // alive.
    std::shared_ptr<int> permissionRequests = std::make_shared<int>(0);
};

}  // namespace

// The expected last and next times of the daily agent that is due later add up to 20 hours: 3
// hours ago and 17 hours ahead. At 21 hours ago that moment has passed, so the caption has no next
// part. The weekly one adds up to 6 days, 1 behind and 5 ahead.
TEST_F(StandingScreensTest, CaptionsNewestFirstFollowTheScheduleTable) {
    StandingAgentsViewModel list(services());
    // Checks the model's signals and indexes as rows come and go, and aborts the run on the first
    // breach.
    QAbstractItemModelTester tester(list.agentsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(list.agentsModel()->rowCount(), 0);
    const qint64 hour = 3600;
    // The last argument rises from 1 to 6, which gives each agent its own creation time. Newest
    // first is therefore the exact reverse of the order of these calls.
    addStanding("Never", StandingAgentFrequency::daily, 0, std::nullopt, true, std::nullopt, 1);
    addStanding("Failed", StandingAgentFrequency::daily, 8, 3 * hour, true, QStringLiteral("No key"), 2);
    addStanding("Fresh", StandingAgentFrequency::daily, 8, 3 * hour, true, std::nullopt, 3);
    addStanding("Overdue", StandingAgentFrequency::daily, 8, 21 * hour, true, std::nullopt, 4);
    addStanding("Off", StandingAgentFrequency::daily, 8, 3 * hour, false, std::nullopt, 5);
    addStanding("Weekly", StandingAgentFrequency::weekly, 17, 24 * hour, true, std::nullopt, 6);
    list.reload();
    EXPECT_EQ(column(list.agentsModel(), "name"), (QStringList{"Weekly", "Off", "Overdue", "Fresh", "Failed", "Never"}));
    QStringList captions;
    store::FetchDescriptor<store::StandingAgent> newestFirst;
    // The false asks for descending order, so the captions below line up with the names checked
    // above.
    newestFirst.sortBy = {{QStringLiteral("createdAt"), false}};
    const auto stored = context->fetch(newestFirst);
    // Captions are built here with a fixed "en" and the fixture clock, so the texts do not hang on
    // the machine's language. The list's own caption role is only counted further down.
    for (const auto &a : *stored) captions << agentscreens::standingAgentCaption(*a, clock->now(), "en");
    // A switched-off agent keeps its last run but shows no next one. A failure takes the place of
    // both parts, and an agent that never ran shows no next run either.
    EXPECT_EQ(captions,
              (QStringList{
                  QString::fromUtf8("Weekly · ~17:00 · last yesterday · next ≈ in 5 days"),
                  QString::fromUtf8("Daily · ~8:00 · last 3 hours ago"),
                  QString::fromUtf8("Daily · ~8:00 · last 21 hours ago"),
                  QString::fromUtf8("Daily · ~8:00 · last 3 hours ago · next ≈ in 17 hours"),
                  QString::fromUtf8("Daily · ~8:00 · Last attempt failed: No key"),
                  QString::fromUtf8("Daily · ~0:00 · never run"),
              }));
    EXPECT_EQ(column(list.agentsModel(), "caption").size(), 6);
    EXPECT_EQ(column(list.agentsModel(), "failed"), (QStringList{"false", "false", "false", "false", "true", "false"}));
}

// Goal and name must both hold something other than whitespace before saving is possible. Trimming
// serves that check only: the stored name keeps its spaces.
TEST_F(StandingScreensTest, ANewAgentStartsAtTheDefaultsAndSavesSwitchedOnWithItsFolder) {
    StandingAgentEditorViewModel editor(services(), std::nullopt);
    EXPECT_EQ(editor.name(), "Morning Brief");
    EXPECT_EQ(editor.goal(), "");
    EXPECT_EQ(editor.providerId(), "openai");
    EXPECT_EQ(editor.model(), ModelDefaults::openAIFast);
    EXPECT_EQ(editor.frequencyRaw(), "daily");
    EXPECT_EQ(editor.preferredHour(), 8);
    EXPECT_EQ(editor.triggerFolderId(), "");
    EXPECT_EQ(editor.folderOptions().size(), 1) << "only No folder";
    EXPECT_TRUE(editor.folderNote().contains(QString::fromUtf8(" — add a watched folder under Knowledge Bases first")));
    EXPECT_FALSE(editor.canSave());
    editor.setGoal(QStringLiteral(" \t "));
    EXPECT_FALSE(editor.canSave()) << "blanks are no task";
    editor.setGoal(QStringLiteral("Summarise my inbox"));
    EXPECT_TRUE(editor.canSave());
    editor.setName(QStringLiteral("\t"));
    EXPECT_FALSE(editor.canSave());
    editor.setName(QStringLiteral(" Inbox "));

    // Typed first so that the provider pick has something to overwrite. Going back to openai gives
    // that provider's default, not the typed text.
    editor.setModel(QStringLiteral("typed-model"));
    editor.chooseProvider(QStringLiteral("anthropic"));
    EXPECT_EQ(editor.model(), ModelDefaults::anthropicFast) << "the pick replaces what was typed";
    editor.chooseProvider(QStringLiteral("openai"));
    EXPECT_EQ(editor.model(), ModelDefaults::openAIFast);
    // Out-of-range hours are clamped to 0 to 23 rather than refused or wrapped: -3 becomes 0 and
    // 40 becomes 23.
    editor.setPreferredHour(-3);
    EXPECT_EQ(editor.preferredHour(), 0);
    editor.setPreferredHour(40);
    EXPECT_EQ(editor.preferredHour(), 23);
    // This id is not among the folder options, which hold only the No folder entry, and the editor
    // still takes it and saves it.
    editor.setTriggerFolderId(QStringLiteral("folder-1"));

    // The spy has to exist before save() runs, since it records only signals sent after it is
    // attached.
    QSignalSpy dismissed(&editor, &settings::EditorSheet::dismissed);
    ASSERT_TRUE(editor.save());
    EXPECT_EQ(dismissed.size(), 1);
    const auto agents = context->fetch(store::FetchDescriptor<store::StandingAgent>());
    ASSERT_EQ(agents->size(), 1u);
    const auto &a = agents->front();
    EXPECT_EQ(a->name(), " Inbox ") << "written as entered";
    EXPECT_TRUE(a->isEnabled());
    EXPECT_EQ(a->systemImage(), "clock.badge");
    EXPECT_EQ(a->themeColorHex(), "#5E5CE6");
    EXPECT_EQ(a->preferredHour(), 23);
    EXPECT_EQ(agents::FolderTrigger::folderId(*defaults, a->id()), std::optional<QString>("folder-1"));
    // The permission request is a coroutine that may not have run when save() returns, so the test
    // waits for the count instead of reading it at once.
    ASSERT_TRUE(test::runUntil([&] { return *permissionRequests == 1; }));
}

// The agent is given a provider, a model and a folder that the editor has no entries for. Opening
// and saving must not swap them for a default, and fields the editor does not show must come
// through unchanged.
TEST_F(StandingScreensTest, EditingKeepsWhatHasNoEntryAndNoFolderClearsTheTrigger) {
    auto agent = addStanding("Odd", StandingAgentFrequency::weekly, 6, 3600, false);
    agent->setProviderId(QStringLiteral("my-server"));
    agent->setModel(QStringLiteral("served"));
    ASSERT_TRUE(context->save().has_value());
    agents::FolderTrigger::set(*defaults, QStringLiteral("unwatched"), agent->id());
    const auto lastRun = agent->lastRunAt();
    {
        StandingAgentEditorViewModel editor(services(), agent->id());
        EXPECT_EQ(editor.providerId(), "my-server");
        EXPECT_EQ(editor.triggerFolderId(), "unwatched");
        editor.setGoal(QStringLiteral("New task"));
        ASSERT_TRUE(editor.save());
    }
    EXPECT_EQ(agent->providerId(), "my-server");
    EXPECT_EQ(agent->model(), "served");
    EXPECT_EQ(agent->goal(), "New task");
    EXPECT_FALSE(agent->isEnabled()) << "the switch is not the editor's";
    EXPECT_EQ(agent->lastRunAt(), lastRun);
    EXPECT_EQ(agent->systemImage(), "sun.max");
    EXPECT_EQ(agents::FolderTrigger::folderId(*defaults, agent->id()), std::optional<QString>("unwatched"));
    {
        StandingAgentEditorViewModel editor(services(), agent->id());
        // An empty id stands for No folder, and saving it removes the stored trigger, so the
        // lookup below finds no value at all.
        editor.setTriggerFolderId(QString());
        ASSERT_TRUE(editor.save());
    }
    EXPECT_FALSE(agents::FolderTrigger::folderId(*defaults, agent->id()));
}

// A refused save must leave the sheet open with an error text, and must also take the new agent
// back out of the context.
TEST_F(StandingScreensTest, ARefusedSaveKeepsTheSheetOpenAndLeavesNoNewAgent) {
    StandingAgentEditorViewModel editor(services(), std::nullopt);
    editor.setGoal(QStringLiteral("Brief"));
    editor.setTriggerFolderId(QStringLiteral("folder-1"));
    failSaves = true;
    QSignalSpy dismissed(&editor, &settings::EditorSheet::dismissed);
    EXPECT_FALSE(editor.save());
    EXPECT_EQ(dismissed.size(), 0);
    EXPECT_FALSE(editor.errorText().isEmpty());
    failSaves = false;
    // This save skips the failing hook and would write an agent left pending by the refusal, so
    // the empty fetch after it shows that the editor removed it.
    ASSERT_TRUE(context->save().has_value());
    EXPECT_TRUE(context->fetch(store::FetchDescriptor<store::StandingAgent>())->empty()) << "the refused agent stayed pending";
}

// Both agents watch the same folder "f". Deleting one must clear the trigger by agent id, because
// clearing by folder would silence the other as well.
TEST_F(StandingScreensTest, TheSwitchSavesAndDeleteClearsTheFolderTrigger) {
    const auto agent = addStanding("Brief", StandingAgentFrequency::daily, 8, std::nullopt);
    const auto other = addStanding("Other", StandingAgentFrequency::daily, 8, std::nullopt);
    agents::FolderTrigger::set(*defaults, QStringLiteral("f"), agent->id());
    agents::FolderTrigger::set(*defaults, QStringLiteral("f"), other->id());
    StandingAgentsViewModel list(services());
    list.setEnabled(agent->id(), false);
    EXPECT_FALSE(agent->isEnabled());
    // No pending changes means that the switch saved by itself, with no separate save call.
    EXPECT_FALSE(context->hasChanges());
    list.deleteAgent(agent->id());
    // Waits because the deletion may finish after deleteAgent() returns. The triggers are read
    // only once the row is gone.
    ASSERT_TRUE(test::runUntil([&] { return list.agentsModel()->rowCount() == 1; }));
    EXPECT_FALSE(agents::FolderTrigger::folderId(*defaults, agent->id()));
    EXPECT_TRUE(agents::FolderTrigger::folderId(*defaults, other->id()));
}
