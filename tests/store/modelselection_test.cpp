/*
 * Checks how a chat's provider and model are chosen, kept or filled in, and what a provider row
 * shows when it cannot be used. The first tests call pure functions with tables of inputs. The
 * repair tests save incomplete threads, run the repair over the store and read the threads again,
 * with a flag in the defaults deciding whether the one-time repair runs at all. The last tests map
 * Apple Intelligence status, downloaded model count and download progress to an availability with
 * its subtitle.
 */
#include "storefixture.h"

#include "platform/defaults.h"
#include "store/chatthread.h"
#include "store/modelselection.h"

#include <gtest/gtest.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

TEST(ModelSelectionTest, DefaultModelPerProvider) {
    struct Case {
        const char *provider;
        QStringList local;
        std::optional<QString> model;
    };
    // The list of local models matters only to "local", which takes its first entry: {"a", "b"}
    // gives "a" and an empty list gives no model. "pellix_included" ignores the "a" it is passed.
    // Ids match by exact case, so "OpenAI" gets nothing, as do an unknown id and an empty one.
    const Case table[] = {
        {"local", {}, std::nullopt},
        {"local", {"a", "b"}, QStringLiteral("a")},
        {"openai", {}, QStringLiteral("gpt-6.1-sol")},
        {"anthropic", {}, QStringLiteral("claude-sonnet-5-5")},
        {"gemini", {}, QStringLiteral("gemini-3.8-flash")},
        {"openrouter", {}, QStringLiteral("openai/gpt-6.1-sol")},
        {"apple", {}, QStringLiteral("apple-on-device")},
        {"pellix_included", {"a"}, QStringLiteral("pellix-included")},
        {"OpenAI", {}, std::nullopt},
        {"6F1C2A3B-0000-4000-8000-000000000000", {"a"}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const auto &c : table)
        EXPECT_EQ(ModelSelection::defaultModel(QString::fromLatin1(c.provider), c.local), c.model) << c.provider;
}

TEST(ModelSelectionTest, Reconciling) {
    struct Case {
        std::optional<QString> current;
        QStringList offered;
        std::optional<QString> result;
    };
    // An empty offer leaves the current model alone, since there is nothing to choose from.
    // Otherwise the current model stays only if it is in the list, wherever it stands, and the
    // first offered model replaces it if not. The match respects case: "X" against {"y", "x"}
    // becomes "y".
    const Case table[] = {
        {std::nullopt, {}, std::nullopt},
        {QStringLiteral("x"), {}, QStringLiteral("x")},
        {QStringLiteral("x"), {"y", "x"}, QStringLiteral("x")},
        {QStringLiteral("z"), {"y", "x"}, QStringLiteral("y")},
        {std::nullopt, {"y"}, QStringLiteral("y")},
        {QStringLiteral("X"), {"y", "x"}, QStringLiteral("y")},
    };
    for (const auto &c : table)
        EXPECT_EQ(ModelSelection::reconciledModel(c.current, c.offered), c.result) << c.current.value_or("nil").toStdString();
}

class ModelRepairTest : public StoreFixture {
protected:
    // Inserts the thread but does not save it; the tests save before they run a repair.
    std::shared_ptr<ChatThread> thread(const char *id, std::optional<QString> provider, std::optional<QString> model) {
        auto t = ChatThread::make();
        t->setId(QString::fromLatin1(id));
        t->setSelectedProviderId(provider);
        t->setSelectedModel(model);
        context->insert(t);
        return t;
    }
};

TEST_F(ModelRepairTest, RepairsMissingSelections) {
    struct Case {
        const char *id;
        std::optional<QString> provider, model;
        std::optional<QString> expectedProvider, expectedModel;
    };
    // Provider and model are filled in separately. "modelOnly" gains the provider openai but keeps
    // "whatever-1", although that is not openai's default. "local" has no downloaded model to take
    // and "CUSTOM-ID" has no known default, so both stay without a model. "complete" is left as it
    // is.
    const Case table[] = {
        {"none", std::nullopt, std::nullopt, QStringLiteral("openai"), QStringLiteral("gpt-6.1-sol")},
        {"anthropic", QStringLiteral("anthropic"), std::nullopt, QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-5-5")},
        {"local", QStringLiteral("local"), std::nullopt, QStringLiteral("local"), std::nullopt},
        {"custom", QStringLiteral("CUSTOM-ID"), std::nullopt, QStringLiteral("CUSTOM-ID"), std::nullopt},
        {"modelOnly", std::nullopt, QStringLiteral("whatever-1"), QStringLiteral("openai"), QStringLiteral("whatever-1")},
        {"complete", QStringLiteral("gemini"), QStringLiteral("g"), QStringLiteral("gemini"), QStringLiteral("g")},
    };
    for (const auto &c : table) thread(c.id, c.provider, c.model);
    ASSERT_TRUE(context->save().has_value());
    // The result counts changed threads, not threads looked at: "none", "anthropic" and
    // "modelOnly" make 3 of the 6.
    EXPECT_EQ(ModelSelection::repairMissingSelections(*context, QStringList{}), 3);
    // The repair saves its own changes, so the caller has nothing left to save.
    EXPECT_FALSE(context->hasChanges()) << "saved once";
    reopen();
    for (const auto &c : table) {
        auto rows = context->fetch(FetchDescriptor<ChatThread>(Predicate::equal("id", QString::fromLatin1(c.id))));
        ASSERT_TRUE(rows && rows->size() == 1) << c.id;
        EXPECT_EQ((*rows)[0]->selectedProviderId(), c.expectedProvider) << c.id;
        EXPECT_EQ((*rows)[0]->selectedModel(), c.expectedModel) << c.id;
    }
    // With local models downloaded, the local thread gets the first one.
    EXPECT_EQ(ModelSelection::repairMissingSelections(*context, QStringList{"llama-a", "llama-b"}), 1);
    // The count of 1 above is this thread alone: those repaired earlier are complete by now, and
    // the custom one still has no default to take.
    auto local = context->fetch(FetchDescriptor<ChatThread>(Predicate::equal("id", QStringLiteral("local"))));
    EXPECT_EQ((*local)[0]->selectedModel(), std::optional<QString>("llama-a"));
}

TEST_F(ModelRepairTest, RepairOnceRunsOncePerDefaults) {
    const ModelSelection::LocalModelNames names = [] { return QStringList{"gguf-1"}; };
    auto local = thread("L", QStringLiteral("local"), std::nullopt);
    ASSERT_TRUE(context->save().has_value());
    pellix::platform::InMemoryDefaults defaults;
    ModelSelection::repairOnce(*context, defaults, names);
    // Read from the object already in hand, without a new fetch, so the repair must change the
    // context's live objects and not only the rows.
    EXPECT_EQ(local->selectedModel(), std::optional<QString>("gguf-1")) << "names come from the injected manager";
    EXPECT_TRUE(defaults.boolValue("modelSelection.repairedMissingV1"));
    // Saved incomplete after the flag was set, so a repair that ignored the flag would fill it in
    // and be noticed.
    auto later = thread("N", std::nullopt, std::nullopt);
    ASSERT_TRUE(context->save().has_value());
    ModelSelection::repairOnce(*context, defaults, names);
    EXPECT_EQ(later->selectedProviderId(), std::nullopt) << "the second call does nothing";

    // The flag lives in the defaults and not in the store, so new defaults let the repair run
    // again over the same file.
    pellix::platform::InMemoryDefaults fresh;
    ModelSelection::repairOnce(*context, fresh, names);
    EXPECT_EQ(later->selectedProviderId(), std::optional<QString>("openai"));
    pellix::platform::InMemoryDefaults empty;
    ModelSelection::repairOnce(*context, empty, {});  // nothing to repair still sets the flag
    EXPECT_TRUE(empty.boolValue("modelSelection.repairedMissingV1"));
}

TEST(AvailabilityTest, AppleIntelligenceOnLinux) {
    using S = AppleIntelligenceStatus;
    EXPECT_EQ(AppleIntelligence::current(), S::deviceNotEligible);
    EXPECT_EQ(AppleIntelligence::reason(S::available), std::nullopt);
    EXPECT_EQ(AppleIntelligence::reason(S::deviceNotEligible),
              std::optional<QString>("It runs only on another system. Choose another provider for this chat."));
    // Settings can help in just one state, when the feature is there but not turned on.
    for (auto s : {S::available, S::notEnabled, S::modelNotReady, S::deviceNotEligible, S::osTooOld})
        EXPECT_EQ(AppleIntelligence::canOpenSettings(s), s == S::notEnabled);
}

TEST(AvailabilityTest, ProviderRows) {
    using PA = ProviderAvailability;
    using S = AppleIntelligenceStatus;
    struct Case {
        const char *provider;
        S apple;
        qint64 local;
        std::optional<double> progress;
        PA expected;
        std::optional<QString> subtitle;
    };
    // For "apple" the status alone decides, so 3 local models and a progress of 0.5 do not matter
    // when the system is too old. For "local" a downloaded model comes first, then a running
    // download, then the request to download: a count of 1 with progress 0.5 is ready. Other ids
    // are ready whatever the inputs, including "Apple", because the match respects case. The
    // percentage is rounded and not cut off: 0.425 shows as 43%.
    const Case table[] = {
        {"apple", S::available, 0, std::nullopt, PA::ready(), std::nullopt},
        {"apple", S::osTooOld, 3, 0.5, PA::unavailable("Apple Intelligence needs iOS 26 or macOS 26 or later."),
         QStringLiteral("Apple Intelligence needs iOS 26 or macOS 26 or later.")},
        {"local", S::available, 0, 0.5, PA::downloading(0.5), QStringLiteral("Downloading\u2026 50%")},
        {"local", S::available, 0, 0.425, PA::downloading(0.425), QStringLiteral("Downloading\u2026 43%")},
        {"local", S::available, 1, 0.5, PA::ready(), std::nullopt},
        {"local", S::available, 0, std::nullopt, PA::needsDownload(),
         QStringLiteral("No model downloaded yet. Click to choose one to download.")},
        {"openai", S::notEnabled, 0, 0.1, PA::ready(), std::nullopt},
        {"Apple", S::osTooOld, 0, std::nullopt, PA::ready(), std::nullopt},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.provider);
        const auto got = PA::of(QString::fromLatin1(c.provider), c.apple, c.local, c.progress);
        EXPECT_TRUE(got == c.expected);
        // Ready is the one state a user can select; a running download is not enough.
        EXPECT_EQ(got.isSelectable(), c.expected.kind == PA::Kind::ready);
        EXPECT_EQ(got.subtitle(), c.subtitle);
    }
    // Equality covers the value a state carries, here the progress and below it the reason, and
    // not just its kind.
    EXPECT_FALSE(PA::downloading(0.5) == PA::downloading(0.25));
    EXPECT_FALSE(PA::unavailable("a") == PA::unavailable("b"));
    // A progress that is not a number has no percentage to show, so the subtitle leaves it out.
    EXPECT_EQ(PA::downloading(std::nan("")).subtitle(), std::optional<QString>(QStringLiteral("Downloading\u2026")));
    EXPECT_TRUE(LocalToolModelDownloadState::error("x") == LocalToolModelDownloadState::error("x"));
    EXPECT_FALSE(LocalToolModelDownloadState::downloading(0.1) == LocalToolModelDownloadState::downloading(0.2));
    EXPECT_FALSE(LocalToolModelDownloadState::downloaded() == LocalToolModelDownloadState::notDownloaded());
}
