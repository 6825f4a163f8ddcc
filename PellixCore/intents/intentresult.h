#pragma once

#include <QString>

namespace pellix::intents {

// What a run answers: the value a shortcut passes on and the dialogue shown with it.
struct IntentResult {
    QString value;
    QString dialog;
    // The run failed and handled it: value and dialogue are its failure text.
    bool failed = false;
    static IntentResult same(const QString &text) { return {text, text}; }
    static IntentResult failure(const QString &text) { return {text, text, true}; }
    bool operator==(const IntentResult &) const = default;
};

// Why a run or query gave no result; each kind is its own error on the bus.
struct IntentError {
    enum class Kind { locked, invalidParameter, unknownIntent, failed };
    Kind kind = Kind::failed;
    QString message;
    bool operator==(const IntentError &) const = default;
};

}  // namespace pellix::intents
