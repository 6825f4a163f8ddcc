#include "chat/voiceagent.h"

#include "chatvmsupport.h"
#include "support/testsupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat;

namespace {

std::shared_ptr<store::AgentProfile> fallbackAgent() {
    return store::AgentProfile::make(QStringLiteral("FALLBACK-ID"), QStringLiteral("Assistant"),
                               QStringLiteral("You are a helpful AI assistant."), QStringLiteral("openai"),
                               QStringLiteral("fallback-model"), true, QStringList{QStringLiteral("srv-f")},
                               QStringLiteral("star"), QStringLiteral("#FF0000"), QStringLiteral("char-1"));
}

struct ThreadSettings {
    QString title;
    std::optional<QString> systemPrompt, provider, model;
};

std::shared_ptr<store::ChatThread> makeThread(const ThreadSettings &s) {
    auto thread = store::ChatThread::make();
    thread->setTitle(s.title);
    thread->setSystemPrompt(s.systemPrompt);
    thread->setSelectedProviderId(s.provider);
    thread->setSelectedModel(s.model);
    return thread;
}

using chat::test::FakeTools;

}  // namespace

TEST(VoiceAgent, FieldsComeFromTheThreadElseTheFallback) {
    const auto fallback = fallbackAgent();
    struct Case {
        const char *what;
        ThreadSettings thread;
        QString name, prompt, provider, model;
    };
    const std::vector<Case> cases{
        {"nothing set", {QString(), {}, {}, {}},
         QStringLiteral("Assistant"), QStringLiteral("You are a helpful AI assistant."), QStringLiteral("openai"),
         QStringLiteral("fallback-model")},
        {"titled only", {QStringLiteral("Trip to Rome"), {}, {}, {}},
         QStringLiteral("Trip to Rome"), QStringLiteral("You are a helpful AI assistant."), QStringLiteral("openai"),
         QStringLiteral("fallback-model")},
        {"everything but the title",
         {QString(), QStringLiteral("Be brief."), QStringLiteral("anthropic"), QStringLiteral("claude-x")},
         QStringLiteral("Assistant"), QStringLiteral("Be brief."), QStringLiteral("anthropic"),
         QStringLiteral("claude-x")},
        {"an empty prompt that is set wins", {QStringLiteral("T"), QString(), {}, {}},
         QStringLiteral("T"), QString(), QStringLiteral("openai"), QStringLiteral("fallback-model")},
    };
    for (const auto &c : cases) {
        const auto thread = makeThread(c.thread);
        const auto agent = voiceAgent(*thread, *fallback);
        EXPECT_EQ(agent->name(), c.name) << c.what;
        EXPECT_EQ(agent->systemPrompt(), c.prompt) << c.what;
        EXPECT_EQ(agent->providerId(), c.provider) << c.what;
        EXPECT_EQ(agent->model(), c.model) << c.what;
        // Never the fallback's own identity, tools or look.
        EXPECT_EQ(agent->useTools(), std::nullopt) << c.what;
        EXPECT_EQ(agent->enabledMCPServers(), std::nullopt) << c.what;
        EXPECT_EQ(agent->avatarSystemImage(), QStringLiteral("person.crop.circle.fill")) << c.what;
        EXPECT_EQ(agent->themeColorHex(), QStringLiteral("#007AFF")) << c.what;
        EXPECT_EQ(agent->characterId(), std::nullopt) << c.what;
        EXPECT_EQ(agent->modelContext(), nullptr) << c.what;
        EXPECT_EQ(agent->persistentId(), 0) << c.what;
    }
}

TEST(VoiceAgent, EveryCallHasAFreshUpperCaseId) {
    const auto thread = makeThread({QStringLiteral("T"), {}, {}, {}});
    const auto fallback = fallbackAgent();
    const auto a = voiceAgent(*thread, *fallback);
    const auto b = voiceAgent(*thread, *fallback);
    static const QRegularExpression upperUUID(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(upperUUID.match(a->id()).hasMatch()) << a->id().toStdString();
    EXPECT_NE(a->id(), b->id());
    EXPECT_NE(a->id(), fallback->id());
}

TEST(VoiceAgent, ToolsAskTheRegistryOnlyWhenWanted) {
    struct Case {
        const char *what;
        std::optional<bool> useTools;
        std::optional<QStringList> servers;
        bool asked;
    };
    const QStringList one{QStringLiteral("srv-1")};
    const std::vector<Case> cases{
        {"unset, no servers", std::nullopt, std::nullopt, false},
        {"off, empty server list", false, QStringList{}, false},
        {"off, one server", false, one, true},
        {"on, no servers", true, std::nullopt, true},
        {"on, one server", true, one, true},
    };
    for (const auto &c : cases) {
        auto thread = store::ChatThread::make();
        thread->setUseTools(c.useTools);
        thread->setEnabledMCPServers(c.servers);
        const VoiceToolQuery query = voiceToolQuery(*thread);
        EXPECT_EQ(query, (VoiceToolQuery{c.servers, c.useTools.value_or(false)})) << c.what;
        EXPECT_EQ(voiceToolsWanted(*thread), c.asked) << c.what;

        auto tools = std::make_shared<FakeTools>();
        tools->offered = {FakeTools::tool(QStringLiteral("server_tool"))};
        const auto offered = pellix::test::await(voiceTools(tools, nullptr, query, {}));
        ASSERT_EQ(tools->listings.size(), c.asked ? 1u : 0u) << c.what;
        EXPECT_EQ(offered.size(), c.asked ? 1u : 0u) << c.what;
        if (c.asked) {
            EXPECT_EQ(tools->listings[0].first, c.servers) << c.what;
            EXPECT_EQ(tools->listings[0].second, c.useTools.value_or(false)) << c.what;
        }
    }
}
