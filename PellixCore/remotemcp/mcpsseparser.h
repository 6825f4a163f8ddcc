#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace pellix::remotemcp {

struct MCPSSEEvent {
    std::optional<QString> id;
    QString event = QStringLiteral("message");
    QString data;
    std::optional<qint64> retryMilliseconds;

    bool operator==(const MCPSSEEvent &) const = default;
};

enum class MCPSSEError { lineTooLong, eventTooLarge, streamTooLarge };

class MCPSSEFailure : public std::runtime_error {
public:
    explicit MCPSSEFailure(MCPSSEError error) : std::runtime_error("event stream limit"), error(error) {}
    MCPSSEError error;
};

// The event-stream reader of every remote MCP stream. Lines end at LF, CR LF or a lone CR
// (also when the pair is split between chunks); three hard limits bound what it holds and reads.
// Unlike the local transports' reader it drops, rather than delivers, an unfinished event.
class MCPSSEParser {
public:
    struct Limits {
        qint64 maxLineBytes;
        qint64 maxEventBytes;
        qint64 maxStreamBytes;
        Limits(qint64 line, qint64 event, qint64 stream) : maxLineBytes(line), maxEventBytes(event), maxStreamBytes(stream) {}
    };

    explicit MCPSSEParser(Limits limits) : m_limits(limits) {}

    // The event this byte completed, if any; throws MCPSSEFailure.
    std::optional<MCPSSEEvent> feed(char byte);
    // The events these bytes completed; on a failure nothing of this call is returned.
    std::vector<MCPSSEEvent> feed(QByteArrayView bytes);
    // The stream ended: the partial line and event are dropped, nothing is dispatched.
    void finish();

    const Limits &limits() const { return m_limits; }
    const std::optional<QString> &lastEventId() const { return m_lastEventId; }
    std::optional<qint64> lastRetryMilliseconds() const { return m_lastRetry; }

private:
    std::optional<MCPSSEEvent> processLine();
    std::optional<MCPSSEEvent> dispatch();

    Limits m_limits;
    std::optional<QString> m_lastEventId;
    std::optional<qint64> m_lastRetry;
    QByteArray m_line;
    bool m_sawCR = false;
    qint64 m_total = 0;
    bool m_started = false;
    QString m_eventName;
    QStringList m_dataLines;
    qint64 m_dataBytes = 0;
    std::optional<QString> m_pendingId;
    std::optional<qint64> m_pendingRetry;
};

}  // namespace pellix::remotemcp
