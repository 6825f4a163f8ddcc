#pragma once

#include "async/taskhandle.h"
#include "llm/llmclient.h"
#include "network/httptransport.h"

#include <memory>
#include <vector>

namespace pellix::lan::test {

// A body stream over bytes already at hand.
class FixedBodyStream final : public network::HttpBodyStream {
public:
    FixedBodyStream(network::HttpResponse response, QByteArray body)
        : m_response(std::move(response)), m_body(std::move(body)) {}
    const network::HttpResponse &response() const override { return m_response; }
    QCoro::Task<std::optional<QByteArray>> nextLine() override { co_return bufferedLine(); }
    std::optional<QByteArray> bufferedLine() override {
        if (m_body.isEmpty()) return std::nullopt;
        const auto end = m_body.indexOf('\n');
        QByteArray line = end < 0 ? m_body : m_body.left(end);
        m_body.remove(0, end < 0 ? m_body.size() : end + 1);
        return line;
    }
    QCoro::Task<std::optional<QByteArray>> nextChunk() override {
        if (m_body.isEmpty()) co_return std::nullopt;
        co_return std::exchange(m_body, {});
    }
    QCoro::Task<QByteArray> readAll() override { co_return std::exchange(m_body, {}); }
    void cancel() override { m_body.clear(); }

private:
    network::HttpResponse m_response;
    QByteArray m_body;
};

// Records each request; answers 200 with a fixed body, after asking the request's peer check
// about a scripted peer the way a real connection would.
class RecordingTransport final : public network::HttpTransport {
public:
    std::vector<network::HttpRequest> requests;
    network::PeerAddress peer{QStringLiteral("127.0.0.1"), 443};
    QByteArray body = "ok";

    QCoro::Task<network::HttpBodyStreamPtr> bytes(network::HttpRequest request, std::stop_token) override {
        requests.push_back(request);
        if (request.peerCheck && !request.peerCheck(peer))
            throw network::URLError(network::URLErrorKind::cancelled, network::URLErrorCause::peerRefused);
        network::HttpResponse response;
        response.status = 200;
        response.url = request.url;
        co_return std::make_shared<FixedBodyStream>(response, body);
    }
};

// The smallest adapter: one request to the base URL, the body as one text event, then a stop
// event. Like the real adapters it ends quietly on a cancellation and fails on other errors.
class TransportClient final : public llm::LLMClient {
public:
    TransportClient(std::shared_ptr<network::HttpTransport> transport, QUrl baseURL)
        : m_transport(std::move(transport)), m_baseURL(std::move(baseURL)) {}
    QString providerId() const override { return QStringLiteral("lan.test"); }
    int streams = 0;

    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &) override {
        ++streams;
        auto [sender, events] = async::AsyncChannel<llm::LLMEvent>::make();
        async::spawnOnMain([transport = m_transport, url = m_baseURL, model = request.model,
                            sender = std::move(sender)](std::stop_token) -> QCoro::Task<void> {
            return run(transport, url, model, sender);
        });
        return std::move(events);
    }

private:
    static QCoro::Task<void> run(std::shared_ptr<network::HttpTransport> transport, QUrl url, QString model,
                                 async::AsyncSender<llm::LLMEvent> out) {
        network::HttpRequest request;
        request.url = url;
        request.method = "POST";
        request.body = "{\"model\":\"" + model.toUtf8() + "\"}";
        std::exception_ptr error;
        QByteArray body;
        try {
            auto stream = co_await transport->bytes(request, out.stopToken());
            body = co_await stream->readAll();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const network::URLError &e) {
                if (e.kind() == network::URLErrorKind::cancelled) {
                    out.finish();
                    co_return;
                }
            } catch (...) {
            }
            out.fail(error);
            co_return;
        }
        out.send(llm::LLMEvent{.tokenDelta = QString::fromUtf8(body)});
        out.send(llm::LLMEvent{.isStop = true});
        out.finish();
    }

    std::shared_ptr<network::HttpTransport> m_transport;
    QUrl m_baseURL;
};

// Every event of a stream, and its error if it ended with one.
struct Collected {
    std::vector<llm::LLMEvent> events;
    std::exception_ptr error;
    QString text() const {
        QString all;
        for (const auto &e : events) all += e.tokenDelta;
        return all;
    }
};

inline QCoro::Task<Collected> collect(async::AsyncStream<llm::LLMEvent> stream) {
    Collected result;
    while (true) {
        std::optional<llm::LLMEvent> event;
        try {
            event = co_await stream.next();
        } catch (...) {
            result.error = std::current_exception();
        }
        if (!event) break;
        result.events.push_back(std::move(*event));
    }
    co_return result;
}

}  // namespace pellix::lan::test
