#include "budget/budgetblockstate.h"

namespace pellix::budget {

BudgetBlockState::BudgetBlockState(BudgetGate *gate, Action send, QObject *parent)
    : QObject(parent), m_gate(gate), m_send(std::move(send)) {}

void BudgetBlockState::setMessage(std::optional<QString> message, std::optional<QString> spoken) {
    if (m_message == message && m_spoken == spoken) return;
    m_message = std::move(message);
    m_spoken = std::move(spoken);
    Q_EMIT blockMessageChanged();
    Q_EMIT changed();
}

void BudgetBlockState::bumpRevision() {
    ++m_revision;
    Q_EMIT raiseRevisionChanged();
    Q_EMIT changed();
}

void BudgetBlockState::block(const BudgetGate::Notice &notice, Action retry) {
    m_pendingRetry = std::move(retry);
    setMessage(notice.display, notice.spoken);
}

void BudgetBlockState::clearBlockMessage() { setMessage(std::nullopt, std::nullopt); }

bool BudgetBlockState::raiseBudgetCapAndRetry() {
    if (m_gate) m_gate->raiseCapForThisMonth();
    bumpRevision();
    setMessage(std::nullopt, std::nullopt);
    Action retry = std::exchange(m_pendingRetry, Action());
    if (!retry) return false;
    retry();
    return true;
}

void BudgetBlockState::raiseBudgetCapAndSend() {
    if (!raiseBudgetCapAndRetry() && m_send) m_send();
}

void BudgetBlockState::restoreBudgetCap() {
    if (m_gate) m_gate->restoreCap();
    bumpRevision();
}

void BudgetBlockState::dismissBudgetBlock() {
    m_pendingRetry = {};
    setMessage(std::nullopt, std::nullopt);
    Q_EMIT dismissed();
}

}  // namespace pellix::budget
