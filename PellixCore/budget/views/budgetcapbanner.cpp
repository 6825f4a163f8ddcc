#include "budget/views/budgetcapbanner.h"

namespace pellix::budget {

BudgetCapBanner::BudgetCapBanner(BudgetBlockState &state, QObject *parent) : QObject(parent), m_state(state) {
    connect(&m_state, &BudgetBlockState::changed, this, &BudgetCapBanner::changed);
}

BudgetCapBanner::Form BudgetCapBanner::form() const {
    // A refusal stays visible even when the budget was cleared after it.
    if (m_state.blockMessage()) return Form::Block;
    const BudgetGate *gate = m_state.gate();
    if (gate && gate->manager().monthlyBudgetUSD() > 0 && gate->raiseSteps() >= 1) return Form::Raised;
    return Form::None;
}

QString BudgetCapBanner::blockAccessibleLabel() const {
    return m_state.blockSpokenMessage().value_or(blockMessage());
}

}  // namespace pellix::budget
