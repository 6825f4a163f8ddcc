#pragma once

#include "budget/pricebook.h"

#include <QList>
#include <QString>

#include <optional>

namespace pellix::budget {

class CacheUsageLedger;

// The fields of a stored message that pricing reads.
struct UsageMessage {
    QString id;
    std::optional<QString> providerType;
    std::optional<QString> providerModel;
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> totalTokens;
    QString roleRaw;
    qint64 createdAtMs = 0;  // ms since 1970
};

// A conversation as the usage summaries read it: its title and its live messages.
struct UsageThread {
    QString title;
    QList<UsageMessage> messages;
};

// What a list of replies cost and what prompt caching saved (or cost extra) on them.
struct CachingSummary {
    double savedUSD = 0;
    double actualUSD = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheWriteTokens = 0;

    static CachingSummary of(const QList<UsageMessage> &messages, const CacheUsageLedger &ledger,
                             const PriceBook &priceBook);

    double withoutCachingUSD() const { return actualUSD + savedUSD; }
    bool usedCaching() const { return cacheReadTokens > 0 || cacheWriteTokens > 0; }
    // Rounded with halves away from zero; 0 when nothing would have been paid.
    int percent() const;
    QString lineText() const;

    bool operator==(const CachingSummary &) const = default;
};

}  // namespace pellix::budget
