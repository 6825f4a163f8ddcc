/*
 * Gathers the tools a model may be offered for one request and runs the calls it sends back.
 * Listing takes the computer-use tools first, then the built-ins in the order they were added,
 * then whatever the enabled server records in the model context contribute. Running parses the
 * argument text once and tries the same sources in the same order: the computer-use hook, the
 * built-in table, then the route the client manager holds for the name. Unreadable arguments,
 * unknown names and failed server requests come back as JSON error results, while an exception
 * from a built-in handler passes through to the awaiting caller.
 */
#include "tools/toolregistry.h"

#include "async/exceptions.h"
#include "mcp/mcperrors.h"
#include "network/urlerror.h"
#include "store/mcpserverconfig.h"
#include "toolapproval/computerusetools.h"
#include "store/modelcontext.h"
#include "toolsafety/secretredactor.h"
#include "toolsafety/toolresultjson.h"

#include <cmath>

namespace pellix::tools {

using text::Json;

std::optional<QString> ToolArguments::string(const char *key) const {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> ToolArguments::integer(const char *key) const {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    const double d = it->get<double>();
    // 90.0 passes and becomes 90, 90.5 fails the trunc test, and 1e16 fails the size bound. That
    // bound keeps the cast within qint64 and lies just under 2^53 (about 9.007e15), up to which a
    // double holds every whole number exactly.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
    return qint64(d);
}

std::optional<double> ToolArguments::number(const char *key) const {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

ToolRegistry::ToolRegistry(std::shared_ptr<MCPClientManager> manager) : m_manager(std::move(manager)) {}

void ToolRegistry::add(BuiltIn tool) {
    // The name is copied out first because the tool is moved into the table below.
    const QString name = tool.definition.function.name;
    // Adding a name again replaces the tool but keeps its first place, so m_order holds a name
    // once and each name in it has an entry in m_builtIns. The loops over m_order dereference
    // their lookups on the strength of this.
    if (!m_builtIns.contains(name)) m_order << name;
    m_builtIns.insert(name, std::move(tool));
}

QStringList ToolRegistry::offeredBuiltIns() const {
    QStringList names;
    for (const QString &name : m_order)
        if (m_builtIns.constFind(name)->offeredAlways) names << name;
    return names;
}

llm::LLMTool ToolRegistry::definition(const QString &name, const QString &description,
                                      const std::vector<Parameter> &parameters) {
    llm::AnyValue properties = llm::AnyValue::object();
    llm::AnyValue required = llm::AnyValue::array();
    for (const auto &p : parameters) {
        properties[p.name] = {{"type", p.type}, {"description", p.description}};
        if (p.required) required.push_back(p.name);
    }
    llm::AnyValue schema = {{"type", "object"}, {"properties", properties}};
    // Without parameters the schema has no "required" key at all; with optional parameters only,
    // it has an empty array.
    if (!parameters.empty()) schema["required"] = required;
    llm::LLMTool tool;
    tool.function = llm::LLMFunction{name, description, schema};
    return tool;
}

chat::ToolExecution ToolRegistry::error(const QString &message) {
    return {ToolResultJSON::encode(Json{{"error", message.toStdString()}}), std::nullopt};
}

chat::ToolExecution ToolRegistry::fixedError(const char *message) {
    // This text does not pass through the encoder, so quotes and backslashes in the message have
    // to be escaped here for the result to stay valid JSON.
    return {QStringLiteral("{\"error\": \"") + jsonEscaped(QString::fromUtf8(message)) + QStringLiteral("\"}"),
            std::nullopt};
}

QCoro::Task<std::vector<llm::LLMTool>> ToolRegistry::getAvailableTools(QPointer<store::ModelContext> context,
                                                                       std::optional<QStringList> enabledServerIDs,
                                                                       bool useTools, std::stop_token stop) {
    std::vector<llm::LLMTool> tools;
    if (useTools) {
        // The hooks are empty until setComputerUse fills them, and calling an empty std::function
        // throws, so both are tested before isAvailable is asked.
        if (m_computerUse.isAvailable && m_computerUse.definitions && m_computerUse.isAvailable()) {
            const auto definitions = m_computerUse.definitions();
            tools.insert(tools.end(), definitions.begin(), definitions.end());
        }
        for (const QString &name : m_order) {
            const BuiltIn &tool = *m_builtIns.constFind(name);
            if (tool.offeredAlways) tools.push_back(tool.currentDefinition ? tool.currentDefinition() : tool.definition);
        }
    }
    // A missing context or a failed fetch is not reported: the caller simply gets the local tools.
    if (!context) co_return tools;
    auto rows = context->fetch(store::FetchDescriptor<store::MCPServerConfig>());
    if (!rows) co_return tools;
    std::vector<QString> ids;
    for (const auto &row : *rows)
        if (row->isEnabled()) ids.push_back(row->id());

    auto manager = m_manager;
    for (const QString &id : ids) {
        // Both can change while a discovery is awaited: a stop may be requested, and the QPointer
        // turns null when the context is destroyed. The tools gathered so far are still returned.
        if (stop.stop_requested() || !context) break;
        // A given list decides alone, even when useTools is false: with the list {"a"}, server a
        // is considered and b is not, and an empty list rules out every server. Without a list,
        // useTools decides.
        const bool considered = enabledServerIDs ? enabledServerIDs->contains(id) : useTools;
        if (!considered) continue;
        // Looked up again: an earlier discovery may have let the record be deleted meanwhile.
        std::shared_ptr<store::MCPServerConfig> live;
        if (auto again = context->fetch(store::FetchDescriptor<store::MCPServerConfig>())) {
            for (const auto &row : *again)
                if (row->id() == id && !row->isDeleted()) live = row;
        }
        if (!live) continue;
        const QString type = live->serverType();
        // This type needs no discovery: it puts two built-in tools on offer, each only if it has
        // been added. A type that matches neither branch contributes nothing.
        if (type == QLatin1String("web_search")) {
            for (const char *name : {"mcp_web_search", "mcp_fetch_url"})
                if (m_builtIns.contains(QLatin1String(name))) tools.push_back(m_builtIns.value(QLatin1String(name)).definition);
        } else if (type == QLatin1String("sse") || type == QLatin1String("stdio") || type == QLatin1String("http")) {
            auto discovery = manager->discoverTools(live, stop);
            const auto found = co_await std::move(discovery);
            tools.insert(tools.end(), found.begin(), found.end());
        }
    }
    co_return tools;
}

namespace {
// Goes from the specific to the general: the two known error types give their own description, and
// only then is a plain exception message looked for.
QString describe(const std::exception_ptr &error) {
    if (const auto e = async::exceptionAs<mcp::MCPError>(error)) return e->description();
    if (const auto e = async::exceptionAs<network::URLError>(error)) return e->description();
    if (const auto what = async::exceptionMessage(error)) return QString::fromStdString(*what);
    return QStringLiteral("Unknown error");
}
}  // namespace

QCoro::Task<chat::ToolExecution> ToolRegistry::executeToolCall(QString name, QString arguments, std::stop_token stop) {
    std::string unreadable;
    auto read = text::readJson(arguments.toStdString(), &unreadable);
    if (!read) co_return error(QStringLiteral("Tool execution failed: ") + QString::fromStdString(unreadable));
    Json parsed = std::move(*read);
    // A bare value such as 5 is refused here as a failed execution; an array gets past this test
    // and is refused by the next one with the fixed text.
    if (!parsed.is_object() && !parsed.is_array())
        co_return error(QStringLiteral("Tool execution failed: top-level value is not an object or array"));
    if (!parsed.is_object()) co_return fixedError("Invalid arguments JSON");

    // These tools receive the original text, so for them the parsing above serves only as a check.
    // With no execute hook set, their names are looked up like any other.
    if (m_computerUse.execute && toolapproval::ComputerUseTools::names().contains(name)) {
        auto task = m_computerUse.execute(name, arguments, stop);
        auto output = co_await std::move(task);
        co_return chat::ToolExecution{std::move(output), std::nullopt};
    }
    if (const auto it = m_builtIns.constFind(name); it != m_builtIns.cend()) {
        // Copied out of the table so that the callable, and whatever it captured, lives until the
        // task is finished, even if add replaces the entry meanwhile.
        Handler run = it->run;
        // Named before it is awaited (g++ 12 frees a temporary awaited in place twice).
        auto task = run(ToolArguments{std::move(parsed), arguments}, stop);
        co_return co_await std::move(task);
    }
    auto task = callServer(std::move(name), std::move(parsed), stop);
    co_return co_await std::move(task);
}

QCoro::Task<chat::ToolExecution> ToolRegistry::callServer(QString name, Json arguments, std::stop_token stop) {
    // Having no manager and having no route for the name end in the same error.
    const auto route = m_manager ? m_manager->route(name) : std::nullopt;
    if (!route) co_return error(QStringLiteral("Unknown tool name: ") + name);
    JSONObject params;
    // The name a model was offered may differ from the server's own; the server is sent its own
    // name whenever the route has one.
    params.value = {{"name", route->originalName.isEmpty() ? name.toStdString() : route->originalName.toStdString()},
                    {"arguments", std::move(arguments)}};
    auto client = route->client;
    const QStringList secrets = route->secrets;
    std::optional<JSONObject> reply;
    std::exception_ptr failure;
    try {
        auto request = client->sendRequest(QStringLiteral("tools/call"), params, stop);
        reply = co_await std::move(request);
    } catch (...) {
        // Kept for after the try block, so whatever the request throws becomes an error result.
        // Past that check the reply is set.
        failure = std::current_exception();
    }
    if (failure)
        co_return error(QStringLiteral("Tool Execution failed: ") + SecretRedactor::redact(describe(failure), secrets));

    const Json &response = reply->value;
    const auto result = response.find("result");
    if (result != response.end() && result->is_object()) {
        const auto content = result->find("content");
        // An empty array passes and yields empty content. One item that is not an object rejects
        // the whole array, and control moves on to the error check.
        if (content != result->end() && content->is_array() &&
            std::all_of(content->begin(), content->end(), [](const Json &item) { return item.is_object(); })) {
            QString text;
            for (const Json &item : *content) {
                // Items without a string "text" add nothing. The texts "a" and "b" give "a\nb"
                // once the last line break is trimmed.
                const auto t = item.find("text");
                if (t != item.end() && t->is_string()) text += QString::fromStdString(t->get<std::string>()) + QLatin1Char('\n');
            }
            // What a server returns is as much its own as its errors: its secrets are masked too.
            const QString shown = SecretRedactor::redact(text.trimmed(), secrets);
            co_return chat::ToolExecution{ToolResultJSON::encode(Json{{"content", shown.toStdString()}}), std::nullopt};
        }
    }
    // Looked at only when the result held no usable content, so content wins if a reply carries
    // both.
    const auto err = response.find("error");
    if (err != response.end() && err->is_object()) {
        const auto message = err->find("message");
        if (message != err->end() && message->is_string())
            co_return error(SecretRedactor::redact(QString::fromStdString(message->get<std::string>()), secrets));
    }
    co_return chat::ToolExecution{QStringLiteral("{\"content\": \"Success\"}"), std::nullopt};
}

}  // namespace pellix::tools
