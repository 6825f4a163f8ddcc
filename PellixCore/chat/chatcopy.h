#pragma once

#include <QString>

// The chat's own words: what a reply shows of failures, tool calls and cut-offs, and what a
// tool call answers the model when it was not run. They are stored with the messages, so a
// change here changes what new replies read like.
namespace pellix::chat::ChatCopy {

inline QString errorNote(const QString &description) {
    return QStringLiteral("[Error: ") + description + QLatin1Char(']');
}
// Everything a reply had before it failed, then the failure.
inline QString withErrorNote(const QString &reply, const QString &description) {
    return reply.isEmpty() ? errorNote(description) : reply + QStringLiteral("\n\n") + errorNote(description);
}
// A cloud provider asked without a key: where to add one, instead of the provider's refusal.
inline QString missingAPIKey(const QString &providerName) {
    return QStringLiteral("Add your ") + providerName + QStringLiteral(" API key in Settings → Providers to use this provider.");
}
inline QString cutOffNotice() { return QStringLiteral("\n\n*[The reply was cut off before it finished.]*"); }
inline QString passLimitNotice() {
    return QStringLiteral("\n\n*[The tools asked for last were not run: a reply may use at most five model passes.]*");
}
inline QString toolCallNote(const QString &toolName) {
    return QStringLiteral("\n\n*[Calling tool: ") + toolName + QStringLiteral("]*\n");
}
inline QString toolResultNote() { return QStringLiteral("*[Tool result received]*\n\n"); }

// Tool results for calls that were not run (the model reads them).
inline QString noToolsAvailable() { return QStringLiteral("No tools are available."); }
inline QString toolNeedsApproval(const QString &toolName) {
    return QLatin1Char('\'') + toolName +
           QStringLiteral("' needs your approval and no approval prompt is available, so it was not run.");
}
inline QString toolDeclined(const QString &toolName) {
    return QStringLiteral("The user declined to run '") + toolName + QStringLiteral("'.");
}

// The memory a finished thread leaves behind.
inline QString threadSummaryMemory(const QString &title, const QString &summary) {
    return QStringLiteral("Thread Summary for '") + title + QStringLiteral("': ") + summary;
}
inline QString threadSummaryHeading(const QString &title) { return QStringLiteral("Summary of: ") + title; }

}  // namespace pellix::chat::ChatCopy
