// The included provider through the assembled root: the client the factory hands out for
// "pellix_included" while nothing is installed.
#include "Pellix_Mac/approot.h"

#include "approotenvironment.h"
#include "discussion/discussionmodel.h"
#include "includedaibase/includedai.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;

namespace {

QCoro::Task<std::optional<llm::LLMEvent>> nextOf(async::AsyncStream<llm::LLMEvent> &stream) {
    co_return co_await stream.next();
}

TEST(AppRootIncludedAI, BeforeAnyInstallTheProvidersClientEndsAtOnceWithBuildOff) {
    auto root = test::makeRoot(test::privateEnvironment());
    const auto factory = root->discussionModels().clientFactory;
    ASSERT_TRUE(factory);
    // Whatever base address a chat carries, and whatever key.
    for (const std::optional<QString> &base : {std::optional<QString>(), std::optional<QString>(QStringLiteral("https://x.test/"))}) {
        auto client = factory(QStringLiteral("pellix_included"), base);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->providerId(), QStringLiteral("pellix_included"));
        auto stream = client->stream(llm::LLMRequest{}, QStringLiteral("sk-ignored"));
        std::optional<includedai::IncludedAIError> error;
        bool event = false;
        try {
            event = test::await(nextOf(stream)).has_value();
        } catch (const includedai::IncludedAIError &e) {
            error = e;
        }
        EXPECT_FALSE(event);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->problem(), includedai::IncludedAIProblem::buildOff);
        EXPECT_FALSE(error->requestId());
    }
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

}  // namespace
