#pragma once

#include "platform/defaults.h"

#include <QString>

#include <memory>

namespace pellix::budget {

// The monthly budget setting, in US dollars; 0 means no budget.
class BudgetManager {
public:
    static inline const QString budgetKey = QStringLiteral("monthlyBudgetUSD");

    explicit BudgetManager(std::shared_ptr<platform::Defaults> defaults) : m_defaults(std::move(defaults)) {}

    double monthlyBudgetUSD() const;
    // Negative and not-a-number amounts are stored as 0.
    void setMonthlyBudgetUSD(double usd);
    bool isBudgetSet() const { return monthlyBudgetUSD() > 0; }
    // Not clamped: above 1 once the budget is overspent.
    double fractionUsed(double spend) const;

private:
    std::shared_ptr<platform::Defaults> m_defaults;
};

}  // namespace pellix::budget
