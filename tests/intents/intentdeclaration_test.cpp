/*
 * Pins the table of intent declarations and the reader that checks a caller's values against it.
 * The first test fixes names, order, defaults and the JSON form of a declaration. The others hand
 * maps to IntentParameterReader::read, which returns the arguments with defaults filled in, or an
 * error whose message names the parameter at fault. The reader is strict about types: a number of
 * another kind, or a text that spells the right value, is refused and not converted.
 */
#include "intents/intentdeclaration.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pellix::intents;

namespace {
// Pass a declared type name, since the reference comes from the looked-up pointer. The check is an
// EXPECT because ASSERT returns without a value and doesn't compile in a function that returns
// one.
const IntentDeclaration &decl(const char *name) {
    const auto *d = intentDeclaration(QString::fromLatin1(name));
    EXPECT_NE(d, nullptr) << name;
    return *d;
}
}  // namespace

TEST(IntentDeclarations, ParametersInOrderWithDefaults) {
    QStringList types;
    for (const auto &d : intentDeclarations()) {
        types << d.typeName;
        // Compares both ways: the voice intent must open the app, and no other declaration may.
        EXPECT_EQ(d.openAppWhenRun, d.typeName == u"StartVoiceConversationIntent") << d.typeName.toStdString();
    }
    // The order counts as well as the names, so a new or moved intent has to be entered here in
    // its place.
    EXPECT_EQ(types, (QStringList{"AskAgentIntent", "AskSpecificAgentIntent", "SearchMemoryIntent", "SaveMemoryIntent",
                                  "MemoryStatsIntent", "ExportChatIntent", "SummarizeTextIntent", "TranslateTextIntent",
                                  "QuickRewriteIntent", "GenerateCodeIntent", "AnalyzeTextIntent", "WebSearchIntent", "StartVoiceConversationIntent"}));
    QStringList names;
    for (const auto &p : decl("AskAgentIntent").parameters) names << p.name;
    EXPECT_EQ(names, (QStringList{"prompt", "provider", "modelName", "style", "customSystemPrompt", "saveToMemory", "thread"}));
    EXPECT_EQ(decl("SaveMemoryIntent").parameter("importance")->description, u"How important is this (0.0\u20131.0)?");
    // An entity parameter carries the name of the query that looks up its values.
    EXPECT_EQ(decl("ExportChatIntent").parameter("chat")->query, u"ChatThreadQuery");
    EXPECT_EQ(decl("AskSpecificAgentIntent").title, u"Ask a Pellix Agent");

    const auto described = nlohmann::json::parse(decl("SearchMemoryIntent").toJson().toStdString());
    EXPECT_EQ(described["version"], 1);
    EXPECT_EQ(described["title"], "Search Pellix Memory");
    // Parameters are a JSON array in declared order, so the tests below address them by position.
    EXPECT_EQ(described["parameters"][1]["name"], "maxResults");
    EXPECT_EQ(described["parameters"][1]["default"], 5);
    EXPECT_EQ(described["parameters"][1]["minimum"], 1);
    EXPECT_EQ(described["parameters"][1]["maximum"], 20);
    // As many choices as memoryCategoryEnum() has raw values.
    EXPECT_EQ(described["parameters"][2]["choices"].size(), 7u);
    EXPECT_EQ(described["summary"]["text"], "Search memory for ");
    const auto translate = nlohmann::json::parse(decl("TranslateTextIntent").toJson().toStdString());
    // The joins stand between the parameters, one fewer than there are of them: text, then " to ",
    // then targetLanguage.
    EXPECT_EQ(translate["summary"]["parameters"], nlohmann::json::array({"text", "targetLanguage"}));
    EXPECT_EQ(translate["summary"]["joins"], nlohmann::json::array({" to "}));
}

TEST(IntentParameterReader, DefaultsAndAbsentOptionals) {
    const auto read = IntentParameterReader::read(decl("SearchMemoryIntent"), {{"query", QStringLiteral("plans")}});
    ASSERT_TRUE(read) << read.error().message.toStdString();
    EXPECT_EQ(read->value("query").toString(), u"plans");
    // maxResults wasn't given. Its declared default is put into the result, so a caller needn't
    // know the number 5.
    EXPECT_EQ(read->value("maxResults").toLongLong(), 5);
    // An optional parameter with no default is left out altogether, so contains() tells whether it
    // was given.
    EXPECT_FALSE(read->contains("categoryFilter"));
    EXPECT_FALSE(read->contains("agentFilter"));

    // importance 1.0 is the upper limit itself, which is allowed; 1.5 is refused in the next test.
    const auto save = IntentParameterReader::read(
        decl("SaveMemoryIntent"), {{"content", QStringLiteral("x")}, {"importance", 1.0}, {"isPinned", true},
                                   {"category", QStringLiteral("decision")}, {"tags", QString()}});
    ASSERT_TRUE(save);
    EXPECT_EQ(save->value("importance").toDouble(), 1.0);
    EXPECT_EQ(save->value("category").toString(), u"decision");
    EXPECT_TRUE(save->contains("tags"));  // an empty text is given, not absent
    // Both integer widths a bus can carry.
    EXPECT_TRUE(IntentParameterReader::read(decl("SearchMemoryIntent"),
                                            {{"query", QStringLiteral("q")}, {"maxResults", qlonglong(20)}}));
}

TEST(IntentParameterReader, RefusesWhatTheFrameworkWouldNotPass) {
    // Comparisons with NaN are false, so neither "below 0.0" nor "above 1.0" would catch it. It
    // needs a check of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *intent;
        QVariantMap values;
        const char *named;  // the parameter the sentence names
    };
    // Valid by itself, so in the cases built on it the added or replaced value is the one thing
    // wrong.
    const QVariantMap q{{"query", QStringLiteral("q")}};
    // Takes the map by value, so q stays unchanged between cases. insert() replaces an existing
    // key, which is how the "query" case turns a good text into the number 7.
    auto with = [](QVariantMap m, const char *k, QVariant v) {
        m.insert(QString::fromLatin1(k), v);
        return m;
    };
    // The limits of maxResults are 1 and 20, so 0 and 21 are the nearest values outside. 3.0 and
    // "3" fail on type though both read as three, and so does the integer 1 for importance, where
    // 1.0 passes. Choices match by exact spelling, so "Fact" and " fact" are both refused. An
    // undeclared name such as colour is an error and isn't dropped silently, and a missing
    // required parameter is reported by its name.
    const std::vector<Case> cases{
        {"SearchMemoryIntent", {}, "query"},
        {"SearchMemoryIntent", with(q, "maxResults", 0), "maxResults"},
        {"SearchMemoryIntent", with(q, "maxResults", 21), "maxResults"},
        {"SearchMemoryIntent", with(q, "maxResults", 3.0), "maxResults"},
        {"SearchMemoryIntent", with(q, "maxResults", QStringLiteral("3")), "maxResults"},
        {"SearchMemoryIntent", with(q, "categoryFilter", QStringLiteral("Fact")), "categoryFilter"},
        {"SearchMemoryIntent", with(q, "categoryFilter", QStringLiteral(" fact")), "categoryFilter"},
        {"SearchMemoryIntent", with(q, "query", 7), "query"},
        {"SearchMemoryIntent", with(q, "colour", QStringLiteral("red")), "colour"},
        {"SearchMemoryIntent", {{"query", QString(IntentParameterReader::maxTextLength + 1, u'a')}}, "query"},
        {"SaveMemoryIntent", {{"content", QStringLiteral("c")}, {"importance", nan}}, "importance"},
        {"SaveMemoryIntent", {{"content", QStringLiteral("c")}, {"importance", -0.01}}, "importance"},
        {"SaveMemoryIntent", {{"content", QStringLiteral("c")}, {"importance", 1.5}}, "importance"},
        {"SaveMemoryIntent", {{"content", QStringLiteral("c")}, {"importance", 1}}, "importance"},
        {"SaveMemoryIntent", {{"content", QStringLiteral("c")}, {"isPinned", 1}}, "isPinned"},
        {"SaveMemoryIntent", {{"content", QStringLiteral("c")}, {"isPinned", QStringLiteral("true")}}, "isPinned"},
        {"AskSpecificAgentIntent", {{"prompt", QStringLiteral("p")}}, "agent"},
        {"ExportChatIntent", {{"format", QStringLiteral("pdf")}}, "format"},
    };
    for (const auto &c : cases) {
        const auto r = IntentParameterReader::read(decl(c.intent), c.values);
        // Has to stop the test here, as the lines below read error(), which exists only when the
        // read failed.
        ASSERT_FALSE(r) << c.intent << " " << c.named;
        EXPECT_TRUE(r.error().message.contains(QString::fromLatin1(c.named))) << r.error().message.toStdString();
        // The message is a whole sentence, full stop included, and can be shown as it is.
        EXPECT_TRUE(r.error().message.endsWith(u'.'));
    }
    // The longest text allowed still passes.
    EXPECT_TRUE(IntentParameterReader::read(decl("SearchMemoryIntent"),
                                            {{"query", QString(IntentParameterReader::maxTextLength, u'a')}}));
}
