#include "includedai/plusstreamingtransport.h"

#include "async/taskhandle.h"

#include <cmath>

namespace pellix::includedai {

std::optional<QString> PlusLineFramer::finish() {
    if (m_tooLong || m_buffer.isEmpty()) return std::nullopt;
    QString line = QString::fromUtf8(m_buffer);
    m_buffer.clear();
    return line;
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

namespace {

QCoro::Task<void> readLines(network::HttpBodyStreamPtr body, async::AsyncSender<QString> sender, qint64 maxLineBytes) {
    // The consumer dropping its end aborts the transfer; the pending read then fails.
    std::stop_callback onGone(sender.stopToken(), [body] { body->cancel(); });
    if (sender.consumerGone()) co_return;
    PlusLineFramer framer(maxLineBytes);
    const auto emit = [&sender](QString line) { return sender.send(std::move(line)); };
    for (;;) {
        std::optional<QByteArray> chunk;
        std::exception_ptr failure;
        try {
            chunk = co_await body->nextChunk();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            sender.fail(failure);
            co_return;
        }
        if (!chunk) break;
        const bool going = framer.feed(*chunk, emit);
        if (framer.tooLong()) {
            body->cancel();
            sender.fail(PlusStreamLineTooLong());
            co_return;
        }
        if (!going) {
            body->cancel();
            co_return;
        }
    }
    if (auto last = framer.finish()) sender.send(std::move(*last));
    sender.finish();
}

}  // namespace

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
        auto [sender, lines] = async::AsyncChannel<QString>::make();
        async::spawnOnMain([body, sender = std::move(sender), maxLineBytes](std::stop_token) {
            return readLines(body, sender, maxLineBytes);
        });
        co_return PlusStreamOutcome(std::in_place_type<PlusStreamLines>, PlusStreamLines{status, std::move(headers), std::move(lines)});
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
