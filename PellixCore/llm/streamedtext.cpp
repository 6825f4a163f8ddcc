#include "llm/streamedtext.h"

namespace pellix::llm {

QCoro::Task<StreamedText> readStreamedText(async::AsyncStream<LLMEvent> stream, std::stop_token stop,
                                           StreamedTextOptions options) {
    StreamedText out;
    while (true) {
        auto next = stream.next(stop);
        std::optional<LLMEvent> event = co_await std::move(next);
        if (stop.stop_requested()) {
            out.stopped = true;
            break;
        }
        if (!event) break;
        if (event->isFailureNotice) out.sawFailureNotice = true;
        if (event->promptTokens()) out.promptTokens = *event->promptTokens();
        if (event->completionTokens()) out.completionTokens = *event->completionTokens();
        if (event->totalTokens()) out.totalTokens = *event->totalTokens();
        (options.keepFailureNoticesApart && event->isFailureNotice ? out.failureNotice : out.text) += event->tokenDelta;
        if (options.endAtStop && event->isStop) break;
        if (options.maxLength > 0 && out.text.size() >= options.maxLength) break;
    }
    co_return out;
}

}  // namespace pellix::llm
