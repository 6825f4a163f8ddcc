#pragma once

#include "chat/chatservices.h"
#include "text/json.h"
#include "tools/mcpclientmanager.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::tools {

// The arguments of one call, read with the types a tool asks for: a value of another type
// counts as absent (90.0 is an integer, "90" is not).
struct ToolArguments {
    text::Json object;
    QString raw;

    std::optional<QString> string(const char *key) const;
    std::optional<qint64> integer(const char *key) const;
    std::optional<double> number(const char *key) const;
};

// Offers the tools of one request and runs the calls models make: built-in tools through the
// routing table, every other name on the MCP server that offered it. Main thread only.
class ToolRegistry final : public chat::ChatToolServices {
public:
    using Handler = std::function<QCoro::Task<chat::ToolExecution>(ToolArguments arguments, std::stop_token stop)>;

    struct BuiltIn {
        llm::LLMTool definition;
        Handler run;
        // false: not in the built-in list (the web-search pair comes with its server; a tool
        // this system cannot run is only answered).
        bool offeredAlways = true;
        // A definition that depends on the moment it is offered; the fixed one otherwise.
        std::function<llm::LLMTool()> currentDefinition;
    };

    // The computer-use tools, built in their own area: offered first while available, and
    // handed the raw arguments text of their four names.
    struct ComputerUse {
        std::function<bool()> isAvailable;
        std::function<std::vector<llm::LLMTool>()> definitions;
        std::function<QCoro::Task<QString>(QString name, QString arguments, std::stop_token stop)> execute;
    };
    void setComputerUse(ComputerUse computerUse) { m_computerUse = std::move(computerUse); }

    explicit ToolRegistry(std::shared_ptr<MCPClientManager> manager);

    // Adds a built-in tool; offered in the order added, routed before any server's names.
    void add(BuiltIn tool);
    bool routesBuiltIn(const QString &name) const { return m_builtIns.contains(name); }
    const std::shared_ptr<MCPClientManager> &manager() const { return m_manager; }

    QCoro::Task<std::vector<llm::LLMTool>> getAvailableTools(QPointer<store::ModelContext> context,
                                                             std::optional<QStringList> enabledServerIDs,
                                                             bool useTools, std::stop_token stop) override;
    QCoro::Task<chat::ToolExecution> executeToolCall(QString name, QString arguments, std::stop_token stop) override;

    // {"type":"object","properties":{...},"required":[...]} of (name, type, description) triples.
    struct Parameter {
        const char *name;
        const char *type;
        const char *description;
        bool required = true;
    };
    // The names of the built-in tools a model is offered whatever its servers, in the order added.
    QStringList offeredBuiltIns() const;

    static llm::LLMTool definition(const QString &name, const QString &description, const std::vector<Parameter> &parameters);
    // An error built from data: encoded, so compact ({"error":"..."}).
    static chat::ToolExecution error(const QString &message);
    // One of the tools' own fixed failure texts, written as they read: {"error": "..."}.
    static chat::ToolExecution fixedError(const char *message);

private:
    QCoro::Task<chat::ToolExecution> callServer(QString name, text::Json arguments, std::stop_token stop);

    std::shared_ptr<MCPClientManager> m_manager;
    QHash<QString, BuiltIn> m_builtIns;
    ComputerUse m_computerUse;
    QStringList m_order;
};

}  // namespace pellix::tools
