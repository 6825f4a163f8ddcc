#pragma once

#include <QString>

namespace pellix::mathengine {

// The error domain of parse and table errors.
inline constexpr auto MTParseError = "ParseError";

// Parse error codes; 9 is never produced.
enum class MTParseErrors : quint64 {
    MismatchBraces = 1,
    InvalidCommand = 2,
    CharacterNotFound = 3,
    MissingDelimiter = 4,
    InvalidDelimiter = 5,
    MissingRight = 6,
    MissingLeft = 7,
    InvalidEnv = 8,
    MissingBegin = 10,
    MissingEnd = 11,
    InvalidNumColumns = 12,
    InternalError = 13,
    InvalidLimits = 14,
    NestingTooDeep = 15,
    InvalidCharacter = 16,
    MissingArraySpec = 17,
    InvalidArraySpec = 18,
};

// An error value: domain, code and the message, which is also its localized description.
struct MTError {
    QString domain;
    quint64 code = 0;
    QString localizedDescription;

    static MTError parseError(MTParseErrors code, const QString &message) {
        return {QString::fromLatin1(MTParseError), quint64(code), message};
    }
};

}  // namespace pellix::mathengine
