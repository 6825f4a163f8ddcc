#include "storefixture.h"

#include "store/agenttemplate.h"
#include "store/companioncharacter.h"
#include "store/persona.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

TEST(CataloguesTest, AgentTemplates) {
    const auto &t = AgentTemplate::predefined();
    ASSERT_EQ(t.size(), 6);
    const char *names[] = {"Senior iOS Developer", "Code Reviewer", "Product Manager", "UI/UX Designer",
                           "Creative Writer", "Data Analyst"};
    const char *colours[] = {"#007AFF", "#34C759", "#5856D6", "#FF2D55", "#FF9500", "#00C7BE"};
    QSet<QString> categories;
    QSet<QUuid> ids;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t[i].name, names[i]);
        EXPECT_EQ(t[i].themeColorHex, colours[i]);
        EXPECT_TRUE(t[i].systemPrompt.startsWith(QLatin1String("You are "))) << names[i];
        categories.insert(t[i].category);
        ids.insert(t[i].id);
    }
    EXPECT_EQ(categories.size(), 5);
    EXPECT_EQ(ids.size(), 6);
    EXPECT_EQ(t[0].category, "Development");
    EXPECT_EQ(t[1].category, "Development");
    EXPECT_EQ(t[2].avatarSystemImage, "chart.bar.doc.horizontal.fill");
    EXPECT_EQ(t[5].description, "Analyzes data and provides actionable business insights.");
    EXPECT_EQ(t[3].systemPrompt,
              "You are a world-class UI/UX designer. You focus on Apple's Human Interface Guidelines, intuitive "
              "navigation, accessibility, and delightful micro-interactions.");
    EXPECT_EQ(&AgentTemplate::predefined(), &t);
    EXPECT_EQ(AgentTemplate::predefined()[0].id, t[0].id) << "same ids for the rest of the process";
    AgentTemplate a("n", "p", "i", "#000000", "c", "d"), b("n", "p", "i", "#000000", "c", "d");
    EXPECT_NE(a.id, b.id);
}

TEST(CataloguesTest, CompanionCharacters) {
    const auto &all = CompanionCharacterCatalog::all();
    ASSERT_EQ(all.size(), 15);
    const char *ids[] = {"nova", "ember", "pixel", "sage", "bolt", "luna", "coral", "flint",
                         "willow", "ziggy", "marina", "rusty", "frost", "petal", "echo"};
    QSet<QString> digests;
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(ids[i]);
        const auto &c = all[i];
        EXPECT_EQ(c.id, ids[i]);
        EXPECT_EQ(c.name.toLower(), c.id);
        EXPECT_EQ(c.thumbnailAssetName, QStringLiteral("character_") + c.id);
        EXPECT_TRUE(c.characterDescription.startsWith(QLatin1String("A small humanoid robot with ")));
        EXPECT_TRUE(c.usdzDownloadURL.isValid());
        EXPECT_EQ(c.usdzSHA256.size(), 64);
        EXPECT_EQ(c.usdzSHA256, c.usdzSHA256.toLower());
        digests.insert(c.usdzSHA256);
    }
    EXPECT_EQ(digests.size(), 15);
    auto marina = CompanionCharacterCatalog::character("marina");
    ASSERT_TRUE(marina);
    EXPECT_EQ(marina->thumbnailAssetName, "character_marina");
    EXPECT_TRUE(marina->usdzDownloadURL.toString().endsWith("/releases/download/character-marina-v1/model.usdz"));
    EXPECT_TRUE(marina->manifestURL.toString().endsWith("/releases/download/character-marina-v1/manifest.json"));
    EXPECT_EQ(CompanionCharacterCatalog::character("willow")->id, "willow");
    for (const char *miss : {"Willow", " nova", ""}) EXPECT_EQ(CompanionCharacterCatalog::character(miss), std::nullopt) << miss;
    EXPECT_EQ(all[5].characterDescription,
              "A small humanoid robot with soft rounded features, pale lavender-blue and white color palette, a "
              "crescent-moon shaped visor over its eyes, gentle smile.");
    auto changed = all[0];
    EXPECT_EQ(changed, all[0]);
    EXPECT_EQ(qHash(changed), qHash(all[0]));
    changed.usdzSHA256[0] = changed.usdzSHA256[0] == u'0' ? u'1' : u'0';
    EXPECT_NE(changed, all[0]) << "equality covers every field";
}

class PersonaCatalogueTest : public StoreFixture {};

TEST_F(PersonaCatalogueTest, BuiltInPersonasAreSharedDetachedObjects) {
    const auto &d = Persona::defaults();
    ASSERT_EQ(d.size(), 5);
    const char *ids[] = {"persona-default", "persona-coder", "persona-writer", "persona-concise", "persona-translator"};
    const char *icons[] = {"sparkles", "chevron.left.forwardslash.chevron.right", "pencil.and.outline", "text.alignleft",
                           "globe"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d[i]->id(), ids[i]);
        EXPECT_EQ(d[i]->icon(), icons[i]);
        EXPECT_TRUE(d[i]->isBuiltIn());
        EXPECT_EQ(d[i]->modelContext(), nullptr) << "never inserted";
        EXPECT_EQ(d[i]->createdAt(), d[0]->createdAt());
    }
    EXPECT_EQ(d[1]->name(), "Code Expert");
    EXPECT_EQ(d[2]->colorHex(), "#AF52DE");
    EXPECT_TRUE(d[2]->systemPrompt().contains(QStringLiteral("user's needs \u2014 from poetry"))) << "em dash, straight apostrophe";
    const auto &again = Persona::defaults();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(again[i].get(), d[i].get()) << "the same objects";

    // A context that stores personas never sees the templates themselves.
    auto copy = Persona::make(d[0]->id(), d[0]->name(), d[0]->systemPrompt(), d[0]->icon(), d[0]->colorHex(),
                                          true, currentDate());
    context->insert(copy);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(d[0]->modelContext(), nullptr);
    EXPECT_FALSE(*copy == *d[0]) << "equal fields are not the same object";
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM Persona"), 1);
}
