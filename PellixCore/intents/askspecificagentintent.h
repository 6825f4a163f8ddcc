#pragma once

#include "intents/intentdeclaration.h"
#include "intents/intentmodelaccess.h"
#include "intents/intentresult.h"

#include "chat/memoryservices.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <expected>
#include <functional>
#include <stop_token>

namespace pellix::store {
class ModelContext;
}

namespace pellix::intents {

// Puts one question to a saved agent with its own provider, model and system prompt.
class AskSpecificAgentIntent {
public:
    static inline const QString typeName = QStringLiteral("AskSpecificAgentIntent");
    struct Services {
        std::function<std::optional<IntentError>(const QString &typeName)> gate;
        IntentModelServices model;
        chat::LongTermMemory *memory = nullptr;
        QPointer<store::ModelContext> context;
    };
    // The agent's system prompt, with the style override's instruction after it when given.
    static QString systemPrompt(const QString &agentPrompt, const std::optional<QString> &styleOverride);
    // Throws only the lock's refusal; every other failure is the result's text.
    static QCoro::Task<std::expected<IntentResult, IntentError>> perform(IntentArguments arguments, Services services,
                                                                         std::stop_token stop = {});
};

}  // namespace pellix::intents
