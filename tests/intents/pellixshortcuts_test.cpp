/*
 * Checks the fixed list of app shortcuts and the search that finds shortcuts from typed words. The
 * first test pins the order, the spoken phrases and the intents left out. The second feeds word
 * lists to the matcher and compares the intents of the shortcuts it returns, in list order.
 */
#include "intents/pellixshortcuts.h"

#include <gtest/gtest.h>

using namespace pellix::intents;

namespace {
QStringList intentsOf(const std::vector<AppShortcut> &list) {
    QStringList out;
    for (const auto &s : list) out << s.intent;
    return out;
}
}  // namespace

TEST(PellixShortcuts, TenInOrderWithThirtyFivePhrases) {
    const auto shortcuts = PellixShortcuts::appShortcuts();
    EXPECT_EQ(intentsOf(shortcuts),
              (QStringList{"AskAgentIntent", "AskSpecificAgentIntent", "SearchMemoryIntent", "SaveMemoryIntent",
                           "SummarizeTextIntent", "TranslateTextIntent", "QuickRewriteIntent", "AnalyzeTextIntent",
                           "StartVoiceConversationIntent", "WebSearchIntent"}));
    // Two calls give equal lists, so callers may compare or rebuild the list freely.
    EXPECT_EQ(shortcuts, PellixShortcuts::appShortcuts());
    size_t phrases = 0;
    QStringList leading;
    for (const auto &s : shortcuts) {
        phrases += s.phrases.size();
        for (const auto &p : s.phrases) {
            const QString text = p.text(PellixShortcuts::applicationName);
            // A phrase is the text before the application name, the name, and the text after it.
            // The name must appear exactly once in the joined result.
            EXPECT_EQ(text.count(u"Pellix"), 1) << text.toStdString();
            // Nothing before the name means that the phrase opens with it. These are collected in
            // list order and compared below.
            if (p.before.isEmpty()) leading << text;
            if (p.after.isEmpty()) EXPECT_TRUE(text.endsWith(u"Pellix")) << text.toStdString();
        }
    }
    EXPECT_EQ(phrases, 35u);
    EXPECT_EQ(leading, (QStringList{"Pellix remember", "Pellix summarize this", "Pellix translate this",
                                    "Pellix improve this text", "Pellix analyze this", "Pellix look up"}));
    for (const char *none : {"MemoryStatsIntent", "ExportChatIntent", "GenerateCodeIntent"})
        EXPECT_FALSE(intentsOf(shortcuts).contains(QString::fromLatin1(none))) << none;
    // The indexes rely on the order asserted at the top of this test: 8 is the voice conversation,
    // 1 the question to a specific agent.
    EXPECT_EQ(shortcuts[8].shortTitle, u"Voice Conversation");
    EXPECT_EQ(shortcuts[1].systemImageName, u"person.crop.circle.badge.questionmark");
}

TEST(PellixShortcuts, TypedWordsMatchPhrasesAndTitlesByPrefix) {
    struct Case {
        QStringList typed;
        QStringList intents;
    } cases[] = {
        {{"summarize"}, {"SummarizeTextIntent"}},
        {{"ask", "pellix"}, {"AskAgentIntent", "AskSpecificAgentIntent"}},
        {{"translate", "this"}, {"TranslateTextIntent"}},
        {{"Pellix", "remember"}, {"SearchMemoryIntent", "SaveMemoryIntent"}},
        {{"PÉLL", "summ"}, {"SummarizeTextIntent"}},  // folded, prefixes
        {{"voice"}, {"StartVoiceConversationIntent"}},
        {{"web search"}, {"WebSearchIntent"}},
        {{"ummarize"}, {}},  // a word's middle is no match
        {{}, {}},
        {{"summarize", "translate"}, {}},  // every word in one phrase
    };
    // Results follow the order of the shortcut list, not of the typed words, so SearchMemoryIntent
    // comes before SaveMemoryIntent. No typed words give no shortcuts rather than the full list.
    for (const auto &c : cases)
        EXPECT_EQ(intentsOf(PellixShortcuts::matching(c.typed)), c.intents) << c.typed.join(u' ').toStdString();
}
