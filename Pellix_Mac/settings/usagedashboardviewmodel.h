#pragma once

#include "Pellix_Mac/settings/budgetcardviewmodel.h"
#include "budget/cachingsummary.h"
#include "budget/usagecostestimator.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::settings {

// Everything the usage dashboard shows below its budget card, worked out from scratch on each refresh.
struct UsageDashboard {
    QString totalTokens, promptTokens, completionTokens;  // the three badges
    double estimatedCost = 0;
    QString cachingLine;  // empty when nothing was cached
    qint64 messageCount = 0;
    qint64 threadCount = 0;
    QString dateRange;
    struct ModelRow {
        QString model, badge, price;  // price: the cost, or "Free (…)"
        bool isFree = false;
        QString in, out, total;       // the locale's grouped integers
    };
    QList<ModelRow> models;
    qint64 runCount = 0;
    QString runsText, runTokens, runCost;  // runCost empty when nothing was spent
    struct ThreadRow {
        QString position, title, messages, tokens, cost;
    };
    QList<ThreadRow> topThreads;  // at most ten
    QList<ProviderUsageRow> providers;
    QString priceFootnote;
};

struct UsageInputs {
    QList<budget::UsageMessage> assistantMessages;  // thread after thread, in stored order
    QList<budget::UsageThread> threads;              // every thread, replies or not
    QList<budget::UsageCostEstimator::RunUsage> runs;
    qint64 runTotalTokens = 0;  // the runs' own totals
    QHash<QString, QString> customProviderNames;  // by id; a deleted server keeps showing its id
};

// The assistant replies, threads and autonomous runs of the store, as they are now.
UsageInputs usageInputsFromStore(store::ModelContext &context);

UsageDashboard computeUsageDashboard(const UsageInputs &inputs, const budget::CacheUsageLedger &ledger,
                                     const budget::PriceBook &priceBook, const QLocale &locale);
// "—", one day, or the first and last day joined by " – ", in the locale's medium date format.
QString usageDateRange(const QList<budget::UsageMessage> &messages, const QLocale &locale);

// The usage dashboard's cards below the budget card.
class UsageDashboardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(QString totalTokens READ totalTokens NOTIFY changed)
    Q_PROPERTY(QString promptTokens READ promptTokens NOTIFY changed)
    Q_PROPERTY(QString completionTokens READ completionTokens NOTIFY changed)
    Q_PROPERTY(QString costText READ costText NOTIFY changed)
    Q_PROPERTY(QString cachingLine READ cachingLine NOTIFY changed)
    Q_PROPERTY(qint64 messageCount READ messageCount NOTIFY changed)
    Q_PROPERTY(qint64 threadCount READ threadCount NOTIFY changed)
    Q_PROPERTY(QString dateRange READ dateRange NOTIFY changed)
    Q_PROPERTY(QVariantList models READ models NOTIFY changed)
    Q_PROPERTY(bool hasRuns READ hasRuns NOTIFY changed)
    Q_PROPERTY(QString runsText READ runsText NOTIFY changed)
    Q_PROPERTY(QString runTokens READ runTokens NOTIFY changed)
    Q_PROPERTY(QString runCost READ runCost NOTIFY changed)
    Q_PROPERTY(QVariantList topThreads READ topThreads NOTIFY changed)
    Q_PROPERTY(QString priceFootnote READ priceFootnote NOTIFY changed)
    Q_PROPERTY(int priceRefreshCount READ priceRefreshCount NOTIFY changed)
public:
    using Source = std::function<UsageInputs()>;
    // refreshPrices: asks the live price list to refresh and calls back (on this thread) when
    // it was updated or found unchanged.
    UsageDashboardViewModel(Source source, std::shared_ptr<budget::CacheUsageLedger> ledger,
                            std::shared_ptr<const budget::PriceBook> priceBook, ProviderUsageModel *providers,
                            std::function<void(std::function<void()>)> refreshPrices = {}, QObject *parent = nullptr);

    // Shows the dashboard: reads the store again and asks for fresh prices.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void shown();

    const UsageDashboard &dashboard() const { return m_d; }
    QString totalTokens() const { return m_d.totalTokens; }
    QString promptTokens() const { return m_d.promptTokens; }
    QString completionTokens() const { return m_d.completionTokens; }
    QString costText() const;
    QString cachingLine() const { return m_d.cachingLine; }
    qint64 messageCount() const { return m_d.messageCount; }
    qint64 threadCount() const { return m_d.threadCount; }
    QString dateRange() const { return m_d.dateRange; }
    QVariantList models() const;
    bool hasRuns() const { return m_d.runCount > 0; }
    QString runsText() const { return m_d.runsText; }
    QString runTokens() const { return m_d.runTokens; }
    QString runCost() const { return m_d.runCost; }
    QVariantList topThreads() const;
    QString priceFootnote() const { return m_d.priceFootnote; }
    int priceRefreshCount() const { return m_priceRefreshCount; }

Q_SIGNALS:
    void changed();

private:
    Source m_source;
    std::shared_ptr<budget::CacheUsageLedger> m_ledger;
    std::shared_ptr<const budget::PriceBook> m_priceBook;
    ProviderUsageModel *m_providers;
    std::function<void(std::function<void()>)> m_refreshPrices;
    UsageDashboard m_d;
    int m_priceRefreshCount = 0;
};

}  // namespace pellix::settings
