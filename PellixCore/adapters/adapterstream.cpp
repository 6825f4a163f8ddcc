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

}  // namespace pellix::adapters
