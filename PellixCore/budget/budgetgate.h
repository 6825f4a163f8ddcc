#pragma once

#include "budget/aiconsentmanager.h"
#include "budget/budgetmanager.h"
#include "budget/monthcalendar.h"
#include "budget/paidrequestlane.h"
#include "budget/pricebook.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace pellix::budget {

// What has been spent since a moment; the store's implementation is StoreMonthSpend.
class SpendSource {
public:
    virtual ~SpendSource() = default;
    virtual double spendSince(qint64 startMs) = 0;
};

// Whether a paid request may go out this month, the one-tap raise of the chat cap for the
// month, and the texts around both. Used on the UI thread.
class BudgetGate {
public:
    static inline const QString raiseMonthKey = QStringLiteral("budget.raise.month");
    static inline const QString raiseStepsKey = QStringLiteral("budget.raise.steps");
    static inline const QString raiseExtraKey = QStringLiteral("budget.raise.extraUSD");

    struct Notice {
        QString display;
        QString spoken;
        bool operator==(const Notice &) const = default;
    };

    class BudgetExceededError : public std::exception {
    public:
        explicit BudgetExceededError(QString reason, QString spoken = {})
            : m_reason(std::move(reason)), m_spoken(std::move(spoken)), m_what(m_reason.toStdString()) {}
        const QString &reason() const { return m_reason; }
        QString errorDescription() const { return m_reason; }
        // The notice as a screen reader or a voice says it; the reason when none was given.
        const QString &spoken() const { return m_spoken.isEmpty() ? m_reason : m_spoken; }
        const char *what() const noexcept override { return m_what.c_str(); }

    private:
        QString m_reason;
        QString m_spoken;
        std::string m_what;
    };

    // localeId: an ICU locale id; empty means ApproxMoney::currentLocale().
    BudgetGate(std::shared_ptr<platform::Defaults> defaults, MonthCalendar calendar, std::shared_ptr<SpendSource> spend,
               LocalNetworkCheck isLocalNetwork, QString localeId = {});

    const BudgetManager &manager() const { return m_manager; }
    const MonthCalendar &calendar() const { return m_calendar; }

    int raiseSteps() const;
    double raiseExtraUSD() const;
    bool isCapRaisedForThisMonth() const { return raiseSteps() > 0; }
    double chatCapUSD() const;
    // Adds one budget to this month's chat cap; returns the new cap (0, writing nothing, when
    // no budget is set).
    double raiseCapForThisMonth();
    void restoreCap();

    // This month's estimated spend; 0 when the month has no start.
    double currentSpend() const;

    // The notice when the provider must be refused: the spend, with what turns waiting in the
    // lane were billed and have not saved, has reached the cap (the raised one when
    // honoringRaise).
    std::optional<Notice> blockNotice(const QString &providerId, bool honoringRaise) const;
    // The cap the request is read against, and its notice for that spend.
    double capUSD(bool honoringRaise) const { return honoringRaise ? chatCapUSD() : m_manager.monthlyBudgetUSD(); }
    Notice capNotice(double spend, bool honoringRaise) const;
    std::optional<QString> blockReason(const QString &providerId, bool honoringRaise) const;
    // The usual cap, for agents and background work; throws BudgetExceededError.
    void require(const QString &providerId) const;

    // A request to the provider is billed: not Pellix Included, not on this machine or the local
    // network.
    bool billsProvider(const QString &providerId) const;
    // A request to the provider costs against the cap: a paid provider, with a budget set.
    bool countsAgainstCap(const QString &providerId) const;
    // The month's spend counts a request only once its usage is saved, so every paid request
    // holds a lease while it runs, with a cap or without (a cap set meanwhile is then read with
    // it): counted at once, or once its turn comes under a cap, so it reads the spend with every
    // earlier request's usage saved. Both give an empty lease when the provider is not billed;
    // the wait gives nothing when stopped first. A turn of several requests reads the cap
    // before each through RequestTurn.
    PaidRequestLane::Lease holdPaidRequest(const QString &providerId) const;
    QCoro::Task<std::optional<PaidRequestLane::Lease>> waitForPaidTurn(QString providerId, std::stop_token stop) const;
    // What the reported tokens cost, as the month's spend prices them.
    double costOf(const QString &providerId, const QString &model, qint64 promptTokens, qint64 completionTokens) const;
    // An answer's reported tokens, priced into the lane's measure of what an answer may cost.
    void noteAnswer(const QString &providerId, const QString &model, qint64 promptTokens,
                    qint64 completionTokens) const {
        m_lane->noteCost(costOf(providerId, model, promptTokens, completionTokens));
    }
    // Prices from this book where the month's spend has live ones; the table's until set.
    void setPriceBook(const PriceBook *priceBook) { m_priceBook = priceBook; }
    const PaidRequestLane &paidLane() const { return *m_lane; }
    std::shared_ptr<PaidRequestLane> lane() const { return m_lane; }
    // A paid request of anyone but the chat (agents, discussions, voice, Work): its turn in the
    // lane, then the cap (the raised one when honoringRaise) read as RequestTurn reads it for
    // each request; throws BudgetExceededError when it is used up. Hold the lease until the
    // request's usage is saved; nothing when stopped first. Never wait for it while holding
    // another lease.
    static QCoro::Task<std::optional<PaidRequestLane::Lease>> requirePaidTurn(std::shared_ptr<const BudgetGate> gate,
                                                                              QString providerId, bool honoringRaise,
                                                                              std::stop_token stop);
    // The same turn with the cap's refusal as a value: the lease (empty when stopped first), or
    // the notice the used-up cap gives, the lease then let go.
    struct PaidTurn {
        std::shared_ptr<PaidRequestLane::Lease> lease;
        std::optional<Notice> refusal;
    };
    static QCoro::Task<PaidTurn> takePaidTurn(std::shared_ptr<const BudgetGate> gate, QString providerId, bool honoringRaise,
                                              std::stop_token stop);

    QString raiseButtonTitle(bool spoken) const;
    QString raisedBannerText(bool spoken) const;

private:
    QString locale() const;
    QString money(double usd, int digits, bool spoken) const;
    QString blockText(double spend, bool honoringRaise, bool spoken) const;

    std::shared_ptr<platform::Defaults> m_defaults;
    BudgetManager m_manager;
    MonthCalendar m_calendar;
    std::shared_ptr<SpendSource> m_spend;
    LocalNetworkCheck m_isLocalNetwork;
    QString m_locale;
    std::shared_ptr<PaidRequestLane> m_lane = std::make_shared<PaidRequestLane>();
    const PriceBook *m_priceBook = nullptr;
};

}  // namespace pellix::budget
