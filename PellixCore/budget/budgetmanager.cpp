#include "budget/budgetmanager.h"

#include <cmath>

namespace pellix::budget {

double BudgetManager::monthlyBudgetUSD() const {
    bool ok = false;
    const double v = m_defaults->value(budgetKey).toDouble(&ok);
    return ok && !std::isnan(v) ? v : 0;
}

void BudgetManager::setMonthlyBudgetUSD(double usd) {
    m_defaults->setValue(budgetKey, (std::isnan(usd) || usd < 0) ? 0.0 : usd);
}

double BudgetManager::fractionUsed(double spend) const {
    const double budget = monthlyBudgetUSD();
    if (!(budget > 0)) return 0;
    return spend / budget;
}

}  // namespace pellix::budget
