#pragma once

#include <QString>

#include <optional>

namespace pellix::tools {

// "mcp_calculator" (the safe evaluator: nothing is executed) and "mcp_unit_converter".
namespace BuiltInCalculatorTools {

QString calculate(const QString &expression);
QString calculatorResult(const QString &expression, double value);
QString convertUnits(double value, const QString &from, const QString &to, const QString &category);

// A unit of a category: its symbol and how it maps to the category's base unit
// (base = value * factor + offset).
struct Unit {
    QString symbol;
    double factor = 1;
    double offset = 0;
};
std::optional<Unit> unit(const QString &category, const QString &lowerCasedAlias);

}  // namespace BuiltInCalculatorTools
}  // namespace pellix::tools
