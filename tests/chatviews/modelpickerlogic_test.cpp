/*
 * Checks the pure list logic behind the model picker: filtering by a typed query and grouping
 * providers into titled sections. Plain values go in and new lists come out, so no window or
 * signal is involved. Filter and group are also chained in the order a picker needs them, filter
 * first, because grouping is what drops a section with nothing left in it. The tests also pin
 * which fields a query may match.
 */
#include "chatviews/modelpickerlogic.h"

#include <gtest/gtest.h>

using namespace pellix::chatviews;
using Group = ModelPickerProvider::Group;

namespace {
// Every provider gets the same "cpu" symbol, since no test here looks at it; only id, name and
// group vary.
ModelPickerProvider p(const char *id, const char *name, Group g) {
    return {QString::fromLatin1(id), QString::fromLatin1(name), QStringLiteral("cpu"), g};
}
}  // namespace

TEST(ModelPickerLogic, FiltersTrimLowerCaseAndKeepOrder) {
    const QStringList ids{QStringLiteral("gpt-4.1"), QStringLiteral("o3-mini"), QStringLiteral("gpt-5")};
    // A query of nothing but whitespace trims to an empty one, which keeps the whole list instead
    // of matching nothing.
    EXPECT_EQ(ModelPickerLogic::filter(ids, QStringLiteral(" \t\n")), ids);
    EXPECT_EQ(ModelPickerLogic::filter(ids, QStringLiteral("  GPT ")),
              (QStringList{QStringLiteral("gpt-4.1"), QStringLiteral("gpt-5")}));
    EXPECT_TRUE(ModelPickerLogic::filter(ids, QStringLiteral("claude")).isEmpty());

    const std::vector<ModelPickerProvider> providers{p("openai", "OpenAI", Group::Yours),
                                                     p("ollama", "My Ollama", Group::Servers)};
    // The query becomes "openai" and is compared with the lower-cased name, so case and the
    // trailing space make no difference.
    const auto byName = ModelPickerLogic::filter(providers, QStringLiteral("OPENai "));
    ASSERT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName[0].id, QStringLiteral("openai"));
    EXPECT_TRUE(ModelPickerLogic::filter(providers, QStringLiteral("llama")).size() == 1);
    EXPECT_TRUE(ModelPickerLogic::filter(providers, QStringLiteral("ollama")).size() == 1);  // in the name
    // The id "xai-id" contains the query but the name "Grok" does not, so provider ids are not
    // searched.
    EXPECT_TRUE(ModelPickerLogic::filter({p("xai-id", "Grok", Group::Yours)}, QStringLiteral("xai")).empty());

    std::vector<LocalModelEntry> local(2);
    local[0].id = QStringLiteral("qwen2.5-7b");
    local[0].name = QStringLiteral("Qwen 2.5 7B");
    local[0].fileName = QStringLiteral("qwen2.5-7b-q4.gguf");
    local[1].id = QStringLiteral("llama-3.2-3b");
    local[1].name = QStringLiteral("Llama 3.2");
    // Only the ends of the query are trimmed. The inner space stays and matches "qwen 2.5 7b",
    // though the id "qwen2.5-7b" has no such space.
    const auto found = ModelPickerLogic::filterLocal(local, QStringLiteral("qwen 2"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, QStringLiteral("qwen2.5-7b"));
    EXPECT_TRUE(ModelPickerLogic::filterLocal(local, QStringLiteral("3b")).empty());  // ids are not searched
    EXPECT_TRUE(ModelPickerLogic::filterLocal(local, QStringLiteral("q4.gguf")).empty());  // nor file names
}

TEST(ModelPickerLogic, GroupsInTheirFixedOrderWithoutEmptyGroups) {
    EXPECT_TRUE(ModelPickerLogic::grouped({}).empty());
    // The input is out of group order on purpose and has no Yours provider, so three groups come
    // back, not four. The two servers share a name and must keep their input order, s1 before s2.
    const std::vector<ModelPickerProvider> in{p("s1", "Server", Group::Servers), p("inc", "Included", Group::Included),
                                              p("local", "On device", Group::OnDevice), p("s2", "Server", Group::Servers)};
    const auto groups = ModelPickerLogic::grouped(in);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].group, Group::OnDevice);
    EXPECT_EQ(groups[1].group, Group::Included);
    EXPECT_EQ(groups[2].group, Group::Servers);
    ASSERT_EQ(groups[2].providers.size(), 2u);
    EXPECT_EQ(groups[2].providers[0].id, QStringLiteral("s1"));
    EXPECT_EQ(groups[2].providers[1].id, QStringLiteral("s2"));

    // Filtering first drops the groups left empty, with their titles.
    const auto filtered = ModelPickerLogic::grouped(ModelPickerLogic::filter(in, QStringLiteral("server")));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(ModelPickerProvider::title(filtered[0].group), QStringLiteral("Your servers"));

    EXPECT_EQ(ModelPickerProvider::title(Group::OnDevice), QStringLiteral("On this device"));
    EXPECT_EQ(ModelPickerProvider::title(Group::Included), QStringLiteral("Pellix Included"));
    EXPECT_EQ(ModelPickerProvider::title(Group::Yours), QStringLiteral("Your providers"));
    // Raw values end at 3, which is Servers; 4 gives an empty optional rather than a wrong group.
    EXPECT_FALSE(ModelPickerProvider::groupFromRaw(4));
    EXPECT_EQ(ModelPickerProvider::groupFromRaw(3), Group::Servers);
}
