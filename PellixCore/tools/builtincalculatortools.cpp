/*
 * Answers arithmetic and unit-conversion requests with JSON text, and reports input it cannot use
 * as an "error" object. Arithmetic goes through the expression evaluator and is then formatted by
 * calculatorResult(). A conversion resolves the category alias, looks up both units in that
 * category's table and goes through the category's base unit. The tables are built once, on first
 * use, and only read afterwards.
 */
#include "tools/builtincalculatortools.h"

#include "text/json.h"
#include "toolsafety/safeexpressionevaluator.h"
#include "toolsafety/toolresultjson.h"

#include <QHash>
#include <QLocale>

#include <cmath>
#include <vector>

namespace pellix::tools::BuiltInCalculatorTools {

using text::Json;

QString calculatorResult(const QString &expression, double value) {
    // Whole numbers print without a decimal point: 6.0 gives "6", while 2.5 gives "2.5" and
    // 1234567.5 gives "1.23457e+06". The 1e15 limit keeps this branch where a double still holds
    // every integer exactly; from there on, and for infinity or NaN, which fail the first
    // comparison, the six-digit form is used.
    const bool whole = std::fabs(value) < 1e15 && value == std::round(value);
    const QString formatted = whole ? QString::asprintf("%.0f", value) : QString::asprintf("%.6g", value);
    return ToolResultJSON::encode(Json{{"expression", expression.toStdString()}, {"result", formatted.toStdString()}});
}

QString calculate(const QString &expression) {
    const auto value = SafeExpressionEvaluator::evaluate(expression);
    if (!value)
        return ToolResultJSON::encode(
            Json{{"error", (QStringLiteral("Could not evaluate expression: ") + value.error().description()).toStdString()}});
    return calculatorResult(expression, *value);
}

namespace {

// One unit with the spellings accepted for it. Aliases must be lower case, since unit() compares
// them with text that is already lower-cased.
struct Row {
    std::vector<const char *> aliases;
    Unit unit;
};

// Base units: kelvin, metre, kilogram, metre per second, litre, square metre.
const QHash<QString, std::vector<Row>> &tables() {
    static const QHash<QString, std::vector<Row>> t = [] {
        const double ft = 0.3048, mi = 1609.344, lb = 0.45359237, gal = 3.785411784;
        QHash<QString, std::vector<Row>> out;
        // Temperature is the one category that needs offsets, as its scales have different zeros.
        // For Fahrenheit, 32 gives 32 * 5/9 + 273.15 - 32 * 5/9 = 273.15 kelvin, the same as 0 °C.
        out.insert("temperature", {{{"celsius", "c", "°c"}, {QString::fromUtf8("°C"), 1, 273.15}},
                                   {{"fahrenheit", "f", "°f"}, {QString::fromUtf8("°F"), 5.0 / 9.0, 273.15 - 32 * 5.0 / 9.0}},
                                   {{"kelvin", "k"}, {"K", 1, 0}}});
        out.insert("length", {{{"meters", "meter", "m"}, {"m", 1}},
                              {{"kilometers", "km"}, {"km", 1000}},
                              {{"miles", "mile", "mi"}, {"mi", mi}},
                              {{"feet", "foot", "ft"}, {"ft", ft}},
                              {{"inches", "inch", "in"}, {"in", 0.0254}},
                              {{"centimeters", "cm"}, {"cm", 0.01}},
                              {{"millimeters", "mm"}, {"mm", 0.001}},
                              {{"yards", "yard", "yd"}, {"yd", 0.9144}}});
        // Ounces and stones derive from the pound, so the three stay consistent: 0.45359237 * 14
        // makes a stone 6.35029318 kg.
        out.insert("mass", {{{"kilograms", "kilogram", "kg"}, {"kg", 1}},
                            {{"grams", "gram", "g"}, {"g", 0.001}},
                            {{"pounds", "pound", "lb", "lbs"}, {"lb", lb}},
                            {{"ounces", "ounce", "oz"}, {"oz", lb / 16}},
                            {{"milligrams", "mg"}, {"mg", 1e-6}},
                            {{"stones", "stone", "st"}, {"st", lb * 14}}});
        out.insert("speed", {{{"kmh", "km/h", "kph"}, {"km/h", 1000.0 / 3600.0}},
                             {{"mph", "mi/h"}, {"mph", mi / 3600.0}},
                             {{"m/s", "ms"}, {"m/s", 1}},
                             {{"knots", "knot", "kn"}, {"kn", 1852.0 / 3600.0}}});
        // The smaller kitchen measures are fractions of the gallon: a cup is 3.785411784 / 16 =
        // 0.2365882365 L.
        out.insert("volume", {{{"liters", "liter", "l"}, {"L", 1}},
                              {{"milliliters", "ml"}, {"mL", 0.001}},
                              {{"gallons", "gallon", "gal"}, {"gal", gal}},
                              {{"cups", "cup"}, {"cup", gal / 16}},
                              {{"pints", "pint", "pt"}, {"pt", gal / 8}},
                              {{"quarts", "quart", "qt"}, {"qt", gal / 4}},
                              {{"fluid_ounces", "fl_oz", "floz"}, {"fl oz", gal / 128}}});
        out.insert("area", {{{"square_meters", "sqm", "m2"}, {QString::fromUtf8("m²"), 1}},
                            {{"square_kilometers", "sqkm", "km2"}, {QString::fromUtf8("km²"), 1e6}},
                            {{"square_feet", "sqft", "ft2"}, {QString::fromUtf8("ft²"), ft * ft}},
                            {{"square_miles", "sqmi", "mi2"}, {QString::fromUtf8("mi²"), mi * mi}},
                            {{"acres", "acre"}, {"ac", 4046.8564224}},
                            {{"hectares", "hectare", "ha"}, {"ha", 10000}}});
        return out;
    }();
    return t;
}

std::optional<QString> categoryName(const QString &lower) {
    // Each value here must be a key of tables(), otherwise unit() finds nothing for that category.
    static const QHash<QString, QString> aliases = {{"temperature", "temperature"}, {"temp", "temperature"},
                                                    {"length", "length"},           {"distance", "length"},
                                                    {"mass", "mass"},               {"weight", "mass"},
                                                    {"speed", "speed"},             {"volume", "volume"},
                                                    {"area", "area"}};
    const auto it = aliases.constFind(lower);
    if (it == aliases.cend()) return std::nullopt;
    return *it;
}

QString shortest(double value) {
    // Takes the fewest digits that read back as the same double, then marks whole values as
    // decimals: 20 becomes "20.0". Text with an exponent, infinity and NaN stay as they are, since
    // a suffix would spoil them.
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(value) && !s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

}  // namespace

// Expects a table key such as "temperature", not an alias such as "temp", and a unit spelling
// already lower-cased.
std::optional<Unit> unit(const QString &category, const QString &lowerCasedAlias) {
    const auto table = tables().constFind(category);
    if (table == tables().cend()) return std::nullopt;
    for (const Row &row : *table)
        for (const char *alias : row.aliases)
            if (QString::fromUtf8(alias) == lowerCasedAlias) return row.unit;
    return std::nullopt;
}

QString convertUnits(double value, const QString &from, const QString &to, const QString &category) {
    const auto name = categoryName(category.toLower());
    if (!name)
        return ToolResultJSON::encode(Json{{"error", (QStringLiteral("Unsupported category: ") + category +
                                                      QStringLiteral(". Supported: temperature, length, mass, speed, "
                                                                     "volume, area")).toStdString()}});
    // Both units are sought in the one category, so metres to kilograms ends as an unknown unit.
    const auto source = unit(*name, from.toLower());
    const auto target = unit(*name, to.toLower());
    if (!source || !target)
        return ToolResultJSON::encode(Json{{"error", (QStringLiteral("Unknown unit '") + from + QStringLiteral("' or '") + to +
                                                      QStringLiteral("' in category '") + category + QStringLiteral("'"))
                                                         .toStdString()}});
    // For 20 °C to Fahrenheit, the base is 20 * 1 + 273.15 = 293.15 K, and (293.15 - 255.3722) /
    // 0.5556 gives 68. No table row has a zero factor, which the division relies on.
    const double base = value * source->factor + source->offset;
    const double converted = (base - target->offset) / target->factor;
    // The output keeps four significant digits, so one mile reads "1609 m"; the category is echoed
    // as the caller spelled it.
    return ToolResultJSON::encode(Json{{"input", (shortest(value) + QLatin1Char(' ') + source->symbol).toStdString()},
                                       {"output", (QString::asprintf("%.4g", converted) + QLatin1Char(' ') + target->symbol).toStdString()},
                                       {"category", category.toStdString()}});
}

}  // namespace pellix::tools::BuiltInCalculatorTools
