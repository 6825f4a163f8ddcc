#pragma once

#include "budget/cachingsummary.h"
#include "budget/pricebook.h"
#include "llm/llmtypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pellix::budget {

class CacheUsageLedger;
class MonthCalendar;

// Prices one model request in US dollars from the built-in table, a provider baseline or the
// live OpenRouter list, and says where the price came from. Pure functions of the arguments.
class UsageCostEstimator {
public:
    struct PriceRow {
        QStringList needles;  // lower case; all must occur in the model id
        double input = 0;     // dollars per million prompt tokens
        double output = 0;    // dollars per million completion tokens
        bool isEstimate = false;
    };

    class PriceBasis {
    public:
        enum class Kind { Live, Published, Estimate, OnDevice };
        static PriceBasis live(qint64 fetchedAtMs) { return PriceBasis(Kind::Live, fetchedAtMs); }
        static PriceBasis published() { return PriceBasis(Kind::Published); }
        static PriceBasis estimate() { return PriceBasis(Kind::Estimate); }
        static PriceBasis onDevice() { return PriceBasis(Kind::OnDevice); }

        Kind kind() const { return m_kind; }
        // The list's fetch time for a live price.
        std::optional<qint64> fetchedAtMs() const { return m_fetchedAtMs; }
        // "Live price", "Estimate", or nothing.
        std::optional<QString> badge() const;
        bool operator==(const PriceBasis &) const = default;

    private:
        explicit PriceBasis(Kind kind, std::optional<qint64> at = std::nullopt) : m_kind(kind), m_fetchedAtMs(at) {}
        Kind m_kind;
        std::optional<qint64> m_fetchedAtMs;
    };

    struct CostEstimate {
        double usd = 0;
        PriceBasis basis = PriceBasis::estimate();
        bool operator==(const CostEstimate &) const = default;
    };

    // Keys the per-model usage summary; an absent provider differs from every id.
    struct ModelUsageKey {
        std::optional<QString> provider;
        QString model;
        bool operator==(const ModelUsageKey &) const = default;
    };

    // What the cost of one autonomous run is computed from.
    struct RunUsage {
        QString providerId;
        QString model;
        qint64 promptTokens = 0;
        qint64 completionTokens = 0;
        qint64 updatedAtMs = 0;  // ms since 1970
    };

    // One row of the per-model summary.
    struct ModelUsage {
        qint64 prompt = 0;
        qint64 completion = 0;
        qint64 total = 0;
        llm::CacheUsage cache;
        bool operator==(const ModelUsage &) const = default;
    };
    struct ProviderUsage {
        QString provider;
        qint64 totalTokens = 0;
        double cost = 0;
        bool operator==(const ProviderUsage &) const = default;
    };
    struct ThreadUsage {
        QString title;
        qint64 totalTokens = 0;
        qint64 messageCount = 0;
        double cost = 0;
        bool operator==(const ThreadUsage &) const = default;
    };

    static inline const QString priceTableDate = QStringLiteral("2026-10-03");
    static constexpr double cacheWriteMultiplier5m = 1.25;
    static constexpr double cacheWriteMultiplier1h = 2.0;
    static constexpr double cacheReadMultiplierDefault = 0.1;

    static const std::vector<PriceRow> &priceTable();
    // The first row whose needles all occur in the lower-cased id.
    static const PriceRow *priceRow(const QString &modelId);
    static double cacheReadMultiplier(const QString &modelId);

    static CostEstimate estimate(const std::optional<QString> &provider, const QString &model, qint64 promptTokens,
                                 qint64 completionTokens, const llm::CacheUsage &cache, const PriceBook &priceBook);
    static double estimateCost(const std::optional<QString> &provider, const QString &model, qint64 promptTokens,
                               qint64 completionTokens, const llm::CacheUsage &cache, const PriceBook &priceBook);
    // What caching saved on one request; negative when the writes cost more than the reads saved.
    static double cacheSavings(const std::optional<QString> &provider, const QString &model,
                               const llm::CacheUsage &cache, const PriceBook &priceBook);
    static double totalCost(const QList<RunUsage> &autonomousRuns, const PriceBook &priceBook);

    // This month's spend of a list of messages (created at or after the start of the month)
    // and of autonomous runs (last updated at or after it); 0 when the month has no start.
    static double spendThisMonth(const QList<UsageMessage> &messages, const CacheUsageLedger &ledger,
                                 const MonthCalendar &calendar, const PriceBook &priceBook);
    static double spendThisMonth(const QList<RunUsage> &autonomousRuns, const MonthCalendar &calendar,
                                 const PriceBook &priceBook);

    // Breakdowns for the usage dashboard.
    static QHash<ModelUsageKey, ModelUsage> usageByModel(const QList<UsageMessage> &messages,
                                                         const CacheUsageLedger &ledger);
    static QList<ProviderUsage> usageByProvider(const QList<UsageMessage> &messages, const CacheUsageLedger &ledger,
                                                const PriceBook &priceBook);
    static QList<ThreadUsage> threadStats(const QList<UsageThread> &threads, const CacheUsageLedger &ledger,
                                          const PriceBook &priceBook);
    // The sentence under cost figures; the fetch time is written in the given locale (ICU id)
    // and the local time zone.
    static QString priceFootnote(const PriceBook &priceBook, const QString &localeId);
    static QString priceFootnote(const PriceBook &priceBook);
};

size_t qHash(const UsageCostEstimator::ModelUsageKey &key, size_t seed = 0);

}  // namespace pellix::budget
