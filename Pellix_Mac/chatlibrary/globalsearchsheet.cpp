/*
 * Turns typed text into a grouped list of search hits. Each change of the query restarts a
 * single-shot timer; when it fires, one search runs and its result replaces the model's rows,
 * unless the query has changed meanwhile. The state string is computed from the query and the row
 * count together, so both places that alter either one compare it before and after to decide
 * whether to signal.
 */
#include "Pellix_Mac/chatlibrary/globalsearchsheet.h"

#include <algorithm>

namespace pellix::chatlibrary {

namespace {
using Kind = knowledge::GlobalSearchResult::Kind;
// Yields an empty title for a value outside the listed kinds.
QString sectionTitle(Kind kind) {
    switch (kind) {
    case Kind::chatThread: return QStringLiteral("Chats");
    case Kind::chatMessage: return QStringLiteral("Messages");
    case Kind::agent: return QStringLiteral("Agents");
    case Kind::memory: return QStringLiteral("Memories");
    case Kind::knowledgeChunk: return QStringLiteral("Knowledge Base");
    }
    return {};
}
}  // namespace

int SearchHitListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant SearchHitListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto &hit = m_hits[size_t(index.row())];
    switch (role) {
    case SectionRole: return sectionTitle(hit.kind);
    case KindRole: return int(hit.kind);
    case Qt::DisplayRole:
    case TitleRole:
        // A memory shows its snippet as the title and so has no detail. An agent's detail is left
        // blank when it would only repeat the title.
        switch (hit.kind) {
        case Kind::memory: return hit.snippet;
        case Kind::knowledgeChunk: return hit.knowledgeBaseName + QStringLiteral(" · ") + hit.sourceName;
        default: return hit.title;
        }
    case DetailRole:
        switch (hit.kind) {
        case Kind::chatMessage:
        case Kind::knowledgeChunk: return hit.snippet;
        case Kind::agent: return hit.snippet == hit.title ? QString() : hit.snippet;
        default: return QString();
        }
    default: return {};
    }
}

QHash<int, QByteArray> SearchHitListModel::roleNames() const {
    return {{SectionRole, "section"}, {TitleRole, "title"}, {DetailRole, "detail"}, {KindRole, "kind"}};
}

void SearchHitListModel::setHits(std::vector<knowledge::GlobalSearchResult> hits) {
    // Section headers need each kind in one unbroken run. Kind values 1, 0, 1 become 0, 1, 1, and
    // stability keeps the two 1s in the order the search ranked them.
    std::ranges::stable_sort(hits, {}, [](const auto &hit) { return int(hit.kind); });
    const int before = count();
    beginResetModel();
    m_hits = std::move(hits);
    endResetModel();
    if (before != count()) Q_EMIT countChanged();
}

GlobalSearchSheet::GlobalSearchSheet(store::ModelContext &context, Select onSelect, Search search,
                                     std::chrono::milliseconds pause, QObject *parent)
    : QObject(parent), m_onSelect(std::move(onSelect)), m_search(std::move(search)), m_hits(new SearchHitListModel(this)) {
    if (!m_search)
        m_search = [&context](const QString &query) {
            // The default search holds the context by reference, so the context has to outlive the
            // sheet.
            return knowledge::GlobalSearchService::search(query, context, limitPerCategory);
        };
    m_pause.setSingleShot(true);
    m_pause.setInterval(pause);
    connect(&m_pause, &QTimer::timeout, this, &GlobalSearchSheet::runSearch);
    m_pause.start();  // the empty query's search clears the list, as every opening starts empty
}

void GlobalSearchSheet::setQuery(const QString &query) {
    if (query == m_query) return;
    // Taken before the query changes, as the text alone can move the state: with no hits, going
    // from "a" to "ab" turns "prompt" into "noResults" before any search has run.
    const QString before = state();
    m_query = query;
    m_pause.start();  // restarted: one search per pause in typing
    Q_EMIT queryChanged();
    if (state() != before) Q_EMIT stateChanged();
}

void GlobalSearchSheet::runSearch() {
    // A copy, so that a change of m_query during the search can be noticed; setQuery() has then
    // restarted the timer, and the newer text gets its own search.
    const QString asked = m_query;
    auto found = m_search(asked);
    // Kept only for the text still in the field.
    if (asked != m_query) return;
    const QString before = state();
    m_hits->setHits(std::move(found));
    if (state() != before) Q_EMIT stateChanged();
}

QString GlobalSearchSheet::state() const {
    // Surrounding spaces don't count, so " a " is still a prompt. The size is in UTF-16 units, so
    // a single emoji can already count as two.
    if (m_query.trimmed().size() < 2) return QStringLiteral("prompt");
    return m_hits->count() == 0 ? QStringLiteral("noResults") : QStringLiteral("results");
}

void GlobalSearchSheet::open(int row) {
    if (row < 0 || row >= m_hits->count()) return;
    // Copied, so the hit stays valid even if the callback leads to the list being replaced.
    const auto hit = m_hits->hits()[size_t(row)];
    if (m_onSelect) m_onSelect(hit);
    Q_EMIT dismissed();
}

}  // namespace pellix::chatlibrary
