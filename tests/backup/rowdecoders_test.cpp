/*
 * Feeds small JSON rows to the backup row decoders and checks the store records that come out,
 * field by field. The decoder tests share one pattern: a literal row goes in, and the getters or
 * the row written back by backupRow show which values were kept, defaulted or left unset. Times
 * are milliseconds in a row and microseconds in a record, so expected times differ by a factor of
 * 1000. The last test covers applyBackupRow, which updates an existing thread, and the memory
 * merge test likewise starts from a record that already holds values. The tests share no state and
 * can run in any order.
 */
#include "rowtables.h"

#include "backup/backuprow.h"

#include <gtest/gtest.h>

namespace pellix::backup {
namespace {

using namespace store;
using test::rowTables;
using text::Json;

// Parses a literal row. Tests that splice a value into the text call Json::parse directly, since
// they build a std::string first.
Json j(const char *s) { return Json::parse(s); }
// Reduces a date to whole microseconds, so that expectations compare plain integers.
qint64 micros(Date d) { return toMicroseconds(d); }

// A row with its table's required keys and the given "id" member (or none).
Json rowWithId(const test::RowTable &table, std::optional<Json> id) {
    // The required keys are filled first with a string, so a refusal of the finished row can only
    // come from its id. An absent optional leaves the id key out entirely, which is a different
    // case from an id of JSON null.
    Json row = Json::object();
    for (const char *key : table.requiredKeys) row[key] = "parent";
    if (id) row["id"] = *id;
    return row;
}

// An identity must be a non-empty string: a missing key, a number, "" and null are all refused. A
// single space is accepted and must come back untrimmed.
TEST(RowDecoders, everyDecoderRefusesARowWithoutAnIdentity) {
    for (const auto &table : rowTables()) {
        if (table.entity == QLatin1String("ChatThread")) continue;  // no decoder of its own
        SCOPED_TRACE(table.entity.toStdString());
        EXPECT_FALSE(table.read(Json::object()));
        EXPECT_FALSE(table.read(rowWithId(table, std::nullopt)));
        EXPECT_FALSE(table.read(rowWithId(table, Json(5))));
        EXPECT_FALSE(table.read(rowWithId(table, Json(""))));
        EXPECT_FALSE(table.read(rowWithId(table, Json(nullptr))));
        auto spaced = table.read(rowWithId(table, Json(" ")));
        // Must be an ASSERT, because the next line dereferences the result. A failure here ends
        // the test, so the tables after this one go unchecked.
        ASSERT_TRUE(spaced);
        // Reads the id through the entity's own idField index, which lets one check serve every
        // table without knowing the record's type.
        EXPECT_TRUE(sameValue(spaced->rawValue(spaced->entity().idField), StoreValue(QStringLiteral(" "))));
    }
}

// For a step's runId and a chunk's knowledgeBaseId, a missing key or a number refuses the whole
// row, while "" passes. This differs from the id, where "" is refused too.
TEST(RowDecoders, requiredParentIdsMustBeStringsButMayBeEmpty) {
    EXPECT_FALSE(stepFromBackupRow(j(R"({"id":"S"})")));
    EXPECT_FALSE(stepFromBackupRow(j(R"({"id":"S","runId":4})")));
    auto step = stepFromBackupRow(j(R"({"id":"S","runId":""})"));
    ASSERT_TRUE(step);
    // In Qt a null QString equals an empty one, so this shows that the value is empty but not
    // which of the two it is.
    EXPECT_EQ(step->runId(), QString());
    EXPECT_FALSE(chunkFromBackupRow(j(R"({"id":"C"})")));
    EXPECT_FALSE(chunkFromBackupRow(j(R"({"id":"C","knowledgeBaseId":4})")));
    auto chunk = chunkFromBackupRow(j(R"({"id":"C","knowledgeBaseId":""})"));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->knowledgeBaseId(), QString());
}

// A row of its identity alone decodes to its table's defaults, shown as the row the record
// writes again.
TEST(RowDecoders, aRowOfItsIdentityAloneTakesEveryDefault) {
    // Each case wraps its own decoder and backupRow overload in a function, since the record types
    // differ. Steps and chunks also carry their parent key, without which they would not decode.
    struct Case {
        std::function<Json()> decodeAndWrite;
        const char *expected;
    };
    // The expected rows are complete: optional values such as a memory's summary or an agent's
    // useTools must be absent when unset, not written as null. A changed default, or a new key
    // that is written unconditionally, has to be added here. The message row gets its threadId
    // from the argument "T", not from the decoded message.
    const Case cases[] = {
        {[] { return backupRow(*imageFromBackupRow(j(R"({"id":"X"})")), true); },
         R"({"id":"X","prompt":"","providerId":"","modelId":"","modelName":"","createdAt":0,"fileName":"",
             "width":0,"height":0,"isFavorite":false})"},
        {[] { return backupRow(*stepFromBackupRow(j(R"({"id":"X","runId":"R"})"))); },
         R"({"id":"X","runId":"R","ordinal":0,"toolName":"","argumentsJSON":"{}","isWrite":false,
             "approvalStateRaw":"notNeeded","createdAt":0})"},
        {[] { return backupRow(*runFromBackupRow(j(R"({"id":"X"})"))); },
         R"({"id":"X","goal":"","providerId":"openai","model":"gpt-6-luna","statusRaw":"planning","stepLimit":25,
             "currentStepCount":0,"promptTokens":0,"completionTokens":0,"totalTokens":0,"createdAt":0,
             "updatedAt":0})"},
        {[] { return backupRow(*standingAgentFromBackupRow(j(R"({"id":"X"})"))); },
         R"({"id":"X","name":"Standing Agent","goal":"","providerId":"openai","model":"gpt-6-luna","isEnabled":true,
             "frequencyRaw":"daily","preferredHour":8,"createdAt":0,"systemImage":"clock.badge",
             "themeColorHex":"#5E5CE6"})"},
        {[] { return backupRow(*promptFromBackupRow(j(R"({"id":"X"})"))); },
         R"({"id":"X","title":"","content":"","tags":[],"category":"Custom","usageCount":0,"createdAt":0})"},
        {[] { return backupRow(*personaFromBackupRow(j(R"({"id":"X"})"))); },
         R"({"id":"X","name":"","systemPrompt":"","icon":"person.crop.circle.fill","colorHex":"#007AFF",
             "isBuiltIn":false,"createdAt":0})"},
        {[] { return backupRow(*chunkFromBackupRow(j(R"({"id":"X","knowledgeBaseId":"K"})"))); },
         R"({"id":"X","knowledgeBaseId":"K","sourceName":"","content":"","chunkIndex":0,"embeddingProvider":"local",
             "createdAt":0})"},
        {[] { return backupRow(*knowledgeBaseFromBackupRow(j(R"({"id":"X"})"))); },
         R"({"id":"X","name":"Knowledge Base","createdAt":0,"embeddingProvider":"local","chunkCount":0,
             "documentCount":0})"},
        {[] { return backupRow(*memoryFromBackupRow(j(R"({"id":"X"})"))); },
         R"({"id":"X","content":"","tags":[],"createdAt":0,"embeddingProvider":"","updatedAt":0,"category":"chat",
             "importance":0.5,"lastAccessedAt":0,"accessCount":0,"isPinned":false,"isUserCreated":false,
             "relatedEntryIds":[]})"},
        {[] { return backupRow(*customProviderFromBackupRow(j(R"({"id":"X"})"))); },
         R"({"id":"X","name":"","baseURL":"","isEnabled":true,"createdAt":0})"},
        {[] { return backupRow(*mcpServerFromBackupRow(j(R"({"id":"X"})")), QStringList()); },
         R"({"id":"X","name":"","serverType":"","args":[],"isEnabled":true})"},
        {[] { return backupRow(*agentFromBackupRow(j(R"({"id":"X"})"))); },
         R"({"id":"X","name":"Agent","systemPrompt":"You are a helpful AI assistant.","providerId":"openai",
             "model":"gpt-6.1-sol","avatarSystemImage":"person.crop.circle.fill","themeColorHex":"#007AFF"})"},
        {[] { return backupRow(*messageFromBackupRow(j(R"({"id":"X"})")), QStringLiteral("T")); },
         R"({"id":"X","threadId":"T","roleRaw":"user","content":"","createdAt":0,"isBookmarked":false})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.decodeAndWrite(), j(c.expected));
    }
    // The server's environment and the memory's embedding do not appear in the written rows above,
    // so their defaults are read from the records themselves.
    auto server = mcpServerFromBackupRow(j(R"({"id":"X"})"));
    EXPECT_TRUE(server->env().isEmpty());
    EXPECT_FALSE(server->envJSON());
    EXPECT_TRUE(memoryFromBackupRow(j(R"({"id":"X"})"))->embedding().empty());
}

// Two rules meet here. A value of the wrong kind, or a time out of range, gives the field's
// default, while a value of the right kind is kept even when it makes little sense, such as hour
// 25 or an unknown status.
TEST(RowDecoders, wrongKindsAndOutOfRangeValuesFallBackOrStayUnchanged) {
    for (const char *createdAt : {R"("5")", "true", "8640000000000001", "-8640000000000001"}) {
        SCOPED_TRACE(createdAt);
        // The value is spliced in as raw JSON text so that it keeps its kind: "5" in quotes stays
        // text and true stays a boolean. The runId is there for the step decoder; the other three
        // decode the same row regardless of it.
        const Json row = Json::parse(std::string(R"({"id":"X","runId":"R","createdAt":)") + createdAt + "}");
        EXPECT_EQ(micros(imageFromBackupRow(row)->createdAt()), 0);
        EXPECT_EQ(micros(stepFromBackupRow(row)->createdAt()), 0);
        EXPECT_EQ(micros(customProviderFromBackupRow(row)->createdAt()), 0);
        EXPECT_EQ(micros(personaFromBackupRow(row)->createdAt()), 0);
    }
    // A negative time within range is kept: -1500 ms becomes -1,500,000 µs.
    EXPECT_EQ(micros(promptFromBackupRow(j(R"({"id":"X","createdAt":-1500})"))->createdAt()), -1'500'000);

    // With no updatedAt in the row, the run takes createdAt: 7000 ms gives 7,000,000 µs for both.
    // The unknown status survives as raw text, while the typed getter answers planning. A step
    // limit of 0 is a held value and is not replaced by the default 25.
    auto run = runFromBackupRow(j(R"({"id":"X","createdAt":7000,"statusRaw":"sleeping","stepLimit":0})"));
    EXPECT_EQ(micros(run->updatedAt()), 7'000'000);
    EXPECT_EQ(run->statusRaw(), "sleeping");
    EXPECT_EQ(run->status(), AutonomousAgentRunStatus::planning);
    EXPECT_EQ(run->stepLimit(), 0);
    auto step = stepFromBackupRow(j(R"({"id":"X","runId":"R","approvalStateRaw":"maybe"})"));
    EXPECT_EQ(step->approvalStateRaw(), "maybe");
    EXPECT_EQ(step->approvalState(), AutonomousAgentStepApprovalState::notNeeded);

    // The hour is not clamped at either end: 25 and -3 come back as given. The unknown frequency
    // keeps its raw text and reads as daily.
    auto standing = standingAgentFromBackupRow(j(R"({"id":"X","frequencyRaw":"hourly","preferredHour":25})"));
    EXPECT_EQ(standing->frequencyRaw(), "hourly");
    EXPECT_EQ(standing->frequency(), StandingAgentFrequency::daily);
    EXPECT_EQ(standing->preferredHour(), 25);
    EXPECT_EQ(standingAgentFromBackupRow(j(R"({"id":"X","preferredHour":-3})"))->preferredHour(), -3);

    // Absent switches read as on; an explicit false or 0 turns off; text is not read.
    const std::pair<const char *, bool> switches[] = {
        {R"({"id":"X"})", true}, {R"({"id":"X","isEnabled":false})", false}, {R"({"id":"X","isEnabled":0})", false},
        {R"({"id":"X","isEnabled":"false"})", true}, {R"({"id":"X","isEnabled":1})", true}};
    // The text "false" leaves the switch on because text is not read at all, so the default of
    // true stands.
    for (const auto &[row, on] : switches) {
        SCOPED_TRACE(row);
        EXPECT_EQ(standingAgentFromBackupRow(j(row))->isEnabled(), on);
        EXPECT_EQ(customProviderFromBackupRow(j(row))->isEnabled(), on);
        EXPECT_EQ(mcpServerFromBackupRow(j(row))->isEnabled(), on);
    }

    // The text "12" is not converted to a number, so the width falls back to 0, whereas -1 is a
    // number and is kept.
    auto image = imageFromBackupRow(j(R"({"id":"X","width":"12","height":-1})"));
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->height(), -1);
}

// A line break, a space, missing padding, padding in the middle and the URL-safe "-" each make the
// whole image value unset; nothing is partly decoded. Empty text is valid and gives empty bytes,
// which is not the same as unset.
TEST(RowDecoders, imageBytesAreStrictBase64) {
    const std::pair<const char *, std::optional<QByteArray>> cases[] = {
        {"aGVsbG8=", QByteArray("hello")},
        {"", QByteArray()},
        {"aGVs\nbG8=", std::nullopt},
        {"aGVs bG8=", std::nullopt},
        {"aGVsbG8", std::nullopt},
        {"aGV=bG8=", std::nullopt},
        {"aGVsbG8-", std::nullopt},
    };
    for (const auto &[text, bytes] : cases) {
        SCOPED_TRACE(text);
        Json row = j(R"({"id":"X","prompt":"p"})");
        row["pngBase64"] = text;
        auto image = imageFromBackupRow(row);
        // Bad image text does not refuse the row. The record still decodes, and its prompt is
        // intact.
        ASSERT_TRUE(image);
        EXPECT_EQ(image->imageData(), bytes);
        EXPECT_EQ(image->prompt(), "p");
    }
}

TEST(RowDecoders, libraryTablesKeepHeldValuesAndSkipWrongKinds) {
    // A key that is present but empty beats the default, so the name is "" and not "Knowledge
    // Base". For the optional summary, the check passes only if an empty string is held, not if
    // the value is unset.
    EXPECT_EQ(knowledgeBaseFromBackupRow(j(R"({"id":"X","name":""})"))->name(), QString());
    EXPECT_EQ(personaFromBackupRow(j(R"({"id":"X","icon":"","colorHex":""})"))->icon(), QString());
    EXPECT_EQ(promptFromBackupRow(j(R"({"id":"X","category":""})"))->category(), QString());
    EXPECT_EQ(memoryFromBackupRow(j(R"({"id":"X","summary":""})"))->summary(), QString());

    // The provider named in a memory row is not taken over, while the chunk below keeps the same
    // key. Both later times fall back to createdAt, 3000 ms or 3,000,000 µs. Importance 7 is not
    // clamped, the number among the tags is skipped, and text in place of a list gives an empty
    // list.
    auto memory = memoryFromBackupRow(j(R"({"id":"X","embeddingProvider":"openai","createdAt":3000,
        "importance":7,"tags":["a",1,"b"],"relatedEntryIds":"r"})"));
    EXPECT_EQ(memory->embeddingProvider(), QString());
    EXPECT_EQ(micros(memory->updatedAt()), 3'000'000);
    EXPECT_EQ(micros(memory->lastAccessedAt()), 3'000'000);
    EXPECT_EQ(memory->importance(), 7.0f);
    EXPECT_EQ(memory->tags(), QStringList({"a", "b"}));
    EXPECT_EQ(memory->relatedEntryIds(), QStringList());
    EXPECT_EQ(chunkFromBackupRow(j(R"({"id":"X","knowledgeBaseId":"K","embeddingProvider":"openai"})"))
                  ->embeddingProvider(),
              "openai");
    for (const char *importance : {"true", R"("0.9")"}) {
        EXPECT_EQ(memoryFromBackupRow(Json::parse(std::string(R"({"id":"X","importance":)") + importance + "}"))
                      ->importance(),
                  0.5f);
    }
    EXPECT_EQ(memoryFromBackupRow(j(R"({"id":"X","importance":-1})"))->importance(), -1.0f);

    // Fractions are cut, not rounded, so 2.9 gives 2. Negative counts are kept, and booleans or
    // text give 0.
    const std::pair<const char *, qint64> counts[] = {{"-5", -5}, {"2.9", 2}, {"true", 0}, {R"("12")", 0}};
    for (const auto &[value, expected] : counts) {
        SCOPED_TRACE(value);
        const Json row = Json::parse(std::string(R"({"id":"X","knowledgeBaseId":"K","usageCount":)") + value +
                                     ",\"chunkIndex\":" + value + ",\"chunkCount\":" + value +
                                     ",\"documentCount\":" + value + ",\"accessCount\":" + value + "}");
        EXPECT_EQ(promptFromBackupRow(row)->usageCount(), expected);
        EXPECT_EQ(chunkFromBackupRow(row)->chunkIndex(), expected);
        EXPECT_EQ(knowledgeBaseFromBackupRow(row)->chunkCount(), expected);
        EXPECT_EQ(knowledgeBaseFromBackupRow(row)->documentCount(), expected);
        EXPECT_EQ(memoryFromBackupRow(row)->accessCount(), expected);
    }
    // Numbers and booleans both work as flags. The text "true" is not read, so these flags keep
    // their default of false.
    const std::pair<const char *, bool> flags[] = {{"1", true}, {"true", true}, {R"("true")", false}, {"0", false}};
    for (const auto &[value, expected] : flags) {
        SCOPED_TRACE(value);
        const Json row = Json::parse(std::string(R"({"id":"X","isBuiltIn":)") + value + ",\"isPinned\":" + value +
                                     ",\"isUserCreated\":" + value + "}");
        EXPECT_EQ(personaFromBackupRow(row)->isBuiltIn(), expected);
        EXPECT_EQ(memoryFromBackupRow(row)->isPinned(), expected);
        EXPECT_EQ(memoryFromBackupRow(row)->isUserCreated(), expected);
    }
}

TEST(RowDecoders, memoryMergeCopiesExactlyNineFields) {
    // The starting values differ from those in the full row below, so each field shows whether it
    // was copied or left alone.
    auto existing = MemoryEntry::make(QStringLiteral("M"), QStringLiteral("old content"), std::vector<float>{1, 2},
                                      QStringLiteral("thread"), QStringLiteral("agent"), QStringList{"old"},
                                      fromMicroseconds(1'000'000), std::nullopt, QStringLiteral("local"),
                                      QStringLiteral("chat"), 0.2f, false, true, QStringList{"r0"},
                                      QStringLiteral("old summary"));
    // A row without a usable id changes nothing. Had it been merged, the missing summary would
    // have cleared the old one, as it does further down.
    mergeMemoryFromBackupRow(j(R"({"id":""})"), *existing);
    EXPECT_EQ(existing->summary(), "old summary");

    mergeMemoryFromBackupRow(j(R"({"id":"M","content":"new","sourceThreadId":"t2","sourceAgentName":"a2",
        "tags":["new"],"createdAt":9000,"updatedAt":5000,"embeddingProvider":"openai","category":"fact",
        "importance":0.9,"lastAccessedAt":6000,"accessCount":4,"isPinned":true,"isUserCreated":false,
        "relatedEntryIds":["r1"]})"),
                             *existing);
    EXPECT_EQ(existing->tags(), QStringList{"new"});
    EXPECT_EQ(micros(existing->updatedAt()), 5'000'000);
    EXPECT_EQ(existing->category(), "fact");
    EXPECT_EQ(existing->importance(), 0.9f);
    EXPECT_EQ(micros(existing->lastAccessedAt()), 6'000'000);
    EXPECT_EQ(existing->accessCount(), 4);
    EXPECT_TRUE(existing->isPinned());
    EXPECT_EQ(existing->relatedEntryIds(), QStringList{"r1"});
    EXPECT_FALSE(existing->summary());  // absent from the row: cleared
    EXPECT_EQ(existing->content(), "old content");
    EXPECT_EQ(existing->embedding(), (std::vector<float>{1, 2}));
    EXPECT_EQ(existing->embeddingProvider(), "local");
    EXPECT_EQ(existing->sourceThreadId(), "thread");
    EXPECT_EQ(existing->sourceAgentName(), "agent");
    EXPECT_EQ(micros(existing->createdAt()), 1'000'000);
    EXPECT_TRUE(existing->isUserCreated());

    // A merge overwrites with defaults instead of keeping what the row lacks: importance drops
    // from 0.9 to 0.5 and the tags are emptied. The last access becomes 0, not the record's own
    // createdAt of 1,000,000 µs, because the fallback looks only at the row.
    mergeMemoryFromBackupRow(j(R"({"id":"M"})"), *existing);
    EXPECT_EQ(micros(existing->lastAccessedAt()), 0);
    EXPECT_EQ(existing->importance(), 0.5f);
    EXPECT_TRUE(existing->tags().isEmpty());
}

TEST(RowDecoders, settingsTablesReadListsAndSwitchesAsGiven) {
    auto server = mcpServerFromBackupRow(j(R"({"id":"X","args":["-y",3,"pkg"],"serverType":"carrier-pigeon"})"));
    EXPECT_EQ(server->id(), "X");
    EXPECT_EQ(server->args(), QStringList({"-y", "pkg"}));
    EXPECT_EQ(server->serverType(), "carrier-pigeon");
    EXPECT_TRUE(mcpServerFromBackupRow(j(R"({"id":"X","args":"-y"})"))->args().isEmpty());

    // Unset and empty are distinct here: an empty list is held as a list, while a missing key
    // leaves no value.
    EXPECT_EQ(agentFromBackupRow(j(R"({"id":"X","enabledMCPServers":[]})"))->enabledMCPServers(), QStringList());
    EXPECT_FALSE(agentFromBackupRow(j(R"({"id":"X"})"))->enabledMCPServers());
    EXPECT_EQ(agentFromBackupRow(j(R"({"id":"X","useTools":false})"))->useTools(), false);
    // This tests that no value is held. The line above it requires a held false, so the two checks
    // do not overlap.
    EXPECT_FALSE(agentFromBackupRow(j(R"({"id":"X"})"))->useTools());
    EXPECT_EQ(agentFromBackupRow(j(R"({"id":"X","systemPrompt":""})"))->systemPrompt(), QString());
}

TEST(RowDecoders, messagesKeepTheirRawRoleAndReadValuesLeniently) {
    const std::tuple<const char *, QString, MessageRole> roles[] = {
        {R"({"id":"X","roleRaw":"assistant"})", "assistant", MessageRole::assistant},
        {R"({"id":"X","roleRaw":"moderator"})", "moderator", MessageRole::user},
        {R"({"id":"X","roleRaw":1})", "user", MessageRole::user},
    };
    for (const auto &[row, raw, role] : roles) {
        SCOPED_TRACE(row);
        auto m = messageFromBackupRow(j(row));
        EXPECT_EQ(m->roleRaw(), raw);
        EXPECT_EQ(m->role(), role);
    }
    EXPECT_TRUE(messageFromBackupRow(j(R"({"id":"X","isBookmarked":1})"))->isBookmarked());
    EXPECT_TRUE(messageFromBackupRow(j(R"({"id":"X","isBookmarked":true})"))->isBookmarked());
    EXPECT_FALSE(messageFromBackupRow(j(R"({"id":"X","isBookmarked":"true"})"))->isBookmarked());
    // Unlike the counts of other tables, a token count of the wrong kind is left unset and does
    // not become 0.
    const std::pair<const char *, std::optional<qint64>> tokens[] = {
        {"-5", -5}, {"3.7", 3}, {"true", std::nullopt}, {R"("12")", std::nullopt}};
    for (const auto &[value, expected] : tokens) {
        EXPECT_EQ(messageFromBackupRow(Json::parse(std::string(R"({"id":"X","promptTokens":)") + value + "}"))
                      ->promptTokens(),
                  expected)
            << value;
    }
    // The attachments text is stored without being parsed. The row's threadId does not link the
    // message to a thread; the decoded message has none.
    auto m = messageFromBackupRow(j(R"({"id":"X","attachmentsJSON":"not json","threadId":"T"})"));
    EXPECT_EQ(m->attachmentsJSON(), "not json");
    EXPECT_FALSE(m->thread());
    // 0.4 ms past a whole millisecond is written as that millisecond, 0.5 as the next.
    m->setCreatedAt(fromMicroseconds(7'000'400));
    EXPECT_EQ(backupRow(*m, QString())["createdAt"], 7000);
    m->setCreatedAt(fromMicroseconds(7'000'500));
    EXPECT_EQ(backupRow(*m, QString())["createdAt"], 7001);
}

// Title, mode and creation time survive a row that lacks them, while the pin, folder, tool switch
// and system prompt are reset. The row's id is not applied, so "other" leaves the thread as "T".
TEST(RowDecoders, applyingAThreadRowClearsWhatTheRowLacks) {
    auto t = ChatThread::make(QStringLiteral("T"), QStringLiteral("A"), fromMicroseconds(5'000),
                              ThreadMode::agentGroup, QStringLiteral("prompt"));
    t->setFolder(QStringLiteral("Work"));
    t->setIsPinned(true);
    t->setUseTools(true);
    applyBackupRow(*t, j(R"({"id":"other"})"));
    EXPECT_EQ(t->id(), "T");
    EXPECT_EQ(t->title(), "A");
    EXPECT_EQ(t->mode(), ThreadMode::agentGroup);
    EXPECT_EQ(micros(t->createdAt()), 5'000);
    EXPECT_FALSE(t->isPinned());
    EXPECT_FALSE(t->folder());
    EXPECT_FALSE(t->useTools());
    EXPECT_FALSE(t->systemPrompt());

    // A title of the wrong kind counts as missing and the old one stays, whereas the empty title
    // in the next row does replace it.
    applyBackupRow(*t, j(R"({"id":"T","title":7})"));
    EXPECT_EQ(t->title(), "A");
    applyBackupRow(*t, j(R"({"id":"T","title":"","modeRaw":"someday","enabledMCPServers":[]})"));
    EXPECT_EQ(t->title(), QString());
    EXPECT_EQ(t->modeRaw(), "someday");
    EXPECT_EQ(t->enabledMCPServers(), QStringList());
}

}  // namespace
}  // namespace pellix::backup
