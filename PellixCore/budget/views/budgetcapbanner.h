#pragma once

#include "budget/budgetblockstate.h"

#include <QObject>
#include <QString>
#include <qqmlintegration.h>

namespace pellix::budget {

// What the chat's budget strip shows and does: the block banner while a send is refused, the
// raised banner for the rest of a month with a raised cap, otherwise nothing.
class BudgetCapBanner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window")
    Q_PROPERTY(Form form READ form NOTIFY changed)
    Q_PROPERTY(QString blockTitle READ blockTitle CONSTANT)
    Q_PROPERTY(QString blockMessage READ blockMessage NOTIFY changed)
    Q_PROPERTY(QString blockAccessibleLabel READ blockAccessibleLabel NOTIFY changed)
    Q_PROPERTY(QString raiseTitle READ raiseTitle NOTIFY changed)
    Q_PROPERTY(QString raiseAccessibleLabel READ raiseAccessibleLabel NOTIFY changed)
    Q_PROPERTY(QString raisedText READ raisedText NOTIFY changed)
    Q_PROPERTY(QString raisedAccessibleLabel READ raisedAccessibleLabel NOTIFY changed)
public:
    enum class Form { None, Block, Raised };
    Q_ENUM(Form)

    static inline const QString blockTitleText = QStringLiteral("Monthly budget reached");
    static inline const QString dismissTitle = QStringLiteral("Not now");
    static inline const QString restoreTitle = QStringLiteral("Restore cap");

    explicit BudgetCapBanner(BudgetBlockState &state, QObject *parent = nullptr);

    Form form() const;
    QString blockTitle() const { return blockTitleText; }
    QString blockMessage() const { return m_state.blockMessage().value_or(QString()); }
    QString blockAccessibleLabel() const;
    QString raiseTitle() const { return gateText(&BudgetGate::raiseButtonTitle, false); }
    QString raiseAccessibleLabel() const { return gateText(&BudgetGate::raiseButtonTitle, true); }
    // The spend is read afresh each time, as the text is drawn.
    QString raisedText() const { return gateText(&BudgetGate::raisedBannerText, false); }
    QString raisedAccessibleLabel() const { return gateText(&BudgetGate::raisedBannerText, true); }

    Q_INVOKABLE void raiseCap() { m_state.raiseBudgetCapAndSend(); }
    Q_INVOKABLE void dismiss() { m_state.dismissBudgetBlock(); }
    Q_INVOKABLE void restoreCap() { m_state.restoreBudgetCap(); }

Q_SIGNALS:
    void changed();

private:
    // Empty without a gate (no monthly cap).
    QString gateText(QString (BudgetGate::*text)(bool) const, bool spoken) const {
        const BudgetGate *gate = m_state.gate();
        return gate ? (gate->*text)(spoken) : QString();
    }

    BudgetBlockState &m_state;
};

}  // namespace pellix::budget
