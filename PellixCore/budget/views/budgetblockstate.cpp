#include "budget/views/budgetblockstate.h"

namespace pellix::budget {

BudgetBlockState::BudgetBlockState(BudgetGate &gate, Action send, QObject *parent)
    : QObject(parent), m_gate(gate), m_send(std::move(send)) {}

void BudgetBlockState::block(const BudgetGate::Notice &notice, Action retry) {
    m_message = notice.display;
    m_spoken = notice.spoken;
    m_pendingRetry = std::move(retry);
    Q_EMIT changed();
}

void BudgetBlockState::clearBlockMessage() {
    m_message.reset();
    m_spoken.reset();
    Q_EMIT changed();
}

void BudgetBlockState::raiseBudgetCapAndSend() {
    m_gate.raiseCapForThisMonth();
    ++m_revision;
    m_message.reset();
    m_spoken.reset();
    Action retry = std::exchange(m_pendingRetry, Action());
    Q_EMIT changed();
    if (retry)
        retry();
    else if (m_send)
        m_send();
}

void BudgetBlockState::restoreBudgetCap() {
    m_gate.restoreCap();
    ++m_revision;
    Q_EMIT changed();
}

void BudgetBlockState::dismissBudgetBlock() {
    m_message.reset();
    m_spoken.reset();
    m_pendingRetry = {};
    Q_EMIT changed();
}

}  // namespace pellix::budget
