#include "chat/contextwindow.h"

#include "context/tokenestimatecache.h"
#include "providerdefaults/modeldefaults.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat;

namespace {

using Entry = LocalModelCatalog::Entry;

std::shared_ptr<store::ChatMessage> message(const QString &id, const QString &content, qint64 seconds,
                                            const QString &role = QStringLiteral("user")) {
    auto m = store::ChatMessage::make();
    m->setId(id);
    m->setRoleRaw(role);
    m->setContent(content);
    m->setCreatedAt(store::fromMicroseconds(seconds * 1'000'000));
    return m;
}

std::shared_ptr<store::ChatMessage> marker(const QString &id, const QString &summary, qint64 seconds) {
    auto m = message(id, summary, seconds, QStringLiteral("system"));
    m->setCompactionJSON(QStringLiteral("{}"));
    return m;
}

StaticLocalModelCatalog sampleCatalog() {
    return StaticLocalModelCatalog(
        {Entry{QStringLiteral("phi-3-medium"), QStringLiteral("Phi 3 Medium"), false},
         Entry{QStringLiteral("llama-3.2-1b"), QStringLiteral("Llama 3.2 1B"), false},
         Entry{QStringLiteral("qwen2.5-14b"), QStringLiteral("Shared Name"), false}},
        {Entry{QStringLiteral("my-model"), QStringLiteral("My Model"), true},
         Entry{QStringLiteral("big-custom"), QStringLiteral("Shared Name"), true},
         Entry{QStringLiteral("sized-custom"), QStringLiteral("Sized"), true}},
        {{QStringLiteral("llama-3.2-1b"), 16384}, {QStringLiteral("sized-custom"), 32768}});
}

}  // namespace

TEST(ContextWindow, DefaultWindowTable) {
    const StaticLocalModelCatalog catalog = sampleCatalog();
    struct Case {
        QString provider;
        std::optional<QString> selected;
        QString resolved;
        const LocalModelCatalog *catalog;
        qint64 expected;
    };
    const auto none = std::nullopt;
    const QString any = QStringLiteral("o3-anything");
    const std::vector<Case> cases{
        {QStringLiteral("openai"), none, providers::ModelDefaults::openAI, &catalog, 128000},
        {QStringLiteral("openai"), none, QStringLiteral("gpt-4.1-mini"), &catalog, 128000},
        {QStringLiteral("openai"), none, QStringLiteral("o3-mini"), &catalog, 200000},
        {QStringLiteral("openai"), none, QStringLiteral("o1"), &catalog, 200000},
        {QStringLiteral("openai"), none, QStringLiteral("o4-mini"), &catalog, 200000},
        {QStringLiteral("openai"), none, QStringLiteral("gpt-3.5-turbo"), &catalog, 16384},
        {QStringLiteral("openai"), none, QStringLiteral("GPT-3.5-TURBO"), &catalog, 128000},  // case-sensitive
        {QStringLiteral("openai"), none, QStringLiteral("gpt-4o"), &catalog, 128000},
        {QStringLiteral("openai"), none, providers::ModelDefaults::openAI + QStringLiteral("-o3"), &catalog, 128000},
        {QString(), none, QStringLiteral("o3"), &catalog, 200000},  // unset provider: the "openai" rows
        {QStringLiteral("pellix_included"), QStringLiteral("x"), any, &catalog, 12000},
        {QStringLiteral("anthropic"), none, any, &catalog, 200000},
        {QStringLiteral("gemini"), none, any, &catalog, 1000000},
        {QStringLiteral("openrouter"), none, QStringLiteral("openai/gpt-3.5-turbo"), &catalog, 128000},
        {QStringLiteral("ollama"), none, any, &catalog, 128000},
        {QStringLiteral("apple"), none, any, &catalog, 128000},
        {QStringLiteral("custom-7F3A"), none, any, &catalog, 128000},
        {QStringLiteral("local"), none, any, &catalog, 8192},
        {QStringLiteral("local"), QStringLiteral("phi-3-medium"), any, &catalog, 4096},
        {QStringLiteral("local"), QStringLiteral("Phi 3 Medium"), any, &catalog, 4096},  // by name
        {QStringLiteral("local"), QStringLiteral("llama-3.2-1b"), any, &catalog, 16384},  // stored size
        {QStringLiteral("local"), QStringLiteral("My Model"), any, &catalog, 8192},
        {QStringLiteral("local"), QStringLiteral("sized-custom"), any, &catalog, 32768},
        {QStringLiteral("local"), QStringLiteral("Shared Name"), any, &catalog, 4096},  // standard first
        {QStringLiteral("local"), QStringLiteral("not-in-catalogue"), any, &catalog, 8192},
        {QStringLiteral("local"), QStringLiteral("phi-3-medium"), any, nullptr, 8192},
    };
    for (const auto &c : cases)
        EXPECT_EQ(defaultContextWindow(c.provider, c.selected, c.resolved, c.catalog), c.expected)
            << c.provider.toStdString() << " / " << c.selected.value_or(QStringLiteral("-")).toStdString() << " / "
            << c.resolved.toStdString();
}

TEST(ContextWindow, CatalogueContextSizeRule) {
    const StaticLocalModelCatalog catalog({}, {}, {{QStringLiteral("zeroed"), 0}});
    struct Case {
        Entry entry;
        qint64 expected;
    };
    const std::vector<Case> cases{
        {{QStringLiteral("phi-3-medium"), {}, false}, 4096},
        {{QStringLiteral("mistral-nemo-12b"), {}, false}, 4096},
        {{QStringLiteral("deepseek-coder-v2-lite"), {}, false}, 4096},
        {{QStringLiteral("qwen2.5-14b"), {}, false}, 4096},
        {{QStringLiteral("llama-3.2-1b"), {}, false}, 8192},
        {{QStringLiteral("phi-3-medium"), {}, true}, 8192},  // a custom entry with a built-in's id
        {{QStringLiteral("zeroed"), {}, false}, 0},          // a stored size is taken as it is
    };
    for (const auto &c : cases) EXPECT_EQ(catalog.contextSize(c.entry), c.expected) << c.entry.id.toStdString();
}

TEST(ContextWindow, OverrideAndRatio) {
    EXPECT_EQ(effectiveContextWindow(4096, 12000), 4096);
    EXPECT_EQ(effectiveContextWindow(4096, 1000000), 4096);
    EXPECT_EQ(effectiveContextWindow(std::nullopt, 12000), 12000);
    EXPECT_EQ(effectiveContextWindow(0, 12000), 0);  // no bounds check

    struct Case {
        qint64 tokens, window;
        double expected;
    };
    const std::vector<Case> cases{{1000, 2000, 0.5}, {3000, 2000, 1.5}, {5, 0, 5.0}, {5, -3, 5.0}, {1, 1, 1.0}};
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(contextUsageRatio(c.tokens, c.window), c.expected) << c.tokens;
}

TEST(ContextWindow, EstimateTable) {
    struct Case {
        const char *what;
        MessageList messages;
        std::optional<QString> system;
        QString streaming;
        qint64 expected;
    };
    auto withImage = [](std::shared_ptr<store::ChatMessage> m) {
        m->setAttachments({store::ChatAttachment(QStringLiteral("A"), QStringLiteral("a.png"),
                                                 QStringLiteral("image/png"), QStringLiteral("aGVsbG8="))});
        return m;
    };
    const std::vector<Case> cases{
        {"empty thread", {}, std::nullopt, QString(), 1},
        {"empty system prompt", {}, QString(), QString(), 1},
        // an empty message list still counts 1 for the messages part
        {"four ASCII letters", {}, QStringLiteral("abcd"), QString(), 1 + 1},
        {"five ASCII letters", {}, QStringLiteral("abcde"), QString(), 1 + 2},
        {"three non-ASCII letters", {}, QStringLiteral("äöü"), QString(), 1 + 3},
        {"one message", {message("a", "abcde", 1)}, std::nullopt, QString(), 2 + 4},
        {"message, prompt and stream", {message("a", "abcd", 1)}, QStringLiteral("abcd"), QStringLiteral("\u00e9\u00e9"),
         (1 + 4) + 1 + 2},
        {"image", {withImage(message("a", "abcd", 1))}, std::nullopt, QString(), 1 + 4 + 800},
        {"compaction marker",
         {message("old1", QString(40, u'x'), 1), message("old2", QString(40, u'y'), 2), marker("m", "abcd", 3),
          message("new", "abcdefgh", 4, QStringLiteral("assistant"))},
         std::nullopt, QString(), (1 + 4) + (2 + 4)},
        {"marker placed first in the list but newest in time",
         {marker("m", "abcd", 9), message("old", QString(40, u'x'), 1)}, std::nullopt, QString(), 1 + 4},
        {"time ties broken by id: before the marker",
         {marker("b", "abcd", 5), message("a", QString(40, u'x'), 5)}, std::nullopt, QString(), 1 + 4},
        {"time ties broken by id: after the marker",
         {marker("a", "abcd", 5), message("b", QString(40, u'x'), 5)}, std::nullopt, QString(), (1 + 4) + (10 + 4)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(estimatedTokenCount(c.messages, c.system, c.streaming), c.expected) << c.what;
}

TEST(ContextWindow, EstimateGrowsWithTheStreamAndReusesMessageEstimates) {
    MessageList messages;
    for (int i = 0; i < 50; ++i) messages.append(message(QStringLiteral("m%1").arg(i, 3, 10, QChar(u'0')),
                                                        QString(40, u'a'), i));
    context::TokenEstimateCache cache;
    const qint64 base = estimatedTokenCount(messages, QStringLiteral("abcd"), QString(), &cache);
    EXPECT_EQ(base, 50 * (10 + 4) + 1);
    EXPECT_EQ(cache.measurements(), 50);

    QString streamed;
    qint64 previous = base;
    for (int i = 0; i < 20; ++i) {
        streamed += QStringLiteral("abcdefgh");
        const qint64 now = estimatedTokenCount(messages, QStringLiteral("abcd"), streamed, &cache);
        EXPECT_EQ(now, base + 2 * (i + 1));
        EXPECT_GT(contextUsageRatio(now, 4096), contextUsageRatio(previous, 4096));
        previous = now;
    }
    EXPECT_EQ(cache.measurements(), 50);  // the messages were not measured again

    // An edited message is measured again, and the result matches a fresh estimate.
    messages[10]->setContent(QString(80, u'b'));
    const qint64 edited = estimatedTokenCount(messages, std::nullopt, QString(), &cache);
    EXPECT_EQ(cache.measurements(), 51);
    EXPECT_EQ(edited, estimatedTokenCount(messages, std::nullopt, QString()));
    EXPECT_EQ(edited, 49 * (10 + 4) + (20 + 4));
}
