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

// What the text intents run over. They reveal nothing stored, so no lock gate.
struct TextIntentServices {
    IntentModelServices model;
    chat::LongTermMemory *memory = nullptr;
    QPointer<store::ModelContext> context;
};

// One text intent's request: the prompts, how it fails, and what it remembers on request.
struct TextIntentPlan {
    QString systemPrompt;
    QString prompt;
    QString failurePrefix;
    bool preferFast = true;
    // The memory text is memoryPrefix followed by the answer.
    QString memoryPrefix;
    QStringList memoryTags;
    QString memoryCategory;
    // The dialogue shown with an answer; the answer itself when unset.
    std::function<QString(const QString &answer)> dialogue;
};

// Each builds its plan from checked arguments; perform never fails: a failure is the result's text.
class SummarizeTextIntent {
public:
    static inline const QString typeName = QStringLiteral("SummarizeTextIntent");
    static TextIntentPlan plan(const IntentArguments &arguments);
};
class TranslateTextIntent {
public:
    static inline const QString typeName = QStringLiteral("TranslateTextIntent");
    static TextIntentPlan plan(const IntentArguments &arguments);
};
class QuickRewriteIntent {
public:
    static inline const QString typeName = QStringLiteral("QuickRewriteIntent");
    static TextIntentPlan plan(const IntentArguments &arguments);
};
class GenerateCodeIntent {
public:
    static inline const QString typeName = QStringLiteral("GenerateCodeIntent");
    static TextIntentPlan plan(const IntentArguments &arguments);
};
class AnalyzeTextIntent {
public:
    static inline const QString typeName = QStringLiteral("AnalyzeTextIntent");
    static TextIntentPlan plan(const IntentArguments &arguments);
};

// Resolves the provider, asks the model once and, when saveToMemory is set, remembers the answer.
QCoro::Task<IntentResult> performTextIntent(TextIntentPlan plan, IntentArguments arguments, TextIntentServices services,
                                            std::stop_token stop = {});

}  // namespace pellix::intents
