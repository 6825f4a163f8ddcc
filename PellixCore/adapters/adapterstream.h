#pragma once

#include "adapters/adapterenvironment.h"
#include "async/asyncchannel.h"
#include "llm/httpretry.h"
#include "llm/llmtypes.h"
#include "network/urlerror.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stop_token>

namespace pellix::adapters {

// The names every adapter speaks in.
using llm::LLMEvent;
using llm::LLMRequest;
using network::URLError;
using network::URLErrorKind;
using Json = nlohmann::ordered_json;

using EventSender = async::AsyncSender<llm::LLMEvent>;

// The work behind one stream() call. It sends events, and ends the stream itself (finish) or
// throws; `stop` fires when the consumer drops the stream.
using ProducerBody = std::function<QCoro::Task<void>(EventSender out, std::stop_token stop)>;

// The events a reader takes from the lines already buffered, handed to the channel together:
// one lock and one wake of the consumer for a chunk of the body, not one for each event. The
// reader puts the batch before it waits for more bytes and whenever it is full (so a bounded
// channel is overrun by little); what is left when the batch goes (the reader threw) is sent
// then, so it still reaches the consumer ahead of the error.
class EventBatch {
public:
    explicit EventBatch(EventSender out) : m_out(std::move(out)) {}
    ~EventBatch();
    EventBatch(const EventBatch &) = delete;
    EventBatch &operator=(const EventBatch &) = delete;

    // payloadBytes: the size of what the event was read from, which fills the batch.
    void add(LLMEvent &&event, qsizetype payloadBytes) {
        m_events.push_back(std::move(event));
        m_bytes += payloadBytes;
    }
    bool empty() const { return m_events.empty(); }
    bool full() const { return m_events.size() >= maxEvents || m_bytes >= maxBytes; }
    // co_await batch.put(): everything added, as AsyncSender::putAll queues it.
    EventSender::PutAwaiter put() {
        m_bytes = 0;
        return m_out.putAll(m_events);
    }

    static constexpr size_t maxEvents = 128;
    static constexpr qsizetype maxBytes = 32 * 1024;

private:
    EventSender m_out;
    std::vector<LLMEvent> m_events;
    qsizetype m_bytes = 0;
};

// Starts body as its own task on a later turn of the main loop and returns its stream at once.
// What the body throws ends the stream with that error; once the consumer has gone, or the stop
// has fired, the stream ends quietly instead (cancellation wins over any error).
async::AsyncStream<llm::LLMEvent> startProducer(ProducerBody body);

// Sends each retry of the request layer to the consumer as its own event, before the wait.
llm::HTTPRetry::OnRetry retryAnnouncer(const EventSender &out);

// Sends text as a failure notice (shown, but never kept as the model's words), then the stop.
void sendFailureNotice(const EventSender &out, QString text);

// Sends http through the retry layer (announcing each retry) and answers the reply's body; a
// status other than 200 throws AdapterHTTPError of errorDomain with the capped, redacted body.
QCoro::Task<network::HttpBodyStreamPtr> openReplyBody(network::HttpRequest http, const AdapterEnvironment &env,
                                                      const EventSender &out, QString apiKey,
                                                      QString errorDomain, std::stop_token stop);

// Lowers the body and line caps of http to the request's maxReplyBytes, when it names one.
void capReply(network::HttpRequest &http, const LLMRequest &request);

// Tool arguments and similar text as JSON, when it is an object or an array.
std::optional<nlohmann::ordered_json> parseObjectOrArray(const QString &text);

}  // namespace pellix::adapters
