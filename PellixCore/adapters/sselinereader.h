#pragma once

#include "network/httptransport.h"

#include <QByteArray>
#include <QByteArrayView>

#include <QCoro/QCoroTask>

#include <optional>

namespace pellix::adapters {

// Reads server-sent events off a reply body, one line at a time as the bytes arrive. Only lines
// that begin "data: " (one space) count; blank lines, "event:" names, ":" keep-alive comments
// and "data:" without its space are skipped. A line above the request's maxLineBytes ends the
// read with the transport's URLError (badServerResponse, cause lineTooLong), so a peer that
// never sends a line end cannot grow memory.
class SSELineReader {
public:
    explicit SSELineReader(network::HttpBodyStreamPtr body);

    // The payload after "data: ", not trimmed; nothing once the body has ended.
    QCoro::Task<std::optional<QByteArray>> nextData();
    // The same from lines already buffered, without waiting; nothing when none is ready
    // (which does not mean the body has ended).
    std::optional<QByteArray> bufferedData();
    // The same as a view into the body's buffer, valid until the next read (no copy).
    std::optional<QByteArrayView> bufferedPayload();

    // The payload of one line, or nothing when the line is not a data line.
    static std::optional<QByteArrayView> dataPayload(QByteArrayView line);

    const network::HttpBodyStreamPtr &body() const { return m_body; }

private:
    network::HttpBodyStreamPtr m_body;
};

}  // namespace pellix::adapters
