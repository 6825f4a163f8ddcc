#pragma once

#include "account/plushttpcaller.h"
#include "async/asyncchannel.h"
#include "network/httptransport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <stop_token>
#include <variant>

namespace pellix::includedai {

// Ends a line stream whose current line grew past its cap.
class PlusStreamLineTooLong : public std::exception {
public:
    const char *what() const noexcept override { return "a reply line is longer than allowed"; }
    bool operator==(const PlusStreamLineTooLong &) const { return true; }
};

// A 2xx answer: its body as lines (without their endings), delivered while it arrives.
struct PlusStreamLines {
    int status = 0;
    account::PlusHeaders headers;  // names in lower case
    async::AsyncStream<QString> lines;
};

// A 2xx answer as lines, or any other answer whole with its body cut to maxErrorBytes.
using PlusStreamOutcome = std::variant<PlusStreamLines, account::PlusHTTPResponse>;

class PlusStreamingTransport {
public:
    virtual ~PlusStreamingTransport() = default;
    // Answers once the response head has arrived. Throws network::URLError (or PlusCancelled)
    // when the request cannot be sent or no head arrives. Dropping the lines stops the transfer.
    virtual QCoro::Task<PlusStreamOutcome> open(account::PlusHTTPRequest request, qint64 maxErrorBytes,
                                                qint64 maxLineBytes, std::stop_token stop) = 0;
};

// Over network::HttpTransport: idle time-out `idleTimeout` seconds, the whole transfer 900 s,
// no redirect followed (a 3xx is the answer), TLS 1.2 or later, no cookies and no cache.
// Lines end at LF, with one CR before it removed; a lone CR is an ordinary byte.
class URLSessionStreamingTransport final : public PlusStreamingTransport {
public:
    static constexpr std::chrono::seconds totalTimeout{900};

    URLSessionStreamingTransport(double idleTimeout, std::shared_ptr<network::HttpTransport> http);

    QCoro::Task<PlusStreamOutcome> open(account::PlusHTTPRequest request, qint64 maxErrorBytes, qint64 maxLineBytes,
                                        std::stop_token stop) override;

    // The request the HTTP transport is given, for checks of its settings.
    network::HttpRequest httpRequest(const account::PlusHTTPRequest &request) const;
    // A server key the transfer trusts alone, for a test server no authority signed.
    void pinPublicKeys(QList<QByteArray> pins) { m_pins = std::move(pins); }

private:
    std::chrono::milliseconds m_idleTimeout;
    std::shared_ptr<network::HttpTransport> m_http;
    QList<QByteArray> m_pins;
};

// The framing on its own: feed bytes, take lines. Used by the transport and the fuzz target.
class PlusLineFramer {
public:
    explicit PlusLineFramer(qint64 maxLineBytes) : m_maxLineBytes(maxLineBytes) {}
    // Calls emit for each complete line of bytes; false once a line passed the cap (emit then
    // is not called again) or emit answered false.
    template <class Emit>
    bool feed(QByteArrayView bytes, Emit &&emit);
    // The unterminated rest, if any (no CR removed).
    std::optional<QString> finish();
    bool tooLong() const { return m_tooLong; }

private:
    qint64 m_maxLineBytes;
    QByteArray m_buffer;
    bool m_tooLong = false;
};

template <class Emit>
bool PlusLineFramer::feed(QByteArrayView bytes, Emit &&emit) {
    if (m_tooLong) return false;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        const qsizetype length = end - start;
        // Every byte but the LF counts, a CR before it too, the moment it arrives.
        if (qint64(m_buffer.size()) + length > m_maxLineBytes) {
            m_tooLong = true;
            m_buffer.clear();
            return false;
        }
        if (lf < 0) {
            m_buffer.append(bytes.sliced(start, length));
            return true;
        }
        QString line;
        if (m_buffer.isEmpty()) {
            QByteArrayView piece = bytes.sliced(start, length);
            if (piece.endsWith('\r')) piece.chop(1);
            line = QString::fromUtf8(piece);
        } else {
            m_buffer.append(bytes.sliced(start, length));
            if (m_buffer.endsWith('\r')) m_buffer.chop(1);
            line = QString::fromUtf8(m_buffer);
            m_buffer.resize(0);  // keeps its capacity
        }
        start = lf + 1;
        if (!emit(std::move(line))) return false;
    }
    return true;
}

}  // namespace pellix::includedai
