#include "store/agentprofile.h"

#include <gtest/gtest.h>

using namespace pellix::store;

TEST(AgentProfileTest, DefaultAgentSeedingDecisionTable) {
    EXPECT_EQ(DefaultAgentSeeding::defaultsKey, "didSeedDefaultAgents");
    struct Case {
        qint64 existing;
        bool alreadySeeded, forTests, seed, markSeeded;
    };
    const Case table[] = {
        {0, false, false, true, true},   {0, true, false, false, false}, {3, false, false, false, true},
        {3, true, false, false, false},  {0, false, true, true, false},  {0, true, true, true, false},
        {1, false, true, false, false},  {1, true, true, false, false},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(testing::Message() << c.existing << " " << c.alreadySeeded << " " << c.forTests);
        const auto d = DefaultAgentSeeding::decide(c.existing, c.alreadySeeded, c.forTests);
        EXPECT_EQ(d, (DefaultAgentSeeding::Decision{c.seed, c.markSeeded}));
    }
}
