#pragma once

#include <QLocale>
#include <QString>

namespace pellix::store {

// A spending amount typed by the user.
namespace BudgetInput {

struct Result {
    enum class Kind { value, empty, invalid };
    Kind kind = Kind::invalid;
    double amount = 0;

    static Result value(double v) { return {Kind::value, v}; }
    static Result empty() { return {Kind::empty, 0}; }
    static Result invalid() { return {Kind::invalid, 0}; }
    friend bool operator==(const Result &a, const Result &b) {
        return a.kind == b.kind && (a.kind != Kind::value || a.amount == b.amount);
    }
};

// The locale's decimal form first, then a plain literal with a full stop; negative, NaN and
// infinite amounts are invalid.
Result parse(const QString &text, const QLocale &locale);

}  // namespace BudgetInput

}  // namespace pellix::store
