#include "toolapproval/autonomoustoolclassifier.h"

#include <QSet>

namespace pellix::toolapproval {

bool AutonomousToolClassifier::requiresApproval(const QString &name, const QString &,
                                                const FrontmostAppAllowed &frontmostAllowed) {
    static const QSet<QString> notWriting{
        QStringLiteral("mac_observe_screen"), QStringLiteral("mcp_web_search"),     QStringLiteral("mcp_fetch_url"),
        QStringLiteral("mcp_calculator"),     QStringLiteral("mcp_weather"),        QStringLiteral("mcp_unit_converter"),
        QStringLiteral("mcp_describe_image"), QStringLiteral("mcp_query_calendar"), QStringLiteral("mcp_read_file"),
        QStringLiteral("mcp_list_directory"), QStringLiteral("mcp_search_contacts"), QStringLiteral("mcp_extract_pdf_text"),
        QStringLiteral("mcp_read_clipboard"), QStringLiteral("mcp_translate"),      QStringLiteral("mcp_summarize_text")};
    if (notWriting.contains(name)) return false;
    if (name == QLatin1String("mac_act")) return !(frontmostAllowed && frontmostAllowed());
    return true;
}

}  // namespace pellix::toolapproval
