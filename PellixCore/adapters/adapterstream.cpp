#include "adapters/adapterstream.h"

#include "adapters/adaptererrorbody.h"
#include "adapters/adapterhttperror.h"

#include "async/taskhandle.h"
#include "llm/llmclient.h"
#include "text/json.h"

#include <algorithm>
#include <exception>

namespace pellix::adapters {

namespace {

QCoro::Task<void> runProducer(ProducerBody body, EventSender out) {
    const std::stop_token stop = out.stopToken();
    std::exception_ptr error;
    try {
        co_await body(out, stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (stop.stop_requested() || out.consumerGone()) {
        out.finish();
    } else if (error) {
        out.fail(error);
    } else {
        out.finish();  // a body that forgot to end the stream ends it normally
    }
}

}  // namespace

async::AsyncStream<llm::LLMEvent> startProducer(ProducerBody body) {
    auto [out, events] = llm::makeEventChannel();
    async::spawnOnMain([body = std::move(body), out = out](std::stop_token) -> QCoro::Task<void> {
        return runProducer(body, out);
    });
    return std::move(events);
}

EventBatch::~EventBatch() {
    if (!m_events.empty()) m_out.sendAll(m_events);
}

llm::HTTPRetry::OnRetry retryAnnouncer(const EventSender &out) {
    return [out](const llm::RetryNotice &notice) {
        llm::LLMEvent event;
        event.extra().retryNotice = notice;
        out.send(std::move(event));
    };
}

void sendFailureNotice(const EventSender &out, QString text) {
    llm::LLMEvent notice;
    notice.tokenDelta = std::move(text);
    notice.isFailureNotice = true;
    out.send(std::move(notice));
    llm::LLMEvent stop;
    stop.isStop = true;
    out.send(std::move(stop));
}

QCoro::Task<network::HttpBodyStreamPtr> openReplyBody(network::HttpRequest http, const AdapterEnvironment &env,
                                                      const EventSender &out, QString apiKey,
                                                      QString errorDomain, std::stop_token stop) {
    // Named, not temporaries: g++ 12 mishandles temporaries inside co_await expressions.
    const auto onRetry = retryAnnouncer(out);
    network::HttpBodyStreamPtr body = co_await llm::HTTPRetry::bytes(
        std::move(http), *env.transport, env.retryPolicy, env.sleep, env.random, onRetry, stop, env.clock.get());
    const int status = body->response().status;
    if (status != 200) {
        const QStringList secrets{apiKey};
        const QString shown = co_await AdapterErrorBody::read(body, secrets);
        throw AdapterHTTPError::fromStatus(errorDomain, status, shown);
    }
    co_return body;
}

std::optional<nlohmann::ordered_json> parseObjectOrArray(const QString &text) {
    auto parsed = text::readOrderedJson(text.toStdString()).value_or(nullptr);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
    return parsed;
}

void capReply(network::HttpRequest &http, const LLMRequest &request) {
    if (!request.maxReplyBytes) return;
    const qint64 cap = std::max<qint64>(1, *request.maxReplyBytes);
    if (http.maxBodyBytes == 0 || http.maxBodyBytes > cap) http.maxBodyBytes = cap;
    http.maxLineBytes = std::min(http.maxLineBytes, cap);
}

}  // namespace pellix::adapters
