/*
 * Decides from a tool's name, its route and the tools already used in the run whether a call must
 * wait for the user and whether it counts as a write. A fixed table of built-in names gives the
 * base answer, and a name it lacks falls to the strict side. The server route is asked before the
 * table, so a server's tool cannot borrow a built-in row. The overload with prior names first asks
 * the one without them, then adds approvals for what earlier calls may have brought in; it never
 * lifts one.
 */
#include "toolapproval/autonomoustoolclassifier.h"

#include "toolapproval/computerusetools.h"
#include "toolapproval/toolcatalog.h"

#include <QHash>

#include <algorithm>

namespace pellix::toolapproval {
namespace {

// Kept out of the table, so each lookup has to handle this name itself before it falls back on the
// table's strict default.
const QString observeScreen = QStringLiteral("mac_observe_screen");

// name -> writes
const QHash<QString, bool> &table() {
    static const QHash<QString, bool> t{
        {QStringLiteral("mcp_web_search"), false},      {QStringLiteral("mcp_fetch_url"), false},
        {QStringLiteral("mcp_calculator"), false},      {QStringLiteral("mcp_weather"), false},
        {QStringLiteral("mcp_unit_converter"), false},  {QStringLiteral("mcp_timer_reminder"), true},
        {QStringLiteral("mcp_describe_image"), false},  {QStringLiteral("mcp_execute_javascript"), true},
        {QStringLiteral("mcp_create_event"), true},     {QStringLiteral("mcp_query_calendar"), false},
        {QStringLiteral("mcp_create_reminder"), true},  {QStringLiteral("mcp_read_file"), false},
        {QStringLiteral("mcp_write_file"), true},       {QStringLiteral("mcp_list_directory"), false},
        {QStringLiteral("mcp_search_contacts"), false}, {QStringLiteral("mcp_extract_pdf_text"), false},
        {QStringLiteral("mcp_read_clipboard"), false},  {QStringLiteral("mcp_write_clipboard"), true},
        {QStringLiteral("mcp_translate"), false},       {QStringLiteral("mcp_generate_image"), true},
        {QStringLiteral("mcp_summarize_text"), false},
    };
    return t;
}

bool routedToServer(const QString &name, const AutonomousToolClassifier::ServerRoute &isServerTool) {
    return isServerTool && isServerTool(name);
}

// What a prior call leaves behind, judged by its origin like the call itself.
bool readPrivateData(const QString &name, const AutonomousToolClassifier::ServerRoute &isServerTool) {
    // The catalogue describes built-in tools, so for a server's tool or an unknown name it cannot
    // rule out a private read; both count as one.
    if (routedToServer(name, isServerTool) || !ToolCatalog::isBuiltIn(name)) return true;
    return ToolCatalog::traits(name).readsPrivateData;
}

bool broughtOutsideText(const QString &name, const AutonomousToolClassifier::ServerRoute &isServerTool) {
    return routedToServer(name, isServerTool) || ToolCatalog::carriesOutsideText(name);
}

}  // namespace

bool AutonomousToolClassifier::requiresApproval(const QString &name, const QString &,
                                                const FrontmostAppAllowed &frontmostAllowed,
                                                const ServerRoute &isServerTool) {
    // Must come before the table: a server's "mcp_calculator" would otherwise find the row with
    // false and run without the user.
    if (routedToServer(name, isServerTool)) return true;
    if (name == observeScreen) return false;
    // A row with false ends here. A row with true, such as "mcp_write_file", and a name without a
    // row go on to the final return.
    if (const auto row = table().constFind(name); row != table().cend() && !*row) return false;
    // Without a callback the app in front is unknown, so the action goes to the user.
    if (name == QLatin1String("mac_act")) return !(frontmostAllowed && frontmostAllowed());
    return true;
}

bool AutonomousToolClassifier::requiresApproval(const QString &name, const QString &arguments,
                                                const QStringList &priorToolNames,
                                                const FrontmostAppAllowed &frontmostAllowed,
                                                const ServerRoute &isServerTool) {
    if (requiresApproval(name, arguments, frontmostAllowed, isServerTool)) return true;
    // Reached by "mac_act" when the app in front is allowed. One earlier server call is then
    // enough to ask again, since what it returned may have shaped this action.
    if (ComputerUseTools::isAction(name))
        return std::any_of(priorToolNames.cbegin(), priorToolNames.cend(), [&](const QString &prior) {
            return readPrivateData(prior, isServerTool) || broughtOutsideText(prior, isServerTool);
        });
    // For other tools the concern is private data leaving over the network, so a tool without
    // network use passes whatever came before, and outside text alone does not count below.
    if (!ToolCatalog::traits(name).usesNetwork) return false;
    return std::any_of(priorToolNames.cbegin(), priorToolNames.cend(),
                       [&](const QString &prior) { return readPrivateData(prior, isServerTool); });
}

bool AutonomousToolClassifier::isWrite(const QString &name, const ServerRoute &isServerTool) {
    if (routedToServer(name, isServerTool)) return true;
    if (name == observeScreen) return false;
    // The default of true makes an unlisted name a write, "mac_act" for instance.
    return table().value(name, true);
}

const QSet<QString> &AutonomousToolClassifier::builtInToolNames() {
    // Built once from the table, so a row added there shows up here as well.
    static const QSet<QString> names = [] {
        QSet<QString> s{observeScreen};
        for (auto it = table().cbegin(); it != table().cend(); ++it) s.insert(it.key());
        return s;
    }();
    return names;
}

}  // namespace pellix::toolapproval
