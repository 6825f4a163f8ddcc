#include "includedai/plusstreamingtransport.h"

#include <cmath>
#include <cstring>

namespace pellix::includedai {

void PlusLineFramer::fail() {
    m_tooLong = true;
    m_piece = {};
    m_owned = QByteArray();
    m_pos = 0;
    m_carry.clear();
    throw PlusStreamLineTooLong();
}

void PlusLineFramer::push(QByteArray piece) {
    Q_ASSERT(m_pos == m_piece.size());
    m_owned = std::move(piece);
    m_piece = m_owned;
    m_pos = 0;
}

void PlusLineFramer::pushLent(QByteArrayView piece) {
    Q_ASSERT(m_pos == m_piece.size());
    m_owned = QByteArray();
    m_piece = piece;
    m_pos = 0;
}

std::optional<QByteArrayView> PlusLineFramer::next() {
    if (m_tooLong) throw PlusStreamLineTooLong();
    if (m_carryHanded) {
        m_carry.resize(0);  // keeps its room
        m_carryHanded = false;
    }
    const qsizetype size = m_piece.size();
    if (m_pos < size) {
        const char *base = m_piece.data();
        const void *found = std::memchr(base + m_pos, '\n', size_t(size - m_pos));
        if (found) {
            const qsizetype lf = static_cast<const char *>(found) - base;
            const qsizetype length = lf - m_pos;
            if (qint64(m_carry.size()) + length > m_maxLineBytes) fail();
            QByteArrayView line;
            if (m_carry.isEmpty()) {
                // Nearly every line lies within one piece: it is read where it stands.
                line = QByteArrayView(base + m_pos, length);
            } else {
                m_carry.append(base + m_pos, length);
                m_carryHanded = true;
                line = m_carry;
            }
            m_pos = lf + 1;
            if (line.endsWith('\r')) line.chop(1);
            return line;
        }
        const qsizetype rest = size - m_pos;
        if (qint64(m_carry.size()) + rest > m_maxLineBytes) fail();
        m_carry.append(base + m_pos, rest);
        m_pos = size;
    }
    if (m_ended && !m_carry.isEmpty()) {
        m_carryHanded = true;
        return QByteArrayView(m_carry);
    }
    return std::nullopt;
}

PlusLineStream::~PlusLineStream() {
    if (!m_framer.ended()) m_body->cancel();
}

std::optional<QByteArrayView> PlusLineStream::bufferedLine() {
    try {
        return m_framer.next();
    } catch (const PlusStreamLineTooLong &) {
        m_body->cancel();
        throw;
    }
}

QCoro::Task<bool> PlusLineStream::more(std::stop_token stop) {
    if (m_framer.ended()) co_return false;
    const network::HttpBodyStreamPtr body = m_body;
    std::stop_callback onStop(stop, [body] { body->cancel(); });
    // Lent: the body's buffer goes back to be filled again at the next read, not copied.
    auto reading = body->nextChunkView();
    std::optional<QByteArrayView> piece = co_await std::move(reading);
    if (!piece) {
        m_framer.end();
        co_return false;
    }
    m_framer.pushLent(*piece);
    co_return true;
}

URLSessionStreamingTransport::URLSessionStreamingTransport(double idleTimeout, std::shared_ptr<network::HttpTransport> http)
    : m_idleTimeout(std::llround(std::max(0.0, idleTimeout) * 1000.0)), m_http(std::move(http)) {}

network::HttpRequest URLSessionStreamingTransport::httpRequest(const account::PlusHTTPRequest &request) const {
    network::HttpRequest http;
    http.url = request.url;
    http.method = request.method;
    // One value per name: of two that differ only in case the later wins.
    for (const auto &[name, value] : request.headers) http.headers.set(name.toUtf8(), value.toUtf8());
    if (request.body) http.body = *request.body;
    http.idleTimeout = m_idleTimeout;
    http.totalTimeout = totalTimeout;
    http.redirectPolicy = nullptr;
    http.requireTls12 = true;
    http.pinnedPublicKeys = m_pins;
    http.maxBodyBytes = 0;  // the caps are the reader's: lines and the error body
    return http;
}

QCoro::Task<PlusStreamOutcome> URLSessionStreamingTransport::open(account::PlusHTTPRequest request, qint64 maxErrorBytes,
                                                                  qint64 maxLineBytes, std::stop_token stop) {
    auto http = m_http;
    auto opening = http->bytes(httpRequest(request), stop);
    network::HttpBodyStreamPtr body = co_await std::move(opening);

    account::PlusHeaders headers;
    for (const auto &[name, value] : body->response().headers.fields())
        headers.insert(QString::fromLatin1(name).toLower(), QString::fromUtf8(value));
    const int status = body->response().status;

    if (status >= 200 && status <= 299) {
        co_return PlusStreamOutcome(std::in_place_type<PlusStreamLines>,
                                    PlusStreamLines{status, std::move(headers), std::make_unique<PlusLineStream>(body, maxLineBytes)});
    }

    // The first maxErrorBytes of the body; the rest is never read.
    account::PlusHTTPResponse answer{status, std::move(headers), {}};
    const qint64 cap = std::max<qint64>(maxErrorBytes, 0);
    std::stop_callback onStop(stop, [body] { body->cancel(); });
    while (answer.body.size() < cap) {
        auto reading = body->nextChunk();
        std::optional<QByteArray> chunk = co_await std::move(reading);
        if (!chunk) break;
        answer.body.append(chunk->left(cap - answer.body.size()));
    }
    body->cancel();
    co_return PlusStreamOutcome(std::in_place_type<account::PlusHTTPResponse>, std::move(answer));
}

}  // namespace pellix::includedai
