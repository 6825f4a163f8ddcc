/*
 * Carries tool calling over plain text for models that only read and write chat turns. On the way
 * in, the tools are described in the system text and past calls and results are rewritten as
 * ordinary turns; on the way out, a finished reply is parsed back into calls. Past calls are
 * written in the same name-and-arguments array that the instructions ask for and the parser
 * accepts, so a change to that shape must be made in all three places. Nothing is kept between
 * calls, and JSON keys stay in the order they were given.
 */
#include "local/texttoolprotocol.h"

#include "text/json.h"

namespace pellix::local::TextToolProtocol {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString &text) { return text.toStdString(); }

bool offersTools(const llm::LLMRequest &request) { return request.tools && !request.tools->empty(); }

QString callsAsText(const std::vector<llm::LLMToolCall> &calls) {
    Json array = Json::array();
    for (const auto &call : calls) {
        const std::string text = utf8(call.arguments);
        // Text that does not parse becomes JSON null, so the object test below catches it together
        // with valid JSON of another kind: both "oops" and "[1]" end up as {}.
        Json arguments = text::readOrderedJson(text).value_or(nullptr);
        if (!arguments.is_object()) arguments = Json::object();
        array.push_back(Json{{"name", utf8(call.name)}, {"arguments", std::move(arguments)}});
    }
    // dump() throws when a string is not valid UTF-8; the turn then shows an empty array instead
    // of failing the whole request.
    try {
        return QString::fromStdString(array.dump());
    } catch (const Json::exception &) {
        return QStringLiteral("[]");
    }
}

}  // namespace

QString fixedInstructions() {
    return QStringLiteral(
        "You have access to a set of tools. When using tools, make calls in a single JSON array:\n"
        "\n"
        "[{\"name\": \"tool_call_name\", \"arguments\": {\"arg1\": \"value1\", \"arg2\": \"value2\"}}, ... (additional "
        "parallel tool calls as needed)]\n"
        "\n"
        "If no tool is suitable, state that explicitly. If the user's input lacks required parameters, ask for "
        "clarification. Do not interpret or respond until tool results are returned. Once they are available, process "
        "them or make additional calls if needed. For tasks that don't require tools, such as casual conversation or "
        "general advice, respond directly in plain text. The available tools are:\n"
        "\n");
}

QString instructions(const std::vector<llm::LLMTool> &tools) {
    Json array = Json::array();
    for (const auto &tool : tools) {
        Json item{{"name", utf8(tool.function.name)}};
        // An absent description or schema leaves its key out, so the model sees no null values.
        if (tool.function.description) item["description"] = utf8(*tool.function.description);
        if (tool.function.parameters) item["parameters"] = *tool.function.parameters;
        array.push_back(std::move(item));
    }
    QString json;
    try {
        json = QString::fromStdString(array.dump(2));
    } catch (const Json::exception &) {
        json = QStringLiteral("[]");
    }
    return fixedInstructions() + json;
}

std::vector<ChatTurn> chat(const llm::LLMRequest &request) {
    using Role = ChatTurn::Role;
    std::vector<ChatTurn> turns;
    QStringList system;
    if (request.systemPrompt && !request.systemPrompt->isEmpty()) system.append(*request.systemPrompt);
    // With both a prompt and tools, the prompt comes first and a blank line separates them; with
    // neither, no system turn is made.
    if (offersTools(request)) system.append(instructions(*request.tools));
    const QString systemText = system.join(QStringLiteral("\n\n"));
    if (!systemText.isEmpty()) turns.push_back({Role::system, systemText});

    for (const auto &m : request.messages) {
        if (m.role == QLatin1String("assistant")) {
            // When a message has calls, only the calls are written and its content is left out, so
            // the turn stays a pure array.
            const bool hasCalls = m.toolCalls && !m.toolCalls->empty();
            turns.push_back({Role::assistant, hasCalls ? callsAsText(*m.toolCalls) : m.content});
        } else if (m.role == QLatin1String("tool")) {
            // Results go back as user turns with a marker line on top, such as "[Tool Result:
            // search]" followed by the content.
            const QString head = m.toolName ? QStringLiteral("[Tool Result: %1]").arg(*m.toolName)
                                            : QStringLiteral("[Tool Result]");
            turns.push_back({Role::user, head + QLatin1Char('\n') + m.content});
        } else if (m.role == QLatin1String("system")) {
            turns.push_back({Role::system, m.content});
        } else {
            turns.push_back({Role::user, m.content});
        }
    }
    return turns;
}

std::optional<std::vector<llm::LLMToolCall>> recognise(const QString &reply) {
    const QString text = reply.trimmed();
    // Replies that open with prose or a code fence stop here, before any parsing.
    if (!text.startsWith(QLatin1Char('['))) return std::nullopt;
    const Json parsed = text::readOrderedJson(utf8(text)).value_or(nullptr);
    // An empty array counts as plain text, so a returned list holds at least one call.
    if (!parsed.is_array() || parsed.empty()) return std::nullopt;
    std::vector<llm::LLMToolCall> calls;
    int index = 0;
    for (const Json &item : parsed) {
        // One malformed item turns the whole reply into plain text; the calls before it are
        // dropped rather than returned as a partial list.
        if (!item.is_object()) return std::nullopt;
        const auto name = item.find("name");
        const auto arguments = item.find("arguments");
        if (name == item.end() || !name->is_string() || arguments == item.end() || !arguments->is_object())
            return std::nullopt;
        const QString toolName = QString::fromStdString(name->get<std::string>());
        QString args;
        try {
            args = QString::fromStdString(arguments->dump());
        } catch (const Json::exception &) {
            args = QStringLiteral("{}");
        }
        // The first call to "search" gets the id "local-0-search". The index keeps two calls to
        // the same tool apart within one reply, and the name is filled in last so that a "%1"
        // inside it is left alone.
        calls.push_back({QStringLiteral("local-%1-%2").arg(index).arg(toolName), toolName, args});
        ++index;
    }
    return calls;
}

}  // namespace pellix::local::TextToolProtocol
