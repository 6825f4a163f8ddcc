#pragma once

#include "account/plushttpcaller.h"
#include "network/httptransport.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace pellix::includedai {

// Ends a line stream whose current line grew past its cap.
class PlusStreamLineTooLong : public std::exception {
public:
    const char *what() const noexcept override { return "a reply line is longer than allowed"; }
    bool operator==(const PlusStreamLineTooLong &) const { return true; }
};

// The framing on its own, pulled: pieces of a body go in, lines of bytes (without their endings)
// come out. Lines end at LF, with one CR before it removed; a lone CR is an ordinary byte; a
// last line without LF comes as it stands. Used by the line stream and the fuzz target.
class PlusLineFramer {
public:
    explicit PlusLineFramer(qint64 maxLineBytes) : m_maxLineBytes(maxLineBytes) {}

    // The next piece of the body, once next() has answered nothing.
    void push(QByteArray piece);
    // The same, lent: its bytes stay readable until the next push.
    void pushLent(QByteArrayView piece);
    // The body ended: next() then gives the unterminated rest, if any.
    void end() { m_ended = true; }
    // The next complete line, valid until the next call of any member; nothing when the next
    // one needs another piece. Throws PlusStreamLineTooLong once a line grows past the cap,
    // counting every byte but the LF as it arrives, and for every call after.
    std::optional<QByteArrayView> next();
    // Whether the last line given lies within the latest piece, so stays readable until the
    // next push() rather than the next call.
    bool lastLineLasts() const { return !m_carryHanded; }
    bool tooLong() const { return m_tooLong; }
    bool ended() const { return m_ended; }

private:
    [[noreturn]] void fail();

    qint64 m_maxLineBytes;
    QByteArrayView m_piece;  // the latest piece, read from m_pos on
    QByteArray m_owned;      // its bytes, when they were given rather than lent
    qsizetype m_pos = 0;
    QByteArray m_carry;  // a line begun in earlier pieces
    bool m_carryHanded = false;  // the last line given was m_carry: empty it first
    bool m_ended = false;
    bool m_tooLong = false;
};

// A 2xx answer's body as lines, pulled while it arrives: the lines already received are taken
// without waiting, and one wait brings the next piece. Dropping the stream aborts the transfer.
class PlusLineStream {
public:
    PlusLineStream(network::HttpBodyStreamPtr body, qint64 maxLineBytes) : m_body(std::move(body)), m_framer(maxLineBytes) {}
    PlusLineStream(const PlusLineStream &) = delete;
    PlusLineStream &operator=(const PlusLineStream &) = delete;
    ~PlusLineStream();

    // As PlusLineFramer::next(); a line past the cap also aborts the transfer.
    std::optional<QByteArrayView> bufferedLine();
    // Whether the last buffered line stays readable until more() rather than the next call.
    bool bufferedLineLasts() const { return m_framer.lastLineLasts(); }
    // Waits for the next piece of the body; false at its end, after which bufferedLine() gives
    // the unterminated rest, if any. A stop aborts the transfer. Throws network::URLError.
    QCoro::Task<bool> more(std::stop_token stop);

private:
    network::HttpBodyStreamPtr m_body;
    PlusLineFramer m_framer;
};

// A 2xx answer: its body as lines, delivered while it arrives.
struct PlusStreamLines {
    int status = 0;
    account::PlusHeaders headers;  // names in lower case
    std::unique_ptr<PlusLineStream> lines;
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

}  // namespace pellix::includedai
