#include "context/contextplanner.h"

#include "context/tokenestimatecache.h"

#include <algorithm>

namespace pellix::context {

ContextBudget ContextBudget::of(qint64 contextWindow, std::optional<qint64> maxTokens,
                                const std::optional<QString> &systemPrompt) {
    const qint64 desired = maxTokens ? *maxTokens : std::min(contextWindow / 4, defaultReplyReserve);
    ContextBudget b;
    b.contextWindow = contextWindow;
    b.replyReserve = std::min(contextWindow / 2, desired);
    b.systemTokens = TokenEstimator::text(systemPrompt.value_or(QString())) + hiddenSystemOverhead;
    return b;
}

qint64 ContextBudget::inputBudget() const { return std::max(rawInputBudget(), minimumInputBudget); }

namespace TokenEstimator {

qint64 text(const QString &s) {
    const char16_t *p = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    // Branch-free counts so long texts vectorise.
    qint64 ascii = 0;
    for (qsizetype i = 0; i < n; ++i) ascii += p[i] < 0x80;
    if (ascii == n) return (ascii + 3) / 4;
    // A surrogate pair is one scalar; a lone surrogate counts as one by itself. A low surrogate
    // pairs only with the unit before it, so no pair is counted twice.
    qint64 pairs = 0;
    for (qsizetype i = 0; i + 1 < n; ++i)
        pairs += (p[i] >= 0xD800 && p[i] <= 0xDBFF) & (p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF);
    const qint64 other = (n - ascii) - pairs;
    return other + (ascii + 3) / 4;
}

qint64 message(const ContextItem &item) { return text(item.text) + perMessage + item.imageCount * perImage; }

qint64 messages(const std::vector<ContextItem> &items) {
    qint64 sum = 0;
    for (const auto &i : items) sum += message(i);
    return sum;
}

}  // namespace TokenEstimator

namespace {

struct Considered {
    std::optional<QString> summary;
    std::vector<const ContextItem *> items;  // after the newest marker, markers left out
    std::vector<size_t> positions;           // each one's index in the full list
};

Considered consider(const std::vector<ContextItem> &items) {
    Considered out;
    size_t start = 0;
    for (size_t i = items.size(); i-- > 0;) {
        if (items[i].isMarker) {
            out.summary = items[i].text;
            start = i + 1;
            // Messages written beside the marker's time can sort before it; they are not covered.
            if (!items[i].coveredThroughId.isEmpty())
                for (size_t j = i; j-- > 0;)
                    if (items[j].id == items[i].coveredThroughId) {
                        start = j + 1;
                        break;
                    }
            break;
        }
    }
    out.items.reserve(items.size() - start);
    out.positions.reserve(items.size() - start);
    for (size_t i = start; i < items.size(); ++i)
        if (!items[i].isMarker) {
            out.items.push_back(&items[i]);
            out.positions.push_back(i);
        }
    return out;
}

qint64 summaryCost(const std::optional<QString> &summary) {
    return summary ? TokenEstimator::text(*summary) + TokenEstimator::perMessage : 0;
}

}  // namespace

namespace ContextPlanner {

ContextPlan plan(const std::vector<ContextItem> &items, const ContextBudget &budget, TokenEstimateCache *cache) {
    const Considered c = consider(items);
    const auto &list = c.items;
    const qint64 count = qint64(list.size());
    std::vector<qint64> cost(list.size());
    qint64 messagesTotal = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        cost[i] = cache ? cache->message(*list[i], c.positions[i]) : TokenEstimator::message(*list[i]);
        messagesTotal += cost[i];
    }
    const qint64 s = summaryCost(c.summary);
    const qint64 total = s + messagesTotal;
    const qint64 b = budget.inputBudget();

    ContextPlan out;
    out.summary = c.summary;
    auto idsFrom = [&](qint64 from, qint64 to) {
        QStringList ids;
        ids.reserve(to - from);
        for (qint64 i = from; i < to; ++i) ids.append(list[size_t(i)]->id);
        return ids;
    };

    if (total <= b) {
        out.sendIds = idsFrom(0, count);
        out.estimatedTokens = total;
        return out;
    }

    qint64 target = qint64(double(std::max<qint64>(b - s, 0)) * tailShare);
    if (target < 2) target = 1;

    qint64 keepStart = count;
    qint64 sum = 0;
    for (qint64 i = count - 1; i >= 0; --i) {
        sum += cost[size_t(i)];
        if (sum > target && i != count - 1) break;
        keepStart = i;
    }

    auto isUser = [&](qint64 i) { return list[size_t(i)]->role == QLatin1String("user"); };
    qint64 cut = -1;
    for (qint64 i = keepStart; i < count; ++i)
        if (isUser(i)) {
            cut = i;
            break;
        }
    if (cut < 0)
        for (qint64 i = count - 1; i >= 0; --i)
            if (isUser(i)) {
                cut = i;
                break;
            }
    if (cut < 0) cut = count > 0 ? count - 1 : 0;
    cut = std::min(cut, std::max<qint64>(count - 1, 0));

    if (cut > 0) {
        out.summariseIds = idsFrom(0, cut);
        out.sendIds = idsFrom(cut, count);
        out.needsCompaction = true;
        qint64 kept = s;
        for (qint64 i = cut; i < count; ++i) kept += cost[size_t(i)];
        out.estimatedTokens = kept;
        return out;
    }
    out.sendIds = idsFrom(0, count);
    out.unfixable = true;
    out.estimatedTokens = total;
    return out;
}

qint64 usage(const std::vector<ContextItem> &items, TokenEstimateCache *cache) {
    const Considered c = consider(items);
    qint64 sum = summaryCost(c.summary);
    for (size_t i = 0; i < c.items.size(); ++i)
        sum += cache ? cache->message(*c.items[i], c.positions[i]) : TokenEstimator::message(*c.items[i]);
    return std::max<qint64>(sum, 1);
}

}  // namespace ContextPlanner

}  // namespace pellix::context
