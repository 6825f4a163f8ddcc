#pragma once

#include <QString>

#include <optional>

namespace pellix::toolapproval::ToolApprovalSummary {

inline const QString fullTextTool = QStringLiteral("mcp_execute_javascript");

QString humanName(const QString &name);
// The label and up to four "key: value" lines of the call's arguments, keys in sorted order.
QString describe(const QString &name, const QString &arguments);
// The script of a JavaScript call, shown whole on the prompt.
std::optional<QString> fullText(const QString &name, const QString &arguments);

}  // namespace pellix::toolapproval::ToolApprovalSummary
