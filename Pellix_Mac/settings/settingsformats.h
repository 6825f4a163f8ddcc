#pragma once

#include <QString>

namespace pellix::settings {

// Tokens as the usage dashboard writes them: 999, 1.5K, 1000.0K, 2.3M (a point, no grouping).
QString formatTokens(qint64 n);

// How close this month's spend is to the cap; both thresholds are inclusive.
enum class BudgetLevel { normal, close, exceeded };
BudgetLevel budgetLevel(double fraction);
// The fraction as a whole percentage truncated toward zero ("87%", "150%"). A fraction too large
// for an integer (a tiny cap) or not a number still gives a text, never undefined behaviour.
QString budgetPercentText(double fraction);

}  // namespace pellix::settings
