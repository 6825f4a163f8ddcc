/*
 * Turns the month's spend and cap into the texts of a budget card, and stored chat messages into
 * rows of tokens and cost per provider. The card keeps the spend and the raise from its last
 * refresh() but reads the cap from the budget manager each time, and one changed() signal covers
 * its changing properties. The usage model takes its rows whole through setRows(), which also
 * finds the largest total that the bar shares divide by. One role table serves both data() and
 * roleNames(), so the two cannot disagree.
 */
#include "Pellix_Mac/settings/budgetcardviewmodel.h"

#include "budget/approxmoney.h"
#include "budget/budgetcopy.h"
#include "budget/storemonthspend.h"
#include "budget/usagecostestimator.h"
#include "budget/usagemessagesmemo.h"
#include "store/budgetinput.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/providernames.h"
#include "viewsupport/rowroles.h"
#include "viewsupport/setifchanged.h"

#include <QLocale>


namespace pellix::settings {

BudgetCardViewModel::BudgetCardViewModel(std::shared_ptr<budget::BudgetManager> budget, std::function<double()> spend,
                                         std::function<Raise()> raise, QString localeId, QObject *parent)
    : QObject(parent), m_budget(std::move(budget)), m_spend(std::move(spend)), m_raise(std::move(raise)),
      m_locale(localeId.isEmpty() ? budget::ApproxMoney::currentLocale() : std::move(localeId)) {
    // The field's text comes from the manager only here; refresh() leaves m_text alone, so it does
    // not reformat what is being typed. A cap of 20 shows as "20.00", and a cap of 0 leaves the
    // field empty.
    const double cap = m_budget->monthlyBudgetUSD();
    if (cap > 0) m_text = QString::number(cap, 'f', 2);
    refresh();
}

void BudgetCardViewModel::refresh() {
    // Either callback may be empty: the spend then counts as 0, and a raise of zero steps keeps
    // raisedSentence() empty.
    m_spent = m_spend ? m_spend() : 0;
    m_raised = m_raise ? m_raise() : Raise{};
    Q_EMIT changed();
}

void BudgetCardViewModel::setBudgetText(const QString &text) {
    if (!viewsupport::setIfChanged(m_text, text)) return;
    const auto parsed = store::BudgetInput::parse(text, QLocale());
    // Text that is neither an amount nor empty leaves the stored cap as it was, while m_text keeps
    // what was typed. Clearing the field stores 0, which hasBudget() reads as no budget.
    if (parsed.kind == store::BudgetInput::Result::Kind::value) m_budget->setMonthlyBudgetUSD(parsed.amount);
    else if (parsed.kind == store::BudgetInput::Result::Kind::empty) m_budget->setMonthlyBudgetUSD(0);
    // Needed even when the spend is the same: the level, the progress and the sentences depend on
    // the cap, and refresh() emits their signal.
    refresh();
}

QString BudgetCardViewModel::levelName() const {
    switch (level()) {
    case BudgetLevel::exceeded: return QStringLiteral("exceeded");
    case BudgetLevel::close: return QStringLiteral("close");
    case BudgetLevel::normal: break;
    }
    return QStringLiteral("normal");
}

QString BudgetCardViewModel::money(double usd, int fractionDigits, bool spoken) const {
    return spoken ? budget::ApproxMoney::spokenUSD(usd, fractionDigits, m_locale)
                  : budget::ApproxMoney::displayUSD(usd, fractionDigits, m_locale);
}

QString BudgetCardViewModel::amountSentence(bool spoken) const {
    return money(m_spent, 2, spoken) + QStringLiteral(" of ") + money(m_budget->monthlyBudgetUSD(), 0, spoken) +
           QStringLiteral(" this month");
}

QString BudgetCardViewModel::raisedSentence(bool spoken) const {
    if (!hasBudget() || m_raised.steps < 1) return {};
    // %1 is the raised chat cap and %2 the ordinary monthly cap. Passing both to one arg() call
    // replaces them in a single pass, so text inside the first amount is never taken for a marker.
    return QStringLiteral("Chat cap raised to %1 for this month. Agents, roundtables and background tasks still stop "
                          "at %2. It resets next month.")
        .arg(money(m_raised.chatCapUSD, 0, spoken), money(m_budget->monthlyBudgetUSD(), 0, spoken));
}

QString BudgetCardViewModel::footnote() const {
    return budget::ApproxAmountFootnote::text(m_locale).value_or(QString());
}

QString BudgetCardViewModel::countedText() const { return budget::copy::countedRequests; }

QString BudgetCardViewModel::notice() const {
    switch (level()) {
    case BudgetLevel::exceeded:
        return QStringLiteral("You've exceeded this month's budget. Consider switching chats to a local model (free) to "
                              "avoid further API costs.");
    case BudgetLevel::close: return QStringLiteral("You're close to this month's budget.");
    case BudgetLevel::normal: break;
    }
    // Empty at the normal level, where there is nothing to warn about.
    return {};
}

namespace {
// A row as its roles read it: the bar's share needs the largest total.
struct UsageEntry {
    // A reference, so an entry must not outlive its row; data() builds one as a temporary for a
    // single lookup.
    const ProviderUsageRow &row;
    qint64 largest;
};
// Built on the first call and then shared by every model instance, so the lambdas may use only the
// entry they are given. For the share, totals of 300 and 1200 give 0.25 and 1.0.
const viewsupport::RowRoles<UsageEntry> &usageRoles() {
    using M = ProviderUsageModel;
    static const viewsupport::RowRoles<UsageEntry> roles(
        M::providerRole,
        {{M::providerRole, "provider",
          [](const UsageEntry &e) { return e.row.name.isEmpty() ? store::providerDisplayName(e.row.provider) : e.row.name; }},
         {M::tokensTextRole, "tokensText", [](const UsageEntry &e) { return formatTokens(e.row.totalTokens); }},
         {M::shareRole, "share", [](const UsageEntry &e) { return double(e.row.totalTokens) / double(e.largest); }},
         {M::costRole, "cost", [](const UsageEntry &e) { return e.row.cost; }},
         {M::colorRole, "barColor", [](const UsageEntry &e) { return providerBarColor(e.row.provider); }},
         {M::costTextRole, "costText", [](const UsageEntry &e) {
              // A row without a cost gets empty text, not a zero amount.
              return e.row.cost > 0 ? budget::ApproxMoney::displayUSD(e.row.cost, 2, budget::ApproxMoney::currentLocale())
                                    : QString();
          }}});
    return roles;
}
}  // namespace

QVariant ProviderUsageModel::data(const QModelIndex &index, int role) const {
    // Rejects rows out of range, indexes of other models and indexes with a parent, so the
    // subscript below stays within m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return usageRoles().value({m_rows[index.row()], m_largest}, role);
}

QHash<int, QByteArray> ProviderUsageModel::roleNames() const { return usageRoles().names(); }

void ProviderUsageModel::setRows(QList<ProviderUsageRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    // Starting at 1 keeps the share from dividing by zero when every total is 0.
    m_largest = 1;
    for (const auto &r : m_rows) m_largest = std::max(m_largest, r.totalTokens);
    endResetModel();
}

// Gathers the assistant messages of all threads, lets the estimator total them by provider, and
// joins in the custom names by id. The rows keep the estimator's order. A failed fetch of the
// threads gives an empty list.
QList<ProviderUsageRow> providerUsageFromStore(store::ModelContext &context, const budget::CacheUsageLedger &ledger,
                                               const budget::PriceBook &priceBook) {
    auto threads = context.fetch(store::FetchDescriptor<store::ChatThread>{});
    if (!threads) return {};
    budget::UsageMessagesMemo memo;
    const auto messages = memo.assistantMessages(QList<std::shared_ptr<store::ChatThread>>(threads->begin(), threads->end()));
    // Ids without an entry here get an empty name, which makes the provider role fall back to the
    // display name of the id.
    const auto names = customProviderNames(context);
    QList<ProviderUsageRow> rows;
    for (const auto &u : budget::UsageCostEstimator::usageByProvider(budget::usageMessages(messages), ledger, priceBook))
        rows.append({u.provider, u.totalTokens, u.cost, names.value(u.provider)});
    return rows;
}

QHash<QString, QString> customProviderNames(store::ModelContext &context) {
    QHash<QString, QString> names;
    if (auto providers = context.fetch(store::FetchDescriptor<store::CustomProvider>{}))
        for (const auto &p : *providers)
            if (!p->name().isEmpty()) names.insert(p->id(), p->name());
    return names;
}

QString providerBarColor(const QString &provider) {
    // Keys match by case: "openai" finds its green, while "OpenAI" falls through to the grey
    // default.
    static const QHash<QString, QString> colours{{"openai", "#34C759"},  {"anthropic", "#FF9500"},
                                                 {"gemini", "#007AFF"},  {"local", "#AF52DE"},
                                                 {"apple", "#AF52DE"},   {"ollama", "#30B0C7"},
                                                 {"openrouter", "#FF2D55"}};
    return colours.value(provider, QStringLiteral("#8E8E93"));
}

}  // namespace pellix::settings
