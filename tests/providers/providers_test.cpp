#include "platform/defaults.h"
#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/modeloutputlimits.h"
#include "providerdefaults/promptcacheminimum.h"
#include "providerdefaults/promptcachepreference.h"
#include "providerdefaults/providerkey.h"
#include "providers/providerendpoints.h"
#include "support/memorysecrets.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::providers;
using pellix::platform::InMemoryDefaults;
using pellix::platform::SettingsDefaults;
using nlohmann::json;

TEST(ModelDefaults, StandardModelPerProvider) {
    const struct {
        const char *provider;
        const char *model;
    } cases[] = {
        {"openai", "gpt-6.1-sol"},
        {"anthropic", "claude-sonnet-5-5"},
        {"gemini", "gemini-3.8-flash"},
        {"openrouter", "openai/gpt-6.1-sol"},
        {"apple", "apple-on-device"},
        {"pellix_included", "pellix-included"},
        {"ollama", "gpt-6.1-sol"},
        {"local", "gpt-6.1-sol"},
        {"Anthropic", "gpt-6.1-sol"},  // exact comparison
        {"", "gpt-6.1-sol"},
        {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "gpt-6.1-sol"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.provider);
        EXPECT_EQ(ModelDefaults::standard(QString::fromUtf8(c.provider)), QString::fromUtf8(c.model));
    }
}

TEST(ModelDefaults, FastModelPerProvider) {
    const struct {
        const char *provider;
        const char *model;
    } cases[] = {
        {"openai", "gpt-6-luna"},
        {"anthropic", "claude-haiku-4-5"},
        {"gemini", "gemini-3.5-flash-lite"},
        {"openrouter", "openai/gpt-6-luna"},
        {"apple", ""},  // a standard model but no fast one
        {"pellix_included", ""},
        {"ollama", ""},
        {"Gemini", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.provider);
        EXPECT_EQ(ModelDefaults::fast(QString::fromUtf8(c.provider)), QString::fromUtf8(c.model));
    }
}

TEST(ProviderEndpoints, EachAddressIsReadFromItsSettingTrimmedAndAnEmptyOneKeepsThePublicAddress) {
    const ProviderEndpoints publicAddresses;
    InMemoryDefaults defaults;
    defaults.setValue(QStringLiteral("providers.endpoint.openai"), QStringLiteral(" http://127.0.0.1:1/v1 "));
    defaults.setValue(QStringLiteral("providers.endpoint.anthropic"), QStringLiteral("http://127.0.0.1:2"));
    defaults.setValue(QStringLiteral("providers.endpoint.gemini"), QStringLiteral("http://127.0.0.1:3"));
    defaults.setValue(QStringLiteral("providers.endpoint.openrouter"), QStringLiteral("   "));
    defaults.setValue(QStringLiteral("providers.endpoint.ollama"), QStringLiteral("http://127.0.0.1:5"));
    defaults.setValue(QStringLiteral("providers.endpoint.openrouterPrices"), QStringLiteral("http://127.0.0.1:6/m"));
    const ProviderEndpoints e = ProviderEndpoints::fromDefaults(defaults);
    EXPECT_EQ(e.openAI, QStringLiteral("http://127.0.0.1:1/v1"));
    EXPECT_EQ(e.anthropic, QStringLiteral("http://127.0.0.1:2"));
    EXPECT_EQ(e.gemini, QStringLiteral("http://127.0.0.1:3"));
    EXPECT_EQ(e.openRouter, publicAddresses.openRouter);
    EXPECT_EQ(e.ollama, QStringLiteral("http://127.0.0.1:5"));
    EXPECT_EQ(e.priceList, QStringLiteral("http://127.0.0.1:6/m"));

    const ProviderEndpoints unset = ProviderEndpoints::fromDefaults(InMemoryDefaults());
    EXPECT_EQ(unset.openAI, publicAddresses.openAI);
    EXPECT_EQ(unset.ollama, publicAddresses.ollama);
}

TEST(ModelDefaults, ConstantsMatchTheStandardsAndFastModels) {
    EXPECT_EQ(ModelDefaults::openAI, ModelDefaults::standard(QStringLiteral("openai")));
    EXPECT_EQ(ModelDefaults::anthropic, ModelDefaults::standard(QStringLiteral("anthropic")));
    EXPECT_EQ(ModelDefaults::gemini, ModelDefaults::standard(QStringLiteral("gemini")));
    EXPECT_EQ(ModelDefaults::openRouter, ModelDefaults::standard(QStringLiteral("openrouter")));
    EXPECT_EQ(ModelDefaults::openAIFast, QStringLiteral("gpt-6-luna"));
    EXPECT_EQ(ModelDefaults::anthropicFast, QStringLiteral("claude-haiku-4-5"));
    EXPECT_EQ(ModelDefaults::geminiFast, QStringLiteral("gemini-3.5-flash-lite"));
    EXPECT_EQ(ModelDefaults::openRouterFast, QStringLiteral("openai/gpt-6-luna"));
}

TEST(ModelDefaults, PrioritisedPutsStandardThenFastFirstAndKeepsTheRestInOrder) {
    const struct {
        const char *name;
        QStringList models;
        const char *provider;
        QStringList expected;
    } cases[] = {
        {"openai", {"o3", "gpt-6-luna", "gpt-4o", "gpt-6.1-sol", "gpt-4.1"}, "openai",
         {"gpt-6.1-sol", "gpt-6-luna", "o3", "gpt-4o", "gpt-4.1"}},
        {"anthropic without its fast model", {"claude-opus-4-1", "claude-sonnet-5-5"}, "anthropic",
         {"claude-sonnet-5-5", "claude-opus-4-1"}},
        {"openrouter ids carry the vendor", {"x/y", "openai/gpt-6-luna", "openai/gpt-6.1-sol"}, "openrouter",
         {"openai/gpt-6.1-sol", "openai/gpt-6-luna", "x/y"}},
        {"another provider's fast model is not promoted", {"b", "gpt-6-luna", "a"}, "ollama", {"b", "gpt-6-luna", "a"}},
        {"no known models", {"zeta", "alpha", "mid"}, "gemini", {"zeta", "alpha", "mid"}},
        {"empty", {}, "openai", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelDefaults::prioritised(c.models, QString::fromUtf8(c.provider)), c.expected);
    }
}

TEST(ModelOutputLimits, SupportedMaxTokensByFamily) {
    const struct {
        const char *model;
        qint64 tokens;
    } cases[] = {
        {"gpt-6.1-sol", 128000},
        {"gpt-5-mini", 128000},
        {"openai/gpt-6-luna", 128000},
        {"gpt-4.1-mini", 32768},
        {"gpt-4o-mini", 16384},
        {"gpt-4-turbo", 4096},
        {"gpt-3.5-turbo", 4096},
        {"o1-mini", 65536},
        {"o3-pro", 100000},
        {"o4-mini", 100000},
        {"claude-opus-4-1-20250805", 32000},
        {"claude-opus-4-20250514", 32000},
        {"claude-opus-4-5", 64000},
        {"anthropic/claude-opus-4", 32000},
        {"anthropic/claude-opus-4.1", 32000},
        {"anthropic/claude-opus-4.5", 64000},
        {"anthropic/claude-3.5-sonnet", 8192},
        {"claude-sonnet-4-20250514", 64000},
        {"claude-sonnet-5-5", 64000},
        {"claude-haiku-4-5", 64000},
        {"anthropic/claude-3.7-sonnet", 64000},
        {"claude-3-7-sonnet-latest", 64000},
        {"claude-3-5-haiku-20241022", 8192},
        {"claude-3-opus-20240229", 4096},
        {"gemini-3.8-flash", 65536},
        {"gemini-2.5-pro", 65536},
        {"gemini-2.0-flash", 8192},
        {"gemini-1.5-pro", 8192},
        {"google/gemini-3.5-flash-lite", 65536},
        {"deepseek-reasoner", 65536},
        {"deepseek-chat", 8192},
        {"apple-on-device", 4096},
        {"  GPT-4O  ", 16384},
        {"llama3.2:latest", ModelOutputLimits::defaultMaxTokens},
        {"pellix-included", ModelOutputLimits::defaultMaxTokens},
        {"", ModelOutputLimits::defaultMaxTokens},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(ModelOutputLimits::supportedMaxTokens(QString::fromUtf8(c.model)), c.tokens);
    }
}

TEST(ModelOutputLimits, ResolvedMaxTokens) {
    const struct {
        const char *name;
        const char *model;
        std::optional<qint64> stored;  // written straight into the dictionary
        bool streaming;
        qint64 expected;
    } cases[] = {
        {"streaming caps a large limit at 64000", "gpt-6.1-sol", std::nullopt, true, 64000},
        {"non-streaming caps at 16000", "gpt-6.1-sol", std::nullopt, false, 16000},
        {"a small limit stays when streaming", "gpt-4o", std::nullopt, true, 16384},
        {"a small limit stays when not", "claude-3-5-haiku", std::nullopt, false, 8192},
        {"override below the limit", "gpt-6.1-sol", 100000, true, 100000},
        {"override ignores the streaming cap", "gpt-6.1-sol", 30000, false, 30000},
        {"override capped at the limit", "gpt-4o", 50000, true, 16384},
        {"zero override raised to 1", "gpt-4o", 0, true, 1},
        {"negative override raised to 1", "gpt-4o", -5, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryDefaults defaults;
        if (c.stored)
            defaults.setValue(QLatin1String(ModelOutputLimits::overridesKey),
                              QVariantMap{{QString::fromUtf8(c.model), *c.stored}});
        EXPECT_EQ(ModelOutputLimits::resolvedMaxTokens(defaults, QString::fromUtf8(c.model), c.streaming), c.expected);
    }
}

TEST(ModelOutputLimits, OverridesAreKeptPerModelInOneDictionary) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("defaults.ini"));
    {
        SettingsDefaults defaults(file);
        EXPECT_EQ(ModelOutputLimits::userOverride(defaults, QStringLiteral("gpt-4o")), std::nullopt);
        ModelOutputLimits::setUserOverride(defaults, 2000, QStringLiteral("gpt-4o"));
        ModelOutputLimits::setUserOverride(defaults, 9000, QStringLiteral("openai/gpt-6.1-sol"));
        ModelOutputLimits::setUserOverride(defaults, 3000, QStringLiteral("claude-haiku-4-5"));
        ModelOutputLimits::setUserOverride(defaults, 0, QStringLiteral("claude-haiku-4-5"));  // below 1 removes
        defaults.sync();
    }
    SettingsDefaults reopened(file);
    EXPECT_EQ(ModelOutputLimits::userOverride(reopened, QStringLiteral("gpt-4o")), 2000);
    EXPECT_EQ(ModelOutputLimits::userOverride(reopened, QStringLiteral("openai/gpt-6.1-sol")), 9000);
    EXPECT_EQ(ModelOutputLimits::userOverride(reopened, QStringLiteral("claude-haiku-4-5")), std::nullopt);
    EXPECT_EQ(reopened.value(QLatin1String(ModelOutputLimits::overridesKey)).toMap().size(), 2);
    ModelOutputLimits::setUserOverride(reopened, std::nullopt, QStringLiteral("gpt-4o"));
    EXPECT_EQ(ModelOutputLimits::userOverride(reopened, QStringLiteral("gpt-4o")), std::nullopt);
    EXPECT_EQ(ModelOutputLimits::userOverride(reopened, QStringLiteral("openai/gpt-6.1-sol")), 9000);
}

TEST(ModelOutputLimits, AnEntryThatIsNotANumberIsNoOverride) {
    InMemoryDefaults defaults;
    defaults.setValue(QLatin1String(ModelOutputLimits::overridesKey),
                      QVariantMap{{QStringLiteral("gpt-4o"), QStringLiteral("lots")}});
    EXPECT_EQ(ModelOutputLimits::userOverride(defaults, QStringLiteral("gpt-4o")), std::nullopt);
    EXPECT_EQ(ModelOutputLimits::resolvedMaxTokens(defaults, QStringLiteral("gpt-4o"), false), 16000);
}

TEST(PromptCacheMinimum, CharactersOfJsonValues) {
    const struct {
        const char *name;
        json value;
        qint64 expected;
    } cases[] = {
        {"null", nullptr, 0},
        {"bool", true, 0},
        {"string", "hello", 5},
        {"grapheme clusters", "e\xcc\x81\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},
        {"integer", 12345, 5},
        {"negative float", -2.5, 4},
        {"array", json::array({"ab", 12, nullptr, false}), 4},
        {"object counts keys", json{{"role", "user"}}, 8},
        {"cache_control left out", json{{"text", "abc"}, {"cache_control", {{"type", "ephemeral"}}}}, 7},
        {"base64 data left out",
         json{{"type", "base64"}, {"media_type", "image/png"}, {"data", std::string(5000, 'A')}}, 4 + 6 + 10 + 9},
        {"data kept when not base64", json{{"type", "text"}, {"data", "xyz"}}, 4 + 4 + 4 + 3},
        {"nested", json::array({json{{"type", "text"}, {"text", "hi"}, {"cache_control", {{"type", "ephemeral"}}}}}),
         4 + 4 + 4 + 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PromptCacheMinimum::characters(c.value), c.expected);
        EXPECT_EQ(PromptCacheMinimum::characters(nlohmann::ordered_json::parse(c.value.dump())), c.expected);
    }
}

TEST(PromptCacheMinimum, MinimumTokensAndCacheability) {
    const struct {
        const char *model;
        qint64 minTokens;
    } cases[] = {
        {"claude-sonnet-5-5", 512},
        {"claude-opus-5-1", 512},
        {"claude-opus-4-1", 4096},
        {"claude-haiku-4-5", 4096},
        {"CLAUDE-3-HAIKU", 4096},
        {"claude-3-5-haiku", 512},  // "-5-" is tested first
        {"claude-sonnet-4-20250514", 1024},
        {"claude-3-7-sonnet", 1024},
        {"gpt-6.1-sol", 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        const QString model = QString::fromUtf8(c.model);
        EXPECT_EQ(PromptCacheMinimum::minTokens(model), c.minTokens);
        EXPECT_TRUE(PromptCacheMinimum::isCacheable(model, c.minTokens * 4));
        EXPECT_FALSE(PromptCacheMinimum::isCacheable(model, c.minTokens * 4 - 1));
    }
    EXPECT_FALSE(PromptCacheMinimum::isCacheable(QStringLiteral("claude-sonnet-5-5"), -4));
}

TEST(PromptCachePreference, OnUntilWritten) {
    InMemoryDefaults defaults;
    EXPECT_TRUE(PromptCachePreference::isEnabled(defaults));
    PromptCachePreference::setEnabled(defaults, false);
    EXPECT_FALSE(PromptCachePreference::isEnabled(defaults));
    EXPECT_FALSE(defaults.value(QStringLiteral("anthropicPromptCaching")).toBool());
    PromptCachePreference::setEnabled(defaults, true);
    EXPECT_TRUE(PromptCachePreference::isEnabled(defaults));
}

TEST(ProviderKey, IsTheKeychainTextUnderTheProvidersIdOrEmpty) {
    EXPECT_EQ(providerAPIKey(nullptr, QStringLiteral("openai")), QString()) << "no keychain";
    pellix::test::MemorySecrets keychain;
    keychain.values[QStringLiteral("anthropic")] = QStringLiteral("sk-ant-1");
    keychain.values[QStringLiteral("custom-7")] = QStringLiteral("sk-custom");
    EXPECT_EQ(providerAPIKey(&keychain, QStringLiteral("anthropic")), QStringLiteral("sk-ant-1"));
    EXPECT_EQ(providerAPIKey(&keychain, QStringLiteral("custom-7")), QStringLiteral("sk-custom"));
    EXPECT_EQ(providerAPIKey(&keychain, QStringLiteral("openai")), QString()) << "no key stored";
    EXPECT_EQ(keychain.reads, 3);
}
