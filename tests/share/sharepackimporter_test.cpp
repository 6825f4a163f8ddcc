// A received pack imported into a real store, and the lines the import sheet shows with it.
#include "share/sharepackimporter.h"

#include "../store/storefixture.h"
#include "providerdefaults/modeldefaults.h"
#include "store/agentprofile.h"
#include "store/persona.h"

using namespace pellix;
using namespace pellix::share;
using Severity = AgentPackPreview::Severity;

namespace {

ShareNormalizedAgent agent(const QString &name, std::optional<ShareModelSuggestion> suggestion = std::nullopt,
                           QStringList tools = {}) {
    ShareNormalizedAgent a;
    a.name = name;
    a.systemPrompt = u"Help with https://example.test"_qs;
    a.avatarSystemImage = u"star.fill"_qs;
    a.themeColorHex = u"#FF8800"_qs;
    a.modelSuggestion = std::move(suggestion);
    a.suggestedTools = std::move(tools);
    return a;
}

class Importer : public store::test::StoreFixture {
protected:
    ShareNormalizedPack pack() {
        ShareNormalizedPack p;
        p.agents = {agent(u"Writer"_qs, ShareModelSuggestion{u"anthropic"_qs, u"claude-x"_qs}, {u"web_search"_qs}),
                    agent(u"Plain"_qs), agent(u"Existing"_qs, ShareModelSuggestion{u"gemini"_qs, u"gem-1"_qs})};
        p.personas = {ShareNormalizedPersona{u"Kind"_qs, u"Be kind."_qs, u"heart"_qs, u"#00FF00"_qs}};
        return p;
    }
    ProviderReady ready(QStringList keys) {
        return [this, keys](const QString &provider) {
            asked << provider;
            return keys.contains(provider);
        };
    }
    qint64 count(const char *table) { return rawInt(std::string("SELECT count(*) FROM ") + table); }
    QStringList asked;
};

TEST_F(Importer, APreviewStartsOnOpenAIUnlessTheSuggestionIsWantedAndReady) {
    const QString openai = providers::ModelDefaults::standard(u"openai"_qs);
    const auto writer = pack().agents[0];
    const struct {
        bool use;
        QStringList keys;
        QString provider, model;
    } cases[] = {
        {false, {u"anthropic"_qs}, u"openai"_qs, openai},
        {true, {u"anthropic"_qs}, u"anthropic"_qs, u"claude-x"_qs},
        {true, {}, u"openai"_qs, openai},
    };
    for (const auto &c : cases) {
        const AgentPackPreview p = SharePackImporter::preview(writer, c.use, ready(c.keys));
        EXPECT_EQ(p.providerId, c.provider);
        EXPECT_EQ(p.model, c.model);
        EXPECT_EQ(p.suggestedProviderId, u"anthropic"_qs);
        EXPECT_EQ(p.toolsRequested, std::optional<bool>(true));
        EXPECT_EQ(p.webAddressCount, 1);
        EXPECT_FALSE(p.suggestedEndpoint || p.reusedProviderName || p.promptWasShortened || p.textWasCleaned);
    }
    EXPECT_EQ(asked, (QStringList{u"anthropic"_qs, u"anthropic"_qs})) << "asked only when the suggestion is wanted";
    asked.clear();
    const AgentPackPreview plain = SharePackImporter::preview(pack().agents[1], true, ready({u"openai"_qs}));
    EXPECT_TRUE(asked.isEmpty()) << "no suggestion, no question";
    EXPECT_EQ(plain.providerId, u"openai"_qs);
    EXPECT_FALSE(plain.toolsRequested) << "absent, never false";
}

TEST_F(Importer, TheSelectionIsImportedInPackOrderWithToolsOff) {
    const ShareNormalizedPack p = pack();
    EXPECT_EQ(SharePackSelection::all(p), (SharePackSelection{{0, 1, 2}, {0}, false}));
    auto existing = store::AgentProfile::make(u"A-OLD"_qs, u"Existing"_qs, u"old"_qs, u"openai"_qs, u"m"_qs, true,
                                              std::nullopt, u"star"_qs, u"#000000"_qs, std::nullopt);
    context->insert(existing);
    ASSERT_TRUE(context->save().has_value());

    const auto result = SharePackImporter::importPack(p, SharePackSelection{{2, 0, 7}, {0, 3}, true}, *context,
                                                      ready({u"gemini"_qs}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->agentsAdded, 2);
    EXPECT_EQ(result->personasAdded, 1);
    ASSERT_EQ(result->agentIDs.size(), 2);
    EXPECT_EQ(count("AgentProfile"), 3);
    EXPECT_EQ(count("Persona"), 1);

    reopen();
    auto agents = context->fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(agents);
    std::map<QString, std::shared_ptr<store::AgentProfile>> byId;
    for (const auto &a : *agents) byId[a->id()] = a;
    const auto writer = byId.at(result->agentIDs[0]);
    const auto second = byId.at(result->agentIDs[1]);
    EXPECT_EQ(writer->name(), u"Writer"_qs) << "position 0 first";
    EXPECT_EQ(writer->providerId(), u"openai"_qs) << "anthropic has no key";
    EXPECT_EQ(second->name(), u"Existing"_qs) << "a second agent of the same name";
    EXPECT_EQ(second->providerId(), u"gemini"_qs);
    EXPECT_EQ(second->model(), u"gem-1"_qs);
    for (const auto &made : {writer, second}) {
        EXPECT_EQ(made->useTools(), std::optional<bool>(false));
        EXPECT_EQ(made->enabledMCPServers(), std::optional<QStringList>(QStringList{}));
        EXPECT_FALSE(made->characterId());
    }
    auto personas = context->fetch(store::FetchDescriptor<store::Persona>());
    ASSERT_TRUE(personas && personas->size() == 1);
    EXPECT_EQ(personas->front()->id(), result->personaIDs[0]);
    EXPECT_EQ(personas->front()->name(), u"Kind"_qs);
    EXPECT_FALSE(personas->front()->isBuiltIn());

    const auto none = SharePackImporter::importPack(p, SharePackSelection{}, *context, ready({}));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, SharePackImportResult{});
}

TEST_F(Importer, AFailedSaveLeavesNoNewAgentOrPersona) {
    // The store refuses every new persona, so the whole save fails.
    rawExec("CREATE TRIGGER refuse_persona BEFORE INSERT ON Persona BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    reopen();
    const auto result = SharePackImporter::importPack(pack(), SharePackSelection::all(pack()), *context, ready({}));
    ASSERT_FALSE(result);
    EXPECT_TRUE(context->insertedModels().empty());
    EXPECT_EQ(count("AgentProfile"), 0);
    EXPECT_EQ(count("Persona"), 0);
    // Nothing of the pack rides along with the next save.
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(count("AgentProfile"), 0);
}

TEST_F(Importer, RiskLinesFollowTheFlagsAndDescribeIgnoredKeysOnce) {
    ShareNormalizedPack p;
    const auto texts = [&] {
        QStringList out;
        const auto lines = SharePackRiskSummary::lines(p);
        for (int i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].id, i);
            out << lines[i].text;
        }
        return out;
    };
    const QString closing = u"Nothing in this pack turns on tools, changes approvals or adds a provider."_qs;
    EXPECT_EQ(SharePackRiskSummary::lines(p), (QList<AgentPackPreview::Line>{{0, Severity::info, closing}}));

    p.ignoredKeys = {u"env"_qs, u"tools"_qs, u"useTools"_qs};
    EXPECT_EQ(texts(), (QStringList{u"Ignored: HTTP headers or environment variables, tool access. The pack asked for these; they were not read and nothing was set up."_qs, closing}));
    p.ignoredKeys = {u"tools"_qs, u"useTools"_qs, u"env"_qs};
    EXPECT_EQ(texts().front(), u"Ignored: tool access, HTTP headers or environment variables. The pack asked for these; they were not read and nothing was set up."_qs);
    p.ignoredKeys = {u"colour"_qs, u"shape"_qs};
    EXPECT_EQ(texts().front(), u"Ignored: other settings. The pack asked for these; they were not read and nothing was set up."_qs);
    p.ignoredKeys = {u"(other)"_qs};
    EXPECT_EQ(texts(), (QStringList{u"Some fields in the pack are not used by this version of Pellix and were ignored."_qs, closing}));

    p.ignoredKeys.clear();
    p.riskFlags = {u"model_suggestion"_qs, u"urls"_qs, u"override_instructions"_qs};
    p.fileSuggestions = {u"a.txt"_qs, u"b.txt"_qs};
    const auto lines = SharePackRiskSummary::lines(p);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0].severity, Severity::caution);
    EXPECT_TRUE(lines[0].text.startsWith(u"Some instructions try to override"_qs));
    EXPECT_EQ(lines[1].text, u"The instructions contain web addresses. Nothing is opened for you."_qs);
    EXPECT_EQ(lines[2], (AgentPackPreview::Line{2, Severity::held,
                                               u"The pack suggests specific models. Nothing changes unless you tick \u201CUse the suggested models\u201D."_qs}));
    EXPECT_EQ(lines[3], (AgentPackPreview::Line{3, Severity::held, u"The file also suggests (not applied): a.txt"_qs}));
    EXPECT_EQ(lines[4].text, u"The file also suggests (not applied): b.txt"_qs);
    EXPECT_EQ(lines[5].text, closing);
}

}  // namespace
