#pragma once

#include "async/asyncchannel.h"
#include "llm/llmtypes.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>

namespace pellix::adapters {

using EventSender = async::AsyncSender<llm::LLMEvent>;

// The work behind one stream() call. It sends events, and ends the stream itself (finish) or
// throws; `stop` fires when the consumer drops the stream.
using ProducerBody = std::function<QCoro::Task<void>(EventSender out, std::stop_token stop)>;

// Starts body as its own task on a later turn of the main loop and returns its stream at once.
// What the body throws ends the stream with that error; once the consumer has gone, or the stop
// has fired, the stream ends quietly instead (cancellation wins over any error).
async::AsyncStream<llm::LLMEvent> startProducer(ProducerBody body);

}  // namespace pellix::adapters
