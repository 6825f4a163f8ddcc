#pragma once

#include <QString>

#include <expected>

namespace pellix {

// Arithmetic for the calculator tool: numbers, + - * / ^ (also ** × ÷ − –), %, "of", pi, sqrt and
// parentheses, read by its own tokenizer and recursive-descent parser. Nothing is executed.
namespace SafeExpressionEvaluator {

struct Token {
    enum class Kind { number, plus, minus, star, slash, caret, percent, lparen, rparen, pi, sqrt, of };
    Kind kind;
    double value = 0;  // number only

    QString description() const;
    bool operator==(const Token &) const = default;
};

struct Failure {
    enum class Kind { unexpectedCharacter, unexpectedToken, empty, tooLong, unexpectedEnd, tooDeep, divisionByZero, notFinite };
    Kind kind;
    QString payload;  // unexpectedCharacter and unexpectedToken only

    QString description() const;
    bool operator==(const Failure &) const = default;
};

inline constexpr qsizetype maxLength = 200;
inline constexpr int maxDepth = 32;

std::expected<double, Failure> evaluate(const QString &expression);

// How the platform prints a double: "3.0", "0.5", "1e+16".
QString describeDouble(double value);

}  // namespace SafeExpressionEvaluator

}  // namespace pellix
