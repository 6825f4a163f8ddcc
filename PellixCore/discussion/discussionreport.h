#pragma once

#include "store/storevalue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::discussion {

// The structured summary of one group discussion, kept as JSON in ChatThread::reportDataJSON.
struct DiscussionReport {
    struct KeyPoint {
        QString point;
        QString raisedBy;  // an agent, or "Multiple participants"
    };
    struct ActionItem {
        QString item;
        QString assignee;  // or "Unassigned"
    };
    struct AgentContribution {
        QString agentName;
        QString summary;
        qint64 messageCount = 0;
    };

    QString executiveSummary;
    QList<KeyPoint> keyPoints;
    QStringList decisions;
    QList<ActionItem> actionItems;
    QList<AgentContribution> agentContributions;
    store::Date generatedAt;

    // One object, keys in field order, the time in whole seconds ("2025-03-14T09:26:53Z");
    // nothing when it cannot be written.
    std::optional<QString> toJSON() const;
    // Nothing unless every key is present at every level with its own type ("messageCount" an
    // integer, "generatedAt" an ISO 8601 time in whole seconds); unknown keys are ignored.
    static std::optional<DiscussionReport> fromJSON(const QString &json);
};

}  // namespace pellix::discussion
