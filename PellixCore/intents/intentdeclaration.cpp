/*
 * Declares the app's intents as data and holds outside callers to those declarations. Small
 * builders assemble the parameters, and the whole list is built once on first use and then shared
 * read-only, so pointers into it stay valid. toJson describes one declaration, and
 * IntentParameterReader::read turns a caller's named values into checked arguments with defaults
 * filled in. Both work from the same entry, so changing a range, choice or default alters what is
 * advertised and what is accepted together.
 */
#include "intents/intentdeclaration.h"

#include "intents/intentenums.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellix::intents {

// These words become the "type" field in toJson, so changing one changes what callers read. The
// switch has no default label, which lets a compiler warn about an enumerator without a case; the
// empty return covers a value outside the enum.
QString rawValue(IntentParameterType t) {
    switch (t) {
    case IntentParameterType::string: return QStringLiteral("string");
    case IntentParameterType::integer: return QStringLiteral("integer");
    case IntentParameterType::decimal: return QStringLiteral("decimal");
    case IntentParameterType::boolean: return QStringLiteral("boolean");
    case IntentParameterType::enumeration: return QStringLiteral("enumeration");
    case IntentParameterType::entity: return QStringLiteral("entity");
    }
    return {};
}

// A linear search with an exact, case-sensitive match, null when nothing fits. The pointer leads
// into the parameters vector, so it lasts until that vector is changed or destroyed.
const IntentParameter *IntentDeclaration::parameter(const QString &name) const {
    for (const auto &p : parameters)
        if (p.name == name) return &p;
    return nullptr;
}

namespace {

using T = IntentParameterType;

// The base of the other builders: the type stays string by the struct's own default, and they
// change it afterwards. Name and title are read as Latin-1, so keep them to ASCII; a UTF-8
// character beyond it would come out as several wrong ones.
IntentParameter text(const char *name, const char *title, const QString &description, bool required = false) {
    IntentParameter p;
    p.name = QString::fromLatin1(name);
    p.title = QString::fromLatin1(title);
    p.description = description;
    p.required = required;
    return p;
}

// Optional but with a default, so the reader puts a boolean into the arguments even when the
// caller sends none.
IntentParameter flag(const char *name, const char *title, const char *description, bool defaultValue) {
    auto p = text(name, title, QString::fromUtf8(description));
    p.type = T::boolean;
    p.defaultValue = defaultValue;
    return p;
}

// The choices are copied from the enum's description, so the reader and the JSON follow that
// description. With std::nullopt the default stays invalid and an unsent parameter is missing from
// the arguments, which lets an intent tell "not chosen" from a real choice.
IntentParameter choice(const char *name, const char *title, const char *description, const IntentEnumDescription &e,
                       std::optional<QString> defaultValue) {
    auto p = text(name, title, QString::fromUtf8(description));
    p.type = T::enumeration;
    p.enumName = e.name;
    p.choices = e.rawValues();
    if (defaultValue) p.defaultValue = *defaultValue;
    return p;
}

// The query is held by name alone. Nothing here resolves the id, and the reader checks an entity
// just as it checks a text.
IntentParameter entity(const char *name, const char *title, const char *description, const char *query,
                       bool required = false) {
    auto p = text(name, title, QString::fromUtf8(description), required);
    p.type = T::entity;
    p.query = QString::fromLatin1(query);
    return p;
}

// summaryParameter may name several parameters separated by spaces; toJson splits them. The
// summary joins and openAppWhenRun are not set here, so an entry that needs them is changed
// through out.back() right after it is added.
IntentDeclaration declare(const char *typeName, const char *title, std::vector<IntentParameter> parameters,
                          const char *summaryText, const char *summaryParameter, QStringList further) {
    IntentDeclaration d;
    d.typeName = QString::fromLatin1(typeName);
    d.title = QString::fromLatin1(title);
    d.parameters = std::move(parameters);
    d.summaryText = QString::fromLatin1(summaryText);
    d.summaryParameter = QString::fromLatin1(summaryParameter);
    d.furtherParameters = std::move(further);
    return d;
}

// The order of the push_back calls is the order in which the intents are listed. Names in the
// summary and further lists are plain strings that nothing compares with the parameters, so
// renaming a parameter means changing it in those lists too.
std::vector<IntentDeclaration> buildDeclarations() {
    std::vector<IntentDeclaration> out;

    out.push_back(declare(
        "AskAgentIntent", "Ask Pellix",
        {text("prompt", "Prompt", QStringLiteral("What do you want to ask the AI?"), true),
         entity("provider", "Provider", "Which AI provider to use (auto-selects if empty)", "AIProviderQuery"),
         text("modelName", "Model", QStringLiteral("Model name override (e.g., gpt-6.1-sol, claude-sonnet-5-5)")),
         choice("style", "Response Style", "How the AI should respond", responseStyleEnum(), QStringLiteral("concise")),
         text("customSystemPrompt", "System Prompt", QStringLiteral("Custom instructions for the AI (overrides style)")),
         flag("saveToMemory", "Save to Memory", "Save the response to your AI memory", false),
         entity("thread", "Save to Chat", "Append this exchange to an existing chat conversation", "ChatThreadQuery")},
        "Ask ", "prompt",
        {QStringLiteral("provider"), QStringLiteral("modelName"), QStringLiteral("style"), QStringLiteral("customSystemPrompt"), QStringLiteral("saveToMemory"), QStringLiteral("thread")}));

    // Neither override has a default, so one that is not sent stays out of the arguments and the
    // agent's own setting can apply.
    out.push_back(declare(
        "AskSpecificAgentIntent", "Ask a Pellix Agent",
        {entity("agent", "Agent", "Which agent to talk to", "AgentQuery", true),
         text("prompt", "Prompt", QStringLiteral("What do you want to ask?"), true),
         choice("styleOverride", "Style Override", "Override the agent's default style", responseStyleEnum(),
                std::nullopt),
         text("modelOverride", "Model Override",
              QStringLiteral("Override the agent's default model (e.g., gpt-6.1-sol, claude-sonnet-5-5)")),
         flag("saveToMemory", "Save to Memory", "Save the conversation to memory", false)},
        "Ask ", "agent", {QStringLiteral("styleOverride"), QStringLiteral("modelOverride"), QStringLiteral("saveToMemory")}));
    // The agent summary reads "Ask <agent> <prompt>": both parameters appear in it.
    out.back().summaryParameter = QStringLiteral("agent prompt");
    // Two summary parameters need one join, here a single space. This has to run before the next
    // push_back, since out.back() then means another entry.
    out.back().summaryJoins = {QStringLiteral(" ")};

    {
        // text() yields a string parameter, so the type is changed before the copy goes into the
        // list. Left as string, the reader would refuse whole numbers and take texts instead.
        auto maxResults = text("maxResults", "Max Results", QStringLiteral("Maximum number of results"));
        maxResults.type = T::integer;
        // Held as an int, while the reader stores a sent number as qlonglong. Read this argument
        // through a QVariant conversion such as toInt rather than by comparing its stored type.
        maxResults.defaultValue = 5;
        maxResults.minimum = 1;
        maxResults.maximum = 20;
        out.push_back(declare(
            "SearchMemoryIntent", "Search Pellix Memory",
            {text("query", "Query", QStringLiteral("What to search for in memory"), true), maxResults,
             choice("categoryFilter", "Category Filter", "Only search within a specific category",
                    memoryCategoryEnum(), std::nullopt),
             text("agentFilter", "Agent Filter", QStringLiteral("Only search memories from a specific agent"))},
            "Search memory for ", "query", {QStringLiteral("maxResults"), QStringLiteral("categoryFilter"), QStringLiteral("agentFilter")}));
    }
    {
        auto importance = text("importance", "Importance", QStringLiteral("How important is this (0.0\u20131.0)?"));
        importance.type = T::decimal;
        // A double literal, matching the type the reader demands for decimals. Defaults skip the
        // reader's checks, so this one has to lie between the two bounds below by itself.
        importance.defaultValue = 0.7;
        importance.minimum = 0.0;
        importance.maximum = 1.0;
        out.push_back(declare(
            "SaveMemoryIntent", "Save to Pellix Memory",
            {text("content", "Content", QStringLiteral("The text to remember"), true),
             choice("category", "Category", "How to categorize this memory", memoryCategoryEnum(),
                    QStringLiteral("user")),
             text("tags", "Tags", QStringLiteral("Comma-separated tags for organizing")), importance,
             flag("isPinned", "Pin Memory", "Pinned memories never decay and are always prioritized", false)},
            "Remember ", "content", {QStringLiteral("category"), QStringLiteral("tags"), QStringLiteral("importance"), QStringLiteral("isPinned")}));
    }
    // The empty summaryParameter makes the summary plain text; toJson then writes an empty
    // parameter list for it.
    out.push_back(declare("MemoryStatsIntent", "Pellix Memory Stats",
                          {choice("categoryFilter", "Category Filter", "Only include stats for one memory category",
                                  memoryCategoryEnum(), std::nullopt)},
                          "Get memory statistics", "", {QStringLiteral("categoryFilter")}));
    out.push_back(declare(
        "ExportChatIntent", "Export Pellix Chat",
        {entity("chat", "Chat", "Which chat to export (defaults to most recent)", "ChatThreadQuery"),
         choice("format", "Format", "Export format", exportFormatEnum(), QStringLiteral("markdown")),
         flag("includeMetadata", "Include Metadata", "Include provider/model info per message", true)},
        "Export chat", "", {QStringLiteral("chat"), QStringLiteral("format"), QStringLiteral("includeMetadata")}));
    // Shared by the text intents below so that their provider wording and query stay the same. The
    // ask and web search intents spell out their own, because their descriptions also mention
    // automatic selection.
    auto provider = [] {
        return entity("provider", "Provider", "Which AI provider to use", "AIProviderQuery");
    };
    {
        auto points = text("bulletPoints", "Number of Points", QStringLiteral("How many bullet points"));
        points.type = T::integer;
        points.defaultValue = 5;
        points.minimum = 1;
        points.maximum = 20;
        out.push_back(declare(
            "SummarizeTextIntent", "Summarize with Pellix",
            {text("text", "Text to Summarize", QStringLiteral("The text content to summarize"), true), points,
             flag("asBulletPoints", "As Bullet Points", "Format as bullet points (off = flowing paragraph)", true),
             text("outputLanguage", "Output Language",
                  QStringLiteral("Language for the summary (e.g., 'English', 'Spanish'). Leave empty for same language.")),
             provider(), flag("saveToMemory", "Save to Memory", "Save the summary to memory", false)},
            "Summarize ", "text",
            {QStringLiteral("bulletPoints"), QStringLiteral("asBulletPoints"), QStringLiteral("outputLanguage"),
             QStringLiteral("provider"), QStringLiteral("saveToMemory")}));
    }
    out.push_back(declare(
        "TranslateTextIntent", "Translate with Pellix",
        {text("text", "Text", QStringLiteral("Text to translate"), true),
         text("targetLanguage", "Target Language", QStringLiteral("Language to translate into (e.g., Spanish, Japanese, French)"), true),
         choice("formality", "Formality", "Tone and formality level", translateFormalityEnum(), QStringLiteral("auto")),
         text("sourceLanguage", "Source Language", QStringLiteral("Source language hint (auto-detected if empty)")), provider(),
         flag("saveToMemory", "Save to Memory", "Save the translation to memory", false)},
        "Translate ", "text targetLanguage",
        {QStringLiteral("formality"), QStringLiteral("sourceLanguage"), QStringLiteral("provider"), QStringLiteral("saveToMemory")}));
    out.back().summaryJoins = {QStringLiteral(" to ")};
    out.push_back(declare(
        "QuickRewriteIntent", "Rewrite with Pellix",
        {text("text", "Text", QStringLiteral("The text to rewrite"), true),
         choice("goal", "Goal", "How to rewrite it", rewriteGoalEnum(), QStringLiteral("professional")),
         text("customInstructions", "Custom Instructions", QStringLiteral("Specific rewrite instructions (used when Goal is 'Custom')")),
         text("targetLanguage", "Target Language", QStringLiteral("Translate the rewrite to a different language")), provider(),
         flag("saveToMemory", "Save to Memory", "Save the rewritten text to memory", false)},
        "Rewrite ", "text goal",
        {QStringLiteral("customInstructions"), QStringLiteral("targetLanguage"), QStringLiteral("provider"), QStringLiteral("saveToMemory")}));
    // Reads as "Rewrite " + text + " with goal " + goal. The goal appears in the summary, so it is
    // left out of the further parameters.
    out.back().summaryJoins = {QStringLiteral(" with goal ")};
    {
        // Not required, yet the summary names it: the default gives the sentence a language when
        // the caller sends none.
        auto language = text("language", "Language", QStringLiteral("Programming language (e.g., Python, Swift, JavaScript)"));
        language.defaultValue = QStringLiteral("Python");
        out.push_back(declare(
            "GenerateCodeIntent", "Generate Code with Pellix",
            {text("codeDescription", "Description", QStringLiteral("What the code should do"), true), language,
             flag("includeComments", "Include Comments", "Add explanatory comments to the code", true), provider(),
             flag("saveToMemory", "Save to Memory", "Save the generated code to memory", false)},
            "Generate ", "language codeDescription",
            {QStringLiteral("includeComments"), QStringLiteral("provider"), QStringLiteral("saveToMemory")}));
        // The summary follows the order in "language codeDescription", not the order of
        // declaration: "Generate " + Python + " code for " + the description.
        out.back().summaryJoins = {QStringLiteral(" code for ")};
    }
    out.push_back(declare(
        "AnalyzeTextIntent", "Analyze with Pellix",
        {text("text", "Text", QStringLiteral("The text to analyze"), true),
         text("analysisType", "Analysis Type",
              QStringLiteral("What kind of analysis to perform (e.g., 'sentiment', 'key themes', 'code review', 'fact check', 'grammar')"),
              true),
         provider(), flag("saveToMemory", "Save to Memory", "Save the analysis to memory", false)},
        "Analyze ", "text analysisType", {QStringLiteral("provider"), QStringLiteral("saveToMemory")}));
    out.back().summaryJoins = {QStringLiteral(" for ")};
    {
        // The upper bound is 10 here, half that of the memory search, so the two maxResults
        // parameters cannot share one definition.
        auto maxResults = text("maxResults", "Max Results", QStringLiteral("Number of search results to include"));
        maxResults.type = T::integer;
        maxResults.defaultValue = 5;
        maxResults.minimum = 1;
        maxResults.maximum = 10;
        out.push_back(declare(
            "WebSearchIntent", "Search Web with Pellix",
            {text("query", "Query", QStringLiteral("What to search for"), true),
             flag("summarize", "Summarize Results", "Use AI to summarize the search results into a clear answer", true),
             maxResults,
             entity("provider", "Provider", "Which AI provider to use for summarization (auto-selects if empty)",
                    "AIProviderQuery"),
             flag("saveToMemory", "Save to Memory", "Save the search results to memory", false)},
            "Search web for ", "query",
            {QStringLiteral("summarize"), QStringLiteral("maxResults"), QStringLiteral("provider"), QStringLiteral("saveToMemory")}));
    }
    // Runs in the application: the service raises it first, and the main window does the rest.
    out.push_back(declare("StartVoiceConversationIntent", "Start a voice conversation", {}, "", "", {}));
    // The struct's default is false and no other entry changes it. It is set on the stored
    // element, as declare has no argument for it.
    out.back().openAppWhenRun = true;
    return out;
}

// Chooses the JSON type by the declared type and not by what the QVariant holds, so a default of 5
// is written as a number and true as a boolean. Strings, enumerations and entities fall through to
// text.
nlohmann::ordered_json toJsonValue(const QVariant &v, IntentParameterType type) {
    switch (type) {
    case T::integer: return v.toLongLong();
    case T::decimal: return v.toDouble();
    case T::boolean: return v.toBool();
    default: return v.toString().toStdString();
    }
}

// Wraps the parameter's name, not its title, in curly quotes: error messages use the key the
// caller has to send.
QString quoted(const IntentParameter &p) { return QStringLiteral("\u201C%1\u201D").arg(p.name); }

}  // namespace

// The static local is built on the first call, and the language makes that safe when several
// threads arrive at once. It lives until the program ends, so callers may keep references to its
// entries.
const std::vector<IntentDeclaration> &intentDeclarations() {
    static const auto declarations = buildDeclarations();
    return declarations;
}

// Matches the type name exactly, case included. An unknown name gives null, which the caller has
// to test before use.
const IntentDeclaration *intentDeclaration(const QString &typeName) {
    for (const auto &d : intentDeclarations())
        if (d.typeName == typeName) return &d;
    return nullptr;
}

// ordered_json keeps keys in the order they are assigned, so moving a line here moves the field in
// the output. Optional facts are left out instead of written as null: a parameter without a
// default has no "default" key.
QByteArray IntentDeclaration::toJson() const {
    nlohmann::ordered_json j;
    j["version"] = 1;
    j["typeName"] = typeName.toStdString();
    j["title"] = title.toStdString();
    j["openAppWhenRun"] = openAppWhenRun;
    auto params = nlohmann::ordered_json::array();
    for (const auto &p : parameters) {
        nlohmann::ordered_json o;
        o["name"] = p.name.toStdString();
        o["type"] = rawValue(p.type).toStdString();
        o["title"] = p.title.toStdString();
        o["description"] = p.description.toStdString();
        o["required"] = p.required;
        if (p.defaultValue.isValid()) o["default"] = toJsonValue(p.defaultValue, p.type);
        // Bounds are doubles even for whole-number parameters, so a minimum of 1 is printed as 1.0
        // while the default beside it is printed as 5.
        if (p.minimum) o["minimum"] = *p.minimum;
        if (p.maximum) o["maximum"] = *p.maximum;
        if (p.type == T::enumeration) {
            o["enumeration"] = p.enumName.toStdString();
            auto choices = nlohmann::ordered_json::array();
            for (const auto &c : p.choices) choices.push_back(c.toStdString());
            o["choices"] = choices;
        }
        if (p.type == T::entity) o["query"] = p.query.toStdString();
        params.push_back(o);
    }
    j["parameters"] = params;
    nlohmann::ordered_json summary;
    summary["text"] = summaryText.toStdString();
    auto inSummary = nlohmann::ordered_json::array();
    // "text targetLanguage" becomes two entries and an empty string becomes an empty array;
    // without SkipEmptyParts the empty string would yield one blank name.
    for (const auto &name : summaryParameter.split(u' ', Qt::SkipEmptyParts)) inSummary.push_back(name.toStdString());
    summary["parameters"] = inSummary;
    auto joins = nlohmann::ordered_json::array();
    for (const auto &join : summaryJoins) joins.push_back(join.toStdString());
    summary["joins"] = joins;
    auto further = nlohmann::ordered_json::array();
    for (const auto &name : furtherParameters) further.push_back(name.toStdString());
    summary["further"] = further;
    j["summary"] = summary;
    return QByteArray::fromStdString(j.dump(2));
}

// Checks for unknown names first, then walks the declared parameters in order. The first failure
// ends the read with its message, so a caller with two mistakes hears of one at a time and gets no
// partial arguments.
std::expected<IntentArguments, InvalidParameterError> IntentParameterReader::read(const IntentDeclaration &declaration,
                                                                                  const QVariantMap &values) {
    auto invalid = [](QString message) { return std::unexpected(InvalidParameterError{std::move(message)}); };
    // Without this pass a misspelled optional name would go unnoticed: "maxResult" = 10 would be
    // ignored and the search would run with the default of 5.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!declaration.parameter(it.key()))
            return invalid(QStringLiteral("%1 has no parameter \u201C%2\u201D.").arg(declaration.typeName, it.key()));
    }
    IntentArguments out;
    for (const auto &p : declaration.parameters) {
        const auto found = values.constFind(p.name);
        if (found == values.cend()) {
            // Comes before the default is considered, so a required parameter has to be sent even
            // if its declaration holds a default.
            if (p.required) return invalid(QStringLiteral("The parameter %1 is required.").arg(quoted(p)));
            // Inserted as declared, without type, range or choice checks. With no valid default
            // the key stays absent, and intents have to expect that.
            if (p.defaultValue.isValid()) out.insert(p.name, p.defaultValue);
            continue;
        }
        const QVariant &v = *found;
        // The stored type is compared instead of asking QVariant to convert, because a conversion
        // would turn the text "5" into a number and hide the caller's mistake.
        const int id = v.metaType().id();
        switch (p.type) {
        case T::string:
        case T::entity:
        case T::enumeration: {
            if (id != QMetaType::QString) return invalid(QStringLiteral("The parameter %1 must be a text.").arg(quoted(p)));
            const QString s = v.toString();
            // Counts UTF-16 units, so a character outside the basic plane, such as most emoji,
            // counts as two. Exactly 1,000,000 units pass. An empty text passes as well, even for
            // a required parameter: being present is enough.
            if (s.size() > maxTextLength)
                return invalid(QStringLiteral("The parameter %1 is longer than %2 characters.")
                                   .arg(quoted(p))
                                   .arg(maxTextLength));
            // The match is exact, case included, and the message lists the accepted values in
            // their declared order.
            if (p.type == T::enumeration && !p.choices.contains(s))
                return invalid(QStringLiteral("The parameter %1 must be one of: %2.")
                                   .arg(quoted(p), p.choices.join(QStringLiteral(", "))));
            out.insert(p.name, s);
            break;
        }
        case T::integer: {
            // Both signed widths are taken, but a double is not, even when it is whole: 5.0 is
            // refused where 5 passes.
            if (id != QMetaType::Int && id != QMetaType::LongLong)
                return invalid(QStringLiteral("The parameter %1 must be a whole number.").arg(quoted(p)));
            const qlonglong n = v.toLongLong();
            // Both ends are inclusive. With a range of 1 to 20, the values 1 and 20 pass while 0
            // and 21 are refused, not clamped.
            if ((p.minimum && n < *p.minimum) || (p.maximum && n > *p.maximum))
                return invalid(QStringLiteral("The parameter %1 must be from %2 to %3.")
                                   .arg(quoted(p))
                                   .arg(*p.minimum)
                                   .arg(*p.maximum));
            // Stored as qlonglong whichever width was sent.
            out.insert(p.name, n);
            break;
        }
        case T::decimal: {
            // Whole numbers are not widened: for importance, an int 1 is refused and a double 1.0
            // passes.
            if (id != QMetaType::Double)
                return invalid(QStringLiteral("The parameter %1 must be a number.").arg(quoted(p)));
            const double d = v.toDouble();
            // NaN fails every comparison, so it is refused by name.
            if (std::isnan(d) || (p.minimum && d < *p.minimum) || (p.maximum && d > *p.maximum))
                return invalid(QStringLiteral("The parameter %1 must be from %2 to %3.")
                                   .arg(quoted(p), QString::number(p.minimum.value_or(-INFINITY), 'f', 1),
                                        QString::number(p.maximum.value_or(INFINITY), 'f', 1)));
            out.insert(p.name, d);
            break;
        }
        case T::boolean:
            // 0, 1 and the text "true" are refused; the value has to arrive as a real boolean.
            if (id != QMetaType::Bool) return invalid(QStringLiteral("The parameter %1 must be true or false.").arg(quoted(p)));
            out.insert(p.name, v.toBool());
            break;
        }
    }
    return out;
}

}  // namespace pellix::intents
