/*
 * Turns the stored memories into the map's data: per-category counts, a timeline of dots grouped
 * by local day, and the detail of one clicked memory. The view model reads the rows when it is
 * built and again on each change its store watch reports, then counts categories, hands the
 * grouped days to the timeline and signals `changed`. The timeline cuts those days into slices one
 * grid row wide, and cuts them again when the view reports a width that alters the grid. Slices
 * refer to days by index, so the two are replaced within one model reset. The detail is not taken
 * from the rows read earlier but fetched from the store when asked for.
 */
#include "Pellix_Mac/memoryscreens/memorymapviewmodel.h"

#include "Pellix_Mac/memoryscreens/flowlayout.h"
#include "store/agentnames.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "store/safenumeric.h"
#include "text/textutil.h"

#include <QVariantMap>

#include <algorithm>

namespace pellix::memoryscreens {

namespace {

// The day grouping and the dots' times both go through here, so a dot's time belongs to the day it
// is listed under.
QDateTime localTime(store::Date d) { return store::toQDateTime(d).toLocalTime(); }

}  // namespace

qreal MemoryTimelineModel::dotSize(float importance) { return 24 + 20 * qreal(store::SafeNumeric::clampedImportance(importance)); }

// The list is flat, so a valid parent has no children; a row is a slice, and one day may fill
// several.
int MemoryTimelineModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_slices.size()); }

QHash<int, QByteArray> MemoryTimelineModel::roleNames() const {
    return {{DayRole, "day"}, {DotsRole, "dots"}, {ColumnWidthRole, "columnWidth"}};
}

QVariant MemoryTimelineModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Slice &slice = m_slices[size_t(index.row())];
    const Day &day = m_days[size_t(slice.day)];
    switch (role) {
    case DayRole: return day.date.toString(Qt::ISODate);
    case ColumnWidthRole: return m_columnWidth;
    // The dots are built on each request from the slice's half-open range [from, to) of the day's
    // entries.
    case DotsRole: {
        QVariantList dots;
        for (int i = slice.from; i < slice.to; ++i) {
            const MemoryRow &r = day.entries[size_t(i)];
            dots.append(QVariantMap{{QStringLiteral("entryId"), r.id.toString()},
                                    {QStringLiteral("size"), dotSize(r.importance)},
                                    {QStringLiteral("color"), categoryStyle(r.category.toString()).colorToken},
                                    {QStringLiteral("pinned"), r.isPinned},
                                    {QStringLiteral("ring"), r.relatedCount > 0},
                                    {QStringLiteral("time"), skeletonDateText(localTime(r.updatedAt), "jmm")}});
        }
        return dots;
    }
    }
    return {};
}

// The old slices index into the old days, so the view must not read between the assignment and the
// reflow; the reset spans both.
void MemoryTimelineModel::setDays(std::vector<Day> days) {
    beginResetModel();
    m_days = std::move(days);
    reflow();
    endResetModel();
}

void MemoryTimelineModel::setWidth(qreal width) {
    if (width == m_width) return;
    m_width = width;
    const GridColumns g = gridColumns(width);
    // A few pixels of resizing often leave the grid as it was; returning here spares the view a
    // reset, which would make it drop and rebuild its rows.
    if (g.count == m_columns && g.width == m_columnWidth) return;
    beginResetModel();
    m_columns = g.count;
    m_columnWidth = g.width;
    reflow();
    endResetModel();
}

// With 3 columns, a day of 7 entries gives the slices 0–3, 3–6 and 6–7; a slice never spans two
// days, and a day without entries gives none. The step is m_columns, which has to be at least 1
// for the loop to advance.
void MemoryTimelineModel::reflow() {
    m_slices.clear();
    for (int d = 0; d < int(m_days.size()); ++d)
        for (int from = 0; from < int(m_days[size_t(d)].entries.size()); from += m_columns)
            m_slices.push_back({d, from, std::min(from + m_columns, int(m_days[size_t(d)].entries.size()))});
}

MemoryMapViewModel::MemoryMapViewModel(store::ModelContext *context, QObject *parent)
    : QObject(parent), m_context(context), m_timeline(std::make_unique<MemoryTimelineModel>()) {
    if (m_context) {
        m_watch = std::make_unique<MemoryStoreWatch>(*m_context->container());
        connect(m_watch.get(), &MemoryStoreWatch::changed, this, &MemoryMapViewModel::reload);
    }
    // The watch reports later saves only, so the first read is made here; without a context it
    // leaves the map empty.
    reload();
}

MemoryMapViewModel::~MemoryMapViewModel() = default;

// Takes its own copy of the rows, because the entries are moved into the days.
std::vector<MemoryTimelineModel::Day> MemoryMapViewModel::daysOf(std::vector<MemoryRow> rows) {
    const auto micros = [](const MemoryRow &r) { return store::toMicroseconds(r.updatedAt); };
    // Sorting before grouping puts each day's entries earliest first; equal times keep the order
    // they came in.
    std::stable_sort(rows.begin(), rows.end(), [&](const MemoryRow &a, const MemoryRow &b) { return micros(a) < micros(b); });
    std::vector<MemoryTimelineModel::Day> days;
    for (auto &r : rows) {
        // The local date decides: a change at 23:30 UTC on March 9 falls on March 10 in a zone two
        // hours ahead.
        const QDate date = localTime(r.updatedAt).date();
        auto it = std::find_if(days.begin(), days.end(), [&](const auto &d) { return d.date == date; });
        if (it == days.end()) it = days.insert(days.end(), {date, {}});
        it->entries.push_back(std::move(r));
    }
    std::stable_sort(days.begin(), days.end(), [](const auto &a, const auto &b) { return a.date > b.date; });
    return days;
}

// Rows, counts and timeline are all replaced before `changed` goes out, so a binding that reads
// several of them sees one state. A context that has been destroyed counts as no memories, since
// the QPointer is then null.
void MemoryMapViewModel::reload() {
    m_rows = m_context ? readMemoryRows(*m_context) : std::vector<MemoryRow>{};
    m_categoryCounts.clear();
    for (const MemoryRow &r : m_rows) {
        auto it = std::find_if(m_categoryCounts.begin(), m_categoryCounts.end(), [&](const auto &c) { return c.first == r.category; });
        if (it == m_categoryCounts.end()) m_categoryCounts.emplace_back(r.category, 1);
        else ++it->second;
    }
    // Equal counts keep the order in which the categories were first met: fact 3, user 1, chat 3
    // becomes fact, chat, user.
    std::stable_sort(m_categoryCounts.begin(), m_categoryCounts.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    // Passes a copy; m_rows stays whole for the total and the pinned count.
    m_timeline->setDays(daysOf(m_rows));
    Q_EMIT changed();
}

int MemoryMapViewModel::pinned() const {
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const MemoryRow &r) { return r.isPinned; }));
}

QVariantList MemoryMapViewModel::categoryCounts() const {
    QVariantList out;
    for (const auto &[category, count] : m_categoryCounts)
        out.append(QVariantMap{{QStringLiteral("label"), text::capitalisedWords(category) + QStringLiteral(" (") +
                                                            QString::number(count) + QStringLiteral(")")},
                               {QStringLiteral("count"), count},
                               {QStringLiteral("color"), categoryStyle(category).colorToken}});
    return out;
}

// The key is the ISO date the timeline gives as its day role, parsed back here.
QString MemoryMapViewModel::dayTitle(const QString &day) const {
    const QDate date = QDate::fromString(day, Qt::ISODate);
    // Noon lies well away from midnight, where a clock change can skip or repeat an hour and shift
    // the formatted day.
    return skeletonDateText(QDateTime(date, QTime(12, 0)), "yMMMMd");
}

// Counts the whole day's entries rather than one slice's; a day not on the timeline gives 0.
int MemoryMapViewModel::dayCount(const QString &day) const {
    const QDate date = QDate::fromString(day, Qt::ISODate);
    for (const auto &d : m_timeline->days())
        if (d.date == date) return int(d.entries.size());
    return 0;
}

void MemoryMapViewModel::showDetail(const QString &entryId) {
    m_selectedEntryId = entryId;
    m_showingDetail = true;
    Q_EMIT changed();
}

void MemoryMapViewModel::closeDetail() {
    if (!m_showingDetail) return;
    m_showingDetail = false;  // the selection stays until the next click
    Q_EMIT changed();
}

// Read again after each `changed`, so an open detail follows later saves. If the memory is gone or
// the fetch fails the map is empty, while showingDetail stays true until closeDetail.
QVariantMap MemoryMapViewModel::detail() const {
    if (!m_showingDetail || !m_context) return {};
    auto found = m_context->fetch(store::FetchDescriptor<store::MemoryEntry>(
        store::Predicate::equal(QStringLiteral("id"), m_selectedEntryId)));
    if (!found || found->empty()) return {};
    const auto &e = found->front();
    const CategoryStyle style = categoryStyle(e->category());
    const auto row = [](const char *symbol, const char *label, const QString &value) {
        return QVariantMap{{QStringLiteral("symbol"), QString::fromLatin1(symbol)},
                           {QStringLiteral("label"), QString::fromLatin1(label)},
                           {QStringLiteral("value"), value}};
    };
    QVariantList particulars{row("calendar", "Created", skeletonDateText(localTime(e->createdAt()), "MMMdjmm"))};
    // Shown only when the last change is strictly later than the creation; with equal times the
    // row would repeat the one above.
    if (store::toMicroseconds(e->updatedAt()) > store::toMicroseconds(e->createdAt()))
        particulars << row("clock.arrow.circlepath", "Updated", skeletonDateText(localTime(e->updatedAt()), "MMMdjmm"));
    particulars << row("eye", "Accessed", QString::number(e->accessCount()) + QStringLiteral(" times"));
    // Source, tags and relations get a row only when there is something to show, so the list's
    // length varies and a row's position does not identify it.
    if (const auto agent = e->sourceAgentName()) particulars << row("person.circle", "Source", store::shownAgentName(*agent));
    if (!e->tags().isEmpty()) particulars << row("tag", "Tags", e->tags().join(QStringLiteral(", ")));
    if (const auto related = e->relatedEntryIds(); !related.isEmpty())
        particulars << row("link", "Related", QString::number(related.size()) + QStringLiteral(" connections"));
    return {{QStringLiteral("category"), text::capitalisedWords(e->category())},
            {QStringLiteral("symbol"), style.symbol},
            {QStringLiteral("color"), style.colorToken},
            {QStringLiteral("stars"), store::SafeNumeric::stars(e->importance(), 5)},
            {QStringLiteral("content"), e->content()},
            {QStringLiteral("particulars"), particulars}};
}

}  // namespace pellix::memoryscreens
