/*
 * Answers questions about tools by exact name from one fixed table of traits. Single lookups go
 * through table(); a name missing from it gets the traits of an unknown tool instead of an error,
 * so callers always receive a usable answer. The outside-text check is computed from those traits,
 * and the set of names is copied from the table's keys, so a new row reaches every function here
 * without further edits. Both statics are built on first use and not changed afterwards.
 */
#include "toolapproval/toolcatalog.h"

#include <QHash>

namespace pellix::toolapproval::ToolCatalog {
namespace {

// Rows fill ToolTraits by position, so reordering its fields would change the meaning of each row
// without a compile error. A row with four values leaves returnsOutsideContent at its default,
// false.
const QHash<QString, ToolTraits> &table() {
    // private data, side effects, network, any destination, outside content
    static const QHash<QString, ToolTraits> t{
        {QStringLiteral("mcp_calculator"), {false, false, false, false}},
        {QStringLiteral("mcp_unit_converter"), {false, false, false, false}},
        {QStringLiteral("mcp_summarize_text"), {false, false, false, false}},
        {QStringLiteral("mcp_describe_image"), {false, false, false, false, true}},
        {QStringLiteral("mcp_extract_pdf_text"), {false, false, false, false, true}},
        {QStringLiteral("mcp_translate"), {false, false, false, false}},
        {QStringLiteral("mcp_web_search"), {false, false, true, false}},
        {QStringLiteral("mcp_weather"), {false, false, true, false}},
        {QStringLiteral("mcp_fetch_url"), {false, false, true, true}},
        {QStringLiteral("mcp_query_calendar"), {true, false, false, false}},
        {QStringLiteral("mcp_search_contacts"), {true, false, false, false}},
        {QStringLiteral("mcp_read_clipboard"), {true, false, false, false}},
        {QStringLiteral("mcp_read_file"), {true, false, false, false}},
        {QStringLiteral("mcp_list_directory"), {true, false, false, false}},
        {QStringLiteral("mcp_timer_reminder"), {false, true, false, false}},
        {QStringLiteral("mcp_create_event"), {false, true, false, false}},
        {QStringLiteral("mcp_create_reminder"), {false, true, false, false}},
        {QStringLiteral("mcp_write_file"), {false, true, false, false}},
        {QStringLiteral("mcp_write_clipboard"), {false, true, false, false}},
        {QStringLiteral("mcp_execute_javascript"), {false, true, false, false}},
        {QStringLiteral("mcp_generate_image"), {false, true, true, false}},
        {QStringLiteral("mac_observe_screen"), {true, false, false, false}},
        {QStringLiteral("mac_act"), {false, true, false, false}},
        {QStringLiteral("mac_open_app"), {false, true, false, false}},
        {QStringLiteral("mac_run_shortcut"), {false, true, false, false, true}},
        {QStringLiteral("work_list_dir"), {false, false, false, false, true}},
        {QStringLiteral("work_read_file"), {false, false, false, false, true}},
        {QStringLiteral("work_search"), {false, false, false, false, true}},
        {QStringLiteral("work_write_file"), {false, true, false, false}},
        {QStringLiteral("work_edit_file"), {false, true, false, false}},
        {QStringLiteral("work_delete_file"), {false, true, false, false}},
        {QStringLiteral("work_move_file"), {false, true, false, false}},
    };
    return t;
}

}  // namespace

// The match is exact and case-sensitive: "mcp_Weather" is not "mcp_weather" and gets the unknown
// traits, side effects and network.
ToolTraits traits(const QString &name) { return table().value(name, ToolTraits::unknownTool()); }

// Needed because traits() does not say whether it found the name: mcp_generate_image has exactly
// the traits of an unknown tool, yet is built in.
bool isBuiltIn(const QString &name) { return table().contains(name); }

bool carriesOutsideText(const QString &name) {
    const ToolTraits t = traits(name);  // a name not in the table uses the network
    // One of the three is enough: work_read_file counts through returnsOutsideContent alone, while
    // mcp_calculator has none of them and gives false.
    return t.readsPrivateData || t.usesNetwork || t.returnsOutsideContent;
}

const QSet<QString> &builtInNames() {
    static const QSet<QString> names = [] {
        QSet<QString> s;
        for (auto it = table().cbegin(); it != table().cend(); ++it) s.insert(it.key());
        return s;
    }();
    return names;
}

}  // namespace pellix::toolapproval::ToolCatalog
