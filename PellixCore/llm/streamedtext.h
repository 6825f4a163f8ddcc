#pragma once

#include "async/asyncchannel.h"
#include "llm/llmtypes.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <stop_token>

namespace pellix::llm {

// A reply stream's text, read to its end, its stop event or a length cap.
struct StreamedText {
    QString text;
    QString failureNotice;  // with keepFailureNoticesApart: what the client wrote as a failure
    bool sawFailureNotice = false;
    bool stopped = false;   // the stop token fired: what was read is incomplete
    // The last counts the reply reported, 0 when it reported none.
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    qint64 totalTokens = 0;
};

struct StreamedTextOptions {
    bool endAtStop = true;
    bool keepFailureNoticesApart = false;  // otherwise a failure notice is part of the text
    qint64 maxLength = 0;                  // 0: no cap; else reading ends once the text is this long
};

// The stream's errors reach the caller.
QCoro::Task<StreamedText> readStreamedText(async::AsyncStream<LLMEvent> stream, std::stop_token stop = {},
                                           StreamedTextOptions options = {});

}  // namespace pellix::llm
