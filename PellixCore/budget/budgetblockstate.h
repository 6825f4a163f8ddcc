#pragma once

#include "budget/budgetgate.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pellix::budget {

// The budget part of a chat's view model: the refused send's notice, the retry to run after a
// raise, and a revision that moves on every raise or restore so the banner redraws. The chat
// view model holds one; its banner reads it.
class BudgetBlockState : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    // gate: none where there is no monthly cap. send: sends the composer's message again.
    BudgetBlockState(BudgetGate *gate, Action send, QObject *parent = nullptr);

    const std::optional<QString> &blockMessage() const { return m_message; }
    const std::optional<QString> &blockSpokenMessage() const { return m_spoken; }
    int raiseRevision() const { return m_revision; }
    bool hasPendingRetry() const { return bool(m_pendingRetry); }
    BudgetGate *gate() const { return m_gate; }

    // Stores the refusal; retry is what to run after a raise (nothing for an ordinary send).
    void block(const BudgetGate::Notice &notice, Action retry = {});
    void clearBlockMessage();
    // One step up for this month, then the retry or, without one, the send again.
    void raiseBudgetCapAndSend();
    // The same without the send: whether a pending retry ran.
    bool raiseBudgetCapAndRetry();
    void restoreBudgetCap();
    // Forgets the refusal and its retry; sends nothing. Whoever dismisses it (the banner or the
    // chat), dismissed() follows.
    void dismissBudgetBlock();

Q_SIGNALS:
    void changed();
    // The notice appeared or went.
    void blockMessageChanged();
    void raiseRevisionChanged();
    void dismissed();

private:
    void setMessage(std::optional<QString> message, std::optional<QString> spoken);
    void bumpRevision();

    BudgetGate *m_gate;
    Action m_send;
    Action m_pendingRetry;
    std::optional<QString> m_message;
    std::optional<QString> m_spoken;
    int m_revision = 0;
};

}  // namespace pellix::budget
