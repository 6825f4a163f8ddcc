#include "Pellix_Mac/settings/budgetcardviewmodel.h"

#include "budget/approxmoney.h"
#include "budget/storemonthspend.h"
#include "budget/usagecostestimator.h"
#include "budget/usagemessagesmemo.h"
#include "store/budgetinput.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "viewsupport/setifchanged.h"

#include <QLocale>


namespace pellix::settings {

BudgetCardViewModel::BudgetCardViewModel(std::shared_ptr<budget::BudgetManager> budget, std::function<double()> spend,
                                         std::function<Raise()> raise, QString localeId, QObject *parent)
    : QObject(parent), m_budget(std::move(budget)), m_spend(std::move(spend)), m_raise(std::move(raise)),
      m_locale(localeId.isEmpty() ? budget::ApproxMoney::currentLocale() : std::move(localeId)) {
    const double cap = m_budget->monthlyBudgetUSD();
    if (cap > 0) m_text = QString::number(cap, 'f', 2);
    refresh();
}

void BudgetCardViewModel::refresh() {
    m_spent = m_spend ? m_spend() : 0;
    m_raised = m_raise ? m_raise() : Raise{};
    Q_EMIT changed();
}

void BudgetCardViewModel::setBudgetText(const QString &text) {
    if (!viewsupport::setIfChanged(m_text, text)) return;
    const auto parsed = store::BudgetInput::parse(text, QLocale());
    if (parsed.kind == store::BudgetInput::Result::Kind::value) m_budget->setMonthlyBudgetUSD(parsed.amount);
    else if (parsed.kind == store::BudgetInput::Result::Kind::empty) m_budget->setMonthlyBudgetUSD(0);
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

QString BudgetCardViewModel::amountText() const {
    using budget::ApproxMoney;
    return ApproxMoney::displayUSD(m_spent, 2, m_locale) + QStringLiteral(" of ") +
           ApproxMoney::displayUSD(m_budget->monthlyBudgetUSD(), 0, m_locale) + QStringLiteral(" this month");
}

QString BudgetCardViewModel::amountSpoken() const {
    using budget::ApproxMoney;
    return ApproxMoney::spokenUSD(m_spent, 2, m_locale) + QStringLiteral(" of ") +
           ApproxMoney::spokenUSD(m_budget->monthlyBudgetUSD(), 0, m_locale) + QStringLiteral(" this month");
}

QString BudgetCardViewModel::raisedSentence(bool spoken) const {
    if (!hasBudget() || m_raised.steps < 1) return {};
    auto money = [&](double usd) {
        return spoken ? budget::ApproxMoney::spokenUSD(usd, 0, m_locale) : budget::ApproxMoney::displayUSD(usd, 0, m_locale);
    };
    return QStringLiteral("Chat cap raised to %1 for this month. Agents, roundtables and background tasks still stop "
                          "at %2. It resets next month.")
        .arg(money(m_raised.chatCapUSD), money(m_budget->monthlyBudgetUSD()));
}

QString BudgetCardViewModel::footnote() const {
    return budget::ApproxAmountFootnote::text(m_locale).value_or(QString());
}

QString BudgetCardViewModel::notice() const {
    switch (level()) {
    case BudgetLevel::exceeded:
        return QStringLiteral("You've exceeded this month's budget. Consider switching chats to a local model (free) to "
                              "avoid further API costs.");
    case BudgetLevel::close: return QStringLiteral("You're close to this month's budget.");
    case BudgetLevel::normal: break;
    }
    return {};
}

QVariant ProviderUsageModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto &row = m_rows[index.row()];
    switch (role) {
    case providerRole:
    case Qt::DisplayRole: return row.name.isEmpty() ? capitalisedWords(row.provider) : row.name;
    case tokensTextRole: return formatTokens(row.totalTokens);
    case shareRole: return double(row.totalTokens) / double(m_largest);
    case costRole: return row.cost;
    case colorRole: return providerBarColor(row.provider);
    case costTextRole:
        return row.cost > 0 ? budget::ApproxMoney::displayUSD(row.cost, 2, budget::ApproxMoney::currentLocale()) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> ProviderUsageModel::roleNames() const {
    return {{providerRole, "provider"}, {tokensTextRole, "tokensText"}, {shareRole, "share"}, {costRole, "cost"}, {colorRole, "barColor"}, {costTextRole, "costText"}};
}

void ProviderUsageModel::setRows(QList<ProviderUsageRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    m_largest = 1;
    for (const auto &r : m_rows) m_largest = std::max(m_largest, r.totalTokens);
    endResetModel();
}

QList<ProviderUsageRow> providerUsageFromStore(store::ModelContext &context, const budget::CacheUsageLedger &ledger,
                                               const budget::PriceBook &priceBook) {
    auto threads = context.fetch(store::FetchDescriptor<store::ChatThread>{});
    if (!threads) return {};
    budget::UsageMessagesMemo memo;
    const auto messages = memo.assistantMessages(QList<std::shared_ptr<store::ChatThread>>(threads->begin(), threads->end()));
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
    static const QHash<QString, QString> colours{{"openai", "#34C759"},  {"anthropic", "#FF9500"},
                                                 {"gemini", "#007AFF"},  {"local", "#AF52DE"},
                                                 {"apple", "#AF52DE"},   {"ollama", "#30B0C7"},
                                                 {"openrouter", "#FF2D55"}};
    return colours.value(provider, QStringLiteral("#8E8E93"));
}

QString capitalisedWords(const QString &text) {
    QString out = text.toLower();
    bool start = true;
    for (auto &c : out) {
        if (c.isSpace()) start = true;
        else if (start) {
            c = c.toUpper();
            start = false;
        }
    }
    return out;
}

}  // namespace pellix::settings
