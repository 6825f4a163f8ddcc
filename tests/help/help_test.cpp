/*
 * Checks the tables behind the help screens and, in the last test, the guide page that shows them.
 * The table tests hand a HelpCapabilities to functions such as toolCards() and tipSections() and
 * compare what comes back. titles() reduces the tables to a set of tagged names for exact
 * comparison, while shownTexts() flattens them to plain texts that are searched for words, places
 * in Settings and keys. Both take their rows from the same functions, so a new table has to be
 * added to each of them. A capability that everything() leaves off keeps its entries out of those
 * searches.
 */
#include "Pellix_Mac/help/helpcontent.h"
#include "Pellix_Mac/help/helpkeys.h"
#include "Pellix_Mac/help/helpscreens.h"
#include "design/peldesignmodule.h"
#include "design/pelcolortable.h"
#include "guisupport/finditem.h"
#include "support/testsupport.h"
#include "design/pelsymbols.h"
#include "chatviews/policycopy.h"
#include "Pellix_Mac/shell/sections.h"
#include "syncservice/synccopy.h"

#include <QFile>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

// Static QML plugins have to be named in the program that links them, or the linker may drop their
// registration and the imports fail when the guide is loaded.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_HelpPlugin)

using namespace pellix::help;

namespace {

// Tool names as offeredTools takes them, not the titles on the cards: "mcp_weather" is listed as
// "Weather". The order matters to the test that reads the fourth card by its index.
const QStringList allTools{"mcp_generate_image", "mcp_calculator",     "mcp_weather",       "mcp_unit_converter",
                           "mcp_timer_reminder", "mcp_summarize_text", "mcp_describe_image", "mcp_execute_javascript"};

// The fullest build the tests know. A capability added to HelpCapabilities has to be switched on
// here too, or its texts escape the checks on wording, keys, symbols and Settings places.
HelpCapabilities everything() {
    HelpCapabilities c;
    c.offeredTools = allTools;
    c.dictation = c.voiceConversation = c.memory = c.knowledge = c.globalSearch = c.imageStudio = c.comparison =
        c.autonomousAgents = c.discussions = c.workflows = c.personas = c.work = c.spendingCap = c.toolPermissions =
            c.confinedScripts = c.quickChat = c.accountTier = true;
    // A function and not a flag, because availability can change while the capabilities stay the
    // same. Left unset it counts as no share links, as the base list without topic 12 shows.
    c.sharesAvailable = [] { return true; };
    // The counts go into card titles ("1 Text Models Available" for 1), and at zero the card is
    // not listed. The two numbers differ so that a mix-up between text and image shows in the
    // titles.
    c.textModelCount = 23;
    c.imageModelCount = 7;
    c.scriptTimeLimitSeconds = 5;
    return c;
}

// Every title a screen lists, tagged by where it is.
std::set<QString> titles(const HelpCapabilities &c) {
    // A set makes the comparison independent of order, but it also swallows duplicates; order and
    // repeated topic numbers have tests of their own.
    std::set<QString> out;
    for (const auto &t : toolCards(c)) out.insert(QStringLiteral("tool:") + t.name);
    // The section's title is part of the entry, so a card that moves to another section counts as
    // one entry lost and one gained.
    for (const auto &section : tipSections(c))
        for (const auto &card : section.cards) out.insert(section.title + QLatin1Char(':') + card.title);
    for (const auto &chip : welcomeChips(c)) out.insert(QStringLiteral("chip:") + chip.label);
    // Topics go by number, so a reworded topic title leaves these sets unchanged.
    for (const auto &topic : guideTopics(c)) out.insert(QStringLiteral("topic:") + QString::number(topic.number));
    return out;
}

// Every text a screen can show.
QStringList shownTexts(const HelpCapabilities &c) {
    // The fixed words come first, then the rows of each table. Text that is added to a screen
    // outside these sources has to be put in here to be checked.
    QStringList out{privacySummary(), tipsCopy::title, tipsCopy::subtitle, tipsCopy::toolsTitle, tipsCopy::toolsSubtitle,
                    tipsCopy::compatibilityTitle, tipsCopy::compatibilityText, tipsCopy::welcomeTitle,
                    tipsCopy::welcomePrompt, tipsCopy::welcomeNote};
    for (const auto &t : toolCards(c)) out << t.name << t.description << t.example;
    for (const auto &section : tipSections(c)) {
        out << section.title << section.subtitle;
        for (const auto &card : section.cards) out << card.title << card.text;
    }
    for (const auto &chip : welcomeChips(c)) out << chip.label;
    for (const auto &topic : guideTopics(c)) out << topic.title << topic.description << topic.details;
    return out;
}

// What a has and b lacks, so the order of the arguments matters: {1, 2} minus {2, 3} is {1}, and
// the other way round it is {3}.
std::set<QString> minus(const std::set<QString> &a, const std::set<QString> &b) {
    std::set<QString> out;
    for (const auto &x : a)
        if (!b.contains(x)) out.insert(x);
    return out;
}

}  // namespace

// With nothing wired only what every build does is listed, and each capability adds exactly the
// entries that describe it.
TEST(HelpTablesTest, EachCapabilityListsExactlyItsEntries) {
    // The default-constructed capabilities stand for a build with nothing wired. The rows below
    // are measured against this set, so an entry that becomes unconditional belongs here and
    // leaves its row.
    const std::set<QString> base = titles({});
    EXPECT_EQ(base, (std::set<QString>{
                        "Chat Features:Rich Markdown", "Chat Features:Export Chats", "Chat Features:Bookmarks",
                        "Chat Features:Image Attachments", "Chat Features:Charts and Tables",
                        "Chat Features:Conversation Branching", "On-Device Models:Private by Default",
                        "On-Device Models:Formulas, Edits & Chat Settings", "On-Device Models:Works Offline",
                        "On-Device Models:App Lock", "On-Device Models:Connectors", "topic:4", "topic:5", "topic:6", "topic:8",
                        "topic:18", "topic:19", "topic:21", "topic:26"}));

    // One capability: set switches it on in an otherwise empty build, and adds holds the complete
    // list of tagged entries that must then appear beyond the base.
    struct Row {
        const char *name;
        std::function<void(HelpCapabilities &)> set;
        std::set<QString> adds;
    };
    // A capability may reach into several sections: memory alone brings up a card of "Multi-Agent
    // Group Chat", although discussions are off. An empty adds, as for shares that are gone,
    // demands that nothing new is listed.
    const Row rows[] = {
        {"image tool", [](auto &c) { c.offeredTools = {"mcp_generate_image"}; },
         {"tool:Generate Image", "chip:Generate an image"}},
        {"weather tool", [](auto &c) { c.offeredTools = {"mcp_weather"}; }, {"tool:Weather", "chip:Check weather"}},
        {"describe tool", [](auto &c) { c.offeredTools = {"mcp_describe_image"}; }, {"tool:Describe Image"}},
        {"dictation", [](auto &c) { c.dictation = true; }, {"Chat Features:Voice Input"}},
        {"voice", [](auto &c) { c.voiceConversation = true; }, {"On-Device Models:Hands-free Voice", "topic:7"}},
        {"memory", [](auto &c) { c.memory = true; },
         {"Chat Features:Cross-Chat Knowledge", "Multi-Agent Group Chat:Agent Memory", "topic:20", "topic:22"}},
        {"search", [](auto &c) { c.globalSearch = true; },
         {"Global Search:Search Everything", "Global Search:Jumps to the Match", "topic:23"}},
        {"studio", [](auto &c) { c.imageStudio = true; },
         {"Image Studio:Any Provider, One Place", "Image Studio:Fully On-Device Option", "Image Studio:Private History",
          "Image Studio:Generate From Any Chat", "topic:25"}},
        {"comparison", [](auto &c) { c.comparison = true; }, {"Chat Features:Model Comparison", "topic:24"}},
        {"agents", [](auto &c) { c.autonomousAgents = true; },
         {"Autonomous Task Agents:Goal-Driven, Not Pre-Scripted",
          "Autonomous Task Agents:Approval Before Anything Writes Data", "Autonomous Task Agents:Resumable", "topic:2"}},
        {"discussions", [](auto &c) { c.discussions = true; },
         {"Multi-Agent Group Chat:Team Presets", "Multi-Agent Group Chat:Consensus Voting",
          "Multi-Agent Group Chat:Auto Summary"}},
        {"workflows", [](auto &c) { c.workflows = true; }, {"Multi-Agent Group Chat:Autonomous Workflows", "topic:1"}},
        {"personas", [](auto &c) { c.personas = true; }, {"Chat Features:Personas"}},
        {"work", [](auto &c) { c.work = true; }, {"topic:14"}},
        {"cap", [](auto &c) { c.spendingCap = true; }, {"On-Device Models:Monthly Budget"}},
        {"permissions", [](auto &c) { c.toolPermissions = true; }, {"On-Device Models:Tool Permissions"}},
        {"scripts", [](auto &c) { c.confinedScripts = true; }, {"topic:17"}},
        {"tray", [](auto &c) { c.quickChat = true; }, {"topic:3"}},
        {"account", [](auto &c) { c.accountTier = true; }, {"On-Device Models:Pellix Included", "topic:11", "topic:16"}},
        {"shares", [](auto &c) { c.sharesAvailable = [] { return true; }; },
         {"On-Device Models:Share links (Plus)", "topic:12"}},
        {"shares gone", [](auto &c) { c.sharesAvailable = [] { return false; }; }, {}},
        {"text catalogue", [](auto &c) { c.textModelCount = 1; }, {"On-Device Models:1 Text Models Available"}},
        {"image catalogue", [](auto &c) { c.imageModelCount = 3; }, {"On-Device Models:3 Image Models Available"}},
    };
    for (const auto &row : rows) {
        // A fresh object for each row, so that no capability carries over into the next and blurs
        // which one brought an entry.
        HelpCapabilities c;
        row.set(c);
        const auto listed = titles(c);
        // Equality catches both a missing entry and a surplus one. With dictation on, for example,
        // the difference has to be exactly "Chat Features:Voice Input".
        EXPECT_EQ(minus(listed, base), row.adds) << row.name;
        // The difference taken the other way: switching something on must not push out an entry of
        // the base.
        EXPECT_TRUE(minus(base, listed).empty()) << row.name;
    }
}

// The included provider's tip is listed with the account tier, and only then.
TEST(HelpTablesTest, TheIncludedProvidersTipComesWithTheAccountTier) {
    // Gathers card texts and not titles, since the tip is recognised by its whole wording.
    // Contains on a string list matches complete elements, so a text that merely includes the tip
    // would not count.
    const auto tipTexts = [](bool tier) {
        HelpCapabilities c;
        c.accountTier = tier;
        QStringList out;
        for (const auto &section : tipSections(c))
            for (const auto &card : section.cards) out << card.text;
        return out;
    };
    // The expected words come from the shared policy copy, so the test follows a change of wording
    // there and still fails if the card goes its own way.
    const QString tip = pellix::chatviews::PolicyCopy::tipIncludedAI(pellix::chatviews::PolicyCopy::Platform::mac);
    EXPECT_TRUE(tipTexts(true).contains(tip));
    EXPECT_FALSE(tipTexts(false).contains(tip));
}

// The share card sits between the connectors and the reading settings, and the topic names the
// deployment's servers and address; both follow the availability as it changes.
TEST(HelpTablesTest, ShareLinksAreListedWhileAvailableWithTheDeploymentsNames) {
    // Captured by reference below, so changing this variable changes what c reports without
    // building new capabilities.
    bool available = true;
    HelpCapabilities c;
    c.sharesAvailable = [&] { return available; };
    c.accountServerHost = QStringLiteral("api.example.test");
    c.shareHost = QStringLiteral("s.example.test");
    c.supportEmail = QStringLiteral("help@example.test");
    // Builds the section anew at each call, which lets the same lambda serve before and after the
    // links go away.
    const auto tipTitles = [&] {
        QStringList out;
        for (const auto &section : tipSections(c))
            if (section.title == u"On-Device Models")
                for (const auto &card : section.cards) out << card.title;
        return out;
    };
    const QStringList shown = tipTitles();
    const qsizetype at = shown.indexOf(u"Share links (Plus)");
    // More than zero, not merely found: the next line reads the card before this one. A missing
    // card gives -1 and stops the test here.
    ASSERT_GT(at, 0);
    EXPECT_EQ(shown[at - 1], u"Connectors");
    EXPECT_EQ(shown[at + 1], u"Formulas, Edits & Chat Settings");
    for (const auto &section : tipSections(c))
        for (const auto &card : section.cards)
            if (card.title == u"Share links (Plus)") {
                EXPECT_EQ(card.icon, u"link");
                EXPECT_TRUE(card.text.endsWith(u"Settings › Share Links › Open a share link.")) << card.text.toStdString();
            }

    // Collects the numbers of all topics, including those the loop then skips, for the checks of
    // order and count after it.
    std::vector<int> numbers;
    for (const auto &topic : guideTopics(c)) {
        numbers.push_back(topic.number);
        if (topic.number != 12) continue;
        EXPECT_EQ(topic.title, u"Share links (Plus)");
        EXPECT_TRUE(topic.description.startsWith(u"Share a conversation, a decision record or a pack of agents"));
        EXPECT_TRUE(topic.details.startsWith(u"Share links (Plus)\n"));
        // The brackets and the words around the e-mail address are part of the search, so a name
        // has to stand in its proper place in the sentence and not just somewhere in the text.
        for (const char *name : {"(api.example.test)", "(s.example.test)", "e-mail help@example.test with"})
            EXPECT_TRUE(topic.details.contains(QLatin1String(name))) << name;
    }
    EXPECT_TRUE(std::ranges::is_sorted(numbers));
    // Sorted order alone would allow 12 twice or not at all. This also proves that the checks
    // inside the loop ran.
    EXPECT_EQ(std::ranges::count(numbers, 12), 1);

    // From here the same c answers no. The card and the topic must go at the next call, which
    // would fail if the tables kept the first answer.
    available = false;
    EXPECT_FALSE(tipTitles().contains(u"Share links (Plus)"));
    for (const auto &topic : guideTopics(c)) EXPECT_NE(topic.number, 12);
}

// Beside a sign-in screen the privacy words name the account server and never say there is no
// account; without the tier they stay as they were.
TEST(HelpTablesTest, TheAccountTierChangesThePrivacyWords) {
    HelpCapabilities tier;
    tier.accountTier = true;
    const QString summary = privacySummary(true);
    // Stays empty if the card is not found, and then the first expectation in the loop below
    // fails, so a renamed card cannot slip through.
    QString tip;
    for (const auto &section : tipSections(tier))
        for (const auto &card : section.cards)
            if (card.title == u"Private by Default") tip = card.text;
    for (const QString &text : {summary, tip}) {
        EXPECT_TRUE(text.contains(u"Pellix's account server")) << text.toStdString();
        EXPECT_FALSE(text.contains(u"no account")) << text.toStdString();
        EXPECT_TRUE(text.contains(u"no analytics")) << text.toStdString();
    }
    // The argument defaults to no account tier, so callers that pass nothing get the words for a
    // build without accounts.
    EXPECT_EQ(privacySummary(false), privacySummary());
    EXPECT_TRUE(privacySummary(false).contains(u"Pellix has no account"));
    for (const auto &topic : guideTopics(tier))
        if (topic.number == 11) EXPECT_TRUE(topic.details.startsWith(u"Pellix Plus (optional account)\n"));

    // Work's runs can reach the other computers only with the tier: the privacy words and the
    // Work topic say so then, and only then.
    const QString sharing = QStringLiteral(
        "Work Mode can show your runs on your other computers, end-to-end encrypted, if you switch that on.");
    for (const QString &text : {summary, tip}) EXPECT_TRUE(text.contains(sharing)) << text.toStdString();
    EXPECT_FALSE(privacySummary(false).contains(u"other computers"));
    // Takes the capabilities by value, so switching work on here leaves the caller's object as it
    // was. Without a topic 14 the result is an empty string.
    const auto workTopic = [](HelpCapabilities c) {
        c.work = true;
        for (const auto &topic : guideTopics(c))
            if (topic.number == 14) return topic.details;
        return QString();
    };
    const QString withTier = workTopic(tier), without = workTopic({});
    // The tier's text has to begin with the complete text of the build without it, so the tier may
    // add a paragraph after those words but not alter them.
    EXPECT_TRUE(withTier.startsWith(without + QStringLiteral("\n\nIf you switch on \"Show Work runs on my other devices\"")))
        << withTier.toStdString();
    EXPECT_TRUE(withTier.contains(u"your other computers can follow the run and approve or deny an action."));
    EXPECT_FALSE(without.contains(u"other computers"));
}

// Entries that describe what no build has yet stay out even with every capability on.
TEST(HelpTablesTest, UnbuiltFeaturesAreNeverListed) {
    const auto all = titles(everything());
    for (const char *absent : {"Chat Features:Pin & Search", "On-Device Models:Your Own Server",
                               "On-Device Models:Backup & Import",
                               "topic:9", "topic:10"})
        EXPECT_FALSE(all.contains(QString::fromUtf8(absent))) << absent;
    // The exact counts catch an additional entry whatever its name, which the list of absent names
    // cannot. Eight tools are offered and each has one card.
    EXPECT_EQ(toolCards(everything()).size(), 8u);
    EXPECT_EQ(tipSections(everything()).size(), 6u);
    EXPECT_EQ(welcomeChips(everything()).size(), 4u);
}

// Sections keep their order, an empty one is left out, and topics keep the list's order.
TEST(HelpTablesTest, OrderIsTheTablesAndEmptySectionsGo) {
    QStringList order;
    for (const auto &s : tipSections(everything())) order << s.title;
    EXPECT_EQ(order, (QStringList{"Chat Features", "Autonomous Task Agents", "Global Search", "Image Studio",
                                  "Multi-Agent Group Chat", "On-Device Models"}));
    // The list is used again for the build with nothing wired, where four of the six sections have
    // no cards and must not leave an empty heading.
    order.clear();
    for (const auto &s : tipSections({})) order << s.title;
    EXPECT_EQ(order, (QStringList{"Chat Features", "On-Device Models"}));

    std::vector<int> numbers;
    for (const auto &t : guideTopics(everything())) numbers.push_back(t.number);
    EXPECT_TRUE(std::ranges::is_sorted(numbers));
    // Sorted order lets equal neighbours pass; the set drops them. For 4, 5, 5 the set has two
    // elements against three numbers, and the test fails.
    EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), numbers.size());

    // Six examples are quoted prompts, the reading and the script ones are not.
    const auto tools = toolCards(everything());
    for (const auto &t : tools) {
        const bool quoted = t.example.startsWith(QLatin1Char('"')) && t.example.endsWith(QLatin1Char('"'));
        // Compares two truths, so it fails in both directions: for a prompt that lost its quotes
        // and for one of the two named exceptions that gained them.
        EXPECT_EQ(quoted, t.name != "Describe Image" && t.name != "Code Execution Sandbox") << t.name.toStdString();
    }
    // Index 3 is the fourth card, the place mcp_unit_converter has in allTools.
    EXPECT_EQ(tools[3].example, QString::fromUtf8("\"Convert 72°F to Celsius\""));
}

// No shown text names another platform's features, keys or wording.
TEST(HelpTablesTest, NoShownTextUsesAnotherPlatformsWords) {
    // Matches the whole word alone: "Machine" passes. "macOS" does not match either, for its small
    // m, and is therefore in the list of plain strings below.
    const QRegularExpression word(QStringLiteral(R"(\bMac\b)"));
    // A copy, not a reference, since the loop edits the text before searching it.
    for (QString text : shownTexts(everything())) {
        // The directory's section of hosted servers is called so on every platform.
        text.remove(QStringLiteral("One-tap connectors"));
        // Plain, case-sensitive searches, hence both "Tap " and "tap ". The blank at the end
        // spares longer words such as "tape", but "One-tap connectors" would match, which is why
        // that phrase is taken out first.
        for (const char *denied : {"iCloud", "Apple", "Siri", "Touch ID", "⌘", "macOS", "VoiceOver", "AirDrop",
                                   "Core ML", "Tap ", "tap ", "iPhone", "Neural Engine", "Updates…"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(denied))) << denied << " in: " << text.toStdString();
        EXPECT_FALSE(word.match(text).hasMatch()) << text.toStdString();
    }
}

// Every place in Settings a text sends the user to starts with a category of the settings
// window, as its list spells it, and names no category as a part of another.
TEST(HelpTablesTest, TheSettingsPlacesNamedAreTheWindowsCategories) {
    QStringList categories;
    for (auto c : pellix::shell::allSettingsCategories()) categories << pellix::shell::title(c);
    // Longest first: "Local Image Models" is not "Local Models" and more.
    std::sort(categories.begin(), categories.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // The category whose title begins exactly at this position, or an empty string if there is
    // none. The first hit wins, so when one title begins another, the sorting makes the longer one
    // the answer.
    const auto categoryAt = [&](const QString &text, qsizetype at) {
        for (const QString &title : categories)
            if (QStringView(text).mid(at).startsWith(title)) return title;
        return QString();
    };
    QStringList texts = shownTexts(everything());
    // The sync help, beside the guide's own, for where the sync screens show it.
    texts << pellix::syncservice::SyncCopy::helpBody << pellix::chatviews::PolicyCopy::plusSync(pellix::chatviews::PolicyCopy::Platform::mac);
    // The texts use three different arrows, with or without blanks around them. The arrow is
    // captured so that the next step of the path can be looked for with the same one.
    const QRegularExpression place(QStringLiteral("Settings ?(›|>|→) ?"));
    int named = 0;
    for (const QString &text : texts)
        for (auto m = place.globalMatch(text); m.hasNext();) {
            const auto found = m.next();
            ++named;
            const QString where = text.mid(found.capturedStart(), 70);
            // The match ends after the arrow and its blank, so a category has to start right
            // there.
            const QString first = categoryAt(text, found.capturedEnd());
            EXPECT_FALSE(first.isEmpty()) << where.toStdString();
            const qsizetype after = found.capturedEnd() + first.size();
            const QString separator = QStringLiteral(" ") + found.captured(1) + QStringLiteral(" ");
            // In "Settings › Share Links › Open a share link." the match ends at 11, the category
            // at 22 and the second arrow with its blanks at 25. What starts at 25 must not be a
            // category, as categories do not lie within one another. A path that stops after its
            // category has nothing more to check.
            if (!first.isEmpty() && QStringView(text).mid(after).startsWith(separator)) {
                EXPECT_EQ(categoryAt(text, after + separator.size()), QString()) << where.toStdString();
            }
        }
    // Without a least number, a changed arrow or an empty text list would leave the loop with
    // nothing to do and the test would pass unnoticed.
    EXPECT_GE(named, 10);
}

// The keys the texts name are the ones the windows bind.
TEST(HelpTablesTest, NamedKeysAreTheBoundOnes) {
    // Reads the QML from the source tree, so the test needs that tree when it runs. A file that
    // cannot be opened is reported with its path and yields an empty text, in which no key is
    // found.
    const auto source = [](const char *path) {
        QFile file(QStringLiteral(PELLIX_SOURCE_DIR) + QLatin1Char('/') + QLatin1String(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        return QString::fromUtf8(file.readAll());
    };
    // A search in the text of the file, not in a running window: the binding has to be written as
    // a literal sequence: "..." on one line to be found.
    const auto binds = [&](const char *path, const QString &key) {
        return source(path).contains(QStringLiteral("sequence: \"") + key + QLatin1Char('"'));
    };
    EXPECT_TRUE(binds("Pellix_Mac/shell/qml/ContentView.qml", HelpKeys::globalSearch));
    EXPECT_TRUE(binds("Pellix_Mac/chatwindow/qml/ChatScreen.qml", HelpKeys::searchInChat));
    EXPECT_TRUE(binds("Pellix_Mac/qml/Main.qml", HelpKeys::settings));
    EXPECT_TRUE(binds("Pellix_Mac/chatwindow/qml/ComposerBar.qml", HelpKeys::send));
    // New chat is held against the platform's standard key for New, not against a string in a QML
    // file.
    EXPECT_EQ(QKeySequence(QKeySequence::New).toString(), HelpKeys::newChat);

    const QStringList known{HelpKeys::globalSearch, HelpKeys::searchInChat, HelpKeys::newChat, HelpKeys::settings,
                            HelpKeys::send};
    // Takes Ctrl, any further Shift or Alt, then one key. The last part refuses a capital followed
    // by a small letter, so "Ctrl+Click" is not read as the key Ctrl+C.
    const QRegularExpression key(QStringLiteral(R"(Ctrl\+(?:(?:Shift|Alt)\+)*(?:Return|Space|[A-Z,.])(?![a-z]))"));
    int named = 0;
    for (const QString &text : shownTexts(everything()))
        for (auto m = key.globalMatch(text); m.hasNext();) {
            ++named;
            const QString k = m.next().captured(0);
            // Ties the texts to the keys checked above: a shortcut mentioned in the help but
            // missing from this list fails, even if some window binds it.
            EXPECT_TRUE(known.contains(k)) << k.toStdString();
        }
    EXPECT_GE(named, 2);
}

// Every symbol has a glyph and every colour is a design token.
TEST(HelpTablesTest, SymbolsHaveGlyphsAndColoursAreTokens) {
// Handed to the colour table, which applies it to each token. It keeps the token's name as a
// string, drops the remaining arguments and ends in a comma, so the expansion forms the elements
// of the list.
#define PEL_TOKEN_NAME(token, ...) QStringLiteral(#token),
    const QStringList tokens{PEL_COLOR_TOKENS(PEL_TOKEN_NAME)};
#undef PEL_TOKEN_NAME
    const auto c = everything();
    // Starts with names written out here; the loops below add those of the table rows. The same
    // goes for the colours.
    QStringList symbols{"lightbulb", "lightbulb.max.fill", "wrench.and.screwdriver.fill", "exclamationmark.triangle.fill",
                        "text.bubble.fill", "info.circle.fill", "chevron.right", "questionmark.circle", "sparkles"};
    QStringList colours{"systemTeal", "statusWarning"};
    // The comma joins both appends into a single statement, so both belong to the loop although it
    // has no braces.
    for (const auto &t : toolCards(c)) symbols << t.icon, colours << t.tint;
    for (const auto &s : tipSections(c)) {
        symbols << s.icon, colours << s.color;
        for (const auto &card : s.cards) symbols << card.icon, colours << card.tint;
    }
    for (const auto &chip : welcomeChips(c)) symbols << chip.icon;
    for (const auto &t : guideTopics(c)) symbols << t.icon, colours << t.color;
    for (const auto &s : symbols) EXPECT_TRUE(pellix::design::PelSymbols::contains(s)) << s.toStdString();
    for (const auto &colour : colours) EXPECT_TRUE(tokens.contains(colour)) << colour.toStdString();
}

// The guide over two builds' rows: an open page stays as it is when its topic stops being
// listed, and Back shows the list without it.
TEST(HelpGuideViewTest, AnOpenPageOutlivesItsRowAndBackShowsTheNewList) {
    HelpCapabilities withVoice;
    withVoice.voiceConversation = true;
    // Declared before the view and therefore destroyed after it: the guide holds plain pointers to
    // these objects and must not outlive them.
    HelpScreens voiced(withVoice), silent(HelpCapabilities{});
    QQuickView view;
    // The design module has to be in the engine before setSource loads the guide.
    pellix::design::installDesign(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(700, 700);
    // Initial properties take effect when the root object is created, so they have to be set
    // before the source. The guide then has its rows from the start.
    view.setInitialProperties({{"help", QVariant::fromValue<QObject *>(&voiced)}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Help/qml/HelpGuideView.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready)
        << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
    view.show();
    QQuickItem *guide = view.rootObject();
    QQuickItem *row = nullptr;
    // The row may be made only after the view is shown, so it is looked for repeatedly. The lambda
    // stores what it finds, and a null pointer counts as not yet, so row is valid once the
    // assertion has passed.
    ASSERT_TRUE(pellix::test::runUntil([&] { return (row = pellix::test::findItem(guide, "help-topic-7")); }));
    // Emits the signal directly, so the test depends neither on the row's position nor on mouse
    // events reaching the window.
    QMetaObject::invokeMethod(row, "clicked");
    QQuickItem *page = pellix::test::findItem(guide, "help-guide-page");
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isVisible());

    // Swaps the rows under the open page. The new object does not list topic 7, as voice
    // conversation is off in it.
    guide->setProperty("help", QVariant::fromValue<QObject *>(&silent));
    EXPECT_TRUE(page->isVisible());
    // The title must survive the loss of its row, so the page cannot depend on looking its topic
    // up in the current list.
    EXPECT_EQ(pellix::test::findItem(guide, "help-guide-page-title")->property("text").toString(), "Hands-free Voice");
    QMetaObject::invokeMethod(pellix::test::findItem(guide, "help-guide-back"), "clicked");
    EXPECT_FALSE(page->isVisible());
    // Waits for the row to go, since a view may delete its delegates later than the change that
    // removes them.
    EXPECT_TRUE(pellix::test::runUntil([&] { return pellix::test::findItem(guide, "help-topic-7") == nullptr; }));
    // Topic 21 is listed with no capability at all. Finding it shows that the list was filled with
    // the new rows and not merely emptied.
    EXPECT_TRUE(pellix::test::findItem(guide, "help-topic-21"));
}
