#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace pellix::mcp {

struct SSEEvent {
    std::optional<QString> id;
    QString event;  // "message" when the event named none
    QString data;   // data lines joined with LF
    std::optional<qint64> retryMilliseconds;
};

struct SSELimits {
    qint64 maxLineBytes = 16 * 1024 * 1024;
    qint64 maxEventBytes = 16 * 1024 * 1024;
    qint64 maxStreamBytes = 0;  // 0: a session stream, bounded only per event
};

class SSELimitExceeded : public std::runtime_error {
public:
    enum class Kind { line, event, stream };
    explicit SSELimitExceeded(Kind kind) : std::runtime_error("event stream limit"), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// An incremental server-sent-events reader. A line ends at LF (one CR before it is dropped; a
// lone CR stays in the line); a blank line completes an event that has data. Memory stays
// within the line and event limits whatever the server sends.
class SSEEventParser {
public:
    explicit SSEEventParser(SSELimits limits = {}) : m_limits(limits) {}

    // Appends every event the bytes complete; throws SSELimitExceeded on a breach.
    void feed(QByteArrayView bytes, std::vector<SSEEvent> &out);
    // End of the stream: a last unterminated line, then an event with data, are handed on.
    void finish(std::vector<SSEEvent> &out);

    // The last "id" and "retry" the stream gave, for resuming it.
    const std::optional<QString> &lastEventId() const { return m_lastEventId; }
    std::optional<qint64> retryMilliseconds() const { return m_retry; }

private:
    void line(QByteArrayView bytes, std::vector<SSEEvent> &out);
    void dispatch(std::vector<SSEEvent> &out);

    SSELimits m_limits;
    qint64 m_streamBytes = 0;
    QByteArray m_buffer;
    std::optional<QString> m_eventType;
    QString m_data;
    bool m_hasData = false;
    qint64 m_eventBytes = 0;
    std::optional<QString> m_lastEventId;
    std::optional<qint64> m_retry;
};

}  // namespace pellix::mcp
