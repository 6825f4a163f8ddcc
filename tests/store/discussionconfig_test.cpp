#include "storefixture.h"

#include "store/customprovider.h"
#include "store/discussionconfig.h"

#include <gtest/gtest.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

namespace {

DiscussionConfig sample() {
    return DiscussionConfig("openai", "gpt-6.1-sol", 12, 3, {"A1", "A2"},
                            {{"P1", "http://127.0.0.1:1/v1"}, {"P2", "http://127.0.0.1:2/v1"}}, QStringList{"M1"},
                            QStringLiteral("debate"), true, false, true);
}

const char *minimal =
    R"({"orchestratorProviderId":"openai","orchestratorModel":"m","maxTurns":5,"userInterventionInterval":2,)"
    R"("participatingAgentIds":["a"],"customProviderEntries":[]})";

}  // namespace

TEST(DiscussionConfigTest, WritesTheFixedLayout) {
    EXPECT_EQ(sample().toJSON().value_or(QString()).toStdString(),
              R"({"orchestratorProviderId":"openai","orchestratorModel":"gpt-6.1-sol","maxTurns":12,)"
              R"("userInterventionInterval":3,"participatingAgentIds":["A1","A2"],"customProviderEntries":)"
              R"([{"id":"P1","baseURL":"http:\/\/127.0.0.1:1\/v1"},{"id":"P2","baseURL":"http:\/\/127.0.0.1:2\/v1"}],)"
              R"("enabledMCPServers":["M1"],"playbookRaw":"debate","enableConsensusTracking":true,)"
              R"("enableVoting":false,"enableAutoSummary":true})");
    auto bare = DiscussionConfig::fromJSON(QString::fromLatin1(minimal));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->toJSON().value_or(QString()).toStdString(), minimal) << "nil optionals are left out";
    auto broken = sample();
    broken.orchestratorModel = QString(QChar(0xD800));  // a lone surrogate has no UTF-8 form
    EXPECT_EQ(broken.toJSON(), std::nullopt);
}

TEST(DiscussionConfigTest, ReadsBackWhatItWrites) {
    const auto c = sample();
    EXPECT_EQ(DiscussionConfig::fromJSON(*c.toJSON()), std::optional<DiscussionConfig>(c));
    auto bare = DiscussionConfig::fromJSON(QString::fromLatin1(minimal));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->enabledMCPServers, std::nullopt);
    EXPECT_EQ(bare->playbookRaw, std::nullopt);
    EXPECT_EQ(bare->enableConsensusTracking, std::nullopt);
    EXPECT_EQ(bare->enableVoting, std::nullopt);
    EXPECT_EQ(bare->enableAutoSummary, std::nullopt);
}

TEST(DiscussionConfigTest, StrictDecoding) {
    const QString base = QString::fromLatin1(minimal);
    auto with = [&](const char *replace, const char *by) { return QString(base).replace(QLatin1String(replace), QLatin1String(by)); };
    struct Case {
        const char *what;
        QString text;
        bool readable;
    };
    const Case table[] = {
        {"minimal", base, true},
        {"unknown key", with("\"maxTurns\"", "\"extra\":{\"x\":1},\"maxTurns\""), true},
        {"other key order", QStringLiteral(R"({"customProviderEntries":[],"participatingAgentIds":[],"maxTurns":1,)"
                                           R"("userInterventionInterval":1,"orchestratorModel":"m","orchestratorProviderId":"p"})"),
         true},
        {"null optionals", with("[]}", "[],\"enableVoting\":null,\"playbookRaw\":null,\"enabledMCPServers\":null}"), true},
        {"integral float", with("\"maxTurns\":5", "\"maxTurns\":5.0"), true},
        {"missing required", with("\"maxTurns\":5,", ""), false},
        {"missing entries", with(",\"customProviderEntries\":[]", ""), false},
        {"string for int", with("\"maxTurns\":5", "\"maxTurns\":\"5\""), false},
        {"fraction for int", with("\"maxTurns\":5", "\"maxTurns\":5.5"), false},
        {"int for string", with("\"orchestratorModel\":\"m\"", "\"orchestratorModel\":7"), false},
        {"null required", with("\"orchestratorModel\":\"m\"", "\"orchestratorModel\":null"), false},
        {"number in id list", with("[\"a\"]", "[\"a\",1]"), false},
        {"entry without baseURL", with("\"customProviderEntries\":[]", "\"customProviderEntries\":[{\"id\":\"x\"}]"), false},
        {"entry not object", with("\"customProviderEntries\":[]", "\"customProviderEntries\":[\"x\"]"), false},
        {"string for bool", with("[]}", "[],\"enableVoting\":\"true\"}"), false},
        {"number for bool", with("[]}", "[],\"enableVoting\":1}"), false},
        {"wrong optional list", with("[]}", "[],\"enabledMCPServers\":\"M1\"}"), false},
        {"array", QStringLiteral("[]"), false},
        {"not json", QStringLiteral("{"), false},
        {"empty", QString(), false},
    };
    for (const auto &c : table) EXPECT_EQ(DiscussionConfig::fromJSON(c.text).has_value(), c.readable) << c.what;
}

TEST(DiscussionConfigTest, ResolvesAgainstLiveProviders) {
    auto c = sample();
    c.customProviders.append(DiscussionConfig::CustomProviderEntry{"P1", "http://127.0.0.1:1/v1"});  // duplicates stay duplicates
    const auto resolved = c.resolvedProviders(QList<DiscussionConfig::LiveProvider>{
        {"P1", "http://127.0.0.1:9/old"}, {"P1", "http://127.0.0.1:9/new"}, {"X", "http://127.0.0.1:7"}});
    const QList<DiscussionConfig::CustomProviderEntry> expected = {
        {"P1", "http://127.0.0.1:9/new"}, {"P2", CustomProvider::turnedOffAddress}, {"P1", "http://127.0.0.1:9/new"}};
    EXPECT_EQ(resolved, expected) << "a later pair wins; a provider that is gone is never sent to";
}

class DiscussionConfigStoreTest : public StoreFixture {};

TEST_F(DiscussionConfigStoreTest, ResolvesWithTheStore) {
    const auto c = sample();
    EXPECT_EQ(c.resolvedProviders(static_cast<ModelContext *>(nullptr)), c.customProviders);
    context->insert(CustomProvider::make("P1", "one", "http://127.0.0.1:5/v2", false, currentDate()));
    EXPECT_EQ(c.resolvedProviders(context.get()),
              (QList<DiscussionConfig::CustomProviderEntry>{{"P1", "pellix-disabled://provider.invalid/"},
                                                            {"P2", "pellix-disabled://provider.invalid/"}}));
    auto p2 = CustomProvider::make("P2", "two", "http://127.0.0.1:6/v1", true, currentDate());
    context->insert(p2);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(c.resolvedProviders(context.get()),
              (QList<DiscussionConfig::CustomProviderEntry>{{"P1", "pellix-disabled://provider.invalid/"},
                                                            {"P2", "http://127.0.0.1:6/v1"}}));
}

TEST(CustomProviderTest, TurnedOffAddress) {
    EXPECT_EQ(CustomProvider::turnedOffAddress.size(), 35);
    auto p = CustomProvider::make("ID", "n", "not a url", true, currentDate());
    EXPECT_EQ(p->sendableBaseURL(), "not a url");
    p->setIsEnabled(false);
    EXPECT_EQ(p->sendableBaseURL(), "pellix-disabled://provider.invalid/");
    EXPECT_TRUE(CustomProvider::isTurnedOffAddress(p->sendableBaseURL()));
    p->setIsEnabled(true);
    EXPECT_EQ(p->sendableBaseURL(), "not a url");
    for (const char *other : {"pellix-disabled://provider.invalid", "PELLIX-DISABLED://PROVIDER.INVALID/",
                              " pellix-disabled://provider.invalid/", ""})
        EXPECT_FALSE(CustomProvider::isTurnedOffAddress(QString::fromLatin1(other))) << other;
}
