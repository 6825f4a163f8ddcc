#include "budget/cachingsummary.h"

#include "budget/cacheusageledger.h"
#include "budget/usagecostestimator.h"

#include <cmath>

namespace pellix::budget {

CachingSummary CachingSummary::of(const QList<UsageMessage> &messages, const CacheUsageLedger &ledger,
                                  const PriceBook &priceBook) {
    CachingSummary summary;
    for (const UsageMessage &message : messages) {
        const llm::CacheUsage usage = ledger.usage(message.id);
        const QString model = message.providerModel.value_or(QString());
        summary.actualUSD += UsageCostEstimator::estimate(message.providerType, model, message.promptTokens.value_or(0),
                                                          message.completionTokens.value_or(0), usage, priceBook)
                                 .usd;
        if (usage.read() != 0 || usage.write() != 0)
            summary.savedUSD += UsageCostEstimator::cacheSavings(message.providerType, model, usage, priceBook);
        summary.cacheReadTokens += usage.read();
        summary.cacheWriteTokens += usage.write();
    }
    return summary;
}

int CachingSummary::percent() const {
    const double without = withoutCachingUSD();
    if (!(without > 0)) return 0;
    return int(std::round(savedUSD / without * 100.0));
}

QString CachingSummary::lineText() const {
    const QString amount = QString::asprintf("$%.2f", std::abs(savedUSD));
    const int p = percent();
    if (savedUSD >= 0)
        return QStringLiteral("Saved by caching ~") + amount + QStringLiteral(" (") + QString::number(p)
            + QStringLiteral("%)");
    return QStringLiteral("Caching has cost ~") + amount + QStringLiteral(" more so far (")
        + QString::number(std::abs(p)) + QStringLiteral("%): writes are repaid by later reads");
}

}  // namespace pellix::budget
