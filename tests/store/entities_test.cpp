// Every entity kind of the store: declared defaults, a stored round trip of every property
// through the file, and persistent identity.
#include "storefixture.h"

#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/generatedimagerecord.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/standingagent.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

namespace {

// Relationships hand out weak references to their objects, so an entity outside a shared_ptr
// would throw from its setters: no entity can be made any other way.
template <class T>
class EntityMaking : public ::testing::Test {};
using EveryEntity = ::testing::Types<ChatThread, ChatMessage, Persona, KnowledgeChunk, KnowledgeBase, MCPServerConfig,
                                     AgentProfile, SavedPrompt, StandingAgent, AutonomousAgentRun, AutonomousAgentStep,
                                     GeneratedImageRecord, MemoryEntry, CustomProvider>;
// The suite is instantiated once per listed type, so the body below runs as fourteen separate
// tests. A kind left out of the list still compiles and simply goes unchecked here, so a new
// entity has to be added by hand.
TYPED_TEST_SUITE(EntityMaking, EveryEntity);

// The traits judge construction as code outside the class would, so a constructor that exists but
// is private counts as not constructible. Materialise can be named from here, yet naming it must
// not open a second way in. That leaves make() on the type and the factory held by the
// description, and both are tried.
TYPED_TEST(EntityMaking, OnlyIntoASharedPointer) {
    EXPECT_FALSE(std::is_default_constructible_v<TypeParam>);
    EXPECT_FALSE((std::is_constructible_v<TypeParam, typename TypeParam::Materialise>));
    const auto made = TypeParam::make();
    // weak_from_this() is empty for an object that no shared_ptr owns. Getting the same pointer
    // back from lock() therefore shows that make() itself set up the ownership.
    EXPECT_EQ(made->weak_from_this().lock(), made);
    // The shared_ptr from the description's factory is a temporary that lives to the end of the
    // full expression, so its object is still alive when expired() is asked.
    EXPECT_EQ(TypeParam::description().make()->weak_from_this().expired(), false);
}

// Only the message's setter is called, but both ends are checked: setting the thread must also put
// the message into the thread's own collection.
TEST(EntityMakingTest, RelationshipSettersWorkOnMadeEntities) {
    auto thread = ChatThread::make();
    auto message = ChatMessage::make();
    message->setThread(thread);
    EXPECT_EQ(message->thread(), thread);
    EXPECT_TRUE(thread->allMessages().contains(message));
}

}  // namespace

namespace {

// Both dates have digits down to the single microsecond (.123456 and .654321), so a trip that
// rounded to seconds or milliseconds would give back another value. They also differ from each
// other, so one date read in place of the other is noticed.
const Date t1 = fromMicroseconds(1'700'000'000'123'456);
const Date t2 = fromMicroseconds(1'710'000'000'654'321);

// Accepts 8-4-4-4-12 hex digits in upper case only; lower-case digits or surrounding braces fail
// the match. The pattern is static, so it is compiled on the first call and reused.
bool isUpperUuid(const QString &s) {
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return re.match(s).hasMatch();
}

// One row of the table that the tests loop over. Concrete types are hidden behind PersistentModel
// and the description, so one loop can handle kinds that share no other interface. The makers are
// std::function rather than plain function pointers because the lambdas return a shared_ptr to the
// concrete type, which std::function converts to the base pointer on return.
struct EntityCase {
    const char *name;
    const EntityDescription &(*description)();
    std::function<std::shared_ptr<PersistentModel>()> makeDefault;
    // Every property set away from its default (optionals present).
    std::function<std::shared_ptr<PersistentModel>(const QString &id)> makeFilled;
    std::function<void(const PersistentModel &)> checkDefaults;
};

// The cast is unchecked: T must be the type that the same table row made. Pairing a row's
// checkDefaults with another row's maker would be undefined behaviour, not a test failure.
template <class T>
const T &as(const PersistentModel &m) {
    return static_cast<const T &>(m);
}

// Builds a new table on every call, always in the same order. The round-trip test relies on that
// order: it records values by position from one call and compares them by position with a second
// call. Every filled value other than the id and the plain dates must differ from the declared
// default, or that test reports the property as not exercised.
std::vector<EntityCase> cases() {
    return {
        {"AgentProfile", &AgentProfile::description, [] { return AgentProfile::make(); },
         [](const QString &id) {
             // The tool switch is given as a present false, which must not come back as "no
             // value", the default. One server id contains a slash, so the list's encoding has to
             // return that character unchanged too.
             return AgentProfile::make(id, "Ada", "Be terse.", "anthropic", "claude-sonnet-5-5", false,
                                                   QStringList{"srv-1", "srv/2"}, "star", "#112233", "nova");
         },
         [](const PersistentModel &m) {
             const auto &a = as<AgentProfile>(m);
             EXPECT_EQ(a.name(), "");
             EXPECT_EQ(a.systemPrompt(), "You are a helpful AI assistant.");
             EXPECT_EQ(a.providerId(), "openai");
             EXPECT_EQ(a.model(), "gpt-6.1-sol");
             // Unset is a state of its own here, apart from false, and the server list below
             // likewise tells "no list" from an empty one.
             EXPECT_EQ(a.useTools(), std::nullopt);
             EXPECT_EQ(a.enabledMCPServers(), std::nullopt);
             EXPECT_EQ(a.avatarSystemImage(), "person.crop.circle.fill");
             EXPECT_EQ(a.themeColorHex(), "#007AFF");
             EXPECT_EQ(a.characterId(), std::nullopt);
         }},
        {"StandingAgent", &StandingAgent::description, [] { return StandingAgent::make(); },
         [](const QString &id) {
             // Weekly and hour 21 stand against the defaults daily and 8, and the agent is
             // switched off because the default is on. The optional properties are all present,
             // since an absent one would equal its default.
             return StandingAgent::make(id, "Digest", "Summarise news", "gemini", "gemini-3.8-flash", false,
                                                    StandingAgentFrequency::weekly, 21, t2, "boom", t1, "T-1", "sun",
                                                    "#000000");
         },
         [](const PersistentModel &m) {
             const auto &a = as<StandingAgent>(m);
             EXPECT_EQ(a.name(), "Standing Agent");
             EXPECT_EQ(a.goal(), "");
             EXPECT_EQ(a.providerId(), "openai");
             EXPECT_EQ(a.model(), "gpt-6-luna");
             EXPECT_TRUE(a.isEnabled());
             // The raw text is compared, not the enum, so the exact spelling of the default is
             // pinned down as well.
             EXPECT_EQ(a.frequencyRaw(), "daily");
             EXPECT_EQ(a.preferredHour(), 8);
             EXPECT_EQ(a.lastRunAt(), std::nullopt);
             EXPECT_EQ(a.lastFailureReason(), std::nullopt);
             EXPECT_EQ(a.targetThreadId(), std::nullopt);
             EXPECT_EQ(a.systemImage(), "clock.badge");
             EXPECT_EQ(a.themeColorHex(), "#5E5CE6");
             // No clock is set for this check, so a new agent that has never run must count as due
             // at whatever hour the test happens to run, whatever its preferred hour of 8 says.
             EXPECT_TRUE(a.isDue());
         }},
        {"AutonomousAgentRun", &AutonomousAgentRun::description, [] { return AutonomousAgentRun::make(); },
         [](const QString &id) {
             // The numbers form a plausible finished run: 7 steps of 7 with the limit reached, and
             // 100 + 50 = 150 tokens. Using 7 twice is fine for the check against defaults, as it
             // differs from both the default limit of 25 and the default count of 0.
             return AutonomousAgentRun::make(id, "Ship it", "AGENT-1", "anthropic", "claude-haiku-4-5",
                                                         AutonomousAgentRunStatus::stepLimitReached, 7, 7, 100, 50, 150,
                                                         t1, t2);
         },
         [](const PersistentModel &m) {
             const auto &r = as<AutonomousAgentRun>(m);
             EXPECT_EQ(r.goal(), "");
             EXPECT_EQ(r.agentProfileId(), std::nullopt);
             EXPECT_EQ(r.providerId(), "openai");
             EXPECT_EQ(r.model(), "gpt-6-luna");
             EXPECT_EQ(r.statusRaw(), "planning");
             EXPECT_EQ(r.stepLimit(), 25);
             EXPECT_EQ(r.currentStepCount(), 0);
             EXPECT_EQ(r.promptTokens() + r.completionTokens() + r.totalTokens(), 0);
         }},
        {"AutonomousAgentStep", &AutonomousAgentStep::description,
         [] { return AutonomousAgentStep::make(); },
         [](const QString &id) {
             // The attachment is not among these arguments and defaults to no value, so it is set
             // separately before the entity is returned. Without that step the round trip would
             // complain that the column is not exercised.
             auto s = AutonomousAgentStep::make(id, "RUN-1", 3, "thinking", "write_file", "{\"p\":1}",
                                                            "{\"ok\":true}", true,
                                                            AutonomousAgentStepApprovalState::approved, t1);
             s->setAttachmentJSON(QStringLiteral("{\"x\":1}"));
             return s;
         },
         [](const PersistentModel &m) {
             const auto &s = as<AutonomousAgentStep>(m);
             EXPECT_EQ(s.runId(), "");
             EXPECT_EQ(s.ordinal(), 0);
             EXPECT_EQ(s.planningNote(), std::nullopt);
             EXPECT_EQ(s.toolName(), "");
             EXPECT_EQ(s.argumentsJSON(), "");
             // A step without a result holds no value, while the arguments above start as empty
             // text; the two must not be confused.
             EXPECT_EQ(s.resultJSON(), std::nullopt);
             EXPECT_FALSE(s.isWrite());
             EXPECT_EQ(s.approvalStateRaw(), "notNeeded");
             EXPECT_EQ(s.attachmentJSON(), std::nullopt);
         }},
        {"CustomProvider", &CustomProvider::description, [] { return CustomProvider::make(); },
         [](const QString &id) { return CustomProvider::make(id, "LM Studio", "http://127.0.0.1:1234/v1", false, t1); },
         [](const PersistentModel &m) {
             const auto &p = as<CustomProvider>(m);
             EXPECT_EQ(p.name(), "");
             EXPECT_EQ(p.baseURL(), "");
             EXPECT_TRUE(p.isEnabled());
         }},
        {"GeneratedImageRecord", &GeneratedImageRecord::description,
         [] { return GeneratedImageRecord::make(); },
         [](const QString &id) {
             // The length has to be given because the data contains zero bytes: 8 bytes, then 2
             // zeros, then the 6 letters of "binary" make 16. Without it QByteArray would stop at
             // the first zero and keep 8 bytes, and the trip would no longer show that zeros
             // survive in a data column.
             QByteArray png("\x89PNG\r\n\x1a\n\0\0binary", 16);
             return GeneratedImageRecord::make(id, "a cat", "openai", "img-2", "Image Two", t1, "A.png", 640,
                                                           480, true, png);
         },
         [](const PersistentModel &m) {
             const auto &r = as<GeneratedImageRecord>(m);
             for (const auto &s : {r.prompt(), r.providerId(), r.modelId(), r.modelName(), r.fileName()}) EXPECT_EQ(s, "");
             EXPECT_EQ(r.width(), 0);
             EXPECT_EQ(r.height(), 0);
             EXPECT_FALSE(r.isFavorite());
             // No picture is an absent value, not an empty byte array.
             EXPECT_EQ(r.imageData(), std::nullopt);
         }},
        {"KnowledgeBase", &KnowledgeBase::description, [] { return KnowledgeBase::make(); },
         [](const QString &id) { return KnowledgeBase::make(id, "Research", t1, "openai", 12, 3); },
         [](const PersistentModel &m) {
             const auto &b = as<KnowledgeBase>(m);
             EXPECT_EQ(b.name(), "Knowledge Base");
             EXPECT_EQ(b.embeddingProvider(), "local");
             EXPECT_EQ(b.chunkCount(), 0);
             EXPECT_EQ(b.documentCount(), 0);
         }},
        {"KnowledgeChunk", &KnowledgeChunk::description, [] { return KnowledgeChunk::make(); },
         [](const QString &id) {
             // No stored base has this id, and the save must still succeed: the link to a base is
             // plain text that nothing checks. Both floats, 0.25 and -1.5, are exact in binary.
             return KnowledgeChunk::make(id, "NO-SUCH-BASE", "doc.md", "text", 4,
                                                     std::vector<float>{0.25f, -1.5f}, "custom", t1);
         },
         [](const PersistentModel &m) {
             const auto &c = as<KnowledgeChunk>(m);
             EXPECT_EQ(c.knowledgeBaseId(), "");
             EXPECT_EQ(c.sourceName(), "");
             EXPECT_EQ(c.content(), "");
             EXPECT_EQ(c.chunkIndex(), 0);
             EXPECT_TRUE(c.embedding().empty());
             EXPECT_EQ(c.embeddingProvider(), "local");
         }},
        {"MemoryEntry", &MemoryEntry::description, [] { return MemoryEntry::make(); },
         [](const QString &id) {
             // The category is a word outside the expected kinds on purpose: it is stored as free
             // text and must come back as written. In the same way, "T-1" and "M-2" name a thread
             // and an entry that do not exist.
             auto e = MemoryEntry::make(id, "likes tea", std::vector<float>{1, 2, 3}, "T-1", "Ada",
                                                    QStringList{"a", "b"}, t1, t2, "openai", "not-a-listed-kind", 0.75f,
                                                    true, true, QStringList{"M-2"}, "tea");
             // The access count and last access are not part of the make() call. Left alone, the
             // count would stay at 0, its default, and the column would go untested.
             e->setAccessCount(4);
             e->setLastAccessedAt(t2);
             return e;
         },
         [](const PersistentModel &m) {
             const auto &e = as<MemoryEntry>(m);
             EXPECT_EQ(e.content(), "");
             EXPECT_TRUE(e.embedding().empty());
             EXPECT_EQ(e.sourceThreadId(), std::nullopt);
             EXPECT_EQ(e.sourceAgentName(), std::nullopt);
             EXPECT_TRUE(e.tags().isEmpty());
             EXPECT_EQ(e.embeddingProvider(), "local");
             EXPECT_EQ(e.category(), "chat");
             // 0.5 has an exact float representation, so plain equality is enough and no tolerance
             // is needed.
             EXPECT_EQ(e.importance(), 0.5f);
             EXPECT_EQ(e.accessCount(), 0);
             EXPECT_FALSE(e.isPinned());
             EXPECT_FALSE(e.isUserCreated());
             EXPECT_TRUE(e.relatedEntryIds().isEmpty());
             EXPECT_EQ(e.summary(), std::nullopt);
         }},
        {"Persona", &Persona::description, [] { return Persona::make(); },
         [](const QString &id) { return Persona::make(id, "Pirate", "Arr.", "flag", "#FF0000", true, t1); },
         [](const PersistentModel &m) {
             const auto &p = as<Persona>(m);
             EXPECT_EQ(p.name(), "");
             EXPECT_EQ(p.systemPrompt(), "");
             EXPECT_EQ(p.icon(), "person.crop.circle.fill");
             EXPECT_EQ(p.colorHex(), "#007AFF");
             EXPECT_FALSE(p.isBuiltIn());
         }},
        {"SavedPrompt", &SavedPrompt::description, [] { return SavedPrompt::make(); },
         [](const QString &id) {
             // The tags are deliberately out of alphabetical order, so a trip that sorted them
             // would return a, z and fail.
             return SavedPrompt::make(id, "Review", "Review this", QStringList{"z", "a"}, "Coding", 2, t2, t1);
         },
         [](const PersistentModel &m) {
             const auto &p = as<SavedPrompt>(m);
             EXPECT_EQ(p.title(), "");
             EXPECT_EQ(p.content(), "");
             EXPECT_TRUE(p.tags().isEmpty());
             EXPECT_EQ(p.category(), "Custom");
             EXPECT_EQ(p.usageCount(), 0);
             EXPECT_EQ(p.lastUsedAt(), std::nullopt);
         }},
        {"MCPServerConfig", &MCPServerConfig::description, [] { return MCPServerConfig::make(); },
         [](const QString &id) {
             // This make() call takes no id, unlike those of the other rows, so setId must follow.
             // If it were dropped, the identity test would no longer have two configurations
             // sharing one id.
             auto s = MCPServerConfig::make("fs", "stdio", "/usr/bin/npx", QStringList{"-y", "server"},
                                                        "http://127.0.0.1:9/sse");
             s->setId(id);
             // The two environment properties get different keys, A and B, so a trip that filled
             // one from the other would change a stored value.
             s->setStoredEnv(QMap<QString, QString>{{"A", "1"}});
             s->setEnvJSON(QStringLiteral("{\"B\":\"2\"}"));
             s->setCatalogId(QStringLiteral("connector:x"));
             s->setIsEnabled(false);
             return s;
         },
         [](const PersistentModel &m) {
             const auto &s = as<MCPServerConfig>(m);
             EXPECT_EQ(s.name(), "");
             EXPECT_EQ(s.serverType(), "");
             EXPECT_EQ(s.command(), std::nullopt);
             EXPECT_TRUE(s.args().isEmpty());
             EXPECT_EQ(s.sseURL(), std::nullopt);
             EXPECT_TRUE(s.env().isEmpty());
             EXPECT_EQ(s.envJSON(), std::nullopt);
             EXPECT_EQ(s.catalogId(), std::nullopt);
             EXPECT_TRUE(s.isEnabled());
         }},
    };
}

// Gives these tests their own suite name; the container, context, path and the reopen and
// newContext helpers come from the fixture.
class EntitiesTest : public StoreFixture {};

}  // namespace

// The table is checked against the schema by name, then the size is fixed. The table describes
// twelve kinds while the typed suite lists fourteen, so the count also notices a kind that joins
// or leaves the schema without appearing in the table. Adding an entity or raising the schema
// version means updating these numbers.
TEST_F(EntitiesTest, EveryEntityKindIsInTheLiveSchema) {
    QStringList names;
    for (const auto *e : container->schema().entities) names << e->name;
    for (const auto &c : cases()) EXPECT_TRUE(names.contains(QString::fromLatin1(c.name))) << c.name;
    EXPECT_EQ(container->schema().version, 11);
    EXPECT_EQ(names.size(), 14);
}

TEST_F(EntitiesTest, DefaultsAreTheDeclaredOnes) {
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        // Taken before anything is made, this is the lower bound for default dates; a later
        // reading of the clock is the upper bound. A date fixed once at program start would fall
        // below it.
        const Date before = currentDate();
        // Two objects are made so that their ids can be compared: the default id must be generated
        // per object, not once for the kind.
        auto a = c.makeDefault();
        auto b = c.makeDefault();
        const auto &d = c.description();
        // idField is a position in the field list, so this catches a description whose fields were
        // reordered without it.
        EXPECT_EQ(d.fields[size_t(d.idField)].name, "id");
        const QString id = std::get<QString>(a->rawValue(d.idField));
        EXPECT_TRUE(isUpperUuid(id)) << id.toStdString();
        EXPECT_NE(id, std::get<QString>(b->rawValue(d.idField)));
        c.checkDefaults(*a);
        // Date defaults are the moment of creation.
        for (size_t f = 0; f < d.fields.size(); ++f)
            if (d.fields[f].kind == FieldKind::DateTime) {
                // Dates are held raw as 64-bit microsecond counts; std::get throws on any other
                // type, which also fails the test. Optional dates have a different field kind and
                // are skipped, since their default is no value.
                const Date v = fromMicroseconds(std::get<qint64>(a->rawValue(int(f))));
                EXPECT_GE(v, before) << d.fields[f].name.toStdString();
                EXPECT_LE(v, currentDate());
            }
    }
}

TEST_F(EntitiesTest, EveryPropertySurvivesTheFile) {
    // Outer position is the case, inner position the field. Plain values are kept instead of the
    // entities, so the comparison after reopening does not lean on objects from before.
    std::vector<std::vector<StoreValue>> written;
    for (const auto &c : cases()) {
        auto m = c.makeFilled(QStringLiteral("ID-%1").arg(QString::fromLatin1(c.name)));
        std::vector<StoreValue> values;
        // The values are read before the insert, so a change made by inserting or saving would
        // show up as well as one made by reading.
        for (size_t f = 0; f < c.description().fields.size(); ++f) values.push_back(m->rawValue(int(f)));
        written.push_back(values);
        context->insert(m);
    }
    ASSERT_TRUE(context->save().has_value());
    reopen();
    auto all = cases();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        auto rows = context->fetch(all[i].description(), FetchSpec{});
        ASSERT_TRUE(rows.has_value());
        // Each kind was inserted once, so one row is expected; stopping here also keeps the access
        // to the first row below valid.
        ASSERT_EQ(rows->size(), 1u);
        const auto &d = all[i].description();
        for (size_t f = 0; f < d.fields.size(); ++f) {
            EXPECT_TRUE(sameValue((*rows)[0]->rawValue(int(f)), written[i][f])) << d.fields[f].name.toStdString();
            // Filled values differ from the defaults, so a lost column would show.
            if (d.fields[f].kind != FieldKind::DateTime && f != size_t(d.idField)) {
                // Plain dates are left out because a default date is the current time and would
                // differ from t1 or t2 anyway, and the id because a generated one always differs
                // from the given text. Optional dates stay in, so a case that left one unset is
                // reported.
                auto fresh = all[i].makeDefault();
                EXPECT_FALSE(sameValue(fresh->rawValue(int(f)), written[i][f])) << "case does not exercise "
                                                                                 << d.fields[f].name.toStdString();
            }
        }
    }
}

// The id property is ordinary text and not a unique key: two entities of one kind may carry the
// same id, and saving must neither refuse nor merge them. Equality has to follow the stored row.
TEST_F(EntitiesTest, IdentityIsTheStoredObjectNotTheIdText) {
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        auto a = c.makeFilled(QStringLiteral("SAME"));
        auto b = c.makeFilled(QStringLiteral("SAME"));
        context->insert(a);
        context->insert(b);
        ASSERT_TRUE(context->save().has_value());
        EXPECT_FALSE(*a == *b);
        // A second context makes the entities come from the store, not from a and b. Both fetches
        // go through it, so the first result of each must be equal, while the two rows of one
        // fetch must not be.
        auto other = newContext();
        auto first = other->fetch(c.description(), FetchSpec{});
        auto second = other->fetch(c.description(), FetchSpec{});
        ASSERT_TRUE(first && second);
        ASSERT_EQ(first->size(), 2u) << "two rows with one id are both kept";
        EXPECT_TRUE(*(*first)[0] == *(*second)[0]);
        EXPECT_FALSE(*(*first)[0] == *(*first)[1]);
    }
}

TEST_F(EntitiesTest, EmbeddingsRoundTripBitForBit) {
    // The values are those that a detour through text or a rounding step tends to lose: a negative
    // zero, a fraction with no exact binary form, the smallest denormal, the largest float and an
    // infinity.
    const std::vector<float> vector = {0.0f,
                                       -0.0f,
                                       1.0f / 3.0f,
                                       std::numeric_limits<float>::denorm_min(),
                                       std::numeric_limits<float>::max(),
                                       -std::numeric_limits<float>::infinity(),
                                       std::bit_cast<float>(0x7fc00001u)};  // a NaN with a payload
    // The second pass stores an empty embedding, which must come back with size 0. Chunk and
    // memory entry each have their own embedding column, so both are written.
    for (const auto &embedding : {vector, std::vector<float>{}}) {
        auto chunk = KnowledgeChunk::make("C", "B", "s", "c", 0, embedding, "local", t1);
        auto memory = MemoryEntry::make("M", "c", embedding, std::nullopt, std::nullopt, QStringList{}, t1,
                                                    std::nullopt, "local", "chat", 0.5f, false, false, QStringList{},
                                                    std::nullopt);
        context->insert(chunk);
        context->insert(memory);
        ASSERT_TRUE(context->save().has_value());
        reopen();
        auto chunks = context->fetch(FetchDescriptor<KnowledgeChunk>{});
        auto memories = context->fetch(FetchDescriptor<MemoryEntry>{});
        ASSERT_TRUE(chunks && memories);
        ASSERT_EQ(chunks->size(), 1u);
        ASSERT_EQ(memories->size(), 1u);
        for (const auto &got : {(*chunks)[0]->embedding(), (*memories)[0]->embedding()}) {
            ASSERT_EQ(got.size(), embedding.size());
            // Bit patterns are compared because float equality is wrong in both directions here: a
            // NaN is unequal to itself, and -0.0f equals 0.0f although their bits are 0x80000000
            // and 0.
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(std::bit_cast<quint32>(got[i]), std::bit_cast<quint32>(embedding[i])) << i;
        }
        // The rows are cleared for the next pass, which would otherwise find two of each and fail
        // the size checks. The fetched objects are removed, not chunk and memory, which were
        // inserted before the reopen.
        context->remove((*chunks)[0]);
        context->remove((*memories)[0]);
        ASSERT_TRUE(context->save().has_value());
    }
}

// A chunk names its base, and a step its run, only by id text. Deleting the owner therefore
// cascades to nothing, and code that wants the dependents gone must delete them itself.
TEST_F(EntitiesTest, DeletingOwnersByIdTextDeletesNothingElse) {
    auto base = KnowledgeBase::make("KB", "Docs", t1, "local", 1, 1);
    auto chunk = KnowledgeChunk::make("C", "KB", "s", "c", 0, std::vector<float>{1}, "local", t1);
    auto run = AutonomousAgentRun::make("R", "g", std::nullopt, "openai", "m",
                                                    AutonomousAgentRunStatus::planning, 1, 0, 0, 0, 0, t1, std::nullopt);
    auto step = AutonomousAgentStep::make("S", "R", 0, std::nullopt, "t", "{}", std::nullopt, false,
                                                      AutonomousAgentStepApprovalState::notNeeded, t1);
    for (const auto &m : std::vector<std::shared_ptr<PersistentModel>>{base, chunk, run, step}) context->insert(m);
    ASSERT_TRUE(context->save().has_value());
    context->remove(base);
    context->remove(run);
    ASSERT_TRUE(context->save().has_value());
    reopen();
    EXPECT_EQ(context->fetch(FetchDescriptor<KnowledgeChunk>{})->size(), 1u);
    EXPECT_EQ(context->fetch(FetchDescriptor<AutonomousAgentStep>{})->size(), 1u);
    // The zero shows that the deletion did reach the file, so the surviving chunk above is not
    // just the result of a delete that never happened.
    EXPECT_EQ(context->fetch(FetchDescriptor<KnowledgeBase>{})->size(), 0u);
}

// A base's chunks are read in pk order (their term statistics at every lexical query, their
// vectors, the first of them): an index on the base alone gives that order, so the rows' columns
// are never copied into a temporary B-tree to be sorted. The term statistics come from their
// narrow table by pk, the index standing in for the wide rows.
TEST_F(EntitiesTest, ABasesChunksAreReadInPkOrderWithoutASort) {
    // The plan is read over a separate read-only SQLite connection to the same file, so the query
    // cannot change the store.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    // EXPLAIN QUERY PLAN only describes the query, so the parameter may stay unbound. The length
    // of -1 makes SQLite read the text up to its terminating zero.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "EXPLAIN QUERY PLAN SELECT pk, \"KnowledgeChunkTerms\".\"contentTerms\" FROM \"KnowledgeChunk\" "
                                 "LEFT JOIN \"KnowledgeChunkTerms\" USING (pk) WHERE (\"knowledgeBaseId\" = ?) ORDER BY pk",
                                 -1, &st, nullptr),
              SQLITE_OK);
    // Each result row is one step of the plan, and column 3 holds its readable text.
    QStringList plan;
    while (sqlite3_step(st) == SQLITE_ROW) plan << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 3)));
    // The statement is finalised first, because sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    // A sort would add a temporary B-tree step to this list. None is needed because index entries
    // with equal base ids are ordered by rowid, which is what pk is, and since the index also
    // contains it, the wide table is not read. The whole text is compared, so different wording
    // from SQLite fails the test too.
    EXPECT_EQ(plan.join(QStringLiteral("; ")).toStdString(),
              "SEARCH KnowledgeChunk USING COVERING INDEX KnowledgeChunk_knowledgeBaseId (knowledgeBaseId=?); "
              "SEARCH KnowledgeChunkTerms USING INTEGER PRIMARY KEY (rowid=?) LEFT-JOIN");
}
