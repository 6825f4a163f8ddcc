/*
 * Checks the default agents and personas put into a new store and the later removal of duplicates.
 * Seeding works on a model context and on flags that remember it was done, so the tests look at
 * the returned count, the flags and the rows saved in the file. Deduping compares copies with the
 * templates and with the ids that runs and discussions refer to, and waits for registered work on
 * an agent before deleting it. Helpers hold a lock on the file or keep an agent busy to bring
 * about these cases.
 */
#include "discussion/agentteampreset.h"
#include "discussion/defaultcontentseeding.h"

#include "async/sleep.h"
#include "platform/defaults.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/chatthread.h"
#include "store/discussionconfig.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "store/pellixschema.h"
#include "store/persona.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace pellix;
using namespace pellix::discussion;
using namespace std::chrono_literals;
namespace Seeding = pellix::discussion::DefaultContentSeeding;

namespace {

// Flags kept in memory. A new object stands for a program that has not seeded yet, which lets a
// test seed the same store again.
class MemoryFlags final : public SeedFlagStore {
public:
    bool seedFlag(const QString &key) const override { return set.contains(key); }
    void setSeedFlag(const QString &key) override { set.insert(key); }
    QSet<QString> set;
};

// Each test works on real store files in its own folder, through one context. Changes made through
// that context reach the file when the test or the called function saves.
class SeedingTest : public ::testing::Test {
protected:
    void SetUp() override { openStore(QStringLiteral("default.store")); }

    // A new store file of that name.
    void openStore(const QString &name) {
        // A failed assertion here returns from this helper only, not from the test that called it.
        ASSERT_TRUE(dir.isValid());
        // Drops the old context before its container is replaced further down.
        context.reset();
        path = dir.filePath(name);
        store::ModelContainer::Options options;
        options.busyTimeoutMs = 50;  // a locked file fails the save quickly
        auto c = store::ModelContainer::open(path, store::pellixSchemaV11(), options);
        ASSERT_TRUE(c.has_value());
        container = *c;
        context = std::move(*container->makeContext());
    }

    // A failed fetch is returned as an empty list.
    std::vector<std::shared_ptr<store::AgentProfile>> agents() {
        auto all = context->fetch(store::FetchDescriptor<store::AgentProfile>());
        return all ? *all : std::vector<std::shared_ptr<store::AgentProfile>>{};
    }
    std::vector<std::shared_ptr<store::Persona>> personas() {
        auto all = context->fetch(store::FetchDescriptor<store::Persona>());
        return all ? *all : std::vector<std::shared_ptr<store::Persona>>{};
    }
    // Rows in the file, not in the context.
    qint64 fileRows(const char *table) {
        // A new context does not see what the fixture's context has not saved yet, so the count
        // shows what was really written. Any name but AgentProfile counts personas.
        auto other = container->makeContext();
        // Compared as a std::string, because comparing two char pointers would compare addresses.
        if (table == std::string("AgentProfile")) return qint64((*other)->fetch(store::FetchDescriptor<store::AgentProfile>())->size());
        return qint64((*other)->fetch(store::FetchDescriptor<store::Persona>())->size());
    }
    // Without a prompt the agent is an untouched copy of the template; with one it counts as
    // edited by the user. The agent is only inserted, so the caller has to save.
    std::shared_ptr<store::AgentProfile> addAgent(const QString &id, const Seeding::SeedTemplate &t,
                                                  const QString &prompt = {}) {
        auto agent = store::AgentProfile::make(id, t.name, prompt.isEmpty() ? t.systemPrompt : prompt,
                                               QStringLiteral("openai"), QStringLiteral("m"), std::nullopt, std::nullopt,
                                               t.icon, t.colorHex, std::nullopt);
        context->insert(agent);
        return agent;
    }
    Seeding::SeedTemplate agentTemplate(const QString &name) {
        for (const auto &t : Seeding::agentTemplates())
            if (t.name == name) return t;
        // Marks the test as failed but goes on with an empty template, since a helper that returns
        // a value cannot use a fatal assertion.
        ADD_FAILURE() << name.toStdString();
        return {};
    }
    // Waits until the deduping is finished, so it does not suit a test in which an owner is still
    // busy; those start dedupeThenMark() instead.
    qint64 dedupe(QSet<QString> referenced) { return test::await(Seeding::dedupeAgents(*context, std::move(referenced), registry)); }

    QTemporaryDir dir;
    QString path;
    // Declared before the context and so destroyed after it.
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    store::OwnedWork registry;
    MemoryFlags flags;
};

// Holds a write lock on the file from another connection while it lives.
class FileLock {
public:
    explicit FileLock(const QString &path) {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        // BEGIN IMMEDIATE takes the write lock at once, while a plain BEGIN would wait for the
        // first write. Tests must check ok(), because without the lock they would prove nothing.
        m_ok = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~FileLock() {
        // Gives the lock back before the connection closes; nothing was written under it.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    bool ok() const { return m_ok; }

private:
    sqlite3 *m_db = nullptr;
    bool m_ok = false;
};

// An owner working on an agent until the test lets it stop.
class BusyOwner final : public store::StoreQuiescable {
public:
    // Notes that it was asked to stop, then looks every 5 ms whether the test has released it.
    // Whoever awaits this is held up until then.
    QCoro::Task<void> quiesce() override {
        asked = true;
        while (!released) co_await async::sleepFor(5ms);
    }
    bool asked = false;
    bool released = false;
};

// Lets a test watch the deduping without blocking on it. The coroutine holds references, so the
// context, the registry and `done` must outlive it.
QCoro::Task<void> dedupeThenMark(store::ModelContext &context, store::OwnedWork &registry, bool &done) {
    co_await Seeding::dedupeAfterImport(context, registry);
    done = true;
}

}  // namespace

TEST(AgentTeamPreset, CatalogueIsBuiltOnceWithUniqueNames) {
    const auto &presets = AgentTeamPreset::allPresets();
    ASSERT_EQ(presets.size(), 5);
    // The same address on a second call shows that the list is not built again. This matters for
    // ids: each constructed preset gets its own, so a rebuilt list would have other ids.
    EXPECT_EQ(&presets, &AgentTeamPreset::allPresets());
    EXPECT_EQ(presets[0].id(), AgentTeamPreset::allPresets()[0].id());
    EXPECT_EQ(presets[2].icon(), QString::fromUtf16(u"\u270D\uFE0F"));
    EXPECT_EQ(presets[1].suggestedTurns(), 6);
    QSet<QString> names;
    QMap<QString, int> colours;
    for (const auto &p : presets) {
        ASSERT_EQ(p.agents().size(), 3);
        for (const auto &a : p.agents()) {
            names.insert(a.name);
            ++colours[a.themeColorHex];
            EXPECT_FALSE(a.systemPrompt.contains(u'\n'));
        }
    }
    // Five presets of three agents give 15 names. Agent ids are made from names, so a repeated
    // name would lead to a repeated id.
    EXPECT_EQ(names.size(), 15);
    EXPECT_EQ(colours.value("#6366F1"), 2);
    EXPECT_EQ(colours.value("#EF4444"), 2);
    EXPECT_EQ(colours.value("#8B5CF6"), 2);
    // Two presets with the same contents still differ in id, so an id must not be used to compare
    // contents.
    const AgentTeamPreset a(QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("d"), {}, QStringLiteral("g"), 1);
    const AgentTeamPreset b(QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("d"), {}, QStringLiteral("g"), 1);
    EXPECT_NE(a.id(), b.id());
}

TEST(DefaultContentSeedingIds, SlugsAndTemplates) {
    // A name is lower-cased, and each run of other characters becomes one hyphen, with none left
    // at the ends: in "Alex (CEO)" the space and bracket turn into one hyphen and the last bracket
    // goes. Accented letters and digits stay. A name without letters or digits leaves the bare
    // prefix.
    const std::pair<const char *, const char *> cases[] = {
        {"General Assistant", "default-agent-general-assistant"},
        {"Alex (CEO)", "default-agent-alex-ceo"},
        {"Priya (Product Manager)", "default-agent-priya-product-manager"},
        {"  Zoë -- Ünïcode 42 ", "default-agent-zoë-ünïcode-42"},
        {"()!!", "default-agent-"},
        {"", "default-agent-"},
    };
    for (const auto &[name, id] : cases) EXPECT_EQ(Seeding::agentId(QString::fromUtf8(name)), QString::fromUtf8(id)) << name;
    const auto templates = Seeding::agentTemplates();
    ASSERT_EQ(templates.size(), 16);
    EXPECT_EQ(templates[0], (Seeding::SeedTemplate{"default-agent-general-assistant", "General Assistant",
                                                   "You are a helpful, smart, and concise AI assistant.", "sparkles", "#007AFF"}));
    EXPECT_EQ(templates[1].id, "default-agent-alex-ceo");
    EXPECT_EQ(templates[15].name, "Zara (Engineer)");
    EXPECT_EQ(Seeding::personaTemplates().size(), store::Persona::defaults().size());
}

TEST_F(SeedingTest, SeedsOnceAndOnlyIntoAnEmptyLibrary) {
    struct Case {
        const char *name;
        bool storeHasAgent, flagSet, forTests;
        qint64 inserted;
        bool flagAfter;
    };
    // In normal use a set flag or an existing agent stops the seeding, and the flag is set even if
    // the library was not empty, so defaults do not turn up later. For tests the flag is ignored
    // and left as it was, but the library must still be empty.
    const Case cases[] = {
        {"first run", false, false, false, 16, true},
        {"already seeded", false, true, false, 0, true},
        {"library of the user's own", true, false, false, 0, true},
        {"tests: flag neither read nor set", false, true, true, 16, true},
        {"tests on a fresh flag store", false, false, true, 16, false},
        {"tests, library not empty", true, false, true, 0, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Every case has its own file, so rows from one do not make the next library look used.
        openStore(QStringLiteral("case%1.store").arg(++n));
        MemoryFlags local;
        if (c.flagSet) local.setSeedFlag(Seeding::agentsFlagKey);
        if (c.storeHasAgent) {
            addAgent(QStringLiteral("mine"), agentTemplate(QStringLiteral("Alex (CEO)")), QStringLiteral("my prompt"));
            // Saved first, because fileRows() counts the user's agent in the file.
            ASSERT_TRUE(context->save());
        }
        EXPECT_EQ(Seeding::seedAgents(*context, QStringLiteral("openai"), QStringLiteral("gpt-x"), local, c.forTests), c.inserted) << c.name;
        EXPECT_EQ(local.seedFlag(Seeding::agentsFlagKey), c.flagAfter) << c.name;
        EXPECT_EQ(fileRows("AgentProfile"), c.inserted + (c.storeHasAgent ? 1 : 0)) << c.name;
    }

    openStore(QStringLiteral("seeded.store"));
    ASSERT_EQ(Seeding::seedAgents(*context, QStringLiteral("openai"), QStringLiteral("gpt-x"), flags), 16);
    // Rereads one agent by its id to check what the template and the arguments were turned into;
    // tools, servers and character stay unset.
    auto stored = context->fetch(store::FetchDescriptor<store::AgentProfile>(
        store::Predicate::equal(QStringLiteral("id"), store::StoreValue(QStringLiteral("default-agent-general-assistant")))));
    ASSERT_EQ(stored->size(), 1u);
    const auto &general = stored->front();
    EXPECT_EQ(general->providerId(), "openai");
    EXPECT_EQ(general->model(), "gpt-x");
    EXPECT_EQ(general->useTools(), std::nullopt);
    EXPECT_EQ(general->enabledMCPServers(), std::nullopt);
    EXPECT_EQ(general->avatarSystemImage(), "sparkles");
    EXPECT_EQ(general->characterId(), std::nullopt);
    // Deleting everything does not bring the defaults back.
    for (auto &a : agents()) context->remove(a);
    ASSERT_TRUE(context->save());
    // The library is empty again, so it is the flag alone that holds the defaults back.
    EXPECT_EQ(Seeding::seedAgents(*context, QStringLiteral("openai"), QStringLiteral("gpt-x"), flags), 0);

    const qint64 builtIn = store::Persona::defaults().size();
    EXPECT_EQ(Seeding::seedPersonas(*context, flags), builtIn);
    EXPECT_TRUE(flags.seedFlag(Seeding::personasFlagKey));
    // The flag set by the first call stops the second.
    EXPECT_EQ(Seeding::seedPersonas(*context, flags), 0);
    EXPECT_EQ(fileRows("Persona"), builtIn);
    for (const auto &p : personas()) EXPECT_TRUE(p->isBuiltIn());

    // Only the missing ones arrive; none missing still marks the store seeded.
    MemoryFlags fresh;
    // With one persona gone and a new flag store, exactly that one is added. Agents are treated
    // differently: any agent in the store stops their seeding.
    context->remove(personas().front());
    ASSERT_TRUE(context->save());
    EXPECT_EQ(Seeding::seedPersonas(*context, fresh), 1);
    MemoryFlags again;
    EXPECT_EQ(Seeding::seedPersonas(*context, again), 0);
    EXPECT_TRUE(again.seedFlag(Seeding::personasFlagKey));
}

TEST_F(SeedingTest, AFailedSaveLeavesTheFlagUnsetAndNothingPending) {
    {
        // The lock lasts until the end of this block. The short busy timeout set in openStore()
        // keeps the two failing saves from waiting long.
        FileLock lock(path);
        ASSERT_TRUE(lock.ok());
        EXPECT_EQ(Seeding::seedAgents(*context, QStringLiteral("openai"), QStringLiteral("m"), flags), 0);
        EXPECT_EQ(Seeding::seedPersonas(*context, flags), 0);
        EXPECT_FALSE(flags.seedFlag(Seeding::agentsFlagKey));
        EXPECT_FALSE(flags.seedFlag(Seeding::personasFlagKey));
        // The inserted rows must be taken back after a failed save; left pending, they would be
        // written by some later save although the flag is unset.
        EXPECT_FALSE(context->hasChanges());
    }
    // Once the file is free the next launch seeds.
    EXPECT_EQ(Seeding::seedAgents(*context, QStringLiteral("openai"), QStringLiteral("m"), flags), 16);
    EXPECT_TRUE(flags.seedFlag(Seeding::agentsFlagKey));
    EXPECT_EQ(fileRows("AgentProfile"), 16);
}

// Nine agents in four groups of the same name. Alex loses the untouched copy, Sam the seeded one
// that nothing refers to, and Kai the seeded one beside two referenced copies; both General
// Assistants carry the user's prompt and stay. That makes 3 deleted and 6 left.
TEST_F(SeedingTest, DuplicateAgentsKeepTheReferencedThenTheEditedCopy) {
    const auto alex = agentTemplate(QStringLiteral("Alex (CEO)"));
    const auto sam = agentTemplate(QStringLiteral("Sam (CTO)"));
    const auto kai = agentTemplate(QStringLiteral("Kai (Security Expert)"));
    const auto general = agentTemplate(QStringLiteral("General Assistant"));
    auto alexCopy = addAgent(alex.id, alex);
    auto alexEdited = addAgent(alex.id, alex, QStringLiteral("Alex, edited by the user"));
    auto samSeeded = addAgent(sam.id, sam);
    auto samReferenced = addAgent(QStringLiteral("RANDOM-SAM"), sam);
    auto kaiOne = addAgent(QStringLiteral("KAI-1"), kai);
    auto kaiTwo = addAgent(QStringLiteral("KAI-2"), kai);
    auto kaiSeeded = addAgent(kai.id, kai);
    auto usersGeneral = addAgent(QStringLiteral("USER-GA"), general, QStringLiteral("my own prompt"));
    auto usersGeneralTwin = addAgent(QStringLiteral("USER-GA-2"), general, QStringLiteral("my own prompt"));
    ASSERT_TRUE(context->save());

    // A run points at the random Sam, a discussion at both random Kais, a broken config at nothing.
    context->insert(store::AutonomousAgentRun::make(
        QStringLiteral("RUN"), QStringLiteral("goal"), QStringLiteral("RANDOM-SAM"), QStringLiteral("openai"),
        QStringLiteral("m"), store::AutonomousAgentRunStatus::completed, 10, 1, 0, 0, 0, store::currentDate(), std::nullopt));
    auto discussion = store::ChatThread::make();
    discussion->setId(QStringLiteral("T1"));
    discussion->setDiscussionConfigJSON(
        store::DiscussionConfig(QStringLiteral("openai"), QStringLiteral("m"), 4, 0, {QStringLiteral("KAI-1"), QStringLiteral("KAI-2")},
                                {}, std::nullopt, std::nullopt, false, false, true)
            .toJSON());
    auto broken = store::ChatThread::make();
    broken->setId(QStringLiteral("T2"));
    // A configuration that cannot be read adds no ids and does not stop the others from being
    // collected.
    broken->setDiscussionConfigJSON(QStringLiteral("{not json"));
    context->insert(discussion);
    context->insert(broken);
    ASSERT_TRUE(context->save());
    const QSet<QString> referenced = Seeding::referencedAgentIds(*context);
    EXPECT_EQ(referenced, (QSet<QString>{"RANDOM-SAM", "KAI-1", "KAI-2"}));

    EXPECT_EQ(dedupe(referenced), 3);
    QSet<QString> left;
    // The start of the prompt is added to the id because both Alex copies share one id, which
    // alone would not tell which survived.
    for (const auto &a : agents()) left.insert(a->id() + u'|' + a->systemPrompt().left(12));
    EXPECT_EQ(left, (QSet<QString>{alex.id + "|Alex, edited", "RANDOM-SAM|" + sam.systemPrompt.left(12),
                                   "KAI-1|" + kai.systemPrompt.left(12), "KAI-2|" + kai.systemPrompt.left(12),
                                   "USER-GA|my own promp", "USER-GA-2|my own promp"}));
    EXPECT_EQ(fileRows("AgentProfile"), 6);
    // A second run finds nothing more to remove.
    EXPECT_EQ(dedupe(referenced), 0);
}

// After an import, an untouched copy that a run points to ranks first; the copy the user
// edited is kept beside it, never deleted.
TEST_F(SeedingTest, AnEditedAgentOutlivesAReferencedUntouchedCopy) {
    const auto sam = agentTemplate(QStringLiteral("Sam (CTO)"));
    addAgent(sam.id, sam, QStringLiteral("Sam, as the user rewrote him"));
    addAgent(QStringLiteral("IMPORTED-SAM"), sam);
    addAgent(QStringLiteral("IMPORTED-SAM-2"), sam);  // untouched and unreferenced: it goes
    context->insert(store::AutonomousAgentRun::make(
        QStringLiteral("RUN"), QStringLiteral("goal"), QStringLiteral("IMPORTED-SAM"), QStringLiteral("openai"),
        QStringLiteral("m"), store::AutonomousAgentRunStatus::completed, 10, 1, 0, 0, 0, store::currentDate(), std::nullopt));
    ASSERT_TRUE(context->save());

    // Uses the entry point for imports, which is given no set of referenced ids and has to find
    // the run's agent itself.
    bool done = false;
    auto task = dedupeThenMark(*context, registry, done);
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    QStringList left;
    for (const auto &a : agents()) left << a->id() + u'|' + a->systemPrompt().left(16);
    left.sort();
    // The order comes from the sort above, where capital letters come before small ones.
    EXPECT_EQ(left, (QStringList{"IMPORTED-SAM|" + sam.systemPrompt.left(16), sam.id + "|Sam, as the user"}));
    EXPECT_EQ(fileRows("AgentProfile"), 2);
}

TEST_F(SeedingTest, DuplicatePersonasKeepTheEditedCopy) {
    const auto t = Seeding::personaTemplates().front();
    // Each call adds another row under the template's own id, so the copies differ at most in
    // their prompt.
    const auto add = [&](const QString &prompt) {
        context->insert(store::Persona::make(t.id, t.name, prompt, t.icon, t.colorHex, true, store::currentDate()));
    };
    add(t.systemPrompt);
    add(t.systemPrompt);
    add(t.systemPrompt);
    // Has the template's name and text but its own id. It is no duplicate and stays through all
    // three rounds.
    context->insert(store::Persona::make(QStringLiteral("USER-P"), t.name, t.systemPrompt, t.icon, t.colorHex, false,
                                         store::currentDate()));
    ASSERT_TRUE(context->save());
    // Three copies under one id come down to one, which with USER-P leaves two rows.
    EXPECT_EQ(Seeding::dedupePersonas(*context), 2);
    EXPECT_EQ(fileRows("Persona"), 2);

    add(t.systemPrompt);
    add(QStringLiteral("edited"));
    ASSERT_TRUE(context->save());
    // The copy left from the first round and the new untouched one both give way to the edited
    // one.
    EXPECT_EQ(Seeding::dedupePersonas(*context), 2);
    QStringList prompts;
    for (const auto &p : personas()) prompts << p->id() + u'|' + p->systemPrompt();
    prompts.sort();
    EXPECT_EQ(prompts, (QStringList{"USER-P|" + t.systemPrompt, t.id + "|edited"}));

    // Two edits under one id are both the user's: only the untouched copy goes.
    add(t.systemPrompt);
    add(QStringLiteral("edited again"));
    ASSERT_TRUE(context->save());
    // Three rows share the id now: two different edits and one untouched copy.
    EXPECT_EQ(Seeding::dedupePersonas(*context), 1);
    prompts.clear();
    for (const auto &p : personas()) prompts << p->id() + u'|' + p->systemPrompt();
    prompts.sort();
    EXPECT_EQ(prompts, (QStringList{"USER-P|" + t.systemPrompt, t.id + "|edited", t.id + "|edited again"}));
}

TEST_F(SeedingTest, DedupingAnAgentOfARunningDiscussionWaitsForIt) {
    const auto riley = agentTemplate(QStringLiteral("Riley (QA Lead)"));
    addAgent(riley.id, riley);
    addAgent(QStringLiteral("RILEY-COPY"), riley);
    ASSERT_TRUE(context->save());
    // Registered for the seeded agent, which is the copy to be deleted. Its id starts with a small
    // d, which sorts after the capital R of the kept one.
    auto owner = std::make_shared<BusyOwner>();
    // Equal copies: the one whose id sorts first ("RILEY-COPY") is kept.
    registry.registerOwner(owner, {store::WorkSubject::agent(riley.id)});

    bool done = false;
    auto task = dedupeThenMark(*context, registry, done);
    // Waits until the owner has been asked, so the checks below look at a deduping that is held up
    // and not at one that has yet to start.
    ASSERT_TRUE(test::runUntil([&] { return owner->asked; }));
    // Leaves time for about ten of the owner's 5 ms waits, in which a deduping that did not wait
    // would finish.
    test::spinFor(50ms);
    EXPECT_FALSE(done);
    EXPECT_EQ(fileRows("AgentProfile"), 2) << "nothing is deleted while the discussion runs";
    // Ends the owner's loop at its next look, after which the deletion can go ahead.
    owner->released = true;
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    ASSERT_EQ(agents().size(), 1u);
    EXPECT_EQ(agents().front()->id(), "RILEY-COPY");
}

TEST(SeedFlagStore, FlagsAreSetOnceAndSurviveTheSettingsFile) {
    QTemporaryDir dir;
    auto defaults = std::make_shared<platform::SettingsDefaults>(dir.filePath("defaults.ini"));
    DefaultsSeedFlagStore flags(defaults);
    EXPECT_FALSE(flags.seedFlag(SeedFlagStore::didSeedDefaultPersonas));
    EXPECT_FALSE(flags.seedFlag(SeedFlagStore::didSeedDefaultAgents));
    flags.setSeedFlag(SeedFlagStore::didSeedDefaultPersonas);
    // Setting a flag twice must do no harm; the other flag stays unset below.
    flags.setSeedFlag(SeedFlagStore::didSeedDefaultPersonas);
    EXPECT_TRUE(flags.seedFlag(SeedFlagStore::didSeedDefaultPersonas));
    EXPECT_FALSE(flags.seedFlag(SeedFlagStore::didSeedDefaultAgents));
    // Writes the values to the file, since the next object reads the file and shares no memory
    // with this one.
    defaults->sync();
    DefaultsSeedFlagStore reread(std::make_shared<platform::SettingsDefaults>(dir.filePath("defaults.ini")));
    EXPECT_TRUE(reread.seedFlag(SeedFlagStore::didSeedDefaultPersonas));
    // Written through the settings object that `flags` also uses, so it is seen without another
    // sync.
    defaults->setValue("didSeedDefaultAgents", QStringLiteral("yes"));
    EXPECT_FALSE(flags.seedFlag(SeedFlagStore::didSeedDefaultAgents)) << "a value that is no Boolean reads as unset";
}
