#include "budget/budgetgate.h"

#include "budget/approxmoney.h"
#include "budget/requestturn.h"
#include "budget/usagecostestimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellix::budget {

BudgetGate::BudgetGate(std::shared_ptr<platform::Defaults> defaults, MonthCalendar calendar,
                       std::shared_ptr<SpendSource> spend, LocalNetworkCheck isLocalNetwork, QString localeId)
    : m_defaults(defaults), m_manager(defaults), m_calendar(std::move(calendar)), m_spend(std::move(spend)),
      m_isLocalNetwork(std::move(isLocalNetwork)), m_locale(std::move(localeId)) {}

QString BudgetGate::locale() const { return m_locale.isEmpty() ? ApproxMoney::currentLocale() : m_locale; }

int BudgetGate::raiseSteps() const {
    // Keys from another month read as no raise, so a raise lapses by itself.
    const QVariant month = m_defaults->value(raiseMonthKey);
    if (!month.isValid() || month.toString() != m_calendar.monthKey()) return 0;
    bool ok = false;
    const qlonglong steps = m_defaults->value(raiseStepsKey).toLongLong(&ok);
    if (!ok || steps < 1) return 0;
    return int(std::min<qlonglong>(steps, std::numeric_limits<int>::max()));
}

double BudgetGate::raiseExtraUSD() const {
    if (raiseSteps() == 0) return 0;
    bool ok = false;
    const double extra = m_defaults->value(raiseExtraKey).toDouble(&ok);
    if (!ok || std::isnan(extra) || extra < 0) return 0;
    return extra;
}

double BudgetGate::chatCapUSD() const {
    const double budget = m_manager.monthlyBudgetUSD();
    if (!(budget > 0)) return 0;
    return budget + raiseExtraUSD();
}

double BudgetGate::raiseCapForThisMonth() {
    const double budget = m_manager.monthlyBudgetUSD();
    if (!(budget > 0)) return chatCapUSD();
    const int steps = raiseSteps();
    const double extra = raiseExtraUSD() + budget;
    m_defaults->setValue(raiseMonthKey, m_calendar.monthKey());
    m_defaults->setValue(raiseStepsKey, qlonglong(steps) + 1);
    m_defaults->setValue(raiseExtraKey, extra);
    return budget + extra;
}

void BudgetGate::restoreCap() {
    m_defaults->remove(raiseMonthKey);
    m_defaults->remove(raiseStepsKey);
    m_defaults->remove(raiseExtraKey);
}

double BudgetGate::currentSpend() const {
    const auto start = m_calendar.startOfMonthMs();
    if (!start || !m_spend) return 0;
    return m_spend->spendSince(*start);
}

QString BudgetGate::money(double usd, int digits, bool spoken) const {
    return spoken ? ApproxMoney::spokenUSD(usd, digits, locale()) : ApproxMoney::displayUSD(usd, digits, locale());
}

QString BudgetGate::blockText(double spend, bool honoringRaise, bool spoken) const {
    const double budget = m_manager.monthlyBudgetUSD();
    const QString b = money(budget, 2, spoken);
    const QString s = money(spend, 2, spoken);
    if (!honoringRaise) {
        return QStringLiteral("Your monthly budget of ") + b + QStringLiteral(" is used up (about ") + s
            + QStringLiteral(" this month, estimated). Nothing was sent. Raise the budget in Usage & Costs, or switch "
                             "to an on-device model.");
    }
    if (!isCapRaisedForThisMonth()) {
        return QStringLiteral("Your monthly budget of ") + b + QStringLiteral(" is used up (about ") + s
            + QStringLiteral(" this month, estimated). Nothing was sent. Raise the cap by ") + b
            + QStringLiteral(" for this month with one tap, change the budget in Usage & Costs, or switch to an "
                             "on-device model.");
    }
    const QString c = money(chatCapUSD(), 2, spoken);
    return QStringLiteral("Your raised budget of ") + c + QStringLiteral(" for this month is used up (about ") + s
        + QStringLiteral(" spent, estimated). Nothing was sent. Raise the cap by another ") + b
        + QStringLiteral(" with one tap, change the budget in Usage & Costs, or switch to an on-device model.");
}

bool BudgetGate::billsProvider(const QString &providerId) const {
    if (providerId == AIConsentManager::includedProviderId) return false;
    if (AIConsentManager::localProviderIds().contains(providerId)) return false;
    return !(m_isLocalNetwork && m_isLocalNetwork(providerId));
}

bool BudgetGate::countsAgainstCap(const QString &providerId) const {
    return billsProvider(providerId) && m_manager.monthlyBudgetUSD() > 0;
}

PaidRequestLane::Lease BudgetGate::holdPaidRequest(const QString &providerId) const {
    if (!billsProvider(providerId)) return {};
    return m_lane->hold();
}

QCoro::Task<std::optional<PaidRequestLane::Lease>> BudgetGate::waitForPaidTurn(QString providerId,
                                                                               std::stop_token stop) const {
    if (!billsProvider(providerId)) co_return PaidRequestLane::Lease();
    // Without a cap nothing is waited for, but the request is counted: a cap set while it runs
    // makes the next request wait for it.
    if (!countsAgainstCap(providerId)) co_return m_lane->hold();
    const auto lane = m_lane;  // the gate may go while this waits
    auto waiting = lane->waitForTurn(stop);
    auto turn = co_await std::move(waiting);
    co_return turn;
}

double BudgetGate::costOf(const QString &providerId, const QString &model, qint64 promptTokens,
                          qint64 completionTokens) const {
    const PriceBook &book = m_priceBook ? *m_priceBook : EmptyPriceBook::instance();
    return UsageCostEstimator::estimateCost(providerId, model, promptTokens, completionTokens, {}, book);
}

QCoro::Task<std::optional<PaidRequestLane::Lease>> BudgetGate::requirePaidTurn(std::shared_ptr<const BudgetGate> gate,
                                                                                QString providerId, bool honoringRaise,
                                                                                std::stop_token stop) {
    auto taking = takePaidTurn(std::move(gate), std::move(providerId), honoringRaise, std::move(stop));
    auto turn = co_await std::move(taking);
    if (turn.refusal) throw BudgetExceededError(turn.refusal->display, turn.refusal->spoken);
    if (!turn.lease) co_return std::nullopt;
    co_return std::move(*turn.lease);
}

QCoro::Task<BudgetGate::PaidTurn> BudgetGate::takePaidTurn(std::shared_ptr<const BudgetGate> gate, QString providerId,
                                                           bool honoringRaise, std::stop_token stop) {
    const auto turn = RequestTurn::queued(std::move(gate), std::move(providerId), honoringRaise);
    auto clearing = RequestTurn::clear(turn, std::move(stop));
    const RequestTurn::Cleared cleared = co_await std::move(clearing);
    if (cleared == RequestTurn::Cleared::refused) co_return PaidTurn{nullptr, turn->refusal()};
    if (cleared == RequestTurn::Cleared::stopped) co_return PaidTurn{};
    co_return PaidTurn{std::make_shared<PaidRequestLane::Lease>(turn->takeLease()), std::nullopt};
}

std::optional<BudgetGate::Notice> BudgetGate::blockNotice(const QString &providerId, bool honoringRaise) const {
    if (!countsAgainstCap(providerId)) return std::nullopt;
    const double spend = currentSpend() + m_lane->heldAside();
    if (!(spend >= capUSD(honoringRaise))) return std::nullopt;
    return capNotice(spend, honoringRaise);
}

BudgetGate::Notice BudgetGate::capNotice(double spend, bool honoringRaise) const {
    return Notice{blockText(spend, honoringRaise, false), blockText(spend, honoringRaise, true)};
}

std::optional<QString> BudgetGate::blockReason(const QString &providerId, bool honoringRaise) const {
    const auto notice = blockNotice(providerId, honoringRaise);
    if (!notice) return std::nullopt;
    return notice->display;
}

void BudgetGate::require(const QString &providerId) const {
    if (const auto notice = blockNotice(providerId, false)) throw BudgetExceededError(notice->display);
}

QString BudgetGate::raiseButtonTitle(bool spoken) const {
    const QString b0 = money(m_manager.monthlyBudgetUSD(), 0, spoken);
    if (!isCapRaisedForThisMonth()) return QStringLiteral("Raise cap for this month (+") + b0 + QStringLiteral(")");
    return QStringLiteral("Raise cap by another ") + b0;
}

QString BudgetGate::raisedBannerText(bool spoken) const {
    const QString c = money(chatCapUSD(), 2, spoken);
    const QString b = money(m_manager.monthlyBudgetUSD(), 2, spoken);
    const QString s = money(currentSpend(), 2, spoken);
    return QStringLiteral("Budget cap raised for this month to ") + c + QStringLiteral(" (your usual cap is ") + b
        + QStringLiteral("). About ") + s + QStringLiteral(" spent so far, estimated. Agents and background tasks still "
                                                           "stop at ")
        + b + QStringLiteral(". It switches back automatically next month.");
}

}  // namespace pellix::budget
