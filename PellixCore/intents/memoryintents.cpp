/*
 * Carries out three memory requests: saving a text, searching, and counting what is stored. Each
 * perform first asks services.gate with its own type name and returns the gate's error before it
 * reads an argument or the store. Saving and searching are coroutines that await services.memory
 * and turn an exception from it into an error of kind failed; counting runs synchronously over
 * rows read from the model context. The wording comes from separate static functions that touch no
 * store, and the finished text serves as both value and dialogue.
 */
#include "intents/memoryintents.h"

#include "store/agentnames.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "text/counted.h"
#include "text/textutil.h"

#include <QHash>

#include <algorithm>
#include <exception>

namespace pellix::intents {

namespace {


// Rounds to a whole number without clamping: 0.856 becomes "86%" and 1.2 would become "120%".
// asprintf ignores the user's locale, so the digits look the same everywhere.
QString percent(double fraction) { return QString::asprintf("%.0f%%", fraction * 100.0); }

// Keeps "not given" apart from "given but empty". An empty filter therefore stays a filter: in the
// stats report it would count only rows whose category is empty.
std::optional<QString> optionalText(const IntentArguments &a, const QString &name) {
    const auto it = a.constFind(name);
    if (it == a.cend()) return std::nullopt;
    return it->toString();
}

// Throws the stored exception again, since that is the way to reach its message. The pointer must
// not be null, so callers test it first. Anything not derived from std::exception gets the fixed
// sentence at the end.
QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("The memory operation failed.");
}

}  // namespace

// An absent argument gives the single default tag, but a given empty string gives no tags at all.
// " a, b ,,c" becomes "a", "b", "c".
QStringList SaveMemoryIntent::tagList(const std::optional<QString> &tags) {
    if (!tags) return {QStringLiteral("shortcut")};
    QStringList out;
    // Empty pieces are skipped before trimming, so only commas that touch drop a piece.
    for (const QString &piece : tags->split(u',', Qt::SkipEmptyParts)) {
        // Spaces and tabs only: a line feed stays part of the tag.
        qsizetype from = 0, to = piece.size();
        while (from < to && (piece[from] == u' ' || piece[from] == u'\t')) ++from;
        while (to > from && (piece[to - 1] == u' ' || piece[to - 1] == u'\t')) --to;
        out << piece.mid(from, to - from);
    }
    return out;
}

// Shows the importance as the caller gave it in double precision, not the float that goes into the
// store request. With no tags the last line ends after its label.
QString SaveMemoryIntent::confirmation(bool isPinned, const QString &category, double importance, const QStringList &tags) {
    QString text = QStringLiteral("\u2705 Saved to memory");
    if (isPinned) text += QStringLiteral(" \U0001F4CC");
    text += QStringLiteral("\n  Category: ") + category;
    text += QStringLiteral("\n  Importance: ") + percent(importance);
    text += QStringLiteral("\n  Tags: ") + tags.join(QStringLiteral(", "));
    return text;
}

QCoro::Task<std::expected<IntentResult, IntentError>> SaveMemoryIntent::perform(IntentArguments arguments,
                                                                                MemoryIntentServices services,
                                                                                std::stop_token stop) {
    if (auto refused = services.gate(typeName)) co_return std::unexpected(*refused);
    const QString category = arguments.value(QStringLiteral("category")).toString();
    // A missing argument yields an invalid variant, which reads as 0.0 here and as false or an
    // empty string in the neighbouring lines.
    const double importance = arguments.value(QStringLiteral("importance")).toDouble();
    const bool isPinned = arguments.value(QStringLiteral("isPinned")).toBool();
    const QStringList tags = tagList(optionalText(arguments, QStringLiteral("tags")));

    chat::MemoryStoreRequest request;
    request.text = arguments.value(QStringLiteral("content")).toString();
    // The text intents store their remembered answers under this same agent name.
    request.agentName = store::actionsAgentName;
    request.tags = tags;
    request.category = category;
    request.importance = static_cast<float>(importance);  // stored single precision
    request.isPinned = isPinned;
    request.isUserCreated = true;
    // The handler only records the exception; the reply is formed after it, so a failure of the
    // store reaches the caller as a value and does not leave the coroutine as an exception.
    std::exception_ptr error;
    try {
        co_await services.memory->storeWithDedup(request, services.context, stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return std::unexpected(IntentError{IntentError::Kind::failed, describe(error)});
    // Reached whenever the store call ends without throwing, whatever it did with a duplicate: its
    // result is not consulted.
    co_return IntentResult::same(confirmation(isPinned, category, importance, tags));
}

// Numbers the hits from 1 in the order received and does no sorting or limiting of its own. An
// empty list gets its own sentence that repeats the query.
QString SearchMemoryIntent::resultText(const QString &query, const std::vector<chat::MemorySearchResult> &hits,
                                       const exports::TranscriptDates &dates) {
    if (hits.empty()) return QStringLiteral("No memories found matching '") + query + QStringLiteral("'.");
    QString text = QStringLiteral("Found ") +
                   text::counted(qint64(hits.size()), QStringLiteral("matching memory"), QStringLiteral("matching memories"), QLocale::c()) +
                   QStringLiteral(":\n\n");
    int n = 0;
    for (const auto &hit : hits) {
        // arg() fills the number in before the category is appended, so a percent sign followed by
        // a digit in stored text is never taken for a placeholder. A hit without a category shows
        // empty brackets.
        text += QStringLiteral("%1. [").arg(++n) + hit.category.value_or(QString()) + QStringLiteral("] ");
        // A present summary wins over the content, which is shortened only when it stands in for a
        // missing summary.
        text += hit.summary ? *hit.summary : text::graphemePrefix(hit.content, 120);
        text += QStringLiteral("\n   \U0001F4C5 ") + dates.mediumDate(hit.createdAt);
        text += QStringLiteral(" \u00B7 \u2B50\uFE0F ") + percent(hit.importance);
        if (hit.sourceAgentName) text += QStringLiteral(" \u00B7 \U0001F916 ") + store::shownAgentName(*hit.sourceAgentName);
        text += QStringLiteral("\n\n");
    }
    return text;
}

QCoro::Task<std::expected<IntentResult, IntentError>> SearchMemoryIntent::perform(IntentArguments arguments,
                                                                                  MemoryIntentServices services,
                                                                                  std::stop_token stop) {
    if (auto refused = services.gate(typeName)) co_return std::unexpected(*refused);
    chat::MemorySearchQuery q;
    q.query = arguments.value(QStringLiteral("query")).toString();
    // Both filters stay unset when their argument is absent; an empty one is passed on as given.
    q.filterCategory = optionalText(arguments, QStringLiteral("categoryFilter"));
    q.filterAgentName = optionalText(arguments, QStringLiteral("agentFilter"));
    q.excludingMemoryOffThreads = false;
    // The argument is read as a 64-bit integer while topK is an int, hence the cast. A missing
    // argument becomes 0.
    q.topK = static_cast<int>(arguments.value(QStringLiteral("maxResults")).toLongLong());
    std::vector<chat::MemorySearchResult> hits;
    std::exception_ptr error;
    try {
        hits = co_await services.memory->search(q, stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return std::unexpected(IntentError{IntentError::Kind::failed, describe(error)});
    co_return IntentResult::same(resultText(q.query, hits, services.dates));
}

// One pass fills all tallies, then the text is put together from them. With no rows kept, the
// category and provider headings still appear with nothing below them, while the agent section is
// left out.
QString MemoryStatsIntent::report(const std::vector<Row> &rows, const std::optional<QString> &categoryFilter) {
    qint64 kept = 0, pinned = 0, userCreated = 0;
    QHash<QString, qint64> categories, agents, providers;
    for (const auto &row : rows) {
        // The filter comes before any counting, so the total, pinned, agent and provider figures
        // all describe the filtered rows. The comparison is exact, including case.
        if (categoryFilter && row.category != *categoryFilter) continue;
        ++kept;
        ++categories[row.category];
        // Tallied under the shown name, so stored names that map to the same shown text share one
        // count. Rows without an agent are left out, and the agent counts can add up to less than
        // the total.
        if (row.sourceAgentName) ++agents[store::shownAgentName(*row.sourceAgentName)];
        if (row.isPinned) ++pinned;
        if (row.isUserCreated) ++userCreated;
        ++providers[row.embeddingProvider];
    }
    // Larger counts first; equal counts in code-point order of the text, so a report is stable.
    auto sorted = [](const QHash<QString, qint64> &tally) {
        // A QHash has no dependable order, so the pairs are copied out before sorting.
        std::vector<std::pair<QString, qint64>> out(tally.keyValueBegin(), tally.keyValueEnd());
        std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
            if (a.second != b.second) return a.second > b.second;
            // QString's own comparison works on UTF-16 units and would put U+1F600, which begins
            // with D83D, before U+FF5E. Whole code points put it after.
            return a.first.toUcs4() < b.first.toUcs4();
        });
        return out;
    };
    auto lines = [](const std::vector<std::pair<QString, qint64>> &pairs, std::size_t limit) {
        QString out;
        for (std::size_t i = 0; i < pairs.size() && i < limit; ++i)
            out += QStringLiteral("  \u2022 %1: %2\n").arg(pairs[i].first).arg(pairs[i].second);
        return out;
    };
    QString text = QStringLiteral("\U0001F4CA Pellix Memory Stats");
    if (categoryFilter) text += QStringLiteral(" \u2014 ") + *categoryFilter;
    text += QStringLiteral("\n\n");
    text += QStringLiteral("Total Memories: %1\n").arg(kept);
    text += QStringLiteral("Pinned: %1 \u00B7 User Created: %2\n\n").arg(pinned).arg(userCreated);
    text += QStringLiteral("\U0001F4C1 Categories:\n") + lines(sorted(categories), SIZE_MAX);
    // Agents stop at five lines, unlike the other sections, where SIZE_MAX means no limit. With
    // seven agents the two sorted last are not shown.
    if (!agents.isEmpty()) text += QStringLiteral("\n\U0001F916 Top Agents:\n") + lines(sorted(agents), 5);
    text += QStringLiteral("\n\U0001F527 Providers:\n") + lines(sorted(providers), SIZE_MAX);
    return text;
}

// The order of the requested columns is a contract with the indexes used below: values[0] is the
// category and values[4] the embedding provider. Change both together.
std::vector<MemoryStatsIntent::Row> MemoryStatsIntent::readRows(store::ModelContext &context) {
    using store::MemoryEntry;
    std::vector<Row> rows;
    auto read = context.fetchColumns(MemoryEntry::description(), {},
                                     {MemoryEntry::fCategory, MemoryEntry::fSourceAgentName, MemoryEntry::fIsPinned,
                                      MemoryEntry::fIsUserCreated, MemoryEntry::fEmbeddingProvider});
    if (!read) return rows;  // a failed read reports no memories
    rows.reserve(read->size());
    // Anything other than a string, including a null column, counts as absent.
    auto text = [](const store::StoreValue &v) -> std::optional<QString> {
        if (const auto *s = std::get_if<QString>(&v)) return *s;
        return std::nullopt;
    };
    // Flags are expected as 64-bit integers; zero or another type reads as false.
    auto flag = [](const store::StoreValue &v) {
        const auto *n = std::get_if<qint64>(&v);
        return n && *n != 0;
    };
    for (const auto &values : *read) {
        if (values.size() < 5) continue;
        // Category and provider fall back to an empty string and are still tallied, but a missing
        // agent stays absent so that the report can skip it.
        rows.push_back({text(values[0]).value_or(QString()), text(values[1]), flag(values[2]), flag(values[3]),
                        text(values[4]).value_or(QString())});
    }
    return rows;
}

std::expected<IntentResult, IntentError> MemoryStatsIntent::perform(const IntentArguments &arguments,
                                                                    const MemoryIntentServices &services) {
    if (auto refused = services.gate(typeName)) return std::unexpected(*refused);
    std::vector<Row> rows;
    // A QPointer turns null once its object is destroyed. The report then shows zero memories and
    // no error is returned.
    if (services.context) rows = readRows(*services.context);
    return IntentResult::same(report(rows, optionalText(arguments, QStringLiteral("categoryFilter"))));
}

}  // namespace pellix::intents
