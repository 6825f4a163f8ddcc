/*
 * Turns a byte stream cut at arbitrary points into server-sent events. feed() splits it into lines
 * and keeps an unfinished one in m_buffer, line() collects fields, and dispatch() emits the event
 * and resets what belongs to it. The last id and retry value survive from event to event.
 */
#include "mcp/sseeventparser.h"

#include <QStringDecoder>

namespace pellix::mcp {

namespace {
// A fresh decoder per call works because only whole field values arrive here, so no character is
// split between calls.
QString decode(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}
}  // namespace

void SSEEventParser::feed(QByteArrayView bytes, std::vector<SSEEvent> &out) {
    m_streamBytes += bytes.size();
    if (m_limits.maxStreamBytes > 0 && m_streamBytes > m_limits.maxStreamBytes)
        throw SSELimitExceeded(SSELimitExceeded::Kind::stream);
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', from);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        // Checked before buffering, so memory stays bounded. The extra byte leaves room for a CR,
        // which line() removes before its exact check.
        if (m_buffer.size() + (end - from) > m_limits.maxLineBytes + 1)
            throw SSELimitExceeded(SSELimitExceeded::Kind::line);
        if (lf < 0) {
            m_buffer.append(bytes.sliced(from));
            return;
        }
        // A line that lies wholly within this chunk is parsed without a copy.
        if (m_buffer.isEmpty()) {
            line(bytes.sliced(from, end - from), out);
        } else {
            m_buffer.append(bytes.sliced(from, end - from));
            const QByteArray whole = std::exchange(m_buffer, {});
            line(whole, out);
        }
        from = end + 1;
    }
}

void SSEEventParser::finish(std::vector<SSEEvent> &out) {
    if (!m_buffer.isEmpty()) {
        const QByteArray whole = std::exchange(m_buffer, {});
        line(whole, out);
    }
    dispatch(out);
}

void SSEEventParser::line(QByteArrayView bytes, std::vector<SSEEvent> &out) {
    if (bytes.endsWith('\r')) bytes.chop(1);
    if (bytes.size() > m_limits.maxLineBytes) throw SSELimitExceeded(SSELimitExceeded::Kind::line);
    if (bytes.isEmpty()) {
        dispatch(out);
        return;
    }
    if (bytes.startsWith(':')) return;
    const qsizetype colon = bytes.indexOf(':');
    const QByteArrayView field = colon < 0 ? bytes : bytes.first(colon);
    QByteArrayView value = colon < 0 ? QByteArrayView() : bytes.sliced(colon + 1);
    // Only one space is dropped: "data:  x" gives " x".
    if (value.startsWith(' ')) value = value.sliced(1);
    if (field == "data") {
        // The extra 1 stands for the joining LF, so empty data lines count towards the limit too.
        m_eventBytes += value.size() + 1;
        if (m_eventBytes > m_limits.maxEventBytes) throw SSELimitExceeded(SSELimitExceeded::Kind::event);
        // Tests the flag, not the text: "data:" followed by "data:x" must give "\nx".
        if (m_hasData) m_data += QLatin1Char('\n');
        m_data += decode(value);
        m_hasData = true;
    } else if (field == "event") {
        m_eventType = decode(value);
    } else if (field == "id") {
        if (!value.contains('\0')) m_lastEventId = decode(value);
    } else if (field == "retry") {
        bool ok = false;
        const qint64 ms = QByteArray(value.data(), value.size()).toLongLong(&ok);
        if (ok && ms >= 0) m_retry = ms;
    }
}

// A blank line without data emits nothing but still discards the event type.
void SSEEventParser::dispatch(std::vector<SSEEvent> &out) {
    if (m_hasData) {
        out.push_back(SSEEvent{m_lastEventId, m_eventType.value_or(QStringLiteral("message")), std::move(m_data), m_retry});
    }
    m_data.clear();
    m_hasData = false;
    m_eventBytes = 0;
    m_eventType.reset();
}

}  // namespace pellix::mcp
