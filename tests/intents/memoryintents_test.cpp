/*
 * Runs the save, search and statistics intents and checks the text they show and the requests they
 * hand on. The fixture supplies the services: a gate that can refuse, a recording memory instead
 * of the live one, and fixed date settings. Arguments pass through the declaration's parameter
 * reader before they reach an intent, and the save and search coroutines are awaited to their end.
 * The statistics are checked twice, first as a pure report over hand-made rows, then over rows
 * read from a store file in a temporary directory.
 */
#include "intents/intentdeclaration.h"
#include "intents/memoryintents.h"

#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "recordingmemory.h"
#include "support/qtprinters.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::intents;

namespace {

// The services point back into the fixture: the gate captures this and memory is passed by
// address. A Fixture must therefore stay in place and outlive any services it hands out. The gate
// reads locked when it is called, so a test can flip the flag between two runs.
struct Fixture {
    test::RecordingMemory memory;
    bool locked = false;
    QStringList gated;
    MemoryIntentServices services() {
        MemoryIntentServices s;
        s.gate = [this](const QString &type) -> std::optional<IntentError> {
            // Recorded before the lock is looked at, so a refused call shows up in gated as well.
            gated << type;
            if (locked) return IntentError{IntentError::Kind::locked, QStringLiteral("Unlock Pellix to use this.")};
            return std::nullopt;
        };
        s.memory = &memory;
        // A fixed locale and time zone keep expected strings such as "Jan 5, 2026" the same on any
        // machine.
        s.dates = {QStringLiteral("en_US"), QStringLiteral("UTC")};
        return s;
    }
    IntentArguments args(const char *intent, QVariantMap values) {
        auto read = IntentParameterReader::read(*intentDeclaration(QString::fromLatin1(intent)), values);
        EXPECT_TRUE(read);
        return *read;
    }
};

// Noon UTC on the given day. Qt counts in milliseconds and the store in microseconds, hence the
// factor of 1000.
store::Date at(int y, int m, int d) {
    return store::fromMicroseconds(QDateTime(QDate(y, m, d), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch() * 1000);
}

}  // namespace

TEST(SaveMemoryIntent, TagsAndConfirmation) {
    // The text is split at commas, empty parts are dropped and the rest is trimmed, in that order.
    // The next cases depend on the order.
    EXPECT_EQ(SaveMemoryIntent::tagList(QStringLiteral("work, ideas ,, urgent")), (QStringList{"work", "ideas", "urgent"}));
    // A lone blank is not empty when the parts are dropped, and only trimming empties it, so one
    // empty tag remains.
    EXPECT_EQ(SaveMemoryIntent::tagList(QStringLiteral(" ")), (QStringList{""}));
    // The outer commas give empty parts that vanish, while both "a" tags stay: duplicates are not
    // merged.
    EXPECT_EQ(SaveMemoryIntent::tagList(QStringLiteral(",a,\ta\t,")), (QStringList{"a", "a"}));
    // A given but empty text means no tags. Only an absent value, as in the next case, brings in
    // the default "shortcut".
    EXPECT_EQ(SaveMemoryIntent::tagList(QString()), QStringList{});
    EXPECT_EQ(SaveMemoryIntent::tagList(std::nullopt), (QStringList{"shortcut"}));

    Fixture f;
    const auto r = test::await(SaveMemoryIntent::perform(
        f.args("SaveMemoryIntent", {{"content", QStringLiteral("Buy milk")}, {"isPinned", true}}), f.services()));
    ASSERT_TRUE(r);
    // No category, importance or tags were passed, so this text pins the defaults: user, 70% and
    // shortcut. The pushpin in the first line goes with isPinned.
    EXPECT_EQ(r->value, QStringLiteral("\u2705 Saved to memory \U0001F4CC\n  Category: user\n  Importance: 70%\n  Tags: shortcut"));
    EXPECT_EQ(r->dialog, r->value);
    ASSERT_EQ(f.memory.stored.size(), 1u);
    const auto &req = f.memory.stored[0];
    EXPECT_EQ(req.text, u"Buy milk");
    EXPECT_EQ(req.agentName, u"Siri Shortcut");
    EXPECT_FALSE(req.threadId);
    EXPECT_EQ(req.category, u"user");
    // Compared as float with a tolerance, because 0.7 has no exact binary form.
    EXPECT_FLOAT_EQ(static_cast<float>(req.importance), 0.7f);
    EXPECT_TRUE(req.isPinned && req.isUserCreated);
    EXPECT_FALSE(req.summary || req.unlessClearedSince);
}

TEST(SaveMemoryIntent, LockAndStoreFailureAreThrown) {
    Fixture f;
    f.locked = true;
    auto r = test::await(SaveMemoryIntent::perform(f.args("SaveMemoryIntent", {{"content", QStringLiteral("x")}}), f.services()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IntentError::Kind::locked);
    // The gate refuses before the memory service is called, so nothing is recorded.
    EXPECT_TRUE(f.memory.stored.empty());
    f.locked = false;
    // From here the recorder throws. The intent has to turn the exception into an error of kind
    // failed that carries the exception's text unchanged.
    f.memory.fail = true;
    r = test::await(SaveMemoryIntent::perform(f.args("SaveMemoryIntent", {{"content", QStringLiteral("x")}}), f.services()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (IntentError{IntentError::Kind::failed, "Embedding is not allowed for this provider."}));
}

TEST(SearchMemoryIntent, ResultText) {
    Fixture f;
    auto r = test::await(SearchMemoryIntent::perform(f.args("SearchMemoryIntent", {{"query", QStringLiteral("quarterly plan")}}),
                                                     f.services()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, u"No memories found matching 'quarterly plan'.");
    ASSERT_EQ(f.memory.searched.size(), 1u);
    EXPECT_EQ(f.memory.searched[0].topK, 5);
    EXPECT_FALSE(f.memory.searched[0].filterCategory);
    // One run asks the gate once, under the intent's own type name.
    EXPECT_EQ(f.gated, QStringList{"SearchMemoryIntent"});

    // The summary is shown in place of the content. The percentage comes from the importance, 1.0
    // giving 100%, and not from the 0.9 earlier in the list.
    chat::MemorySearchResult summary{"1", "long content", 0.9, std::nullopt, "decision", "The summary", 1.0, at(2026, 1, 5), {}};
    chat::MemorySearchResult fact{"2", "The user prefers metric units.", 0.8, "Planner", "fact", std::nullopt, 0.8,
                                  at(2026, 3, 3), {}};
    // With no summary the content itself is shown, cut from 300 to 120 characters with no
    // ellipsis.
    chat::MemorySearchResult longOne{"3", QString(300, u'x'), 0.7, std::nullopt, "chat", std::nullopt, 0.5, at(2026, 3, 4), {}};
    // The recorder returns these hits whatever the query asks for. That is why a fact and a chat
    // memory appear below under a "decision" filter: the intent passes the filter on and does not
    // apply it again to the answer.
    f.memory.hits = {summary, fact, longOne};
    r = test::await(SearchMemoryIntent::perform(
        f.args("SearchMemoryIntent", {{"query", QStringLiteral("units")}, {"categoryFilter", QStringLiteral("decision")}}),
        f.services()));
    ASSERT_TRUE(r);
    EXPECT_EQ(f.memory.searched[1].filterCategory, u"decision");
    // Hits keep the order in which the service returned them. The agent part is left out when a
    // hit has no agent, and a blank line follows the last entry too.
    const QString expected = QStringLiteral("Found 3 matching memories:\n\n"
                                            "1. [decision] The summary\n   \U0001F4C5 Jan 5, 2026 \u00B7 \u2B50\uFE0F 100%\n\n"
                                            "2. [fact] The user prefers metric units.\n   \U0001F4C5 Mar 3, 2026 \u00B7 "
                                            "\u2B50\uFE0F 80% \u00B7 \U0001F916 Planner\n\n"
                                            "3. [chat] ") +
                             QString(120, u'x') + QStringLiteral("\n   \U0001F4C5 Mar 4, 2026 \u00B7 \u2B50\uFE0F 50%\n\n");
    EXPECT_EQ(r->value, expected);

    // One hit reads in the singular; a memory an action saved names the actions, not Siri.
    chat::MemorySearchResult saved{"4", "Parking is on level 3.", 0.9, "Siri Shortcut", "fact", std::nullopt, 0.5,
                                   at(2026, 3, 4), {}};
    f.memory.hits = {saved};
    r = test::await(SearchMemoryIntent::perform(f.args("SearchMemoryIntent", {{"query", QStringLiteral("parking")}}), f.services()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, QStringLiteral("Found 1 matching memory:\n\n1. [fact] Parking is on level 3.\n   \U0001F4C5 Mar 4, 2026 "
                                       "\u00B7 \u2B50\uFE0F 50% \u00B7 \U0001F916 Pellix Action\n\n"));
}

TEST(MemoryStatsIntent, Report) {
    using Row = MemoryStatsIntent::Row;
    // With no rows the category and provider headings stay, but the Top Agents section is left out
    // altogether.
    EXPECT_EQ(MemoryStatsIntent::report({}, std::nullopt),
              QStringLiteral("\U0001F4CA Pellix Memory Stats\n\nTotal Memories: 0\nPinned: 0 \u00B7 User Created: 0\n\n"
                             "\U0001F4C1 Categories:\n\n\U0001F527 Providers:\n"));
    EXPECT_TRUE(MemoryStatsIntent::report({}, QStringLiteral("fact")).startsWith(u"\U0001F4CA Pellix Memory Stats \u2014 fact\n\n"));

    std::vector<Row> rows;
    const char *agents[] = {"a", "b", "c", "d", "e", "f"};
    // Agent number i gets i + 1 rows, so a to f make 1 + 2 + 3 + 4 + 5 + 6 = 21. Only the first
    // row of each agent is pinned, which gives 6 pinned rows.
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k <= i; ++k) rows.push_back({"fact", QString::fromLatin1(agents[i]), k == 0, true, "local"});
    // Differs from "fact" only in case and is counted as its own category. It has no agent, and
    // its pin raises the pinned total from 6 to 7.
    rows.push_back({"Fact", std::nullopt, true, false, "openai"});
    rows.push_back({"zeta", QString(), false, false, "openai"});
    const QString all = MemoryStatsIntent::report(rows, std::nullopt);
    EXPECT_TRUE(all.contains(u"Total Memories: 23\nPinned: 7 \u00B7 User Created: 21\n\n"));
    EXPECT_TRUE(all.contains(u"\U0001F4C1 Categories:\n  \u2022 fact: 21\n  \u2022 Fact: 1\n  \u2022 zeta: 1\n"));
    // The five largest agents; the empty name counts as a name but falls outside the five.
    EXPECT_TRUE(all.contains(u"\U0001F916 Top Agents:\n  \u2022 f: 6\n  \u2022 e: 5\n  \u2022 d: 4\n  \u2022 c: 3\n  \u2022 b: 2\n\n"));
    EXPECT_TRUE(all.endsWith(u"\U0001F527 Providers:\n  \u2022 local: 21\n  \u2022 openai: 2\n"));
    // The filter is exact about case: the 21 "fact" rows remain and the "Fact" row is gone, along
    // with its pin.
    const QString facts = MemoryStatsIntent::report(rows, QStringLiteral("fact"));
    EXPECT_TRUE(facts.contains(u"Total Memories: 21\nPinned: 6 \u00B7 User Created: 21\n"));
    EXPECT_FALSE(facts.contains(u"Fact: 1"));

    // The actions' memories are counted under the name they are shown by.
    const QString actions = MemoryStatsIntent::report({{"fact", QStringLiteral("Siri Shortcut"), false, true, "local"}}, std::nullopt);
    EXPECT_TRUE(actions.contains(u"\U0001F916 Top Agents:\n  \u2022 Pellix Action: 1\n")) << actions.toStdString();
    EXPECT_FALSE(actions.contains(u"Siri"));
}

TEST(MemoryStatsIntent, ReadsColumnsOfAStore) {
    // Declared first and so destroyed last, after the context and the container that use the file
    // in it.
    QTemporaryDir dir;
    auto container = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    ASSERT_TRUE(container);
    auto context = (*container)->makeContext();
    ASSERT_TRUE(context);
    auto entry = [](const char *category, std::optional<QString> agent, bool pinned) {
        auto e = store::MemoryEntry::make();
        e->setId(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        e->setContent(QStringLiteral("text"));
        e->setEmbedding(std::vector<float>(512, 0.1f));
        e->setSourceAgentName(agent);
        e->setEmbeddingProvider(QStringLiteral("on-device"));
        e->setCategory(QString::fromLatin1(category));
        e->setIsPinned(pinned);
        e->setIsUserCreated(true);
        return e;
    };
    (*context)->insert(entry("fact", QStringLiteral("Planner"), true));
    (*context)->insert(entry("chat", std::nullopt, false));
    // Saved first, so the result does not depend on whether readRows would see pending inserts.
    ASSERT_TRUE((*context)->save());
    const auto rows = MemoryStatsIntent::readRows(**context);
    ASSERT_EQ(rows.size(), 2u);
    Fixture f;
    auto services = f.services();
    services.context = context->get();
    // Called without await, unlike saving and searching: this intent returns its result directly.
    // Empty arguments mean no category filter.
    const auto r = MemoryStatsIntent::perform({}, services);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->value.contains(u"Total Memories: 2\nPinned: 1 \u00B7 User Created: 2\n"));
    // The entry without an agent adds to the totals but gets no line among the agents.
    EXPECT_TRUE(r->value.contains(u"\U0001F916 Top Agents:\n  \u2022 Planner: 1\n"));
    EXPECT_TRUE(r->value.contains(u"  \u2022 on-device: 2\n"));
    f.locked = true;
    // These services are built anew and no context is set on them, so the refusal has to come
    // before the store is read.
    EXPECT_EQ(MemoryStatsIntent::perform({}, f.services()).error().kind, IntentError::Kind::locked);
}
