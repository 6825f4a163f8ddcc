/*
 * Checks the reply settings controls against a fake chat: a test writes through the controls and
 * reads the thread, or writes the thread and reads the controls. Both hold the same thread object,
 * which makes changes visible in either direction. Temperature, top-p and the reply limit are
 * stored together as JSON text, while the context length is an override of its own, so a reset has
 * to cover both. The last test drops the settings source while the controls live on.
 */
#include "chatviews/chatcontrols.h"

#include "chatsettingsfake.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chatviews;
using pellix::chatviews::test::FakeChatSettings;

TEST(CompactTokenCount, Table) {
    // Exact thousands drop the decimal (12000 gives 12K) and other values from 1,000 to below
    // 100,000 keep one rounded decimal, so 99999 gives 100.0K. From 100,000 up the quotient is
    // cut, not rounded: 999999 stays 999K and 2500000 gives 2M.
    const std::pair<qint64, const char *> cases[] = {
        {1000000, "1M"}, {2500000, "2M"}, {4096, "4.1K"}, {32768, "32.8K"}, {1024, "1.0K"}, {128000, "128K"},
        {131072, "131K"}, {32000, "32K"}, {99999, "100.0K"}, {100001, "100K"}, {999999, "999K"}, {1000, "1K"},
        {512, "512"}, {0, "0"}, {12000, "12K"}, {8192, "8.2K"}, {65536, "65.5K"}};
    for (const auto &[n, label] : cases) EXPECT_EQ(compactTokenCount(n), QString::fromLatin1(label)) << n;
}

struct ControlsFixture : ::testing::Test {
    std::shared_ptr<store::ChatThread> thread = store::ChatThread::make();
    std::shared_ptr<FakeChatSettings> vm;
    std::unique_ptr<ChatControls> controls;
    void SetUp() override {
        thread->setId(QStringLiteral("T1"));
        // The default window is set before the controls are made, so whatever they read on
        // construction sees 8192 and not the fake's own 32000.
        vm = std::make_shared<FakeChatSettings>(thread);
        vm->defaultWindow = 8192;
        controls = std::make_unique<ChatControls>(vm);
    }
};

TEST_F(ControlsFixture, UnsetChatShowsDefaultsAndWritesThroughToTheThread) {
    // No provider chosen: "openai", a model with temperature 0...2 and top-p.
    EXPECT_EQ(controls->appliesTo(), QStringLiteral("OpenAI \u2022 "));
    EXPECT_TRUE(controls->showsTemperature());
    EXPECT_EQ(controls->temperatureText(), QStringLiteral("Default"));
    EXPECT_DOUBLE_EQ(controls->temperatureSliderValue(), 1.0);
    EXPECT_DOUBLE_EQ(controls->topPSliderValue(), 0.5);
    EXPECT_EQ(controls->maxTokensIndex(), 0);
    EXPECT_EQ(controls->contextLabels().first(), QStringLiteral("Model default (8.2K)"));
    EXPECT_EQ(controls->contextIndex(), 0);
    EXPECT_FALSE(controls->canReset());
    EXPECT_EQ(controls->maxTokensLabels(),
              (QStringList{"Default", "256 tokens", "512 tokens", "1.0K tokens", "2.0K tokens", "4.1K tokens",
                           "8.2K tokens", "16.4K tokens", "32.8K tokens", "65.5K tokens"}));
    EXPECT_EQ(controls->contextLabels().mid(1),
              (QStringList{"4.1K", "8.2K", "16.4K", "32.8K", "65.5K", "128K", "200K", "1M"}));
    EXPECT_EQ(controls->availabilityNote(), QStringLiteral("Not available for this model: reasoning effort."));

    // The value is rounded before it is stored, so 0.6999 becomes 0.7 in the JSON and 0.70 in the
    // label.
    controls->setTemperature(0.6999);
    EXPECT_EQ(controls->temperatureText(), QStringLiteral("0.70"));
    EXPECT_EQ(thread->generationSettingsJSON(), QStringLiteral("{\"temperature\":0.7}"));
    EXPECT_TRUE(controls->canReset());
    controls->clearTemperature();
    EXPECT_EQ(controls->temperatureText(), QStringLiteral("Default"));
    // Clearing the last setting leaves no JSON at all, not an empty object, so the chat looks
    // untouched again.
    EXPECT_FALSE(thread->generationSettingsJSON().has_value());

    // Index 3 in the labels above is 1.0K tokens, stored as 1024. Context index 6 counts the
    // default row as 0, so it is 128K, stored as 128000.
    controls->chooseMaxTokens(3);
    controls->chooseContext(6);
    EXPECT_EQ(thread->contextWindowOverride(), 128000);
    EXPECT_EQ(controls->settings().maxTokens, 1024);
    controls->resetAll();
    EXPECT_FALSE(thread->generationSettingsJSON().has_value());
    EXPECT_FALSE(thread->contextWindowOverride().has_value());
    EXPECT_FALSE(controls->canReset());

    // Only a context length set still enables the reset.
    controls->chooseContext(1);
    EXPECT_TRUE(controls->canReset());
    controls->chooseContext(0);
    EXPECT_FALSE(controls->canReset());
}

TEST_F(ControlsFixture, StoredValuesOutsideTheChoicesAndUnreadableText) {
    thread->setGenerationSettingsJSON(QStringLiteral("{\"maxTokens\":3000,\"temperature\":1.8}"));
    thread->setContextWindowOverride(50000);
    thread->setSelectedProviderId(QStringLiteral("anthropic"));
    thread->setSelectedModel(QStringLiteral("claude-opus-4-5"));
    controls->refresh();
    EXPECT_EQ(controls->maxTokensLabels().last(), QStringLiteral("3000 tokens"));
    // The ten fixed choices take indexes 0 to 9, so the stored 3000 gets a row of its own at 10.
    // The context length is treated differently: 50000 matches no choice and gives -1.
    EXPECT_EQ(controls->maxTokensIndex(), 10);
    EXPECT_EQ(controls->contextIndex(), -1);
    EXPECT_EQ(controls->temperatureText(), QStringLiteral("1.80"));  // stored out of 0...1, never clamped here
    EXPECT_DOUBLE_EQ(controls->temperatureUpper(), 1.0);
    EXPECT_FALSE(controls->showsTopP());
    EXPECT_TRUE(controls->showsEffort());
    EXPECT_EQ(controls->availabilityNote(), QStringLiteral("Not available for this model: top-p."));
    controls->chooseEffort(3);
    EXPECT_EQ(controls->settings().reasoningEffort, llm::ReasoningEffort::high);
    EXPECT_EQ(controls->effortLabels(), (QStringList{"Default", "Low", "Medium", "High"}));

    thread->setGenerationSettingsJSON(QStringLiteral("{not json"));
    thread->setContextWindowOverride(std::nullopt);
    EXPECT_EQ(controls->temperatureText(), QStringLiteral("Default"));
    EXPECT_FALSE(controls->canReset());
    EXPECT_EQ(thread->generationSettingsJSON(), QStringLiteral("{not json"));  // untouched until a change
    // The first change starts from empty settings, so the unreadable text is replaced and nothing
    // of it is carried over.
    controls->setTopP(0.3);
    EXPECT_EQ(thread->generationSettingsJSON(), QStringLiteral("{\"topP\":0.3}"));

    // The chat's provider by the name every screen uses, a custom one by its own name.
    const auto box = store::CustomProvider::make("6532F3A5-0000-4000-8000-000000000001", "Office box",
                                                 "http://models.example.com/v1", true, store::currentDate());
    vm->custom = {box};
    vm->customIds = {box->id()};
    thread->setSelectedModel(QStringLiteral("fake-rich-1"));
    const std::pair<const char *, const char *> named[] = {
        {"openai", "OpenAI \u2022 fake-rich-1"}, {"openrouter", "OpenRouter \u2022 fake-rich-1"},
        {"6532F3A5-0000-4000-8000-000000000001", "Office box \u2022 fake-rich-1"},
        {"gone-provider", "gone-provider \u2022 fake-rich-1"}};
    // An id that is neither a known nor a custom provider is shown as it stands, as with
    // gone-provider.
    for (const auto &[id, line] : named) {
        thread->setSelectedProviderId(QString::fromLatin1(id));
        EXPECT_EQ(controls->appliesTo(), QString::fromUtf8(line)) << id;
    }
    thread->setSelectedModel(std::nullopt);

    thread->setSelectedProviderId(QStringLiteral("somewhere"));
    EXPECT_FALSE(controls->showsTemperature());
    EXPECT_EQ(controls->availabilityNote(), QStringLiteral("This model has no adjustable reply settings."));
}

TEST_F(ControlsFixture, AChatThatIsGoneShowsAndChangesNothing) {
    // The controls must not keep the source alive: once the fixture's pointer is dropped they have
    // to fall back to no capabilities and a window of 0. The thread lives on in the fixture, so
    // the checks below can see that nothing was written.
    vm.reset();
    EXPECT_EQ(controls->capabilities(), context::GenerationCapabilities::none());
    EXPECT_EQ(controls->contextLabels().first(), QStringLiteral("Model default (0)"));
    controls->setTemperature(0.5);
    controls->chooseContext(1);
    EXPECT_FALSE(thread->generationSettingsJSON().has_value());
    EXPECT_FALSE(thread->contextWindowOverride().has_value());
}
