#include "budget/cacheusageledger.h"
#include "budget/monthcalendar.h"
#include "budget/usagecostestimator.h"

#include <algorithm>

namespace pellix::budget {

namespace {

double messageCost(const UsageMessage &m, const CacheUsageLedger &ledger, const PriceBook &priceBook) {
    return UsageCostEstimator::estimate(m.providerType, m.providerModel.value_or(QString()), m.promptTokens.value_or(0),
                                        m.completionTokens.value_or(0), ledger.usage(m.id), priceBook)
        .usd;
}

// The total a reply reports, or prompt plus completion when it reported none.
qint64 totalOrSum(const UsageMessage &m) {
    if (m.totalTokens) return *m.totalTokens;
    return m.promptTokens.value_or(0) + m.completionTokens.value_or(0);
}

}  // namespace

double UsageCostEstimator::spendThisMonth(const QList<UsageMessage> &messages, const CacheUsageLedger &ledger,
                                          const MonthCalendar &calendar, const PriceBook &priceBook) {
    const auto start = calendar.startOfMonthMs();
    if (!start) return 0;
    double sum = 0;
    for (const UsageMessage &m : messages)
        if (m.createdAtMs >= *start) sum += messageCost(m, ledger, priceBook);
    return sum;
}

double UsageCostEstimator::spendThisMonth(const QList<RunUsage> &autonomousRuns, const MonthCalendar &calendar,
                                          const PriceBook &priceBook) {
    const auto start = calendar.startOfMonthMs();
    if (!start) return 0;
    QList<RunUsage> month;
    for (const RunUsage &run : autonomousRuns)
        if (run.updatedAtMs >= *start) month.append(run);
    return totalCost(month, priceBook);
}

QHash<UsageCostEstimator::ModelUsageKey, UsageCostEstimator::ModelUsage>
UsageCostEstimator::usageByModel(const QList<UsageMessage> &messages, const CacheUsageLedger &ledger) {
    QHash<ModelUsageKey, ModelUsage> out;
    for (const UsageMessage &m : messages) {
        if (!m.providerModel) continue;
        const qint64 prompt = m.promptTokens.value_or(0);
        const qint64 completion = m.completionTokens.value_or(0);
        // Here an absent total is 0, not the sum.
        const qint64 total = m.totalTokens.value_or(0);
        if (prompt <= 0 && completion <= 0 && total <= 0) continue;
        ModelUsage &row = out[ModelUsageKey{m.providerType, *m.providerModel}];
        row.prompt += prompt;
        row.completion += completion;
        row.total += total;
        row.cache = row.cache + ledger.usage(m.id);
    }
    return out;
}

QList<UsageCostEstimator::ProviderUsage> UsageCostEstimator::usageByProvider(const QList<UsageMessage> &messages,
                                                                             const CacheUsageLedger &ledger,
                                                                             const PriceBook &priceBook) {
    QList<ProviderUsage> out;
    QHash<QString, qsizetype> index;
    for (const UsageMessage &m : messages) {
        const QString name = m.providerType.value_or(QStringLiteral("unknown"));
        auto it = index.constFind(name);
        if (it == index.constEnd()) {
            it = index.insert(name, out.size());
            out.append(ProviderUsage{name, 0, 0});
        }
        ProviderUsage &row = out[*it];
        row.totalTokens += totalOrSum(m);
        if (m.providerModel) row.cost += messageCost(m, ledger, priceBook);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ProviderUsage &a, const ProviderUsage &b) { return a.totalTokens > b.totalTokens; });
    return out;
}

QList<UsageCostEstimator::ThreadUsage> UsageCostEstimator::threadStats(const QList<UsageThread> &threads,
                                                                       const CacheUsageLedger &ledger,
                                                                       const PriceBook &priceBook) {
    QList<ThreadUsage> out;
    for (const UsageThread &thread : threads) {
        ThreadUsage row{thread.title, 0, 0, 0};
        for (const UsageMessage &m : thread.messages) {
            if (m.roleRaw != QLatin1String("assistant")) continue;
            ++row.messageCount;
            row.totalTokens += totalOrSum(m);
            if (m.providerModel) row.cost += messageCost(m, ledger, priceBook);
        }
        if (row.messageCount > 0) out.append(row);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ThreadUsage &a, const ThreadUsage &b) { return a.totalTokens > b.totalTokens; });
    return out;
}

}  // namespace pellix::budget
