/*
 * Checks how a stored agent-group thread becomes a discussion again, and how the line under an
 * agent's name is worded. The fixture creates three agents and builds threads whose configuration
 * JSON a test extends with the keys it cares about. rebuildDiscussion combines that JSON with the
 * list of agents it is handed, and its result tests false when there is nothing to rebuild. The
 * settings are then read back from the orchestrator inside the result.
 */
#include "Pellix_Mac/shell/discussionrebuild.h"
#include "shellfixture.h"
#include "store/customprovider.h"

#include <gmock/gmock.h>

using namespace pellix;
using namespace pellix::shell;
using store::ThreadMode;

namespace {

// The agents list is in creation order, Ada, Bo, Cy. A test that stores ids in another order can
// therefore tell whether a result follows the JSON or this list.
class RebuildTest : public shelltest::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        ada = addAgent("Ada");
        bo = addAgent("Bo");
        cy = addAgent("Cy");
        agents = {ada, bo, cy};
    }
    // The extra text goes in raw behind the last key, so it must start with a comma and hold
    // complete key-value pairs. Left empty, it still gives valid JSON.
    std::shared_ptr<store::ChatThread> discussion(const QStringList &ids, const QString &extra = {}) {
        auto t = addThread("Discussion", ThreadMode::agentGroup);
        QStringList quoted;
        for (const auto &id : ids) quoted << QStringLiteral("\"%1\"").arg(id);
        // Both markers are filled in one arg() call, so a percent sign inside the ids or the extra
        // text is not taken for a marker.
        t->setDiscussionConfigJSON(QStringLiteral("{\"orchestratorProviderId\":\"anthropic\",\"orchestratorModel\":"
                                                  "\"claude\",\"maxTurns\":8,\"userInterventionInterval\":3,"
                                                  "\"participatingAgentIds\":[%1],\"customProviderEntries\":[]%2}")
                                       .arg(quoted.join(','), extra));
        // A failed save is reported here, before it can show up as a puzzling result in the
        // calling test.
        EXPECT_TRUE(context->save().has_value());
        return t;
    }
    std::shared_ptr<store::AgentProfile> ada, bo, cy;
    QList<std::shared_ptr<store::AgentProfile>> agents;
};

}  // namespace

TEST_F(RebuildTest, UsesTheStoredSettingsAndTheAgentsThatStillExistInOrder) {
    // Four ids are stored and one is unknown, so three agents remain: Cy, Ada, Cy.
    auto thread = discussion({cy->id(), "GONE", ada->id(), cy->id()},
                             ",\"playbookRaw\":\"devilsAdvocate\",\"enableVoting\":true,\"enableAutoSummary\":false");
    auto rebuilt = rebuildDiscussion(thread, agents);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->thread, thread);
    const auto &o = *rebuilt->orchestrator;
    ASSERT_EQ(o.agents().size(), 3);
    EXPECT_EQ(o.agents()[0], cy);
    EXPECT_EQ(o.agents()[1], ada);
    EXPECT_EQ(o.agents()[2], cy) << "an id listed twice yields the agent twice";
    EXPECT_EQ(o.orchestratorProviderId(), "anthropic");
    EXPECT_EQ(o.orchestratorModel(), "claude");
    EXPECT_EQ(o.maxTurns(), 8);
    EXPECT_EQ(o.userInterventionInterval(), 3);
    EXPECT_EQ(o.playbook, discussion::DiscussionPlaybook::devilsAdvocate);
    EXPECT_TRUE(o.enableVoting);
    EXPECT_FALSE(o.enableAutoSummary);
    // The JSON has no key for this and the thread holds no consensus data, so tracking stays off.
    EXPECT_FALSE(o.enableConsensusTracking);
}

TEST_F(RebuildTest, FewerThanTwoKnownAgentsOrNoConfigurationRebuildNothing) {
    // Three ids are stored but only Ada's is known, one short of the two a discussion needs.
    EXPECT_FALSE(rebuildDiscussion(discussion({ada->id(), "GONE-1", "GONE-2"}), agents));
    auto bare = addThread("No config", ThreadMode::agentGroup);
    EXPECT_FALSE(rebuildDiscussion(bare, agents));
    // This parses as JSON, but maxTurns is text and the other settings are absent.
    bare->setDiscussionConfigJSON(QStringLiteral("{\"maxTurns\": \"eight\"}"));
    EXPECT_FALSE(rebuildDiscussion(bare, agents));
}

TEST_F(RebuildTest, DefaultsForMissingOrUnknownOptions) {
    // An empty name, an unknown name and a missing key must all end in the free discussion.
    for (const QString &playbook : {QStringLiteral(",\"playbookRaw\":\"\""), QStringLiteral(",\"playbookRaw\":\"chaos\""),
                                    QString()}) {
        auto rebuilt = rebuildDiscussion(discussion({ada->id(), bo->id()}, playbook), agents);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(rebuilt->orchestrator->playbook, discussion::DiscussionPlaybook::freeDiscussion);
        EXPECT_TRUE(rebuilt->orchestrator->enableAutoSummary) << "no stored value means on";
        EXPECT_FALSE(rebuilt->orchestrator->enableVoting);
    }
}

TEST_F(RebuildTest, RecordedConsensusKeepsTrackingOnEvenWhenTheSettingIsOff) {
    auto thread = discussion({ada->id(), bo->id()}, ",\"enableConsensusTracking\":false");
    // An empty object is enough: that consensus data exists counts, not what it says.
    thread->setConsensusDataJSON(QStringLiteral("{}"));
    auto rebuilt = rebuildDiscussion(thread, agents);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(rebuilt->orchestrator->enableConsensusTracking);
    auto tracked = rebuildDiscussion(discussion({ada->id(), bo->id()}, ",\"enableConsensusTracking\":true"), agents);
    EXPECT_TRUE(tracked->orchestrator->enableConsensusTracking);
}

// The provider is named as chat settings name it: a built-in one by its name, a custom one by
// the name it has in the agent's store, and an id nothing names as it is.
TEST(AgentDetail, TheLineUnderTheNameIsProviderSeparatorModel) {
    const auto agent = store::AgentProfile::make();
    agent->setProviderId("openai");
    agent->setModel("gpt-4o");
    EXPECT_EQ(agentDetailLine(*agent), QStringLiteral("OpenAI \u2022 gpt-4o"));
    agent->setModel("");
    // An empty model leaves the separator and its trailing space in place.
    EXPECT_EQ(agentDetailLine(*agent), QStringLiteral("OpenAI \u2022 "));
}

TEST_F(RebuildTest, TheAgentsLineNamesItsProviderAsSettingsDo) {
    context->insert(store::CustomProvider::make(QStringLiteral("lab-1"), QStringLiteral("Lab box"),
                                                QStringLiteral("http://127.0.0.1:9/v1"), true, store::fromMicroseconds(0)));
    ASSERT_TRUE(context->save().has_value());
    // The first three ids are built in, lab-1 is the provider saved above, and gone-2 has no
    // record, so its id is shown.
    const std::vector<std::pair<const char *, const char *>> table{
        {"openai", "OpenAI"}, {"gemini", "Google Gemini"}, {"ollama", "Ollama"}, {"lab-1", "Lab box"}, {"gone-2", "gone-2"}};
    for (const auto &[id, name] : table) {
        // These edits are not saved, so the line has to come from the object's present values.
        ada->setProviderId(QString::fromLatin1(id));
        ada->setModel(QStringLiteral("gpt-6.1-sol"));
        EXPECT_EQ(agentDetailLine(*ada), QString::fromUtf8(name) + QStringLiteral(" \u2022 gpt-6.1-sol"));
    }
}
