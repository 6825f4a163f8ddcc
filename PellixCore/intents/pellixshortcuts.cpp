/*
 * Holds the fixed table of shortcuts and picks entries from it by typed words. Typed text, titles
 * and phrases all go through the same folding and splitting, so they can be compared word by word.
 * An entry matches when its title alone, or one phrase alone, covers all the typed words, and
 * matches keep the table's order.
 */
#include "intents/pellixshortcuts.h"

#include "text/searchfold.h"

#include <QRegularExpression>

namespace pellix::intents {

namespace {

// The blanks around the application's name belong to the phrase parts, because joining adds none:
// "Ask " and " agent" give "Ask Pellix agent". The literals are read as Latin-1, so other
// characters would come out wrong.
AppShortcut shortcut(const char *intent, const char *title, const char *image,
                     std::initializer_list<std::pair<const char *, const char *>> phrases) {
    AppShortcut s;
    s.intent = QString::fromLatin1(intent);
    s.shortTitle = QString::fromLatin1(title);
    s.systemImageName = QString::fromLatin1(image);
    for (const auto &[before, after] : phrases) s.phrases.push_back({QString::fromLatin1(before), QString::fromLatin1(after)});
    return s;
}

// With Unicode properties on, letters of other scripts count as word characters; without the
// option they would act as separators. The expression is compiled once, on first use.
QStringList words(const QString &text) {
    static const QRegularExpression separators(QStringLiteral("[^\\w]+"), QRegularExpression::UseUnicodePropertiesOption);
    return text::foldedForSearch(text).split(separators, Qt::SkipEmptyParts);
}

// Word order does not matter, and one candidate word may satisfy several typed ones: "mem sea"
// fits "Search Memory". An empty typed list would fit everything, so the caller has to rule it
// out.
bool holdsEvery(const QStringList &candidateWords, const QStringList &typed) {
    for (const auto &t : typed) {
        bool found = false;
        for (const auto &w : candidateWords)
            if (w.startsWith(t)) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

}  // namespace

std::vector<AppShortcut> PellixShortcuts::appShortcuts() {
    return {
        shortcut("AskAgentIntent", "Ask AI", "sparkles",
                 {{"Ask ", ""}, {"Ask ", " a question"}, {"Chat with ", ""}, {"Talk to ", ""}, {"Hey ", ""}, {"Use ", " to answer"}}),
        shortcut("AskSpecificAgentIntent", "Ask Agent", "person.crop.circle.badge.questionmark",
                 {{"Ask ", " agent"}, {"Talk to my ", " agent"}, {"Use ", " agent"}}),
        shortcut("SearchMemoryIntent", "Search Memory", "brain",
                 {{"Search ", " memory"}, {"What does ", " remember"}, {"Find in ", " memory"}, {"Recall from ", ""}}),
        shortcut("SaveMemoryIntent", "Save Memory", "brain.filled.head.profile",
                 {{"Save to ", " memory"}, {"Remember this in ", ""}, {"Store in ", ""}, {"", " remember"}}),
        shortcut("SummarizeTextIntent", "Summarize", "doc.text.magnifyingglass",
                 {{"Summarize with ", ""}, {"Use ", " to summarize"}, {"", " summarize this"}}),
        shortcut("TranslateTextIntent", "Translate", "globe",
                 {{"Translate with ", ""}, {"Use ", " to translate"}, {"", " translate this"}}),
        shortcut("QuickRewriteIntent", "Rewrite", "pencil.and.outline",
                 {{"Rewrite with ", ""}, {"Use ", " to rewrite"}, {"", " improve this text"}}),
        shortcut("AnalyzeTextIntent", "Analyze", "text.magnifyingglass",
                 {{"Analyze with ", ""}, {"Use ", " to analyze"}, {"", " analyze this"}}),
        shortcut("StartVoiceConversationIntent", "Voice Conversation", "waveform.circle",
                 {{"Start a voice conversation with ", ""}, {"Start ", " voice mode"}, {"Talk with ", " hands free"}}),
        shortcut("WebSearchIntent", "Web Search", "magnifyingglass",
                 {{"Search web with ", ""}, {"Use ", " to search"}, {"", " look up"}}),
    };
}

std::vector<AppShortcut> PellixShortcuts::matching(const QStringList &typedWords) {
    QStringList typed;
    // One typed entry may split into several words: "web-search" becomes "web" and "search".
    for (const auto &w : typedWords) typed << words(w);
    std::vector<AppShortcut> out;
    // Blank or punctuation-only input ends up here and gives no matches instead of the whole
    // table.
    if (typed.isEmpty()) return out;
    for (auto &s : appShortcuts()) {
        // Words are not pooled across phrases: "search recall" finds nothing, although the memory
        // search entry has one phrase for each word.
        bool matched = holdsEvery(words(s.shortTitle), typed);
        for (const auto &p : s.phrases)
            matched = matched || holdsEvery(words(p.text(applicationName)), typed);
        // Moving is fine because the table was built for this call alone.
        if (matched) out.push_back(std::move(s));
    }
    return out;
}

}  // namespace pellix::intents
