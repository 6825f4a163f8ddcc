/*
 * Checks the conversion between store records and backup rows in memory, without opening a store.
 * The drift guard and the round trip loop over rowTables() with records from fillEveryProperty, so
 * they follow the entity descriptions. The remaining tests pin single rules with hand-made
 * records: time precision, absent against empty values, float widening, thread ids, removal of
 * tokens, and where image bytes come from.
 */
#include "rowtables.h"

#include "backup/backuprow.h"
#include "store/entitydescription.h"
#include "text/json.h"

#include <gtest/gtest.h>

#include <set>

namespace pellix::backup {
namespace {

using namespace store;
using test::rowTables;
using text::Json;

Date us(qint64 v) { return fromMicroseconds(v); }

// The result is a sorted set, so comparisons do not depend on the order in which the row was
// written.
std::set<QString> keysOf(const Json &row) {
    std::set<QString> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.insert(QString::fromStdString(it.key()));
    return keys;
}

using test::rowKeyOf;

// Every stored property of the fourteen entities is written by its row or named in the one list
// of what backups leave out; a row writes nothing that is not a property (and "threadId").
TEST(TableRowsDriftGuard, everyStoredPropertyIsWrittenOrListedAsLeftOut) {
    ASSERT_EQ(rowTables().size(), 14u);
    for (const auto &table : rowTables()) {
        SCOPED_TRACE(table.entity.toStdString());
        auto record = table.make();
        // This catches an entry whose label and record type do not belong together, which would
        // make the lookups by name below meaningless.
        ASSERT_EQ(record->entity().name, table.entity);
        // Optionals are present on purpose, because an absent one has no key and would be reported
        // as not written.
        test::fillEveryProperty(*record, false, true);
        const std::set<QString> keys = keysOf(table.write(*record));
        const QStringList leftOut = propertiesLeftOutOfRows(table.entity);
        std::set<QString> accounted;
        for (const auto &field : record->entity().fields) {
            // The row is searched by key but the list of left-out names by property: imageData is
            // looked for as "pngBase64" in the row and as "imageData" in the list.
            const QString key = rowKeyOf(table.entity, field.name);
            const bool written = keys.count(key) > 0;
            const bool listed = leftOut.contains(field.name);
            EXPECT_NE(written, listed) << field.name.toStdString()
                                       << (written ? " is written and listed as left out"
                                                   : " is neither written nor listed as left out");
            if (written) accounted.insert(key);
        }
        // This is the opposite direction: a key that no property claimed is an error. Only a
        // message's "threadId" is exempt, since it comes from the argument given to the writer.
        for (const QString &key : keys) {
            if (table.entity == QLatin1String("ChatMessage") && key == QLatin1String("threadId")) continue;
            EXPECT_TRUE(accounted.count(key)) << "the row writes " << key.toStdString() << ", no property";
        }
    }
}

// A record with every property set, and one with every optional absent (flags false), comes back
// from its row with equal values, dates to the millisecond, but for what a restore never gives
// back; a row holds no null, and writing the decoded record gives the same row.
TEST(TableRowsRoundTrip, everyTableGivesBackWhatItWrote) {
    for (const auto &table : rowTables()) {
        for (const bool full : {true, false}) {
            SCOPED_TRACE(table.entity.toStdString() + (full ? " full" : " optionals absent"));
            auto record = table.make();
            // The one flag drives both arguments: the full pass uses present optionals, true flags
            // and positive numbers, the other absent optionals, false flags, negative numbers and
            // dates around the day before 1970.
            test::fillEveryProperty(*record, !full, full);
            const Json row = table.write(*record);
            for (auto it = row.begin(); it != row.end(); ++it) EXPECT_FALSE(it->is_null()) << it.key();
            auto back = table.read(row);
            ASSERT_TRUE(back);
            const QStringList leftOut = propertiesLeftOutOfRows(table.entity);
            const auto &fields = record->entity().fields;
            for (int i = 0; i < int(fields.size()); ++i) {
                const QString &name = fields[size_t(i)].name;
                // These values cannot match: a left-out property never reached the row, and a
                // notRestored one is in the row but is not given back.
                if (leftOut.contains(name) || table.notRestored.contains(name)) continue;
                EXPECT_TRUE(sameValue(back->rawValue(i), record->rawValue(i))) << name.toStdString();
            }
            // Writing the decoded record again also shows differences that the property comparison
            // skips. The notRestored keys are erased from both rows, while left-out properties
            // have no key to erase.
            Json again = table.write(*back);
            Json expected = row;
            for (const QString &name : table.notRestored) {
                again.erase(name.toStdString());
                expected.erase(name.toStdString());
            }
            EXPECT_EQ(again, expected);
        }
    }
}

TEST(TableRowsRoundTrip, datesComeBackToTheMillisecond) {
    auto p = Persona::make(QStringLiteral("P"), QString(), QString(), QString(), QString(), false,
                           us(1'735'000'000'123'456));
    auto back = personaFromBackupRow(backupRow(*p));
    ASSERT_TRUE(back);
    // The last three digits, 456 microseconds, are lost in the row, which holds milliseconds.
    EXPECT_EQ(toMicroseconds(back->createdAt()), 1'735'000'000'123'000);
    p->setCreatedAt(us(-1'500));
    // Times before 1970 are rounded down and not toward zero: -1'500 microseconds is -1.5
    // milliseconds and gives -2, where plain integer division would give -1.
    EXPECT_EQ(backupRow(*p)["createdAt"], -2);
}

TEST(TableRows, optionalsAreLeftOutButHeldEmptyValuesAndFalseAreWritten) {
    auto t = ChatThread::make(QStringLiteral("T"), QStringLiteral("Title"), us(1000), ThreadMode::singleChat,
                              std::nullopt);
    t->setSelectedProviderId(std::nullopt);
    Json row = backupRow(*t);
    // A missing key is how a row says that the optional holds nothing.
    EXPECT_FALSE(row.contains("selectedProviderId"));
    EXPECT_FALSE(row.contains("systemPrompt"));
    EXPECT_FALSE(row.contains("useTools"));
    EXPECT_FALSE(row.contains("enabledMCPServers"));
    // The same properties now hold a value that merely looks empty. An empty list, false and an
    // empty text must be written, or a restore could not tell them from values that were never
    // set.
    t->setEnabledMCPServers(QStringList());
    t->setUseTools(false);
    t->setFolder(QString());
    row = backupRow(*t);
    EXPECT_EQ(row["enabledMCPServers"], Json::array());
    EXPECT_EQ(row["useTools"], false);
    EXPECT_EQ(row["folder"], "");
    // isPinned was not set in this test and is still written, as it is not optional.
    EXPECT_EQ(row["isPinned"], false);

    auto agent = AgentProfile::make();
    EXPECT_FALSE(backupRow(*agent).contains("useTools"));
    auto prompt = SavedPrompt::make(QStringLiteral("S"), QString(), QString(), QStringList(), QString(), 0,
                                    std::nullopt, us(0));
    EXPECT_FALSE(backupRow(*prompt).contains("lastUsedAt"));
    EXPECT_EQ(backupRow(*prompt)["tags"], Json::array());
}

TEST(TableRows, importanceIsWidenedFromSinglePrecision) {
    auto m = MemoryEntry::make(QStringLiteral("M"), QStringLiteral("c"), std::vector<float>{0.1f, 0.2f},
                               std::nullopt, std::nullopt, QStringList(), us(0), std::nullopt,
                               QStringLiteral("local"), QStringLiteral("chat"), 0.3f, false, false, QStringList(),
                               std::nullopt);
    const Json row = backupRow(*m);
    // 0.3f is not exactly 0.3; widened to double it is 0.30000001192092896, and that is what the
    // row must hold.
    EXPECT_EQ(row["importance"].get<double>(), 0.30000001192092896);
    // The serialized text is checked too, since a writer that shortens numbers to single precision
    // would print fewer digits.
    EXPECT_NE(text::writeCompactJson(row).find("\"importance\":0.30000001192092896"), std::string::npos);
    // The record was given an embedding, yet the row has none, so the decoded record comes back
    // with an empty one.
    EXPECT_FALSE(row.contains("embedding"));
    auto back = memoryFromBackupRow(row);
    ASSERT_TRUE(back);
    // Narrowing the widened number gives the same float again, so an exact comparison is right
    // here.
    EXPECT_EQ(back->importance(), 0.3f);
    EXPECT_TRUE(back->embedding().empty());
}

TEST(TableRows, messageRowCarriesTheGivenThreadIdAndSixKeysAtLeast) {
    auto m = ChatMessage::make(QStringLiteral("M"), MessageRole::tool, QStringLiteral("out"), us(2'000));
    const Json row = backupRow(*m, QStringLiteral("T-9"));
    // The whole key set is compared, so an unset optional that slipped into the row would fail as
    // well.
    EXPECT_EQ(keysOf(row), (std::set<QString>{"id", "threadId", "roleRaw", "content", "createdAt", "isBookmarked"}));
    EXPECT_EQ(row["threadId"], "T-9");
    EXPECT_EQ(row["roleRaw"], "tool");
    // A null thread id still writes the key, with an empty text.
    EXPECT_EQ(backupRow(*m, QString())["threadId"], "");
}

TEST(TableRows, messagePagesLeaveOutMessagesWithoutAThread) {
    auto thread = ChatThread::make(QStringLiteral("T-7"), QStringLiteral("t"), us(0), ThreadMode::singleChat,
                                   std::nullopt);
    auto live = ChatMessage::make(QStringLiteral("M1"), MessageRole::user, QStringLiteral("a"), us(1000));
    auto orphan = ChatMessage::make(QStringLiteral("M2"), MessageRole::user, QStringLiteral("b"), us(2000));
    auto archived = ChatMessage::make(QStringLiteral("M3"), MessageRole::assistant, QStringLiteral("c"), us(3000));
    // Belonging to an archived branch does not exclude a message; only the missing thread does.
    archived->setArchivedBranchId(QStringLiteral("B"));
    live->setThread(thread);
    archived->setThread(thread);
    const auto rows = messageRows({live, orphan, archived});
    // M2 has no thread and is dropped, and the other two keep the order in which they were passed.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "M1");
    EXPECT_EQ(rows[1]["id"], "M3");
    EXPECT_EQ(rows[1]["threadId"], "T-7");
    EXPECT_EQ(rows[1]["archivedBranchId"], "B");
    EXPECT_TRUE(messageRows({}).empty());
}

TEST(TableRows, mcpRowsHoldNoEnvironmentAndNoTokens) {
    // Two values must vanish by different routes: this one is named in the list given to the
    // writer, the other appears only in the record's own environment and is repeated in an
    // argument.
    const QString apiKey = QStringLiteral("sk-live-0123456789abcdefghij");
    auto s = MCPServerConfig::make(QStringLiteral("srv"), QStringLiteral("stdio"), QStringLiteral("npx"),
                                   QStringList{QStringLiteral("-y"), QStringLiteral("--api-key=") + apiKey,
                                               QStringLiteral("--env-token=envsecretvalue42")},
                                   QStringLiteral("https://mcp.example.com/sse?token=") + apiKey);
    s->setStoredEnv({{QStringLiteral("MY_TOKEN"), QStringLiteral("envsecretvalue42")}});
    s->setEnvJSON(QStringLiteral("{\"MY_TOKEN\":\"envsecretvalue42\"}"));
    const Json row = backupRow(*s, QStringList{apiKey});
    // The search runs over the whole serialized row, so a value that turned up under an unexpected
    // key would be found too.
    const std::string bytes = text::writeCompactJson(row, {.escapeSlashes = false});
    EXPECT_EQ(bytes.find(apiKey.toStdString()), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("envsecretvalue42"), std::string::npos) << bytes;
    EXPECT_FALSE(row.contains("env"));
    EXPECT_FALSE(row.contains("envJSON"));
    // The arguments are masked in place and not removed: three go in and three come out, and the
    // ones without a token are unchanged.
    ASSERT_EQ(row["args"].size(), 3u);
    EXPECT_EQ(row["args"][0], "-y");
    EXPECT_EQ(row["command"], "npx");
    // The address stays readable up to the token's value.
    EXPECT_NE(row["sseURL"].get<std::string>().find("https://mcp.example.com/sse?token="), std::string::npos);
}

TEST(TableRows, imageBytesOnlyWithTheFlagFromTheRecordOrElseItsFile) {
    auto inlineImage = GeneratedImageRecord::make(QStringLiteral("I"), QString(), QString(), QString(), QString(),
                                                  us(0), QStringLiteral("I.png"), 2, 2, false,
                                                  QByteArray("inline"));
    auto fileOnly = GeneratedImageRecord::make(QStringLiteral("F"), QString(), QString(), QString(), QString(), us(0),
                                               QStringLiteral("F.png"), 2, 2, false, std::nullopt);
    auto unsafeName = GeneratedImageRecord::make(QStringLiteral("U"), QString(), QString(), QString(), QString(),
                                                 us(0), QStringLiteral("../x.png"), 2, 2, false, std::nullopt);
    // The reader notes each name it is asked for, so the test can tell when files are read and not
    // only what ends up in the row.
    QStringList asked;
    const ImageFileBytes files = [&](const QString &name) -> std::optional<QByteArray> {
        asked.append(name);
        if (name == QLatin1String("F.png")) return QByteArray("from file");
        return std::nullopt;
    };
    // With the flag off, neither the record's bytes nor the file's are used, and the reader must
    // not be called at all.
    EXPECT_FALSE(backupRow(*inlineImage, false, files).contains("pngBase64"));
    EXPECT_FALSE(backupRow(*fileOnly, false, files).contains("pngBase64"));
    EXPECT_TRUE(asked.isEmpty());
    // Bytes held by the record take precedence, so the list of names asked for is still empty
    // afterwards.
    EXPECT_EQ(backupRow(*inlineImage, true, files)["pngBase64"], QByteArray("inline").toBase64().toStdString());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(backupRow(*fileOnly, true, files)["pngBase64"], QByteArray("from file").toBase64().toStdString());
    // No reader is passed here, so there is nowhere to get bytes from, and the row must hold no
    // text under the key.
    EXPECT_FALSE(backupRow(*fileOnly, true)["pngBase64"].is_string());
    // A name that leads out of the folder is turned away before the reader sees it. The list
    // therefore holds "F.png" once and nothing else.
    EXPECT_FALSE(backupRow(*unsafeName, true, files).contains("pngBase64"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("F.png")});
}

}  // namespace
}  // namespace pellix::backup
