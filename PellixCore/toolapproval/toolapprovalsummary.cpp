/*
 * Builds the text an approval prompt shows from a tool's name and its JSON arguments. describe
 * leaves computer-use tools to ComputerUseTools and gives others a label from humanName, followed
 * by a few argument lines formatted by valueText. fullText separately supplies the uncut script
 * for the one tool that has it, since describe shortens long values. Nothing here keeps state
 * beyond the constant label table, and arguments that do not parse still yield a usable text.
 */
#include "toolapproval/toolapprovalsummary.h"

#include "toolapproval/computerusetools.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace pellix::toolapproval::ToolApprovalSummary {
namespace {

const QHash<QString, QString> &labels() {
    // Built on the first call and never changed, so references and iterators from separate
    // labels() calls belong to the same table, as humanName needs when it compares with cend().
    static const QHash<QString, QString> t{
        {QStringLiteral("mcp_web_search"), QStringLiteral("Search the web")},
        {QStringLiteral("mcp_fetch_url"), QStringLiteral("Fetch a web page")},
        {QStringLiteral("mcp_weather"), QStringLiteral("Look up the weather")},
        {QStringLiteral("mcp_query_calendar"), QStringLiteral("Read your calendar")},
        {QStringLiteral("mcp_create_event"), QStringLiteral("Create a calendar event")},
        {QStringLiteral("mcp_create_reminder"), QStringLiteral("Create a reminder")},
        {QStringLiteral("mcp_timer_reminder"), QStringLiteral("Set a timer")},
        {QStringLiteral("mcp_search_contacts"), QStringLiteral("Look up a contact")},
        {QStringLiteral("mcp_read_clipboard"), QStringLiteral("Read your clipboard")},
        {QStringLiteral("mcp_write_clipboard"), QStringLiteral("Write to your clipboard")},
        {QStringLiteral("mcp_read_file"), QStringLiteral("Read a file")},
        {QStringLiteral("mcp_write_file"), QStringLiteral("Write a file")},
        {QStringLiteral("mcp_list_directory"), QStringLiteral("List your files")},
        {QStringLiteral("mcp_execute_javascript"), QStringLiteral("Run JavaScript")},
        {QStringLiteral("mcp_generate_image"), QStringLiteral("Generate an image")},
        {QStringLiteral("work_list_dir"), QStringLiteral("List a folder")},
        {QStringLiteral("work_read_file"), QStringLiteral("Read a file")},
        {QStringLiteral("work_search"), QStringLiteral("Search your folders")},
        {QStringLiteral("work_write_file"), QStringLiteral("Write a file")},
        {QStringLiteral("work_edit_file"), QStringLiteral("Edit a file")},
        {QStringLiteral("work_delete_file"), QStringLiteral("Delete a file")},
        {QStringLiteral("work_move_file"), QStringLiteral("Move a file")},
        {QStringLiteral("mac_observe_screen"), QStringLiteral("Look at the frontmost app")},
        {QStringLiteral("mac_act"), QStringLiteral("Act on the frontmost app")},
        {QStringLiteral("mac_open_app"), QStringLiteral("Open an app")},
        {QStringLiteral("mac_run_shortcut"), QStringLiteral("Run a Shortcut")},
    };
    return t;
}

QString valueText(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        // A QJsonDocument holds only an array or an object, so the number is wrapped in an array
        // and the brackets are cut off again: 2.5 becomes "[2.5]", then "2.5]", then "2.5".
        return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    case QJsonValue::Bool:
        // Booleans appear as 1 and 0, so {"all": true} gives the line "all: 1".
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined values both end here.
    default:
        return QStringLiteral("null");
    }
}

}  // namespace

QString humanName(const QString &name) {
    const auto it = labels().constFind(name);
    if (it != labels().cend()) return *it;
    QString plain = name;
    // Names without a table entry get a readable form: "mcp_send_EMAIL" becomes "send EMAIL" and
    // then "Send Email". An empty word, left by a double underscore, is kept as it is.
    plain.remove(QStringLiteral("mcp_")).replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = plain.split(QLatin1Char(' '));
    for (QString &w : words)
        if (!w.isEmpty()) w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

QString describe(const QString &name, const QString &arguments) {
    if (ComputerUseTools::names().contains(name)) {
        const QString text = ComputerUseTools::describe(name, arguments);
        // A description equal to the bare name tells the user nothing, so the label takes its
        // place.
        return text == name ? humanName(name) : text;
    }
    // Text that is not valid JSON, or whose top level is not an object, gives an empty object
    // here; the result is then the label alone.
    const QJsonObject args = QJsonDocument::fromJson(arguments.toUtf8()).object();
    QStringList keys = args.keys();
    std::sort(keys.begin(), keys.end());
    QStringList lines;
    // mid copes with shorter lists. With keys e, d, c, b and a, the lines show a to d and e is
    // left out without a mark.
    for (const QString &key : keys.mid(0, 4)) {
        QString value = valueText(args.value(key));
        // Counted in UTF-16 units: a value of 120 stays whole, one of 121 becomes its first 120
        // plus the ellipsis. The cut applies to each value, not to the whole text.
        if (value.size() > 120) value = value.left(120) + QStringLiteral("\u2026");
        lines << key + QStringLiteral(": ") + value;
    }
    const QString label = humanName(name);
    return lines.isEmpty() ? label : label + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

std::optional<QString> fullText(const QString &name, const QString &arguments) {
    if (name != fullTextTool) return std::nullopt;
    const QJsonValue code = QJsonDocument::fromJson(arguments.toUtf8()).object().value(QLatin1String("code"));
    // Only a non-empty string counts as the script. For {"code": ""} or {"code": 5} the next line
    // returns the raw arguments instead, so the prompt still shows what the tool will be given;
    // only empty arguments give nothing.
    if (code.isString() && !code.toString().isEmpty()) return code.toString();
    if (!arguments.isEmpty()) return arguments;
    return std::nullopt;
}

}  // namespace pellix::toolapproval::ToolApprovalSummary
