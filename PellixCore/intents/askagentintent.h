#pragma once

#include "intents/intentdeclaration.h"
#include "intents/intentmodelaccess.h"
#include "intents/intentresult.h"

#include "chat/memoryservices.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <stop_token>

namespace pellix::store {
class ModelContext;
}

namespace pellix::intents {

// Asks a model one question; on request remembers the exchange and appends it to a chat.
// Reveals nothing itself: a chat picked for it passes the chat query's lock first.
class AskAgentIntent {
public:
    static inline const QString typeName = QStringLiteral("AskAgentIntent");
    struct Services {
        IntentModelServices model;
        chat::LongTermMemory *memory = nullptr;
        QPointer<store::ModelContext> context;
        std::function<qint64()> nowMs;
    };
    static QString systemPrompt(const IntentArguments &arguments);
    // Never fails: every failure becomes the result's text.
    static QCoro::Task<IntentResult> perform(IntentArguments arguments, Services services, std::stop_token stop = {});
};

}  // namespace pellix::intents
