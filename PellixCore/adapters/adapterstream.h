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

// Tool arguments and similar text as JSON, when it is an object or an array.
std::optional<nlohmann::ordered_json> parseObjectOrArray(const QString &text);

}  // namespace pellix::adapters
