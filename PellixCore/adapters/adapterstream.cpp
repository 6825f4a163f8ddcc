#include "adapters/adapterstream.h"

#include "async/taskhandle.h"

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
    auto [out, events] = async::AsyncChannel<llm::LLMEvent>::make();
    async::spawnOnMain([body = std::move(body), out = out](std::stop_token) -> QCoro::Task<void> {
        return runProducer(body, out);
    });
    return std::move(events);
}

llm::HTTPRetry::OnRetry retryAnnouncer(const EventSender &out) {
    return [out](const llm::RetryNotice &notice) {
        llm::LLMEvent event;
        event.retryNotice = notice;
        out.send(std::move(event));
    };
}

std::optional<nlohmann::ordered_json> parseObjectOrArray(const QString &text) {
    auto parsed = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) return std::nullopt;
    return parsed;
}

}  // namespace pellix::adapters
