#pragma once

#include "async/asyncchannel.h"
#include "llm/llmtypes.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stop_token>

namespace pellix::llm {

// The last counts a reply reported, 0 where it reported none.
struct TokenCounts {
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    qint64 totalTokens = 0;
    bool any() const { return promptTokens || completionTokens || totalTokens; }
    // Takes each count the event carries; one it does not carry is kept.
    void note(const LLMEvent &event);
    // Adds another reply's counts: what the several requests of one piece of work used.
    TokenCounts &operator+=(const TokenCounts &other);
};

// A reply stream's text, read to its end, its stop event or a length cap, with its counts.
struct StreamedText : TokenCounts {
    QString text;
    QString failureNotice;  // with keepFailureNoticesApart: what the client wrote as a failure
    bool sawFailureNotice = false;
    bool stopped = false;   // the stop token fired: what was read is incomplete
};

struct StreamedTextOptions {
    bool endAtStop = true;
    bool keepFailureNoticesApart = false;  // otherwise a failure notice is part of the text
    qint64 maxLength = 0;                  // 0: no cap; else reading ends once the text is this long
    // Kept up to date as the reply reports its counts, so that whoever holds it knows what the
    // reply used however the reading ended (stopped, given up at a deadline, or failed).
    std::shared_ptr<TokenCounts> reported;
};

// The stream's errors reach the caller.
QCoro::Task<StreamedText> readStreamedText(async::AsyncStream<LLMEvent> stream, std::stop_token stop = {},
                                           StreamedTextOptions options = {});

}  // namespace pellix::llm
