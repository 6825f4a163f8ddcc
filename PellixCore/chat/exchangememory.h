#pragma once

#include "chat/memoryservices.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <stop_token>

namespace pellix::store {
class ModelContext;
}

namespace pellix::chat {

// What the completion of a turn hands to the memory step.
struct ExchangeToRemember {
    QString userText;   // as typed
    QString replyText;  // the whole streamed reply
    QString threadId;
    bool useMemory = true;  // captured at send time
    qint64 clearEpoch = 0;  // captured at send time
};

constexpr qsizetype exchangeUserLength = 500;
constexpr qsizetype exchangeReplyLength = 4000;
constexpr qsizetype factSummaryLength = 80;

// "[User]: " + the first 500 characters of the user's text + "\n[Assistant]: " + the memory reply
// (the first 4000 characters of the reply). Both parts are redacted before they are cut.
QString exchangeMemoryText(const QString &userText, const QString &replyText);

// Stores what a finished exchange taught: the extracted facts, or else the exchange itself.
// Never throws; store errors are logged. `stop` is the generation task's token: it is checked
// only at the gate, and passed on to the calls.
QCoro::Task<void> rememberExchange(ExchangeToRemember exchange, std::shared_ptr<LongTermMemory> memory,
                                   std::shared_ptr<FactExtracting> extraction,
                                   QPointer<store::ModelContext> context, std::stop_token stop,
                                   std::chrono::milliseconds extractionLimit = std::chrono::seconds(8));

}  // namespace pellix::chat
