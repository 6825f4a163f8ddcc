/*
 * Turns stored chats and agent runs into the texts and rows of the usage dashboard. Data flows one
 * way: usageInputsFromStore() gathers the inputs, computeUsageDashboard() combines them with the
 * cache ledger and the price book, and the view model keeps the result and hands it to QML as
 * maps. The computing step does not touch the store, so it also works on inputs built by hand. The
 * view model has nothing computed until refresh() or shown() is called.
 */
#include "Pellix_Mac/settings/usagedashboardviewmodel.h"

#include "Pellix_Mac/settings/settingsformats.h"
#include "budget/approxmoney.h"
#include "budget/cacheusageledger.h"
#include "budget/icutext.h"
#include "budget/storemonthspend.h"
#include "budget/usagemessagesmemo.h"
#include "store/autonomousagentrun.h"
#include "store/chatthread.h"
#include "text/counted.h"

#include <QDateTime>
#include <QPointer>
#include <QVariantMap>

#include <unicode/datefmt.h>

#include <algorithm>
#include <memory>

namespace pellix::settings {

using budget::UsageCostEstimator;

namespace {

QString usd(double amount) { return budget::ApproxMoney::displayUSD(amount, 2, budget::ApproxMoney::currentLocale()); }

QString mediumDate(const QDateTime &when, const QLocale &locale) {
    // ICU hands over ownership of the format object, hence the unique_ptr.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale(locale.name().toUtf8().constData())));
    // ICU gives null when it cannot build the format; Qt's short date then stands in.
    if (!format) return locale.toString(when.date(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // ICU's UDate is also milliseconds since the epoch, held as a double, so no scaling is needed.
    format->format(static_cast<UDate>(when.toMSecsSinceEpoch()), text);
    return budget::icutext::toQString(text);
}

}  // namespace

QString usageDateRange(const QList<budget::UsageMessage> &messages, const QLocale &locale) {
    // Without this return, the iterators found below would point at the end of the list and be
    // dereferenced.
    if (messages.isEmpty()) return QStringLiteral("—");
    // Finds the earliest and latest message in one pass, so the list need not be sorted.
    auto [first, last] = std::minmax_element(messages.begin(), messages.end(),
                                             [](const auto &a, const auto &b) { return a.createdAtMs < b.createdAtMs; });
    const auto from = QDateTime::fromMSecsSinceEpoch(first->createdAtMs).toLocalTime();
    const auto to = QDateTime::fromMSecsSinceEpoch(last->createdAtMs).toLocalTime();
    // Days are compared in local time. Messages at 09:00 and 17:00 of one day give a single date;
    // 23:50 and 00:10 the next day give a range.
    if (from.date() == to.date()) return mediumDate(from, locale);
    return mediumDate(from, locale) + QStringLiteral(" – ") + mediumDate(to, locale);
}

// A fetch that fails leaves its part of the inputs empty, so the dashboard shows zeros there and
// the other parts are still filled.
UsageInputs usageInputsFromStore(store::ModelContext &context) {
    UsageInputs in;
    if (auto threads = context.fetch(store::FetchDescriptor<store::ChatThread>{})) {
        const QList<std::shared_ptr<store::ChatThread>> list(threads->begin(), threads->end());
        budget::UsageMessagesMemo memo;
        in.assistantMessages = budget::usageMessages(memo.assistantMessages(list));
        in.threads = budget::usageThreads(list);
    }
    if (auto runs = context.fetch(store::FetchDescriptor<store::AutonomousAgentRun>{})) {
        in.runs = budget::runUsages(*runs);
        for (const auto &r : *runs) in.runTotalTokens += r->totalTokens();
    }
    in.customProviderNames = customProviderNames(context);
    return in;
}

// Token totals, model rows and provider rows come from the chat messages. Agent runs add to
// estimatedCost, but their tokens stay in the separate run figures and are not part of
// totalTokens.
UsageDashboard computeUsageDashboard(const UsageInputs &in, const budget::CacheUsageLedger &ledger,
                                     const budget::PriceBook &priceBook, const QLocale &locale) {
    UsageDashboard d;
    const auto &messages = in.assistantMessages;
    qint64 total = 0, prompt = 0, completion = 0;
    for (const auto &m : messages) {
        // A message without a recorded count adds zero. The total is summed from its own field, so
        // it need not equal prompt plus completion.
        total += m.totalTokens.value_or(0);
        prompt += m.promptTokens.value_or(0);
        completion += m.completionTokens.value_or(0);
    }
    d.totalTokens = formatTokens(total);
    d.promptTokens = formatTokens(prompt);
    d.completionTokens = formatTokens(completion);

    // Largest first; a stable sort leaves equal totals in the map's order.
    const auto byModel = UsageCostEstimator::usageByModel(messages, ledger);
    // Copied out of the map, which is ordered by key and cannot be sorted by usage.
    QList<std::pair<UsageCostEstimator::ModelUsageKey, UsageCostEstimator::ModelUsage>> groups;
    for (auto it = byModel.begin(); it != byModel.end(); ++it) groups.append({it.key(), it.value()});
    std::stable_sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) { return a.second.total > b.second.total; });
    for (const auto &[key, use] : groups) {
        d.estimatedCost += UsageCostEstimator::estimateCost(key.provider, key.model, use.prompt, use.completion, use.cache, priceBook);
        const auto estimate = UsageCostEstimator::estimate(key.provider, key.model, use.prompt, use.completion, use.cache, priceBook);
        UsageDashboard::ModelRow row;
        row.model = key.model;
        // An estimate that is not above zero is shown as free, with the provider in brackets: the
        // custom provider's name if there is one, otherwise the id, and "local" when the message
        // names no provider, as in "Free (local)".
        if (estimate.usd > 0) {
            row.badge = estimate.basis.badge().value_or(QString());
            row.price = usd(estimate.usd);
        } else {
            row.isFree = true;
            const QString provider = key.provider.value_or(QStringLiteral("local"));
            row.price = QStringLiteral("Free (%1)").arg(in.customProviderNames.value(provider, provider));
        }
        // Rows show full figures in the locale's grouping, while the headline totals are
        // shortened: 1234567 is 1,234,567 here in US English, but 1.2M from formatTokens().
        row.in = locale.toString(use.prompt);
        row.out = locale.toString(use.completion);
        row.total = locale.toString(use.total);
        d.models.append(row);
    }
    // Kept in its own variable because it is both added to the overall estimate and shown on the
    // line for runs.
    const double runCost = UsageCostEstimator::totalCost(in.runs, priceBook);
    d.estimatedCost += runCost;

    const auto caching = budget::CachingSummary::of(messages, ledger, priceBook);
    if (caching.usedCaching()) d.cachingLine = caching.lineText();
    d.messageCount = messages.size();
    d.threadCount = in.threads.size();
    d.dateRange = usageDateRange(messages, locale);

    d.runCount = in.runs.size();
    const qint64 runTokens = in.runTotalTokens;
    d.runsText = text::counted(d.runCount, QStringLiteral("run"));
    d.runTokens = formatTokens(runTokens);
    // Left empty when the runs cost nothing, so no zero amount is shown.
    if (runCost > 0) d.runCost = usd(runCost);

    const auto threads = UsageCostEstimator::threadStats(in.threads, ledger, priceBook);
    // Takes at most the first ten, in the order threadStats() returns them. The type is given to
    // std::min because size() and the literal 10 differ in type.
    for (int i = 0; i < std::min<qsizetype>(threads.size(), 10); ++i) {
        const auto &t = threads[i];
        d.topThreads.append({QStringLiteral("%1.").arg(i + 1), t.title, text::counted(t.messageCount, QStringLiteral("message")),
                             formatTokens(t.totalTokens), t.cost > 0 ? usd(t.cost) : QString()});
    }
    // The last value stays empty for a provider without a custom name; unlike the "Free" text, it
    // does not fall back to the id.
    for (const auto &p : UsageCostEstimator::usageByProvider(messages, ledger, priceBook))
        d.providers.append({p.provider, p.totalTokens, p.cost, in.customProviderNames.value(p.provider)});
    d.priceFootnote = UsageCostEstimator::priceFootnote(priceBook);
    return d;
}

// The source, the providers model and refreshPrices may be empty and are tested before use. The
// ledger and the price book must be set, because refresh() dereferences them.
UsageDashboardViewModel::UsageDashboardViewModel(Source source, std::shared_ptr<budget::CacheUsageLedger> ledger,
                                                 std::shared_ptr<const budget::PriceBook> priceBook,
                                                 ProviderUsageModel *providers,
                                                 std::function<void(std::function<void()>)> refreshPrices,
                                                 QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_ledger(std::move(ledger)), m_priceBook(std::move(priceBook)),
      m_providers(providers), m_refreshPrices(std::move(refreshPrices)) {}

void UsageDashboardViewModel::refresh() {
    // Without a source the dashboard is computed from empty inputs.
    m_d = computeUsageDashboard(m_source ? m_source() : UsageInputs{}, *m_ledger, *m_priceBook, QLocale());
    // Set before changed() goes out, so whoever reacts to the signal finds provider rows from the
    // same computation.
    if (m_providers) m_providers->setRows(m_d.providers);
    Q_EMIT changed();
}

// Shows figures with the prices at hand first, then computes again once the price refresh reports
// back.
void UsageDashboardViewModel::shown() {
    refresh();
    if (!m_refreshPrices) return;
    QPointer<UsageDashboardViewModel> self(this);
    // The answer may come after this object is gone, hence the QPointer. The callback uses
    // refresh() and not shown(), which would ask for prices again.
    m_refreshPrices([self] {
        if (!self) return;
        ++self->m_priceRefreshCount;
        self->refresh();
    });
}

QString UsageDashboardViewModel::costText() const { return m_d.estimatedCost > 0 ? usd(m_d.estimatedCost) : QString(); }

// QML reads these values by key, so a renamed key breaks the pane without a compile error. Some
// keys differ from the struct's fields: in, out and total become inTokens, outTokens and
// totalTokens.
QVariantList UsageDashboardViewModel::models() const {
    QVariantList out;
    for (const auto &m : m_d.models)
        out.append(QVariantMap{{"model", m.model}, {"badge", m.badge}, {"price", m.price}, {"isFree", m.isFree},
                               {"inTokens", m.in}, {"outTokens", m.out}, {"totalTokens", m.total}});
    return out;
}

// The values are finished texts: position is "1." for the first thread, and cost is empty for a
// thread that cost nothing.
QVariantList UsageDashboardViewModel::topThreads() const {
    QVariantList out;
    for (const auto &t : m_d.topThreads)
        out.append(QVariantMap{{"position", t.position}, {"title", t.title}, {"messages", t.messages},
                               {"tokens", t.tokens}, {"cost", t.cost}});
    return out;
}

}  // namespace pellix::settings
