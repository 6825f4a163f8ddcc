/*
 * Drives the agent editor's view model over a store in a temporary directory, with model fetching,
 * saving and secrets supplied by the test. The fixture passes its context and callbacks to the
 * view model; a test then acts as the sheet would and reads the result from the view model, from a
 * shared agent object, or through a second context that sees what was saved. Fetches are
 * coroutines, so the event loop has to run before a fetched list can be checked. The last test is
 * separate and checks the avatar symbols against the icon font.
 */
#include "Pellix_Mac/agentscreens/agenteditorviewmodel.h"
#include "design/pelsymbols.h"
#include "providerdefaults/modeldefaults.h"
#include "store/customprovider.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontainer.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"

#include <QCoro/QCoroSignal>
#include <QFont>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::agentscreens;

namespace {

// Model lists by provider; a provider with a gate answers only once the test opens it.
struct ScriptedModels {
    QHash<QString, QStringList> lists;
    // A gate is a timer that hold() leaves stopped, so a fetch awaiting its timeout stays
    // suspended until open() starts it.
    QHash<QString, std::shared_ptr<QTimer>> gates;
    struct Call {
        QString providerId, apiKey;
        std::optional<QString> baseURL;
    };
    // Recorded in order, before the gate is awaited, so a held fetch already counts as a call.
    QList<Call> calls;

    // Call this before the fetch begins, because the fetch looks its gate up once, right after
    // recording the call.
    void hold(const QString &providerId) {
        auto t = std::make_shared<QTimer>();
        t->setSingleShot(true);
        gates.insert(providerId, t);
    }
    // The timeout arrives on a later pass of the event loop, so the caller must still pump events.
    // The provider must have been held first: an unknown id yields a null pointer here.
    void open(const QString &providerId) { gates.value(providerId)->start(0); }
};

class AgentEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can use
        // container and context without checking them.
        ASSERT_TRUE(dir.isValid());
        auto c = store::ModelContainer::open(dir.filePath("default.store"));
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        secrets->values["openai"] = "sk-test";
    }

    AgentEditorServices services() {
        AgentEditorServices s;
        s.context = context.get();
        s.keychain = secrets;
        // The parameters are taken by value because the coroutine frame keeps its own copies
        // across the co_await. The captured pointer lives in the lambda object instead, so that
        // object must outlive a suspended fetch.
        s.fetchModels = [models = scripted](QString providerId, QString apiKey,
                                            std::optional<QString> baseURL) -> QCoro::Task<QStringList> {
            models->calls.append({providerId, apiKey, baseURL});
            // The local shared pointer keeps the timer alive during the wait. A provider that was
            // never held gives null and skips the wait.
            if (auto gate = models->gates.value(providerId)) {
                const auto timeout = &QTimer::timeout;
                co_await qCoro(gate.get(), timeout);
            }
            // Read after the wait. A provider without an entry answers with an empty list, which
            // is how the tests reach the manual model field.
            co_return models->lists.value(providerId);
        };
        // Only saves made through this callback can be refused. A direct context->save() in a test
        // ignores failSaves, which lets a test check what a refused save left pending.
        s.saveStore = [this]() -> std::expected<void, store::StoreError> {
            if (failSaves > 0) {
                --failSaves;
                return std::unexpected(store::StoreError{store::StoreError::Code::saveFailed, "disk full"});
            }
            return context->save();
        };
        return s;
    }
    // Waits for the sheet's opening fetch, so it doesn't suit a provider that is held; such a test
    // builds the view model itself. Without an id the editor starts a new agent.
    std::unique_ptr<AgentEditorViewModel> editor(std::optional<QString> id = std::nullopt) {
        auto e = std::make_unique<AgentEditorViewModel>(services(), std::move(id));
        EXPECT_TRUE(test::runUntil([&] { return !e->isFetchingModels(); }));
        return e;
    }
    QString addServer(const QString &name, const QString &type) {
        auto s = store::MCPServerConfig::make(name, type, std::nullopt, QStringList{}, std::nullopt);
        context->insert(s);
        EXPECT_TRUE(context->save().has_value());
        return s->id();
    }
    // Empty optionals are stored as unset, which differs from false or an empty list. The last
    // argument matches no character, so an editor opened on this agent reads "No Character".
    std::shared_ptr<store::AgentProfile> addAgent(std::optional<bool> useTools, std::optional<QStringList> servers,
                                                  const QString &provider = "openai") {
        auto a = store::AgentProfile::make(QUuid::createUuid().toString(QUuid::WithoutBraces), "Old",
                                                       "Be brief.", provider, "m-1", useTools, servers,
                                                       "globe", "#FF3B30", std::optional<QString>("not-a-character"));
        context->insert(a);
        EXPECT_TRUE(context->save().has_value());
        return a;
    }
    // Reads through a new context, so objects merely pending in the fixture's context don't count.
    // A failed fetch also comes back as an empty vector.
    std::vector<std::shared_ptr<store::AgentProfile>> storedAgents() {
        auto other = container->makeContext();
        auto all = (*other)->fetch(store::FetchDescriptor<store::AgentProfile>{});
        return all ? *all : std::vector<std::shared_ptr<store::AgentProfile>>{};
    }
    // The signal has to be emitted during save() to be noticed. The connection is cut before
    // returning because its lambda refers to a local variable.
    static bool saveClosing(AgentEditorViewModel &e) {
        bool closed = false;
        const auto c = QObject::connect(&e, &settings::EditorSheet::dismissed, [&] { closed = true; });
        e.save();
        QObject::disconnect(c);
        return closed;
    }

    // Members are destroyed in reverse order: the context goes before its container, and the
    // directory is removed last, once neither uses the store file.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<test::MemorySecrets> secrets = std::make_shared<test::MemorySecrets>();
    std::shared_ptr<ScriptedModels> scripted = std::make_shared<ScriptedModels>();
    int failSaves = 0;
};

}  // namespace

TEST_F(AgentEditorTest, ANewAgentStartsAtTheDefaultsWithTheFirstWebSearchServerAndSavesTrimmed) {
    // The stdio server comes first both by name and by insertion, so preselecting "B search" shows
    // that the type decides, and leaving out "C search" shows that one server is enough.
    const QString other = addServer("A files", "stdio");
    const QString search = addServer("B search", "web_search");
    addServer("C search", "web_search");
    auto e = editor();
    EXPECT_EQ(e->title(), "New Agent");
    EXPECT_EQ(e->providerId(), "openai");
    EXPECT_EQ(e->model(), providers::ModelDefaults::openAI);
    EXPECT_EQ(e->selectedAvatar(), "person.crop.circle.fill");
    EXPECT_EQ(e->selectedColorHex(), "#007AFF");
    EXPECT_EQ(e->characterName(), "No Character");
    EXPECT_EQ(e->enabledMCPServers(), QSet<QString>{search});
    ASSERT_EQ(scripted->calls.size(), 1);
    EXPECT_EQ(scripted->calls[0].apiKey, "sk-test");
    EXPECT_EQ(e->modelArea(), "manual") << "no list: the manual field";
    EXPECT_EQ(e->customModelText(), providers::ModelDefaults::openAI);

    // A name of blanks alone counts as empty, and " Coder " is stored as "Coder".
    e->setName(" \t ");
    EXPECT_FALSE(e->canSave());
    e->setName(" Coder ");
    e->setServerEnabled(other, true);
    ASSERT_TRUE(saveClosing(*e));
    const auto agents = storedAgents();
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0]->name(), "Coder");
    EXPECT_EQ(agents[0]->systemPrompt(), AgentEditorViewModel::defaultSystemPrompt);
    EXPECT_EQ(agents[0]->useTools(), std::optional<bool>(true));
    // The selection is a set but is stored as a list, so the comparison ignores order.
    const auto list = agents[0]->enabledMCPServers().value_or(QStringList{});
    EXPECT_EQ(QSet<QString>(list.begin(), list.end()), (QSet<QString>{search, other}));
}

TEST_F(AgentEditorTest, AnExistingAgentOpensAsStoredAndKeepsWhatHasNoRow) {
    const QString search = addServer("Search", "web_search");
    struct Case {
        const char *label;
        std::optional<bool> useTools;
        std::optional<QStringList> servers;
        // Expected both when the editor opens and in the stored list after saving, since the test
        // never touches the servers.
        QSet<QString> opensWith;
    };
    // An unset list falls back to the web search server unless tools are off. An explicit list is
    // taken as it is, even when empty or naming a server that no longer exists.
    const Case cases[] = {
        {"nil list, nil tools", std::nullopt, std::nullopt, {search}},
        {"nil list, tools off", false, std::nullopt, {}},
        {"empty list", true, QStringList{}, {}},
        {"unknown server id", true, QStringList{"gone-server"}, {"gone-server"}},
    };
    for (const auto &c : cases) {
        auto agent = addAgent(c.useTools, c.servers, "pellix_included");
        auto e = editor(agent->id());
        EXPECT_EQ(e->title(), "Edit Agent");
        EXPECT_EQ(e->enabledMCPServers(), c.opensWith) << c.label;
        EXPECT_EQ(e->providerDisplayName(), "Pellix_included") << "an id of no entry is shown capitalised";
        EXPECT_EQ(e->characterName(), "No Character");
        e->setSystemPrompt("");
        ASSERT_TRUE(saveClosing(*e)) << c.label;
        // The editor works on the fixture's context, so the saved values show up on this same
        // object.
        EXPECT_EQ(agent->systemPrompt(), "") << "an edited prompt may be cleared";
        EXPECT_EQ(agent->providerId(), "pellix_included");
        // Unset tools are written back as true; a stored false stays false.
        EXPECT_EQ(agent->useTools(), std::optional<bool>(c.useTools.value_or(true))) << c.label;
        ASSERT_TRUE(agent->enabledMCPServers().has_value()) << "written as an explicit list";
        const auto list = *agent->enabledMCPServers();
        EXPECT_EQ(QSet<QString>(list.begin(), list.end()), c.opensWith) << c.label;
    }
}

TEST_F(AgentEditorTest, TheModelAreaFollowsTheFetchedList) {
    scripted->lists["openai"] = {"a", providers::ModelDefaults::openAI};
    scripted->lists["anthropic"] = {"claude-x"};
    auto e = editor();
    EXPECT_EQ(e->modelArea(), "picker");
    e->enterModelManually();
    EXPECT_EQ(e->modelArea(), "manual");
    // This model is not in the fetched list, yet going back to the picker keeps it, as the check
    // after the provider change shows.
    e->setCustomModelText("typed-model ");
    EXPECT_EQ(e->model(), "typed-model ") << "stored as typed";
    e->chooseFromAvailableModels();
    EXPECT_EQ(e->modelArea(), "picker");
    e->setProviderId("anthropic");
    EXPECT_EQ(e->modelArea(), "loading");
    ASSERT_TRUE(test::runUntil([&] { return !e->isFetchingModels(); }));
    EXPECT_EQ(e->model(), "typed-model ") << "a provider change leaves the model";
    EXPECT_EQ(e->modelArea(), "manual") << "the old model is not in the new list";
    EXPECT_EQ(e->availableModels(), QStringList{"claude-x"});
}

TEST_F(AgentEditorTest, AListForAProviderNoLongerChosenIsDropped) {
    scripted->lists["openai"] = {"gpt-x"};
    scripted->lists["anthropic"] = {"claude-x"};
    scripted->hold("openai");
    // Built directly because editor() would wait for the held fetch. Both held calls await the
    // same timer, so a single open() releases both.
    auto e = std::make_unique<AgentEditorViewModel>(services(), std::nullopt);
    e->fetchAvailableModels();  // the button's fetch, for openai, beside the sheet's own
    ASSERT_TRUE(test::runUntil([&] { return scripted->calls.size() == 2; }));
    e->setProviderId("anthropic");
    // The fetching flag clears while the two older fetches are still suspended, so it follows the
    // provider now chosen.
    ASSERT_TRUE(test::runUntil([&] { return !e->isFetchingModels(); }));
    EXPECT_EQ(e->availableModels(), QStringList{"claude-x"});
    scripted->open("openai");
    // The predicate never holds, so this just runs the loop for 50 ms and gives the late lists
    // time to arrive.
    test::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(e->availableModels(), QStringList{"claude-x"}) << "openai's list landed under anthropic";
    EXPECT_EQ(e->providerId(), "anthropic");
}

TEST_F(AgentEditorTest, ARefusedSaveKeepsTheSheetOpenAndLeavesNoNewAgentBehind) {
    auto e = editor();
    e->setName("Writer");
    failSaves = 1;
    EXPECT_FALSE(saveClosing(*e));
    EXPECT_FALSE(e->errorText().isEmpty());
    EXPECT_TRUE(context->insertedModels().empty()) << "the refused agent stays pending in the context";
    // This save bypasses the refusal, so an agent still pending in the context would be written
    // here and found by the next check.
    ASSERT_TRUE(context->save().has_value());
    EXPECT_TRUE(storedAgents().empty());
    EXPECT_TRUE(saveClosing(*e)) << "a second Save can succeed";
    EXPECT_EQ(storedAgents().size(), 1u);
    EXPECT_TRUE(e->errorText().isEmpty());
}

TEST_F(AgentEditorTest, AnAgentDeletedWhileOpenIsNotRecreated) {
    auto agent = addAgent(true, QStringList{});
    auto e = editor(agent->id());
    context->remove(agent);
    ASSERT_TRUE(context->save().has_value());
    e->setName("Renamed");
    // Save closes the sheet without an error although there is no agent left to update.
    EXPECT_TRUE(saveClosing(*e));
    EXPECT_TRUE(storedAgents().empty());
}

TEST_F(AgentEditorTest, ACustomProviderIsListedAndFetchedAtItsAddress) {
    auto p = store::CustomProvider::make("lan-1", "Studio", "http://10.0.0.2:1234/v1", true, store::Date());
    context->insert(p);
    ASSERT_TRUE(context->save().has_value());
    auto e = editor();
    const auto entries = e->providers();
    // Six entries come from elsewhere; the custom provider is the seventh and last.
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries.last().toMap().value("name").toString(), "Studio");
    e->setProviderId("lan-1");
    ASSERT_TRUE(test::runUntil([&] { return !e->isFetchingModels(); }));
    EXPECT_EQ(e->providerDisplayName(), "Studio");
    EXPECT_EQ(scripted->calls.last().baseURL, std::optional<QString>("http://10.0.0.2:1234/v1"));
}

// The avatar grid draws each of its symbols from the icon font.
TEST(AgentEditorAvatars, EveryAvatarHasAGlyphTheFontDraws) {
    ASSERT_TRUE(design::PelSymbols::loadFont());
    // QRawFont answers for this one font without falling back to others, so a symbol that another
    // installed font could draw still fails.
    const QRawFont font = QRawFont::fromFont(QFont(design::PelSymbols::fontFamily(), 16));
    ASSERT_TRUE(font.isValid());
    ASSERT_EQ(AgentEditorViewModel::avatarOptions().size(), 20);
    for (const auto &name : AgentEditorViewModel::avatarOptions()) {
        const QString glyph = design::PelSymbols::glyph(name);
        // A glyph of one UTF-16 unit is needed for front() to be the whole character.
        ASSERT_EQ(glyph.size(), 1) << name.toStdString();
        EXPECT_TRUE(font.supportsCharacter(glyph.front())) << name.toStdString();
    }
}
