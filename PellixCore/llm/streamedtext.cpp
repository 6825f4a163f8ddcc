#include "llm/streamedtext.h"

namespace pellix::llm {

void TokenCounts::note(const LLMEvent &event) {
    if (const auto &n = event.promptTokens()) promptTokens = *n;
    if (const auto &n = event.completionTokens()) completionTokens = *n;
    if (const auto &n = event.totalTokens()) totalTokens = *n;
}

TokenCounts &TokenCounts::operator+=(const TokenCounts &other) {
    promptTokens += other.promptTokens;
    completionTokens += other.completionTokens;
    totalTokens += other.totalTokens;
    return *this;
}

QCoro::Task<StreamedText> readStreamedText(async::AsyncStream<LLMEvent> stream, std::stop_token stop,
                                           StreamedTextOptions options) {
    StreamedText out;
    while (true) {
        auto next = stream.next(stop);
        std::optional<LLMEvent> event = co_await std::move(next);
        // Counted even when a stop came with it: what the provider reported was used.
        if (event) {
            out.note(*event);
            if (options.reported) options.reported->note(*event);
        }
        if (stop.stop_requested()) {
            out.stopped = true;
            break;
        }
        if (!event) break;
        if (event->isFailureNotice) out.sawFailureNotice = true;
        (options.keepFailureNoticesApart && event->isFailureNotice ? out.failureNotice : out.text) += event->tokenDelta;
        if (options.endAtStop && event->isStop) break;
        if (options.maxLength > 0 && out.text.size() >= options.maxLength) break;
    }
    co_return out;
}

}  // namespace pellix::llm
