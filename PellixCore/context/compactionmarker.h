#pragma once

#include "context/contextplanner.h"
#include "store/storevalue.h"

#include <QString>

#include <optional>

namespace pellix::store {
class ChatMessage;
}

namespace pellix::context {

// The record of one compaction, stored as JSON in the marker message's compactionJSON.
struct CompactionMarker {
    qint64 coveredCount = 0;
    QString coveredThroughId;
    QString providerId;
    QString model;
    store::Date createdAt{};

    bool operator==(const CompactionMarker &) const = default;

    // Compact JSON; createdAt as an ISO 8601 date-time in UTC with whole seconds.
    std::optional<QString> encoded() const;
    // Nothing unless every key is present with the right type and an ISO 8601 date.
    static std::optional<CompactionMarker> decode(const std::optional<QString> &text);

    static QString iso8601(store::Date date);
    static std::optional<store::Date> parseIso8601(const QString &text);
};

// What the planner sees of a message; a marker brings the id its summary covers through.
ContextItem contextItem(const store::ChatMessage &message);

// Compaction in a chat, shown by the reading views while it runs.
class CompactionState {
public:
    static CompactionState idle() { return CompactionState(); }
    static CompactionState running(QString providerId, QString model, qint64 messageCount) {
        CompactionState s;
        s.m_running = true;
        s.m_providerId = std::move(providerId);
        s.m_model = std::move(model);
        s.m_messageCount = messageCount;
        return s;
    }

    bool isRunning() const { return m_running; }
    const QString &providerId() const { return m_providerId; }
    const QString &model() const { return m_model; }
    qint64 messageCount() const { return m_messageCount; }

    bool operator==(const CompactionState &) const = default;

private:
    CompactionState() = default;
    bool m_running = false;
    QString m_providerId;
    QString m_model;
    qint64 m_messageCount = 0;
};

}  // namespace pellix::context
