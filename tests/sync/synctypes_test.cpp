/*
 * Pins the tables that sync types, their categories and the synced settings are looked up in. One
 * row per type ties the enum to its wire name, priority and category, and the loop checks each
 * mapping, with the wire name in both directions. The rest checks that the categories together
 * cover the types exactly once, that sorting follows the priorities, and that unknown names give
 * no value.
 */
#include "sync/synctypes.h"

#include <gtest/gtest.h>

#include <set>

using namespace pellix::sync;

TEST(SyncTypes, TableOfWireNamesPrioritiesAndCategories) {
    // Rows follow the order of allCases, which the loop compares by index. The wire names and
    // numbers are written out here so that a change to the tables can't go unnoticed.
    struct Row {
        SyncType type;
        const char *wire;
        int priority;
        SyncCategory category;
    } rows[] = {{SyncType::thread, "thread", 10, SyncCategory::chats},     {SyncType::agent, "agent", 20, SyncCategory::agents},
                {SyncType::persona, "persona", 21, SyncCategory::agents},  {SyncType::prompt, "prompt", 22, SyncCategory::agents},
                {SyncType::memory, "memory", 30, SyncCategory::memory},    {SyncType::kbMeta, "kb_meta", 40, SyncCategory::knowledgeBases},
                {SyncType::setting, "setting", 50, SyncCategory::settings}, {SyncType::message, "message", 90, SyncCategory::chats}};
    // An ASSERT, because the loop below indexes allCases by row and mustn't run past its end.
    ASSERT_EQ(std::size(rows), SyncTypes::allCases.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(SyncTypes::allCases[i], rows[i].type);
        EXPECT_EQ(SyncTypes::wire(rows[i].type), QLatin1String(rows[i].wire));
        EXPECT_EQ(SyncTypes::priority(rows[i].type), rows[i].priority);
        EXPECT_EQ(SyncTypes::category(rows[i].type), rows[i].category);
        EXPECT_EQ(SyncTypes::fromWire(QString::fromLatin1(rows[i].wire)), rows[i].type);
    }
    EXPECT_EQ(SyncTypes::fromWire(std::nullopt), std::nullopt);
    // Only the wire spelling is accepted: kbMeta is the enum's name, while the wire says kb_meta.
    // Case counts too.
    EXPECT_EQ(SyncTypes::fromWire(QStringLiteral("kbMeta")), std::nullopt);
    EXPECT_EQ(SyncTypes::fromWire(QStringLiteral("Thread")), std::nullopt);

    EXPECT_EQ(SyncCategories::types(SyncCategory::chats), (std::vector{SyncType::thread, SyncType::message}));
    // A multiset keeps duplicates, so a type listed under two categories shows up as one too many,
    // and a type in no category as missing.
    std::multiset<SyncType> all;
    for (SyncCategory c : SyncCategories::allCases)
        for (SyncType t : SyncCategories::types(c)) all.insert(t);
    EXPECT_EQ(all, std::multiset<SyncType>(SyncTypes::allCases.begin(), SyncTypes::allCases.end()));
    EXPECT_EQ(SyncCategories::wire(SyncCategory::knowledgeBases), QStringLiteral("knowledgeBases"));
    EXPECT_EQ(SyncCategories::fromRawValue(QStringLiteral("knowledgeBases")), SyncCategory::knowledgeBases);
    EXPECT_EQ(SyncCategories::fromRawValue(QStringLiteral("KnowledgeBases")), std::nullopt);

    // Priorities 90, 50 and 10 go in and the lowest comes first, so a thread is placed before a
    // message. The vector is sorted in place.
    std::vector types{SyncType::message, SyncType::setting, SyncType::thread};
    SyncTypes::sortByPriority(types);
    EXPECT_EQ(types, (std::vector{SyncType::thread, SyncType::setting, SyncType::message}));

    EXPECT_EQ(SyncedSettingKeys::all(), (std::vector<QString>{QStringLiteral("appTheme"), QStringLiteral("memoryAutoStore"),
                                                              QStringLiteral("memorySmartExtraction"),
                                                              QStringLiteral("memorySimilarityThreshold")}));
    // Defaults are text even for a number such as the threshold. A key outside the list, or in
    // another case, has none, which is different from an empty default.
    EXPECT_EQ(SyncedSettingKeys::defaultValue(QStringLiteral("memorySimilarityThreshold")), QStringLiteral("0.45"));
    EXPECT_EQ(SyncedSettingKeys::defaultValue(QStringLiteral("appTheme")), QStringLiteral("system"));
    EXPECT_EQ(SyncedSettingKeys::defaultValue(QString()), std::nullopt);
    EXPECT_EQ(SyncedSettingKeys::defaultValue(QStringLiteral("apptheme")), std::nullopt);
}
