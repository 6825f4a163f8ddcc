/*
 * Turns a server-sent event stream into events, byte by byte. feed() collects a line,
 * processLine() sorts its field into pending state, and a blank line makes dispatch() build the
 * event from it. All state lives in the parser, so input may be split at any byte. Crossing a size
 * limit throws, and finish() discards an event whose blank line has not come.
 */
#include "remotemcp/mcpsseparser.h"

#include <QStringDecoder>

#include <limits>

namespace pellix::remotemcp {

std::optional<MCPSSEEvent> MCPSSEParser::feed(char byte) {
    ++m_total;
    if (m_total > m_limits.maxStreamBytes) throw MCPSSEFailure(MCPSSEError::streamTooLarge);
    if (byte == '\n') {
        // The CR already ended the line, so the LF of a CR LF pair is swallowed; otherwise it
        // would count as a blank line and dispatch the event too early.
        if (m_sawCR) {
            m_sawCR = false;
            return std::nullopt;
        }
        return processLine();
    }
    if (byte == '\r') {
        m_sawCR = true;
        return processLine();
    }
    m_sawCR = false;
    // Measured before the append: with a limit of 10, the eleventh byte throws. Line ends are not
    // counted.
    const bool full = m_line.size() >= m_limits.maxLineBytes;
    m_line.append(byte);
    if (full) throw MCPSSEFailure(MCPSSEError::lineTooLong);
    return std::nullopt;
}

std::vector<MCPSSEEvent> MCPSSEParser::feed(QByteArrayView bytes) {
    std::vector<MCPSSEEvent> events;
    for (const char byte : bytes)
        if (auto event = feed(byte)) events.push_back(std::move(*event));
    return events;
}

void MCPSSEParser::finish() {
    m_line.clear();
    m_dataLines.clear();
    m_eventName.clear();
    m_dataBytes = 0;
    m_pendingId.reset();
    m_pendingRetry.reset();
}

namespace {
std::optional<qint64> retryValue(const QString &value) {
    if (value.isEmpty()) return std::nullopt;
    qint64 number = 0;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests for overflow before multiplying: 922337203685477580 may still take a 7, which
        // gives the largest qint64, but an 8 is rejected.
        if (number > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}
}  // namespace

std::optional<MCPSSEEvent> MCPSSEParser::processLine() {
    QByteArray line = std::exchange(m_line, {});
    if (!m_started) {
        m_started = true;
        if (line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
    }
    if (line.isEmpty()) return dispatch();
    if (line.front() == ':') return std::nullopt;

    // Invalid sequences become U+FFFD; a mark left on a later line stays part of the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(line);
    const qsizetype colon = text.indexOf(u':');
    QString field = colon < 0 ? text : text.left(colon);
    QString value = colon < 0 ? QString() : text.mid(colon + 1);
    if (value.startsWith(u' ')) value.remove(0, 1);

    if (field == u"event") {
        m_eventName = value;
    } else if (field == u"data") {
        // The extra 1 stands for the line break, so data lines "ab" and "cd" count as 6 bytes.
        m_dataBytes += value.toUtf8().size() + 1;
        if (m_dataBytes > m_limits.maxEventBytes) throw MCPSSEFailure(MCPSSEError::eventTooLarge);
        m_dataLines.append(value);
    } else if (field == u"id") {
        if (!value.contains(QChar(0))) {
            m_pendingId = value;
            // Kept apart from the pending id, which is cleared with each event, while this one
            // survives dispatch() and finish().
            m_lastEventId = value;
        }
    } else if (field == u"retry") {
        if (const auto retry = retryValue(value)) {
            m_pendingRetry = retry;
            m_lastRetry = retry;
        }
    }
    return std::nullopt;
}

std::optional<MCPSSEEvent> MCPSSEParser::dispatch() {
    std::optional<MCPSSEEvent> event;
    // Without a data line there is no event, yet the pending fields are still cleared. A bare
    // "data:" does produce one, with empty data.
    if (!m_dataLines.isEmpty()) {
        event = MCPSSEEvent{m_pendingId, m_eventName.isEmpty() ? QStringLiteral("message") : m_eventName,
                            m_dataLines.join(u'\n'), m_pendingRetry};
    }
    m_eventName.clear();
    m_dataLines.clear();
    m_dataBytes = 0;
    m_pendingId.reset();
    m_pendingRetry.reset();
    return event;
}

}  // namespace pellix::remotemcp
